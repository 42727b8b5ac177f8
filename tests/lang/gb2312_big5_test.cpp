// Tests of the GB2312-to-Big5 conversion and of the generated table's counts and fixed entries.
// Expected codes come from the GB2312 and Big5 code charts (checked with Python's codecs).
#include "lang/gb2312_big5.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

// Splits the code into lead and trail and looks up its cell without a range check, so the lead
// must be A1..F7 and the trail A1..FE. For B1D2 the index is 16 * 94 + 49 = 1553.
uint16_t entry(uint16_t gbCode)
{
    return lang::Gb2312ToBig5Table[lang::Gb2312Index(gbCode >> 8, gbCode & 0xFF)];
}

// A blank entry marks a GB2312 cell that has no Big5 counterpart in the table.
bool isBlank(uint16_t gbCode)
{
    return entry(gbCode) == lang::BIG5_BLANK;
}

// Next cell of a GB2312 row run (trail A1..FE).
uint16_t nextGb(uint16_t code)
{
    // A plain increment after trail FE would leave the 94 cells of the row, so A1FE steps to A2A1.
    // The last cell, F7FE, steps to F8A1, which is above it and so ends a loop that runs up to
    // F7FE.
    return (code & 0xFF) == 0xFE ? static_cast<uint16_t>(((code >> 8) + 1) << 8 | 0xA1) : code + 1;
}

// Next Big5 code: trail bytes run 40..7E, then A1..FE.
uint16_t nextBig5(uint16_t code)
{
    // The two jumps keep the walk on valid trail bytes: A27E is followed by A2A1, and C6FE by
    // C740.
    const int trail = code & 0xFF;
    if (trail == 0x7E)
        return (code & 0xFF00) | 0xA1;
    if (trail == 0xFE)
        return static_cast<uint16_t>((((code >> 8) + 1) << 8) | 0x40);
    return code + 1;
}

// Both ends are included, and each must be a real cell, because the walk only corrects the trail
// when it stands at FE. A range may span rows.
int countBlanks(uint16_t from, uint16_t to)
{
    int n = 0;
    for (uint16_t c = from; c <= to; c = nextGb(c))
        n += isBlank(c);
    return n;
}

// Codes are compared and printed through this so that a failure reads A54E instead of a decimal
// number. Each of the four digits is one nibble, highest first, with leading zeros kept.
std::string hex4(uint16_t v)
{
    static const char *digits = "0123456789ABCDEF";
    return {digits[v >> 12], digits[(v >> 8) & 15], digits[(v >> 4) & 15], digits[v & 15]};
}

} // namespace

// ---- conversion ---------------------------------------------------------------------------

