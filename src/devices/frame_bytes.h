// Byte helpers of the device frames: little-endian 16-, 24- and 32-bit numbers, big-endian
// 32-bit identifiers, amounts truncated toward zero, blank-padded text fields and hex texts.
// Writers take the low bits of the value, so -1 in a 24-bit field is FF FF FF. Offsets out of
// the buffer throw std::out_of_range (a fault of the caller, caught by the handler's guard).
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace devices {

using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

[[noreturn]] void throwFrameRange(size_t size, size_t offset, size_t length);

// Throws std::out_of_range unless bytes offset..offset+length-1 lie inside size bytes.
inline void checkFrameRange(size_t size, size_t offset, size_t length)
{
    if (offset > size || length > size - offset)
        throwFrameRange(size, offset, length);
}

uint16_t getLe16(ByteSpan bytes, size_t offset);
uint32_t getLe24(ByteSpan bytes, size_t offset);
uint32_t getLe32(ByteSpan bytes, size_t offset);
uint32_t getBe32(ByteSpan bytes, size_t offset);

void putLe16(MutableByteSpan bytes, size_t offset, int64_t value);
void putLe24(MutableByteSpan bytes, size_t offset, int64_t value);
void putLe32(MutableByteSpan bytes, size_t offset, int64_t value);
void putBe32(MutableByteSpan bytes, size_t offset, uint32_t value);

// An amount as the whole number the frames carry: truncated toward zero; NaN gives 0 and
// values beyond the 64-bit range saturate.
int64_t amountToInt(double amount);

// The bytes cut or blank-padded to length bytes at offset (device display fields).
void putTextField(MutableByteSpan bytes, size_t offset, size_t length, std::string_view text);

// Two upper-case hex digits per byte, no separators.
std::string hexText(ByteSpan bytes);

// A 32-bit value as eight upper-case hex digits.
std::string hex8(uint32_t value);

// Eight hex digits (either case) as a 32-bit value; false for any other text.
bool parseHex8(std::string_view text, uint32_t &value);

} // namespace devices
