// The device-control calls against a fake HTTP client: the inner objects and the
// envelope byte for byte (Base64 and MD5 computed with Python), the card-member rule,
// and the reply mapping tables of CallDevInterface and the order queries.
#include <gtest/gtest.h>

#include <memory>

#include "core/dev_ctrl_calls.h"
#include "core/dev_ctrl_request.h"
#include "core/json_compact_writer.h"
#include "core/shared_tables.h"
#include "support/test_support.h"
#include "fake_cloud_http.h"

namespace {

// The fixed clock returns this value, so it shows up as "t" in the envelopes and as v_datime in
// the order queries.
constexpr int64_t NOW = 1700000000;
// Index into MachTable. It has to stay below MACH_TABLE_SIZE, which the slot test uses as the
// first index that is refused.
constexpr int32_t SLOT = 1005;
// A day count that the inner object carries as Unix seconds: 36526 - 25569 = 10957 days since
// 1970, times 86400 gives the 946684800 expected as v_datime. No time zone shift is applied.
constexpr double Y2000 = 36526.0; // 2000-01-01 00:00:00
// ReplyText after an accepted reply with no message and no ticket members: absent texts become ""
// and absent numbers 0, with the names in sorted order.
const char EMPTY_TICKET[] =
    R"({"sReturnMsg":"","v_ticket_name":"","v_ticket_num":0,"v_ticket_remain":0,"v_ticket_time":0,"v_ticket_type":""})";

// A call test queues a reply in http, runs a method of calls, then checks the returned code, the
// caller's result object and the device row in tables. The request's Slot picks the device row,
// and that row's ShopSlot picks the shop whose ids, token and key go into the envelope.
class DevCtrlCallsTest : public ::testing::Test
{
protected:
    // Besides the run by the framework before a test, the table loops call this by hand so that no
    // row sees device fields written by the row before. It does not clear http, so recorded posts
    // add up over a loop.
    void SetUp() override
    {
        core::TMachRec &device = tables->MachTable[SLOT];
        device.Id = 9001;
        device.DevGoodsId = 42;
        // Must match the ShopConfigTable index filled below; otherwise the envelope would carry
        // another shop's ids and key.
        device.ShopSlot = 2;
        device.OrderCode = "OLD";
        device.PayPending = 1;
        // Starts at 1 so that a reply clearing it is visible. Tests that must see it being set put
        // it to 0 first.
        device.PayStatusKnown = 1;
        // A QueryOrder reply with status 300 sets this flag and the amount, so both go back to
        // zero between rows.
        device.OrderQueryFlag = 0;
        device.OrderQueryAmount = 0;
        core::TShopConfig &shop = tables->ShopConfigTable[2];
        shop.OrgId = 1001;
        shop.DevId = 501;
        shop.AccessToken = "tok-1001-a1b2c3";
        shop.SignKey = "SK1001-7c9e6679f1";
    }

    core::TMachRec &device() { return tables->MachTable[SLOT]; }

    // ReaderId is left unset here, which makes the inner object fall back to the device's Id,
    // 9001. SaleGoodsId 99 differs from the device's DevGoodsId 42, so the output shows which of
    // the two was taken.
    static core::DevInterfaceRequest coinIn()
    {
        core::DevInterfaceRequest r;
        r.MemberId = 11;
        r.CardNo = "1000000001";
        r.TransTime = Y2000;
        r.ReaderNo = "R001";
        r.DeviceNo = "D01";
        r.TransSort = "in_coin";
        r.RecordSort = "real_coin";
        r.Num = 2;
        r.Amount = 2.5;
        r.UserId = 7;
        r.OrgId = 1001;
        r.DevTransSn = 15;
        r.CardTransSn = 3;
        r.SaleGoodsId = 99;
        r.Slot = SLOT;
        return r;
    }

