// Channel names.
#include "devices/channel_code.h"

namespace devices {

// Turns a channel code into its name; the second group of four restarts its numbering, so code 6
// gives "TCP_2", while 0 gives "UN-0".
std::string ChannelName(int code)
{
    switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
        return "COM_" + std::to_string(code);
    case 5:
    case 6:
    case 7:
    case 8:
        return "TCP_" + std::to_string(code - 4);
    case 9:
        return "TCP_WIFI";
    case 10:
        return "TCP_GPRS";
    case 11:
        return "MQTT_GPRS";
    default:
        return "UN-" + std::to_string(code);
    }
}

} // namespace devices
