// The booking members against the cloud stand-in: the transaction and record sorts and
// amounts of every member as the stand-in decoded them, the numbering forwards (counters,
// repeats answered from the stored result), pushed coin orders, the goods-sale results,
// refusals and the local failures after a booking.
#include <gtest/gtest.h>

#include <functional>

#include "core/clock.h"
#include "trans_it_support.h"

namespace {

using transit::SLOT;
using transit::TransTest;

// Names the booking member a table row calls, so that one table can drive members with different
// signatures through callMember.
enum class Member
{
    MobilePay,
    CoinIn,
    GateCoin,
    CardIn,
    PrizeOut,
    CoinExchange,
    CoinExchangeDiff,
    CoinOut,
    Payout,
    CoinPush,
    GoodsSale,
};

// One booking and what the cloud must receive for it. The inputs serve several members, and a row
// fills in the ones its member reads; a 9 in countA for a member that books one unit shows that
// the count is ignored, because v_num is still 1.
struct SortRow
{
    const char *name;
    Member member;
    const char *ctrlType;
    const char *transCode;
    const char *coinMedium;
    double amount;
    int32_t countA; // Num; CoinCount1; SaleQty
    int32_t countB; // CoinCount2
    const char *goodsKind;
    // Expected; trans nullptr: nothing reaches the cloud and the result is 0.
    const char *trans;
    const char *record;
    // Expected v_num and v_amount; for MobilePay the same two values are looked for under
    // v_goods_qty and v_goods_amt.
    int64_t vNum;
    double vAmount;
};

// The rows of the sorts table; the amounts are chosen so that each row's v_num and
// v_amount tell its rule.
const SortRow SORT_ROWS[] = {
    {"MobilePay", Member::MobilePay, "", "", "", 15, 2, 0, "", "mobile_pay", "money", 2, 15},
    {"CoinInCode2RealCoin", Member::CoinIn, "T", "2", "0", 6, 3, 0, "", "in_coin", "real_coin", 3, 6},
    {"CoinInCode1EleCoin", Member::CoinIn, "T", "1", "1", 6, 3, 0, "", "save_coin", "ele_coin", 3, 6},
    {"CoinInCode3", Member::CoinIn, "T", "3", "0", 6, 3, 0, "", "draw_coin", "real_coin", 3, 6},
    {"CoinInCode4", Member::CoinIn, "T", "4", "0", 6, 3, 0, "", "draw_coin", "real_coin", 3, 6},
    {"CoinInOtherCodeUnchanged", Member::CoinIn, "T", "5", "0", 6, 3, 0, "", "5", "real_coin", 3, 6},
    {"CoinInMedium2IsEleCoin", Member::CoinIn, "T", "2", "2", 6, 3, 0, "", "in_coin", "ele_coin", 3, 6},
    {"CoinInQBooksNothing", Member::CoinIn, "Q", "2", "0", 6, 3, 0, "", nullptr, nullptr, 0, 0},
    {"GateCoinG", Member::GateCoin, "G", "", "", 4, 9, 0, "", "gate_in", "manual", 1, 4},
    {"GateCoinE", Member::GateCoin, "E", "", "", 4, 9, 0, "", "gate_out", "manual", 1, 4},
    {"GateCoinOther", Member::GateCoin, "T", "", "", 4, 9, 0, "", "in_coin", "real_coin", 1, 4},
    {"GateCoinQ", Member::GateCoin, "Q", "", "", 4, 9, 0, "", nullptr, nullptr, 0, 0},
    {"CardIn", Member::CardIn, "", "", "", 4, 9, 0, "", "in_card", "", 0, 0},
    {"PrizeOutT", Member::PrizeOut, "T", "", "", 8, 9, 0, "", "out_ticket", "real_ticket", 1, 8},
    {"PrizeOutC", Member::PrizeOut, "C", "", "", 8, 9, 0, "", "out_coin", "real_coin", 1, 8},
    {"PrizeOutI", Member::PrizeOut, "I", "", "", 8, 9, 0, "", "out_gift", "real_gift", 1, 8},
    {"PrizeOutOtherEmpty", Member::PrizeOut, "P", "", "", 8, 9, 0, "", "", "", 1, 8},
    {"PrizeOutQ", Member::PrizeOut, "Q", "", "", 8, 9, 0, "", nullptr, nullptr, 0, 0},
    {"ExchangePositive", Member::CoinExchange, "", "", "", 5, 9, 0, "", "exch_coin", "real_coin", 1, 5},
    {"ExchangeZero", Member::CoinExchange, "", "", "", 0, 9, 0, "", "exch_coin", "real_coin", 1, 0},
    {"ExchangeNegative", Member::CoinExchange, "", "", "", -5, 9, 0, "", "back_coin", "real_coin", 1, -5},
    {"ExchangeDiffLess", Member::CoinExchangeDiff, "", "", "", 0, 7, 10, "", "back_coin", "real_coin", 1, -3},
    {"ExchangeDiffMore", Member::CoinExchangeDiff, "", "", "", 0, 10, 7, "", "back_coin", "real_coin", 1, 3},
    // Decided: equal counts book an exchange of 0 (no empty sort).
    {"ExchangeDiffEqual", Member::CoinExchangeDiff, "", "", "", 0, 4, 4, "", "exch_coin", "real_coin", 1, 0},
    {"CoinOutCode2Medium1", Member::CoinOut, "", "2", "1", 6, 9, 0, "", "out_coin", "ele_coin", 1, 6},
    {"CoinOutCode8Medium0", Member::CoinOut, "", "8", "0", 6, 9, 0, "", "save_coin", "real_coin", 1, 6},
    {"CoinOutOtherCodeUnchanged", Member::CoinOut, "", "1", "0", 6, 9, 0, "", "1", "real_coin", 1, 6},
    {"CoinOutMedium2IsRealCoin", Member::CoinOut, "", "2", "2", 6, 9, 0, "", "out_coin", "real_coin", 1, 6},
    {"PayoutT0", Member::Payout, "T", "0", "", 3, 9, 0, "", "out_ticket", "real_ticket", 1, 3},
    {"PayoutAT1", Member::Payout, "AT", "1", "", 3, 9, 0, "", "out_ticket", "ele_ticket", 1, 3},
    {"PayoutT8", Member::Payout, "T", "8", "", 3, 9, 0, "", "save_ticket", "ele_ticket", 1, 3},
    {"PayoutT9", Member::Payout, "T", "9", "", 3, 9, 0, "", "redeem", "ele_ticket", 1, 3},
    {"PayoutTOther", Member::Payout, "T", "5", "", 3, 9, 0, "", "", "", 1, 3},
    {"PayoutC0", Member::Payout, "C", "0", "", 3, 9, 0, "", "out_coin", "real_coin", 1, 3},
    {"PayoutAC1", Member::Payout, "AC", "1", "", 3, 9, 0, "", "out_coin", "ele_coin", 1, 3},
    {"PayoutC8", Member::Payout, "C", "8", "", 3, 9, 0, "", "save_coin", "ele_coin", 1, 3},
    {"PayoutC9", Member::Payout, "C", "9", "", 3, 9, 0, "", "redeem", "ele_coin", 1, 3},
    {"PayoutACOther", Member::Payout, "AC", "7", "", 3, 9, 0, "", "", "", 1, 3},
    {"PayoutOtherDevice", Member::Payout, "M", "1", "", 3, 9, 0, "", "out_ticket", "unknow 1", 1, 3},
    {"PayoutQ", Member::Payout, "Q", "0", "", 3, 9, 0, "", nullptr, nullptr, 0, 0},
    {"CoinPushMedium0", Member::CoinPush, "", "", "0", 2.5, 9, 0, "", "in_coin_push", "real_coin", 1, 2.5},
    {"CoinPushMedium2", Member::CoinPush, "", "", "2", 2.5, 9, 0, "", "in_coin_push", "ele_coin", 1, 2.5},
    {"GoodsSaleKind1", Member::GoodsSale, "T", "", "", 0, 3, 0, "1", "goods_sale", "gate_coin", 3, 7.5},
    {"GoodsSaleKind2", Member::GoodsSale, "T", "", "", 0, 3, 0, "2", "goods_sale", "gate_ticket", 3, 7.5},
    {"GoodsSaleKind3", Member::GoodsSale, "T", "", "", 0, 3, 0, "3", "goods_sale", "goods", 3, 7.5},
    {"GoodsSaleOther", Member::GoodsSale, "T", "", "", 0, 3, 0, "9", "goods_sale", "unknow", 3, 7.5},
    {"GoodsSaleQ", Member::GoodsSale, "Q", "", "", 0, 3, 0, "1", nullptr, nullptr, 0, 0},
};

// Passed in all rows, but expected in the goods sale's request alone; the other members send the
// goods id of the device.
constexpr int32_t GOODS_ID = 77;

// Forwards to the member named by the row. DevGateCoin and DevPrizeOut take no output argument, so
// out keeps its contents for them. The switch has no default, which lets a compiler warn when a
// new enumerator is not handled.
int32_t callMember(storage::TdmMySQLQY &dm, Member member, const storage::TransArgs &args, storage::TransOut &out)
{
    switch (member) {
    case Member::MobilePay:
        return dm.DevMobilePay(args, out);
    case Member::CoinIn:
        return dm.DevCoinIn(args, out);
    case Member::GateCoin:
        return dm.DevGateCoin(args);
    case Member::CardIn:
        return dm.DevCardIn(args, out);
    case Member::PrizeOut:
        return dm.DevPrizeOut(args);
    case Member::CoinExchange:
        return dm.DevCoinExchange(args, out);
    case Member::CoinExchangeDiff:
        return dm.DevCoinExchangeDiff(args, out);
    case Member::CoinOut:
        return dm.DevCoinOut(args, out);
    case Member::Payout:
        return dm.DevPayout(args, out);
    case Member::CoinPush:
        return dm.DevCoinPush(args, out);
    case Member::GoodsSale:
        return dm.DevGoodsSale(args, out);
    }
    return 0;
}

// Fills in all arguments whatever the member. countA goes into three fields, since each member
// reads its count from a different one. MemberId 11, Repeat 1 and the numbers 15 and 3 are set on
// purpose, so that members which must send 0 instead are caught.
storage::TransArgs argsOf(const SortRow &row)
{
    storage::TransArgs args;
    args.MemberId = 11;
    // The request is expected to carry DEVICE_RECORD_ID although this is 0: the id comes from the
    // device record in the slot.
    args.ReaderId = 0;
    args.CardNo = "1000000001";
    args.DeviceNo = "D051";
    args.ReaderNo = "R051";
    args.CtrlType = row.ctrlType;
    args.TransCode = row.transCode;
    args.CoinMedium = row.coinMedium;
    args.Amount = row.amount;
    args.Num = row.countA;
    args.Repeat = 1;
    args.DevTransSn = 15;
    args.CardTransSn = 3;
    args.Slot = SLOT;
    args.CoinCount1 = row.countA;
    args.CoinCount2 = row.countB;
    args.GoodsKind = row.goodsKind;
    args.GoodsId = GOODS_ID;
    args.SaleQty = row.countA;
    args.UnitPrice = 2.5;
    return args;
}

TEST_F(TransTest, EveryMemberBooksTheSortsAndAmountsOfItsRow)
{
    for (const SortRow &row : SORT_ROWS) {
        SCOPED_TRACE(row.name);
        // Empties the request list, so the counts below refer to this row alone.
        sim->clearRequests();
        storage::TransOut out;
        const int32_t result = callMember(dm(), row.member, argsOf(row), out);
        // A device with control type "Q" books nothing: the member returns 0 without contacting
        // the cloud. An accepted booking can return 0 too, so the result alone does not show that
        // one took place.
        if (!row.trans) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(sim->requestCount(), 0u);
            continue;
        }
        // ASSERT, because the request is dereferenced in the lines that follow.
        ASSERT_EQ(sim->requestCount(), 1u);
        const auto request = sim->lastRequest();
        EXPECT_TRUE(request->signatureOk);
        EXPECT_EQ(request->command, "dev_interface");
        const nlohmann::json inner = lastInner();
        ASSERT_TRUE(inner.is_object()) << request->innerText;
        EXPECT_EQ(inner["v_trans_sort"], std::string(row.trans));
        EXPECT_EQ(inner["v_record_sort"], std::string(row.record));
        EXPECT_EQ(inner["v_reader_id"], transit::DEVICE_RECORD_ID);
        EXPECT_EQ(inner["v_reader_no"], "R051");
        EXPECT_EQ(inner["v_goods_id"], row.member == Member::GoodsSale ? GOODS_ID : transit::DEV_GOODS_ID);

        // A card-in is not a numbered transaction: both sequence numbers go out as 0, although the
        // arguments hold 15 and 3.
        const bool noCardNumbers = row.member == Member::CardIn;
        EXPECT_EQ(inner["v_dev_trans_sn"], noCardNumbers ? 0 : 15);
        EXPECT_EQ(inner["v_card_trans_sn"], noCardNumbers ? 0 : 3);
        // A mobile payment has a request shape of its own. The card number travels as v_pay_code,
        // quantity and amount have other names, and the member, card and device fields must be
        // absent altogether, not just empty. The common checks below do not apply, hence the
        // continue.
        if (row.member == Member::MobilePay) {
            EXPECT_EQ(inner["v_goods_qty"], row.vNum);
            EXPECT_DOUBLE_EQ(inner["v_goods_amt"].get<double>(), row.vAmount);
            EXPECT_EQ(inner["v_pay_code"], "1000000001");
            EXPECT_EQ(inner["v_radar_id"], m_org + 1);
            for (const char *absent : {"v_member_id", "v_card_num", "v_device_no", "v_repeat", "v_user_id"})
                EXPECT_FALSE(inner.contains(absent)) << absent;
            continue;
        }
        EXPECT_EQ(inner["v_num"], row.vNum);
        // Some amounts are computed rather than passed. The exchange by difference sends
        // CoinCount1 - CoinCount2, so 7 and 10 give -3, and 10 and 7 give 3. The goods sale sends
        // SaleQty times UnitPrice, 3 * 2.5 = 7.5.
        EXPECT_DOUBLE_EQ(inner["v_amount"].get<double>(), row.vAmount);
        // Gate and prize bookings are not tied to a member: they send member id 0 and repeat 0
        // although the arguments hold 11 and 1. The card number is still sent.
        const bool anonymous = row.member == Member::GateCoin || row.member == Member::PrizeOut;
        EXPECT_EQ(inner["v_member_id"], anonymous ? 0 : 11);
        EXPECT_EQ(inner["v_repeat"], anonymous || noCardNumbers ? 0 : 1);
        EXPECT_EQ(inner["v_card_num"], "1000000001");
        EXPECT_EQ(inner["v_card_media"], 10);
        EXPECT_EQ(inner["v_device_no"], "D051");
        EXPECT_EQ(inner["v_user_id"], transit::USER_ID);
        EXPECT_EQ(inner["v_org_id"], m_org);
    }
}

