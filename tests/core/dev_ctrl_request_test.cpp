// DevCtrlRequest and the envelope forms, byte for byte against texts worked out by hand
// (Base64 and MD5 digests computed with Python's base64/hashlib), and the reply readers.
#include <gtest/gtest.h>

#include "core/dev_ctrl_request.h"
#include "core/shop_table.h"
#include "support/test_support.h"
#include "fake_cloud_http.h"

namespace {

// Passed straight to the envelope builders, and fed to the clock where DevCtrlRequest reads the
// time itself.
constexpr int64_t NOW = 1700000000;

// All ids and the token are set, so the envelope has each optional member.
core::TShopConfig fullShop()
{
    core::TShopConfig shop;
    shop.OrgId = 1001;
    shop.DevId = 501;
    shop.AccessToken = "tok-1001-a1b2c3";
    shop.SignKey = "SK1001-7c9e6679f1";
    return shop;
}

// Only the key is set. The zero ids and empty token are what the envelope builders treat
// differently: one drops them, the other writes them.
core::TShopConfig emptyShop()
{
    core::TShopConfig shop;
    shop.SignKey = "SK1001-7c9e6679f1";
    return shop;
}

} // namespace

// The digest input is encoded as one piece, separators included:
// "eyJhIjoiMSJ9%26key%3DSK1001-7c9e6679f1". Encoding only the values would give another k.
TEST(DevCtrlEnvelope, WritesEveryMemberInSortedOrderWithKOverTheBase64Text)
{
    // d = base64('{"a":"1"}'), k = md5 of the form-encoded "eyJhIjoiMSJ9&key=SK1001-7c9e6679f1".
    EXPECT_EQ(core::BuildDevCtrlEnvelope(fullShop(), "DevCtrlAPI", R"({"a":"1"})", NOW),
              R"({"access_token":"tok-1001-a1b2c3","c":"DevCtrlAPI","d":"eyJhIjoiMSJ9",)"
              R"("k":"1bd034323a677dd9dc4111edc6e18476","m":"","oc":1001,"radar_id":501,"s":0,"t":1700000000})");
}

// Both envelope forms carry the same d but sign different things: the first signs the Base64 text,
// the second the readable members. The two Chinese characters take 4 bytes in d, where UTF-8 would
// take 6, so skipping the conversion changes d and the first k.
TEST(DevCtrlEnvelope, InnerTextTravelsAndIsSignedInCodePage936)
{
    // d = base64 of the gbk bytes of '{"v_reader_no":"读卡R8"}' (读卡 = B6 C1 BF A8), k over d.
    const std::string inner = R"({"v_reader_no":"读卡R8"})";
    EXPECT_EQ(core::BuildDevCtrlEnvelope(fullShop(), "DevCtrlAPI", inner, NOW),
              R"({"access_token":"tok-1001-a1b2c3","c":"DevCtrlAPI","d":"eyJ2X3JlYWRlcl9ubyI6IrbBv6hSOCJ9",)"
              R"("k":"1692e385f9f0ca4531aa264da7d91036","m":"","oc":1001,"radar_id":501,"s":0,"t":1700000000})");
    // The data module's k covers the inner text as the cloud reads it back: the URL-encoded
    // UTF-8 of "v_reader_no=读卡R8&key=KEY0".
    core::TShopConfig shop;
    shop.SignKey = "KEY0";
    const std::string envelope = core::BuildDataModuleEnvelope(shop, std::string("dev_interface"), inner, NOW);
    EXPECT_NE(envelope.find(R"("d":"eyJ2X3JlYWRlcl9ubyI6IrbBv6hSOCJ9","k":"c8e4e045c1dba5a977111026cce6cd4a")"),
              std::string::npos)
        << envelope;
}

TEST(DevCtrlEnvelope, LeavesOutZeroIdsAndEmptyTokenAndSignsEmptyInnerAsKeyAlone)
{
    // k = md5("%26key%3DSK1001-7c9e6679f1").
    EXPECT_EQ(core::BuildDevCtrlEnvelope(emptyShop(), "DevCtrlAPI", "", NOW),
              R"({"c":"DevCtrlAPI","d":"","k":"9c069e7eb4074ed799ef1d72547851f7","m":"","s":0,"t":1700000000})");
}