TEST(Gb2312ToBig5, ConvertsTextOfTheSameLength)
{
    struct Case
    {
        const char *name;
        const char *input;
        const char *expected;
    };
    // A pair either maps to two bytes, becomes two blanks or is copied, so no case changes the
    // length. Where a byte cannot start a pair, or its trail is invalid, that byte alone is copied
    // and reading resumes at the next one: in 80 B4 FA, the pair B4 FA is still found and becomes
    // A5 4E.
    const Case cases[] = {
        {"代币 to 代幣", "B4 FA B1 D2", "A5 4E B9 F4"},
        {"智能设备控制中心", "D6 C7 C4 DC C9 E8 B1 B8 BF D8 D6 C6 D6 D0 D0 C4",
         "B4 BC AF E0 B3 5D B3 C6 B1 B1 A8 EE A4 A4 A4 DF"},
        {"ASCII only", "43 6F 69 6E 20 31 32 0D 0A", "43 6F 69 6E 20 31 32 0D 0A"},
        {"ASCII keeps its place among hanzi", "41 31 C9 E8 B1 B8 3A", "41 31 B3 5D B3 C6 3A"},
        {"ideographic space gives two blanks", "A1 A1", "20 20"},
        {"硅 has no counterpart", "B9 E8", "20 20"},
        {"unassigned row AA gives two blanks", "AA A1", "20 20"},
        {"cut-off lead byte at the end stays", "B4 FA B1", "A5 4E B1"},
        {"cut-off lead byte after ASCII", "41 A1", "41 A1"},
        {"pair with trail below A1 is copied", "B0 40", "B0 40"},
        // 81 B0 is one code page 936 character outside GB2312; A1 is a cut-off byte. Taking
        // B0 as a lead (B0 A1 = 啊) would split that character, so the unit is copied whole.
        {"GBK character outside GB2312 is one unit", "81 B0 A1", "81 B0 A1"},
        {"GBK character outside GB2312 before a hanzi", "81 B0 B4 FA", "81 B0 A5 4E"},
        {"GBK user area lead F8 is one unit", "F8 A1 B4 FA", "F8 A1 A5 4E"},
        {"single byte 80 is copied", "80 B4 FA", "80 A5 4E"},
        {"lead with an invalid trail is copied alone", "B4 20 B4 FA", "B4 20 A5 4E"},
        {"empty text", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = fromHex(c.input);
        const std::string out = lang::Gb2312ToBig5(input);
        EXPECT_EQ(toSpacedHex(out), toSpacedHex(fromHex(c.expected)));
        // Checked apart from the bytes because equal length is a property of the conversion
        // itself, cut-off leads and blanks included.
        EXPECT_EQ(out.size(), input.size());
    }
}

TEST(Gb2312ToBig5, NeverReadsPastTheInput)
{
    // The view ends inside a pair; the byte after it must not be taken as the trail.
    const std::string buffer = fromHex("B4 FA B1 D2");
    // The buffer does hold D2 after the view, and B1 D2 would give B9 F4; a lone B1 at the end
    // shows that the length of the view was respected.
    EXPECT_EQ(toSpacedHex(lang::Gb2312ToBig5(std::string_view(buffer.data(), 3))), "A5 4E B1");
}

TEST(Gb2312Pair, RecognisesTheGb2312RangeOnly)
{
    struct Case
    {
        uint8_t lead;
        uint8_t trail;
        bool pair;
    };
    // The cases sit on the corners of the range and one step outside it: leads A0 and F8 fail with
    // a good trail, and trails A0 and FF fail with a good lead.
    const Case cases[] = {
        {0xA1, 0xA1, true},  {0xF7, 0xFE, true},  {0xB0, 0xA1, true},  {0xA0, 0xA1, false}, {0xF8, 0xA1, false},
        {0xA1, 0xA0, false}, {0xA1, 0xFF, false}, {0xB0, 0x40, false}, {0x41, 0x42, false}, {0xA1, 0x00, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex4(static_cast<uint16_t>(c.lead << 8 | c.trail)));
        EXPECT_EQ(lang::IsGb2312Pair(c.lead, c.trail), c.pair);
    }
}

TEST(Gb2312Index, CountsRowsOf94)
{
    EXPECT_EQ(lang::Gb2312Index(0xA1, 0xA1), 0);
    EXPECT_EQ(lang::Gb2312Index(0xA1, 0xFE), 93);
    EXPECT_EQ(lang::Gb2312Index(0xA2, 0xA1), 94);
    EXPECT_EQ(lang::Gb2312Index(0xB0, 0xA1), 1410);
    EXPECT_EQ(lang::Gb2312Index(0xF7, 0xFE), 8177);
    // The closed form is (lead - A1) * 94 + (trail - A1) multiplied out: 161 * 94 + 161 = 15295 is
    // the constant taken off. For B0A1 it gives 176 * 94 + 161 - 15295 = 1410.
    for (int lead : {0xA1, 0xC8, 0xF7})
        for (int trail : {0xA1, 0xD0, 0xFE})
            EXPECT_EQ(lang::Gb2312Index(lead, trail), lead * 94 + trail - 15295);
}

TEST(Big5WordToText, WritesHighByteFirst)
{
    EXPECT_EQ(toSpacedHex(lang::Big5WordToText(0xA54E)), "A5 4E");
    // The blank is two ASCII spaces, 2020, so an unmapped pair still fills two bytes.
    EXPECT_EQ(lang::Big5WordToText(lang::BIG5_BLANK), "  ");
}

// ---- the generated table ------------------------------------------------------------------

TEST(Gb2312ToBig5Table, HasTheCountsOfBlankAndMappedCells)
{
    // An ASSERT, because the counts below index the table directly and must not run with a wrong
    // size. 87 rows of 94 cells make 8178.
    ASSERT_EQ(lang::Gb2312ToBig5Table.size(), 8178u);
    int blanks = 0;
    for (uint16_t v : lang::Gb2312ToBig5Table)
        blanks += v == lang::BIG5_BLANK;
    // The total is the sum of the parts counted below: 564 in rows AA..AF, 8 + 5 + 291 = 304 in
    // the hanzi rows and 380 in the symbol rows.
    EXPECT_EQ(blanks, 1248);

    EXPECT_EQ(countBlanks(0xAAA1, 0xAFFE), 6 * 94);         // rows AA..AF
    EXPECT_EQ(countBlanks(0xA7A1, 0xA7FE), 94);             // Cyrillic row, whole
    EXPECT_EQ(countBlanks(0xD7FA, 0xD7FE), 5);              // after the last first-level hanzi
    EXPECT_EQ(countBlanks(0xB0A1, 0xD7F9), 8);              // first-level hanzi
    EXPECT_EQ(countBlanks(0xD8A1, 0xF7FE), 291);            // second-level hanzi
    EXPECT_EQ(72 * 94 - countBlanks(0xB0A1, 0xF7FE), 6464); // mapped hanzi
    EXPECT_EQ(9 * 94 - countBlanks(0xA1A1, 0xA9FE), 466);   // mapped symbols
    // Row A7 is blank in all 94 cells, but 28 of them are free in GB2312 and already belong to the
    // 164, so only the 66 letters are added here.
    EXPECT_EQ(countBlanks(0xA1A1, 0xA9FE), 164 + 66 + 150); // free cells, Cyrillic, symbols
}

TEST(Gb2312ToBig5Table, LeavesUnassignedSymbolCellsBlank)
{
    struct Run
    {
        uint16_t from;
        uint16_t to;
    };
    // The cells that GB2312 leaves free in its symbol rows: 164 in all.
    const Run runs[] = {
        {0xA2A1, 0xA2B0}, {0xA2E3, 0xA2E4}, {0xA2EF, 0xA2F0}, {0xA2FD, 0xA2FE}, {0xA4F4, 0xA4FE},
        {0xA5F7, 0xA5FE}, {0xA6B9, 0xA6C0}, {0xA6D9, 0xA6FE}, {0xA7C2, 0xA7D0}, {0xA7F2, 0xA7FE},
        {0xA8BB, 0xA8C4}, {0xA8EA, 0xA8FE}, {0xA9A1, 0xA9A3}, {0xA9F0, 0xA9FE},
    };
    // Counting the visited cells guards the list of runs itself: a mistyped end would change the
    // total even if every cell it reached were blank.
    int cells = 0;
    for (const auto &r : runs) {
        SCOPED_TRACE(hex4(r.from));
        for (uint16_t c = r.from; c <= r.to; c = nextGb(c)) {
            EXPECT_TRUE(isBlank(c)) << hex4(c);
            ++cells;
        }
    }
    EXPECT_EQ(cells, 164);
}

TEST(Gb2312ToBig5Table, MapsRowsOfSymbolsInOrder)
{
    struct Run
    {
        const char *name;
        uint16_t gbFrom;
        int count;
        uint16_t big5From;
    };
    // Some runs cross a jump in the Big5 trail bytes. The small letters fill A2E9..A2FE with 22
    // codes and go on at A340..A343. Hiragana takes 24 codes up to C6FE and 59 from C740, ending
    // at C77A, just before katakana. The Greek capitals are split because the cells of Π and Σ are
    // blank.
    const Run runs[] = {
        {"Roman numerals I to X", 0xA2F1, 10, 0xA2B9},
        {"full-width digits", 0xA3B0, 10, 0xA2AF},
        {"full-width capitals", 0xA3C1, 26, 0xA2CF},
        {"full-width small letters", 0xA3E1, 26, 0xA2E9},
        {"hiragana", 0xA4A1, 83, 0xC6E7},
        {"katakana", 0xA5A1, 86, 0xC77B},
        {"Greek capitals before Pi", 0xA6A1, 15, 0xA344},
        {"Greek capital Rho", 0xA6B1, 1, 0xA354},
        {"Greek capitals after Sigma", 0xA6B3, 6, 0xA356},
        {"Greek small letters", 0xA6C1, 24, 0xA35C},
        {"bopomofo", 0xA8C5, 37, 0xA374},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.name);
        uint16_t gb = r.gbFrom;
        uint16_t big5 = r.big5From;
        // The two codes advance by different rules, since their trail bytes jump at different
        // places; one shared increment would drift apart at the first jump.
        for (int i = 0; i < r.count; ++i, gb = nextGb(gb), big5 = nextBig5(big5))
            EXPECT_EQ(hex4(entry(gb)), hex4(big5)) << "cell " << hex4(gb);
    }
}

