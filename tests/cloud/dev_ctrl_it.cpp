// DevCtrlRequest and the data module's device-control calls against the cloud stand-in:
// what the peer receives (inner text, member order, k checked on its side), the booking
// results of its fixture, the order queries and print orders, and refusals.
#include <chrono>
#include <memory>

#include "cloud_it_support.h"
#include "cloudsim/sim_codec.h"
#include "core/cloud_http_client.h"
#include "core/dev_ctrl_calls.h"
#include "core/dev_ctrl_request.h"
#include "core/request_sign.h"
#include "core/shared_tables.h"
#include "support/test_support.h"

namespace {

constexpr int32_t SLOT = 1001;
// Days since 1899-12-30. Unix time 0 is day 25569, so this is 10957 days of 86400 s, the 946684800
// expected as v_datime below.
constexpr double Y2000 = 36526.0; // 2000-01-01 00:00:00

// Shop 1001 of tools/cloudsim/fixture.json.
core::TShopConfig fixtureShop()
{
    core::TShopConfig shop;
    shop.OrgId = 1001;
    shop.DevId = 501;
    shop.AccessToken = "tok-1001-a1b2c3";
    shop.SignKey = "SK1001-7c9e6679f1";
    return shop;
}

class DevCtrlIt : public cloudit::CloudSimTest
{
protected:
    void SetUp() override
    {
        CloudSimTest::SetUp();
        core::TMachRec &device = tables->MachTable[SLOT];
        device.Id = 9001;
        device.ReaderNo = "R001";
        device.DevGoodsId = 42;
        // An index into ShopConfigTable, not a shop id. It leads from the device to the shop entry
        // filled below.
        device.ShopSlot = 0;
        // Marks the order code so that tests can see whether a call replaced it. The two pay flags
        // below start at 1 for the same purpose.
        device.OrderCode = "OLD";
        device.PayPending = 1;
        device.PayStatusKnown = 1;
        tables->ShopConfigTable[0] = fixtureShop();
        calls = std::make_unique<core::DevCtrlCalls>(*tables, client, host());
    }

    core::TMachRec &device() { return tables->MachTable[SLOT]; }

    static core::DevInterfaceRequest booking(const std::string &sort, const std::string &card, double amount)
    {
        // ReaderId is not set here, so the call falls back to the Id of the device in the slot,
        // which is why 9001 shows up in the sent form.
        core::DevInterfaceRequest r;
        r.MemberId = 11;
        r.CardNo = card;
        r.TransTime = Y2000;
        r.ReaderNo = "R001";
        r.DeviceNo = "D01";
        r.TransSort = sort;
        r.RecordSort = "ele_coin";
        r.Num = 1;
        r.Amount = amount;
        r.UserId = 7;
        r.OrgId = 1001;
        r.DevTransSn = 15;
        r.CardTransSn = 3;
        r.Slot = SLOT;
        return r;
    }

    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    core::CloudHttpClient client;
    // Declared after the tables and the client it works with, so it is destroyed before them.
    std::unique_ptr<core::DevCtrlCalls> calls;
};

} // namespace

TEST(CloudSimCodec, DigestMatchesAnIndependentlyComputedValue)
{
    // md5 of "eyJhIjoiMSJ9%26key%3DSK1001-7c9e6679f1", computed with Python's hashlib.
    EXPECT_EQ(cloudsim::cloudDigest("eyJhIjoiMSJ9", "SK1001-7c9e6679f1"), "1bd034323a677dd9dc4111edc6e18476");
    // The "+" is a base64 digit here and decodes to part of ">>>".
    EXPECT_EQ(cloudsim::base64Decode("eyJ2IjoiPj4+In0="), R"({"v":">>>"})");
    // The same text with "+" turned into a space, as form decoding would do, must be refused
    // instead of being decoded with the space skipped.
    EXPECT_FALSE(cloudsim::base64Decode("eyJ2IjoiPj4 In0="));
}