    // The caller's variables before the call: values no starting value equals.
    static core::DevInterfaceResult callerValues()
    {
        // CallDevInterface resets these fields before it reads a reply, except BalanceSort and
        // LessCoin. That is why 77 and 33 reappear in the expected results wherever the reply does
        // not supply them, while a leftover 999 or "junk" means a reset was missed.
        return {.BalanceSort = 77,
                .Balance = 999,
                .CoinQty1 = 999,
                .CoinQty2 = 999,
                .PTicketQty = 999,
                .TicketQty = 999,
                .FeeAmt = 999,
                .ExtraAmt = 999,
                .LessCoin = 33,
                .ReplyText = "junk"};
    }

    testsupport::FixedClock clock{NOW};
    // Must be declared before calls, whose initializer dereferences this pointer; members are
    // built in the order of declaration. The same order is needed for http.
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    testsupport::FakeCloudHttp http;
    core::DevCtrlCalls calls{*tables, http, "cloud.test:18080"};
};

// Compares field by field so a failure names the field that differs. A field added to
// DevInterfaceResult goes unchecked until it gets a line here. Expected values that a row leaves
// out take the struct's own defaults.
void expectResult(const core::DevInterfaceResult &got, const core::DevInterfaceResult &want)
{
    EXPECT_EQ(got.BalanceSort, want.BalanceSort);
    EXPECT_DOUBLE_EQ(got.Balance, want.Balance);
    EXPECT_DOUBLE_EQ(got.CoinQty1, want.CoinQty1);
    EXPECT_DOUBLE_EQ(got.CoinQty2, want.CoinQty2);
    EXPECT_EQ(got.PTicketQty, want.PTicketQty);
    EXPECT_EQ(got.TicketQty, want.TicketQty);
    EXPECT_DOUBLE_EQ(got.FeeAmt, want.FeeAmt);
    EXPECT_DOUBLE_EQ(got.ExtraAmt, want.ExtraAmt);
    EXPECT_EQ(got.LessCoin, want.LessCoin);
    EXPECT_EQ(got.ReplyText, want.ReplyText);
}

} // namespace

// An empty card or a first character of 0, 1 or 2 gives v_card_num with media 10, or 11 for an id
// card. A leading 3 switches the member to v_ticket_num with media 30, 5 gives 13, and other
// characters give 0. The id card flag does not change the result for 3, 5, 4 or a letter.
TEST(CardMemberFor, ChoosesMemberAndMediaByFirstCharacter)
{
    struct Row
    {
        const char *card;
        bool idCard;
        const char *member;
        int32_t media;
    } rows[] = {
        {"", false, "v_card_num", 10},           {"", true, "v_card_num", 11},
        {"0123456789", false, "v_card_num", 10}, {"1000000001", true, "v_card_num", 11},
        {"2000000002", false, "v_card_num", 10}, {"3000000003", true, "v_ticket_num", 30},
        {"5000000005", true, "v_card_num", 13},  {"4000000004", true, "v_card_num", 0},
        {"A1B2", false, "v_card_num", 0},        {"CC1234", true, "v_card_num", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.card) + (row.idCard ? " id card" : ""));
        const core::CardMember member = core::CardMemberFor(row.card, row.idCard);
        // The name is a C string, so the characters have to be compared; EXPECT_EQ would compare
        // the two addresses.
        EXPECT_STREQ(member.name, row.member);
        EXPECT_EQ(member.media, row.media);
    }
}

// Fixes the member names, their sorted order and the number format, since the envelope's digest
// depends on this exact text. v_reader_id 9001 comes from the device row because the request names
// no reader, and v_goods_id 42 is the device's goods, not the request's 99.
TEST_F(DevCtrlCallsTest, CardFormInnerObject)
{
    EXPECT_EQ(core::writeCompactJson(core::BuildDevInterfaceInner(coinIn(), device(), tables->ShopConfigTable[2])),
              R"({"v_amount":2.5,"v_card_media":10,"v_card_num":"1000000001","v_card_trans_sn":3,)"
              R"("v_datime":946684800,"v_dev_trans_sn":15,"v_device_id":0,"v_device_no":"D01","v_goods_id":42,)"
              R"("v_member_id":11,"v_num":2,"v_org_id":1001,"v_reader_id":9001,"v_reader_no":"R001",)"
              R"("v_record_sort":"real_coin","v_repeat":0,"v_trans_sort":"in_coin","v_user_id":7})");
}