// The signed text is the members as name=value pairs and not the JSON itself, so quotes and braces
// do not enter k.
TEST(DevCtrlEnvelope, DataModuleFormKeepsZeroIdsAndEmptyTokenAndSignsTheInnerText)
{
    core::TShopConfig shop;
    shop.SignKey = "KEY0";
    // Shared by both expectations below: d and k are the same with and without a command, which
    // shows that "c" is not covered by the digest.
    const std::string inner = R"({"v_trans_sort":"in_coin"})";
    // k = md5 of the form-encoded "v_trans_sort=in_coin&key=KEY0".
    const std::string members = R"("d":"eyJ2X3RyYW5zX3NvcnQiOiJpbl9jb2luIn0=","k":"0f01c76b4237cfc50ea6ed7706e9c59a",)"
                                R"("m":"","oc":0,"radar_id":0,"s":0,"t":1700000000})";
    EXPECT_EQ(core::BuildDataModuleEnvelope(shop, std::string("dev_interface"), inner, NOW),
              R"({"access_token":"","c":"dev_interface",)" + members);
    // With nullopt the "c" member is left out entirely and not written as an empty text.
    EXPECT_EQ(core::BuildDataModuleEnvelope(shop, std::nullopt, inner, NOW), R"({"access_token":"",)" + members);
}

TEST(DevCtrlRequest, PostsUrlDecodedEnvelopeToDevCtrlPathWithBlanksForPlusSigns)
{
    // DevCtrlRequest takes no time argument, so the clock must be fixed before the call for "t"
    // and the whole body to be predictable.
    testsupport::FixedClock clock(NOW);
    testsupport::FakeCloudHttp http;
    http.replies.push_back(R"({"s":0,"m":"\u6210\u529f","d":{}})");

    // The value ">>>" is chosen because its Base64 text contains a "+", the character that URL
    // decoding turns into a blank.
    const std::string reply =
        core::DevCtrlRequest(http, "cloud.example:8080", fullShop(), "DevCtrlAPI", R"({"v":">>>"})");

    // The reply comes back as received: no \u pass over the text.
    EXPECT_EQ(reply, R"({"s":0,"m":"\u6210\u529f","d":{}})");
    ASSERT_EQ(http.posts.size(), 1u);
    EXPECT_EQ(http.posts[0].url, "http://cloud.example:8080/admin/dev-ctrl");
    // d = "eyJ2IjoiPj4+In0=" travels with a blank for "+" and keeps its "="; k was taken
    // over the text with "+".
    EXPECT_EQ(http.posts[0].body,
              R"({"access_token":"tok-1001-a1b2c3","c":"DevCtrlAPI","d":"eyJ2IjoiPj4 In0=",)"
              R"("k":"c379d42f7f34f39bf81c7ef00bd0262a","m":"","oc":1001,"radar_id":501,"s":0,"t":1700000000})");
}

// Decoding runs over the finished envelope, so the token is affected as well: "%41" in it becomes
// "A", and "a%41b" is sent as "aAb".
TEST(DevCtrlRequest, PercentEscapesOfTheTokenAreDecodedAndABadOneStopsThePost)
{
    testsupport::FixedClock clock(NOW);
    testsupport::FakeCloudHttp http;
    http.replies.push_back("{}");
    core::TShopConfig shop = emptyShop();

    shop.AccessToken = "a%41b";
    core::DevCtrlRequest(http, "h", shop, "x", "");
    ASSERT_EQ(http.posts.size(), 1u);
    EXPECT_NE(http.posts[0].body.find(R"("access_token":"aAb")"), std::string::npos) << http.posts[0].body;

    // The "o" after the percent sign is no hex digit, so decoding throws. This happens before the
    // post, which is why one queued reply is enough and the post count stays at 1.
    shop.AccessToken = "50%off";
    // Caught by hand because the message text is checked too, which EXPECT_THROW alone does not
    // do.
    try {
        core::DevCtrlRequest(http, "h", shop, "x", "");
        FAIL() << "no error";
    } catch (const core::DevCtrlError &e) {
        EXPECT_STREQ(e.what(), "Invalid hex digit in URL");
    }
    EXPECT_EQ(http.posts.size(), 1u);
}

