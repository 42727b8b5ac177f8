// The field readers on typed frames and on raw bytes.
#include "devices/frame_readers.h"

#include <gtest/gtest.h>

#include "devices/frame_long.h"
#include "frame_test_util.h"

using devicestest::bytes;
using namespace devices;

// Each reader is called on the typed frame and on the raw bytes, and both forms must agree. 65535
// is the top of the 16-bit range, so a signed read would show up here as -1.
TEST(FrameReaders, ReadTheWorkedFrame)
{
    const auto raw = bytes(devicestest::WORKED_V2);
    const Frame64 f = *Frame64::fromBytes(raw);
    EXPECT_EQ(GetFrameSeq(f), 7);
    EXPECT_EQ(GetFrameDevId(f), 0x12345678u);
    EXPECT_EQ(GetFrameTransNo(f), 70000u);
    EXPECT_EQ(GetFrameCardNo(f), "123456789A");
    EXPECT_EQ(GetFrameCardCheck(f), "BCDE");
    EXPECT_EQ(GetFrameWord37(f), 4660);
    EXPECT_EQ(GetFrameWord39(f), 65535);
    EXPECT_EQ(GetFrameCodeTail(f), "A1A2A3A4A5A6A7A8A9");

    EXPECT_EQ(GetFrameSeq(raw), 7);
    EXPECT_EQ(GetFrameDevId(raw), 0x12345678u);
    EXPECT_EQ(GetFrameTransNo(raw), 70000u);
    EXPECT_EQ(GetFrameCardNo(raw), "123456789A");
    EXPECT_EQ(GetFrameCardCheck(raw), "BCDE");
    EXPECT_EQ(GetFrameWord37(raw), 4660);
    EXPECT_EQ(GetFrameWord39(raw), 65535);
    EXPECT_EQ(GetFrameCodeTail(raw), "A1A2A3A4A5A6A7A8A9");
}

TEST(FrameReaders, HexFieldsAreUpperCase)
{
    // The CRC is left as it was after the overwrite, and the readers still answer, so they do not
    // depend on it.
    auto raw = bytes(devicestest::WORKED_V2);
    for (size_t i = 29; i < 53; ++i)
        raw[i] = 0xab;
    EXPECT_EQ(GetFrameCardNo(raw), "ABABABABAB");
    EXPECT_EQ(GetFrameCardCheck(raw), "ABAB");
    EXPECT_EQ(GetFrameCodeTail(raw), "ABABABABABABABABAB");
}

// The readers want the whole 64-byte frame, not just the bytes of their own field. The card
// number, card check and code tail all lie within bytes 29..52, yet lengths 53 to 63 still give no
// value.
TEST(FrameReaders, ShortInputGivesNoValueAtEveryLength)
{
    const auto raw = bytes(devicestest::WORKED_V2);
    for (size_t n = 0; n < 64; ++n) {
        SCOPED_TRACE(n);
        // The bytes after the cut are not there at all.
        const std::vector<uint8_t> cut(raw.begin(), raw.begin() + long(n));
        EXPECT_FALSE(GetFrameSeq(cut));
        EXPECT_FALSE(GetFrameDevId(cut));
        EXPECT_FALSE(GetFrameTransNo(cut));
        EXPECT_FALSE(GetFrameCardNo(cut));
        EXPECT_FALSE(GetFrameCardCheck(cut));
        EXPECT_FALSE(GetFrameWord37(cut));
        EXPECT_FALSE(GetFrameWord39(cut));
        EXPECT_FALSE(GetFrameCodeTail(cut));
    }
}

TEST(FrameReaders, ReplyAddressTextIsBytes71To68)
{
    // The eight extra bytes are the record's tail: status in 64, channel in 65, marker in 66,
    // source byte in 67 and the reply address in 68..71, low byte first. The text therefore starts
    // with byte 71.
    auto record = bytes(devicestest::WORKED_V2 + " 00 0A 01 64 78 56 34 12");
    EXPECT_EQ(GetReplyAddrText(record), "12345678");
    const auto typed = *FrameQueue72::fromBytes(record);
    EXPECT_EQ(GetReplyAddrText(typed), "12345678");
    EXPECT_EQ(typed.tail.replyAddr(), 0x12345678u);
    EXPECT_EQ(typed.tail.channel(), 10);
    EXPECT_EQ(typed.tail.marker(), 1);
    EXPECT_EQ(typed.tail.sourceByte(), 0x64);

    // Only the raw bytes change here. Byte 71 supplies the first two digits, in upper case.
    record[71] = 0xfe;
    EXPECT_EQ(GetReplyAddrText(record), "FE345678");
    for (size_t n = 0; n < 72; ++n)
        EXPECT_FALSE(GetReplyAddrText(std::span(record).first(n))) << n;
}

TEST(FrameRecord, RoundTripsItsBytes)
{
    const auto raw = bytes(devicestest::WORKED_V2 + " 03 09 01 7F 01 02 03 04");
    const auto record = FrameQueue72::fromBytes(raw);
    ASSERT_TRUE(record);
    const auto out = record->toBytes();
    // The tail passes through untouched, even status 3, because parsing and writing a record do
    // not mark it again.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), raw);
    EXPECT_EQ(record->tail.status(), 3);
    EXPECT_EQ(record->tail.replyAddrText(), "04030201");
    static_assert(FrameQueue72::SIZE == 72);
    // A record is its frame plus the 8-byte tail, so 290 + 8 = 298. A change of layout stops the
    // build here.
    static_assert(FrameRecord<Frame_V3>::SIZE == 298);
}
