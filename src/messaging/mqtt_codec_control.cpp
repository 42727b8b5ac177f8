// Encode and decode of PINGREQ, PINGRESP and DISCONNECT: a fixed header and nothing else
// (the framer has already checked that the remaining length is 0).
#include "messaging/mqtt_codec.h"

#include "messaging/mqtt_codec_detail.h"
#include "messaging/mqtt_wire.h"

namespace messaging::mqtt {

using detail::decoded;
using detail::fixedFlagsOk;
using detail::malformed;

Decoded decodeEmpty(const Frame &frame, ProtocolLevel level)
{
    if (!fixedFlagsOk(frame, level) || !frame.body.empty())
        return malformed();
    return decoded(EmptyPacket{frame.type()});
}

std::string encodeEmpty(PacketType type)
{
    return makePacket(static_cast<uint8_t>(static_cast<uint8_t>(type) << 4), {});
}

} // namespace messaging::mqtt
