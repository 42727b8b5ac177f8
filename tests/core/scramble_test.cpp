// ScrambleHex2 / UnscrambleHex2: stored forms computed with Python for the default key,
// round trips, and what malformed stored texts give.
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/scramble.h"
#include "core/startup_params.h"

namespace {

// The stored texts in the tests below hold for these eight bytes only, so a changed default key
// breaks them even if round trips still work.
const core::ScrambleKey KEY = core::DEFAULT_SCRAMBLE_KEY; // 5A 3C 96 E1 B7 4D 2F 08

} // namespace

// Each byte is XORed with the key byte at its position and written as two hex digits, and those
// digits are then written in hex again, so one byte takes four stored characters. For "A": 41 xor
// 5A = 1B, and the characters "1" and "B" are 31 and 42.
TEST(ScrambleHex2, KnownStoredForms)
{
    struct Row
    {
        std::string value;
        const char *stored;
    } rows[] = {
        {"", ""},
        {"A", "3142"},
        {"ab", "33423545"},
        {"password123", "32413544453539324330323235443643364230454135"}, // key used over again
        {"\xE4\xB8\xAD", "424538343342"},                                // UTF-8 bytes of one character
        {std::string("\x00\xFF", 2), "35414333"},
    };
    // In password123 the ninth byte, 31, meets 5A again and gives 6B, stored as "3642".
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(core::ScrambleHex2(row.value, KEY), row.stored);
        EXPECT_EQ(core::UnscrambleHex2(row.stored, KEY), row.value);
    }
}

TEST(ScrambleHex2, RoundTripsAnyBytesAndDependsOnTheKey)
{
    // Byte zero is among the 256 values, so the text must be handled by its length, not as a
    // zero-terminated string.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    const core::ScrambleKey other{1, 2, 3, 4, 5, 6, 7, 8};
    for (const std::string &value : {std::string("guest"), std::string("p@ss word+%"), all}) {
        EXPECT_EQ(core::UnscrambleHex2(core::ScrambleHex2(value, KEY), KEY), value);
        EXPECT_EQ(core::UnscrambleHex2(core::ScrambleHex2(value, other), other), value);
        EXPECT_NE(core::ScrambleHex2(value, KEY), core::ScrambleHex2(value, other));
    }
}

TEST(UnscrambleHex2, StopsAtTheFirstBadOrIncompletePairKeepingWhatWasDecoded)
{
    struct Row
    {
        const char *name;
        const char *stored;
        const char *value;
    } rows[] = {
        {"odd length outer", "3342354", "a"}, // inner "3B5": the lone "5" is dropped
        {"odd length inner", "334235", "a"},  // inner "3B5"
        {"non-hex outer pair", "3342ZZ45", "a"},
        {"non-hex inner digit", "33425A45", "a"}, // inner "3BZE"
        {"bad first pair", "G1", ""},
        {"lower-case digits", "33623565", "ab"},      // inner "3b5e"
        {"blank in an inner pair", "33422035", "a9"}, // inner "3B 5": " 5" reads as 05
    };
    // In the last row the second pair counts as 05, and 05 xor 3C = 39, the character "9".
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(core::UnscrambleHex2(row.stored, KEY), row.value);
    }
}

TEST(ScrambleKey, FromSettingTextOrTheDefault)
{
    // Sixteen hex digits in either case make a key. Any other text here gives an empty result,
    // while the settings form below falls back to the default key.
    const auto key = core::scrambleKeyFromText("0102030405060708");
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, (core::ScrambleKey{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(core::scrambleKeyFromText("5a3c96e1b74d2f08"), core::DEFAULT_SCRAMBLE_KEY);
    EXPECT_FALSE(core::scrambleKeyFromText("5A3C"));
    EXPECT_FALSE(core::scrambleKeyFromText("5A3C96E1B74D2F0G"));

    EXPECT_EQ(core::scrambleKeyFromSettings(core::InstallSettings()), core::DEFAULT_SCRAMBLE_KEY);
    core::IniFile file;
    file.parse("[Cloud]\nScrambleKey=A1A2A3A4A5A6A7A8\n");
    EXPECT_EQ(core::scrambleKeyFromSettings(core::InstallSettings(file)),
              (core::ScrambleKey{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}));

    std::vector<core::LogLine> lines;
    // The callback holds lines by reference, so it has to be unsubscribed before lines goes out of
    // scope.
    const int handle = core::logger().subscribe([&lines](const core::LogLine &line) { lines.push_back(line); });
    file.parse("[Cloud]\nScrambleKey=secret\n");
    EXPECT_EQ(core::scrambleKeyFromSettings(core::InstallSettings(file)), core::DEFAULT_SCRAMBLE_KEY);
    core::logger().unsubscribe(handle);
    ASSERT_EQ(lines.size(), 1u);
    // A rejected setting may be a mistyped key, so the log line must not repeat it.
    EXPECT_EQ(lines[0].text.find("secret"), std::string::npos);
}