// In this form CardNo travels as v_pay_code, Num as v_goods_qty and Amount as v_goods_amt, and the
// shop's DevId appears as v_radar_id. The member, user, organisation, device and card media
// members are absent.
TEST_F(DevCtrlCallsTest, PaymentFormSendsPayCodeAndGoodsMembersOnly)
{
    core::DevInterfaceRequest r = coinIn();
    r.TransSort = "mobile_pay";
    r.RecordSort = "money";
    r.CardNo = "134567890123456789";
    r.Num = 1;
    r.Amount = 12.5;
    // A reader id given in the request wins over the device's Id, so 77 is sent and not 9001.
    r.ReaderId = 77;
    EXPECT_EQ(core::writeCompactJson(core::BuildDevInterfaceInner(r, device(), tables->ShopConfigTable[2])),
              R"({"v_card_trans_sn":3,"v_datime":946684800,"v_dev_trans_sn":15,"v_goods_amt":12.5,"v_goods_id":42,)"
              R"("v_goods_qty":1,"v_pay_code":"134567890123456789","v_radar_id":501,"v_reader_id":77,)"
              R"("v_reader_no":"R001","v_record_sort":"money","v_trans_sort":"mobile_pay"})");
}

// The goods id depends on the start of TransSort: "goods_sale" and "goods_sale_x" send the
// request's SaleGoodsId 99, while "goods_sal" is one letter short and sends the device's 42.
TEST_F(DevCtrlCallsTest, GoodsIdOfSalesAndCardMembers)
{
    struct Row
    {
        const char *sort;
        const char *card;
        bool idCard;
        int64_t goodsId;
        const char *member;
        int64_t media;
    } rows[] = {
        {"goods_sale", "1000000001", false, 99, "v_card_num", 10},
        {"goods_sale_x", "", true, 99, "v_card_num", 11},
        {"in_coin", "3000000003", false, 42, "v_ticket_num", 30},
        {"goods_sal", "X9", false, 42, "v_card_num", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.sort);
        core::DevInterfaceRequest r = coinIn();
        r.TransSort = row.sort;
        r.CardNo = row.card;
        r.IdCardFlag = row.idCard;
        const core::Json inner = core::BuildDevInterfaceInner(r, device(), tables->ShopConfigTable[2]);
        // at() throws when the member is missing, so an absent name fails the test too, not just a
        // wrong value.
        EXPECT_EQ(inner.at("v_goods_id").get<int64_t>(), row.goodsId);
        EXPECT_EQ(inner.at(row.member).get<std::string>(), row.card);
        EXPECT_EQ(inner.at("v_card_media").get<int64_t>(), row.media);
        // Picks the other of the two card members and checks that it is absent, as an inner object
        // carries one of them at a time.
        EXPECT_EQ(inner.count(std::string(row.member) == "v_card_num" ? "v_ticket_num" : "v_card_num"), 0u);
    }
}

