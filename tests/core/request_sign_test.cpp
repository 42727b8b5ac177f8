// The object signers and digest routines over texts whose flattened form and MD5 were
// computed outside (printf '%s' '<flattened>' | md5sum), MD5Hex against RFC 1321 and the
// form URL encoding.
#include <gtest/gtest.h>

#include <string>

#include "core/request_sign.h"
#include "support/test_support.h"

namespace {

// A test key in the format of the installation's key.
const std::string KEY = "0123456789abcdef0123456789abcdef";

// The sign key is shared by the whole process, so the destructor sets it back to empty and later
// tests do not inherit it. It does not restore an earlier key, so two of these must not be nested.
class ScopedSignKey
{
public:
    explicit ScopedSignKey(const std::string &key) { core::SetRequestSignKey(key); }
    ~ScopedSignKey() { core::SetRequestSignKey(std::string()); }
};

} // namespace

TEST(SignRequest, AddsTimestampAndSignInSortedPlaces)
{
    // The request has no timestamp of its own, so one is taken from the clock; a running clock
    // would change the sign every second.
    testsupport::FixedClock clock(1700000000);
    ScopedSignKey key(KEY);
    // order_no=A1&shop_id=7&timestamp=1700000000&key=<KEY>
    EXPECT_EQ(core::SignRequest(R"({"shop_id":"7","order_no":"A1"})"),
              R"({"order_no":"A1","shop_id":"7","sign":"b101eba82631752512761b4bc266b7ba","timestamp":"1700000000"})");
}

TEST(SignRequestWithKey, FlattensWrittenObjectAsTheCloudDoes)
{
    testsupport::FixedClock clock(1700000000);
    struct Case
    {
        const char *name;
        const char *text;
        const char *signedText;
    };
    // Flattening turns the quote-colon-quote between a name and a text value into "=". A number
    // has no quote after the colon, so timestamp":1700000001 goes into the hash with its quote and
    // colon. The cloud computes the same odd text, so tidying it would break the sign.
    const Case cases[] = {
        // a=1&timestamp":1700000001&key=<KEY>
        {"old sign dropped, numeric timestamp kept with its colon",
         R"({"a":"1","sign":"anything","timestamp":1700000001})",
         R"({"a":"1","sign":"adb9892be5530d448e033a0fa0b7d748","timestamp":1700000001})"},
        // p=a\/b&q=say \"hi\"&timestamp=1&key=<KEY>
        {"slash and quote hashed with the writer's backslashes", R"({"q":"say \"hi\"","p":"a/b","timestamp":"1"})",
         R"({"p":"a\/b","q":"say \"hi\"","sign":"c9ae4ea7bad7542f958d427409b59855","timestamp":"1"})"},
        // name=??&timestamp=1&key=<KEY>
        {"one ? per Chinese character", "{\"name\":\"\xE4\xB8\xAD\xE6\x96\x87\",\"timestamp\":\"1\"}",
         "{\"name\":\"\xE4\xB8\xAD\xE6\x96\x87\",\"sign\":\"f85096ab01150da243d0cbf6e3edfbe2\",\"timestamp\":\"1\"}"},
        // Sign=old&timestamp=1&key=<KEY>: only the exact name "sign" is removed, and the new
        // value goes under the stored name
        {"differently cased Sign", R"({"Sign":"old","timestamp":"1"})",
         R"({"Sign":"ac6877891d6e0e49b32290b3ec3d5d3b","timestamp":"1"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::SignRequestWithKey(c.text, KEY), c.signedText);
    }
}