TEST(CloudSimCodec, ReadsCodePage936AndDigestsTheTextItReceived)
{
    using testsupport::fromHex;
    // {"v_reader_no":"读卡R8"} in code page 936 (Python's gbk codec: 读卡 = B6 C1 BF A8); the
    // digest is md5 of the URL-encoded UTF-8 of "v_reader_no=读卡R8&key=K1" (hashlib).
    const std::string gbk = "{\"v_reader_no\":\"" + fromHex("B6 C1 BF A8") + "R8\"}";
    EXPECT_EQ(cloudsim::gbkToUtf8(gbk), std::optional<std::string>("{\"v_reader_no\":\"读卡R8\"}"));
    // The digest is taken over the UTF-8 form, so the bytes are converted back from code page 936
    // before hashing. Bytes that cannot be converted give an empty digest, as checked below.
    EXPECT_EQ(cloudsim::cloudDigest(gbk, "K1"), "5b58ba5d1e88dd776f205e27de714160");
    EXPECT_EQ(cloudsim::utf8ToGbk("操作员"), std::optional<std::string>(fromHex("B2 D9 D7 F7 D4 B1")));
    // Not code page 936: a lead byte without its trail byte, a character code page 936 lacks.
    EXPECT_FALSE(cloudsim::gbkToUtf8(fromHex("41 B6")));
    EXPECT_EQ(cloudsim::cloudDigest(fromHex("41 B6"), "K1"), "");
    EXPECT_FALSE(cloudsim::utf8ToGbk("\xF0\x9F\x98\x80"));
}

TEST_F(DevCtrlIt, DevCtrlRequestArrivesWithItsInnerTextAndAValidK)
{
    sim->onCommand("DevCtrlAPI", [](const cloudsim::DevCtrlContext &ctx) {
        return cloudsim::SimReply{0, "登录成功", {{"shop", ctx.shop ? ctx.shop->name : ""}}};
    });
    // In code page 936 the first ">" is byte 20 and closes a group of three. Its low six bits are
    // 62, which plain base64 writes as "+", so this text puts the check on d below to work.
    const std::string inner = "{\"name\":\"\xE4\xB8\xAD\xE6\x96\x87\",\"v\":\">>>\"}";
    const std::string reply = core::DevCtrlRequest(client, host(), fixtureShop(), "DevCtrlAPI", inner);

    const auto request = sim->lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/admin/dev-ctrl");
    EXPECT_TRUE(request->signatureOk);
    // DevCtrlRequest signs the base64 text, whereas the booking calls sign the inner text itself.
    // The peer accepts both and reports which one matched.
    EXPECT_EQ(request->signedOver, "base64");
    EXPECT_EQ(request->command, "DevCtrlAPI");
    EXPECT_EQ(request->innerText, inner);
    // "中文" left the centre in code page 936.
    EXPECT_EQ(testsupport::toSpacedHex(request->innerBytes),
              testsupport::toSpacedHex("{\"name\":\"\xD6\xD0\xCE\xC4\",\"v\":\">>>\"}"));
    // The envelope keeps the order in which members arrived, so this fixes their order as well as
    // their names.
    EXPECT_EQ(cloudit::memberNames(request->envelope),
              (std::vector<std::string>{"access_token", "c", "d", "k", "m", "oc", "radar_id", "s", "t"}));
    EXPECT_EQ(request->envelope["d"].get<std::string>().find('+'), std::string::npos);

    // The stand-in writes non-ASCII as \u escapes; the parser decodes them.
    EXPECT_NE(reply.find("\\u"), std::string::npos) << reply;
    const auto parsed = core::ParseDevCtrlReply(reply);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(core::replyStatus(*parsed), 0);
    EXPECT_EQ(core::replyMessage(*parsed), "登录成功");
    EXPECT_EQ(core::replyData(*parsed)->at("shop").get<std::string>(), "演示门店");
}

TEST_F(DevCtrlIt, ShopWithoutIdsSendsOnlyTheFixedMembers)
{
    // Organisation id, device id and token keep their defaults, so oc, radar_id and access_token
    // must be left out of the envelope, not sent empty.
    core::TShopConfig shop;
    shop.SignKey = "0fabf4db4fc9e28984e52b5d08b5f9df"; // the stand-in's login key
    core::DevCtrlRequest(client, host(), shop, "DevCtrlAPI", "");
    const auto request = sim->lastRequest();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->signatureOk);
    EXPECT_EQ(cloudit::memberNames(request->envelope), (std::vector<std::string>{"c", "d", "k", "m", "s", "t"}));
    EXPECT_EQ(request->innerText, "");
}

