/*
 * Pins the exact output of the core text conversions, for valid input and for input that must be
 * refused. Most tests walk a table of cases and name the current one through SCOPED_TRACE, so a
 * failure tells which row broke. Refusals are compared by message text: errorOf turns a
 * ConvertError into a string, which makes the wording part of what callers can rely on. Results
 * that may hold zero or high bytes are mostly compared as spaced hex, so that a mismatch stays
 * readable.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utils.h"
#include "support/test_support.h"

using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

struct TextCase
{
    const char *name;
    std::string input;
    std::string expected;
};

struct FailCase
{
    const char *name;
    std::string input;
    std::string message;
};

// Runs fn and returns the text of the ConvertError it throws. When nothing is thrown the fixed
// text in parentheses comes back, which matches no expected message, so a missing error fails the
// comparison. An exception of another type is not caught here and fails the test by itself.
template <typename Fn> std::string errorOf(Fn &&fn)
{
    try {
        fn();
    } catch (const core::ConvertError &error) {
        return error.what();
    }
    return "(no ConvertError)";
}

// Joins times copies of piece; zero or a negative count gives an empty text. It builds the long
// inputs around the length limit of StrToHtmlEntities.
std::string repeated(const std::string &piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(BitsText, WritesThirtyTwoDigitsMostSignificantFirst)
{
    struct Case
    {
        uint32_t value;
        bool grouped;
        std::string expected;
    };
    const Case cases[] = {
        {1, false, std::string(31, '0') + "1"},
        {0x80000000U, false, "1" + std::string(31, '0')},
        {61680, true, "00000000 00000000 11110000 11110000"},
        {0xFFFFFFFFU, true, "11111111 11111111 11111111 11111111"},
        {0, true, "00000000 00000000 00000000 00000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(core::BitsText(c.value, c.grouped), c.expected);
    }
}

TEST(UrlDecode, DecodesEscapesAndPlus)
{
    // In the first row the plus becomes a blank, %41 becomes A and %6a becomes j. The zero byte is
    // built with a count, because a plain "\0" literal would give an empty string.
    const TextCase cases[] = {
        {"escapes and plus", "a+b%41%6a", "a bAj"},
        {"zero byte", "%00", std::string(1, '\0')},
        {"high byte", "%e4%B8%ad", "\xE4\xB8\xAD"},
        {"plain", "abc/def?x=1", "abc/def?x=1"},
        {"empty", "", ""},
        {"escape at the very end", "x%41", "xA"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toSpacedHex(core::UrlDecode(c.input)), toSpacedHex(c.expected));
    }
}

TEST(UrlDecode, FailsOnTruncatedOrBadEscape)
{
    // Covers no digit after the percent sign, one digit, and a bad digit in either place. All of
    // them share one message, unlike UnescapeUnicode, which quotes the bad digits.
    for (const char *input : {"100%", "%4", "%zz", "%g0", "a%4x", "%"}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(errorOf([&] { core::UrlDecode(input); }), "Invalid hex digit in URL");
    }
}

TEST(UnescapeUnicode, ReplacesEscapesByUtf8Characters)
{
    const TextCase cases[] = {
        {"two Chinese characters", "\\u4e2d\\u6587", "中文"},
        {"ASCII between text", "A\\u0042C", "ABC"},
        {"no escape", "plain {\"a\":1}", "plain {\"a\":1}"},
        {"escaped quote", "{\"m\":\"\\u0022ok\\u0022\"}", "{\"m\":\"\"ok\"\"}"},
        {"upper-case digits", "\\u4E2D", "中"},
        {"Latin letter that GBK holds", "caf\\u00e9", "café"},
        {"euro sign of code page 936", "\\u20ac", "€"},
        {"Thai letter not in GBK", "\\u0e01", "?"},
        {"surrogate pair gives two", "\\ud83d\\ude00", "??"},
        {"digits after the four are text", "\\u0041BC", "ABC"},
        {"upper-case U is no escape", "\\U0041", "\\U0041"},
        {"short escape at the end", "x\\u41", "xA"},
        {"one digit at the end", "x\\u9", "x\t"},
        {"backslash without u", "a\\nb", "a\\nb"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::UnescapeUnicode(c.input), c.expected);
    }
}

TEST(UnescapeUnicode, FailsOnEscapeThatIsNoNumber)
{
    // The message quotes what stood in the place of the digits, after a dollar sign: at most four
    // characters, so " rest" is left out, and nothing at all when the text ends there. Chinese
    // characters must be quoted whole, not cut inside their UTF-8 bytes.
    const FailCase cases[] = {
        {"letters", "\\uzzzz", "'$zzzz' is not a valid integer value"},
        {"bad digit inside", "ok \\u00G1 rest", "'$00G1' is not a valid integer value"},
        {"nothing after the escape", "abc\\u", "'$' is not a valid integer value"},
        {"short and bad at the end", "\\u4x", "'$4x' is not a valid integer value"},
        {"Chinese character after the escape", "\\u中文", "'$中文' is not a valid integer value"},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { core::UnescapeUnicode(c.input); }), c.message);
    }
}

TEST(StrToHexStr, WritesUpperCaseDigitsPerByte)
{
    EXPECT_EQ(core::StrToHexStr(fromHex("0A FF")), "0AFF");
    EXPECT_EQ(core::StrToHexStr(fromHex("00 7f 80 ab")), "007F80AB");
    EXPECT_EQ(core::StrToHexStr(""), "");
}

TEST(StrToHexStr, SepFormPutsSeparatorAfterEveryByte)
{
    // The separator also follows the last byte, so one byte gives "01-"; code that joins results
    // must expect that tail.
    EXPECT_EQ(core::StrToHexStrSep(fromHex("0A FF"), " "), "0A FF ");
    EXPECT_EQ(core::StrToHexStrSep(fromHex("01"), "-"), "01-");
    EXPECT_EQ(core::StrToHexStrSep("", " "), "");
}

TEST(StrToHtmlEntities, WritesOneEntityPerUtf16Unit)
{
    // The limit counts UTF-16 units, not characters or bytes: 498 units plus a surrogate pair make
    // 500, which yields an empty result instead of a shortened one. The zero-unit row passes its
    // length, since the constructor would otherwise stop at the zero itself.
    const TextCase cases[] = {
        {"ASCII and Chinese", "A中", "&#x0041;&#x4E2D;"},
        {"empty", "", ""},
        {"character beyond the BMP", "😀", "&#xD83D;&#xDE00;"},
        {"stops at a zero unit", std::string("a\0b", 3), "&#x0061;"},
        {"499 units fit", repeated("中", 499), repeated("&#x4E2D;", 499)},
        {"500 units give nothing", repeated("中", 500), ""},
        {"498 plus a pair is too long", repeated("中", 498) + "😀", ""},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::StrToHtmlEntities(c.input), c.expected);
    }
}

TEST(HexStrToStr, TurnsDigitPairsIntoBytes)
{
    EXPECT_EQ(toSpacedHex(core::HexStrToStr("68656c6C6F")), toSpacedHex("hello"));
    EXPECT_EQ(core::HexStrToStr("414"), "A"); // an odd last digit is dropped
    EXPECT_EQ(core::HexStrToStr(""), "");
    // The first pair, 41, is valid; the error names just the failing pair.
    EXPECT_EQ(errorOf([] { core::HexStrToStr("41G2"); }), "'$G2' is not a valid integer value");
}

TEST(HexToBytes, AcceptsOnlyEvenHexText)
{
    EXPECT_EQ(core::hexToBytes("00ff"), std::optional<std::string>(fromHex("00 FF")));
    // Empty text is a valid value of no bytes, distinct from the nullopt that marks refusal. An
    // odd length is refused here, while HexStrToStr drops the last digit.
    EXPECT_EQ(core::hexToBytes(""), std::optional<std::string>(""));
    EXPECT_FALSE(core::hexToBytes("0"));
    EXPECT_FALSE(core::hexToBytes("0g"));
    EXPECT_FALSE(core::hexToBytes("0 1"));
}

// The ASCII helpers leave every byte of a UTF-8 text that is not an ASCII letter alone.
TEST(AsciiText, TrimsBlanksAndChangesOnlyAsciiLetters)
{
    // The control byte 01 is trimmed like a blank, and so is the space it uncovers.
    EXPECT_EQ(core::trimmedText(" \t\r\n R001 \x01"), "R001");
    EXPECT_EQ(core::trimmedText("   "), "");
    EXPECT_EQ(core::trimmedText("代币 "), "代币");
    EXPECT_EQ(core::upperAscii("giftMach-代币"), "GIFTMACH-代币");
    EXPECT_EQ(core::lowerAscii("GiftMACH-代币"), "giftmach-代币");

    struct Case
    {
        const char *a;
        const char *b;
        bool same;
    };
    // [ and { are 5B and 7B, and the last bytes of the final pair are 84 and A4: both differ by 20
    // hex, just as upper and lower case letters do. A comparison that merely ignored that bit
    // would wrongly call them equal.
    const Case cases[] = {
        {"DESC", "desc", true},
        {"Reader_SN", "reader_sn", true},
        {"", "", true},
        {"desc", "des", false},
        {"[", "{", false},
        {"代币", "代币", true},
        {"a\xC3\x84", "A\xC3\xA4", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(core::sameTextIgnoringCase(c.a, c.b), c.same);
    }
}