// The cached forwards choose the transaction numbers themselves. A new transaction raises the
// device's and the card's counter by one and stores its result; a repeat leaves both counters
// alone and returns the stored result without a request.
TEST_F(TransTest, CachedForwardsNumberNewTransactionsAndAnswerRepeatsFromTheStoredResult)
{
    // The last argument is the card's starting counter, so the first booking carries 41. The
    // device starts at 99 and goes to 100.
    cacheMember("1000000001", 11, 40);
    device().LastTransSn = 99;
    storage::TransArgs args;
    args.MemberId = 11;
    args.CardNo = "1000000001";
    args.CtrlType = "T";
    args.TransCode = "2";
    args.CoinMedium = "0";
    args.Amount = 2;
    args.Num = 1;
    args.Slot = SLOT;

    // devSn and cardSn are the counters expected after the step; for a booked step they are also
    // the numbers sent in the request.
    struct Step
    {
        const char *name;
        int16_t repeat;
        bool booked;
        int64_t devSn;
        int64_t cardSn;
    };
    const Step steps[] = {
        {"first", 0, true, 100, 41},
        {"repeat of the first", 1, false, 100, 41},
        {"second", 0, true, 101, 42},
        {"repeat again", 1, false, 101, 42},
    };
    // Declared outside the loop, because a repeat is compared with the booking of the step before
    // it.
    int32_t bookedResult = 0;
    storage::TransOut booked;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        sim->clearRequests();
        if (step.booked)
            scriptReply(0, "",
                        {{"v_return", 0},
                         {"v_coin_qty1", 48},
                         {"v_coin_qty2", 3},
                         {"v_pticket_qty", 6},
                         {"v_balance_sort", 0},
                         {"v_fee_amt", 2}});
        args.Repeat = step.repeat;
        storage::TransOut out;
        // A mark that the forward must replace: even an answer from the stored result sets
        // BalanceSort, to 0.
        out.BalanceSort = 77;
        const int32_t result = dm().DevCoinInCached(args, out);
        // The main point of a repeat: the cloud sees the transaction once, however often the
        // device asks again.
        EXPECT_EQ(sim->requestCount(), step.booked ? 1u : 0u);
        EXPECT_EQ(device().LastTransSn, step.devSn);
        EXPECT_EQ(cachedMember("1000000001").CardTransSn, step.cardSn);
        if (step.booked) {
            const nlohmann::json inner = lastInner();
            EXPECT_EQ(inner["v_dev_trans_sn"], step.devSn);
            EXPECT_EQ(inner["v_card_trans_sn"], step.cardSn);
            bookedResult = result;
            booked = out;
        } else {
            EXPECT_EQ(result, bookedResult);
            EXPECT_EQ(out.BalanceSort, 0);
            EXPECT_DOUBLE_EQ(out.CoinQty1, booked.CoinQty1);
            EXPECT_DOUBLE_EQ(out.CoinQty2, booked.CoinQty2);
            EXPECT_EQ(out.PTicketQty, booked.PTicketQty);
            EXPECT_EQ(out.BalanceSortText, booked.BalanceSortText);
        }
    }
    EXPECT_DOUBLE_EQ(booked.CoinQty1, 48);
    EXPECT_EQ(booked.PTicketQty, 6);
}

