// The reply links of the running centre.
#include "devices/socket_reply_sink.h"

namespace devices {

// Routes replies to the channel they came from: controller lines go through m_ctrl, client sockets
// through a table indexed by server number, and MQTT devices through a function set later. A
// channel that is not set swallows its replies.
SocketReplySink::SocketReplySink(CtrlSocketServer *ctrl, IClientSocketLink *gprs) : m_ctrl(ctrl)
{
    m_servers[SOCKET_SERVER_CTRL] = ctrl;
    m_servers[SOCKET_SERVER_GPRS] = gprs;
}

void SocketReplySink::setClientSockets(int server, IClientSocketLink *link)
{
    // Index 0 stays unused. Replacing server 1 here does not redirect sendToControllerLine, which
    // uses m_ctrl.
    if (server >= SOCKET_SERVER_CTRL && server <= SOCKET_SERVER_SELLER)
        m_servers[static_cast<size_t>(server)] = link;
}

void SocketReplySink::sendToControllerLine(int line, ByteSpan bytes)
{
    if (m_ctrl)
        m_ctrl->sendToControllerLine(line, bytes);
}

void SocketReplySink::sendToClientSocket(int server, uint32_t handle, ByteSpan bytes)
{
    if (server < SOCKET_SERVER_CTRL || server > SOCKET_SERVER_SELLER)
        return;
    if (IClientSocketLink *link = m_servers[static_cast<size_t>(server)])
        link->sendToClient(handle, bytes);
}

void SocketReplySink::sendToDevice(const std::string &frameHex, const std::string &idHex, std::string_view kind)
{
    if (m_sendToDevice)
        m_sendToDevice(frameHex, idHex, kind);
}

} // namespace devices
