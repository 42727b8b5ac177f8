// MQTT 3.1 ("MQIsdp", level 3) and 3.1.1 ("MQTT", level 4) constants: packet types, flag
// bits, CONNACK return codes, QoS values and limits, each with the rule it comes from, and
// the names the messaging window shows for QoS levels, packet types and CONNACK codes.
// Shared by broker and client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace messaging::mqtt {

// Upper nibble of the fixed header's first byte. 0 and 15 are reserved: a packet with
// either type is malformed.
enum class PacketType : uint8_t
{
    Reserved0 = 0,
    Connect = 1,
    Connack = 2,
    Publish = 3,
    Puback = 4,
    Pubrec = 5,
    Pubrel = 6,
    Pubcomp = 7,
    Subscribe = 8,
    Suback = 9,
    Unsubscribe = 10,
    Unsuback = 11,
    Pingreq = 12,
    Pingresp = 13,
    Disconnect = 14,
    Reserved15 = 15,
};

// Protocol name and level pairs of CONNECT; we speak exactly these two.
enum class ProtocolLevel : uint8_t
{
    V31 = 3,
    V311 = 4,
};
inline constexpr std::string_view PROTOCOL_NAME_V31 = "MQIsdp";
inline constexpr std::string_view PROTOCOL_NAME_V311 = "MQTT";

enum class Qos : uint8_t
{
    AtMostOnce = 0,
    AtLeastOnce = 1,
    ExactlyOnce = 2,
};

// CONNACK return codes (the same values in 3.1 and 3.1.1).
enum class ConnackCode : uint8_t
{
    Accepted = 0,
    UnacceptableProtocolVersion = 1,
    IdentifierRejected = 2,
    ServerUnavailable = 3,
    BadUserNameOrPassword = 4,
    NotAuthorized = 5,
};

// CONNECT flags byte.
inline constexpr uint8_t CONNECT_FLAG_USER_NAME = 0x80;
inline constexpr uint8_t CONNECT_FLAG_PASSWORD = 0x40;
inline constexpr uint8_t CONNECT_FLAG_WILL_RETAIN = 0x20;
inline constexpr uint8_t CONNECT_FLAG_WILL_QOS_MASK = 0x18;
inline constexpr int CONNECT_FLAG_WILL_QOS_SHIFT = 3;
inline constexpr uint8_t CONNECT_FLAG_WILL = 0x04;
inline constexpr uint8_t CONNECT_FLAG_CLEAN_SESSION = 0x02;
inline constexpr uint8_t CONNECT_FLAG_RESERVED = 0x01; // must be 0 in 3.1.1 [MQTT-3.1.2-3]

// CONNACK acknowledge flags: only bit 0 (session present, 3.1.1) may be set [MQTT-3.2.2-1].
inline constexpr uint8_t CONNACK_FLAG_SESSION_PRESENT = 0x01;

// PUBLISH fixed-header flags.
inline constexpr uint8_t PUBLISH_FLAG_DUP = 0x08;
inline constexpr uint8_t PUBLISH_FLAG_QOS_MASK = 0x06;
inline constexpr int PUBLISH_FLAG_QOS_SHIFT = 1;
inline constexpr uint8_t PUBLISH_FLAG_RETAIN = 0x01;

// Fixed-header flags of PUBREL, SUBSCRIBE and UNSUBSCRIBE; every other packet but PUBLISH
// carries 0. 3.1.1 requires them [MQTT-2.2.2-1, 3.6.1-1, 3.8.1-1, 3.10.1-1]; 3.1 peers
// used the bits for DUP/QoS, so they are not checked there.
inline constexpr uint8_t FIXED_FLAGS_QOS1 = 0x02;

// SUBACK return code of a refused subscription (3.1.1).
inline constexpr uint8_t SUBACK_FAILURE = 0x80;

// The remaining length takes at most 4 bytes of 7 bits each.
inline constexpr size_t MAX_REMAINING_LENGTH_BYTES = 4;
inline constexpr uint32_t MAX_REMAINING_LENGTH = 268'435'455;
// Strings and binary fields carry a 16-bit length.
inline constexpr size_t MAX_STRING_LENGTH = 65'535;
// 3.1 asks for client ids of 1 to 23 characters; longer ones are taken all the same
// (as mosquitto does), since devices in the field may use them. An empty id is refused.
inline constexpr size_t V31_MAX_CLIENT_ID_LENGTH = 23;
// Our cap on a whole packet (fixed header included); a larger one is malformed, which
// keeps a peer from making us buffer up to 256 MB.
inline constexpr size_t DEFAULT_MAX_PACKET_SIZE = 1024 * 1024;

// "AT_MOST_ONCE", "AT_LEAST_ONCE", "EXACTLY_ONCE"; "RESERVED" for 3 and above.
const char *qosName(uint8_t qos);
const char *qosName(Qos qos);
// "CONNECT", "CONNACK", ...; "RESERVED" for 0 and 15.
const char *packetTypeName(PacketType type);
// The reason text of a CONNACK return code ("Connection Accepted", ...).
const char *connackText(ConnackCode code);

} // namespace messaging::mqtt