TEST_F(TransTest, RepeatAfterAFailedBookingAnswersMinus100WithoutARequest)
{
    storage::TransArgs args;
    args.CardNo = "1000000001";
    args.Amount = 15;
    args.Num = 1;
    args.Slot = SLOT;
    // A status other than 0 is a refusal: the member answers -100 with quantity -1 and the sort
    // text "0".
    scriptReply(3, "refused", nlohmann::json::object());
    storage::TransOut out;
    EXPECT_EQ(dm().DevMobilePayCached(args, out), -100);
    EXPECT_DOUBLE_EQ(out.CoinQty1, -1.0);
    EXPECT_EQ(out.BalanceSortText, "0");

    sim->clearRequests();
    // The failed result was stored like any other, so a repeat gets -100 again and does not reach
    // the cloud. A booking that is to be tried once more has to come in as a new transaction, with
    // Repeat 0.
    args.Repeat = 1;
    storage::TransOut again;
    again.BalanceSort = 9;
    EXPECT_EQ(dm().DevMobilePayCached(args, again), -100);
    EXPECT_EQ(sim->requestCount(), 0u);
    EXPECT_EQ(again.BalanceSort, 0);
}

// The forward draws its numbers before the member finds that "Q" books nothing, so both counters
// move to 1 although no request is sent.
TEST_F(TransTest, CoinInWithQStillNumbersAndKeepsTheCallersValues)
{
    cacheMember("1000000001", 11, 0);
    storage::TransArgs args;
    args.CardNo = "1000000001";
    args.CtrlType = "Q";
    args.Slot = SLOT;
    storage::TransOut out;
    out.CoinQty1 = 12.0;
    EXPECT_EQ(dm().DevCoinInCached(args, out), 0);
    EXPECT_EQ(sim->requestCount(), 0u);
    EXPECT_EQ(device().LastTransSn, 1);
    EXPECT_EQ(cachedMember("1000000001").CardTransSn, 1);

    args.Repeat = 1;
    storage::TransOut repeat;
    EXPECT_EQ(dm().DevCoinInCached(args, repeat), 0);
    // The caller's 12.0 was left alone by the first call and stored with its result, so the repeat
    // hands it to a different output object.
    EXPECT_DOUBLE_EQ(repeat.CoinQty1, 12.0);
}

