// ChannelCode, the link a frame came by (record byte 65, TMachRec.Channel), and ChannelName.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace devices {

enum class ChannelCode : uint8_t
{
    Com1 = 1, // serial ports 1..4: never opened
    Com2 = 2,
    Com3 = 3,
    Com4 = 4,
    Tcp1 = 5, // controller lines 1..4: no frame is queued with these codes
    Tcp2 = 6,
    Tcp3 = 7,
    Tcp4 = 8,
    TcpWifi = 9,   // the centre's own MQTT broker, and every Uxa frame
    TcpGprs = 10,  // clients of the GPRS port
    MqttGprs = 11, // GPRS devices on the operator's MQTT broker
};

constexpr uint8_t channelByte(ChannelCode code)
{
    return static_cast<uint8_t>(code);
}

// "COM_1".."COM_4", "TCP_1".."TCP_4", "TCP_WIFI", "TCP_GPRS", "MQTT_GPRS"; any other code
// "UN-" followed by the code in decimal.
std::string ChannelName(int code);

} // namespace devices
