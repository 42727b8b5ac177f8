// Text choice by language kind and the system language from the locale: GetLangKind,
// GetLangKindEx, SelectLangText, LangText, LangTextEx, UiCodePage, ReaderCodePage.
// The lookup tables of simplifiedToTraditional are built once, thread-safely, at first use.
#include "lang/lang_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "lang/codepage.h"
#include "lang/gb2312_big5.h"

namespace lang {

int32_t UiCodePage = 0;
int32_t ReaderCodePage = 0;

namespace {

// The system kind of SelectLangText: 0 until its first call, then kept for the run.
std::atomic<int32_t> g_selectLangKind{0};
// A language identifier set by a test in place of the locale's; 0 = none.
std::atomic<int32_t> g_testLangId{0};

// Zero defers to GetLangKindEx, which looks the locale up again on each call, so nothing is cached
// here. The result is one of the kinds 1 to 3, never LANG_KIND_NONE; a code page that is not
// listed counts as English.
int32_t kindFromCodePage(int32_t codePage)
{
    switch (codePage) {
    case 0:
        return GetLangKindEx(0);
    case 437:
        return LANG_KIND_ENGLISH;
    case 936:
        return LANG_KIND_SIMPLIFIED;
    case 950:
        return LANG_KIND_TRADITIONAL;
    default:
        return LANG_KIND_ENGLISH;
    }
}

// Only kind 0 consults ReaderCodePage. An unknown kind such as 7 passes through unchanged and
// lands in the default branch of the caller's switch, which gives the English text.
int32_t resolveExKind(int32_t kind)
{
    return kind == LANG_KIND_NONE ? kindFromCodePage(ReaderCodePage) : kind;
}

// Checks nothing itself: len must be the non-zero result of utf8SequenceLength for the same s. For
// the bytes E4 BB A3 (代) the mask 0x7F >> 3 = 0x0F leaves 4, and adding six bits from each of the
// next two bytes gives 0x13B, then 0x4EE3.
char32_t decodeUtf8(std::string_view s, size_t len)
{
    const auto b0 = static_cast<uint8_t>(s[0]);
    if (len == 1)
        return b0;
    char32_t cp = b0 & (0x7F >> len);
    for (size_t i = 1; i < len; ++i)
        cp = (cp << 6) | (static_cast<uint8_t>(s[i]) & 0x3F);
    return cp;
}

// Per GB2312 cell: which character it holds (as code page 936 decodes it) and its traditional
// form as UTF-8.
struct TraditionalTables
{
    // Maps a code point to its cell index, which is also the position in the traditional vector.
    // Only cells that decode to a character are entered.
    std::unordered_map<char32_t, int32_t> cellOf;
    std::vector<std::string> traditional;
};

const TraditionalTables &traditionalTables()
{
    // The initialiser of a function-local static runs once, and other threads that arrive
    // meanwhile wait for it. Later calls only read the tables, so they need no lock.
    static const TraditionalTables tables = [] {
        TraditionalTables t;
        t.traditional.resize(GB2312_CELL_COUNT);
        for (int32_t index = 0; index < GB2312_CELL_COUNT; ++index) {
            // Reverses Gb2312Index: the quotient gives the lead byte and the remainder the trail
            // byte. Index 1875 is 19 * 94 + 89, so the pair is B4 FA.
            const char pair[2] = {static_cast<char>(0xA1 + index / GB2312_COLUMN_COUNT),
                                  static_cast<char>(0xA1 + index % GB2312_COLUMN_COUNT)};
            const std::string ch = gbkToUtf8(std::string_view(pair, 2));
            const size_t len = utf8SequenceLength(ch);
            // gbkToUtf8 turns a pair without a character into a single "?", which is one byte
            // long. The second test demands exactly one character, since only one code point can
            // be the key.
            if (ch.size() < 2 || len != ch.size())
                continue; // no character in this cell
            // emplace keeps the first entry, so if two cells decoded to the same character the
            // lower index would win.
            t.cellOf.emplace(decodeUtf8(ch, len), index);
            const uint16_t code = Gb2312ToBig5Table[index];
            // The blank entry is handled apart because it is two ASCII spaces and not a Big5
            // character. Other codes go through Big5 bytes to UTF-8, for example 0xA54E as the
            // bytes A5 4E.
            t.traditional[index] = code == BIG5_BLANK ? std::string("  ") : big5ToUtf8(Big5WordToText(code));
        }
        return t;
    }();
    return tables;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::tolower is undefined for negative values other than EOF, which a
        // plain char above 0x7F can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Zero means that the region is empty or not one of the five; the caller then picks its own
// default.
int32_t chineseRegionLangId(std::string_view region)
{
    if (equalsIgnoreCase(region, "TW"))
        return LANGID_CHINESE_TAIWAN;
    if (equalsIgnoreCase(region, "HK"))
        return LANGID_CHINESE_HONGKONG;
    if (equalsIgnoreCase(region, "SG"))
        return LANGID_CHINESE_SINGAPORE;
    if (equalsIgnoreCase(region, "MO"))
        return LANGID_CHINESE_MACAO;
    if (equalsIgnoreCase(region, "CN"))
        return LANGID_CHINESE_PRC;
    return 0;
}

} // namespace

int32_t GetLangKind(int32_t langId)
{
    if (langId == 0)
        langId = systemDefaultLangId();
    switch (langId) {
    case LANGID_CHINESE_PRC:
        return LANG_KIND_SIMPLIFIED;
    case LANGID_CHINESE_TAIWAN:
    case LANGID_CHINESE_HONGKONG:
    case LANGID_CHINESE_SINGAPORE:
        return LANG_KIND_TRADITIONAL;
    default:
        return LANG_KIND_ENGLISH; // 5124 (Macao) among them
    }
}

// Unlike GetLangKind, this accepts code pages and language identifiers in the same argument. The
// two sets of numbers do not overlap, so one switch can serve both.
int32_t GetLangKindEx(int32_t codePageOrLangId)
{
    if (codePageOrLangId == 0)
        codePageOrLangId = systemDefaultLangId();
    switch (codePageOrLangId) {
    case 936:
    case LANGID_CHINESE_PRC:
        return LANG_KIND_SIMPLIFIED;
    case 950:
    case LANGID_CHINESE_TAIWAN:
    case LANGID_CHINESE_HONGKONG:
    case LANGID_CHINESE_SINGAPORE:
        return LANG_KIND_TRADITIONAL;
    default:
        return LANG_KIND_ENGLISH;
    }
}

std::string SelectLangText(const std::string &simplified, const std::string &english)
{
    int32_t kind = g_selectLangKind.load();
    // Zero can mark "not chosen yet" because GetLangKind returns only 1 to 3. Threads that meet
    // here on the first call may each look the locale up and store a result.
    if (kind == 0) {
        kind = GetLangKind(0);
        g_selectLangKind.store(kind);
    }
    switch (kind) {
    case LANG_KIND_SIMPLIFIED:
        return simplified;
    case LANG_KIND_TRADITIONAL:
        return simplifiedToTraditional(simplified);
    default:
        return english;
    }
}

std::string LangText(const std::string &simplified, const std::string &english)
{
    switch (kindFromCodePage(UiCodePage)) {
    case LANG_KIND_SIMPLIFIED:
        return simplified;
    case LANG_KIND_TRADITIONAL:
        return simplifiedToTraditional(simplified);
    default:
        return english.empty() ? simplified : english;
    }
}

std::string LangTextEx(int32_t kind, const std::string &simplified, const std::string &english)
{
    switch (resolveExKind(kind)) {
    case LANG_KIND_SIMPLIFIED:
        return simplified;
    case LANG_KIND_TRADITIONAL:
        return simplifiedToTraditional(simplified);
    default:
        return english.empty() ? simplified : english; // kind 1 and any unknown kind
    }
}

std::string LangTextExBytes(int32_t kind, const std::string &simplified, const std::string &english)
{
    switch (resolveExKind(kind)) {
    case LANG_KIND_SIMPLIFIED:
        return utf8ToGbk(simplified);
    case LANG_KIND_TRADITIONAL:
        // The detour through code page 936 is required, as the table is indexed by GB2312 byte
        // pairs. A "?" put in by utf8ToGbk is a single byte and passes through unchanged.
        return Gb2312ToBig5(utf8ToGbk(simplified));
    default:
        return utf8ToGbk(english.empty() ? simplified : english);
    }
}

// Compares lang directly, without resolveExKind: a device with kind 0 gets code page 936 bytes
// here whatever ReaderCodePage says.
std::string deviceTextBytes(int32_t lang, const std::string &text)
{
    std::string gbk = utf8ToGbk(text);
    return lang == LANG_KIND_TRADITIONAL ? Gb2312ToBig5(gbk) : gbk;
}

std::string simplifiedToTraditional(std::string_view simplified)
{
    const TraditionalTables &tables = traditionalTables();
    std::string out;
    out.reserve(simplified.size());
    size_t pos = 0;
    while (pos < simplified.size()) {
        const std::string_view rest = simplified.substr(pos);
        const size_t len = utf8SequenceLength(rest);
        if (len == 0) {
            out.push_back(REPLACEMENT_CHAR);
            // At least 1 for non-empty input, so the loop moves on even over a stray byte.
            pos += utf8MalformedLength(rest);
            continue;
        }
        // One-byte characters skip the lookup, since no ASCII character is ever entered in cellOf.
        const auto it = len == 1 ? tables.cellOf.end() : tables.cellOf.find(decodeUtf8(rest, len));
        if (it != tables.cellOf.end())
            out += tables.traditional[it->second];
        else
            out.append(rest.substr(0, len)); // ASCII and characters outside GB2312 keep their form
        pos += len;
    }
    return out;
}

int32_t langIdFromLocaleName(std::string_view localeName)
{
    // language[_territory][.codeset][@modifier], also BCP 47 style zh-Hant-HK
    const size_t cut = localeName.find_first_of(".@");
    const std::string_view name = localeName.substr(0, cut);
    std::array<std::string_view, 3> parts{};
    size_t count = 0;
    size_t start = 0;
    // The bound is <= so that an empty name still yields one empty part. After the last part start
    // is name.size() + 1, which ends the loop; parts after the third are ignored.
    while (count < parts.size() && start <= name.size()) {
        const size_t end = std::min(name.find_first_of("_-", start), name.size());
        parts[count++] = name.substr(start, end - start);
        start = end + 1;
    }
    if (!equalsIgnoreCase(parts[0], "zh"))
        return LANGID_ENGLISH_US;

    std::string_view script;
    std::string_view region;
    // A four-letter part is taken as the script, and the first other part as the region.
    // "zh-Hant-HK" gives Hant and HK, hence 3076; "zh_TW" gives only the region, hence 1028.
    for (size_t i = 1; i < count; ++i) {
        if (parts[i].size() == 4)
            script = parts[i];
        else if (region.empty())
            region = parts[i];
    }
    const int32_t regionId = chineseRegionLangId(region);
    // An explicit script outranks the region: "zh-Hans-HK" gives 2052, and "zh-Hant-SG" gives 1028
    // because only Hong Kong and Macao keep their own identifier with Hant.
    if (equalsIgnoreCase(script, "Hans"))
        return LANGID_CHINESE_PRC;
    if (equalsIgnoreCase(script, "Hant")) {
        if (regionId == LANGID_CHINESE_HONGKONG || regionId == LANGID_CHINESE_MACAO)
            return regionId;
        return LANGID_CHINESE_TAIWAN;
    }
    return regionId != 0 ? regionId : LANGID_CHINESE_PRC;
}

int32_t systemDefaultLangId()
{
    if (const int32_t id = g_testLangId.load(); id != 0)
        return id;
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(var);
        // The first non-empty variable decides even if it names no Chinese locale: LC_ALL=C gives
        // 1033 although LANG may be zh_CN.
        if (value && *value)
            return langIdFromLocaleName(value);
    }
    return LANGID_ENGLISH_US;
}

void setSystemLangIdForTest(int32_t langId)
{
    g_testLangId.store(langId);
}

void resetSelectLangKindForTest()
{
    g_selectLangKind.store(0);
}

} // namespace lang