TEST(Gb2312ToBig5Table, LeavesNumberedNumeralsPinyinAndNamedSymbolsBlank)
{
    struct Run
    {
        const char *name;
        uint16_t from;
        uint16_t to;
    };
    // A single symbol is a run whose two ends are equal. Greek Π and Σ are blank here, although
    // the mathematical ∏ and ∑ do map, to A353 and A355.
    const Run runs[] = {
        {"⒈ to ⒛", 0xA2B1, 0xA2C4},
        {"⑴ to ⒇", 0xA2C5, 0xA2D8},
        {"① to ⑩", 0xA2D9, 0xA2E2},
        {"㈠ to ㈩", 0xA2E5, 0xA2EE},
        {"Ⅺ and Ⅻ", 0xA2FB, 0xA2FC},
        {"pinyin with tone marks", 0xA8A1, 0xA8BA},
        {"ideographic space", 0xA1A1, 0xA1A1},
        {"〃", 0xA1A8, 0xA1A8},
        {"々", 0xA1A9, 0xA1A9},
        {"…", 0xA1AD, 0xA1AD},
        {"〖 and 〗", 0xA1BC, 0xA1BD},
        {"＂", 0xA3A2, 0xA3A2},
        {"［", 0xA3DB, 0xA3DB},
        {"］ and ＾", 0xA3DD, 0xA3DE},
        {"￣", 0xA3FE, 0xA3FE},
        {"Π", 0xA6B0, 0xA6B0},
        {"Σ", 0xA6B2, 0xA6B2},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.name);
        for (uint16_t c = r.from; c <= r.to; c = nextGb(c))
            EXPECT_TRUE(isBlank(c)) << hex4(c) << " holds " << hex4(entry(c));
    }
}