// Two times travel in this post: "t" is the clock's NOW, while v_datime inside d comes from the
// request's TransTime. The ids, token and key belong to shop 2, reached through the device row.
TEST_F(DevCtrlCallsTest, CallDevInterfacePostsTheDataModuleEnvelope)
{
    http.replies.push_back(R"({"s":0,"d":{}})");
    core::DevInterfaceResult result;
    calls.CallDevInterface(coinIn(), result);
    // Stops the test here if nothing was posted, because the lines below index posts[0].
    ASSERT_EQ(http.posts.size(), 1u);
    EXPECT_EQ(http.posts[0].url, "http://cloud.test:18080/admin/dev-ctrl");
    // d: Base64 of the card-form inner text above; k: digest of that inner text.
    EXPECT_EQ(http.posts[0].body,
              R"({"access_token":"tok-1001-a1b2c3","c":"dev_interface","d":")"
              "eyJ2X2Ftb3VudCI6Mi41LCJ2X2NhcmRfbWVkaWEiOjEwLCJ2X2NhcmRfbnVtIjoiMTAwMDAwMDAwMSIsInZfY2FyZF90cmFuc19zbiI6"
              "Mywidl9kYXRpbWUiOjk0NjY4NDgwMCwidl9kZXZfdHJhbnNfc24iOjE1LCJ2X2RldmljZV9pZCI6MCwidl9kZXZpY2Vfbm8iOiJEMDEi"
              "LCJ2X2dvb2RzX2lkIjo0Miwidl9tZW1iZXJfaWQiOjExLCJ2X251bSI6Miwidl9vcmdfaWQiOjEwMDEsInZfcmVhZGVyX2lkIjo5MDAx"
              "LCJ2X3JlYWRlcl9ubyI6IlIwMDEiLCJ2X3JlY29yZF9zb3J0IjoicmVhbF9jb2luIiwidl9yZXBlYXQiOjAsInZfdHJhbnNfc29ydCI6"
              "ImluX2NvaW4iLCJ2X3VzZXJfaWQiOjd9"
              R"(","k":"8a16540f5bfdbdeacf5b91b2ca641f53","m":"","oc":1001,"radar_id":501,"s":0,"t":1700000000})");
}