TEST_F(DevCtrlIt, WrongSignatureIsRefusedByThePeer)
{
    // Changes a local copy, which serves the direct request alone. CallDevInterface takes its key
    // from the shared table, so that entry is spoiled separately further down.
    core::TShopConfig shop = fixtureShop();
    shop.SignKey = "not-the-key";
    const auto reply = core::ParseDevCtrlReply(core::DevCtrlRequest(client, host(), shop, "DevCtrlAPI", "{}"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(core::replyStatus(*reply), cloudsim::CloudSim::S_BAD_SIGNATURE);
    EXPECT_EQ(core::replyMessage(*reply), "signature k is wrong");

    tables->ShopConfigTable[0].SignKey = "not-the-key";
    core::DevInterfaceResult result;
    // A reply whose s is not 0 becomes -100, and ReplyText is cut down to the cloud's message.
    EXPECT_EQ(calls->CallDevInterface(booking("in_coin", "1000000001", 1), result), -100);
    EXPECT_EQ(result.ReplyText, R"({"sReturnMsg":"signature k is wrong"})");
    EXPECT_FALSE(sim->lastRequest()->signatureOk);
    // The fixture's balance is still 100, so the refusal came before anything was booked.
    sim->withFixture([](cloudsim::Fixture &f) { EXPECT_DOUBLE_EQ(f.findMember("1000000001")->coin, 100); });
}

TEST_F(DevCtrlIt, CallDevInterfaceSendsTheCardFormSignedOverTheInnerText)
{
    core::DevInterfaceResult result;
    EXPECT_EQ(calls->CallDevInterface(booking("in_coin", "1000000001", 2), result), 0);
    const auto request = sim->lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->signedOver, "inner");
    EXPECT_EQ(request->command, "dev_interface");
    // Shows where the values come from: v_reader_id 9001 and v_goods_id 42 are the device
    // record's, most others the request's. Members stand in alphabetical order, and k covers this
    // exact text, so a change of order or number format changes the signature too.
    EXPECT_EQ(request->innerText,
              R"({"v_amount":2,"v_card_media":10,"v_card_num":"1000000001","v_card_trans_sn":3,)"
              R"("v_datime":946684800,"v_dev_trans_sn":15,"v_device_id":0,"v_device_no":"D01","v_goods_id":42,)"
              R"("v_member_id":11,"v_num":1,"v_org_id":1001,"v_reader_id":9001,"v_reader_no":"R001",)"
              R"("v_record_sort":"ele_coin","v_repeat":0,"v_trans_sort":"in_coin","v_user_id":7})");
    EXPECT_EQ(request->envelope["access_token"], "tok-1001-a1b2c3");
    EXPECT_EQ(request->envelope["oc"], 1001);
    EXPECT_EQ(request->envelope["radar_id"], 501);
}

// A booking whose texts are not ASCII: written and signed in code page 936, so the peer,
// which checks k over the bytes it received, books it; the same envelope written in UTF-8
// (d and k as UTF-8 bytes) is refused.
TEST_F(DevCtrlIt, NonAsciiBookingIsWrittenAndSignedInCodePage936)
{
    core::DevInterfaceRequest r = booking("in_coin", "1000000001", 2);
    r.ReaderNo = "读卡R8";
    r.DeviceNo = "操作台";
    core::DevInterfaceResult result;
    EXPECT_EQ(calls->CallDevInterface(r, result), 0);
    const auto request = sim->lastRequest();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->signatureOk);
    EXPECT_EQ(request->signedOver, "inner");
    const auto inner = nlohmann::json::parse(request->innerText);
    EXPECT_EQ(inner.value("v_reader_no", ""), "读卡R8");
    EXPECT_EQ(inner.value("v_device_no", ""), "操作台");
    EXPECT_NE(request->innerBytes.find("\"v_reader_no\":\"\xB6\xC1\xBF\xA8R8\""), std::string::npos);
    EXPECT_EQ(request->innerBytes.find("\xE8\xAF\xBB"), std::string::npos); // no UTF-8 of 读

    // The envelope as a UTF-8 writer would send it.
    const std::string utf8Inner = request->innerText;
    // A copy of the accepted envelope in which d and k alone are replaced, so a refusal can be due
    // to nothing but the encoding.
    nlohmann::ordered_json envelope = request->envelope;
    envelope["d"] = cloudsim::base64Encode(utf8Inner);
    const std::string k = core::SignCloudRequestKey(utf8Inner, "SK1001-7c9e6679f1");
    envelope["k"] = k;
    const auto refused = core::ParseDevCtrlReply(client.SendMassageHttp(url("/admin/dev-ctrl"), envelope.dump()));
    ASSERT_TRUE(refused);
    EXPECT_NE(core::replyStatus(*refused), 0); // not code page 936, or a k that does not match
    EXPECT_FALSE(sim->lastRequest()->signatureOk);
    // 100 less the 2 coins of the first booking. Had the UTF-8 envelope been booked as well, the
    // balance would be 96.
    sim->withFixture([](cloudsim::Fixture &f) { EXPECT_DOUBLE_EQ(f.findMember("1000000001")->coin, 98); });
}

