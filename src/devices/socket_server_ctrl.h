// CtrlSocketServer: the controller port ServerSocketCtrl (SocketTcpPort, 48001): only the
// configured controller-line addresses Tcp1Addr..Tcp4Addr, as many as UseTcpPortNum, stay
// connected; each line's last connection heard from is its CtrlLineSocket, on which replies of
// channels 5..8 go out. What the lines send is read and dropped (no frame is queued from it).
// Window thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "devices/socket_server_base.h"

namespace devices {

constexpr int CONTROLLER_LINES = 4;

// The controller lines of the settings file.
struct ControllerLineSettings
{
    std::string Tcp1Addr;
    std::string Tcp2Addr;
    std::string Tcp3Addr;
    std::string Tcp4Addr;
    int16_t UseTcpPortNum = 0; // lines in use, from line 1

    const std::string &address(int line) const; // line 1..4
};

class CtrlSocketServer : public DeviceSocketServer
{
    Q_OBJECT

public:
    explicit CtrlSocketServer(QObject *parent = nullptr);

    void setControllerLines(const ControllerLineSettings &lines) { m_lines = lines; }
    const ControllerLineSettings &controllerLines() const { return m_lines; }

    // Raw bytes on the CtrlLineSocket of line 1..4; false when it has none.
    bool sendToControllerLine(int line, ByteSpan bytes);
    // The handle of a line's CtrlLineSocket, 0 when none.
    uint32_t CtrlLineSocket(int line) const;

    // The line (1..4) whose address, trimmed, equals the peer's; 0 when none. inUseOnly limits
    // it to the first UseTcpPortNum lines.
    int lineOf(const QHostAddress &peer, bool inUseOnly) const;

protected:
    bool onClientConnect(uint32_t handle, IDeviceClient &client) override;
    void onClientRead(uint32_t handle, IDeviceClient &client) override;
    void onClientGone(uint32_t handle) override;

private:
    void ServerSocketCtrlAccept(IDeviceClient &client);
    bool ServerSocketCtrlClientConnect(IDeviceClient &client);
    void ServerSocketCtrlClientRead(uint32_t handle, IDeviceClient &client);

    ControllerLineSettings m_lines;
    std::array<uint32_t, CONTROLLER_LINES> m_lineSocket{};
};

} // namespace devices
