// Byte helpers of the device frames.
#include "devices/frame_bytes.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/utils.h"

namespace devices {

// Converts between frame bytes and numbers, amounts or texts. The helpers that take an offset
// check their whole field through checkFrameRange before touching a byte, so a write that throws
// leaves the buffer unchanged. The little-endian writers share putLe, and hex8 builds on hexText.
void throwFrameRange(size_t size, size_t offset, size_t length)
{
    throw std::out_of_range("frame bytes " + std::to_string(offset) + "+" + std::to_string(length) + " beyond " +
                            std::to_string(size));
}

uint16_t getLe16(ByteSpan bytes, size_t offset)
{
    checkFrameRange(bytes.size(), offset, 2);
    // The low byte comes first: 34 12 reads as 0x1234.
    return uint16_t(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t getLe24(ByteSpan bytes, size_t offset)
{
    checkFrameRange(bytes.size(), offset, 3);
    return uint32_t(bytes[offset]) | (uint32_t(bytes[offset + 1]) << 8) | (uint32_t(bytes[offset + 2]) << 16);
}

uint32_t getLe32(ByteSpan bytes, size_t offset)
{
    checkFrameRange(bytes.size(), offset, 4);
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would run into the sign bit.
    return uint32_t(bytes[offset]) | (uint32_t(bytes[offset + 1]) << 8) | (uint32_t(bytes[offset + 2]) << 16) |
           (uint32_t(bytes[offset + 3]) << 24);
}

uint32_t getBe32(ByteSpan bytes, size_t offset)
{
    checkFrameRange(bytes.size(), offset, 4);
    return (uint32_t(bytes[offset]) << 24) | (uint32_t(bytes[offset + 1]) << 16) | (uint32_t(bytes[offset + 2]) << 8) |
           uint32_t(bytes[offset + 3]);
}

namespace {

void putLe(MutableByteSpan bytes, size_t offset, int64_t value, size_t width)
{
    checkFrameRange(bytes.size(), offset, width);
    // The unsigned conversion wraps modulo 2^64, so negative numbers keep their two's complement
    // low bytes. A value too large is cut without notice: 70000 in two bytes becomes 70 11, which
    // reads back as 4464.
    const auto bits = static_cast<uint64_t>(value);
    for (size_t i = 0; i < width; ++i)
        bytes[offset + i] = uint8_t(bits >> (8 * i));
}

} // namespace

void putLe16(MutableByteSpan bytes, size_t offset, int64_t value)
{
    putLe(bytes, offset, value, 2);
}

void putLe24(MutableByteSpan bytes, size_t offset, int64_t value)
{
    putLe(bytes, offset, value, 3);
}

void putLe32(MutableByteSpan bytes, size_t offset, int64_t value)
{
    putLe(bytes, offset, value, 4);
}

void putBe32(MutableByteSpan bytes, size_t offset, uint32_t value)
{
    checkFrameRange(bytes.size(), offset, 4);
    // The first byte takes the highest bits, with shifts of 24, 16, 8 and 0.
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * (3 - i)));
}

int64_t amountToInt(double amount)
{
    // NaN fails both comparisons below and would reach the cast, whose result is then undefined.
    if (std::isnan(amount))
        return 0;
    // 2^63 as a double; every double below it converts without overflow.
    constexpr double LIMIT = 9223372036854775808.0;
    if (amount >= LIMIT)
        return std::numeric_limits<int64_t>::max();
    if (amount <= -LIMIT)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(amount));
}

void putTextField(MutableByteSpan bytes, size_t offset, size_t length, std::string_view text)
{
    checkFrameRange(bytes.size(), offset, length);
    // The cut goes by bytes and may split a double-byte character, which cutAtCharBoundary avoids.
    // "AB" in a field of four becomes 41 42 20 20.
    for (size_t i = 0; i < length; ++i)
        bytes[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t(' ');
}

std::string hexText(ByteSpan bytes)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        text.push_back(DIGITS[b >> 4]);
        text.push_back(DIGITS[b & 0x0F]);
    }
    return text;
}

std::string hex8(uint32_t value)
{
    // The bytes are laid out high first so that the text reads like the number, leading zeros
    // included: 0x12ABCD gives "0012ABCD".
    const uint8_t be[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return hexText(be);
}

bool parseHex8(std::string_view text, uint32_t &value)
{
    if (text.size() != 8)
        return false;
    uint32_t v = 0;
    for (const char c : text) {
        const int d = core::hexDigitValue(c);
        if (d < 0)
            return false;
        v = (v << 4) | uint32_t(d);
    }
    // Written only once all eight digits have proved valid; on false the caller's value is
    // unchanged.
    value = v;
    return true;
}

} // namespace devices