TEST(Gb2312ToBig5Table, MapsTheTellingSymbols)
{
    struct Case
    {
        const char *name;
        uint16_t gb;
        uint16_t big5;
    };
    // Several of these go to a look-alike and not to the same character. ∏ and ∑ take the Big5
    // codes of Greek Π and Σ, which fill the gaps at A353 and A355 between the Greek runs tested
    // above.
    const Case cases[] = {
        {"、", 0xA1A2, 0xA142},      {"。", 0xA1A3, 0xA143},     {"∑ to Σ", 0xA1C6, 0xA355}, {"∏ to Π", 0xA1C7, 0xA353},
        {"∶ to ︰", 0xA1C3, 0xA14A}, {"≤ to ≦", 0xA1DC, 0xA1D8}, {"≥ to ≧", 0xA1DD, 0xA1D9}, {"‖ to ∥", 0xA1AC, 0xA1FC},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex4(entry(c.gb)), hex4(c.big5));
    }
}

TEST(Gb2312ToBig5Table, MapsBoxPiecesToBig5BoxCodes)
{
    struct Case
    {
        const char *name;
        uint16_t gb;
        uint16_t big5;
    };
    // Light pieces to Big5's own codes, heavy pieces to the ETEN double-line codes.
    const Case cases[] = {
        {"─", 0xA9A4, 0xA277},   {"│", 0xA9A6, 0xA278},   {"┌", 0xA9B0, 0xA27A},   {"┐", 0xA9B4, 0xA27B},
        {"└", 0xA9B8, 0xA27C},   {"┘", 0xA9BC, 0xA27D},   {"├", 0xA9C0, 0xA275},   {"┤", 0xA9C8, 0xA274},
        {"┬", 0xA9D0, 0xA273},   {"┴", 0xA9D8, 0xA272},   {"┼", 0xA9E0, 0xA271},   {"━ ═", 0xA9A5, 0xF9F9},
        {"┃ ║", 0xA9A7, 0xF9F8}, {"┏ ╔", 0xA9B3, 0xF9DD}, {"┓ ╗", 0xA9B7, 0xF9DF}, {"┗ ╚", 0xA9BB, 0xF9E3},
        {"┛ ╝", 0xA9BF, 0xF9E5}, {"┣ ╠", 0xA9C7, 0xF9E0}, {"┫ ╣", 0xA9CF, 0xF9E2}, {"┳ ╦", 0xA9D7, 0xF9DE},
        {"┻ ╩", 0xA9DF, 0xF9E4}, {"╋ ╬", 0xA9EF, 0xF9E1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex4(entry(c.gb)), hex4(c.big5));
    }
    // Covers the pieces not named above too: each may be blank or hold a code from one of the two
    // box ranges, nothing else. A plain ++c is enough, as the trail stays within A4..EF and never
    // reaches FE.
    for (uint16_t c = 0xA9A4; c <= 0xA9EF; ++c) {
        const uint16_t v = entry(c);
        const bool light = v >= 0xA271 && v <= 0xA27D;
        const bool heavy = v >= 0xF9DD && v <= 0xF9F9;
        EXPECT_TRUE(v == lang::BIG5_BLANK || light || heavy) << hex4(c) << " holds " << hex4(v);
    }
}

