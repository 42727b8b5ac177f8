// Encode and decode of every MQTT 3.1 / 3.1.1 packet, one codec for broker and client.
// Decoding takes a frame from MqttFramer and the connection's protocol level (CONNECT
// carries its own); version differences are small checks inside each family's decoder.
// Encoding returns the whole packet, fixed header included. Families live in
// mqtt_codec_connect.cpp, mqtt_codec_publish.cpp, mqtt_codec_subscribe.cpp and
// mqtt_codec_control.cpp. Pure code.
#pragma once

#include <string>

#include "messaging/mqtt_framer.h"
#include "messaging/mqtt_packet.h"
#include "messaging/mqtt_protocol.h"

namespace messaging::mqtt {

enum class DecodeStatus
{
    Ok,
    Malformed,
    // A CONNECT with a known protocol name but a level we do not speak: answer CONNACK
    // UnacceptableProtocolVersion, then close [MQTT-3.1.2-2].
    UnsupportedProtocol,
};

struct Decoded
{
    DecodeStatus status = DecodeStatus::Malformed;
    Packet packet;
};

Decoded decodePacket(const Frame &frame, ProtocolLevel level);
std::string encodePacket(const Packet &packet, ProtocolLevel level);

// CONNECT and CONNACK.
Decoded decodeConnect(const Frame &frame);
Decoded decodeConnack(const Frame &frame, ProtocolLevel level);
std::string encodeConnect(const Connect &packet);
std::string encodeConnack(const Connack &packet, ProtocolLevel level);
// The client-id rules: 3.1 takes any non-empty id (longer than its 23 bytes too, as
// mosquitto does); 3.1.1 takes any length, and an empty id
// only with clean session on (the server then assigns one) [MQTT-3.1.3-7, 3.1.3-8].
// Returns Accepted or IdentifierRejected.
ConnackCode checkClientId(const Connect &packet);

// PUBLISH and the packet-id acknowledgements (PUBACK, PUBREC, PUBREL, PUBCOMP, UNSUBACK).
Decoded decodePublish(const Frame &frame, ProtocolLevel level);
Decoded decodePacketIdOnly(const Frame &frame, ProtocolLevel level);
std::string encodePublish(const Publish &packet);
std::string encodePacketIdOnly(const PacketIdOnly &packet);

// SUBSCRIBE, SUBACK, UNSUBSCRIBE.
Decoded decodeSubscribe(const Frame &frame, ProtocolLevel level);
Decoded decodeSuback(const Frame &frame, ProtocolLevel level);
Decoded decodeUnsubscribe(const Frame &frame, ProtocolLevel level);
std::string encodeSubscribe(const Subscribe &packet);
std::string encodeSuback(const Suback &packet);
std::string encodeUnsubscribe(const Unsubscribe &packet);

// PINGREQ, PINGRESP, DISCONNECT.
Decoded decodeEmpty(const Frame &frame, ProtocolLevel level);
std::string encodeEmpty(PacketType type);

} // namespace messaging::mqtt
