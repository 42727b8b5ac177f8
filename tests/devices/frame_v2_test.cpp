// Frame_V2 and Frame_Uxa: the header offsets, the reply head, the push head and the number and
// text helpers.
#include "devices/frame_v2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "frame_test_util.h"

using devicestest::bytes;
using devicestest::spaced;
using namespace devices;

namespace {

// Checks the 64-byte device frames byte by byte, so a field that moves or changes its byte order
// shows up as a hex difference. Reads are compared with the worked frame, which this helper parses
// anew for each caller; writers start from an empty frame and are compared with spelled-out hex.
// Heads come before the CRC in the tests that stamp one, because the stamp has to cover the
// finished bytes. The remaining tests pin the limits: amounts that don't fit, text that is too
// long and offsets past byte 63.
Frame64 workedFrame()
{
    const auto raw = bytes(devicestest::WORKED_V2);
    return *Frame64::fromBytes(raw);
}

} // namespace

TEST(FrameV2, ReadsEveryHeaderFieldAtItsOffset)
{
    const Frame64 f = workedFrame();
    EXPECT_TRUE(f.hasSync(0xEC));
    EXPECT_FALSE(f.hasSync(0xFC));
    EXPECT_EQ(f.syncByte(0), 0xEC);
    EXPECT_EQ(f.syncByte(1), 0xEC);
    EXPECT_EQ(f.lengthCode(), 0x40);
    EXPECT_EQ(f.seq(), 7);
    EXPECT_EQ(f.destId(), 0u);
    EXPECT_EQ(f.sourceId(), 0x12345678u);
    // These nine bytes are 12 to 20 of the frame, so the 03 in the middle is byte 17, the same one
    // flags() reads.
    EXPECT_EQ(f.headerBytes(), (std::array<uint8_t, 9>{1, 0, 0, 0, 0, 3, 1, 0xFF, 0}));
    EXPECT_EQ(f.flags(), 0x03);
    EXPECT_EQ(f.deviceType(), 5);
    EXPECT_EQ(f.language(), 2);
    // Stored low byte first as 70 11 01, which is 0x011170; the two ids and the CRC are stored
    // high byte first.
    EXPECT_EQ(f.transNo(), 70000u);
    EXPECT_EQ(f.command(), 4);
    EXPECT_EQ(f.subCommand(), 0x0A);
    EXPECT_EQ(f.result(), 0);
    EXPECT_EQ(f.data()[0], 0x12);  // byte 29
    EXPECT_EQ(f.data()[30], 0x00); // byte 59
    EXPECT_EQ(f.crc(), 0x0EFD8188u);
    EXPECT_TRUE(f.checkCrc());
}

TEST(FrameV2, ReplyHeadExchangesIdsAndClearsOnlyBitZeroOfByte17)
{
    Frame64 f = workedFrame();
    f.makeReplyHead();
    // The id exchange and the cleared bit change bytes under the CRC, so the stamp must come after
    // them.
    f.stampCrc();
    EXPECT_EQ(spaced(f.bytes), spaced(bytes(devicestest::WORKED_V2_REPLY)));
}

TEST(FrameV2, WritersPutNumbersAtTheirOffsets)
{
    Frame_V2 f;
    f.setSync(0xFC);
    f.setLengthCode(0x40);
    f.setSeq(0x99);
    f.setDestId(0x01020304);
    f.setSourceId(0xA1B2C3D4);
    f.setFlags(0x11);
    f.setDeviceType(7);
    f.setLanguage(3);
    f.setTransNo(70000); // 0x011170
    f.setCommand(3);
    f.setSubCommand(7);
    f.setResult(0xFE);
    // Bytes 12 to 16 and 18 to 20 have no writer here and must still be zero from construction.
    EXPECT_EQ(spaced(std::span(f.bytes).first(29)), "FC FC 40 99 01 02 03 04 A1 B2 C3 D4 00 00 00 00 00 11 00 00 "
                                                    "00 07 03 70 11 01 03 07 FE");
}

