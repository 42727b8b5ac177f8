// TerminalSocketServer: the terminal port ServerSocketTicket1 (SocketTicketPort, 23462) of
// battery cabinets, gates and kiosks. Each connection's bytes are cut into JSON objects
// (TerminalMessageFramer); each object, code page 936 on the wire, is read as text and
// answered on the connection it came on: with "msgType" by the cabinet protocol, else with
// "cmd" by the gate and kiosk protocol, else not at all. A message that does not parse, or
// is too long, is dropped (logged) and the connection goes on with the next one.
// Messages are read as they are; only a text that does not parse is read once more with
// every "" removed (some terminals double their quotes).
// Window thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "devices/socket_server_base.h"
#include "devices/terminal_framing.h"

namespace devices {

class CabinetService;
class GateKioskService;

class TerminalSocketServer : public DeviceSocketServer
{
    Q_OBJECT

public:
    TerminalSocketServer(CabinetService &cabinets, GateKioskService &gates, QObject *parent = nullptr);

    // The bytes of one message (code page 936), answered on handle; for tests and the fuzzer
    // the same path as a received message.
    void ServerSocketTicket1Message(uint32_t handle, const std::string &bytes);

    uint64_t messagesHandled() const { return m_handled; }
    uint64_t messagesDropped() const { return m_dropped; }

protected:
    bool onClientConnect(uint32_t handle, IDeviceClient &client) override;
    void onClientRead(uint32_t handle, IDeviceClient &client) override;
    void onClientGone(uint32_t handle) override;

private:
    void send(uint32_t handle, const std::string &bytes);

    CabinetService &m_cabinets;
    GateKioskService &m_gates;
    std::unordered_map<uint32_t, TerminalMessageFramer> m_streams;
    uint64_t m_handled = 0;
    uint64_t m_dropped = 0;
};

} // namespace devices