// Decided fix: one stored result per device and kind; the original answered a repeated
// coin-in with the result of the mobile payment booked after it.
TEST_F(TransTest, RepeatIsAnsweredWithTheResultOfItsOwnKind)
{
    storage::TransArgs coin;
    coin.CardNo = "1000000001";
    coin.CtrlType = "T";
    coin.TransCode = "2";
    coin.CoinMedium = "0";
    coin.Amount = 2;
    coin.Num = 1;
    coin.Slot = SLOT;
    // Coin-in and payment use the same card and slot but get different replies: result 0 with
    // quantity 30, then result 4 with 555. With one shared store, the repeated coin-in below would
    // come back as 4 and 555.
    scriptReply(0, "", {{"v_return", 0}, {"v_coin_qty1", 30}, {"v_balance_sort", 0}});
    storage::TransOut out;
    ASSERT_EQ(dm().DevCoinInCached(coin, out), 0);

    storage::TransArgs pay = coin;
    pay.CtrlType.clear();
    scriptReply(0, "", {{"v_return", 4}, {"v_coin_qty1", 555}});
    // A v_return other than 0 in an accepted reply is passed on as the member's result; it is not
    // turned into -100.
    ASSERT_EQ(dm().DevMobilePayCached(pay, out), 4);

    sim->clearRequests();
    coin.Repeat = 1;
    storage::TransOut repeat;
    // The order matters: the coin-in is repeated after the payment was stored, and then the
    // payment after that, so neither kind may have replaced the other.
    EXPECT_EQ(dm().DevCoinInCached(coin, repeat), 0);
    EXPECT_DOUBLE_EQ(repeat.CoinQty1, 30);
    pay.Repeat = 1;
    EXPECT_EQ(dm().DevMobilePayCached(pay, repeat), 4);
    EXPECT_DOUBLE_EQ(repeat.CoinQty1, 555);
    EXPECT_EQ(sim->requestCount(), 0u);
}