// With s 0 the code is v_return, or 0 when that is absent. A status such as 3 gives -100 and
// leaves the members of d unread, so v_balance 5 does not reach Balance, and ReplyText holds just
// the message, or "{}" without one.
TEST_F(DevCtrlCallsTest, CallDevInterfaceReplyMapping)
{
    // Two values here test a choice. v_balance_sort is cut to a signed 16-bit number, so 65537
    // becomes 1, and 65535 in a later row becomes -1. v_signal_qty 5 takes precedence over
    // v_less_coin 2 for LessCoin.
    const std::string allMembers =
        R"({"s":0,"m":"ok","d":{"v_coin_qty1":10.5,"v_coin_qty2":2,"v_ticket_qty":30,"v_fee_amt":0.5,)"
        R"("v_pticket_qty":4,"v_less_coin":2,"v_signal_qty":5,"v_balance_sort":65537,"v_balance":88,)"
        R"("v_ticket_type":"T1","v_ticket_name":"Day pass","v_ticket_num":3,"v_ticket_time":60,"v_ticket_remain":2}})";
    struct Row
    {
        const char *name;
        std::string reply;
        int32_t code;
        core::DevInterfaceResult want;
        // The defaults of these three describe a device row the reply did not touch. Only a row
        // that changes the order code or payment state spells them out.
        const char *orderCode = "OLD";
        uint8_t payPending = 1;
        uint8_t payKnown = 0;
    } rows[] = {
        {"empty result", R"({"s":0,"m":"","d":{}})", 0, {.BalanceSort = 77, .LessCoin = 33, .ReplyText = EMPTY_TICKET}},
        {"v_return wins",
         R"({"s":0,"d":{"v_return":7,"v_balance":12.5}})",
         7,
         {.BalanceSort = 77, .Balance = 12.5, .LessCoin = 33, .ReplyText = EMPTY_TICKET}},
        {"every member",
         allMembers,
         0,
         {.BalanceSort = 1,
          .Balance = 88,
          .CoinQty1 = 10.5,
          .CoinQty2 = 2,
          .PTicketQty = 4,
          .TicketQty = 30,
          .FeeAmt = 0.5,
          .LessCoin = 5,
          .ReplyText = R"({"sReturnMsg":"ok","v_ticket_name":"Day pass","v_ticket_num":3,"v_ticket_remain":2,)"
                       R"("v_ticket_time":60,"v_ticket_type":"T1"})"}},
        {"less coin alone",
         R"({"s":0,"d":{"v_less_coin":2}})",
         0,
         {.BalanceSort = 77, .LessCoin = 2, .ReplyText = EMPTY_TICKET}},
        {"negative balance sort",
         R"({"s":0,"d":{"v_balance_sort":65535}})",
         0,
         {.BalanceSort = -1, .LessCoin = 33, .ReplyText = EMPTY_TICKET}},
        {"no s reads as 0",
         R"({"d":{"v_return":4}})",
         4,
         {.BalanceSort = 77, .LessCoin = 33, .ReplyText = EMPTY_TICKET}},
        {"d as text",
         R"({"s":0,"d":"{\"v_return\":5}"})",
         5,
         {.BalanceSort = 77, .LessCoin = 33, .ReplyText = EMPTY_TICKET}},
        {"escapes decoded by the parser",
         R"({"s":0,"m":"\u6210\u529f","d":{"v_ticket_name":"a\u0022b"}})",
         0,
         {.BalanceSort = 77,
          .LessCoin = 33,
          .ReplyText = "{\"sReturnMsg\":\"\xE6\x88\x90\xE5\x8A\x9F\",\"v_ticket_name\":\"a\\\"b\",\"v_ticket_num\":0,"
                       "\"v_ticket_remain\":0,\"v_ticket_time\":0,\"v_ticket_type\":\"\"}"}},
        {"refusal with m",
         R"({"s":3,"m":"x","d":{"v_return":0,"v_balance":5}})",
         -100,
         {.BalanceSort = 77, .LessCoin = 33, .ReplyText = R"({"sReturnMsg":"x"})"}},
        {"refusal without m", R"({"s":3})", -100, {.BalanceSort = 77, .LessCoin = 33, .ReplyText = "{}"}},
        {"order code and paid",
         R"({"s":0,"d":{"order_code":"OC9","pay_status":1}})",
         0,
         {.BalanceSort = 77, .LessCoin = 33, .ReplyText = EMPTY_TICKET},
         "OC9",
         0,
         1},
        {"other pay status",
         R"({"s":0,"d":{"pay_status":0}})",
         0,
         {.BalanceSort = 77, .LessCoin = 33, .ReplyText = EMPTY_TICKET}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        // SetUp leaves this at 1, which would hide the change made by pay_status 1. That status
        // also clears PayPending, whereas pay_status 0 leaves both as they were.
        device().PayStatusKnown = 0;
        // Assigning replaces the whole queue, so a reply left from an earlier row cannot answer
        // this call.
        http.replies = {row.reply};
        core::DevInterfaceResult result = callerValues();
        EXPECT_EQ(calls.CallDevInterface(coinIn(), result), row.code);
        expectResult(result, row.want);
        EXPECT_EQ(device().OrderCode, row.orderCode);
        EXPECT_EQ(device().PayPending, row.payPending);
        EXPECT_EQ(device().PayStatusKnown, row.payKnown);
    }
}

// The caller's variables are already reset when the reply is read, so after the exception they
// hold starting values and not the old ones. The device row keeps its order code and pending flag.
TEST_F(DevCtrlCallsTest, UnreadableReplyThrowsAfterStartingValuesOnly)
{
    // A transport failure arrives as plain text, which fails to parse like the array does. With s
    // 0, or no s at all, d must be an object or text holding one; a refusal such as {"s":3} needs
    // no d and does not throw.
    const char *replies[] = {
        "--SendMassageHttp Error=Operation too slow",
        "[1,2]",
        R"({"s":0})",
        R"({"s":0,"d":5})",
        R"({"m":"no s, no d"})",
    };
    for (const char *reply : replies) {
        SCOPED_TRACE(reply);
        SetUp();
        http.replies = {reply};
        core::DevInterfaceResult result = callerValues();
        EXPECT_THROW(calls.CallDevInterface(coinIn(), result), core::DevCtrlError);
        expectResult(result, {.BalanceSort = 77, .LessCoin = 33, .ReplyText = ""});
        EXPECT_EQ(device().OrderCode, "OLD");
        EXPECT_EQ(device().PayPending, 1);
    }
}

