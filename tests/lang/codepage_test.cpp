// Tests of the iconv edge conversions: code page 936 and Big5 to and from UTF-8, with "?" for
// what does not convert. Expected bytes from the code charts (checked with iconv(1)).
#include "lang/codepage.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

// Input and expected are std::string so that fromHex can supply bytes that form no valid text.
struct Case
{
    const char *name;
    std::string input;
    std::string expected;
};

// The converter comes in as a function pointer, so all four directions share one loop. Both sides
// are compared as spaced hex, so a failure shows the bytes even when they are not printable.
void runCases(std::string (*convert)(std::string_view), const std::vector<Case> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toSpacedHex(convert(c.input)), toSpacedHex(c.expected));
    }
}

} // namespace

TEST(Utf8ToGbk, EncodesAndReplacesWhatDoesNotConvert)
{
    // Each malformed unit gives one "?", and the byte that broke it starts the next unit. In E4 B8
    // 41, E4 calls for two continuation bytes; B8 is one and 41 is not, so E4 B8 becomes a single
    // "?" and the A survives. C0 can start no sequence, so C0 80 counts as two units.
    const std::vector<Case> cases = {
        {"hanzi", "代币", fromHex("B4 FA B1 D2")},
        {"ASCII", "Coin 1", "Coin 1"},
        {"empty", "", ""},
        {"character outside GBK", fromHex("61 F0 9F 98 80 62"), "a?b"},
        {"traditional hanzi inside GBK", "幣", fromHex("8E C5")},
        {"stray continuation byte", fromHex("80 41"), "?A"},
        {"invalid byte FF", fromHex("FF 41"), "?A"},
        {"overlong encoding, byte by byte", fromHex("C0 80"), "??"},
        {"surrogate as one unit", fromHex("ED A0 80 41"), "?A"},
        {"sequence cut off in the middle", fromHex("E4 B8 41"), "?A"},
        {"sequence cut off at the end", fromHex("41 E4 B8"), "A?"},
    };
    runCases(lang::utf8ToGbk, cases);
}

TEST(GbkToUtf8, DecodesAndReplacesMalformedUnits)
{
    // The trail decides how much is replaced: D7 FA is a well-formed pair without a character, so
    // both bytes go into one "?", while 0A cannot be a trail, so only B4 is replaced and the
    // newline is kept.
    const std::vector<Case> cases = {
        {"hanzi", fromHex("B4 FA B1 D2"), "代币"},
        {"character outside GB2312", fromHex("81 40"), "丂"},
        {"empty", "", ""},
        {"unassigned pair is one unit", fromHex("D7 FA 41"), "?A"},
        {"invalid lead byte", fromHex("FF 41"), "?A"},
        {"lead byte with invalid trail", fromHex("B4 0A 41"), "?\nA"},
        {"lead byte cut off at the end", fromHex("41 B4"), "A?"},
    };
    runCases(lang::gbkToUtf8, cases);
}

TEST(Utf8ToBig5, EncodesWithEtenCodes)
{
    // 币 comes out as 3F, the "?", because this direction changes only the encoding and does not
    // turn 币 into 幣.
    const std::vector<Case> cases = {
        {"traditional hanzi", "代幣", fromHex("A5 4E B9 F4")},
        {"simplified hanzi that Big5 lacks", "代币", fromHex("A5 4E 3F")},
        {"hiragana at ETEN code", "ぁ", fromHex("C6 E7")},
        {"double box piece at ETEN code", "╔═", fromHex("F9 DD F9 F9")},
        {"invalid byte", "\xFF", "?"},
        {"empty", "", ""},
    };
    runCases(lang::utf8ToBig5, cases);
}

TEST(Big5ToUtf8, DecodesEtenCodesAndReplacesMalformedUnits)
{
    const std::vector<Case> cases = {
        {"traditional hanzi", fromHex("A5 4E B9 F4"), "代幣"},
        {"hiragana", fromHex("C6 E7"), "ぁ"},
        {"katakana", fromHex("C7 7B"), "ァ"},
        {"double box pieces", fromHex("F9 DD F9 F9"), "╔═"},
        {"two blanks", "  ", "  "},
        {"unassigned pair is one unit", fromHex("A3 C0 41"), "?A"},
        {"lead byte with invalid trail", fromHex("A5 20"), "? "},
        {"lead byte cut off at the end", fromHex("41 A5"), "A?"},
        // The decoder holds Ê back for a combining mark; it comes out before the "?".
        {"held-back character before a bad byte", fromHex("88 66 FF"), "Ê?"},
        {"empty", "", ""},
    };
    runCases(lang::big5ToUtf8, cases);
}

TEST(Utf8Sequence, MeasuresWellFormedAndMalformedUnits)
{
    EXPECT_EQ(lang::utf8SequenceLength("A"), 1u);
    EXPECT_EQ(lang::utf8SequenceLength("代"), 3u);
    EXPECT_EQ(lang::utf8SequenceLength("\xF0\x9F\x98\x80"), 4u);
    // Zero stands for empty input as well as for cut-off and malformed input, so a caller that
    // must tell them apart has to check for empty text itself.
    EXPECT_EQ(lang::utf8SequenceLength(""), 0u);
    EXPECT_EQ(lang::utf8SequenceLength("\xE4\xBB"), 0u);
    EXPECT_EQ(lang::utf8SequenceLength(fromHex("C0 80")), 0u);
    EXPECT_EQ(lang::utf8MalformedLength(fromHex("E4 BB 41")), 2u);
    EXPECT_EQ(lang::utf8MalformedLength("\x80\x80"), 1u);
}