// Decided: a repeat with no stored result (after a restart) is booked, with v_repeat 1.
TEST_F(TransTest, RepeatWithoutAStoredResultIsBookedWithTheRepeatFlag)
{
    storage::TransArgs args;
    args.CardNo = "1000000001";
    args.CtrlType = "T";
    args.TransCode = "2";
    args.CoinMedium = "0";
    args.Amount = 1;
    args.Num = 1;
    args.Repeat = 1;
    args.Slot = SLOT;
    storage::TransOut out;
    // The result is of no interest here, just the request: there must be one, it must carry the
    // repeat flag, and it must have a newly drawn number, 1, instead of 0.
    dm().DevCoinInCached(args, out);
    ASSERT_EQ(sim->requestCount(), 1u);
    EXPECT_EQ(lastInner()["v_repeat"], 1);
    EXPECT_EQ(lastInner()["v_dev_trans_sn"], 1);
}

TEST_F(TransTest, PushedCoinOrderTakesTheDeviceOfItsSerial)
{
    cacheMember("2000000002", 12, 5);
    device().LastTransSn = 31;
    storage::TransOut out;
    out.BalanceSortText = "kept";
    scriptReply(0, "", {{"v_return", 0}, {"v_coin_qty1", 21}, {"v_pticket_qty", 2}, {"v_balance_sort", 3}});
    // The device is found by its serial in hexadecimal text, here in lower case. Medium "1" gives
    // the sort ele_coin.
    EXPECT_EQ(dm().DevCoinPush("2000000002", "1a2b3c51", "1", 10.0, 0, out), 0);

    const nlohmann::json inner = lastInner();
    EXPECT_EQ(inner["v_trans_sort"], "in_coin_push");
    EXPECT_EQ(inner["v_record_sort"], "ele_coin");
    EXPECT_EQ(inner["v_member_id"], 12);
    EXPECT_EQ(inner["v_reader_id"], transit::DEVICE_RECORD_ID);
    // The reader number sent is the serial text as the caller passed it, whereas the record id and
    // the device number come from the device record.
    EXPECT_EQ(inner["v_reader_no"], "1a2b3c51");
    EXPECT_EQ(inner["v_device_no"], "D051");
    // A pushed order does not come from the device, so the device's counter is sent as it stands,
    // 31, and is not advanced. The card's counter does move, from 5 to 6.
    EXPECT_EQ(inner["v_dev_trans_sn"], 31);
    EXPECT_EQ(inner["v_card_trans_sn"], 6);
    EXPECT_EQ(device().LastTransSn, 31);
    EXPECT_DOUBLE_EQ(out.CoinQty1, 21);
    EXPECT_EQ(out.PTicketQty, 2);
    EXPECT_EQ(out.BalanceSort, 3);
    // This form of the member fills in the numeric sort, 3, and leaves the text form to the
    // caller.
    EXPECT_EQ(out.BalanceSortText, "kept");
}