TEST_F(DevCtrlCallsTest, SlotOutsideTheTablesThrowsWithoutPosting)
{
    core::DevInterfaceRequest r = coinIn();
    // The table size is the first index past the end, so this pins the upper bound exactly.
    r.Slot = core::MACH_TABLE_SIZE;
    core::DevInterfaceResult result = callerValues();
    EXPECT_THROW(calls.CallDevInterface(r, result), core::DevCtrlError);
    // The reset of the result comes before the slot check, so "junk" is gone even though the call
    // failed.
    EXPECT_EQ(result.ReplyText, "");
    // The device slot is valid now, but its shop index lies outside the shop table, and that must
    // be caught before a post is built.
    device().ShopSlot = 11;
    EXPECT_THROW(calls.QueryOrderPayStatus({.Slot = SLOT}), core::DevCtrlError);
    EXPECT_TRUE(http.posts.empty());
}

// The envelope of this query has no "c" member at all, unlike the one of CallDevInterface and
// QueryOrder.
TEST_F(DevCtrlCallsTest, QueryOrderPayStatusPostsWithoutCommand)
{
    http.replies = {R"({"s":2})"};
    const core::OrderQueryRequest request{.TransSort = "mobile_pay",
                                          .RecordSort = "money",
                                          .PayCode = "P1",
                                          .OrderId = "O1",
                                          .ReaderNo = "R001",
                                          .GoodsId = 5,
                                          .ReaderId = 0,
                                          .GoodsQty = 1,
                                          .Slot = SLOT,
                                          .GoodsAmt = 3.5};
    EXPECT_EQ(calls.QueryOrderPayStatus(request), -1);
    // The query builder takes the time as an argument and gets no device row, so v_reader_id stays
    // at the request's 0 without a fallback to 9001.
    EXPECT_EQ(core::writeCompactJson(core::BuildOrderQueryInner(request, tables->ShopConfigTable[2], NOW)),
              R"({"v_datime":1700000000,"v_goods_amt":3.5,"v_goods_id":5,"v_goods_qty":1,"v_order_id":"O1",)"
              R"("v_pay_code":"P1","v_radar_id":501,"v_reader_id":0,"v_reader_no":"R001",)"
              R"("v_record_sort":"money","v_trans_sort":"mobile_pay"})");
    ASSERT_EQ(http.posts.size(), 1u);
    // The leading quote in the pattern keeps it from matching "oc":, and the inner object cannot
    // match because it is Base64 text.
    EXPECT_EQ(http.posts[0].body.find(R"("c":)"), std::string::npos) << http.posts[0].body;
    EXPECT_NE(http.posts[0].body.find(R"("oc":1001)"), std::string::npos);
}

