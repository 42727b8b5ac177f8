// The long reply frames Frame_V3, Frame_V3b and Frame_QY.
#include "devices/frame_long.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "frame_test_util.h"

using devicestest::bytes;
using devicestest::spaced;
using namespace devices;

namespace {

// The result of fromBytes is dereferenced without a check, so WORKED_V2_REPLY has to stay a full
// 64-byte frame.
Frame64 workedReply()
{
    const auto raw = bytes(devicestest::WORKED_V2_REPLY);
    return *Frame64::fromBytes(raw);
}

Frame64 workedRequest()
{
    const auto raw = bytes(devicestest::WORKED_V2);
    return *Frame64::fromBytes(raw);
}

} // namespace

TEST(FrameV3, TakesTheReplyHeaderWithLengthCode201)
{
    Frame_V3 f;
    f.setHeadFrom(workedReply());
    auto data = f.data();
    // The 258 data bytes are the 290-byte frame less 28 head bytes and 4 CRC bytes. The loop skips
    // the first two, so value 0 lands in byte 30 and 255 in byte 285, the last one before the CRC.
    ASSERT_EQ(data.size(), 258u);
    for (size_t i = 0; i < 256; ++i)
        data[2 + i] = uint8_t(i);
    f.stampCrc();
    EXPECT_EQ(spaced(std::span(f.bytes).first(28)), "EC EC C9 07 12 34 56 78 00 00 00 00 01 00 00 00 00 02 01 FF "
                                                    "00 05 02 70 11 01 04 0A");
    EXPECT_EQ(f.bytes[28], 0);
    EXPECT_EQ(f.bytes[30], 0);
    EXPECT_EQ(f.bytes[285], 0xFF);
    EXPECT_EQ(spaced(std::span(f.bytes).subspan(286)), "DF 68 3D 18"); // zlib over 0..285
    EXPECT_TRUE(f.checkCrc());
    // The stored CRC is read high byte first, so DF 68 3D 18 gives 0xDF683D18.
    EXPECT_EQ(f.crc(), 0xDF683D18u);
}

TEST(FrameV3b, TakesTheRequestHeaderAsAReplyAndKeepsByte2)
{
    Frame_V3b f;
    f.setHeadFromRequest(workedRequest());
    EXPECT_EQ(f.setJsonText(R"({"Line1":"x"})"), 13u);
    f.stampCrc();
    EXPECT_EQ(spaced(std::span(f.bytes).first(28)), "EC EC 40 07 12 34 56 78 00 00 00 00 01 00 00 00 00 02 01 FF "
                                                    "00 05 02 70 11 01 04 0A");
    EXPECT_EQ(spaced(std::span(f.bytes).subspan(281)), "07 33 D3 B5"); // zlib over 0..280
    EXPECT_TRUE(f.checkCrc());
}

TEST(FrameV3b, JsonTextStopsAtTheCrc)
{
    Frame_V3b f;
    const std::string text(300, 'x');
    // Text may fill bytes 28..280, which is 253 places, so 47 of the 300 characters are dropped
    // without an error. Byte 281 belongs to the CRC and is still 0 because stampCrc has not run.
    EXPECT_EQ(f.setJsonText(text), 253u);
    EXPECT_EQ(f.bytes[280], 'x');
    EXPECT_EQ(f.bytes[281], 0);
}

// The expected codes follow 64 + (n - 8) / 16 rounded down, with 64 for n below 8. So 23 gives 64,
// 24 gives 65, and 2048 gives 64 + 127 = 191.
TEST(FrameQY, LengthCodeFollowsTheBlockLength)
{
    struct Case
    {
        size_t n;
        uint8_t code;
    } cases[] = {
        {0, 64}, {7, 64}, {8, 64}, {23, 64}, {24, 65}, {5, 64}, {1024, 127}, {2047, 191}, {2048, 191},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(Frame_QY::lengthCodeFor(c.n), c.code);
    }
    EXPECT_EQ(Frame_QY::frameSize(2048), 2088u);
    EXPECT_EQ(Frame_QY::frameSize(0), 40u);
}

// The CRC moves with the block length. With n = 5 the data is in bytes 36..40 and the CRC in
// 41..44, 45 bytes in all. The file word is in 30..31, the length in 32..33 and the block index in
// 34..35, each low byte first.
TEST(FrameQY, BuildsTheBlockFrameByteForByte)
{
    Frame_QY f;
    f.setHeadFrom(workedReply(), 5);
    f.setFileWord(0x0102);
    f.setBlockIndex(3);
    for (uint8_t i = 0; i < 5; ++i)
        f.data()[i] = uint8_t(i + 1);
    f.stampCrc(5);
    EXPECT_EQ(spaced(std::span(f.bytes).first(45)),
              "EC EC 40 07 12 34 56 78 00 00 00 00 01 00 00 00 00 02 01 FF 00 05 02 70 11 01 04 0A 00 00 02 01 05 "
              "00 03 00 01 02 03 04 05 F9 B6 6F E8");
    EXPECT_EQ(f.dataLength(), 5);
    EXPECT_EQ(f.fileWord(), 0x0102);
    EXPECT_EQ(f.blockIndex(), 3);
    EXPECT_TRUE(f.checkCrc(5));
}

TEST(FrameQY, FullBlockOf2048Bytes)
{
    Frame_QY f;
    f.setHeadFrom(workedReply(), 2048);
    for (size_t i = 0; i < 2048; ++i)
        f.data()[i] = uint8_t((i * 7) & 0xFF);
    f.stampCrc(2048);
    EXPECT_EQ(f.lengthCode(), 191);
    EXPECT_EQ(spaced(std::span(f.bytes).subspan(2084, 4)), "9A A7 EA 74"); // zlib over 0..2083
    // 2048 is the largest block, and one byte more throws before a frame can be built around it.
    EXPECT_THROW(f.stampCrc(2049), std::out_of_range);
    EXPECT_THROW(f.setHeadFrom(workedReply(), 2049), std::out_of_range);
}

TEST(FrameQY, FromBytesRefusesShortAndOversizeFrames)
{
    const auto good = bytes("EC EC 40 07 12 34 56 78 00 00 00 00 01 00 00 00 00 02 01 FF 00 05 02 70 11 01 04 0A 00 "
                            "00 02 01 05 00 03 00 01 02 03 04 05 F9 B6 6F E8");
    const auto parsed = Frame_QY::fromBytes(good);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->checkCrc(parsed->dataLength()));
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(Frame_QY::fromBytes(std::span(good).first(n))) << n;

    // n = 2049 in bytes 32..33, with enough bytes behind it.
    std::vector<uint8_t> oversize(3000, 0);
    oversize[32] = 0x01;
    oversize[33] = 0x08;
    EXPECT_FALSE(Frame_QY::fromBytes(oversize));
    oversize[32] = 0xFF;
    oversize[33] = 0xFF;
    EXPECT_FALSE(Frame_QY::fromBytes(oversize));
}

// The 0x11 filler is no proper frame head, yet it is accepted. fromBytes judges these two types by
// size alone, so a caller still has to check the CRC.
TEST(FrameLong, FromBytesNeedsTheWholeFrame)
{
    std::vector<uint8_t> raw(290, 0x11);
    EXPECT_TRUE(Frame_V3::fromBytes(raw));
    EXPECT_FALSE(Frame_V3::fromBytes(std::span(raw).first(289)));
    EXPECT_TRUE(Frame_V3b::fromBytes(std::span(raw).first(285)));
    EXPECT_FALSE(Frame_V3b::fromBytes(std::span(raw).first(284)));
}
