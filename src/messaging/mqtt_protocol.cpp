// Names of QoS levels, packet types and CONNACK codes.
#include "messaging/mqtt_protocol.h"

namespace messaging::mqtt {

// Turns protocol values into fixed display texts by plain switches. The texts are string literals,
// so callers may keep the pointers and must not free them. Values outside the named ones get a
// fallback text and never a null pointer. This overload takes a raw byte so that a QoS not yet
// checked can be shown too: 1 gives "AT_LEAST_ONCE" and 3 gives "RESERVED".
const char *qosName(uint8_t qos)
{
    switch (qos) {
    case 0:
        return "AT_MOST_ONCE";
    case 1:
        return "AT_LEAST_ONCE";
    case 2:
        return "EXACTLY_ONCE";
    default:
        return "RESERVED";
    }
}

const char *qosName(Qos qos)
{
    // The cast picks the overload for raw bytes; without it this function would call itself.
    return qosName(static_cast<uint8_t>(qos));
}

const char *packetTypeName(PacketType type)
{
    // There is no default, so a compiler that checks enum switches can point out a type added
    // later.
    switch (type) {
    case PacketType::Connect:
        return "CONNECT";
    case PacketType::Connack:
        return "CONNACK";
    case PacketType::Publish:
        return "PUBLISH";
    case PacketType::Puback:
        return "PUBACK";
    case PacketType::Pubrec:
        return "PUBREC";
    case PacketType::Pubrel:
        return "PUBREL";
    case PacketType::Pubcomp:
        return "PUBCOMP";
    case PacketType::Subscribe:
        return "SUBSCRIBE";
    case PacketType::Suback:
        return "SUBACK";
    case PacketType::Unsubscribe:
        return "UNSUBSCRIBE";
    case PacketType::Unsuback:
        return "UNSUBACK";
    case PacketType::Pingreq:
        return "PINGREQ";
    case PacketType::Pingresp:
        return "PINGRESP";
    case PacketType::Disconnect:
        return "DISCONNECT";
    // Both reserved types leave the switch and share the return below, which also serves a value
    // cast from outside the enum.
    case PacketType::Reserved0:
    case PacketType::Reserved15:
        break;
    }
    return "RESERVED";
}

const char *connackText(ConnackCode code)
{
    // The named codes are 0 to 5, the same range decodeConnack lets through.
    switch (code) {
    case ConnackCode::Accepted:
        return "Connection Accepted";
    case ConnackCode::UnacceptableProtocolVersion:
        return "Connection Refused: unacceptable protocol version";
    case ConnackCode::IdentifierRejected:
        return "Connection Refused: identifier rejected";
    case ConnackCode::ServerUnavailable:
        return "Connection Refused: server unavailable";
    case ConnackCode::BadUserNameOrPassword:
        return "Connection Refused: bad user name or password";
    case ConnackCode::NotAuthorized:
        return "Connection Refused: not authorized";
    }
    // Reached only by a number outside the enum that was cast to it, such as 6. It reads as a
    // refusal because 0 is the one code that accepts.
    return "Connection Refused: unknown reason";
}

} // namespace messaging::mqtt
