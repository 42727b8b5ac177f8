// ReverseString, ScrambleReverse and the password deciphering behind DecodeDBPassword.
#include "storage/db_password.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// Checks the text steps behind the stored database password, then the deciphering built on them.
// ScrambleReverse with mode 0 hides a key by adding eight hex digits and reversing the whole, and
// mode 1 undoes this. decodeDbPassword takes the stored text and such a scrambled key, and returns
// the stored text when it cannot decipher it.
TEST(ReverseString, ReversesCharactersAndKeepsShortTexts)
{
    struct Row
    {
        const char *name;
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        {"empty", "", ""},
        {"one character", "A", "A"},
        {"one Chinese character", "中", "中"},
        {"two characters", "ab", "ba"},
        {"hex", "6507EDAD79479F8B", "B8B23BCF990F1665"},
        {"UTF-8 characters stay whole", "中文ab", "ba文中"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(storage::ReverseString(row.text), row.expected);
    }
}

// Mode 1 reverses the text and cuts the last eight characters: 123456789 becomes 987654321 and
// leaves 9. Eight characters or fewer leave nothing.
TEST(ScrambleReverse, UnscrambleReversesAndDropsEightCharacters)
{
    struct Row
    {
        const char *name;
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        // The 40-digit key text of key 0123...3210 with the suffix 1A2B3C4D (reversed by hand).
        {"40 digits give 32", "D4C3B2A10123456789ABCDEFFEDCBA9876543210", "0123456789ABCDEFFEDCBA9876543210"},
        {"8 characters give empty", "ABCDEFGH", ""},
        {"fewer than 8 give empty", "ABC", ""},
        {"one character gives empty", "A", ""},
        {"9 characters give 1", "123456789", "9"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(storage::ScrambleReverse(row.text, 1), row.expected);
    }
}

// The eight added digits are checked for their form and not their value. The round trip through
// mode 1 then shows that they do not affect the recovered key.
TEST(ScrambleReverse, ScrambleAppendsEightUpperHexDigitsThenReverses)
{
    const std::string key = "0123456789ABCDEFFEDCBA9876543210";
    const std::string scrambled = storage::ScrambleReverse(key, 0);
    ASSERT_EQ(scrambled.size(), 40u);
    // Reversed, the text is the key followed by 8 upper-case hex digits.
    const std::string forward(scrambled.rbegin(), scrambled.rend());
    EXPECT_EQ(forward.substr(0, 32), key);
    for (const char c : forward.substr(32))
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << forward;
    EXPECT_EQ(storage::ScrambleReverse(scrambled, 1), key);
}

TEST(ScrambleReverse, OtherModesLeaveTheText)
{
    EXPECT_EQ(storage::ScrambleReverse("ABCDEFGHIJ", 2), "ABCDEFGHIJ");
}

TEST(DecodeDbPassword, DeciphersStoredPassword)
{
    // openssl enc -des-ede-ecb -K 0123456789ABCDEFFEDCBA9876543210 of "hello" gives
    // 6507EDAD79479F8B; the stored form is that text reversed.
    const std::string keyText = "D4C3B2A10123456789ABCDEFFEDCBA9876543210";
    EXPECT_EQ(storage::decodeDbPassword("B8B23BCF990F1665", keyText), "hello");
}

// A failure raises no error and can be seen only by the stored text coming back. The wrong key
// unscrambles to 32 digits F, and the empty key text to an empty key.
TEST(DecodeDbPassword, FailureGivesStoredText)
{
    const std::string keyText = "D4C3B2A10123456789ABCDEFFEDCBA9876543210";
    struct Row
    {
        const char *name;
        std::string stored;
        std::string keyText;
    };
    const Row rows[] = {
        {"not hex", "plain-password", keyText},
        {"wrong key", "B8B23BCF990F1665", "D4C3B2A1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        {"no key", "B8B23BCF990F1665", ""},
        {"empty", "", keyText},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(storage::decodeDbPassword(row.stored, row.keyText), row.stored);
    }
}

} // namespace
