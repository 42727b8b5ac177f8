// The ticket, partner and order calls against a fake HTTP client (signatures computed with
// Python's hashlib), and the terminal reply signature.
#include <gtest/gtest.h>

#include "core/http_reply_sign.h"
#include "core/json_compact_writer.h"
#include "core/request_sign.h"
#include "core/shared_tables.h"
#include "core/ticket_api_client.h"
#include "support/test_support.h"
#include "fake_cloud_http.h"

namespace {

// The signatures written out below were computed with this key and the fixed time, so changing
// either one breaks them.
const char KEY[] = "0123456789abcdef0123456789abcdef";

core::CloudApiEndpoints endpoints()
{
    core::CloudApiEndpoints e;
    e.orderApiHost = "order.test";
    e.ticketApiHost = "http://ticket.test/";
    e.testApiHost = "testapi.test";
    e.deviceApiHost = "device.test";
    e.partnerServer = "partner.test";
    e.partnerAccountId = "ENT-1";
    e.partnerStoreCode = "S-9";
    return e;
}

// Gives each test new tables, a recording HTTP fake and a fixed time. Shops are in slots 0 and 2
// with a gap between them, and slot 2 holds "uuid-1", so a mixed-up slot number shows in the
// request body.
class TicketCalls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The signing key is set through a free function and not through the client, so it has to
        // be in place before a test sends its first signed request.
        core::SetRequestSignKey(KEY);
        tables = std::make_unique<core::SharedTables>();
        tables->ShopConfigTable[0].ShopUuid = "uuid-0";
        tables->ShopConfigTable[0].CustomerNo = "12345678";
        tables->ShopConfigTable[2].ShopUuid = "uuid-1";
        tables->ShopConfigTable[2].CustomerNo = "00000001";
    }

    // Requests carry this time as their timestamp, and it enters the signatures.
    testsupport::FixedClock clock{1700000000};
    // Replies are used up in the order they are queued, and a post without a queued reply counts
    // as a failed transfer. Posts are recorded either way.
    testsupport::FakeCloudHttp http;
    std::unique_ptr<core::SharedTables> tables;
};

} // namespace

// The reply must be a JSON object whose own status is 200, as number or text. Looking for "200" in
// the text would wrongly accept the message "used 200 times", the number 1200 and the transport
// error line.
TEST(TicketReply, AcceptedOnlyByStatusMember)
{
    const struct
    {
        const char *reply;
        bool accepted;
    } rows[] = {
        {R"({"status":200,"msg":"ok"})", true},
        {R"({"status":"200"})", true},
        {R"({"status":400,"msg":"used 200 times"})", false},
        {R"({"code":200})", false},
        {"1200", false},
        {"", false},
        {"--SendMassageHttp Error=200", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reply);
        EXPECT_EQ(core::TicketReplyAccepted(row.reply), row.accepted);
    }
}

TEST_F(TicketCalls, ConsumeSignsTheRequestAndChoosesTheHostByCustomerNumber)
{
    core::TicketApiClient client(*tables, http, endpoints());
    http.replies = {R"({"status":200})", R"({"status":500})"};
    // Slot 2 has customer number 00000001, which selects the test host and its own path. The next
    // call leaves out the slot, takes slot 0 with 12345678 and goes to the ticket host.
    EXPECT_EQ(client.ConsumeTicket("31000001", "1A2B3C05", 1, 2), 0);
    EXPECT_EQ(client.ConsumeTicket("31000001", "1A2B3C05", 2), -2);
    ASSERT_EQ(http.posts.size(), 2u);
    EXPECT_EQ(http.posts[0].url, "http://testapi.test/inner/ticket-consume-request");
    // The body is compared as a whole, so the order of the members and the numbers sent as text
    // are part of what is checked.
    EXPECT_EQ(http.posts[0].body, R"({"device_id":"1A2B3C05","event_type":"1","shop_id":"uuid-1",)"
                                  R"("sign":"32ac8eb600c06942e929594ba459896f","ticket_code":"31000001",)"
                                  R"("timestamp":"1700000000"})");
    EXPECT_EQ(http.posts[1].url, "http://ticket.test/inner/ticket/consumed");
}

