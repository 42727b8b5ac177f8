// SocketReplySink: the IFrameReplySink of the running centre: controller lines and
// SendToClientSocket through the socket servers by server number (1 controller, 2 GPRS,
// 3 coin seller), SendToDevice forwarded to the MQTT channel that the shell wires in.
// Window thread.
#pragma once

#include <array>
#include <functional>

#include "devices/frame_reply_sink.h"
#include "devices/socket_server_base.h"
#include "devices/socket_server_ctrl.h"

namespace devices {

class SocketReplySink : public IFrameReplySink
{
public:
    using DeviceSendFn =
        std::function<void(const std::string &frameHex, const std::string &idHex, std::string_view kind)>;

    SocketReplySink(CtrlSocketServer *ctrl, IClientSocketLink *gprs);

    // A server of SendToClientSocket (1..3); null removes it.
    void setClientSockets(int server, IClientSocketLink *link);
    // TFMqttServer.SendToDevice; unset, MQTT replies go nowhere.
    void setDeviceSender(DeviceSendFn send) { m_sendToDevice = std::move(send); }

    void sendToControllerLine(int line, ByteSpan bytes) override;
    void sendToClientSocket(int server, uint32_t handle, ByteSpan bytes) override;
    void sendToDevice(const std::string &frameHex, const std::string &idHex, std::string_view kind) override;

private:
    CtrlSocketServer *m_ctrl;
    std::array<IClientSocketLink *, 4> m_servers{};
    DeviceSendFn m_sendToDevice;
};

} // namespace devices