// Decided fix: an unknown device never touches a record (the original read slot -1).
TEST_F(TransTest, UnknownDeviceBooksNothingAndIsLogged)
{
    cacheMember("2000000002", 12, 5);
    storagetest::LogCapture log;
    storage::TransOut out;
    out.CoinQty1 = 3.0;
    // Two ways to have no device: a valid serial that no slot holds, and a text that is no
    // hexadecimal number. Both give -100.
    EXPECT_EQ(dm().DevCoinPush("2000000002", "DEADBEEF", "0", 10.0, 0, out), -100);
    EXPECT_EQ(dm().DevCoinPush("2000000002", "not-hex", "0", 10.0, 0, out), -100);
    // The device is looked up before a number is drawn, so a failed lookup leaves no gap in the
    // card's sequence. The caller's quantity is not touched either.
    EXPECT_EQ(cachedMember("2000000002").CardTransSn, 5);
    EXPECT_DOUBLE_EQ(out.CoinQty1, 3.0);

    storage::TransArgs args;
    args.CardNo = "2000000002";
    args.CtrlType = "T";
    // Covers a negative slot, slot 0, the slot directly after the test device and a high number.
    // Such slots must be refused before a record is read, by the plain member, the cached forward
    // and mysql_incard alike.
    const int32_t badSlots[] = {-1, 0, SLOT + 1, 2001};
    for (const int32_t slot : badSlots) {
        SCOPED_TRACE(slot);
        args.Slot = slot;
        EXPECT_EQ(dm().DevCoinIn(args, out), -100);
        EXPECT_EQ(dm().DevCoinInCached(args, out), -100);
        EXPECT_EQ(dm().mysql_incard("2000000002", "", 0, 0, slot, out), -100);
    }
    EXPECT_EQ(sim->requestCount(), 0u);
    EXPECT_EQ(cachedMember("2000000002").CardTransSn, 5);
    EXPECT_TRUE(log.contains("DevCoinPush no device of serial [DEADBEEF]"));
    EXPECT_TRUE(log.contains("DevCoinIn no device in slot -1"));
}

TEST_F(TransTest, RefusedBookingWritesTheAbsentValuesAndNoBalance)
{
    cacheMember("1000000001", 11, 0, 50.5);
    // Sets known balances, so that a refusal writing its -1 quantities into the member cache would
    // be seen.
    core::SetMemberBalance(tables(), "1000000001", 9, 9, 9, 50.5, 1.5);
    scriptReply(3, "x", nlohmann::json::object());
    storage::TransArgs args;
    args.CardNo = "1000000001";
    args.CtrlType = "T";
    args.TransCode = "2";
    args.Slot = SLOT;
    storage::TransOut out;
    // The sevens show which outputs a refusal overwrites: quantities become -1, the sort and the
    // remaining count become 0. A caller must not read -1 as a balance.
    out.CoinQty1 = out.CoinQty2 = 7;
    out.PTicketQty = 7;
    out.BalanceSort = 7;
    out.LessCoin = 7;
    EXPECT_EQ(dm().DevCoinIn(args, out), -100);
    EXPECT_DOUBLE_EQ(out.CoinQty1, -1.0);
    EXPECT_DOUBLE_EQ(out.CoinQty2, -1.0);
    EXPECT_EQ(out.PTicketQty, -1);
    EXPECT_EQ(out.BalanceSort, 0);
    EXPECT_EQ(out.BalanceSortText, "0");
    EXPECT_EQ(out.LessCoin, 0);
    // The cached coin balance is still 9: a refused booking changes the outputs but not the
    // member.
    EXPECT_DOUBLE_EQ(cachedMember("1000000001").Coin, 9);
}

TEST_F(TransTest, FailedPostKeepsTheCallersValues)
{
    storagetest::LogCapture log;
    // The reply is not JSON, so there is no status to read. Unlike a refusal, this leaves the
    // caller's outputs as they were; both cases return -100, and the outputs and the log tell them
    // apart.
    scriptRawReply("<html>gateway error</html>");
    storage::TransArgs args;
    args.CardNo = "1000000001";
    args.CtrlType = "T";
    args.TransCode = "2";
    args.Slot = SLOT;
    storage::TransOut out;
    out.CoinQty1 = 7;
    out.BalanceSortText = "kept";
    EXPECT_EQ(dm().DevCoinIn(args, out), -100);
    EXPECT_DOUBLE_EQ(out.CoinQty1, 7);
    EXPECT_EQ(out.BalanceSortText, "kept");
    EXPECT_TRUE(log.contains("DevCoinIn unreadable device-control reply"));
}

