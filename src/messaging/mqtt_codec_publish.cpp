// Encode and decode of PUBLISH and of the packet-id acknowledgements PUBACK, PUBREC,
// PUBREL, PUBCOMP and UNSUBACK (one shape: a 16-bit packet id).
#include "messaging/mqtt_codec.h"

#include "messaging/mqtt_codec_detail.h"
#include "messaging/mqtt_topic.h"
#include "messaging/mqtt_wire.h"

namespace messaging::mqtt {

using detail::decoded;
using detail::fixedFlagsOk;
using detail::malformed;

// Reads and writes PUBLISH, whose header flags carry data, and the acknowledgements, whose flags
// are fixed. For PUBLISH the flags are taken apart first, because the QoS decides whether a packet
// id stands between topic and payload. The acknowledgements share one struct, with the packet type
// kept as a field so that it survives decoding and picks the header again on encoding. Packet ids
// of 0 are refused when decoding but written as given when encoding, so the caller must set a real
// one.
Decoded decodePublish(const Frame &frame, ProtocolLevel level)
{
    const uint8_t flags = frame.flags();
    // A first byte of 0x3D has flags 0x0D: the QoS is 0x04 >> 1 = 2, and DUP and RETAIN are both
    // set.
    const int qos = (flags & PUBLISH_FLAG_QOS_MASK) >> PUBLISH_FLAG_QOS_SHIFT;
    if (qos == 3)
        return malformed(); // [MQTT-3.3.1-4]
    Publish packet;
    packet.qos = static_cast<Qos>(qos);
    packet.dup = (flags & PUBLISH_FLAG_DUP) != 0;
    packet.retain = (flags & PUBLISH_FLAG_RETAIN) != 0;
    // DUP is meaningless at QoS 0 and must be 0 in 3.1.1 [MQTT-3.3.1-2].
    if (packet.dup && packet.qos == Qos::AtMostOnce && level == ProtocolLevel::V311)
        return malformed();

    WireReader reader(frame.body);
    // Names with wildcards or empty names are refused [MQTT-3.3.2-2, 4.7.3-1].
    if (!reader.readString(packet.topic) || !isValidTopicName(packet.topic))
        return malformed();
    // QoS 0 has no packet id on the wire; reading one would eat the first two payload bytes.
    // packetId then stays 0.
    if (packet.qos != Qos::AtMostOnce) {
        if (!reader.readU16(packet.packetId) || packet.packetId == 0)
            return malformed(); // [MQTT-2.3.1-1]
    }
    // The payload has no length field of its own: it is whatever the frame has left, possibly
    // nothing.
    packet.payload = reader.readRest();
    return decoded(std::move(packet));
}

std::string encodePublish(const Publish &packet)
{
    WireWriter body;
    body.writeString(packet.topic);
    if (packet.qos != Qos::AtMostOnce)
        body.writeU16(packet.packetId);
    body.writeRaw(packet.payload);
    uint8_t first = static_cast<uint8_t>(PacketType::Publish) << 4;
    // QoS 1 with RETAIN gives 0x30 | 0x02 | 0x01 = 0x33.
    first |= static_cast<uint8_t>(static_cast<uint8_t>(packet.qos) << PUBLISH_FLAG_QOS_SHIFT);
    // DUP is left out at QoS 0, where decodePublish would refuse it in 3.1.1.
    if (packet.dup && packet.qos != Qos::AtMostOnce)
        first |= PUBLISH_FLAG_DUP;
    if (packet.retain)
        first |= PUBLISH_FLAG_RETAIN;
    return makePacket(first, body.bytes());
}

Decoded decodePacketIdOnly(const Frame &frame, ProtocolLevel level)
{
    if (!fixedFlagsOk(frame, level))
        return malformed();
    WireReader reader(frame.body);
    PacketIdOnly packet;
    packet.type = frame.type();
    if (!reader.readU16(packet.packetId) || packet.packetId == 0 || !reader.atEnd())
        return malformed();
    return decoded(packet);
}

std::string encodePacketIdOnly(const PacketIdOnly &packet)
{
    WireWriter body;
    body.writeU16(packet.packetId);
    uint8_t first = static_cast<uint8_t>(static_cast<uint8_t>(packet.type) << 4);
    // PUBREL goes out as 0x62; the other four types keep a low nibble of 0, as fixedFlagsOk
    // expects.
    if (packet.type == PacketType::Pubrel)
        first |= FIXED_FLAGS_QOS1;
    return makePacket(first, body.bytes());
}

} // namespace messaging::mqtt