TEST(Gb2312ToBig5Table, PutsEntriesInBig5Areas)
{
    // Walks all 8178 cells and checks only the area of each mapped code, so it catches an entry
    // that landed in the wrong block without listing the entries one by one.
    for (uint16_t c = 0xA1A1; c <= 0xF7FE; c = nextGb(c)) {
        const uint16_t v = entry(c);
        if (v == lang::BIG5_BLANK)
            continue;
        const int row = c >> 8;
        bool ok = false;
        if (row >= 0xB0)
            ok = (v >= 0xA440 && v <= 0xC67E) || (v >= 0xC940 && v <= 0xF9D5); // Big5 hanzi
        else if (row == 0xA4 || row == 0xA5)
            ok = v >= 0xC6A1 && v <= 0xC8FE; // ETEN kana
        else if (row == 0xA9)
            ok = true; // checked above
        else
            ok = v >= 0xA140 && v <= 0xA3BF; // Big5 symbols
        EXPECT_TRUE(ok) << hex4(c) << " holds " << hex4(v);
    }
}

TEST(Gb2312ToBig5Table, LeavesNamedHanziBlank)
{
    struct Case
    {
        const char *name;
        uint16_t gb;
    };
    // The first eight, 硅 to 锗, are all the blanks that the count test expects between B0A1 and
    // D7F9. The others are a sample of the 291 second-level blanks, many of them component forms
    // such as 亻 and 氵.
    const Case cases[] = {
        {"硅", 0xB9E8}, {"挎", 0xBFE6}, {"傈", 0xC0FC}, {"酶", 0xC3B8}, {"钎", 0xC7A5}, {"酞", 0xCCAA}, {"锨", 0xCFC7},
        {"锗", 0xD5E0}, {"丨", 0xD8AD}, {"丿", 0xD8AF}, {"丶", 0xD8BC}, {"刂", 0xD8D6}, {"亻", 0xD8E9}, {"讠", 0xDAA5},
        {"阝", 0xDAE2}, {"艹", 0xDCB3}, {"扌", 0xDED0}, {"犭", 0xE1EB}, {"忄", 0xE2E0}, {"氵", 0xE3DF}, {"宀", 0xE5B2},
        {"辶", 0xE5C1}, {"钅", 0xEEC4}, {"疒", 0xF0DA}, {"衤", 0xF1C2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(isBlank(c.gb)) << hex4(entry(c.gb));
    }
}

TEST(Gb2312ToBig5Table, TakesTheFixedFormOfSeveral)
{
    struct Case
    {
        const char *name;
        uint16_t gb;
        uint16_t big5;
    };
    // A simplified character can stand for several traditional ones, but a cell holds one code, so
    // one form is fixed whatever the context: 后 gives 後 even where the text means an empress. Some
    // keep their own shape, such as 干, 面 and 松.
    const Case cases[] = {
        {"发 發", 0xB7A2, 0xB56F}, {"后 後", 0xBAF3, 0xABE1}, {"里 裡", 0xC0EF, 0xB8CC}, {"干 干", 0xB8C9, 0xA47A},
        {"面 面", 0xC3E6, 0xADB1}, {"只 隻", 0xD6BB, 0xB0A6}, {"台 臺", 0xCCA8, 0xBB4F}, {"系 繫", 0xCFB5, 0xC3B4},
        {"准 準", 0xD7BC, 0xB7C7}, {"松 松", 0xCBC9, 0xAA51}, {"历 歷", 0xC0FA, 0xBEFA}, {"钟 鐘", 0xD6D3, 0xC4C1},
        {"复 復", 0xB8B4, 0xB45F}, {"冲 衝", 0xB3E5, 0xBDC4}, {"斗 鬥", 0xB6B7, 0xB0AB}, {"获 獲", 0xBBF1, 0xC0F2},
        {"制 制", 0xD6C6, 0xA8EE}, {"才 纔", 0xB2C5, 0xC5D7}, {"汇 彙", 0xBBE3, 0xB74A}, {"游 遊", 0xD3CE, 0xB943},
        {"于 於", 0xD3DA, 0xA9F3}, {"余 餘", 0xD3E0, 0xBE6C}, {"脏 髒", 0xD4E0, 0xC5BC}, {"征 征", 0xD5F7, 0xA9BA},
        {"象 像", 0xCFF3, 0xB9B3}, {"着 著", 0xD7C5, 0xB5DB}, {"叁 參", 0xC8FE, 0xB0D1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex4(entry(c.gb)), hex4(c.big5));
    }
}

TEST(Gb2312ToBig5Table, LetSeveralCharactersShareOneCode)
{
    struct Case
    {
        const char *name;
        uint16_t gb1;
        uint16_t gb2;
        uint16_t big5;
    };
    // Shared codes make the conversion irreversible: 于 and 於 both give A9F3, so the Big5 text no
    // longer tells which one was there.
    const Case cases[] = {
        {"于 於 to 於", 0xD3DA, 0xECB6, 0xA9F3}, {"后 後 to 後", 0xBAF3, 0xE1E1, 0xABE1},
        {"参 叁 to 參", 0xB2CE, 0xC8FE, 0xB0D1}, {"著 着 to 著", 0xD6F8, 0xD7C5, 0xB5DB},
        {"像 象 to 像", 0xCFF1, 0xCFF3, 0xB9B3}, {"余 馀 to 餘", 0xD3E0, 0xE2C5, 0xBE6C},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex4(entry(c.gb1)), hex4(c.big5));
        EXPECT_EQ(hex4(entry(c.gb2)), hex4(c.big5));
    }
}

TEST(Gb2312ToBig5Table, ConvertsScriptNotOnlyEncoding)
{
    struct Case
    {
        const char *name;
        uint16_t gb;
        uint16_t big5;
    };
    // 币 shows the difference from a change of encoding: Big5 has no code for it, yet the table
    // gives B9F4, the code of 幣. Characters written alike in both scripts, such as 卡 and 品, keep
    // their form and change only their code.
    const Case cases[] = {
        {"国 國", 0xB9FA, 0xB0EA}, {"设 設", 0xC9E8, 0xB35D}, {"币 幣", 0xB1D2, 0xB9F4}, {"机 機", 0xBBFA, 0xBEF7},
        {"会 會", 0xBBE1, 0xB77C}, {"员 員", 0xD4B1, 0xADFB}, {"备 備", 0xB1B8, 0xB3C6}, {"卡 卡", 0xBFA8, 0xA564},
        {"票 票", 0xC6B1, 0xB2BC}, {"品 品", 0xC6B7, 0xAB7E}, {"刷 刷", 0xCBA2, 0xA8EA},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex4(entry(c.gb)), hex4(c.big5));
    }
}
