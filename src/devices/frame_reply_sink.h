// IFrameReplySink: the links a device reply goes out on, implemented by the socket servers and
// the MQTT channel and wired in at start. Window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devices/frame_bytes.h"

namespace devices {

// Servers of SendToClientSocket.
constexpr int SOCKET_SERVER_CTRL = 1;
constexpr int SOCKET_SERVER_GPRS = 2;
constexpr int SOCKET_SERVER_SELLER = 3;

// Kinds of TFMqttServer.SendToDevice.
constexpr std::string_view SEND_KIND_DATA2 = "DATA2"; // the centre's own broker
constexpr std::string_view SEND_KIND_DATA1 = "DATA1"; // the operator's broker (GPRS devices)
constexpr std::string_view SEND_KIND_UXA = "UXA";

class IFrameReplySink
{
public:
    virtual ~IFrameReplySink() = default;

    // Raw bytes on the socket last heard from on controller line 1..4; nothing when there is
    // none or it is closed.
    virtual void sendToControllerLine(int line, ByteSpan bytes) = 0;

    // SendToClientSocket: the bytes, unchanged, on the first active connection of the server
    // whose socket handle equals handle; nothing when none matches; send failures swallowed.
    virtual void sendToClientSocket(int server, uint32_t handle, ByteSpan bytes) = 0;

    // TFMqttServer.SendToDevice: the frame as hex text to the device of the id text (eight hex
    // digits, the reply address text) with the kind "DATA2", "DATA1" or "UXA".
    virtual void sendToDevice(const std::string &frameHex, const std::string &idHex, std::string_view kind) = 0;
};

} // namespace devices
