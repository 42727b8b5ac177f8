// Base64Encode against RFC 4648 and the decoder's rules for foreign characters, padding
// and incomplete groups.
#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"
#include "support/test_support.h"

using testsupport::fromHex;
using testsupport::toSpacedHex;

// Both directions are checked from the same rows. FB FF BF splits into the indexes 62, 63, 62, 63
// and so covers the two characters that are neither letters nor digits.
TEST(Base64, MatchesRfc4648Vectors)
{
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {fromHex("FB FF BF"), "+/+/"},
        {fromHex("00 00 00 00"), "AAAAAA=="},
        {fromHex("14 FB 9C 03 D9 7E"), "FPucA9l+"}, // RFC 4648 section 9
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::Base64Encode(c.bytes), c.text);
        EXPECT_EQ(toSpacedHex(core::Base64Decode(c.text)), toSpacedHex(c.bytes));
    }
}

// A foreign character takes up a place in its group as index 255, while padding in the first or
// second place counts as 0. After Zm9v, the line break and YmF form the indexes 255, 24, 38, 5,
// which give FD 89 85, and the y left over is dropped.
TEST(Base64, DecodesWholeGroupsAndStopsAtPaddingInThirdOrFourthPlace)
{
    struct Case
    {
        const char *name;
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"6 characters without padding give 3 bytes", "Zm9vYm", "foo"},
        {"7 characters without padding lose the last group", "Zm9vYmE", "foo"},
        {"fewer than 4 characters give nothing", "Zm8", ""},
        {"a line break shifts the groups", "Zm9v\nYmFy", "foo" + fromHex("FD 89 85")},
        {"a blank keeps its place as index 255", "Zm 9v", "f" + fromHex("7F FD")},
        {"bytes outside ASCII count as index 255", "\xFF\xFF\xFF\xFF", fromHex("FF FF FF")},
        {"padding in the third place ends the text", "Zg==Zm8=", "f"},
        {"padding in the fourth place ends the text", "Zm8=Zm9v", "fo"},
        {"padding in the first place does not end", "=Zg=", fromHex("01 98")},
        {"padding in the second place does not end", "Z=Zm", fromHex("64 06 66")},
        {"a 0 byte is a foreign character", std::string("Zm\0v", 4), "f" + fromHex("7F EF")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as spaced hex so that zero and unprintable bytes can be read in a failure
        // message.
        EXPECT_EQ(toSpacedHex(core::Base64Decode(c.text)), toSpacedHex(c.bytes));
    }
}

// 256 bytes are 85 whole groups and one byte more, so the text has 344 characters and ends in two
// padding signs.
TEST(Base64, RoundTripsEveryByteValue)
{
    std::string bytes;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    // python3 -c "import base64;print(base64.b64encode(bytes(range(256))).decode())"
    const std::string text =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNER"
        "UZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJ"
        "iouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM"
        "3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
    EXPECT_EQ(core::Base64Encode(bytes), text);
    EXPECT_EQ(core::Base64Decode(text), bytes);
}
