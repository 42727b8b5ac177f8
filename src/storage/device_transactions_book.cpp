// TdmMySQLQY: the booking members DevMobilePay, DevCoinIn, DevGateCoin, DevCardIn,
// DevPrizeOut, DevCoinExchange, DevCoinExchangeDiff, DevCoinOut, DevPayout, DevCoinPush,
// DevGoodsSale and the empty SaveUnknownDevice: the device's codes turned into the
// cloud's transaction and record sorts, the booking, the caller's results and the
// member-cache update. Under SharedTables::dataLock (taken here).
//
// Member-cache update after a booking: Coin, WinTicket, BonusCoin, Money, BonusMoney,
// where a negative value leaves that balance unchanged. Money is the result's v_fee_amt
// and BonusMoney the booking's ExtraAmt, which no reply fills: both go as "unchanged"
// when the reply did not carry them (the original wrote the defaults 1.0 into them).
#include "storage/dm_mysql_qy.h"

#include <cmath>
#include <limits>

#include "core/shared_tables.h"

namespace storage {

namespace {

// A call with this CtrlType succeeds before the slot is checked, so it returns 0 even for a slot
// without a loaded device, and any TransOut stays untouched.
constexpr const char *CTRL_TYPE_NO_BOOKING = "Q";
// DevCoinExchange, DevCoinExchangeDiff and DevCoinOut pass this for the money balance even when
// the reply carried a fee.
constexpr double UNCHANGED = -1.0;

// Both texts stay empty when prizeOutSorts, or payoutSorts within a known family, finds no match
// for the device's code.
struct Sorts
{
    std::string trans;
    std::string record;
};

// The fields of a booking request that come straight from the arguments.
core::DevInterfaceRequest makeRequest(const TransArgs &args, Sorts sorts, int32_t num, double amount)
{
    core::DevInterfaceRequest request;
    request.MemberId = args.MemberId;
    request.CardNo = args.CardNo;
    request.ReaderId = args.ReaderId;
    request.ReaderNo = args.ReaderNo;
    request.DeviceNo = args.DeviceNo;
    request.Repeat = args.Repeat;
    // sorts is this function's own copy, so moving out of it leaves a caller's named Sorts intact,
    // as in DevCoinExchange.
    request.TransSort = std::move(sorts.trans);
    request.RecordSort = std::move(sorts.record);
    // Count and amount are parameters because many members do not take them from args.Num and
    // args.Amount: DevCoinOut fixes the count at 1, DevCoinExchangeDiff computes the amount.
    request.Num = num;
    request.Amount = amount;
    request.DevTransSn = args.DevTransSn;
    request.CardTransSn = args.CardTransSn;
    request.Slot = args.Slot;
    request.IdCardFlag = args.IdCardFlag;
    return request;
}

// Outputs a member returns.
enum class OutField : unsigned
{
    // Each value is a bit of its own, so a set such as Coin1 with PTicket is 1 + 4 = 5.
    Coin1 = 1u << 0,
    Coin2 = 1u << 1,
    PTicket = 1u << 2,
    Ticket = 1u << 3,
    Fee = 1u << 4,
    Sort = 1u << 5, // BalanceSort and BalanceSortText
    Less = 1u << 6,
};

// A scoped enum has no built-in operator for this. A combined value such as 5 has no enumerator,
// which is valid because the underlying type is fixed.
constexpr OutField operator|(OutField a, OutField b)
{
    return static_cast<OutField>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// Meant for a single flag as field: with fields 5, PTicket (4) is found and Coin2 (2) is not. A
// combined field would match on any one shared bit.
constexpr bool has(OutField fields, OutField field)
{
    return (static_cast<unsigned>(fields) & static_cast<unsigned>(field)) != 0;
}

// Callers come here only after outcome.answered, so an unanswered booking leaves the caller's
// values alone. It does not look at the result code: a booking the cloud answered with a refusal
// still fills the outputs.
void writeOut(TransOut &out, const core::DevInterfaceResult &result, OutField fields)
{
    if (has(fields, OutField::Coin1))
        out.CoinQty1 = result.CoinQty1;
    if (has(fields, OutField::Coin2))
        out.CoinQty2 = result.CoinQty2;
    if (has(fields, OutField::PTicket))
        out.PTicketQty = result.PTicketQty;
    if (has(fields, OutField::Ticket))
        out.TicketQty = result.TicketQty;
    if (has(fields, OutField::Fee))
        out.FeeAmt = result.FeeAmt;
    if (has(fields, OutField::Sort)) {
        out.BalanceSort = result.BalanceSort;
        // Built from the value assigned just above, so the number and its text agree; a sort of -1
        // gives "-1".
        out.BalanceSortText = std::to_string(out.BalanceSort);
    }
    if (has(fields, OutField::Less))
        out.LessCoin = result.LessCoin;
}

// The coin balance for the member cache without the part that is passed separately as the bonus
// balance: 100 and 30 give 70. A CoinQty2 of zero or below is not subtracted, so 100 and -1 give
// 100, not 101. A negative difference, such as 20 and 30, leaves the cached coin balance
// unchanged.
double netCoin(const core::DevInterfaceResult &result)
{
    return result.CoinQty2 > 0 ? result.CoinQty1 - result.CoinQty2 : result.CoinQty1;
}

// Only "0" is a real coin; an empty or unknown medium counts as electronic. coinOutSorts has the
// opposite default, so the two cannot share this function.
std::string coinMediumSort(const std::string &coinMedium)
{
    return coinMedium == "0" ? "real_coin" : "ele_coin";
}

// An unlisted TransCode goes through as the transaction sort itself. The codes differ from those
// of coinOutSorts: "2" is in_coin here and out_coin there.
Sorts coinInSorts(const TransArgs &args)
{
    std::string trans = args.TransCode;
    if (args.TransCode == "2")
        trans = "in_coin";
    else if (args.TransCode == "1")
        trans = "save_coin";
    else if (args.TransCode == "3" || args.TransCode == "4")
        trans = "draw_coin";
    return {trans, coinMediumSort(args.CoinMedium)};
}

// Anything but "G" and "E", an empty text included, is booked as a real coin going in.
Sorts gateCoinSorts(const std::string &ctrlType)
{
    if (ctrlType == "G")
        return {"gate_in", "manual"};
    if (ctrlType == "E")
        return {"gate_out", "manual"};
    return {"in_coin", "real_coin"};
}

// The match is exact and case-sensitive.
Sorts prizeOutSorts(const std::string &ctrlType)
{
    if (ctrlType == "T")
        return {"out_ticket", "real_ticket"};
    if (ctrlType == "C")
        return {"out_coin", "real_coin"};
    if (ctrlType == "I")
        return {"out_gift", "real_gift"};
    return {};
}

// Only medium "1" is electronic, and an unlisted TransCode passes through unchanged, as in
// coinInSorts.
Sorts coinOutSorts(const TransArgs &args)
{
    std::string trans = args.TransCode;
    if (args.TransCode == "2")
        trans = "out_coin";
    else if (args.TransCode == "8")
        trans = "save_coin";
    return {trans, args.CoinMedium == "1" ? "ele_coin" : "real_coin"};
}

// CtrlType picks the ticket or coin family, then TransCode picks the pair within it: "AC" with "8"
// gives save_coin and ele_coin.
Sorts payoutSorts(const TransArgs &args)
{
    const std::string &code = args.TransCode;
    if (args.CtrlType == "T" || args.CtrlType == "AT") {
        if (code == "0")
            return {"out_ticket", "real_ticket"};
        if (code == "1")
            return {"out_ticket", "ele_ticket"};
        if (code == "8")
            return {"save_ticket", "ele_ticket"};
        if (code == "9")
            return {"redeem", "ele_ticket"};
        return {};
    }
    if (args.CtrlType == "C" || args.CtrlType == "AC") {
        if (code == "0")
            return {"out_coin", "real_coin"};
        if (code == "1")
            return {"out_coin", "ele_coin"};
        if (code == "8")
            return {"save_coin", "ele_coin"};
        if (code == "9")
            return {"redeem", "ele_coin"};
        return {};
    }
    // Reached only when CtrlType is of neither family; the code is kept in the record sort, so "5"
    // gives "unknow 5".
    return {"out_ticket", "unknow " + code};
}

std::string goodsRecordSort(const std::string &goodsKind)
{
    if (goodsKind == "1")
        return "gate_coin";
    if (goodsKind == "2")
        return "gate_ticket";
    if (goodsKind == "3")
        return "goods";
    return "unknow";
}

// Toward zero, held inside the 32-bit range.
int32_t truncToInt32(double value)
{
    // NaN compares false with both limits below and would otherwise reach the cast, which is
    // undefined for it.
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    // A cast of a double outside the target range is undefined, so the limits are tested first:
    // 3000000000.0 gives 2147483647, and -2.7 passes both tests and gives -2.
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

} // namespace

int32_t TdmMySQLQY::DevMobilePay(const TransArgs &args, TransOut &out)
{
    // The lock is recursive, so bookCachedForward can call in while holding it. book gives up
    // every hold during the cloud exchange, so the tables may change meanwhile; for that reason no
    // device pointer from before the booking should be used after it.
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (!loadedDevice(args.Slot, "DevMobilePay"))
        return core::DevCtrlCalls::RESULT_FAILED;
    auto request = makeRequest(args, {"mobile_pay", "money"}, args.Num, args.Amount);
    core::DevInterfaceResult result;
    const BookingOutcome outcome = book("DevMobilePay", request, result);
    // Without an answer there is nothing valid to copy, so out and the member cache both stay as
    // they were.
    if (!outcome.answered)
        return outcome.result;
    writeOut(out, result, OutField::Coin1 | OutField::Coin2 | OutField::PTicket | OutField::Sort);
    // Both the balance kind and the result code must be 0 before the cache takes the new balances;
    // otherwise the caller still gets the outputs, but the cached member keeps the old ones.
    if (result.BalanceSort == 0 && outcome.result == 0)
        updateMemberBalance("DevMobilePay", args.CardNo, netCoin(result), result.PTicketQty, result.CoinQty2,
                            outcome.feeCarried ? result.FeeAmt : UNCHANGED, UNCHANGED);
    return outcome.result;
}

int32_t TdmMySQLQY::DevCoinIn(const TransArgs &args, TransOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (args.CtrlType == CTRL_TYPE_NO_BOOKING)
        return 0;
    if (!loadedDevice(args.Slot, "DevCoinIn"))
        return core::DevCtrlCalls::RESULT_FAILED;
    auto request = makeRequest(args, coinInSorts(args), args.Num, args.Amount);
    core::DevInterfaceResult result;
    const BookingOutcome outcome = book("DevCoinIn", request, result);
    if (!outcome.answered)
        return outcome.result;
    writeOut(out, result, OutField::Coin1 | OutField::Coin2 | OutField::PTicket | OutField::Sort | OutField::Less);
    // The coin balance is CoinQty1 as it stands, without netCoin: 100 and 30 store 100 coins and
    // 30 bonus coins, where DevMobilePay would store 70 and 30.
    if (result.BalanceSort == 0 && outcome.result == 0)
        updateMemberBalance("DevCoinIn", args.CardNo, result.CoinQty1, result.PTicketQty, result.CoinQty2,
                            outcome.feeCarried ? result.FeeAmt : UNCHANGED, UNCHANGED);
    return outcome.result;
}

// Returns only the result code: the reply's balances are dropped and the member cache is not
// updated.
int32_t TdmMySQLQY::DevGateCoin(const TransArgs &args)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (args.CtrlType == CTRL_TYPE_NO_BOOKING)
        return 0;
    if (!loadedDevice(args.Slot, "DevGateCoin"))
        return core::DevCtrlCalls::RESULT_FAILED;
    auto request = makeRequest(args, gateCoinSorts(args.CtrlType), 1, args.Amount);
    // Cleared after makeRequest has copied it, so the booking carries no member id; the card
    // number still goes along.
    request.MemberId = 0;
    request.Repeat = 0;
    core::DevInterfaceResult result;
    return book("DevGateCoin", request, result).result;
}

int32_t TdmMySQLQY::DevCardIn(const TransArgs &args, TransOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (!loadedDevice(args.Slot, "DevCardIn"))
        return core::DevCtrlCalls::RESULT_FAILED;
    // A card tap moves no coins, so count and amount are 0 whatever args holds.
    auto request = makeRequest(args, {"in_card", ""}, 0, 0.0);
    request.Repeat = 0;
    // The caller's serial numbers are dropped along with its repeat flag, so the request carries 0
    // for both.
    request.DevTransSn = 0;
    request.CardTransSn = 0;
    core::DevInterfaceResult result;
    const BookingOutcome outcome = book("DevCardIn", request, result);
    if (!outcome.answered)
        return outcome.result;
    // FeeAmt is written even when the reply did not carry it, so out may then hold the result's
    // starting value; feeCarried protects only the member cache.
    writeOut(out, result,
             OutField::Fee | OutField::Coin1 | OutField::Coin2 | OutField::PTicket | OutField::Ticket | OutField::Sort);
    if (result.BalanceSort == 0 && outcome.result == 0)
        updateMemberBalance("DevCardIn", args.CardNo, netCoin(result), result.PTicketQty, result.CoinQty2,
                            outcome.feeCarried ? result.FeeAmt : UNCHANGED, UNCHANGED);
    return outcome.result;
}

// Works like DevGateCoin: a count of 1, no member id, no repeat flag, and only the result code
// comes back.
int32_t TdmMySQLQY::DevPrizeOut(const TransArgs &args)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (args.CtrlType == CTRL_TYPE_NO_BOOKING)
        return 0;
    if (!loadedDevice(args.Slot, "DevPrizeOut"))
        return core::DevCtrlCalls::RESULT_FAILED;
    auto request = makeRequest(args, prizeOutSorts(args.CtrlType), 1, args.Amount);
    request.MemberId = 0;
    request.Repeat = 0;
    core::DevInterfaceResult result;
    return book("DevPrizeOut", request, result).result;
}

int32_t TdmMySQLQY::DevCoinExchange(const TransArgs &args, TransOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (!loadedDevice(args.Slot, "DevCoinExchange"))
        return core::DevCtrlCalls::RESULT_FAILED;
    // The sign of the amount picks the direction and is sent along: -20 is booked as back_coin
    // with amount -20. An amount of 0 counts as an exchange.
    const Sorts sorts{args.Amount >= 0 ? "exch_coin" : "back_coin", "real_coin"};
    auto request = makeRequest(args, sorts, 1, args.Amount);
    core::DevInterfaceResult result;
    const BookingOutcome outcome = book("DevCoinExchange", request, result);
    if (!outcome.answered)
        return outcome.result;
    writeOut(out, result, OutField::Coin1 | OutField::PTicket | OutField::Less);
    // Positive result codes count as success here, and the balance kind is not checked, unlike in
    // DevMobilePay.
    if (outcome.result >= 0)
        updateMemberBalance("DevCoinExchange", args.CardNo, netCoin(result), result.PTicketQty, result.CoinQty2,
                            UNCHANGED, UNCHANGED);
    return outcome.result;
}

int32_t TdmMySQLQY::DevCoinExchangeDiff(const TransArgs &args, TransOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (!loadedDevice(args.Slot, "DevCoinExchangeDiff"))
        return core::DevCtrlCalls::RESULT_FAILED;
    // Equal counts settle nothing: booked as an exchange of 0, so the report still gets
    // the balances (the original sent an empty transaction sort).
    const int32_t difference = args.CoinCount1 - args.CoinCount2;
    // Either sign is a back_coin and the amount keeps the sign: counts 50 and 30 book 20, counts
    // 30 and 50 book -20.
    const Sorts sorts{difference != 0 ? "back_coin" : "exch_coin", "real_coin"};
    auto request = makeRequest(args, sorts, 1, difference);
    core::DevInterfaceResult result;
    const BookingOutcome outcome = book("DevCoinExchangeDiff", request, result);
    if (!outcome.answered)
        return outcome.result;
    writeOut(out, result, OutField::Coin1 | OutField::PTicket);
    if (outcome.result >= 0)
        updateMemberBalance("DevCoinExchangeDiff", args.CardNo, netCoin(result), result.PTicketQty, result.CoinQty2,
                            UNCHANGED, UNCHANGED);
    return outcome.result;
}

int32_t TdmMySQLQY::DevCoinOut(const TransArgs &args, TransOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (!loadedDevice(args.Slot, "DevCoinOut"))
        return core::DevCtrlCalls::RESULT_FAILED;
    auto request = makeRequest(args, coinOutSorts(args), 1, args.Amount);
    core::DevInterfaceResult result;
    const BookingOutcome outcome = book("DevCoinOut", request, result);
    if (!outcome.answered)
        return outcome.result;
    writeOut(out, result, OutField::Coin1 | OutField::PTicket);
    // Requires balance kind 0 as DevCoinIn does, but accepts positive result codes too.
    if (result.BalanceSort == 0 && outcome.result >= 0)
        updateMemberBalance("DevCoinOut", args.CardNo, netCoin(result), result.PTicketQty, result.CoinQty2, UNCHANGED,
                            UNCHANGED);
    return outcome.result;
}

int32_t TdmMySQLQY::DevPayout(const TransArgs &args, TransOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (args.CtrlType == CTRL_TYPE_NO_BOOKING)
        return 0;
    if (!loadedDevice(args.Slot, "DevPayout"))
        return core::DevCtrlCalls::RESULT_FAILED;
    auto request = makeRequest(args, payoutSorts(args), 1, args.Amount);
    core::DevInterfaceResult result;
    const BookingOutcome outcome = book("DevPayout", request, result);
    if (!outcome.answered)
        return outcome.result;
    writeOut(out, result, OutField::Coin1 | OutField::PTicket);
    // Balance kind 5 also updates the cache, which no other member here allows, and CoinQty1 is
    // stored without netCoin.
    if ((result.BalanceSort == 0 || result.BalanceSort == 5) && outcome.result >= 0)
        updateMemberBalance("DevPayout", args.CardNo, result.CoinQty1, result.PTicketQty, result.CoinQty2,
                            outcome.feeCarried ? result.FeeAmt : UNCHANGED, UNCHANGED);
    return outcome.result;
}

// The overload by device serial fills the arguments and calls this one with the lock already held,
// then hands on only part of what is written here.
int32_t TdmMySQLQY::DevCoinPush(const TransArgs &args, TransOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (!loadedDevice(args.Slot, "DevCoinPush"))
        return core::DevCtrlCalls::RESULT_FAILED;
    auto request = makeRequest(args, {"in_coin_push", coinMediumSort(args.CoinMedium)}, 1, args.Amount);
    core::DevInterfaceResult result;
    const BookingOutcome outcome = book("DevCoinPush", request, result);
    if (!outcome.answered)
        return outcome.result;
    writeOut(out, result, OutField::Coin1 | OutField::PTicket | OutField::Sort);
    if (result.BalanceSort == 0 && outcome.result == 0)
        updateMemberBalance("DevCoinPush", args.CardNo, netCoin(result), result.PTicketQty, result.CoinQty2,
                            outcome.feeCarried ? result.FeeAmt : UNCHANGED, UNCHANGED);
    return outcome.result;
}

int32_t TdmMySQLQY::DevGoodsSale(const TransArgs &args, TransOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    if (args.CtrlType == CTRL_TYPE_NO_BOOKING)
        return 0;
    if (!loadedDevice(args.Slot, "DevGoodsSale"))
        return core::DevCtrlCalls::RESULT_FAILED;
    // The quantity serves as count and as factor of the amount: 3 pieces at 2.5 book Num 3 and
    // Amount 7.5. args.Num and args.Amount are not read.
    auto request =
        makeRequest(args, {"goods_sale", goodsRecordSort(args.GoodsKind)}, args.SaleQty, args.SaleQty * args.UnitPrice);
    request.SaleGoodsId = args.GoodsId;
    core::DevInterfaceResult result;
    const BookingOutcome outcome = book("DevGoodsSale", request, result);
    if (!outcome.answered)
        return outcome.result;

    // The thousands and hundreds places are flags, not digits; C++ division and remainder
    // truncate toward zero, so a negative sort keeps its sign in the units digit.
    out.BalanceInt = truncToInt32(result.Balance);
    // Splits a copy of the sort from the top place down, each step removing the places it has
    // handled: 2345 sets SortThousands 1 and leaves 345, sets SortHundreds 1 and leaves 45, sets
    // SortTens 4 and leaves 5. A negative sort skips all three steps.
    int32_t sort = result.BalanceSort;
    out.SortThousands = 0;
    if (sort >= 1000) {
        out.SortThousands = 1;
        sort %= 1000;
    }
    out.SortHundreds = 0;
    if (sort >= 100) {
        out.SortHundreds = 1;
        sort %= 100;
    }
    out.SortTens = 0;
    if (sort >= 10) {
        out.SortTens = sort / 10;
        sort %= 10;
    }
    // For a positive sort the remainder changes nothing, as the value is below 10 by now; it
    // matters for a negative one, where -12 gives "-2".
    out.SortUnitText = std::to_string(sort % 10);
    // Any mode but 0 reports a balance in place of the fee, chosen by the units digit: coins for
    // "0", tickets for "1", otherwise 0.0.
    if (args.PriceMode == 0)
        out.UnitPrice = result.FeeAmt;
    else if (out.SortUnitText == "0")
        out.UnitPrice = result.CoinQty1;
    else if (out.SortUnitText == "1")
        out.UnitPrice = result.PTicketQty;
    else
        out.UnitPrice = 0.0;

    // Tests the units digit, not the whole sort as the other members do, so a sort of 120 still
    // updates the cache.
    if (out.SortUnitText == "0" && outcome.result == 0)
        updateMemberBalance("DevGoodsSale", args.CardNo, netCoin(result), result.PTicketQty, result.CoinQty2,
                            outcome.feeCarried ? result.FeeAmt : UNCHANGED, UNCHANGED);
    return outcome.result;
}

int32_t TdmMySQLQY::SaveUnknownDevice(int32_t, const std::string &, const std::string &, const std::string &, int32_t,
                                      int32_t)
{
    // 0 reads as success, unlike the -100 of a slot without a device; no lock is needed because
    // nothing is touched.
    return 0;
}

} // namespace storage
