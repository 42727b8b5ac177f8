// Tests of the language kinds, the three text choosers and their device-byte forms, and of the
// system language taken from the locale.
#include "lang/lang_text.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

// ZH is the simplified input of the choosers. ZH_TRAD is never passed in: it is what the
// conversion must make of ZH, so a row expecting it checks the choice and the conversion together.
const std::string ZH = "代币";
const std::string ZH_TRAD = "代幣";
const std::string EN = "Coin";

// Resets the language globals and the system kind of SelectLangText around each test.
class LangTextTest : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    // Resetting after the test as well matters to the plain TEST suites of this file, which have
    // no fixture and would otherwise inherit the last forced language.
    void TearDown() override { reset(); }

    static void reset()
    {
        // Zero in either code page means no setting, so the choice falls through to the system
        // language.
        lang::UiCodePage = 0;
        lang::ReaderCodePage = 0;
        // Zero also drops a forced system id, after which the language is read from the locale
        // variables again.
        lang::setSystemLangIdForTest(0);
        // SelectLangText keeps the first kind it works out. Without this call, the first test to
        // use it would decide the result of the later ones.
        lang::resetSelectLangKindForTest();
    }
};

// Sets locale variables for one test and puts the old values back.
class LocaleEnv
{
public:
    // A null argument removes the variable, while "" sets it to an empty value. The tests need
    // both states, because an empty variable has to be skipped like a missing one.
    LocaleEnv(const char *lcAll, const char *lcMessages, const char *lang)
    {
        set("LC_ALL", lcAll);
        set("LC_MESSAGES", lcMessages);
        set("LANG", lang);
    }
    ~LocaleEnv()
    {
        // A variable that did not exist before is removed again rather than left behind as an
        // empty one.
        for (const auto &[name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void set(const char *name, const char *value)
    {
        // The old value is copied into m_saved before setenv or unsetenv runs, because the pointer
        // from getenv may not survive a change of the environment.
        const char *old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace

using LangKind = LangTextTest;

// The alias gives these tests a suite name of their own, with the same reset around each.
// GetLangKindEx differs from GetLangKind only for code pages: 936 gives 2 and 950 gives 3 there,
// while GetLangKind treats both as unknown and gives 1.
TEST_F(LangKind, MapsLanguageIdentifiers)
{
    struct Case
    {
        int32_t value;
        int32_t kind;
        int32_t kindEx;
    };
    // Kind 1 is English, 2 simplified and 3 traditional. Unknown values, negative ones included,
    // end at 1, and so does 5124, although zh_MO maps to that identifier.
    const Case cases[] = {
        {2052, 2, 2}, {1028, 3, 3}, {3076, 3, 3}, {4100, 3, 3}, {5124, 1, 1}, {1033, 1, 1},
        {936, 1, 2},  {950, 1, 3},  {437, 1, 1},  {1252, 1, 1}, {-1, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(lang::GetLangKind(c.value), c.kind);
        EXPECT_EQ(lang::GetLangKindEx(c.value), c.kindEx);
    }
}

// Neither function may remember the system language: the loop changes the id between calls without
// any other reset, and the kind has to follow each time.
TEST_F(LangKind, ZeroTakesTheSystemLanguage)
{
    struct Case
    {
        int32_t systemId;
        int32_t kind;
    };
    const Case cases[] = {{2052, 2}, {1028, 3}, {3076, 3}, {4100, 3}, {5124, 1}, {1033, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.systemId);
        lang::setSystemLangIdForTest(c.systemId);
        EXPECT_EQ(lang::GetLangKind(0), c.kind);
        EXPECT_EQ(lang::GetLangKindEx(0), c.kind);
    }
}

TEST(SystemLanguage, MapsLocaleNamesToLanguageIdentifiers)
{
    struct Case
    {
        const char *locale;
        int32_t langId;
    };
    // The encoding after the dot and the part after @ do not count, "-" and "_" are equal, and
    // case is ignored. A script name alone picks the main region, so zh_Hant gives 1028, and Hant
    // with HK still gives 3076. Hans outweighs the region: zh_Hans_SG gives 2052 where zh_SG gives
    // 4100. Names that are not Chinese give 1033, even de_DE.
    const Case cases[] = {
        {"zh_CN.UTF-8", 2052}, {"zh_CN", 2052},       {"zh_CN.GB18030", 2052}, {"zh_TW.UTF-8", 1028},
        {"zh_TW.Big5", 1028},  {"zh_HK.UTF-8", 3076}, {"zh_SG", 4100},         {"zh_MO.UTF-8", 5124},
        {"zh", 2052},          {"zh_Hans", 2052},     {"zh-Hans-CN", 2052},    {"zh_Hans_SG", 2052},
        {"zh_Hant", 1028},     {"zh_Hant_TW", 1028},  {"zh-Hant-HK", 3076},    {"zh_Hant_MO", 5124},
        {"ZH_tw", 1028},       {"zh_TW@euro", 1028},  {"en_US.UTF-8", 1033},   {"de_DE", 1033},
        {"C", 1033},           {"C.UTF-8", 1033},     {"POSIX", 1033},         {"", 1033},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(lang::langIdFromLocaleName(c.locale), c.langId);
    }
}

TEST(SystemLanguage, TakesTheFirstLocaleVariableThatIsSet)
{
    struct Case
    {
        const char *name;
        const char *lcAll;
        const char *lcMessages;
        const char *lang;
        int32_t langId;
    };
    const Case cases[] = {
        {"LC_ALL first", "zh_TW.UTF-8", "zh_CN.UTF-8", "en_US.UTF-8", 1028},
        {"empty LC_ALL skipped", "", "zh_HK.UTF-8", "en_US.UTF-8", 3076},
        {"LANG last", nullptr, nullptr, "zh_CN.UTF-8", 2052},
        {"nothing set", nullptr, nullptr, nullptr, 1033},
        {"all empty", "", "", "", 1033},
        {"C locale", nullptr, nullptr, "C", 1033},
    };
    // A forced id would hide the environment, and this suite has no fixture to clear it.
    lang::setSystemLangIdForTest(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The object lives for one pass of the loop, so the old variables are back before the next
        // row sets its own.
        LocaleEnv env(c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ(lang::systemDefaultLangId(), c.langId);
    }
}

TEST_F(LangTextTest, LangTextFollowsUiCodePage)
{
    struct Case
    {
        const char *name;
        int32_t codePage;
        int32_t systemId;
        std::string english;
        std::string expected;
    };
    // Most rows pair the code page with a system language that would give a different text, so a
    // wrong fall-through shows. Page 936 on a 1033 system must give ZH, and 1252 on a 2052 system
    // must give EN: only 0 asks the system, an unknown page does not.
    const Case cases[] = {
        {"437 English", 437, 2052, EN, EN},
        {"437 with empty English uses the simplified text", 437, 2052, "", ZH},
        {"936 simplified", 936, 1033, EN, ZH},
        {"950 traditional", 950, 1033, EN, ZH_TRAD},
        {"1252 is not known: English", 1252, 2052, EN, EN},
        {"negative is not known: English", -1, 2052, EN, EN},
        {"0 on a 4100 system: traditional", 0, 4100, EN, ZH_TRAD},
        {"0 on a 5124 system: English", 0, 5124, EN, EN},
        {"0 on a 2052 system: simplified", 0, 2052, EN, ZH},
        {"0 on a 1033 system: English", 0, 1033, EN, EN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lang::UiCodePage = c.codePage;
        lang::setSystemLangIdForTest(c.systemId);
        EXPECT_EQ(lang::LangText(ZH, c.english), c.expected);
    }
}

// Unlike LangText, which puts the simplified text in place of an empty English one, SelectLangText
// returns the empty string.
TEST_F(LangTextTest, SelectLangTextGivesEmptyEnglishOnAnEnglishSystem)
{
    lang::setSystemLangIdForTest(1033);
    EXPECT_EQ(lang::SelectLangText(ZH, ""), "");
    EXPECT_EQ(lang::SelectLangText(ZH, EN), EN);
}

TEST_F(LangTextTest, SelectLangTextFollowsTheSystemLanguage)
{
    struct Case
    {
        int32_t systemId;
        std::string expected;
    };
    const Case cases[] = {{2052, ZH}, {1028, ZH_TRAD}, {3076, ZH_TRAD}, {4100, ZH_TRAD}, {5124, EN}, {1033, EN}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.systemId);
        lang::setSystemLangIdForTest(c.systemId);
        // Without this reset the 1028 row would still get ZH, from the kind kept by the 2052 row.
        lang::resetSelectLangKindForTest();
        EXPECT_EQ(lang::SelectLangText(ZH, EN), c.expected);
    }
}

TEST_F(LangTextTest, SelectLangTextKeepsTheFirstSystemLanguageForTheRun)
{
    lang::setSystemLangIdForTest(2052);
    EXPECT_EQ(lang::SelectLangText(ZH, EN), ZH);
    // The new id comes too late: the call above has already fixed the kind as simplified.
    lang::setSystemLangIdForTest(1033);
    EXPECT_EQ(lang::SelectLangText(ZH, EN), ZH);
    lang::UiCodePage = 950; // the interface setting does not move it either
    EXPECT_EQ(lang::SelectLangText(ZH, EN), ZH);
}

// A kind other than 0 decides alone, whatever the reader page says. Kind 0 asks ReaderCodePage,
// and only a page of 0 goes on to the system language.
TEST_F(LangTextTest, LangTextExFollowsKindThenReaderCodePage)
{
    struct Case
    {
        const char *name;
        int32_t kind;
        int32_t readerCodePage;
        int32_t systemId;
        std::string simplified;
        std::string english;
        std::string expected;
    };
    // Kind 1 with empty English gives the simplified text, not the traditional one that reader
    // page 950 would suggest. The fallback does not work the other way: kinds 2 and 3 return an
    // empty text when the simplified one is empty, even with English at hand.
    const Case cases[] = {
        {"kind 3 traditional", 3, 936, 2052, ZH, EN, ZH_TRAD},
        {"kind 2 simplified", 2, 950, 1033, ZH, EN, ZH},
        {"kind 1 English", 1, 950, 2052, ZH, EN, EN},
        {"kind 1 with empty English", 1, 950, 2052, ZH, "", ZH},
        {"kind 7 English", 7, 950, 2052, ZH, EN, EN},
        {"kind 4 English", 4, 936, 2052, ZH, EN, EN},
        {"negative kind English", -3, 936, 2052, ZH, EN, EN},
        {"kind 0, reader 950", 0, 950, 1033, ZH, EN, ZH_TRAD},
        {"kind 0, reader 936", 0, 936, 1033, ZH, EN, ZH},
        {"kind 0, reader 437", 0, 437, 2052, ZH, EN, EN},
        {"kind 0, reader 1252", 0, 1252, 2052, ZH, EN, EN},
        {"kind 0, reader 0, system 1028", 0, 0, 1028, ZH, EN, ZH_TRAD},
        {"kind 0, reader 0, system 2052", 0, 0, 2052, ZH, EN, ZH},
        {"kind 0, reader 0, system 1033", 0, 0, 1033, ZH, EN, EN},
        {"kind 0, reader 0, system 5124", 0, 0, 5124, ZH, EN, EN},
        {"kind 3 never uses English", 3, 0, 1033, "", EN, ""},
        {"kind 2 empty simplified", 2, 0, 1033, "", EN, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lang::ReaderCodePage = c.readerCodePage;
        lang::setSystemLangIdForTest(c.systemId);
        EXPECT_EQ(lang::LangTextEx(c.kind, c.simplified, c.english), c.expected);
    }
}

TEST_F(LangTextTest, LangTextExBytesGivesDeviceCodePageBytes)
{
    struct Case
    {
        const char *name;
        int32_t kind;
        int32_t readerCodePage;
        std::string simplified;
        std::string english;
        const char *expectedHex;
    };
    // Traditional text leaves as Big5 and simplified text as GBK, two bytes per Chinese character.
    // A character without a counterpart becomes two blanks, which keeps that width: "硅A" gives 20
    // 20 41. The kind 0 row sets a reader page, so no row depends on the locale of the machine.
    const Case cases[] = {
        {"kind 3 Big5", 3, 0, ZH, EN, "A5 4E B9 F4"},
        {"kind 2 GBK", 2, 0, ZH, EN, "B4 FA B1 D2"},
        {"kind 7 English", 7, 0, ZH, EN, "43 6F 69 6E"},
        {"kind 1 with empty English gives GBK", 1, 0, ZH, "", "B4 FA B1 D2"},
        {"kind 0, reader 950", 0, 950, ZH, EN, "A5 4E B9 F4"},
        {"kind 3, long text", 3, 0, "智能设备控制中心", "", "B4 BC AF E0 B3 5D B3 C6 B1 B1 A8 EE A4 A4 A4 DF"},
        {"kind 3, 硅 has no counterpart", 3, 0, "硅A", "", "20 20 41"},
        {"kind 3, empty", 3, 0, "", EN, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lang::ReaderCodePage = c.readerCodePage;
        EXPECT_EQ(toSpacedHex(lang::LangTextExBytes(c.kind, c.simplified, c.english)),
                  toSpacedHex(fromHex(c.expectedHex)));
    }
}

TEST_F(LangTextTest, DeviceTextBytesConvertOnlyForTraditionalDevices)
{
    // With page 950 set, a lookup of the reader setting for kind 0 would show up as Big5 bytes in
    // the second check.
    lang::ReaderCodePage = 950; // a device text of a record does not follow the reader setting
    EXPECT_EQ(toSpacedHex(lang::deviceTextBytes(3, "设备1")), "B3 5D B3 C6 31");
    EXPECT_EQ(toSpacedHex(lang::deviceTextBytes(0, "设备1")), "C9 E8 B1 B8 31");
    EXPECT_EQ(toSpacedHex(lang::deviceTextBytes(2, "设备1")), "C9 E8 B1 B8 31");
    // There is no English text to choose here, so kind 1 gives GBK just like kinds 0 and 2.
    EXPECT_EQ(toSpacedHex(lang::deviceTextBytes(1, "设备1")), "C9 E8 B1 B8 31");
}

TEST(SimplifiedToTraditional, ConvertsUtf8TextThroughTheTable)
{
    struct Case
    {
        const char *name;
        std::string input;
        std::string expected;
    };
    // Input and output are both UTF-8. Characters the table cannot place keep their form, but a
    // GB2312 character without a counterpart, such as 硅, turns into two ASCII blanks. The
    // malformed input is built from hex because FF cannot occur in valid UTF-8; that one byte
    // becomes one question mark.
    const Case cases[] = {
        {"device panel title", "智能设备控制中心", "智能設備控制中心"},
        {"ASCII kept in place", "No.1 设备: OK", "No.1 設備: OK"},
        {"character without counterpart gives two blanks", "硅片", "  片"},
        {"ideographic space gives two blanks", "卡\u3000号", "卡  號"},
        {"hiragana and katakana through ETEN codes", "ぁァ", "ぁァ"},
        {"heavy box pieces to double lines", "┏━", "╔═"},
        {"one of several forms", "后台游戏", "後臺遊戲"},
        {"character outside GB2312 keeps its form", "們", "們"},
        {"character outside GBK keeps its form", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"malformed UTF-8 becomes ?", fromHex("41 FF 42"), "A?B"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lang::simplifiedToTraditional(c.input), c.expected);
    }
}