TEST_F(DevCtrlIt, CallDevInterfaceBookingsOfTheFixture)
{
    struct Row
    {
        const char *name;
        const char *sort;
        const char *card;
        double amount;
        int32_t code;
        double coinQty1;
        int32_t ticketQty;
        const char *message;
    } rows[] = {
        {"coin in", "in_coin", "1000000001", 2, 0, 98, 200, ""},
        {"coin in again", "in_coin", "1000000001", 3, 0, 95, 200, ""},
        {"unknown card", "in_coin", "1999999999", 1, -1, -1, -1, "卡号不存在"},
        {"balance too low", "in_coin", "2000000002", 5, -3, -1, -1, "余额不足"},
        {"ticket card out", "out_ticket", "3000000003", 4, 0, 0, 14, ""},
        {"member card 5", "save_coin", "5000000005", 10, 0, 50, 0, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        core::DevInterfaceResult result;
        EXPECT_EQ(calls->CallDevInterface(booking(row.sort, row.card, row.amount), result), row.code);
        EXPECT_DOUBLE_EQ(result.CoinQty1, row.coinQty1);
        EXPECT_EQ(result.TicketQty, row.ticketQty);
        const auto text = core::ParseDevCtrlReply(result.ReplyText);
        ASSERT_TRUE(text) << result.ReplyText;
        EXPECT_EQ(text->at("sReturnMsg").get<std::string>(), row.message);
        EXPECT_TRUE(sim->lastRequest()->signatureOk);
    }
}

TEST_F(DevCtrlIt, MobilePaymentSetsTheDeviceOrderCode)
{
    // For a mobile payment the card argument carries the pay code, which is sent as v_pay_code in
    // place of the card number.
    core::DevInterfaceRequest r = booking("mobile_pay", "134567890123456789", 12.5);
    r.RecordSort = "money";
    core::DevInterfaceResult result;
    EXPECT_EQ(calls->CallDevInterface(r, result), 0);
    EXPECT_EQ(device().OrderCode, "MP1");
    const auto inner = nlohmann::json::parse(sim->lastRequest()->innerText);
    EXPECT_EQ(inner["v_pay_code"], "134567890123456789");
    // Taken from the shop's DevId, which the card form does not carry in its inner text.
    EXPECT_EQ(inner["v_radar_id"], 501);
    EXPECT_FALSE(inner.contains("v_member_id"));
    EXPECT_FALSE(inner.contains("v_card_num"));
}

TEST_F(DevCtrlIt, ScriptedRepliesMapEndToEnd)
{
    struct Row
    {
        const char *name;
        const char *body;
        int32_t code;
        int32_t lessCoin;
        int16_t balanceSort;
        const char *replyText;
    } rows[] = {
        {"signal qty wins", R"({"s":0,"d":{"v_less_coin":2,"v_signal_qty":5,"v_balance_sort":65537}})", 0, 5, 1,
         R"({"sReturnMsg":"","v_ticket_name":"","v_ticket_num":0,"v_ticket_remain":0,"v_ticket_time":0,"v_ticket_type":""})"},
        {"escaped quote and Chinese", R"({"s":0,"m":"\u6210\u529f","d":{"v_return":7,"v_ticket_name":"VIP\u0022A"}})",
         7, 33, 77,
         "{\"sReturnMsg\":\"\xE6\x88\x90\xE5\x8A\x9F\",\"v_ticket_name\":\"VIP\\\"A\",\"v_ticket_num\":0,"
         "\"v_ticket_remain\":0,\"v_ticket_time\":0,\"v_ticket_type\":\"\"}"},
        {"refused", R"({"s":3,"m":"x"})", -100, 33, 77, R"({"sReturnMsg":"x"})"},
    };
    // Row one: v_signal_qty 5 beats v_less_coin 2, and 65537 is 0x10001, whose low 16 bits give
    // balance sort 1. Row two: v_return becomes the return value, and the escaped quote is decoded
    // and then escaped again in ReplyText. Row three: s 3 gives -100 and the message alone.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        sim->scriptReply({.body = row.body, .contentType = "application/json"});
        // 77 and 33 are marks: they survive in the rows whose reply does not name these fields.
        core::DevInterfaceResult result{.BalanceSort = 77, .LessCoin = 33};
        EXPECT_EQ(calls->CallDevInterface(booking("in_coin", "1000000001", 1), result), row.code);
        EXPECT_EQ(result.LessCoin, row.lessCoin);
        EXPECT_EQ(result.BalanceSort, row.balanceSort);
        EXPECT_EQ(result.ReplyText, row.replyText);
    }
}