TEST(FrameV2, AmountsAreTruncatedTowardZeroAndStoredLittleEndian)
{
    // Only the low bytes of the whole number are kept: 70000 is 0x011170, so 16 bits hold 70 11
    // and 24 bits 70 11 01. -12.9 becomes -12, not -13, and NaN is stored as zero.
    struct Case
    {
        double amount;
        const char *le16;
        const char *le24;
    } cases[] = {
        {0.0, "00 00", "00 00 00"},        {12.9, "0C 00", "0C 00 00"},         {-12.9, "F4 FF", "F4 FF FF"},
        {-1.0, "FF FF", "FF FF FF"},       {300.0, "2C 01", "2C 01 00"},        {70000.0, "70 11", "70 11 01"},
        {16777216.0, "00 00", "00 00 00"}, {std::nan(""), "00 00", "00 00 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.amount);
        Frame_V2 f;
        f.setAmount16(30, c.amount);
        f.setAmount24(33, c.amount);
        EXPECT_EQ(spaced(std::span(f.bytes).subspan(30, 2)), c.le16);
        EXPECT_EQ(spaced(std::span(f.bytes).subspan(33, 3)), c.le24);
    }
    // Converting a double outside the int64_t range is undefined in C++, so amountToInt has to
    // stop at the limits.
    EXPECT_EQ(amountToInt(std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(amountToInt(-1e300), std::numeric_limits<int64_t>::min());
}

TEST(FrameV2, TextFieldsAreCutOrBlankPadded)
{
    Frame_V2 f;
    // The AA background shows where writing ends: the two fields take bytes 29 to 40, and byte 41
    // must keep its AA.
    f.fill(29, 31, 0xAA);
    f.setText(29, 8, "Coin=");
    f.setText(37, 4, "Insufficient");
    EXPECT_EQ(spaced(std::span(f.bytes).subspan(29, 13)), "43 6F 69 6E 3D 20 20 20 49 6E 73 75 AA");
}

TEST(FrameV2, OffsetsOutsideTheFrameThrow)
{
    Frame_V2 f;
    EXPECT_THROW(f.at(64), std::out_of_range);
    EXPECT_THROW(f.set(64, 1), std::out_of_range);
    EXPECT_THROW(f.setLe16(63, 1), std::out_of_range);
    EXPECT_THROW(f.setAmount24(62, 1), std::out_of_range);
    // The field width counts, not the text: 60 + 5 passes the end although "x" alone would fit.
    EXPECT_THROW(f.setText(60, 5, "x"), std::out_of_range);
    EXPECT_THROW(f.fill(0, 65, 0), std::out_of_range);
    // Offset plus length wraps round to 1 here, so a bounds check that simply adds the two would
    // let it through.
    EXPECT_THROW(f.setText(size_t(-1), 2, "x"), std::out_of_range);
    EXPECT_NO_THROW(f.setLe16(62, 1));
}

TEST(FrameV2, FromBytesNeedsAWholeFrame)
{
    const auto raw = bytes(devicestest::WORKED_V2);
    for (size_t n = 0; n < 64; ++n)
        EXPECT_FALSE(Frame64::fromBytes(std::span(raw).first(n))) << n;
    auto longer = raw;
    longer.push_back(0x55);
    const auto f = Frame64::fromBytes(longer);
    ASSERT_TRUE(f);
    EXPECT_EQ(spaced(f->bytes), spaced(raw));
}

class PushHead : public ::testing::TestWithParam<bool>
{
};

TEST_P(PushHead, CarriesTheVersionsHeadBytes)
{
    const ProtocolHeads heads = ProtocolHeads::forVersion(GetParam());
    EXPECT_EQ(heads.V2SyncByte, GetParam() ? 0xFC : 0xEC);
    EXPECT_EQ(heads.UxaSyncByte, GetParam() ? 0xFE : 0xEE);

    Frame_V2 v2;
    v2.setPushHead(heads.V2SyncByte, 0x0A0B0C0D, 9);
    const std::string sync = GetParam() ? "FC FC" : "EC EC";
    EXPECT_EQ(spaced(std::span(v2.bytes).first(23)),
              sync + " 40 09 0A 0B 0C 0D FF FF FF FF 01 00 00 00 00 03 00 FF 00 01 00");

    Frame_Uxa uxa;
    // With 55 everywhere beforehand, the zeros in the expected head must have been written, and
    // the 55 in byte 23 shows that the head ends at byte 22.
    uxa.fill(0, 64, 0x55);
    uxa.setPushHead(heads.UxaSyncByte, 0x0A0B0C0D);
    const std::string uxaSync = GetParam() ? "FE FE" : "EE EE";
    EXPECT_EQ(spaced(std::span(uxa.bytes).first(24)),
              uxaSync + " 40 00 0A 0B 0C 0D FF FF FF FF 01 00 00 00 00 03 00 FF 00 08 00 55");
}

INSTANTIATE_TEST_SUITE_P(ProtocolVersion, PushHead, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Version1" : "Version0"; });

TEST(FrameV2, PushFrameMatchesIndependentCrc)
{
    Frame_V2 f;
    f.setPushHead(0xEC, 0x0A0B0C0D, 9);
    f.stampCrc();
    // The whole push with zlib's CRC.
    EXPECT_EQ(spaced(f.bytes), "EC EC 40 09 0A 0B 0C 0D FF FF FF FF 01 00 00 00 00 03 00 FF 00 01 00 00 00 00 00 "
                               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                               "00 00 00 00 00 00 7D E4 1A 18");
    EXPECT_EQ(f.hexText().size(), 128u);
    EXPECT_EQ(f.hexText().substr(0, 12), "ECEC40090A0B");
}