// Decided fix: a reply that says booked (s 0) stays booked when its result object cannot
// be read; the original answered -100 for a transaction the cloud had taken.
TEST_F(TransTest, AcceptedBookingWithAnUnreadableResultStaysBooked)
{
    storagetest::LogCapture log;
    // Status 0 says the cloud took the booking, but d is a string where an object is needed. The
    // result is 0 with quantity -1, meaning booked with unknown balances. An error here could lead
    // the caller to book a second time.
    scriptRawReply(R"({"s":0,"m":"ok","d":"no object here"})");
    storage::TransArgs args;
    args.CardNo = "1000000001";
    args.CtrlType = "T";
    args.TransCode = "2";
    args.Slot = SLOT;
    storage::TransOut out;
    EXPECT_EQ(dm().DevCoinIn(args, out), 0);
    EXPECT_DOUBLE_EQ(out.CoinQty1, -1.0);
    EXPECT_TRUE(log.contains("DevCoinIn booked, but the result is unreadable"));
}

// Decided fix: balances the reply did not carry stay as they were in the member cache; the
// original wrote the defaults 1.0 into Money and BonusMoney.
TEST_F(TransTest, MemberCacheKeepsBalancesTheReplyDidNotCarry)
{
    // The rows run in order on one cached member and are not reset in between, so each expectation
    // includes what earlier rows wrote. The 12.5 and 9 in the last two rows come from the second
    // one; moving rows changes the expected values.
    struct Row
    {
        const char *name;
        nlohmann::json d;
        double money;
        double coin;
        double ticket;
    };
    const Row rows[] = {
        {"without v_fee_amt", {{"v_return", 0}, {"v_coin_qty1", 50}, {"v_coin_qty2", 20}}, 80.0, 30, 4},
        {"with v_fee_amt", {{"v_return", 0}, {"v_fee_amt", 12.5}, {"v_pticket_qty", 9}}, 12.5, 30, 9},
        {"balance sort 2", {{"v_return", 0}, {"v_balance_sort", 2}, {"v_coin_qty1", 1}, {"v_fee_amt", 3}}, 12.5, 30, 9},
        {"result 1", {{"v_return", 1}, {"v_coin_qty1", 1}, {"v_fee_amt", 3}}, 12.5, 30, 9},
    };
    cacheMember("1000000001", 11, 0);
    // Starting balances: money 80, bonus money 6 and 4 tickets. None of the replies carries bonus
    // money, so it must stay 6 throughout.
    core::SetMemberBalance(tables(), "1000000001", 0, 4, 0, 80.0, 6.0);
    storage::TransArgs args;
    args.CardNo = "1000000001";
    args.Amount = 15;
    args.Num = 1;
    args.Slot = SLOT;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        scriptReply(0, "", row.d);
        storage::TransOut out;
        dm().DevMobilePay(args, out);
        const core::TMember member = cachedMember("1000000001");
        EXPECT_DOUBLE_EQ(member.Money, row.money);
        EXPECT_DOUBLE_EQ(member.BonusMoney, 6.0);
        EXPECT_DOUBLE_EQ(member.Coin, row.coin); // net coin: 50 - 20
        EXPECT_DOUBLE_EQ(member.WinTicket, row.ticket);
    }
}

// Each member has its own condition for writing the cached balance. Result 2 blocks CoinIn but not
// CoinOut; balance sort 5 blocks CoinOut but not Payout; an exchange writes at sort 7 and result 1
// but not at result -1. Copying the condition of one member to another would break a row here.
TEST_F(TransTest, BalanceUpdateConditionsOfEachMember)
{
    struct Row
    {
        const char *name;
        Member member;
        const char *ctrlType;
        int balanceSort;
        int vReturn;
        bool updated;
        // The coin figure differs as well. CoinIn and Payout store v_coin_qty1 as it is, 50;
        // CoinOut, the exchange and CardIn store it less v_coin_qty2, 50 - 20 = 30. The bonus
        // coins are 20 in both groups.
        double coin; // Coin written when updated
    };
    const Row rows[] = {
        {"CoinIn sort 0", Member::CoinIn, "T", 0, 0, true, 50},
        {"CoinIn result 2", Member::CoinIn, "T", 0, 2, false, 0},
        {"CoinOut sort 0 result 2", Member::CoinOut, "T", 0, 2, true, 30},
        {"CoinOut sort 5", Member::CoinOut, "T", 5, 0, false, 0},
        {"Payout sort 5", Member::Payout, "T", 5, 0, true, 50},
        {"Payout sort 3", Member::Payout, "T", 3, 0, false, 0},
        {"Exchange sort 7 result 1", Member::CoinExchange, "", 7, 1, true, 30},
        {"Exchange result -1", Member::CoinExchange, "", 0, -1, false, 0},
        {"GateCoin never", Member::GateCoin, "G", 0, 0, false, 0},
        {"PrizeOut never", Member::PrizeOut, "T", 0, 0, false, 0},
        {"CardIn sort 0", Member::CardIn, "", 0, 0, true, 30},
    };
    cacheMember("1000000001", 11, 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Puts every balance back to 99, a value no reply contains, so an update by this row
        // cannot be confused with one by an earlier row.
        core::SetMemberBalance(tables(), "1000000001", 99, 99, 99, 99, 99);
        scriptReply(
            0, "",
            {{"v_return", row.vReturn}, {"v_balance_sort", row.balanceSort}, {"v_coin_qty1", 50}, {"v_coin_qty2", 20}});
        storage::TransArgs args;
        args.CardNo = "1000000001";
        args.CtrlType = row.ctrlType;
        args.TransCode = "0";
        args.Amount = 1;
        args.Slot = SLOT;
        storage::TransOut out;
        // v_return is handed back whether or not the balance was written, so the result does not
        // tell the caller that the cache is up to date.
        EXPECT_EQ(callMember(dm(), row.member, args, out), row.vReturn);
        const core::TMember member = cachedMember("1000000001");
        EXPECT_DOUBLE_EQ(member.Coin, row.updated ? row.coin : 99);
        EXPECT_DOUBLE_EQ(member.BonusCoin, row.updated ? 20 : 99);
    }
}