// The device starts as pending 1, known 1. Pay status 1 gives 0 and 1, status 0 gives 1 and 0,
// status 2 clears both, and 9 or a missing status changes neither. Text and number are read alike.
// A missing order_id empties OrderCode, whereas CallDevInterface keeps the old code when
// order_code is absent.
TEST_F(DevCtrlCallsTest, QueryOrderPayStatusReplyMapping)
{
    struct Row
    {
        const char *reply;
        int32_t code;
        const char *orderCode;
        uint8_t pending;
        uint8_t known;
    } rows[] = {
        {R"({"s":0,"d":{"order_id":"A7","pay_status":"1"}})", 0, "A7", 0, 1},
        {R"({"s":0,"d":{"order_id":"A7","pay_status":1}})", 0, "A7", 0, 1},
        {R"({"s":0,"d":{"order_id":"A7","pay_status":"0"}})", 0, "A7", 1, 0},
        {R"({"s":0,"d":{"order_id":"A7","pay_status":"2"}})", 0, "A7", 0, 0},
        {R"({"s":0,"d":{"order_id":"A7","pay_status":"9"}})", 0, "A7", 1, 1},
        {R"({"s":0,"d":{}})", 0, "", 1, 1},
        {R"({"s":1,"m":"wait"})", 0, "OLD", 1, 0},
        {R"({"s":2})", -1, "OLD", 1, 1},
        {R"({"s":404})", -100, "OLD", 1, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reply);
        SetUp();
        http.replies = {row.reply};
        EXPECT_EQ(calls.QueryOrderPayStatus({.OrderId = "A7", .Slot = SLOT}), row.code);
        EXPECT_EQ(device().OrderCode, row.orderCode);
        EXPECT_EQ(device().PayPending, row.pending);
        EXPECT_EQ(device().PayStatusKnown, row.known);
    }
    // An accepted status without d and an unreadable text both throw before the order code is
    // written.
    for (const char *reply : {R"({"s":0})", "not json"}) {
        SCOPED_TRACE(reply);
        SetUp();
        http.replies = {reply};
        EXPECT_THROW(calls.QueryOrderPayStatus({.Slot = SLOT}), core::DevCtrlError);
        EXPECT_EQ(device().OrderCode, "OLD");
    }
}

// Status 300 returns -2 and is the one case here that fills the result and sets the device's query
// flag and amount. Its absent members overwrite the caller's values with 0 and "". Status 1
// returns -1, and 7 returns -100.
TEST_F(DevCtrlCallsTest, QueryOrderReplyMapping)
{
    struct Row
    {
        const char *reply;
        int32_t code;
        // {9, 9, "s", "e"} equals what the caller passes in, so it means the result was left
        // alone.
        core::OrderQueryResult want;
        uint8_t known;
        uint8_t queryFlag;
        double queryAmount;
    } rows[] = {
        {R"({"s":0,"d":{"pay_status":1}})", 0, {9, 9, "s", "e"}, 1, 0, 0},
        {R"({"s":0,"d":{"pay_status":2}})", 0, {9, 9, "s", "e"}, 0, 0, 0},
        {R"({"s":1,"m":"used"})", -1, {9, 9, "s", "e"}, 0, 0, 0},
        {R"({"s":300,"d":{"ot_amount":12.5,"ot_time":35,"st":"10:00","et":"12:35"}})",
         -2,
         {12.5, 35, "10:00", "12:35"},
         0,
         1,
         12.5},
        {R"({"s":300,"d":{}})", -2, {0, 0, "", ""}, 0, 1, 0},
        {R"({"s":7})", -100, {9, 9, "s", "e"}, 0, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reply);
        SetUp();
        device().PayStatusKnown = 0;
        http.replies = {row.reply};
        core::OrderQueryResult result{9, 9, "s", "e"};
        EXPECT_EQ(calls.QueryOrder({.OrderId = "T1", .Slot = SLOT}, result), row.code);
        EXPECT_DOUBLE_EQ(result.OtAmount, row.want.OtAmount);
        EXPECT_EQ(result.OtTime, row.want.OtTime);
        EXPECT_EQ(result.StartText, row.want.StartText);
        EXPECT_EQ(result.EndText, row.want.EndText);
        EXPECT_EQ(device().PayStatusKnown, row.known);
        EXPECT_EQ(device().OrderQueryFlag, row.queryFlag);
        EXPECT_DOUBLE_EQ(device().OrderQueryAmount, row.queryAmount);
        // Posts pile up over the rows, so back() is the one from this row. This query does send a
        // command, unlike QueryOrderPayStatus.
        EXPECT_NE(http.posts.back().body.find(R"("c":"dev_interface")"), std::string::npos);
    }
    // Status 300 needs d just as 0 does, and a text d that is not a JSON object counts as missing.
    // The exception comes before the result or the query flag changes.
    for (const char *reply : {R"({"s":300})", R"({"s":0,"d":"x"})"}) {
        SCOPED_TRACE(reply);
        SetUp();
        http.replies = {reply};
        core::OrderQueryResult result{9, 9, "s", "e"};
        EXPECT_THROW(calls.QueryOrder({.Slot = SLOT}, result), core::DevCtrlError);
        EXPECT_EQ(result.StartText, "s");
        EXPECT_EQ(device().OrderQueryFlag, 0);
    }
}