// A trailing slash on the host is dropped so the path does not start with two. The scheme is
// recognised in either letter case and kept as written.
TEST(CloudApiUrl, AddsHttpToABareHostAndKeepsAConfiguredScheme)
{
    struct Row
    {
        const char *host;
        const char *url;
    } rows[] = {
        {"api.example.com", "http://api.example.com/admin/dev-ctrl"},
        {"127.0.0.1:18080", "http://127.0.0.1:18080/admin/dev-ctrl"},
        {"http://api.example.com/", "http://api.example.com/admin/dev-ctrl"},
        {"https://api.example.com", "https://api.example.com/admin/dev-ctrl"},
        {"HTTPS://api.example.com", "HTTPS://api.example.com/admin/dev-ctrl"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(core::CloudApiUrl(row.host, core::DEV_CTRL_PATH), row.url);
    }
}

// Valid JSON is not enough: an array is refused like plain text or an empty reply. A d that
// arrives as text is parsed a second time, so its v_return 7 reads like that of a nested object.
TEST(DevCtrlReply, ParsesObjectsOnlyAndDecodesEscapesInsideStrings)
{
    EXPECT_FALSE(core::ParseDevCtrlReply("--SendMassageHttp Error=Connection refused"));
    EXPECT_FALSE(core::ParseDevCtrlReply("[1,2]"));
    EXPECT_FALSE(core::ParseDevCtrlReply(""));

    // An escaped quote stays inside its string; a Thai letter (not in code page 936) stays.
    const auto reply = core::ParseDevCtrlReply(R"({"s":0,"m":"a\u0022b \u4e2d \u0e01","d":"{\"v_return\":7}"})");
    // The reply is dereferenced below, so the test has to stop here if parsing failed.
    ASSERT_TRUE(reply);
    EXPECT_EQ(core::replyMessage(*reply), "a\"b \xE4\xB8\xAD \xE0\xB8\x81");
    const auto d = core::replyData(*reply);
    ASSERT_TRUE(d);
    EXPECT_EQ(core::jsonAsInteger(d->at("v_return")), 7);
}

// The status accepts text and cuts fractions, so "3" reads as 3 and 1.9 as 1. A message counts as
// present even when m is null. Data exists only when d is an object or text that parses to one, so
// "[1]" and 5 give none.
TEST(DevCtrlReply, StatusAndDataRules)
{
    struct Row
    {
        const char *reply;
        int64_t s;
        bool hasMessage;
        bool hasData;
    } rows[] = {
        {R"({"s":0,"d":{}})", 0, false, true},       {R"({"m":"x","d":{"a":1}})", 0, true, true}, // no s reads as 0
        {R"({"s":"3","m":null})", 3, true, false},   {R"({"s":300,"d":"not json"})", 300, false, false},
        {R"({"s":1.9,"d":"[1]"})", 1, false, false}, {R"({"s":0,"d":5})", 0, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reply);
        const auto reply = core::ParseDevCtrlReply(row.reply);
        ASSERT_TRUE(reply);
        EXPECT_EQ(core::replyStatus(*reply), row.s);
        EXPECT_EQ(core::replyHasMessage(*reply), row.hasMessage);
        EXPECT_EQ(core::replyData(*reply).has_value(), row.hasData);
    }
}

// Integers are cut toward zero, also from text: "2.5" reads as 2. Unreadable text, null and
// objects give 0 and do not throw. 65537 stays whole here, so the cut to 16 bits for the balance
// sort belongs to CallDevInterface.
TEST(DevCtrlReply, LenientNumberReadings)
{
    struct Row
    {
        const char *value;
        int64_t integer;
        double number;
    } rows[] = {
        {"7", 7, 7.0},       {"-2", -2, -2.0},  {"7.9", 7, 7.9},           {"\"12\"", 12, 12.0},
        {"\"2.5\"", 2, 2.5}, {"\"x\"", 0, 0.0}, {"true", 1, 1.0},          {"null", 0, 0.0},
        {"\"\"", 0, 0.0},    {"{}", 0, 0.0},    {"65537", 65537, 65537.0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        // The parser accepts objects only, so the bare value is wrapped in one under the name "v".
        const auto value = core::ParseDevCtrlReply(std::string(R"({"v":)") + row.value + "}");
        ASSERT_TRUE(value);
        EXPECT_EQ(core::jsonAsInteger(value->at("v")), row.integer);
        EXPECT_DOUBLE_EQ(core::jsonAsDouble(value->at("v")), row.number);
    }
}
