// splitFrame and MqttFramer.
#include "messaging/mqtt_framer.h"

#include "messaging/mqtt_wire.h"

namespace messaging::mqtt {

namespace {

// Remaining length a packet type must have, or -1 when it varies.
int fixedRemainingLength(PacketType type)
{
    // The two bytes are the packet id, or for CONNACK the flags and the return code. A type added
    // to the enum falls under default and is then bound by the size cap alone.
    switch (type) {
    case PacketType::Connack:
    case PacketType::Puback:
    case PacketType::Pubrec:
    case PacketType::Pubrel:
    case PacketType::Pubcomp:
    case PacketType::Unsuback:
        return 2;
    case PacketType::Pingreq:
    case PacketType::Pingresp:
    case PacketType::Disconnect:
        return 0;
    default:
        return -1;
    }
}

} // namespace

FrameResult splitFrame(std::string_view stream, size_t maxPacketSize)
{
    FrameResult result;
    // The result starts as Incomplete, so each early return that leaves the status alone asks for
    // more bytes.
    if (stream.empty())
        return result;
    const auto firstByte = static_cast<uint8_t>(stream[0]);
    const auto type = static_cast<PacketType>(firstByte >> 4);
    // Tested before the length is looked at, so a stream that starts with a reserved type fails on
    // its first byte.
    if (type == PacketType::Reserved0 || type == PacketType::Reserved15) {
        result.status = FrameStatus::Malformed;
        return result;
    }
    // With a single byte in the stream, substr(1) is an empty view and not an error.
    const RemainingLength length = decodeRemainingLength(stream.substr(1));
    if (length.status == LengthStatus::Malformed) {
        result.status = FrameStatus::Malformed;
        return result;
    }
    if (length.status == LengthStatus::Incomplete)
        return result;

    const int fixed = fixedRemainingLength(type);
    // A remaining length of 321 takes two bytes, so the header is 3 bytes and the packet 324.
    const size_t headerSize = 1 + length.byteCount;
    // The cap is inclusive. At 1,048,576 a remaining length of 1,048,572 with its 4-byte header
    // just fits, and one byte more is refused.
    if ((fixed >= 0 && length.value != static_cast<uint32_t>(fixed)) || headerSize + length.value > maxPacketSize) {
        result.status = FrameStatus::Malformed;
        return result;
    }
    // No progress is stored: the header is simply parsed again on the next call.
    if (stream.size() < headerSize + length.value)
        return result;

    result.status = FrameStatus::Ok;
    result.frame.firstByte = firstByte;
    // The body is copied, so the frame stays valid when the stream's buffer changes.
    result.frame.body.assign(stream.substr(headerSize, length.value));
    result.size = headerSize + length.value;
    return result;
}

MqttFramer::MqttFramer(size_t maxPacketSize) : m_maxPacketSize(maxPacketSize) {}

void MqttFramer::append(std::string_view bytes)
{
    // Bytes that follow a broken packet are dropped, so a dead stream cannot fill memory.
    if (m_broken)
        return;
    // Drop what has been consumed before the buffer grows again.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        // Waiting until half is consumed keeps the move cheap: with 100 bytes held and 60
        // consumed, 40 move down; with 30 consumed nothing moves yet.
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

// One append may complete several packets, so callers repeat this until the status is no longer
// Ok.
FrameResult MqttFramer::next()
{
    FrameResult result;
    if (m_broken) {
        result.status = FrameStatus::Malformed;
        return result;
    }
    result = splitFrame(std::string_view(m_buffer).substr(m_offset), m_maxPacketSize);
    if (result.status == FrameStatus::Ok) {
        // Only the offset advances, so taking many small packets from one append does not shift
        // the buffer each time.
        m_offset += result.size;
        if (m_offset == m_buffer.size()) {
            // An idle connection keeps no large buffer.
            if (m_buffer.capacity() > 4096)
                std::string().swap(m_buffer);
            else
                m_buffer.clear();
            m_offset = 0;
        }
    } else if (result.status == FrameStatus::Malformed) {
        // The flag outlives the cleared buffer and makes later calls report Malformed instead of
        // Incomplete.
        m_broken = true;
        m_buffer.clear();
        m_offset = 0;
    }
    return result;
}

} // namespace messaging::mqtt
