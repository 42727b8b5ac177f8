// The receive record FrameQueue72 (a 64-byte frame and the 8 record bytes 64..71) and the
// record form of the reply buffers (FrameRecord: any frame followed by those 8 bytes).
// Record bytes: 64 status, 65 ChannelCode, 66 always 1, 67 the writer's source byte (the
// trailing byte of an MQTT device message, 0 for GPRS), 68..71 the reply address, 32-bit
// little-endian (GPRS socket handle, or the MQTT device address). Not shared between threads.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "devices/frame_bytes.h"
#include "devices/frame_v2.h"

namespace devices {

constexpr size_t RECORD_TAIL_SIZE = 8;
constexpr size_t FRAME_QUEUE72_SIZE = FRAME_V2_SIZE + RECORD_TAIL_SIZE;

// Status byte 64 of a receive record.
constexpr uint8_t FRAME_STATUS_NEW = 0;
constexpr uint8_t FRAME_STATUS_DUPLICATE = 2; // the same CRC as a frame still waiting
constexpr uint8_t FRAME_STATUS_CRC_ERROR = 3;
constexpr uint8_t FRAME_STATUS_SUPERSEDED = 4; // a newer frame of the same source id queued behind it
constexpr uint8_t RECORD_MARKER = 1;           // byte 66

// Record bytes 64..71, here indexed 0..7.
struct RecordTail
{
    std::array<uint8_t, RECORD_TAIL_SIZE> bytes{};

    uint8_t status() const { return bytes[0]; }
    void setStatus(uint8_t status) { bytes[0] = status; }
    // In V2Reply and V3Reply this byte is the handlers' send mark (1 when the result is not 0).
    uint8_t channel() const { return bytes[1]; }
    void setChannel(uint8_t channel) { bytes[1] = channel; }
    uint8_t marker() const { return bytes[2]; }
    void setMarker(uint8_t marker) { bytes[2] = marker; }
    uint8_t sourceByte() const { return bytes[3]; }
    void setSourceByte(uint8_t source) { bytes[3] = source; }
    uint32_t replyAddr() const { return getLe32(bytes, 4); }
    void setReplyAddr(uint32_t addr) { putLe32(bytes, 4, addr); }
    // The reply address text: bytes 71, 70, 69, 68 as eight upper-case hex digits.
    std::string replyAddrText() const { return hex8(replyAddr()); }
};

// A frame followed by the 8 record bytes of the request it answers.
template <class FrameT> struct FrameRecord
{
    static constexpr size_t SIZE = FrameT::SIZE + RECORD_TAIL_SIZE;

    FrameT frame;
    RecordTail tail;

    std::array<uint8_t, SIZE> toBytes() const
    {
        std::array<uint8_t, SIZE> out{};
        std::copy(frame.bytes.begin(), frame.bytes.end(), out.begin());
        std::copy(tail.bytes.begin(), tail.bytes.end(), out.begin() + FrameT::SIZE);
        return out;
    }

    // The first SIZE bytes; none when fewer are given.
    static std::optional<FrameRecord> fromBytes(ByteSpan bytes)
    {
        if (bytes.size() < SIZE)
            return std::nullopt;
        FrameRecord record;
        std::copy_n(bytes.begin(), FrameT::SIZE, record.frame.bytes.begin());
        std::copy_n(bytes.begin() + FrameT::SIZE, RECORD_TAIL_SIZE, record.tail.bytes.begin());
        return record;
    }
};

// The receive record of both rings: a frame of either family.
using FrameQueue72 = FrameRecord<Frame64>;

} // namespace devices