TEST(SignRequestWithKey, GivesEmptyTextForNonObjects)
{
    // "[1]" and "\"x\"" are valid JSON but not objects, "{\"a\":" is cut off, and the others do
    // not parse at all. Each gives empty text instead of an exception.
    for (const char *text : {"", "[1]", "\"x\"", "{\"a\":", "not json"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(core::SignRequestWithKey(text, KEY), "");
    }
}

TEST(SignCloudRequestKey, HashesUrlEncodedFlatText)
{
    struct Case
    {
        const char *name;
        const char *text;
        const char *digest;
    };
    // Unlike SignRequestWithKey, this digest is taken over the URL-encoded flat text, and an empty
    // text is hashed with the key instead of refused. The last three cases share one digest:
    // blanks, tabs and line breaks are dropped before hashing, even inside a value, so "x y" and
    // "xy" sign alike.
    const Case cases[] = {
        // %26key%3D<KEY>
        {"empty text", "", "5dd70673fff58eefcd744b3b4599bd93"},
        // name%3D%E4%B8%AD%E6%96%87%26key%3D<KEY>
        {"Chinese value as UTF-8 bytes", "{\"name\":\"\xE4\xB8\xAD\xE6\x96\x87\"}", "29e1f50baed55396d4430a5707feb8a7"},
        // a%3D1%26b%3A%7Bc%3D2%7D%26key%3D<KEY>: the outer closing brace stays
        {"nested object", R"({"a":"1","b":{"c":"2"}})", "df9d2c469ba177f47d2655e10d42327c"},
        // n%3A5%2Cs%3Dx%26key%3D<KEY>
        {"number member keeps colon and comma", R"({"n":5,"s":"x"})", "141dd07bc0a6db6d272cdc96437476ff"},
        // a%3Dxy%26b%3Dz%26key%3D<KEY>
        {"flat object", R"({"a":"xy","b":"z"})", "80cb862a7596ccc088d20b2911a3f2c8"},
        {"blanks, line breaks and tabs dropped", " {\"a\":\"x y\",\r\n\t\"b\":\"z\"}\n",
         "80cb862a7596ccc088d20b2911a3f2c8"},
        {"line breaks inside values dropped", "{\"a\":\"x\r\ny\",\"b\":\"\tz\"}", "80cb862a7596ccc088d20b2911a3f2c8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::SignCloudRequestKey(c.text, KEY), c.digest);
    }
}

TEST(SignCloudRequest, UsesRequestSignKey)
{
    ScopedSignKey key(KEY);
    // The same digest as the flat object above, where the key was passed in: the two functions
    // differ only in where the key comes from.
    EXPECT_EQ(core::SignCloudRequest(R"({"a":"xy","b":"z"})"), "80cb862a7596ccc088d20b2911a3f2c8");
}

TEST(MD5Hex, MatchesRfc1321Vectors)
{
    struct Case
    {
        const char *text;
        const char *digest;
    };
    // The last two texts have 62 and 80 characters. With its padding each needs a second 64-byte
    // block, which the shorter ones do not reach.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::MD5Hex(c.text), c.digest);
    }
}

TEST(MD5Hex, HashesEachNonAsciiCharacterAsQuestionMark)
{
    // printf '%s' '??abc' | md5sum
    EXPECT_EQ(core::MD5Hex("\xE5\xAF\x86\xE7\xA0\x81"
                           "abc"),
              "ee7a6a183456a35937fbdc3027bd9436");
    EXPECT_EQ(core::MD5Hex("\xE5\xAF\x86\xE7\xA0\x81"
                           "abc"),
              core::MD5Hex("??abc"));
    EXPECT_EQ(core::MD5Hex("\xFF\xFE"
                           "abc"),
              core::MD5Hex("??abc")); // stray bytes too
}

TEST(UrlEncodeForm, KeepsUnreservedSetAndEncodesOtherBytes)
{
    struct Case
    {
        // std::string rather than const char *, because one case contains a zero byte that would
        // end a C string; that case also passes its length of 2.
        std::string bytes;
        std::string encoded;
    };
    // A blank becomes "+", so a real plus sign has to be written as %2B. The hex digits are upper
    // case, which matters because SignCloudRequestKey hashes encoded text. "~" is encoded, while
    // characters such as "*", "@" and "$" stay.
    const Case cases[] = {
        {"AZaz09*@._-$!'()", "AZaz09*@._-$!'()"}, {"a b", "a+b"},
        {"=&/+:,", "%3D%26%2F%2B%3A%2C"},         {"~%\"{}", "%7E%25%22%7B%7D"},
        {std::string("\0\xFF", 2), "%00%FF"},     {"\xE4\xB8\xAD", "%E4%B8%AD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(core::UrlEncodeForm(c.bytes), c.encoded);
    }
}