TEST_F(DevCtrlIt, TimedOutBookingThrowsAfterTheStartingValuesOnly)
{
    // A complete, successful reply that comes after the 5 s read time-out. Its order code "LATE"
    // must not reach the device.
    sim->scriptReply({.body = R"({"s":0,"d":{"order_code":"LATE","v_return":0}})", .delay = std::chrono::seconds(6)});
    core::DevInterfaceResult result{.BalanceSort = 77,
                                    .Balance = 9,
                                    .CoinQty1 = 9,
                                    .CoinQty2 = 9,
                                    .PTicketQty = 9,
                                    .TicketQty = 9,
                                    .FeeAmt = 9,
                                    .ExtraAmt = 9,
                                    .LessCoin = 33,
                                    .ReplyText = "junk"};
    // A failed post is thrown, not returned as a code. The result was already reset by then:
    // quantities to -1, fee and extra amount to 1, ReplyText to empty, while LessCoin and
    // BalanceSort keep the caller's values.
    EXPECT_THROW(calls->CallDevInterface(booking("in_coin", "1000000001", 1), result), core::DevCtrlError);
    EXPECT_DOUBLE_EQ(result.Balance, -1);
    EXPECT_DOUBLE_EQ(result.CoinQty1, -1);
    EXPECT_DOUBLE_EQ(result.CoinQty2, -1);
    EXPECT_EQ(result.PTicketQty, -1);
    EXPECT_EQ(result.TicketQty, -1);
    EXPECT_DOUBLE_EQ(result.FeeAmt, 1);
    EXPECT_DOUBLE_EQ(result.ExtraAmt, 1);
    EXPECT_EQ(result.LessCoin, 33);
    EXPECT_EQ(result.BalanceSort, 77);
    EXPECT_EQ(result.ReplyText, "");
    EXPECT_EQ(device().OrderCode, "OLD");
    EXPECT_EQ(client.HttpFailCount(), 1);
}

TEST_F(DevCtrlIt, QueryOrderPayStatusAgainstFixtureOrders)
{
    struct Row
    {
        const char *orderId;
        int32_t code;
        const char *orderCode;
        uint8_t pending;
        uint8_t known;
    } rows[] = {
        {"ORD-PAID", 0, "ORD-PAID", 0, 1},         {"ORD-WAIT", 0, "OLD", 1, 0},    {"ORD-CLOSED", -1, "OLD", 1, 1},
        {"ORD-OVERTIME", 0, "ORD-OVERTIME", 1, 0}, {"ORD-NONE", -100, "OLD", 1, 1},
    };
    // A return of 0 does not mean paid: ORD-WAIT and ORD-OVERTIME also give 0 but leave PayPending
    // at 1. ORD-PAID alone clears it.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.orderId);
        // All rows work on the same device record, so what the previous order wrote has to be
        // undone before each query.
        device().OrderCode = "OLD";
        device().PayPending = 1;
        device().PayStatusKnown = 1;
        EXPECT_EQ(calls->QueryOrderPayStatus({.TransSort = "mobile_pay",
                                              .RecordSort = "money",
                                              .PayCode = "P",
                                              .OrderId = row.orderId,
                                              .ReaderNo = "R001",
                                              .Slot = SLOT}),
                  row.code);
        EXPECT_EQ(device().OrderCode, row.orderCode);
        EXPECT_EQ(device().PayPending, row.pending);
        EXPECT_EQ(device().PayStatusKnown, row.known);
        const auto request = sim->lastRequest();
        // This query goes out without a command, while QueryOrder below sends "dev_interface".
        EXPECT_FALSE(request->hasCommand);
        EXPECT_EQ(request->signedOver, "inner");
    }
}

