// The device ports opened and closed together: DeviceSocketPorts (SocketTcpPort,
// SocketGprsPort, SocketSellPort, SocketTicketPort), ResolvePortClashes, and SocketServers
// with SocketServersSetActive and CommSetActive. The ports come from the settings file, which
// is the shell's. Window thread.
#pragma once

#include <cstdint>
#include <functional>

#include "devices/socket_server_base.h"

namespace devices {

struct DeviceSocketPorts
{
    int32_t SocketTcpPort = 48001;    // controller port
    int32_t SocketGprsPort = 48002;   // GPRS port
    int32_t SocketSellPort = 48003;   // coin-seller desks
    int32_t SocketTicketPort = 23462; // battery-cabinet, gate and kiosk terminals
};

// GPRS equal to the controller port becomes controller + 1; then a seller port equal to the
// controller port becomes controller + 2; then a seller port equal to the GPRS port becomes
// GPRS + 1.
void ResolvePortClashes(DeviceSocketPorts &ports);

class SocketServers
{
public:
    // The coin-seller and terminal ports are optional until their servers exist.
    SocketServers(IDeviceSocketServer &ctrl, IDeviceSocketServer &gprs, IDeviceSocketServer *seller = nullptr,
                  IDeviceSocketServer *terminal = nullptr);

    void setSellerServer(IDeviceSocketServer *seller) { m_seller = seller; }
    void setTerminalServer(IDeviceSocketServer *terminal) { m_terminal = terminal; }
    // Closes the cashier-link client when the servers are closed.
    void setCashierLinkClose(std::function<void()> closeLink) { m_closeCashierLink = std::move(closeLink); }

    // The ports of the next open; the clash rule's changes stay here.
    void setPorts(const DeviceSocketPorts &ports) { m_ports = ports; }
    const DeviceSocketPorts &ports() const { return m_ports; }

    // true: resolves the port clashes, then closes, sets the port of and opens the controller,
    // GPRS, seller and terminal servers in this order; each failure is logged ("...SetActive "
    // + reason, log kind 2) and the next server is still tried. false: closes the cashier link
    // and the controller, seller and GPRS servers; the terminal server stays open.
    void SocketServersSetActive(bool open);

    // The serial ports are never opened, so there is nothing to close.
    void CommSetActive(bool) {}

private:
    static void openOne(IDeviceSocketServer *server, int32_t port, const char *logName);

    IDeviceSocketServer &m_ctrl;
    IDeviceSocketServer &m_gprs;
    IDeviceSocketServer *m_seller;
    IDeviceSocketServer *m_terminal;
    std::function<void()> m_closeCashierLink;
    DeviceSocketPorts m_ports;
};

} // namespace devices
