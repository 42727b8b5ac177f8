// Encode and decode of CONNECT and CONNACK, with will, user name and password, both
// protocol levels, and the client-id rules (checkClientId).
#include "messaging/mqtt_codec.h"

#include "messaging/mqtt_codec_detail.h"
#include "messaging/mqtt_topic.h"
#include "messaging/mqtt_wire.h"

namespace messaging::mqtt {

using detail::decoded;
using detail::fixedFlagsOk;
using detail::malformed;

namespace {

// Turns CONNECT and CONNACK bodies into structs and back. decodeConnect works strictly in wire
// order: protocol name and level first, because the level picks the rules for what follows, then
// the flags, then the payload fields those flags announce. Failures of the format end as
// Malformed, while a known name with another level is kept apart so that it can still be answered.
// The client id is only read during decoding; whether it is acceptable is a separate question for
// checkClientId, whose answer is a CONNACK code.
Decoded unsupportedProtocol()
{
    return Decoded{DecodeStatus::UnsupportedProtocol, Packet{}};
}

// Name and level must be one of our two pairs. An unknown name is not MQTT at all.
DecodeStatus checkProtocol(const std::string &name, uint8_t level, ProtocolLevel &out)
{
    // The name picks the pair and the level must then match it: "MQTT" with 4 is Ok, "MQTT" with 5
    // or "MQIsdp" with 4 is UnsupportedProtocol. out is set before the level is compared, so it
    // describes the peer only when the result is Ok.
    if (name == PROTOCOL_NAME_V311) {
        out = ProtocolLevel::V311;
        return level == static_cast<uint8_t>(ProtocolLevel::V311) ? DecodeStatus::Ok
                                                                  : DecodeStatus::UnsupportedProtocol;
    }
    if (name == PROTOCOL_NAME_V31) {
        out = ProtocolLevel::V31;
        return level == static_cast<uint8_t>(ProtocolLevel::V31) ? DecodeStatus::Ok : DecodeStatus::UnsupportedProtocol;
    }
    return DecodeStatus::Malformed;
}

// Will flags must be zero without a will in 3.1.1 [MQTT-3.1.2-11, 3.1.2-13, 3.1.2-15];
// QoS 3 is malformed in both levels [MQTT-3.1.2-14].
bool checkWillFlags(uint8_t flags, ProtocolLevel level)
{
    // Flags 0x14 give 0x10 >> 3 = 2, a will at QoS 2; flags 0x1C give 0x18 >> 3 = 3 and are
    // refused.
    const int willQos = (flags & CONNECT_FLAG_WILL_QOS_MASK) >> CONNECT_FLAG_WILL_QOS_SHIFT;
    if (willQos == 3)
        return false;
    if (!(flags & CONNECT_FLAG_WILL) && level == ProtocolLevel::V311)
        return willQos == 0 && !(flags & CONNECT_FLAG_WILL_RETAIN);
    // A 3.1 CONNECT may carry stray will bits without a will; decodeConnect then reads no will, so
    // they have no effect.
    return true;
}

// Reads the topic and then the message, the order they have on the wire. checkWillFlags must have
// passed first, because the cast to Qos below would let a 3 through.
bool readWill(WireReader &reader, uint8_t flags, Will &will)
{
    if (!reader.readString(will.topic) || !isValidTopicName(will.topic))
        return false;
    if (!reader.readBinary(will.message))
        return false;
    will.qos = static_cast<Qos>((flags & CONNECT_FLAG_WILL_QOS_MASK) >> CONNECT_FLAG_WILL_QOS_SHIFT);
    will.retain = (flags & CONNECT_FLAG_WILL_RETAIN) != 0;
    return true;
}

// 3.1 clients may set the user-name or password flag and leave the field out; the field
// is then absent. In 3.1.1 the field must be there.
bool readLogin(WireReader &reader, bool asString, ProtocolLevel level, std::optional<std::string> &out)
{
    // Only a field missing at the very end can be noticed. If bytes remain, they are taken as this
    // field, whatever the sender meant by them.
    if (level == ProtocolLevel::V31 && reader.atEnd())
        return true;
    std::string value;
    // The user name is text, but a password may be any bytes, so it is read as binary.
    if (!(asString ? reader.readString(value) : reader.readBinary(value)))
        return false;
    out = std::move(value);
    return true;
}

} // namespace

Decoded decodeConnect(const Frame &frame)
{
    WireReader reader(frame.body);
    std::string name;
    uint8_t rawLevel = 0;
    uint8_t flags = 0;
    Connect packet;
    if (!reader.readBinary(name) || !reader.readU8(rawLevel))
        return malformed();
    // Decided before any later byte is read, so a CONNECT of another level is reported as
    // unsupported even when the rest of it would not parse by our rules.
    const DecodeStatus protocol = checkProtocol(name, rawLevel, packet.level);
    if (protocol == DecodeStatus::Malformed)
        return malformed();
    if (protocol == DecodeStatus::UnsupportedProtocol)
        return unsupportedProtocol();
    // The fixed-header flags come first on the wire but are checked only now, because the level
    // that decides whether they count was not known before.
    if (!fixedFlagsOk(frame, packet.level))
        return malformed();

    if (!reader.readU8(flags) || !reader.readU16(packet.keepAlive))
        return malformed();
    if (packet.level == ProtocolLevel::V311 && (flags & CONNECT_FLAG_RESERVED))
        return malformed();
    if (!checkWillFlags(flags, packet.level))
        return malformed();
    // A password without a user name is refused in both levels [MQTT-3.1.2-22].
    if ((flags & CONNECT_FLAG_PASSWORD) && !(flags & CONNECT_FLAG_USER_NAME))
        return malformed();
    packet.cleanSession = (flags & CONNECT_FLAG_CLEAN_SESSION) != 0;

    // The payload order is fixed: client id, will topic, will message, user name, password.
    // Nothing in the bytes marks a field that was left out, so the flags alone tell which field
    // comes next. An empty id passes here.
    if (!reader.readString(packet.clientId))
        return malformed();
    if (flags & CONNECT_FLAG_WILL) {
        Will will;
        if (!readWill(reader, flags, will))
            return malformed();
        packet.will = std::move(will);
    }
    if ((flags & CONNECT_FLAG_USER_NAME) && !readLogin(reader, true, packet.level, packet.userName))
        return malformed();
    // A 3.1 client that set both flags but left out the user name has no bytes left, so the
    // password is skipped too and both stay absent.
    if ((flags & CONNECT_FLAG_PASSWORD) && packet.userName && !readLogin(reader, false, packet.level, packet.password))
        return malformed();
    // Bytes left over mean that the flags and the payload do not agree.
    if (!reader.atEnd())
        return malformed();
    return decoded(std::move(packet));
}

std::string encodeConnect(const Connect &packet)
{
    WireWriter body;
    const bool v31 = packet.level == ProtocolLevel::V31;
    body.writeString(v31 ? PROTOCOL_NAME_V31 : PROTOCOL_NAME_V311);
    body.writeU8(static_cast<uint8_t>(packet.level));
    // The flags are built from the optionals that are set and must match the fields written
    // further down, or the reader would take one field for another.
    uint8_t flags = 0;
    if (packet.cleanSession)
        flags |= CONNECT_FLAG_CLEAN_SESSION;
    if (packet.will) {
        flags |= CONNECT_FLAG_WILL;
        // ExactlyOnce gives 2 << 3 = 0x10, which together with the will flag makes 0x14.
        flags |= static_cast<uint8_t>(static_cast<uint8_t>(packet.will->qos) << CONNECT_FLAG_WILL_QOS_SHIFT);
        if (packet.will->retain)
            flags |= CONNECT_FLAG_WILL_RETAIN;
    }
    // A password without a user name is dropped, here and in the payload below, since
    // decodeConnect refuses that pair.
    if (packet.userName) {
        flags |= CONNECT_FLAG_USER_NAME;
        if (packet.password)
            flags |= CONNECT_FLAG_PASSWORD;
    }
    body.writeU8(flags);
    body.writeU16(packet.keepAlive);
    body.writeString(packet.clientId);
    if (packet.will) {
        body.writeString(packet.will->topic);
        body.writeBinary(packet.will->message);
    }
    if (packet.userName) {
        body.writeString(*packet.userName);
        if (packet.password)
            body.writeBinary(*packet.password);
    }
    return makePacket(static_cast<uint8_t>(PacketType::Connect) << 4, body.bytes());
}

ConnackCode checkClientId(const Connect &packet)
{
    if (packet.level == ProtocolLevel::V31) {
        const bool ok = !packet.clientId.empty();
        return ok ? ConnackCode::Accepted : ConnackCode::IdentifierRejected;
    }
    // With an empty id and clean session off there is no name under which a session could be found
    // again.
    if (packet.clientId.empty() && !packet.cleanSession)
        return ConnackCode::IdentifierRejected;
    return ConnackCode::Accepted;
}

Decoded decodeConnack(const Frame &frame, ProtocolLevel level)
{
    if (!fixedFlagsOk(frame, level))
        return malformed();
    WireReader reader(frame.body);
    uint8_t flags = 0;
    uint8_t code = 0;
    if (!reader.readU8(flags) || !reader.readU8(code))
        return malformed();
    // Codes above 5 are refused before the cast, so the enum holds one of its named values.
    if (code > static_cast<uint8_t>(ConnackCode::NotAuthorized))
        return malformed();
    Connack packet;
    packet.code = static_cast<ConnackCode>(code);
    // In 3.1 the first byte is read but not judged, and sessionPresent stays false.
    if (level == ProtocolLevel::V311) {
        if (flags & ~CONNACK_FLAG_SESSION_PRESENT)
            return malformed();
        packet.sessionPresent = (flags & CONNACK_FLAG_SESSION_PRESENT) != 0;
    }
    // No check for leftover bytes is made here: splitFrame lets a CONNACK through only with a body
    // of 2 bytes, and both have been read.
    return decoded(packet);
}

std::string encodeConnack(const Connack &packet, ProtocolLevel level)
{
    WireWriter body;
    // 3.1 has a reserved byte here; 3.1.1 sets session present only on acceptance
    // [MQTT-3.2.2-4].
    const bool present = level == ProtocolLevel::V311 && packet.sessionPresent && packet.code == ConnackCode::Accepted;
    body.writeU8(present ? CONNACK_FLAG_SESSION_PRESENT : 0);
    body.writeU8(static_cast<uint8_t>(packet.code));
    return makePacket(static_cast<uint8_t>(PacketType::Connack) << 4, body.bytes());
}

} // namespace messaging::mqtt
