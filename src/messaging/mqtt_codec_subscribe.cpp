// Encode and decode of SUBSCRIBE, SUBACK and UNSUBSCRIBE (UNSUBACK shares the packet-id
// shape of mqtt_codec_publish.cpp).
#include "messaging/mqtt_codec.h"

#include "messaging/mqtt_codec_detail.h"
#include "messaging/mqtt_topic.h"
#include "messaging/mqtt_wire.h"

namespace messaging::mqtt {

using detail::decoded;
using detail::fixedFlagsOk;
using detail::malformed;

namespace {

// Reads and writes the three packets made of a packet id and a list. The lists carry no count, so
// each decoder checks the header flags, reads the id and then takes entries until the frame's body
// is used up. One bad entry refuses the whole packet, and so does an empty list. Order is kept in
// both directions, because a SUBACK answers the filters of its SUBSCRIBE by position alone.
bool readPacketId(WireReader &reader, uint16_t &packetId)
{
    return reader.readU16(packetId) && packetId != 0; // [MQTT-2.3.1-1]
}

// Used for SUBSCRIBE and UNSUBSCRIBE alike, so both take the same set of filters. Unlike a topic
// name, a filter may hold wildcards.
bool readFilter(WireReader &reader, std::string &filter)
{
    return reader.readString(filter) && isValidTopicFilter(filter);
}

} // namespace

Decoded decodeSubscribe(const Frame &frame, ProtocolLevel level)
{
    if (!fixedFlagsOk(frame, level))
        return malformed();
    WireReader reader(frame.body);
    Subscribe packet;
    if (!readPacketId(reader, packet.packetId))
        return malformed();
    while (!reader.atEnd()) {
        TopicRequest request;
        uint8_t qos = 0;
        // A filter whose QoS byte is missing fails here, so an entry cut short by the end of the
        // body is not kept.
        if (!readFilter(reader, request.filter) || !reader.readU8(qos))
            return malformed();
        // The whole byte is compared, not just its two low bits: 0x04 is refused as well as 3, at
        // both protocol levels.
        if (qos > 2)
            return malformed(); // reserved bits and QoS 3 [MQTT-3.8.3-4]
        request.qos = static_cast<Qos>(qos);
        packet.topics.push_back(std::move(request));
    }
    // A body of just the 2-byte packet id never enters the loop and ends here.
    if (packet.topics.empty())
        return malformed(); // [MQTT-3.8.3-3]
    return decoded(std::move(packet));
}

std::string encodeSubscribe(const Subscribe &packet)
{
    WireWriter body;
    body.writeU16(packet.packetId);
    // The position of a request matters: the first return code of the SUBACK belongs to the first
    // filter written.
    for (const TopicRequest &request : packet.topics) {
        body.writeString(request.filter);
        body.writeU8(static_cast<uint8_t>(request.qos));
    }
    // The shift binds tighter than the or, giving 0x80 | 0x02 = 0x82.
    return makePacket(static_cast<uint8_t>(PacketType::Subscribe) << 4 | FIXED_FLAGS_QOS1, body.bytes());
}

Decoded decodeSuback(const Frame &frame, ProtocolLevel level)
{
    if (!fixedFlagsOk(frame, level))
        return malformed();
    WireReader reader(frame.body);
    Suback packet;
    if (!readPacketId(reader, packet.packetId))
        return malformed();
    while (!reader.atEnd()) {
        uint8_t code = 0;
        if (!reader.readU8(code))
            return malformed();
        // Passes 0, 1, 2 and 0x80. The failure code is taken from a 3.1 peer too, as the level is
        // not looked at here.
        if (code > 2 && code != SUBACK_FAILURE)
            return malformed(); // [MQTT-3.9.3-2]
        packet.returnCodes.push_back(code);
    }
    // SUBSCRIBE needs at least one filter, so an answer without a code matches no request.
    if (packet.returnCodes.empty())
        return malformed();
    return decoded(std::move(packet));
}

std::string encodeSuback(const Suback &packet)
{
    WireWriter body;
    body.writeU16(packet.packetId);
    for (uint8_t code : packet.returnCodes)
        body.writeU8(code);
    return makePacket(static_cast<uint8_t>(PacketType::Suback) << 4, body.bytes());
}

Decoded decodeUnsubscribe(const Frame &frame, ProtocolLevel level)
{
    if (!fixedFlagsOk(frame, level))
        return malformed();
    WireReader reader(frame.body);
    Unsubscribe packet;
    if (!readPacketId(reader, packet.packetId))
        return malformed();
    while (!reader.atEnd()) {
        std::string filter;
        if (!readFilter(reader, filter))
            return malformed();
        // Filters are kept as sent, duplicates included. They carry no QoS byte, so the next
        // filter follows directly.
        packet.filters.push_back(std::move(filter));
    }
    if (packet.filters.empty())
        return malformed(); // [MQTT-3.10.3-2]
    return decoded(std::move(packet));
}

std::string encodeUnsubscribe(const Unsubscribe &packet)
{
    WireWriter body;
    body.writeU16(packet.packetId);
    // An empty list is written as a bare packet id, which decodeUnsubscribe refuses, so the caller
    // must supply at least one filter.
    for (const std::string &filter : packet.filters)
        body.writeString(filter);
    return makePacket(static_cast<uint8_t>(PacketType::Unsubscribe) << 4 | FIXED_FLAGS_QOS1, body.bytes());
}

} // namespace messaging::mqtt
