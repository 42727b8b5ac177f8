// CRC-32: published check values, the frame tail and the short-frame CRC block.
#include "devices/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "frame_test_util.h"

using devicestest::bytes;
using devicestest::spaced;
using namespace devices;

namespace {

// Returns a view, not a copy: text must outlive the span and stay unchanged while it is used.
devices::ByteSpan textBytes(const std::string &text)
{
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

} // namespace

TEST(Crc32, MatchesPublishedCheckValues)
{
    // The standard CRC-32 (zlib, PNG, ISO-HDLC) check values.
    struct Case
    {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(crc32(textBytes(c.text)), c.crc);
    }
}

TEST(Crc32, TableHoldsTheReflectedPolynomialEntries)
{
    InitCrc32Table();
    const auto &table = Crc32Table();
    // Entries of the published table of polynomial 0xEDB88320.
    EXPECT_EQ(table[0], 0x00000000u);
    EXPECT_EQ(table[1], 0x77073096u);
    // Index 128 has just its top bit set. Seven shifts bring that bit down to the lowest place and
    // the eighth folds in the polynomial, so the entry is the polynomial itself.
    EXPECT_EQ(table[128], 0xEDB88320u);
    EXPECT_EQ(table[255], 0x2D02EF8Du);
    // Equal addresses show that callers share one table and do not get copies.
    EXPECT_EQ(&table, &Crc32Table());
}

TEST(Crc32, ResidueOfDataFollowedByItsCrcIsTheKnownConstant)
{
    auto block = bytes("31 32 33 34 35 36 37 38 39 26 39 F4 CB"); // "123456789" + CRC LE
    // Starts from the raw initial value and skips the final inversion that crc32 applies. The
    // residue is the same for any data, provided the CRC follows low byte first: CBF43926 as 26 39
    // F4 CB.
    EXPECT_EQ(crc32Update(CRC32_INIT, block), CRC32_RESIDUE);
}

TEST(CrcTail, ChecksAndStampsTheBigEndianTail)
{
    auto frame = bytes(devicestest::WORKED_V2);
    EXPECT_TRUE(CheckCrcTail(frame, 64));

    auto stamped = frame;
    // Clears bytes 60 to 63, the tail of the 64-byte frame, so that SetCrcTail has to write all
    // four to restore it.
    std::fill(stamped.begin() + 60, stamped.end(), 0);
    EXPECT_FALSE(CheckCrcTail(stamped, 64));
    ASSERT_TRUE(SetCrcTail(stamped, 64));
    EXPECT_EQ(spaced(stamped), spaced(frame));

    // "123456789" followed by its CRC big-endian.
    auto check = bytes("31 32 33 34 35 36 37 38 39 CB F4 39 26 77");
    // Length 13 is nine data bytes and four of CRC; the 77 behind them is ignored. With length 14
    // the tail would be F4 39 26 77, which does not match.
    EXPECT_TRUE(CheckCrcTail(check, 13));
    EXPECT_FALSE(CheckCrcTail(check, 14));
}

TEST(CrcTail, EveryFlippedBitFailsTheCheck)
{
    const auto frame = bytes(devicestest::WORKED_V2);
    for (size_t i = 0; i < frame.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            // A fresh copy for each of the 512 flips keeps exactly one bit wrong. Flips in the
            // tail count as well as those in the data.
            auto broken = frame;
            broken[i] ^= uint8_t(1u << bit);
            ASSERT_FALSE(CheckCrcTail(broken, 64)) << "byte " << i << " bit " << bit;
        }
    }
}

TEST(CrcTail, RefusesLengthsOutsideTheBuffer)
{
    auto frame = bytes(devicestest::WORKED_V2);
    const auto before = frame;
    // 0 and 3 cannot hold the four tail bytes, and 65 is one past the end of the frame. A refused
    // call must also leave the buffer untouched.
    for (size_t length : {size_t(0), size_t(3), size_t(65), size_t(1000)}) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(CheckCrcTail(frame, length));
        EXPECT_FALSE(SetCrcTail(frame, length));
    }
    EXPECT_EQ(frame, before);
    // Four bytes: the CRC of nothing is 0.
    auto empty = bytes("00 00 00 00");
    EXPECT_TRUE(CheckCrcTail(empty, 4));
}

