// The open-API request byte for byte (Base64 and MD5 computed with Python) and the
// reply rules of CardSnToCardNo, against a fake HTTP client.
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/open_api_client.h"
#include "support/test_support.h"
#include "fake_cloud_http.h"

namespace {

const char APP_ID[] = "hzn-open-0001";
const char SECRET[] = "5d8925676647adfcc9ab893add63e5de";

} // namespace

TEST(OpenApiRequest, SortedMembersWithSignOverAppIdBodyAndSecret)
{
    // body = base64('{"member_idcardsn":"A1B2C3D4","org_id":1001}'),
    // sign = md5("hzn-open-0001" + body + secret).
    EXPECT_EQ(core::BuildOpenApiRequest(R"({"member_idcardsn":"A1B2C3D4","org_id":1001})", APP_ID, SECRET, 1700000000),
              R"({"app_id":"hzn-open-0001","body":"eyJtZW1iZXJfaWRjYXJkc24iOiJBMUIyQzNENCIsIm9yZ19pZCI6MTAwMX0=",)"
              R"("sign":"84824e5d96033fa61cc3604fad4b899d","time":1700000000})");
}

TEST(OpenApiRequest, BodyIsTheBase64OfTheCodePage936Text)
{
    // body = base64 of the gbk bytes of '{"name":"读卡R8"}' (its "/" written "\/"), sign = md5(app id +
    // body + secret).
    EXPECT_EQ(core::BuildOpenApiRequest(R"({"name":"读卡R8"})", APP_ID, SECRET, 1700000000),
              R"({"app_id":"hzn-open-0001","body":"eyJuYW1lIjoitsG\/qFI4In0=",)"
              R"("sign":"91db809e76af1c11b2ecbf4efc441aef","time":1700000000})");
}

TEST(CardSnToCardNo, PostsGetCardSnWithBlanksForPlusSigns)
{
    // CardSnToCardNo takes no time argument, so the clock is held still for it.
    testsupport::FixedClock clock(1700000000);
    testsupport::FakeCloudHttp http;
    http.replies.push_back(R"({"s":0,"d":{"member_cardno":"1000000001"}})");
    core::OpenApiClient client(http, "cloud.test", APP_ID, SECRET);

    // This serial is chosen because the Base64 of its request contains a "+"; an ordinary one such
    // as "A1B2C3D4" would not show the change to a blank.
    EXPECT_EQ(client.CardSnToCardNo("A1>>>", 1001), "1000000001");
    ASSERT_EQ(http.posts.size(), 1u);
    EXPECT_EQ(http.posts[0].url, "http://cloud.test/open/get-card-sn");
    // base64('{"member_idcardsn":"A1>>>","org_id":1001}') has a "+" that travels as a blank.
    const std::string body = http.posts[0].body;
    // rfind with position 0 tests whether the text starts with the given prefix. The comparison
    // stops after the body, so sign and time are not checked here.
    EXPECT_EQ(body.rfind(
                  R"({"app_id":"hzn-open-0001","body":"eyJtZW1iZXJfaWRjYXJkc24iOiJBMT4 PiIsIm9yZ19pZCI6MTAwMX0=",)", 0),
              0u)
        << body;
}

TEST(CardSnToCardNo, ReplyRules)
{
    // A debug line is expected only for a reply whose s is present and not 0, and it carries the
    // message from m decoded to UTF-8. A missing card number, a missing s and a transport error
    // all give the empty text without a line.
    struct Row
    {
        const char *name;
        const char *reply;
        const char *cardNo;
        const char *debugLine; // nullptr: no line
    } rows[] = {
        {"found", R"({"s":0,"m":"","d":{"member_cardno":"2000000002","member_no":"M2"}})", "2000000002", nullptr},
        {"d as text", R"({"s":0,"d":"{\"member_cardno\":\"2000000003\"}"})", "2000000003", nullptr},
        {"no card number", R"({"s":0,"d":{"member_no":"M2"}})", "", nullptr},
        {"refused", R"({"s":1,"m":"card sn not found"})", "", "Web CardSN to CardNo fail, Error=card sn not found"},
        {"refused with Chinese message", R"({"s":2,"m":"\u65e0\u6b64\u5361"})", "",
         "Web CardSN to CardNo fail, Error=\xE6\x97\xA0\xE6\xAD\xA4\xE5\x8D\xA1"},
        {"no s", R"({"d":{"member_cardno":"2000000002"}})", "", nullptr},
        {"transport failure", "--SendMassageHttp Error=Connection refused", "", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::FakeCloudHttp http;
        http.replies.push_back(row.reply);
        core::OpenApiClient client(http, "cloud.test", APP_ID, SECRET);
        std::vector<core::LogLine> lines;
        // The callback writes into the local lines by reference, so it must be unsubscribed before
        // the next pass of the loop destroys that vector. The check in between is an EXPECT, which
        // does not leave the test early on a mismatch.
        const int handle = core::logger().subscribe([&lines](const core::LogLine &line) { lines.push_back(line); });
        EXPECT_EQ(client.CardSnToCardNo("A1B2C3D4", 1001), row.cardNo);
        core::logger().unsubscribe(handle);
        if (row.debugLine) {
            // ASSERT, because lines[0] must not be read from an empty vector.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, row.debugLine);
            EXPECT_EQ(lines[0].view, "mmDebug");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(CardSnToCardNo, AnAppIdThatTheUrlPassRefusesGivesEmptyWithoutPosting)
{
    testsupport::FakeCloudHttp http;
    // "%zz" is not a valid percent escape, so the request cannot be prepared. The two entry points
    // differ here: CardSnToCardNo turns the failure into an empty text, while CallOpenApi lets the
    // std::runtime_error reach its caller.
    core::OpenApiClient client(http, "cloud.test", "app%zz", SECRET);
    EXPECT_EQ(client.CardSnToCardNo("A1B2C3D4", 1001), "");
    EXPECT_TRUE(http.posts.empty());
    EXPECT_THROW(client.CallOpenApi("get-card-sn", "{}"), std::runtime_error);
}