TEST_F(TicketCalls, ShopSlotOfDeviceFindsTheLoadedDeviceBySerial)
{
    core::TMachRec &device = tables->MachTable[core::FIRST_DEVICE_SLOT + 3];
    device.ReaderNo = "R-4";
    device.ReaderSn = "1A2B3C05";
    device.ShopSlot = 2;
    // The slot is marked free but still has a serial number; the lookup must pass over it, so
    // 00000009 gives 0.
    tables->MachTable[core::FIRST_DEVICE_SLOT + 4].ReaderNo = core::FREE_SLOT_READER_NO;
    tables->MachTable[core::FIRST_DEVICE_SLOT + 4].ReaderSn = "00000009";
    core::TicketApiClient client(*tables, http, endpoints());
    // Slot 0 is the answer for an unknown or empty serial as well, so a caller cannot tell it from
    // a device that belongs to shop slot 0.
    const struct
    {
        const char *deviceId;
        int32_t shopSlot;
    } rows[] = {{"1A2B3C05", 2}, {"00000009", 0}, {"FFFFFFFF", 0}, {"", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.deviceId);
        EXPECT_EQ(client.ShopSlotOfDevice(row.deviceId), row.shopSlot);
    }
    http.replies = {R"({"status":200})"};
    EXPECT_EQ(client.ConsumeTicket("31000001", "1A2B3C05", 1, client.ShopSlotOfDevice("1A2B3C05")), 0);
    EXPECT_NE(http.posts.at(0).body.find(R"("shop_id":"uuid-1")"), std::string::npos);
}

TEST_F(TicketCalls, CheckFailsOnTransportFailureAndReportUseFollowsTheGameDataFlag)
{
    core::TicketApiClient client(*tables, http, endpoints());
    // No reply is queued, so the transfer fails and gives -2, the same result as a refused ticket
    // in the consume test.
    EXPECT_EQ(client.CheckTicket("31000001", "1A2B3C05", 1), -2);
    EXPECT_EQ(http.posts.at(0).url, "http://device.test/device/ticket-check");

    bool upload = false;
    // The flag is asked for through the callback at the time of each report, so changing upload
    // later takes effect without setting the callback again.
    client.setUploadGameData([&upload] { return upload; });
    EXPECT_FALSE(client.ReportTicketUse("31000001", 1, 0, 1));
    // Still only the post of CheckTicket: with the flag off, the report is not sent at all.
    EXPECT_EQ(http.posts.size(), 1u);
    upload = true;
    http.replies = {"{}"};
    // The report does go out this time, but "{}" has no status, so the result is false just as
    // when nothing was sent. The post count tells the two apart.
    EXPECT_FALSE(client.ReportTicketUse("31000001", 1, 0, 1));
    ASSERT_EQ(http.posts.size(), 2u);
    EXPECT_EQ(http.posts[1].url, "http://order.test/tovrang_ticket_use");
    EXPECT_NE(http.posts[1].body.find(R"("allow_times":"1","event_type":"1","left_times":"0","shop_id":"uuid-0")"),
              std::string::npos);
}

TEST_F(TicketCalls, ReportUseNamesTheShopOfTheDevice)
{
    core::TMachRec &device = tables->MachTable[core::FIRST_DEVICE_SLOT + 7];
    device.ReaderNo = "R-8";
    device.ReaderSn = "1A2B3C08";
    device.ShopSlot = 2;
    core::TicketApiClient client(*tables, http, endpoints());
    client.setUploadGameData([] { return true; });
    // The unknown serial falls back to slot 0, so its report goes out under uuid-0 and is not
    // dropped.
    const struct
    {
        const char *deviceId;
        const char *shopId;
    } rows[] = {{"1A2B3C08", R"("shop_id":"uuid-1")"}, {"FFFFFFFF", R"("shop_id":"uuid-0")"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.deviceId);
        // Recorded posts pile up across rows, so they are cleared to let index 0 be the post of
        // this row.
        http.posts.clear();
        http.replies = {"{}"};
        EXPECT_FALSE(client.ReportTicketUse("31000001", 1, 0, 1, client.ShopSlotOfDevice(row.deviceId)));
        ASSERT_EQ(http.posts.size(), 1u);
        EXPECT_NE(http.posts[0].body.find(row.shopId), std::string::npos) << http.posts[0].body;
    }
}