TEST_F(DevCtrlIt, QueryOrderAgainstFixtureOrders)
{
    struct Row
    {
        const char *orderId;
        int32_t code;
        double otAmount;
        int32_t otTime;
        const char *start;
        uint8_t queryFlag;
        uint8_t known;
    } rows[] = {
        {"ORD-PAID", 0, -7, -7, "-", 0, 1},
        {"ORD-WAIT", -1, -7, -7, "-", 0, 0},
        {"ORD-OVERTIME", -2, 12.5, 35, "2024-05-01 10:00:00", 1, 0},
        {"ORD-CLOSED", -100, -7, -7, "-", 0, 0},
    };
    // Here the return value tells the states apart: 0 paid, -1 waiting, -2 overtime, -100 refused.
    // Overtime alone fills in the amount, the minutes and the start text.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.orderId);
        // Both flags start at 0 here, so a 1 after the call was written by that call.
        device().OrderQueryFlag = 0;
        device().PayStatusKnown = 0;
        core::OrderQueryResult result{-7, -7, "-", "-"};
        EXPECT_EQ(calls->QueryOrder({.OrderId = row.orderId, .Slot = SLOT}, result), row.code);
        EXPECT_DOUBLE_EQ(result.OtAmount, row.otAmount);
        EXPECT_EQ(result.OtTime, row.otTime);
        EXPECT_EQ(result.StartText, row.start);
        EXPECT_EQ(device().OrderQueryFlag, row.queryFlag);
        EXPECT_EQ(device().PayStatusKnown, row.known);
        EXPECT_EQ(sim->lastRequest()->command, "dev_interface");
    }
    // The amount is not reset between rows, and ORD-CLOSED runs after ORD-OVERTIME, so this also
    // shows that a refused query leaves the stored amount alone.
    EXPECT_DOUBLE_EQ(device().OrderQueryAmount, 12.5);
}

TEST_F(DevCtrlIt, GetPrintOrderKeepsTheLastGoodsLine)
{
    // The request carries the current time as v_datime; a fixed clock makes the whole inner text
    // comparable.
    testsupport::FixedClock clock(1700000000);
    core::PrintOrderResult result;
    EXPECT_EQ(calls->GetPrintOrder({.ReaderNo = "R001", .OrderId = "PO-1", .ReaderId = 9001, .Slot = SLOT}, result), 0);
    EXPECT_EQ(result.OrgName, "演示门店");
    EXPECT_EQ(result.DevName, "Kiosk 1");
    EXPECT_EQ(result.PayType, "wechat");
    // The total covers the whole order, while the goods name and quantity below hold its last line
    // alone, 3 of the 6 pieces.
    EXPECT_EQ(result.TotalQty, 6);
    EXPECT_EQ(result.TotalAmt, "38.5");
    EXPECT_EQ(result.CallNum, "A017");
    EXPECT_EQ(result.PrintGoodsName, "可乐");
    EXPECT_EQ(result.PrintGoodsQty, 3);
    const auto request = sim->lastRequest();
    EXPECT_FALSE(request->hasCommand);
    EXPECT_EQ(request->innerText,
              R"({"v_datime":1700000000,"v_order_id":"PO-1","v_reader_id":9001,"v_reader_no":"R001",)"
              R"("v_record_sort":"order","v_trans_sort":"print_order"})");

    core::PrintOrderResult untouched;
    untouched.OrgName = "keep";
    // An unknown order gives -100 and leaves the caller's result as it was, so the old values must
    // not be taken for an answer.
    EXPECT_EQ(calls->GetPrintOrder({.OrderId = "PO-NONE", .Slot = SLOT}, untouched), -100);
    EXPECT_EQ(untouched.OrgName, "keep");
}
