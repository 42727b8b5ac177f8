// CRC-32 table and the frame CRC checks.
#include "devices/crc32.h"

namespace devices {

namespace {

// Computes CRC-32 through a 256-entry table and uses it to check and write two frame layouts. The
// tail functions keep the CRC big-endian in the last four bytes of a given length. The block
// functions keep it little-endian behind 12 data bytes and let its last byte, plain or
// complemented, carry one extra bit.
std::array<uint32_t, 256> buildTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Eight shifts, one for each bit of the index. Index 128 reaches 1 after seven shifts, so
        // the eighth gives the polynomial itself.
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (c >> 1) ^ CRC32_POLYNOMIAL : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr size_t CRC_BLOCK_FIRST = 3;
constexpr size_t CRC_BLOCK_LAST = 18;
constexpr size_t CRC_BLOCK_DATA = 12;
constexpr uint8_t CRC_BLOCK_REPLACEMENT = 0x41;

} // namespace

const std::array<uint32_t, 256> &Crc32Table()
{
    static const std::array<uint32_t, 256> table = buildTable();
    return table;
}

void InitCrc32Table()
{
    (void)Crc32Table();
}

uint32_t crc32Update(uint32_t reg, ByteSpan bytes)
{
    const auto &table = Crc32Table();
    // The register carries all the state, so data may be run in pieces by passing the result on.
    for (const uint8_t b : bytes)
        reg = table[(reg ^ b) & 0xFFu] ^ (reg >> 8);
    return reg;
}

uint32_t crc32(ByteSpan bytes)
{
    return ~crc32Update(CRC32_INIT, bytes);
}

bool CheckCrcTail(ByteSpan frame, size_t length)
{
    if (length < 4 || length > frame.size())
        return false;
    const uint32_t crc = crc32(frame.first(length - 4));
    const size_t at = length - 4;
    const uint32_t stored = (uint32_t(frame[at]) << 24) | (uint32_t(frame[at + 1]) << 16) |
                            (uint32_t(frame[at + 2]) << 8) | uint32_t(frame[at + 3]);
    return crc == stored;
}

bool SetCrcTail(MutableByteSpan buffer, size_t length)
{
    if (length < 4 || length > buffer.size())
        return false;
    const uint32_t crc = crc32(buffer.first(length - 4));
    const size_t at = length - 4;
    buffer[at] = uint8_t(crc >> 24);
    buffer[at + 1] = uint8_t(crc >> 16);
    buffer[at + 2] = uint8_t(crc >> 8);
    buffer[at + 3] = uint8_t(crc);
    return true;
}

// A failed check returns inverted at its default of true, so ok must be looked at first.
CrcBlockCheck CheckCrcBlock(ByteSpan frame, bool replaceByte3)
{
    CrcBlockCheck check;
    if (frame.size() <= CRC_BLOCK_LAST)
        return check;
    std::array<uint8_t, CRC_BLOCK_LAST - CRC_BLOCK_FIRST + 1> block{};
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = frame[CRC_BLOCK_FIRST + i];
    if (replaceByte3)
        block[0] = CRC_BLOCK_REPLACEMENT;

    // The complemented form is tried first, and the second complement below restores the received
    // byte. At most one form can pass, as a different last byte leaves a different register.
    block.back() = uint8_t(~block.back());
    if (crc32Update(CRC32_INIT, block) == CRC32_RESIDUE) {
        check.ok = true;
        check.inverted = true;
        return check;
    }
    block.back() = uint8_t(~block.back());
    if (crc32Update(CRC32_INIT, block) == CRC32_RESIDUE) {
        check.ok = true;
        check.inverted = false;
    }
    return check;
}

bool SetCrcBlock(MutableByteSpan buffer, bool invert)
{
    if (buffer.size() < CRC_BLOCK_DATA + 4)
        return false;
    const uint32_t crc = crc32(buffer.first(CRC_BLOCK_DATA));
    // Low byte first: 0xCBF43926 is stored as 26 39 F4 CB, and invert turns the last into 34.
    for (size_t i = 0; i < 4; ++i)
        buffer[CRC_BLOCK_DATA + i] = uint8_t(crc >> (8 * i));
    if (invert)
        buffer[CRC_BLOCK_DATA + 3] = uint8_t(~buffer[CRC_BLOCK_DATA + 3]);
    return true;
}

} // namespace devices
