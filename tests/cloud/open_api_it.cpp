// CardSnToCardNo through the open API against the cloud stand-in, which checks the
// request's sign on its side.
#include "cloud_it_support.h"
#include "cloudsim/sim_codec.h"
#include "core/cloud_http_client.h"
#include "core/dev_ctrl_request.h"
#include "core/open_api_client.h"

using cloudit::CloudSimTest;

TEST_F(CloudSimTest, CardSnToCardNoThroughTheOpenApi)
{
    struct Row
    {
        const char *name;
        const char *secret;
        const char *serial;
        const char *cardNo;
        const char *debugLine; // nullptr: none
        // Stays true for the unknown serial: the sign is in order there and the lookup itself
        // fails.
        bool signedOk;
    } rows[] = {
        {"known serial", "5d41402abc4b2a76b9719d911017c592", "A1B2C3D4", "1000000001", nullptr, true},
        {"unknown serial with a plus in body", "5d41402abc4b2a76b9719d911017c592", "A1>>>", "",
         "Web CardSN to CardNo fail, Error=card sn not found", true},
        {"wrong secret", "00000000000000000000000000000000", "A1B2C3D4", "",
         "Web CardSN to CardNo fail, Error=sign is wrong", false},
    };
    core::CloudHttpClient http;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        core::OpenApiClient client(http, host(), "hzn-open-0001", row.secret);
        // Built anew for each row and before the call, so the lines counted below belong to this
        // row.
        cloudit::LogCapture log;
        EXPECT_EQ(client.CardSnToCardNo(row.serial, 1001), row.cardNo);
        const auto request = sim->lastRequest();
        // A request is recorded even when its sign is refused. Without one the dereferences below
        // would be invalid, so the test ends here.
        ASSERT_TRUE(request);
        EXPECT_EQ(request->path, "/open/get-card-sn");
        EXPECT_EQ(request->innerText, std::string(R"({"member_idcardsn":")") + row.serial + R"(","org_id":1001})");
        EXPECT_EQ(request->signatureOk, row.signedOk);
        // The secret goes into the sign but is not sent as a member.
        EXPECT_EQ(cloudit::memberNames(request->envelope),
                  (std::vector<std::string>{"app_id", "body", "sign", "time"}));
        const auto lines = log.lines();
        if (row.debugLine) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, row.debugLine);
            EXPECT_EQ(lines[0].view, "mmDebug");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// The stand-in reads the open API's body as the cloud does: Base64 of code page 936 text.
TEST_F(CloudSimTest, OpenApiBodyArrivesInCodePage936AndOtherBytesAreRefused)
{
    core::CloudHttpClient http;
    core::OpenApiClient client(http, host(), "hzn-open-0001", "5d41402abc4b2a76b9719d911017c592");
    const auto reply = core::ParseDevCtrlReply(client.CallOpenApi("get-card-sn", R"({"member_idcardsn":"读卡"})"));
    ASSERT_TRUE(reply);
    auto request = sim->lastRequest();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->signatureOk);
    EXPECT_EQ(request->innerText, R"({"member_idcardsn":"读卡"})");
    // Two bytes for each Chinese character, where the UTF-8 text given to the client has three.
    EXPECT_EQ(request->innerBytes, "{\"member_idcardsn\":\"\xB6\xC1\xBF\xA8\"}");

    // A correctly signed body whose bytes are no code page 936 text (a lead byte before the
    // closing quote) is refused.
    const std::string base64 = cloudsim::base64Encode("{\"member_idcardsn\":\"\xB6\"}");
    // The envelope is put together by hand because CallOpenApi encodes the text itself. The sign
    // is computed over the Base64 text, so it matches and the refusal must come from the body.
    const nlohmann::json raw = {
        {"app_id", "hzn-open-0001"},
        {"body", base64},
        {"sign", cloudsim::openApiSign("hzn-open-0001", base64, "5d41402abc4b2a76b9719d911017c592")},
        {"time", 1700000000}};
    const auto refused =
        core::ParseDevCtrlReply(http.SendMassageHttp(sim->baseUrl() + "/open/get-card-sn", raw.dump()));
    ASSERT_TRUE(refused);
    EXPECT_EQ(core::replyStatus(*refused), cloudsim::CloudSim::S_BAD_REQUEST);
    EXPECT_EQ(core::replyMessage(*refused), "body: text is not code page 936");
}
