// Member order of core::Json, exact-name access, the compact writer and the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json_compact_writer.h"
#include "core/json_object_map.h"

using core::Json;

namespace {

// A failed parse is reported together with its text, then a null value is returned, so the calling
// test goes on instead of throwing on an empty optional.
Json parsed(const std::string &text)
{
    auto value = core::parseJson(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Json());
}

} // namespace

// Member order rests on this comparison, and its result is exactly -1, 0 or 1, not just a sign.
TEST(CompareJsonNames, FoldsAsciiLettersAndComparesUtf16Units)
{
    struct Case
    {
        const char *a;
        const char *b;
        int expected;
    };
    const Case cases[] = {
        {"Name", "name", 0},
        {"card_no", "cardno", -1}, // '_' (0x5F) before every letter
        {"t", "timestamp", -1},    // a name before its own extensions
        {"timestamp", "t", 1},
        {"9", "_", -1}, // digits before '_'
        {"Z", "_", 1},  // folded z (0x7A) after '_'
        {"A", "a_c", -1},
        {"ab", "b", -1},
        {"", "", 0},
        {"", "a", -1},
        {"\xC3\xA9", "E", 1}, // é is not folded: U+00E9 > 'e'
        // U+FF21 against U+1F600 (surrogate 0xD83D): UTF-16 order, unlike UTF-8 byte order
        {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", 1},
        {"x\xFF", "x\xFE", 1}, // stray bytes stay distinct
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(core::CompareJsonNames(c.a, c.b), c.expected);
        // Swapping the names must flip the sign, otherwise the order of members would depend on
        // which name was inserted first. Equal names give 0 both ways.
        EXPECT_EQ(core::CompareJsonNames(c.b, c.a), -c.expected);
    }
}

TEST(JsonObject, KeepsMembersInFoldedNameOrder)
{
    Json obj;
    core::jsonSet(obj, "b", 1);
    core::jsonSet(obj, "A", 2);
    core::jsonSet(obj, "a_c", 3);
    core::jsonSet(obj, "ab", 4);
    // After folding, "A" is "a" and comes first as the shorter name. "a_c" precedes "ab" because
    // '_' (0x5F) is below 'b' (0x62). The stored spelling "A" is still what gets written.
    EXPECT_EQ(core::writeCompactJson(obj), R"({"A":2,"a_c":3,"ab":4,"b":1})");
}

// Setting matches names without regard to ASCII case, while getting and removing want the exact
// stored name. So after the second set the value is 2, but it can be reached only as "Name".
TEST(JsonObject, SetWithFoldedEqualNameReplacesValueUnderStoredName)
{
    Json obj;
    core::jsonSet(obj, "Name", 1);
    core::jsonSet(obj, "name", 2);
    EXPECT_EQ(core::writeCompactJson(obj), R"({"Name":2})");
    EXPECT_EQ(core::jsonGet(obj, "name"), nullptr);
    ASSERT_NE(core::jsonGet(obj, "Name"), nullptr);
    EXPECT_EQ(*core::jsonGet(obj, "Name"), 2);
    EXPECT_FALSE(core::jsonRemove(obj, "NAME"));
    EXPECT_TRUE(core::jsonRemove(obj, "Name"));
    EXPECT_EQ(core::writeCompactJson(obj), "{}");
}

// A null value turns into an object on the first set. An array is refused and left unchanged, and
// reading or removing a name on it fails quietly with nullptr or false.
TEST(JsonObject, SetOnNonObjectFailsAndNullBecomesObject)
{
    Json array = Json::array({1});
    EXPECT_FALSE(core::jsonSet(array, "a", 1));
    EXPECT_EQ(core::writeCompactJson(array), "[1]");
    Json null;
    EXPECT_TRUE(core::jsonSet(null, "a", 1));
    EXPECT_EQ(core::writeCompactJson(null), R"({"a":1})");
    EXPECT_EQ(core::jsonGet(array, "a"), nullptr);
    EXPECT_FALSE(core::jsonRemove(array, "a"));
}

TEST(JsonObject, ReadTextKeepsOrderRuleAtEveryLevel)
{
    struct Case
    {
        const char *text;
        const char *written;
    };
    // Sorting applies to object members at each level, but array items keep their places: [3,1]
    // stays [3,1] even inside a sorted object.
    const Case cases[] = {
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"({"x":1,"X":2})", R"({"x":2})"}, // later value under the earlier name
        {R"({"z":{"b":1,"a":[3,1]},"y":[{"d":1,"c":2}]})", R"({"y":[{"c":2,"d":1}],"z":{"a":[3,1],"b":1}})"},
        {" { \"a\" : [ ] , \"b\" : { } } ", R"({"a":[],"b":{}})"},
        {"[3,1]", "[3,1]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::writeCompactJson(parsed(c.text)), c.written);
    }
}

TEST(JsonCompactWriter, EscapesOnlyQuoteBackslashSlashAndZero)
{
    struct Case
    {
        std::string value;
        std::string written;
    };
    // Line feed, tab and byte 0x01 go out raw, as do UTF-8 characters; a zero character is the one
    // control character here that gets an escape. The std::string with length 3 is needed because
    // a plain literal would end at its zero.
    const Case cases[] = {
        {"a/b", R"("a\/b")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"c:\\x", R"("c:\\x")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"line\nfeed\r\ttab\x01", "\"line\nfeed\r\ttab\x01\""},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\"\xE4\xB8\xAD\xE6\x96\x87\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(core::writeCompactJson(Json(c.value)), c.written);
    }
    // Member names go through the same escaping as values.
    Json obj;
    core::jsonSet(obj, "a/b", "x");
    EXPECT_EQ(core::writeCompactJson(obj), R"({"a\/b":"x"})");
    // Escapes read from a text are written back in the raw form.
    EXPECT_EQ(core::writeCompactJson(parsed(R"("\u00e9\n\u0000\/")")), "\"\xC3\xA9\n\\u0000\\/\"");
}

TEST(JsonCompactWriter, WritesFloatsWithFifteenDigitsAndExponentOutsideRange)
{
    struct Case
    {
        double value;
        const char *written;
    };
    // The number is rounded to 15 significant digits first, then the form is chosen. Up to 15
    // digits before the point it is written plainly, from 1E15 on with an exponent. At the small
    // end 0.00001 is still plain and 1E-6 is not. NaN and infinity have no JSON number and become
    // null.
    const Case cases[] = {
        {2.50, "2.5"},
        {3.0, "3"},
        {0.0, "0"},
        {-0.0, "0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {100.0, "100"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.9, "1E15"}, // rounds to 16 digits before the point
        {1e15, "1E15"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e20, "1E20"},
        {-1.5e20, "-1.5E20"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {1e-6, "1E-6"},
        {1.5e-6, "1.5E-6"},
        {-1e-7, "-1E-7"},
        {1.7976931348623157e308, "1.79769313486232E308"},
        {5e-324, "4.94065645841247E-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(core::writeCompactJson(Json(c.value)), c.written);
    }
}

TEST(JsonCompactWriter, WritesNumbersReadFromText)
{
    struct Case
    {
        const char *text;
        const char *written;
    };
    // The 64-bit limits have 19 or 20 digits and must come back unchanged. Passed through the
    // 15-digit float form, 9223372036854775807 would turn into 9.22337203685478E18, so whole
    // numbers need their own path.
    const Case cases[] = {
        {"1.50", "1.5"},
        {"2.0", "2"},
        {"-0", "0"},
        {"1e2", "100"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {"[true,false,null]", "[true,false,null]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::writeCompactJson(parsed(c.text)), c.written);
    }
}

TEST(JsonCompactWriter, WritesDeeplyNestedValuesWithoutRecursion)
{
    // A writer that called itself once per level could run out of stack at this depth.
    const size_t depth = 200000;
    Json value = Json::array();
    // Counting starts at 1 because value is already the innermost array, which makes exactly depth
    // levels. Moving avoids copying the whole nest on each turn.
    for (size_t i = 1; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    EXPECT_EQ(core::writeCompactJson(value), std::string(depth, '[') + std::string(depth, ']'));
}

// Only a string is given without quotes and escapes; the other kinds use the compact writer, hence
// the escaped slash in the last line but not in the first.
TEST(JsonValueText, GivesStringCharactersAndOtherwiseWrittenText)
{
    EXPECT_EQ(core::jsonValueText(Json("a/b")), "a/b");
    EXPECT_EQ(core::jsonValueText(Json()), "null");
    EXPECT_EQ(core::jsonValueText(Json(true)), "true");
    EXPECT_EQ(core::jsonValueText(Json(7)), "7");
    EXPECT_EQ(core::jsonValueText(parsed(R"({"b":1,"a":"x/y"})")), R"({"a":"x\/y","b":1})");
}

TEST(ParseJson, GivesNoValueForInvalidText)
{
    // The last entry is built with an explicit length of 5, so its zero byte and the closing
    // bracket really reach the parser.
    const std::string invalid[] = {
        "",
        "   ",
        "{",
        R"({"a":1,})",
        "[1] x",
        "{'a':1}",
        "nul",
        "01",
        "\"\xFF\"",    // invalid UTF-8
        R"("\ud800")", // lone surrogate escape
        R"("\u12")",   // short escape at the end
        "\"abc",       // unterminated
        std::string("[1,\0]", 5),
    };
    for (const auto &text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(core::parseJson(text).has_value());
    }
    EXPECT_EQ(parsed("5"), 5);
    // Exactly MAX_JSON_DEPTH levels are accepted and one more is refused. The later string of 1000
    // brackets also holds an escaped quote, so the depth count must not take that quote for the
    // end of the string.
    const size_t limit = core::MAX_JSON_DEPTH;
    EXPECT_TRUE(core::parseJson(std::string(limit, '[') + std::string(limit, ']')).has_value());
    EXPECT_FALSE(core::parseJson(std::string(limit + 1, '[') + std::string(limit + 1, ']')).has_value());
    EXPECT_FALSE(core::parseJson(std::string(100000, '{')).has_value());
    // brackets inside strings do not count
    EXPECT_TRUE(core::parseJson("[\"" + std::string(1000, '[') + "\\\"\"]").has_value());
    EXPECT_EQ(parsed("\"x\""), "x");
    // The text "null" is a value in its own right, unlike invalid text, for which parseJson gives
    // no value at all.
    EXPECT_TRUE(parsed("null").is_null());
}