// The balance sort is one number whose decimal digits carry separate meanings, and the last digit
// also selects the unit price that is returned.
TEST_F(TransTest, GoodsSaleSplitsTheBalanceSortAndPicksTheUnitPrice)
{
    struct Row
    {
        int sort;
        // In mode 1 the unit digit picks the price: 0 takes v_coin_qty1, 4.5; 1 takes
        // v_pticket_qty, 6; the digits 4, 7 and -3 give 0. In mode 0 the price is v_fee_amt, 2.25,
        // even though the digit is 1.
        int priceMode;
        // Thousands and hundreds are reduced to 0 or 1, whereas tens keeps its digit: 1234 gives
        // 1, 1, 3 and "4", and 2050 gives 1, 0, 5 and "0". In C++ a remainder keeps the sign of
        // the dividend, so -13 ends in "-3"; its tens come out as 0.
        int thousands;
        int hundreds;
        int tens;
        const char *unit;
        double unitPrice;
    };
    // v_coin_qty1 4.5, v_pticket_qty 6, v_fee_amt 2.25, v_balance -12.7 in every reply.
    const Row rows[] = {
        {1234, 1, 1, 1, 3, "4", 0.0}, {100, 1, 0, 1, 0, "0", 4.5},  {7, 1, 0, 0, 0, "7", 0.0},
        {-13, 1, 0, 0, 0, "-3", 0.0}, {2050, 1, 1, 0, 5, "0", 4.5}, {11, 1, 0, 0, 1, "1", 6.0},
        {11, 0, 0, 0, 1, "1", 2.25},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.sort) + " mode " + std::to_string(row.priceMode));
        scriptReply(0, "",
                    {{"v_return", 0},
                     {"v_balance_sort", row.sort},
                     {"v_coin_qty1", 4.5},
                     {"v_pticket_qty", 6},
                     {"v_fee_amt", 2.25},
                     {"v_balance", -12.7}});
        storage::TransArgs args;
        args.CardNo = "1000000001";
        args.CtrlType = "T";
        args.GoodsKind = "3";
        args.PriceMode = row.priceMode;
        args.SaleQty = 2;
        args.UnitPrice = 3;
        args.Slot = SLOT;
        storage::TransOut out;
        EXPECT_EQ(dm().DevGoodsSale(args, out), 0);
        // The balance is cut toward zero, -12.7 to -12; rounding down would give -13.
        EXPECT_EQ(out.BalanceInt, -12);
        EXPECT_EQ(out.SortThousands, row.thousands);
        EXPECT_EQ(out.SortHundreds, row.hundreds);
        EXPECT_EQ(out.SortTens, row.tens);
        EXPECT_EQ(out.SortUnitText, row.unit);
        // This is the price derived from the reply. The 3 that went in through args.UnitPrice is
        // not echoed back.
        EXPECT_DOUBLE_EQ(out.UnitPrice, row.unitPrice);
    }
}

TEST_F(TransTest, ExchangeReturnsTheRemainingCountFromTheSignalQuantity)
{
    scriptReply(0, "", {{"v_return", 0}, {"v_less_coin", 2}, {"v_signal_qty", 5}, {"v_coin_qty1", 8}});
    storage::TransArgs args;
    args.CardNo = "1000000001";
    args.Amount = 5;
    args.Slot = SLOT;
    storage::TransOut out;
    EXPECT_EQ(dm().DevCoinExchange(args, out), 0);
    // The reply has both v_less_coin 2 and v_signal_qty 5, and LessCoin takes the latter.
    EXPECT_EQ(out.LessCoin, 5);
    EXPECT_DOUBLE_EQ(out.CoinQty1, 8);
}

TEST_F(TransTest, NoCloudLinkFailsEveryBooking)
{
    auto other = makeCentre(m_org, m_org + 1);
    // Copies the device into the same slot of the second centre. Without it the booking would
    // already fail for want of a device, with the same -100, and would never get as far as the
    // link check. The log text below confirms which of the two it was.
    other->tables->MachTable[SLOT] = device();
    storagetest::LogCapture log;
    storage::TransArgs args;
    args.CtrlType = "T";
    args.Slot = SLOT;
    storage::TransOut out;
    EXPECT_EQ(other->dm->DevCoinIn(args, out), -100);
    EXPECT_TRUE(log.contains("DevCoinIn no cloud link"));
}

} // namespace