TEST_F(TicketCalls, PartnerCallAddsAccountStoreAndNonce)
{
    core::TicketApiClient client(*tables, http, endpoints());
    http.replies = {R"({"m":"\u6210\u529f"})"};
    // The escaped characters of the reply come back as UTF-8 text.
    EXPECT_EQ(client.CallPartnerApi("/vip/GateManage", R"({"code":"X"})"), R"({"m":"成功"})");
    ASSERT_EQ(http.posts.size(), 1u);
    EXPECT_EQ(http.posts[0].url, "http://partner.test:10102//vip/GateManage");
    // The nonce differs from call to call, so the body is parsed and checked by member, with a
    // range for the nonce, and not compared as one text.
    const auto body = core::parseJson(http.posts[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["enterprise_uid"], "ENT-1");
    EXPECT_EQ((*body)["StoreCode"], "S-9");
    EXPECT_GE((*body)["nonce"].get<int64_t>(), 0);
    EXPECT_LE((*body)["nonce"].get<int64_t>(), 65534);
    // Account, store and nonce are added to a parsed object, so a text that is not JSON gives an
    // empty result and no post.
    EXPECT_EQ(client.CallPartnerApi("/vip/GateManage", "not json"), "");
    EXPECT_EQ(http.posts.size(), 1u);
}

TEST_F(TicketCalls, StatusReportIsSignedAndRetriedOnce)
{
    core::OrderApiClient orders(http, "order.test");
    orders.ReportOrderStatus("P1", "1A2B3C05", 3, 0, 0, 0);
    ASSERT_EQ(http.posts.size(), 2u); // no reply queued: both attempts fail
    EXPECT_EQ(http.posts[0].url, "http://order.test/updateorderstatus");
    // Here the signature comes last, after the timestamp, unlike the ticket request, whose members
    // are in alphabetical order.
    EXPECT_EQ(http.posts[0].body, R"({"order_no":"P1","order_status":"3","timestamp":"1700000000",)"
                                  R"("sign":"ea1f8c08db07b6145644d733e6b25267"})");
    http.posts.clear();
    // A reply that is not JSON is enough to end the retry; only a failed transfer leads to the
    // second attempt.
    http.replies = {"ok"};
    orders.ReportOrderStatus("P1", "1A2B3C05", 4, 1, 0, 0);
    EXPECT_EQ(http.posts.size(), 1u);
}

TEST_F(TicketCalls, PosOrderWithoutRowPostsNothingAndPaymentsAreRecorded)
{
    core::OrderApiClient orders(http, "order.test");
    // Replaces the waiting between steps with nothing, so the test does not spend real time on it.
    orders.setPause([](int) {});
    // Stands in for the order table: only P1 has a row, and the timestamp passed in becomes part
    // of it, to be signed with the rest.
    orders.setOrderRowReader([](const std::string &no, const std::string &ts) {
        return no == "P1" ? R"({"order_no":"P1","timestamp":")" + ts + "\"}" : std::string();
    });
    orders.CreatePosOrder("web_order", "P9", "134567890123456789");
    EXPECT_TRUE(http.posts.empty());
    EXPECT_TRUE(orders.PendingPosPayments().empty());

    // Without a payment code the order is created, but no payment is posted or recorded.
    orders.CreatePosOrder("web_order", "P1", "");
    ASSERT_EQ(http.posts.size(), 1u);
    EXPECT_EQ(http.posts[0].url, "http://order.test/createposorder");
    // rfind with position 0 matches only at the start, so this checks the beginning of the body
    // and leaves the signature value open.
    EXPECT_EQ(http.posts[0].body.rfind(R"({"order_no":"P1","timestamp":"1700000000","sign":")", 0), 0u);
    EXPECT_TRUE(orders.PendingPosPayments().empty());

    orders.CreatePosOrder("web_order", "P1", "134567890123456789");
    // One post from the call before plus two from this one, create and then pay.
    ASSERT_EQ(http.posts.size(), 3u);
    EXPECT_EQ(http.posts[2].url, "http://order.test/payposorder");
    // No reply was queued, yet the payment is on the list: it is recorded without the server
    // having confirmed it.
    ASSERT_EQ(orders.PendingPosPayments().size(), 1u);
    EXPECT_EQ(orders.PendingPosPayments()[0].rfind("P1 134567890123456789 ", 0), 0u);

    std::string payType = "keep";
    EXPECT_FALSE(orders.QueryPosOrder("P1", "1", payType));
    // A failed query must leave the caller's pay type as it was.
    EXPECT_EQ(payType, "keep");
    EXPECT_FALSE(orders.IsCloudApiAlive(0));
}

TEST(HttpReplySign, FlattensNumbersLikeTextsAndKeepsTheTimestamp)
{
    // Members are put in alphabetical order and the old signature is replaced, while the given
    // timestamp stays and is not set to the current time.
    const std::string signed_ =
        core::SignHttpReply(R"({"c":"y","b":1,"a":"x","timestamp":"1700000000","sign":"old"})", "K");
    EXPECT_EQ(signed_, R"({"a":"x","b":1,"c":"y","sign":"079fae35842067aa96c9f1a10988e806","timestamp":"1700000000"})");
    // Flattening works on the text: ":" between quotes becomes "=" and "," between quotes becomes
    // "&". The number 1 has no quotes, so the characters around it stay as they are, and the other
    // side must build the same text to get the same signature.
    EXPECT_EQ(core::FlattenHttpReply(R"({"a":"x","b":1,"c":"y"})", false), R"(a=x&b":1,"c=y)");
    // Only an object can carry a signature member, so an array gives an empty text.
    EXPECT_EQ(core::SignHttpReply("[1]", "K"), "");
}