// Members absent from the reply keep the caller's values; there is no reset first as in
// CallDevInterface.
TEST_F(DevCtrlCallsTest, GetPrintOrderReplyMapping)
{
    // Filled by position, as are the expected rows below, so reordering the struct's fields would
    // silently shift the texts.
    const core::PrintOrderResult before{"org", "dev", "st", "et", "goods", "pay", "amt", "num", "name", 8, 9};
    // Each goods element overwrites the one before, so of three the last name and quantity remain.
    // An element that is no object, such as 7, is skipped, and one without goods_qty leaves the
    // quantity at 8. A numeric total_amt of 38.5 is stored as the text "38.5".
    struct Row
    {
        const char *name;
        const char *reply;
        int32_t code;
        core::PrintOrderResult want;
    } rows[] = {
        {"three goods keep the last",
         R"({"s":0,"d":{"org_cname":"Shop","dev_cname":"Kiosk","st":"a","et":"b","pay_type":"wx","total_qty":6,)"
         R"("total_amt":38.5,"call_num":"A17","call_name":"Lee","goods":[{"goods_cname":"g1","goods_qty":1},)"
         R"({"goods_cname":"g2","goods_qty":2},{"goods_cname":"\u53ef\u4e50","goods_qty":3}]}})",
         0,
         {"Shop", "Kiosk", "a", "b", "\xE5\x8F\xAF\xE4\xB9\x90", "wx", "38.5", "A17", "Lee", 3, 6}},
        {"only present members",
         R"({"s":0,"d":{"dev_cname":"K2","goods":"none"}})",
         0,
         {"org", "K2", "st", "et", "goods", "pay", "amt", "num", "name", 8, 9}},
        {"goods element without qty",
         R"({"s":0,"d":{"goods":[{"goods_cname":"g1"},7]}})",
         0,
         {"org", "dev", "st", "et", "g1", "pay", "amt", "num", "name", 8, 9}},
        {"refusal", R"({"s":1,"d":{"org_cname":"X"}})", -100, before},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        http.replies = {row.reply};
        core::PrintOrderResult result = before;
        EXPECT_EQ(calls.GetPrintOrder({.ReaderNo = "R001", .OrderId = "PO-1", .ReaderId = 9001, .Slot = SLOT}, result),
                  row.code);
        EXPECT_EQ(result.OrgName, row.want.OrgName);
        EXPECT_EQ(result.DevName, row.want.DevName);
        EXPECT_EQ(result.StartText, row.want.StartText);
        EXPECT_EQ(result.EndText, row.want.EndText);
        EXPECT_EQ(result.PrintGoodsName, row.want.PrintGoodsName);
        EXPECT_EQ(result.PayType, row.want.PayType);
        EXPECT_EQ(result.TotalAmt, row.want.TotalAmt);
        EXPECT_EQ(result.CallNum, row.want.CallNum);
        EXPECT_EQ(result.CallName, row.want.CallName);
        EXPECT_EQ(result.PrintGoodsQty, row.want.PrintGoodsQty);
        EXPECT_EQ(result.TotalQty, row.want.TotalQty);
    }
    // The request's Slot serves to find the shop and is not part of the inner text.
    EXPECT_EQ(core::writeCompactJson(core::BuildPrintOrderInner({"R001", "PO-1", 9001, SLOT}, NOW)),
              R"({"v_datime":1700000000,"v_order_id":"PO-1","v_reader_id":9001,"v_reader_no":"R001",)"
              R"("v_record_sort":"order","v_trans_sort":"print_order"})");
    EXPECT_EQ(http.posts.back().body.find(R"("c":)"), std::string::npos);
}
