// The controller port.
#include "devices/socket_server_ctrl.h"

#include "core/log.h"

namespace devices {

namespace {

// Admits clients to the controller port by peer address and keeps, for each controller line, the
// handle that replies go out on. A connecting client is matched with the lines in use and turned
// away when none fits. Its handle is stored at its first read, so until then sendToControllerLine
// fails for that line. The slot is emptied when that client goes.
constexpr size_t DROP_CHUNK = 4096;

std::string trimmed(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    // Without this return substr would get npos as its start and throw.
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// A configured address against the peer's; an IPv4 address matches its IPv4-mapped form.
bool sameAddress(const std::string &configured, const QHostAddress &peer)
{
    const std::string address = trimmed(configured);
    // A blank line must match nobody; as text it would equal a null peer's empty string.
    if (address.empty())
        return false;
    const QHostAddress wanted(QString::fromStdString(address));
    // Text that is no IP address is compared as it stands, with no name lookup.
    if (wanted.isNull())
        return address == peer.toString().toStdString();
    return wanted.isEqual(peer, QHostAddress::TolerantConversion);
}

} // namespace

const std::string &ControllerLineSettings::address(int line) const
{
    switch (line) {
    case 1:
        return Tcp1Addr;
    case 2:
        return Tcp2Addr;
    case 3:
        return Tcp3Addr;
    default:
        return Tcp4Addr;
    }
}

CtrlSocketServer::CtrlSocketServer(QObject *parent) : DeviceSocketServer(parent) {}

int CtrlSocketServer::lineOf(const QHostAddress &peer, bool inUseOnly) const
{
    for (int line = 1; line <= CONTROLLER_LINES; ++line) {
        if (inUseOnly && m_lines.UseTcpPortNum < line)
            break;
        if (sameAddress(m_lines.address(line), peer))
            return line;
    }
    return 0;
}

bool CtrlSocketServer::sendToControllerLine(int line, ByteSpan bytes)
{
    const uint32_t handle = CtrlLineSocket(line);
    return handle != 0 && sendToClient(handle, bytes);
}

uint32_t CtrlSocketServer::CtrlLineSocket(int line) const
{
    if (line < 1 || line > CONTROLLER_LINES)
        return 0;
    return m_lineSocket[static_cast<size_t>(line - 1)];
}

bool CtrlSocketServer::onClientConnect(uint32_t, IDeviceClient &client)
{
    ServerSocketCtrlAccept(client);
    return ServerSocketCtrlClientConnect(client);
}

void CtrlSocketServer::onClientRead(uint32_t handle, IDeviceClient &client)
{
    ServerSocketCtrlClientRead(handle, client);
}

void CtrlSocketServer::onClientGone(uint32_t handle)
{
    // Matched by handle, so the end of an older connection leaves a newer one's slot alone.
    for (auto &lineHandle : m_lineSocket)
        if (lineHandle == handle)
            lineHandle = 0;
}

void CtrlSocketServer::ServerSocketCtrlAccept(IDeviceClient &client)
{
    core::WriteLog(core::LogKind::Main, "Accept:" + client.peerText() + " Ctrl");
}

bool CtrlSocketServer::ServerSocketCtrlClientConnect(IDeviceClient &client)
{
    core::WriteLog(core::LogKind::Main, "Connect:" + client.peerText());
    // Only the controller lines in use may stay.
    return lineOf(client.peerAddress(), true) != 0;
}

void CtrlSocketServer::ServerSocketCtrlClientRead(uint32_t handle, IDeviceClient &client)
{
    // Lines out of use count here too: UseTcpPortNum may have been lowered since the client
    // connected.
    const int line = lineOf(client.peerAddress(), false);
    if (line != 0)
        m_lineSocket[static_cast<size_t>(line - 1)] = handle;
    // What a line sends reaches nothing: read and dropped.
    char scratch[DROP_CHUNK];
    while (client.read(scratch, DROP_CHUNK) > 0) {
    }
}

} // namespace devices
