// One plain struct per MQTT packet family, shared by the broker and the client: Connect,
// Connack, Publish, PacketIdOnly (PUBACK/PUBREC/PUBREL/PUBCOMP/UNSUBACK), Subscribe, Suback,
// Unsubscribe, and EmptyPacket (PINGREQ/PINGRESP/DISCONNECT). Texts and payloads are bytes
// in std::string (topics, client ids and user names UTF-8).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "messaging/mqtt_protocol.h"

namespace messaging::mqtt {

struct Will
{
    std::string topic;
    std::string message;
    Qos qos = Qos::AtMostOnce;
    bool retain = false;

    bool operator==(const Will &) const = default;
};

struct Connect
{
    ProtocolLevel level = ProtocolLevel::V311;
    std::string clientId;
    bool cleanSession = true;
    uint16_t keepAlive = 0; // seconds; 0 turns keep-alive off
    std::optional<Will> will;
    std::optional<std::string> userName;
    std::optional<std::string> password;

    bool operator==(const Connect &) const = default;
};

struct Connack
{
    bool sessionPresent = false; // 3.1.1 only; always 0 on the wire for 3.1
    ConnackCode code = ConnackCode::Accepted;

    bool operator==(const Connack &) const = default;
};

struct Publish
{
    std::string topic;
    std::string payload;
    Qos qos = Qos::AtMostOnce;
    bool retain = false;
    bool dup = false;
    uint16_t packetId = 0; // only for QoS 1 and 2, and then never 0

    bool operator==(const Publish &) const = default;
};

// PUBACK, PUBREC, PUBREL, PUBCOMP and UNSUBACK: a packet id and nothing else.
struct PacketIdOnly
{
    PacketType type = PacketType::Puback;
    uint16_t packetId = 0;

    bool operator==(const PacketIdOnly &) const = default;
};

struct TopicRequest
{
    std::string filter;
    Qos qos = Qos::AtMostOnce;

    bool operator==(const TopicRequest &) const = default;
};

struct Subscribe
{
    uint16_t packetId = 0;
    std::vector<TopicRequest> topics;

    bool operator==(const Subscribe &) const = default;
};

struct Suback
{
    uint16_t packetId = 0;
    std::vector<uint8_t> returnCodes; // granted QoS 0..2, or SUBACK_FAILURE

    bool operator==(const Suback &) const = default;
};

struct Unsubscribe
{
    uint16_t packetId = 0;
    std::vector<std::string> filters;

    bool operator==(const Unsubscribe &) const = default;
};

// PINGREQ, PINGRESP and DISCONNECT.
struct EmptyPacket
{
    PacketType type = PacketType::Pingreq;

    bool operator==(const EmptyPacket &) const = default;
};

using Packet = std::variant<Connect, Connack, Publish, PacketIdOnly, Subscribe, Suback, Unsubscribe, EmptyPacket>;

PacketType packetType(const Packet &packet);

} // namespace messaging::mqtt
