// decodePacket and encodePacket: the one switch from packet type to its family's codec.
#include "messaging/mqtt_codec.h"

#include "messaging/mqtt_codec_detail.h"

namespace messaging::mqtt {

using detail::decoded;
using detail::fixedFlagsOk;
using detail::malformed;

// Moves between the Packet variant and wire bytes by packet type. Decoding switches on the type
// nibble of a frame that is already split off and hands it to one family decoder; encoding and
// packetType visit the variant, so the alternative it holds picks the branch. The detail helpers
// give the family decoders their header-flag check and their results. Nothing is kept between
// calls, so the caller passes the connection's level each time.
PacketType packetType(const Packet &packet)
{
    struct Visitor
    {
        PacketType operator()(const Connect &) const { return PacketType::Connect; }
        PacketType operator()(const Connack &) const { return PacketType::Connack; }
        PacketType operator()(const Publish &) const { return PacketType::Publish; }
        // One struct stands for five packet types, so the answer comes from its field and not from
        // the alternative.
        PacketType operator()(const PacketIdOnly &p) const { return p.type; }
        PacketType operator()(const Subscribe &) const { return PacketType::Subscribe; }
        PacketType operator()(const Suback &) const { return PacketType::Suback; }
        PacketType operator()(const Unsubscribe &) const { return PacketType::Unsubscribe; }
        PacketType operator()(const EmptyPacket &p) const { return p.type; }
    };
    // The visitor has no catch-all overload: a new alternative in Packet does not compile until it
    // is handled here.
    return std::visit(Visitor{}, packet);
}

bool detail::fixedFlagsOk(const Frame &frame, ProtocolLevel level)
{
    if (level == ProtocolLevel::V31)
        return true;
    // With the type in the upper nibble, PUBREL must start with 0x62 and SUBSCRIBE with 0x82, but
    // PUBACK with 0x40. PUBLISH would fall under default, so its decoder reads its own flags and
    // does not call this.
    switch (frame.type()) {
    case PacketType::Pubrel:
    case PacketType::Subscribe:
    case PacketType::Unsubscribe:
        return frame.flags() == FIXED_FLAGS_QOS1;
    default:
        return frame.flags() == 0;
    }
}

Decoded detail::malformed()
{
    // The packet here is an empty Connect, the variant's first alternative, so callers must look
    // at the status before the packet.
    return Decoded{DecodeStatus::Malformed, Packet{}};
}

Decoded detail::decoded(Packet packet)
{
    return Decoded{DecodeStatus::Ok, std::move(packet)};
}

Decoded decodePacket(const Frame &frame, ProtocolLevel level)
{
    switch (frame.type()) {
    case PacketType::Connect:
        // No level is passed: a CONNECT names its own in the body, and that one counts.
        return decodeConnect(frame);
    case PacketType::Connack:
        return decodeConnack(frame, level);
    case PacketType::Publish:
        return decodePublish(frame, level);
    case PacketType::Puback:
    case PacketType::Pubrec:
    case PacketType::Pubrel:
    case PacketType::Pubcomp:
    case PacketType::Unsuback:
        return decodePacketIdOnly(frame, level);
    case PacketType::Subscribe:
        return decodeSubscribe(frame, level);
    case PacketType::Suback:
        return decodeSuback(frame, level);
    case PacketType::Unsubscribe:
        return decodeUnsubscribe(frame, level);
    case PacketType::Pingreq:
    case PacketType::Pingresp:
    case PacketType::Disconnect:
        return decodeEmpty(frame, level);
    case PacketType::Reserved0:
    case PacketType::Reserved15:
        break;
    }
    return malformed();
}

std::string encodePacket(const Packet &packet, ProtocolLevel level)
{
    struct Visitor
    {
        // Used for CONNACK alone. CONNECT goes by its own level field, and the other packets are
        // written the same way at both levels.
        ProtocolLevel level;
        std::string operator()(const Connect &p) const { return encodeConnect(p); }
        std::string operator()(const Connack &p) const { return encodeConnack(p, level); }
        std::string operator()(const Publish &p) const { return encodePublish(p); }
        std::string operator()(const PacketIdOnly &p) const { return encodePacketIdOnly(p); }
        std::string operator()(const Subscribe &p) const { return encodeSubscribe(p); }
        std::string operator()(const Suback &p) const { return encodeSuback(p); }
        std::string operator()(const Unsubscribe &p) const { return encodeUnsubscribe(p); }
        std::string operator()(const EmptyPacket &p) const { return encodeEmpty(p.type); }
    };
    return std::visit(Visitor{level}, packet);
}

} // namespace messaging::mqtt
