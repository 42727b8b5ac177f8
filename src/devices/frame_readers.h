// The field readers of received frames: GetFrameSeq, GetFrameDevId, GetFrameTransNo,
// GetFrameCardNo, GetFrameCardCheck, GetFrameWord37, GetFrameWord39, GetFrameCodeTail and
// GetReplyAddrText. Each comes for a typed frame and for raw bytes; the byte forms give no
// value unless a whole frame (64 bytes; a whole record, 72, for GetReplyAddrText) is given.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devices/frame_bytes.h"
#include "devices/frame_record.h"
#include "devices/frame_v2.h"

namespace devices {

// Byte 3.
uint8_t GetFrameSeq(const Frame64 &frame);
std::optional<uint8_t> GetFrameSeq(ByteSpan frame);

// Bytes 8..11 big-endian: the source id, a device's serial.
uint32_t GetFrameDevId(const Frame64 &frame);
std::optional<uint32_t> GetFrameDevId(ByteSpan frame);

// Bytes 23..25, 24-bit little-endian.
uint32_t GetFrameTransNo(const Frame64 &frame);
std::optional<uint32_t> GetFrameTransNo(ByteSpan frame);

// Bytes 29..33 as ten upper-case hex digits.
std::string GetFrameCardNo(const Frame64 &frame);
std::optional<std::string> GetFrameCardNo(ByteSpan frame);

// Bytes 34..35 as four upper-case hex digits.
std::string GetFrameCardCheck(const Frame64 &frame);
std::optional<std::string> GetFrameCardCheck(ByteSpan frame);

// Bytes 37..38, 16-bit little-endian.
uint16_t GetFrameWord37(const Frame64 &frame);
std::optional<uint16_t> GetFrameWord37(ByteSpan frame);

// Bytes 39..40, 16-bit little-endian.
uint16_t GetFrameWord39(const Frame64 &frame);
std::optional<uint16_t> GetFrameWord39(ByteSpan frame);

// Bytes 44..52 as eighteen upper-case hex digits.
std::string GetFrameCodeTail(const Frame64 &frame);
std::optional<std::string> GetFrameCodeTail(ByteSpan frame);

// Bytes 71, 70, 69, 68 of the record as eight upper-case hex digits.
std::string GetReplyAddrText(const RecordTail &tail);
template <class FrameT> std::string GetReplyAddrText(const FrameRecord<FrameT> &record)
{
    return GetReplyAddrText(record.tail);
}
std::optional<std::string> GetReplyAddrText(ByteSpan record);

} // namespace devices
