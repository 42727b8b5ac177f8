// Splits a byte stream into MQTT packets: Incomplete / Ok (first byte, body, size) /
// Malformed. The fixed-header rules (reserved types, at most 4 remaining-length bytes, the
// fixed lengths of the small packets) and the size cap are checked before any body byte is
// copied, so an oversized length is refused without waiting for or buffering the body.
// Pure code; MqttFramer adds the input buffer of one connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/mqtt_protocol.h"

namespace messaging::mqtt {

struct Frame
{
    uint8_t firstByte = 0; // type << 4 | flags
    std::string body;      // the bytes after the remaining length

    PacketType type() const { return static_cast<PacketType>(firstByte >> 4); }
    uint8_t flags() const { return firstByte & 0x0F; }
};

enum class FrameStatus
{
    Incomplete,
    Ok,
    Malformed,
};

struct FrameResult
{
    FrameStatus status = FrameStatus::Incomplete;
    Frame frame;     // set when Ok
    size_t size = 0; // bytes of the stream the packet takes, when Ok
};

// Looks at the packet at the start of stream. maxPacketSize caps the whole packet.
FrameResult splitFrame(std::string_view stream, size_t maxPacketSize = DEFAULT_MAX_PACKET_SIZE);

class MqttFramer
{
public:
    explicit MqttFramer(size_t maxPacketSize = DEFAULT_MAX_PACKET_SIZE);

    void append(std::string_view bytes);
    // The next whole packet, taken off the buffer. Once Malformed, the stream stays
    // Malformed: nothing after a broken packet can be trusted.
    FrameResult next();
    size_t buffered() const { return m_buffer.size() - m_offset; }
    void setMaxPacketSize(size_t maxPacketSize) { m_maxPacketSize = maxPacketSize; }

private:
    std::string m_buffer;
    size_t m_offset = 0;
    size_t m_maxPacketSize;
    bool m_broken = false;
};

} // namespace messaging::mqtt
