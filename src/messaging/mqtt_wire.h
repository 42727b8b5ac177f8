// Field reader and writer of MQTT packets: u8, u16 (big-endian), length-prefixed string
// and binary fields, the remaining-length integer, and the UTF-8 rules of MQTT strings.
// The reader reports an overrun as malformed (a short input is the peer's fault); the
// writer aborts on a field too long to encode (a long output is our bug). Pure code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace messaging::mqtt {

class WireReader
{
public:
    // The reader keeps a view: data must outlive it, so a temporary string is refused.
    explicit WireReader(std::string_view data);
    explicit WireReader(std::string &&) = delete;

    // Each read returns false, and consumes nothing, when the field overruns the data.
    [[nodiscard]] bool readU8(uint8_t &value);
    [[nodiscard]] bool readU16(uint16_t &value);
    // A 16-bit length and that many bytes.
    [[nodiscard]] bool readBinary(std::string &value);
    // A binary field that must also be an MQTT string (isValidMqttString).
    [[nodiscard]] bool readString(std::string &value);
    // Everything left (a PUBLISH payload).
    std::string readRest();

    size_t remaining() const { return m_data.size() - m_pos; }
    bool atEnd() const { return m_pos == m_data.size(); }

private:
    std::string_view m_data;
    size_t m_pos = 0;
};

class WireWriter
{
public:
    void writeU8(uint8_t value);
    void writeU16(uint16_t value);
    // Aborts when value is longer than MAX_STRING_LENGTH.
    void writeBinary(std::string_view value);
    void writeString(std::string_view value) { writeBinary(value); }
    void writeRaw(std::string_view bytes);

    const std::string &bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF) without U+0000,
// as MQTT strings require [MQTT-1.5.3-1, 1.5.3-2].
bool isValidMqttString(std::string_view text);

// The remaining length in 1 to 4 bytes; aborts above MAX_REMAINING_LENGTH.
std::string encodeRemainingLength(uint32_t length);

// A whole packet: first byte (type << 4 | flags), remaining length, body.
std::string makePacket(uint8_t firstByte, std::string_view body);

// Reads a remaining length from the bytes after the first byte of a packet.
enum class LengthStatus
{
    Incomplete, // more bytes needed
    Ok,
    Malformed, // a fifth length byte would be needed
};
struct RemainingLength
{
    LengthStatus status = LengthStatus::Incomplete;
    uint32_t value = 0;
    size_t byteCount = 0;
};
RemainingLength decodeRemainingLength(std::string_view bytes);

} // namespace messaging::mqtt
