// Field reader and writer: the remaining-length table of MQTT 3.1.1 section 2.2.3, the
// string example of section 1.5.3, and the UTF-8 rules (RFC 3629 forms).
#include <gtest/gtest.h>

#include "messaging/mqtt_wire.h"
#include "support/test_support.h"

using namespace messaging::mqtt;
using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

// Known byte sequences pin down the wire format in both directions: lengths are encoded and
// decoded from one table, and fields are read from and written to exact bytes. The reader tests
// also fix what happens when a field runs past the data, and the writer tests what happens when a
// field is too long for its length prefix. String validity has its own table of well-formed and
// broken UTF-8.
struct LengthRow
{
    uint32_t value;
    const char *hex;
};

// Table 2.4 of the 3.1.1 standard (bounds of each byte count) and its example 321.
const LengthRow LENGTH_ROWS[] = {
    {0, "00"},
    {127, "7F"},
    {128, "80 01"},
    {321, "C1 02"},
    {16'383, "FF 7F"},
    {16'384, "80 80 01"},
    {2'097'151, "FF FF 7F"},
    {2'097'152, "80 80 80 01"},
    {268'435'455, "FF FF FF 7F"},
};

} // namespace

TEST(MqttWire, RemainingLengthMatchesTheStandardTable)
{
    for (const LengthRow &row : LENGTH_ROWS) {
        SCOPED_TRACE(row.value);
        // Seven bits go in each byte, lowest first, with the top bit set while more follow: 321 =
        // 2 * 128 + 65, so 65 with the top bit gives C1, then 02.
        EXPECT_EQ(toSpacedHex(encodeRemainingLength(row.value)), row.hex);
        const RemainingLength decoded = decodeRemainingLength(fromHex(row.hex));
        EXPECT_EQ(decoded.status, LengthStatus::Ok);
        EXPECT_EQ(decoded.value, row.value);
        EXPECT_EQ(decoded.byteCount, fromHex(row.hex).size());
    }
}

TEST(MqttWire, RemainingLengthNeedsAtMostFourBytes)
{
    EXPECT_EQ(decodeRemainingLength(fromHex("FF FF FF FF 01")).status, LengthStatus::Malformed);
    // The fourth byte still announces another, so this is malformed at once, while three such
    // bytes are merely incomplete.
    EXPECT_EQ(decodeRemainingLength(fromHex("FF FF FF FF")).status, LengthStatus::Malformed);
    EXPECT_EQ(decodeRemainingLength(fromHex("FF FF FF")).status, LengthStatus::Incomplete);
    EXPECT_EQ(decodeRemainingLength("").status, LengthStatus::Incomplete);
}

TEST(MqttWire, ReaderTakesTheStandardStringExample)
{
    // "A" followed by U+2A6D4, section 1.5.3.1.
    const std::string data = fromHex("00 05 41 F0 AA 9B 94 07");
    WireReader reader(data);
    std::string text;
    // The prefix counts bytes, not characters: 1 for the letter and 4 for the second character
    // make 5, which leaves 07 unread.
    ASSERT_TRUE(reader.readString(text));
    EXPECT_EQ(text, "A\xF0\xAA\x9B\x94");
    uint8_t rest = 0;
    ASSERT_TRUE(reader.readU8(rest));
    EXPECT_EQ(rest, 7);
    EXPECT_TRUE(reader.atEnd());
}

TEST(MqttWire, ReaderReportsOverrunsWithoutConsuming)
{
    const std::string data = fromHex("00 04 61 62 63");
    WireReader reader(data);
    std::string text;
    EXPECT_FALSE(reader.readString(text));
    EXPECT_FALSE(reader.readBinary(text));
    // The prefix promises 4 bytes and 3 follow. Both failed reads must leave the position before
    // the prefix, so all 5 bytes remain and the prefix can be read as a number next.
    EXPECT_EQ(reader.remaining(), 5u);
    uint16_t value = 0;
    ASSERT_TRUE(reader.readU16(value));
    EXPECT_EQ(value, 4);
    EXPECT_EQ(reader.readRest(), "abc");
    uint8_t byte = 0;
    EXPECT_FALSE(reader.readU8(byte));
    EXPECT_FALSE(reader.readU16(value));
}

TEST(MqttWire, StringsMustBeWellFormedUtf8WithoutNul)
{
    struct Row
    {
        const char *name;
        const char *hex;
        bool valid;
    };
    // The GBK row fails because D6 opens a two-byte sequence and D0 is no continuation byte.
    const Row rows[] = {
        {"ascii", "61 2F 62", true},
        {"chinese", "E4 B8 AD E6 96 87", true},
        {"byte order mark kept", "EF BB BF 61", true},
        {"largest code point", "F4 8F BF BF", true},
        {"empty", "", true},
        {"nul", "61 00", false},
        {"overlong nul", "C0 80", false},
        {"overlong slash", "E0 80 AF", false},
        {"surrogate", "ED A0 80", false},
        {"above U+10FFFF", "F4 90 80 80", false},
        {"lone continuation", "80", false},
        {"truncated sequence", "E4 B8", false},
        {"invalid lead byte", "FF", false},
        {"GBK bytes", "D6 D0 CE C4", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isValidMqttString(fromHex(row.hex)), row.valid);
    }
}

TEST(MqttWire, WriterPutsLengthsBigEndian)
{
    WireWriter writer;
    writer.writeU8(0x10);
    writer.writeU16(0x1234);
    writer.writeString("MQTT");
    writer.writeBinary(std::string(300, 'x'));
    const std::string bytes = writer.bytes();
    EXPECT_EQ(toSpacedHex(bytes.substr(0, 9)), "10 12 34 00 04 4D 51 54 54");
    // 300 is 1 * 256 + 44, so the prefix is 01 2C. It starts at offset 9, after 1 + 2 + 2 + 4
    // bytes.
    EXPECT_EQ(toSpacedHex(bytes.substr(9, 2)), "01 2C");
    EXPECT_EQ(bytes.size(), 11u + 300u);
}

TEST(MqttWireDeathTest, WriterRefusesFieldsAbove65535Bytes)
{
    WireWriter writer;
    // One byte more than a 16-bit length can express. The statement runs in a child process, whose
    // error output must contain 65535.
    EXPECT_DEATH(writer.writeBinary(std::string(65'536, 'x')), "65535");
}