TEST(CrcBlock, ChecksTheShortFrameBlock)
{
    // Bytes 3..14 data, 15..18 their CRC little-endian (zlib.crc32 = D8E9EDED).
    struct Case
    {
        // replace asks for byte 3 to be taken as "A" before the CRC is formed. inverted reports a
        // complemented last byte, D8 sent as 27, but it is also true for every failed row, so it
        // means something only when ok is true.
        const char *name;
        std::string frame;
        bool replace;
        bool ok;
        bool inverted;
    } cases[] = {
        {"plain", "00 00 01 10 11 12 13 14 15 16 17 18 19 1A 1B ED ED E9 D8", false, true, false},
        {"last byte complemented", "00 00 01 10 11 12 13 14 15 16 17 18 19 1A 1B ED ED E9 27", false, true, true},
        {"corrupt data", "00 00 01 10 11 12 13 14 15 16 17 18 19 1A 1C ED ED E9 D8", false, false, true},
        {"bytes before the block do not count", "FF FF FF 10 11 12 13 14 15 16 17 18 19 1A 1B ED ED E9 D8", false, true,
         false},
        // CRC of "A" 11 .. 1B (zlib.crc32 = 7F37FB8E): valid only with byte 3 replaced.
        {"replaced byte 3", "00 00 01 10 11 12 13 14 15 16 17 18 19 1A 1B 8E FB 37 7F", true, true, false},
        {"replacement needed", "00 00 01 10 11 12 13 14 15 16 17 18 19 1A 1B 8E FB 37 7F", false, false, true},
        {"too short", "00 00 01 10 11 12 13 14 15 16 17 18 19 1A 1B ED ED E9", false, false, true},
        {"empty", "", false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = bytes(c.frame);
        // The block ends at byte 18, so 19 bytes are the least that can pass; the row with 18 is
        // refused.
        const auto check = CheckCrcBlock(frame, c.replace);
        EXPECT_EQ(check.ok, c.ok);
        EXPECT_EQ(check.inverted, c.inverted);
    }
}

TEST(CrcBlock, CheckWorksOnACopy)
{
    const auto frame = bytes("00 00 01 10 11 12 13 14 15 16 17 18 19 1A 1B 8E FB 37 7F");
    auto copy = frame;
    // Uses replacement, the case in which working in place would leave an "A" in byte 3 of the
    // caller's frame.
    CheckCrcBlock(copy, true);
    EXPECT_EQ(copy, frame);
}

TEST(CrcBlock, SetWritesTheCrcLittleEndianWithTheSignalBit)
{
    // Here the block starts at byte 0, twelve data bytes and four for the CRC, whereas
    // CheckCrcBlock expects three bytes before it.
    auto plain = bytes("10 11 12 13 14 15 16 17 18 19 1A 1B 00 00 00 00");
    ASSERT_TRUE(SetCrcBlock(plain, false));
    EXPECT_EQ(spaced(plain), "10 11 12 13 14 15 16 17 18 19 1A 1B ED ED E9 D8");

    auto inverted = bytes("10 11 12 13 14 15 16 17 18 19 1A 1B 00 00 00 00");
    ASSERT_TRUE(SetCrcBlock(inverted, true));
    // The signal bit complements the last CRC byte alone: D8 xor FF = 27.
    EXPECT_EQ(spaced(inverted), "10 11 12 13 14 15 16 17 18 19 1A 1B ED ED E9 27");

    // One byte short of the 16 needed: the call refuses and writes no part of the CRC.
    auto tooShort = bytes("10 11 12 13 14 15 16 17 18 19 1A 1B 00 00 00");
    const auto before = tooShort;
    EXPECT_FALSE(SetCrcBlock(tooShort, false));
    EXPECT_EQ(tooShort, before);
}
