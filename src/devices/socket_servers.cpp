// The device ports opened and closed together.
#include "devices/socket_servers.h"

#include <string>

#include "core/log.h"

namespace devices {

namespace {

// Opens and closes the device ports as a group. Opening first moves clashing ports apart in
// m_ports, then tries each server in turn, so one that fails does not stop the others.
constexpr int32_t MAX_PORT = 65535;

} // namespace

// The order matters, as each step sees the result of the earlier ones: controller 5000, GPRS 5002
// and seller 5000 first give seller 5002, then 5003. The ticket port is not compared.
void ResolvePortClashes(DeviceSocketPorts &ports)
{
    if (ports.SocketGprsPort == ports.SocketTcpPort)
        ports.SocketGprsPort = ports.SocketTcpPort + 1;
    if (ports.SocketSellPort == ports.SocketTcpPort)
        ports.SocketSellPort = ports.SocketTcpPort + 2;
    if (ports.SocketSellPort == ports.SocketGprsPort)
        ports.SocketSellPort = ports.SocketGprsPort + 1;
}

SocketServers::SocketServers(IDeviceSocketServer &ctrl, IDeviceSocketServer &gprs, IDeviceSocketServer *seller,
                             IDeviceSocketServer *terminal)
    : m_ctrl(ctrl), m_gprs(gprs), m_seller(seller), m_terminal(terminal)
{
}

void SocketServers::openOne(IDeviceSocketServer *server, int32_t port, const char *logName)
{
    if (!server)
        return;
    std::string error;
    // Checked before the cast to 16 bits, where 65536, the clash result of 65535 + 1, would become
    // 0. A server still listening is closed, so it does not stay on its old port.
    if (port < 0 || port > MAX_PORT) {
        if (server->isListening())
            server->closeServer();
        error = "port " + std::to_string(port) + " out of range";
    } else if (server->openOn(static_cast<uint16_t>(port), error)) {
        return;
    }
    core::WriteLog(core::LogKind::Data, std::string(logName) + error);
}

void SocketServers::SocketServersSetActive(bool open)
{
    if (open) {
        ResolvePortClashes(m_ports);
        openOne(&m_ctrl, m_ports.SocketTcpPort, "SocketServerCtrlSetActive ");
        openOne(&m_gprs, m_ports.SocketGprsPort, "SocketServerGPRSSetActive ");
        openOne(m_seller, m_ports.SocketSellPort, "SocketServerSellerSetActive ");
        openOne(m_terminal, m_ports.SocketTicketPort, "ServerSocketTicket Active ");
        return;
    }
    // An unset std::function would throw when called.
    if (m_closeCashierLink)
        m_closeCashierLink();
    m_ctrl.closeServer();
    if (m_seller)
        m_seller->closeServer();
    m_gprs.closeServer();
}

} // namespace devices
