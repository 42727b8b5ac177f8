// Command 4 through the dispatcher with scripted bookings and hooks: every reply byte for byte
// (request with the patched offsets, CRC by zlib), what was booked and reported, and the
// device fields it changes. Display texts: code page 936 bytes from Python's gbk codec.
#include "devices/v2_cmd04_service.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "dispatch_test_util.h"
#include "lang/lang_text.h"
#include "support/test_support.h"

using namespace devices;
using devicestest::Bytes;
using devicestest::expectedReply;
using devicestest::makeFrame;
using devicestest::makeRecord;

namespace {

// The serial as a number; SetUp stores the same value as the hex text "12345678" in ReaderSn,
// which is how it comes back in reports and ticket calls.
constexpr uint32_t SN = 0x12345678; // slot 1001
// SetUp gives this serial to no slot. Its rows show what each sub-command does without a device: a
// refusal, a neutral answer or silence, with empty calls and reports.
constexpr uint32_t UNKNOWN_SN = 0x99999999;
// Seconds since 1970. The sale row's reply contains this day and month (10 06), so moving the time
// means changing those expected bytes too.
constexpr int64_t NOW = 1718000000; // 10 June 2024

// Stands in for the booking layer. Each logged call becomes one line in calls, written before the
// answer is filled in, so a test compares the arguments, the number and the order of bookings in
// one step. The answers come from the public fields below, which a row sets before it sends its
// frame.
class ScriptedBookings : public ICommand4Bookings
{
public:
    // Logs the serial and the repeat flag as well as the amount, because those two tell a first
    // booking from a resent one. The sign of the amount gives the direction: sub-command 0 books 5
    // coins as -5, sub-command 1 books them as 5.
    int32_t DevCoinExchange(const storage::TransArgs &a, storage::TransOut &out) override
    {
        calls.push_back("Exchange card=" + a.CardNo + " amount=" + num(a.Amount) +
                        " sn=" + std::to_string(a.DevTransSn) + " repeat=" + std::to_string(a.Repeat));
        fill(out);
        return status;
    }
    // Logs the two coin counts of a withdrawal report side by side: the request bytes 0A 00 04 00
    // are two little-endian values and must appear as "Diff 10-4".
    int32_t DevCoinExchangeDiff(const storage::TransArgs &a, storage::TransOut &out) override
    {
        calls.push_back("Diff " + std::to_string(a.CoinCount1) + "-" + std::to_string(a.CoinCount2));
        fill(out);
        return status;
    }
    // Logs code and medium, so that a coin save is told apart from other bookings of the same
    // amount.
    int32_t DevCoinOut(const storage::TransArgs &a, storage::TransOut &out) override
    {
        calls.push_back("CoinOut card=" + a.CardNo + " amount=" + num(a.Amount) + " code=" + a.TransCode +
                        " medium=" + a.CoinMedium);
        fill(out);
        return status;
    }
    // Shared by the ticket save and the gift exchange, which the log separates by code: 8 for
    // sub-command 4, 9 for sub-command 0x19.
    int32_t DevPayout(const storage::TransArgs &a, storage::TransOut &out) override
    {
        calls.push_back("Payout type=" + a.CtrlType + " code=" + a.TransCode + " amount=" + num(a.Amount));
        fill(out);
        return status;
    }
    int32_t DevCoinInCached(const storage::TransArgs &a, storage::TransOut &out) override
    {
        calls.push_back("CoinIn card=" + a.CardNo + " amount=" + num(a.Amount) + " repeat=" + std::to_string(a.Repeat));
        fill(out);
        return status;
    }
    // Logs the card field alone, since that is where sub-command 0x1A puts the pay code.
    int32_t DevMobilePayCached(const storage::TransArgs &a, storage::TransOut &out) override
    {
        calls.push_back("MobilePay card=" + a.CardNo);
        fill(out);
        return status;
    }
    // Answers through other output fields than fill() does, so the scripted values are copied by
    // hand: balance goes to UnitPrice and rest to BalanceInt.
    int32_t DevGoodsSale(const storage::TransArgs &a, storage::TransOut &out) override
    {
        calls.push_back("GoodsSale card=" + a.CardNo + " price=" + num(a.UnitPrice) +
                        " qty=" + std::to_string(a.SaleQty) + " goods=" + std::to_string(a.GoodsId) +
                        " mode=" + std::to_string(a.PriceMode));
        out.UnitPrice = balance;
        out.BalanceInt = rest;
        out.SortUnitText = mode;
        out.SortHundreds = 0;
        out.SortThousands = 0;
        return status;
    }
    // The gate answer has its own structure: rest lands in TicketQty, and ReplyText carries the
    // JSON with the ticket details. A row that leaves gateJson empty tests a passage without such
    // details.
    int32_t Exec_sp_gate(const storage::GatePassArgs &a, storage::GatePassOut &out) override
    {
        calls.push_back("Gate card=" + a.CardText + " type=" + a.CtrlType);
        out.CoinQty1 = balance;
        out.CoinQty2 = second;
        out.TicketQty = rest;
        out.BalanceSortText = mode;
        out.ReplyText = gateJson;
        return status;
    }
    // Succeeds whatever status says and reports sort "1". A row that scripts a refusal therefore
    // affects Exec_sp_gate but not the saving of a consumed ticket.
    int32_t Exec_sp_gate_save(const storage::GatePassArgs &a, storage::GatePassOut &out) override
    {
        calls.push_back("GateSave card=" + a.CardText);
        out.BalanceSortText = "1";
        return status;
    }
    // The return value says nothing about the payment. The outcome is written into the device
    // record, where the service has to look for it after the call.
    int32_t QueryOrderPayStatus(const core::OrderQueryRequest &r) override
    {
        calls.push_back("PayStatus " + r.PayCode + " " + r.TransSort + " " + r.RecordSort);
        // Null until SetUp points it at slot 1001; a ScriptedBookings used without that step
        // leaves the device fields alone.
        if (payDevice) {
            payDevice->PayPending = payPending;
            payDevice->PayStatusKnown = payKnown;
        }
        return 0;
    }
    // The last two arguments are left out of the log line, so the tests make no statement about
    // them.
    bool SaveDeviceLog(const std::string &previous, const std::string &card, const std::string &note,
                       const std::string &, const std::string &) override
    {
        calls.push_back("Log " + previous + ">" + card + " " + note);
        return true;
    }
    // Maps a card to itself and logs nothing, so the card text in a booking line is the one read
    // from the frame.
    std::string MapIdCardToCardNo(const std::string &cardText) override { return cardText; }
    std::string GetLastPosOrderNo(const std::string &deviceIdText) override
    {
        calls.push_back("LastPos " + deviceIdText);
        return orderNo;
    }

    // Cuts the fraction toward zero, so 2.5 and 2 are both logged as 2. The call lines therefore
    // fix just the whole part of an amount.
    static std::string num(double v) { return std::to_string(static_cast<int64_t>(v)); }
    // Copies the script into the common output structure. It runs for refusals as well, so a
    // refused booking still carries amounts, and the service must decide by the status.
    void fill(storage::TransOut &out) const
    {
        out.CoinQty1 = balance;
        out.CoinQty2 = second;
        out.PTicketQty = rest;
        out.BalanceSortText = mode;
        out.LessCoin = pulses;
    }

    // 0 is success. A refusal is negative, and many replies carry its size in byte 28: -2 gives
    // 02, -5 gives 05. The saving sub-commands answer 81 instead, and -10, -12 and -13 have
    // special answers in the exit and passage rows.
    int32_t status = 0;
    // The default 20 shows up in the replies as 14 hex, the rest of 9 as 09 and the 4 pulses as
    // 04. Distinct values make a swapped field visible.
    double balance = 20.0;
    double second = 0.0;
    int32_t rest = 9;
    std::string mode = "0";
    int32_t pulses = 4;
    std::string gateJson;
    // 24 digits, which the reply packs two to a byte into 12 bytes.
    std::string orderNo = "202312170000000000000123";
    // Not owned; points into the fixture's slot table.
    core::TMachRec *payDevice = nullptr;
    // Pending and known are read together: 0 and 1 is a finished payment, 1 and 0 is answered as
    // waiting (0x91), 0 and 0 as failed (0x90).
    uint8_t payPending = 0;
    uint8_t payKnown = 1;
    std::vector<std::string> calls;
};

// Wires a real dispatcher and Command4Service to scripted neighbours, with one configured device
// in slot 1001. The members are public because the rows' setup lambdas get a plain Command4Test
// reference, and protected members could not be reached through it from a derived test class.
class Command4Test : public ::testing::Test
{
public:
    // Rebuilds the whole state and not just part of it: the table tests call it again before every
    // row, on the same service and dispatcher. Anything a row can change must be reset here, or it
    // leaks into the next row.
    void SetUp() override
    {
        // The system language is English while the reader code page is 936. The expected display
        // texts are Chinese all the same; the test reply of 0x15 is the row that names the system
        // language.
        lang::setSystemLangIdForTest(1033);
        lang::resetSelectLangKindForTest();
        lang::ReaderCodePage = 936;
        core::logger().clear();
        core::resetSlotsForLoad(tables->MachTable, false);
        // A fresh record clears the counters, the push state and the repeat guard that earlier
        // rows left behind.
        tables->MachTable[1001] = core::TMachRec{};
        auto &d = dev();
        d.ReaderNo = "R1001";
        d.ReaderSn = "12345678";
        // The number that the frames are addressed with; slot 1001 is found by it.
        d.Sn = SN;
        // The type logged by passages and payouts. Gate rows replace it with "G" for an entry or
        // "E" for an exit.
        d.CtrlType = "T";
        d.Lang = 2;
        d.Id = 77;
        // The factor of the coin save: 5 coins at 0.5 are 2.5, logged as 2. A rate of 0 counts as
        // 1, so the same request then books 5.
        d.UnitRate = 0.5;
        // The card before this one; it appears in front of the ">" in the device log lines.
        d.LastCardNo = "AB12";
        // No frame of these tests uses sequence 0x10, so a first frame is not taken for a repeat.
        d.LastFrameSeq = 0x10;
        d.Price3 = 5;
        // Slot 1 is filled in both goods lists. The first list gets a name but no price, the
        // second a price of 3 and the id 55, which are the values the sale rows expect in the
        // booking.
        d.GoodsCode[1] = "可乐";
        d.Goods2Code[1] = "可乐";
        d.Goods2Coin[1] = 3;
        d.Goods2Id[1] = 55;
        // One past the highest slot in use, so that slot 1001 lies inside the range.
        tables->DeviceCount = 1002;
        params = storage::SystemParamGlobals{};
        // These names become the two six-byte labels in the replies, four bytes of text and two
        // blanks each.
        params.BalDisplayName[1] = "代币";
        params.BalDisplayName[2] = "奖票";
        // Assigned in place: the service reaches this object through the abstract interface, so
        // the same object has to be refilled. The assignment also clears payDevice, which is why
        // the pointer is set after it.
        bookings = ScriptedBookings{};
        bookings.payDevice = &dev();
        reports.clear();
        ticketCalls.clear();
        // A row switches this option on, and the service lives on through all rows of a test.
        service.chkClearRAM = false;
        Command4Hooks hooks;
        // The hooks capture the fixture and not the values, so ticketAnswer is read at the time of
        // the call and a row may set it after SetUp. The strings they record are compared
        // literally.
        hooks.reportOrderResult = [this](const std::string &orderNo, const std::string &id, int32_t trans,
                                         int32_t code) {
            reports.push_back(orderNo + "|" + id + "|" + std::to_string(trans) + "|" + std::to_string(code));
        };
        // The event number follows the gate type: 1 at an entry gate "G", 2 at an exit gate "E".
        hooks.consumeTicket = [this](const std::string &code, const std::string &deviceId, int32_t event) {
            ticketCalls.push_back("consume " + code + " " + deviceId + " " + std::to_string(event));
            return ticketAnswer;
        };
        // Gives the same answer as consumeTicket, so one value scripts both steps of a refused
        // ticket.
        hooks.checkTicket = [this](const std::string &code, const std::string &, int32_t) {
            ticketCalls.push_back("check " + code);
            return ticketAnswer;
        };
        // Records a ticket use with the allowed and remaining counts. The tests expect it after a
        // successful consume, and not when the ticket was refused.
        hooks.reportTicketUse = [this](const std::string &key, const std::string &deviceId, int32_t allow, int32_t left,
                                       int32_t event) {
            ticketCalls.push_back("use " + key + " " + deviceId + " " + std::to_string(allow) + " " +
                                  std::to_string(left) + " " + std::to_string(event));
            return false;
        };
        ticketAnswer = 0;
        service.setHooks(hooks);
        // Runs again on the same dispatcher for every row, so registering must be repeatable. A
        // handler that answered twice would fail the checks for exactly one reply.
        registerCommand4Handlers(dispatcher, service);
    }
    // These settings are global to the process; without the reset the language and code page would
    // carry over into other tests of the same binary.
    void TearDown() override
    {
        lang::setSystemLangIdForTest(0);
        lang::resetSelectLangKindForTest();
        lang::ReaderCodePage = 0;
    }

    // Looks the slot up on each call. The record is reassigned in place, so references to it stay
    // valid across SetUp.
    core::TMachRec &dev() { return tables->MachTable[1001]; }

    // Builds a command 4 request from the default frame and overwrites the bytes at the given
    // offsets. The keys are absolute frame offsets, and the values are hex text of any length.
    Bytes frameOf(uint32_t serial, uint8_t seq, uint8_t sub, const std::map<size_t, std::string> &patches)
    {
        // Bytes that no patch touches keep the defaults of makeFrame; that is where card
        // 123456789A in the expected bookings comes from.
        Bytes frame = makeFrame(serial, seq, 4, sub);
        for (const auto &[offset, hex] : patches) {
            const Bytes patch = devicestest::bytes(hex);
            for (size_t i = 0; i < patch.size(); ++i)
                frame.at(offset + i) = patch[i];
        }
        // Has to come after the patches, since the checksum must match the final bytes.
        devicestest::stampZlibCrc(frame);
        return frame;
    }

    // Members are constructed in this order, and later ones take references to earlier ones: the
    // sender needs buffers and sink, the dispatcher and the service need the sender and the
    // tables. Moving a member up would hand out a reference to an object that does not exist yet.
    testsupport::FixedClock clock{NOW};
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    std::unique_ptr<FrameReplyBuffers> buffers = std::make_unique<FrameReplyBuffers>();
    devicestest::RecordingSink sink;
    FrameSender sender{*buffers, sink};
    DeviceChecks checks{tables->MachTable};
    devicestest::ScriptedCards cards;
    storage::SystemParamGlobals params;
    ScriptedBookings bookings;
    V2Dispatcher dispatcher{*tables, *buffers, sender, checks, cards, params};
    Command4Service service{*tables, *buffers, sender, checks, params, bookings};
    std::vector<std::string> reports;
    std::vector<std::string> ticketCalls;
    // 0 lets a ticket be consumed, and -2 refuses it.
    int32_t ticketAnswer = 0;
};

const std::string LABELS = "B4 FA B1 D2 20 20 BD B1 C6 B1 20 20"; // 代币, 奖票
// The card number 123456789A as ASCII, filled with blanks to the 16 bytes of a display line.
const std::string CARD_LINE = "31 32 33 34 35 36 37 38 39 41 20 20 20 20 20 20";

} // namespace

// One frame per row through the dispatcher. The reply, the bookings, the order reports and the
// stored sequence are each compared in full, so an extra side effect fails as surely as a missing
// one.
TEST_F(Command4Test, RepliesByteForByte)
{
    using Setup = std::function<void(core::TMachRec &, ScriptedBookings &, Command4Test &)>;
    // Patches hold only what differs: request against the default frame, reply against the frame
    // prepared from that request. The trailing members have defaults, so a row names them just
    // when it needs them.
    struct Row
    {
        const char *name;
        uint32_t serial;
        uint8_t sub;
        // Runs after SetUp and before the frame is sent; an empty function leaves the defaults.
        Setup setup;
        std::map<size_t, std::string> request;
        std::map<size_t, std::string> reply; // empty and noReply false: the prepared frame
        // Whether the device's LastFrameSeq takes over the sequence of this frame. It is
        // independent of the reply: 0x18 answers result 0 and is still not handled.
        bool handled;
        // The exact list in order; an empty one demands that nothing was booked or logged.
        std::vector<std::string> calls;
        std::vector<std::string> reports = {};
        // Separates silence from an unchanged prepared frame, since both have an empty reply map.
        bool noReply = false;
        std::vector<std::string> tickets = {};
    };
    using Patches = std::map<size_t, std::string>;
    using Calls = std::vector<std::string>;
    // What the scripted bookings give: the result, the amount and the rest.
    const auto gives = [](int32_t status, double balance = 20.0, int32_t rest = 9) -> Setup {
        // Captures by copy because the setup runs later, when the arguments of gives are gone.
        return [=](core::TMachRec &, ScriptedBookings &b, Command4Test &) {
            b.status = status;
            b.balance = balance;
            b.rest = rest;
        };
    };
    // The same for a device that lets a swipe pass on coins.
    const auto passesOnCoins = [&gives](int32_t status, double balance = 20.0, int32_t rest = 9) -> Setup {
        return [=](core::TMachRec &d, ScriptedBookings &b, Command4Test &t) {
            // With AutoCredit set and goods slot byte 40 at 0, sub-command 0x0B goes to the gate
            // booking instead of the goods sale.
            d.AutoCredit = 1;
            // Builds the plain setup and runs it at once on the same objects.
            gives(status, balance, rest)(d, b, t);
        };
    };
    // Sub-command 5's acknowledgement of report kind (hex) with its display text.
    const auto reported = [](const std::string &kind, const std::string &text) -> Patches {
        // Eight zero bytes put the kind at offset 36, the place where the request carried it.
        return {{28, "00 00 00 00 00 00 00 00 " + kind}, {39, "01 00 00 00 00"}, {44, text}};
    };
    // Byte 28 is the result, 31 the balance 20 (14 hex), 34 the rest 9, 37 the start of the two
    // labels and 57 the pulses. The withdrawal of sub-command 1 has balance, rest and labels one
    // byte earlier, but the pulses in the same place.
    const Patches madeUp = {{28, "00 00 00 14 00 00 09 00 00"}, {37, LABELS}, {57, "04 00 00"}};
    // The saving replies carry one label, and the card line at 44 where a make-up has its second
    // label.
    const Patches saved = {{28, "00 00 00 14 00 00 09 00 00 B4 FA B1 D2 20 20"}, {44, CARD_LINE}};
    // Result 0x81 is fixed text and number for this sub-command: the booking's -3 and an unknown
    // device give the same bytes.
    const Patches makeUpFailed = {{28, "81 B2 B9 B1 D2 CA A7 B0 DC"}};
    const Patches deviceInvalid = {{28, "01 C9 E8 B1 B8 CE DE D0 A7"}};
    const Patches cardOut = {{28, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
                             {44, "B3 F6 BF A8 B3 C9 B9 A6 21 20 20 20 20 20 20 20"}};
    const std::string cardBack = "BB D8 CA D5 B3 C9 B9 A6 20 20 20 20 20 20 20 20";
    const Calls makeUp5 = {"Exchange card=123456789A amount=-5 sn=1 repeat=0"};
    const Calls withdraw5 = {"Exchange card=123456789A amount=5 sn=1 repeat=0"};
    const Calls save2 = {"CoinOut card=123456789A amount=2 code=8 medium=1"};
    // The device log line comes before the booking, and the amount is negative because the machine
    // gives the coins out.
    const Calls coinIn3 = {"Log AB12>123456789A insert coin", "CoinIn card=123456789A amount=-3 repeat=0"};
    const Calls sell = {"Log AB12>123456789A Dev_SellItem", "GoodsSale card=123456789A price=3 qty=2 goods=55 mode=0"};
    const Calls passT = {"Log AB12>123456789A Dev_SellItem", "Gate card=123456789A type=T"};
    // The device itself has type T here; sub-command 0x12 books with type E on its own account.
    const Calls exitE = {"Gate card=123456789A type=E"};
    const Calls giftPay = {"Payout type=T code=9 amount=-5"};
    // Numbers in requests are little-endian: 05 00 at offset 37 is 5, and 70 11 01 is 70000,
    // beyond the 65535 that a ticket save accepts. Results -12 and -13 are not refusals: byte 28
    // stays 0, byte 42 becomes 3 or 2, and the frame counts as handled. In the order number
    // 2023ZZ17 the pair ZZ becomes a 00 byte and the rest is filled with zeros.
    const Row rows[] = {
        {"0 make-up report", SN, 0x00, {}, {{37, "05 00 07 00"}}, madeUp, true, makeUp5, {"|12345678|7|6"}},
        {"0 make-up report of 0 coins",
         SN,
         0x00,
         {},
         {{37, "00 00 07 00"}},
         madeUp,
         true,
         {"Exchange card=123456789A amount=0 sn=1 repeat=0"},
         {"|12345678|7|5"}},
        {"0 make-up refused",
         SN,
         0x00,
         gives(-3),
         {{37, "05 00 07 00"}},
         makeUpFailed,
         false,
         makeUp5,
         {"|12345678|7|6"}},
        {"0 of an unknown device: refused, nothing booked or reported",
         UNKNOWN_SN,
         0x00,
         {},
         {{37, "05 00 07 00"}},
         makeUpFailed,
         false,
         {}},
        {"1 withdrawal",
         SN,
         0x01,
         {},
         {{37, "05 00"}},
         {{28, "00 00 14 00 00 09 00 00"}, {36, LABELS}, {57, "04 00 00"}},
         true,
         withdraw5},
        {"1 withdrawal with a negative amount fails",
         SN,
         0x01,
         gives(0, -1),
         {{37, "05 00"}},
         {{28, "01 CC E1 B1 D2 CA A7 B0 DC"}},
         false,
         withdraw5},
        {"2 coin save at rate 0.5", SN, 0x02, {}, {{37, "05 00 00"}}, saved, true, save2},
        {"2 coin save at rate 0 counts with 1",
         SN,
         0x02,
         [](core::TMachRec &d, ScriptedBookings &, Command4Test &) { d.UnitRate = 0; },
         {{37, "05 00 00"}},
         saved,
         true,
         {"CoinOut card=123456789A amount=5 code=8 medium=1"}},
        {"2 coin save refused",
         SN,
         0x02,
         gives(-1),
         {{37, "05 00 00"}},
         {{28, "81 B4 E6 B1 D2 CA A7 B0 DC"}},
         false,
         save2},
        {"2 coin save refused with the test option on",
         SN,
         0x02,
         [](core::TMachRec &, ScriptedBookings &b, Command4Test &t) {
             // The same refusal as in the row before, but with the option on it is answered as
             // saved and counts as handled.
             b.status = -1;
             t.service.chkClearRAM = true;
         },
         {{37, "05 00 00"}},
         saved,
         true,
         save2},
        {"3 withdrawal report", SN, 0x03, {}, {{37, "0A 00 04 00"}}, {{28, "00"}}, true, {"Diff 10-4"}},
        {"3 withdrawal report refused",
         SN,
         0x03,
         gives(-1),
         {{37, "0A 00 04 00"}},
         {{28, "01 CC E1 B1 D2 B1 A8 B8 E6"}},
         false,
         {"Diff 10-4"}},
        {"4 ticket save of 65535 books 1",
         SN,
         0x04,
         {},
         {{37, "FF FF 00"}},
         saved,
         true,
         {"Payout type=T code=8 amount=1"}},
        {"4 ticket save past the 16-bit range: refused, nothing booked",
         SN,
         0x04,
         {},
         {{37, "70 11 01"}},
         {{28, "81 B4 E6 C6 B1 CA A7 B0 DC"}},
         false,
         {}},
        {"5 recharge report",
         SN,
         0x05,
         {},
         {{36, "02"}},
         reported("02", "B3 E4 D6 B5 B3 C9 B9 A6 20 20 20 20 20 20 20 20"),
         true,
         {}},
        {"5 card issue report",
         SN,
         0x05,
         {},
         {{36, "06"}},
         reported("06", "B0 EC BF A8 B3 C9 B9 A6 20 20 20 20 20 20 20 20"),
         true,
         {}},
        {"5 other report",
         SN,
         0x05,
         {},
         {{36, "01"}},
         reported("01", "CA D5 C9 B4 B3 C9 B9 A6 20 20 20 20 20 20 20 20"),
         true,
         {}},
        {"6 acknowledgement", SN, 0x06, {}, {}, {}, true, {}},
        {"0x20 acknowledgement", SN, 0x20, {}, {}, {}, true, {}},
        {"7 pushed order finished", SN, 0x07, {}, {{39, "07 00"}}, {}, true, {}, {"|12345678|7|0"}, true},
        {"7 of an unknown device: nothing reported", UNKNOWN_SN, 0x07, {}, {{39, "07 00"}}, {}, true, {}, {}, true},
        {"8 coin output", SN, 0x08, {}, {{37, "03 00"}}, {{28, "00"}}, true, coinIn3},
        {"8 coin output with a zero amount is a success",
         SN,
         0x08,
         gives(0, 0),
         {{37, "03 00"}},
         {{28, "00"}},
         true,
         coinIn3},
        {"8 coin output refused although the amount is 0",
         SN,
         0x08,
         gives(-5, 0),
         {{37, "03 00"}},
         {{28, "05 B3 F6 B1 D2 CA A7 B0 DC"}},
         false,
         coinIn3},
        {"8 of an unknown device", UNKNOWN_SN, 0x08, {}, {{37, "03 00"}}, deviceInvalid, false, {}},
        {"9 pushed order received", SN, 0x09, {}, {{39, "07 00"}}, {}, true, {}, {}, true},
        {"0x0A card given out with an order",
         SN,
         0x0A,
         [](core::TMachRec &d, ScriptedBookings &, Command4Test &) { d.PushTransNo = 9; },
         {},
         cardOut,
         true,
         {},
         {"|12345678|9|0"}},
        {"0x0A without an order reports nothing", SN, 0x0A, {}, {}, cardOut, true, {}},
        {"0x0A of an unknown device", UNKNOWN_SN, 0x0A, {}, {}, deviceInvalid, false, {}},
        {"0x0B plain sale of goods slot 1 on 10 June",
         SN,
         0x0B,
         gives(0, 6, 94),
         {{36, "00 00 00 00 01 02"}},
         {{28, "00 00 06 00 00 5E 00 00 00 10 06 00 00 00 00 00"},
          {44, "36 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 01 00 00 00"}},
         true,
         sell},
        {"0x0B sale of kind 1 with reference 0",
         SN,
         0x0B,
         gives(0, 3, 94),
         {{36, "01 00 00 00 01 00"}},
         {{28, "00 00 03 00 00 5E 00 00 00 78 56 03 01 00 00 00"},
          {44, "36 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 01 00 00 00"}},
         true,
         {"Log AB12>123456789A Dev_SellItem", "GoodsSale card=123456789A price=3 qty=1 goods=55 mode=1"}},
        {"0x0B refused",
         SN,
         0x0B,
         gives(-2),
         {{36, "00 00 00 00 01 02"}},
         {{28, "02 D3 E0 B6 EE B2 BB D7 E3"}},
         false,
         sell},
        {"0x0B passage by coins",
         SN,
         0x0B,
         passesOnCoins(0, 30, 70),
         {{36, "01"}, {40, "00"}},
         {{28, "00 00 00 00 00 1E 00 00 00 31 32 00 00 00 00 00"},
          {44, "CA A3 D3 E0 B1 D2 CA FD 20 20 20 20 01 00 00 00"}},
         true,
         passT},
        {"0x0B mode 2 does not force a refused passage",
         SN,
         0x0B,
         passesOnCoins(-2),
         {{36, "02"}, {40, "00"}},
         {{28, "02 D3 E0 B6 EE B2 BB D7 E3"}},
         false,
         passT},
        {"0x0B picture check asked by the cloud",
         SN,
         0x0B,
         passesOnCoins(-12, 0, 0),
         {{36, "01"}, {40, "00"}},
         {{28, "00 00 00 00 00 00 00 00 00 31 32 00 00 00 03 00"},
          {44, "C7 EB B6 D4 B1 C8 D5 D5 C6 AC 21 20 01 00 00 00"}},
         true,
         passT},
        {"0x0B of an unknown device", UNKNOWN_SN, 0x0B, {}, {}, deviceInvalid, false, {}},
        {"0x0C last POS order",
         SN,
         0x0C,
         {},
         {},
         {{28, "00"}, {39, "20 23 12 17 00 00 00 00 00 00 01 23"}},
         true,
         {"LastPos 12345678"}},
        {"0x0C order number not hexadecimal",
         SN,
         0x0C,
         [](core::TMachRec &, ScriptedBookings &b, Command4Test &) { b.orderNo = "2023ZZ17"; },
         {},
         {{28, "00"}, {39, "20 23 00 17 00 00 00 00 00 00 00 00"}},
         true,
         {"LastPos 12345678"}},
        {"0x0D pending order cleared",
         SN,
         0x0D,
         [](core::TMachRec &d, ScriptedBookings &, Command4Test &) {
             // Equal to the 07 00 in the request at offset 37; that match is what lets the handler
             // clear the order.
             d.PushTransNo = 7;
             d.PushBusy = 1;
         },
         {{37, "07 00"}},
         {},
         true,
         {},
         {"|12345678|7|0"}},
        {"0x0F card returned",
         SN,
         0x0F,
         {},
         {},
         {{28, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}, {44, cardBack}},
         true,
         {"Log AB12>123456789A insert coin"}},
        {"0x0F of an unknown device",
         UNKNOWN_SN,
         0x0F,
         {},
         {},
         {{28, "00 00 00 FF FF FF FF FF FF 00 00 00 00 00 00 00"}, {44, cardBack}},
         true,
         {}},
        {"0x12 exit with overtime",
         SN,
         0x12,
         gives(0, -3),
         {},
         {{28, "00 00 00 00 00 00 00 00 00 70 11 00 01 00 00 00"},
          {44, "B3 AC CA B1 33 B1 D2 20 20 20 20 20 20 20 20 20"}},
         true,
         exitE},
        {"0x12 exit refused 5", SN, 0x12, gives(-5), {}, {{28, "05 BF A8 D2 D1 C8 EB B3 A1"}}, false, exitE},
        {"0x12 face check",
         SN,
         0x12,
         gives(-13, 2),
         {},
         {{28, "00 00 00 00 00 02 00 00 00 70 11 00 01 00 02 00"},
          {44, "D5 FD BC EC B2 E2 C8 CB C1 B3 20 2E 2E 2E 20 20"}},
         true,
         exitE},
        {"0x12 result -10: the device's own frame", SN, 0x12, gives(-10), {}, {}, true, exitE},
        {"0x13 phone check code refused",
         SN,
         0x13,
         {},
         {},
         {{28, "01 C9 E8 B1 B8 D7 B4 CC AC CE DE D0 A7 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}},
         false,
         {}},
        {"0x14 start request", SN, 0x14, {}, {}, {{28, "00 00 00 00 00 00 00 00 00 00 00 00"}}, false, {}},
        {"0x15 test reply on an English system",
         SN,
         0x15,
         {},
         {},
         {{28, "00"}, {35, "32 30 31 30 31 32 31 33"}},
         true,
         {}},
        {"0x17 pay or deduct refused", SN, 0x17, {}, {}, deviceInvalid, false, {}},
        {"0x18 acknowledgement", SN, 0x18, {}, {}, {{28, "00"}}, false, {}},
        {"0x19 gift exchange deduction", SN, 0x19, {}, {{37, "05 00 00"}}, saved, true, giftPay},
        {"0x19 refused", SN, 0x19, gives(-2), {{37, "05 00 00"}}, {{28, "81 B6 D2 BB BB CA A7 B0 DC"}}, false, giftPay},
        {"0x1A payment wait",
         SN,
         0x1A,
         {},
         {{29, "31 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39"}},
         {{28, "00 00"}, {44, "52 31 30 30 31"}},
         true,
         {"MobilePay card=134567890123456789"}},
        {"0x1A pay code that is not text: refused, nothing booked", SN, 0x1A, {}, {}, {{28, "01 00"}}, true, {}},
        {"0x1B payment waiting",
         SN,
         0x1B,
         [](core::TMachRec &d, ScriptedBookings &, Command4Test &) { d.PayPending = 1; },
         {},
         {{28, "00 01"}, {39, "01"}, {44, "B5 C8 B4 FD D6 A7 B8 B6"}},
         true,
         {}},
        {"0x1D ignored", SN, 0x1D, {}, {}, {}, true, {}, {}, true},
        {"0x21 ignored", SN, 0x21, {}, {}, {}, true, {}, {}, true},
    };
    // Counted up before use, so the rows run from 0x41. SetUp puts LastFrameSeq back to 0x10, so
    // no row looks like a resend and the calls show repeat=0.
    uint8_t seq = 0x40;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Also ran once before the test body; this call gives each row a fresh device.
        SetUp();
        ++seq;
        // An empty std::function would throw when called, hence the check.
        if (row.setup)
            row.setup(dev(), bookings, *this);
        sink.sends.clear();
        const Bytes frame = frameOf(row.serial, seq, row.sub, row.request);
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        if (row.noReply) {
            EXPECT_TRUE(sink.sends.empty());
        } else {
            // Stops the whole test, not just this row, because the next line reads the first send.
            ASSERT_EQ(sink.sends.size(), 1u);
            // The expected reply is derived from the request, so the bytes a handler should leave
            // alone are compared too.
            EXPECT_EQ(devicestest::spaced(sink.sends[0].bytes), devicestest::spaced(expectedReply(frame, row.reply)));
        }
        EXPECT_EQ(bookings.calls, row.calls);
        EXPECT_EQ(reports, row.reports);
        // An unknown serial has no slot whose sequence could be checked.
        if (row.serial == SN) {
            // Compared as two truth values, so the row also fails when a refused frame is stored.
            EXPECT_EQ(dev().LastFrameSeq == seq, row.handled);
        }
    }
}

// The gate entry in its decision order: card, ticket (consumed, else checked), mobile payment,
// the repeat guard, refusals that keep the guard, the cached passage of a repeated frame.
TEST_F(Command4Test, GateEntryFollowsTheDecisionOrder)
{
    using Setup = std::function<void(core::TMachRec &, ScriptedBookings &, Command4Test &)>;
    // Like the reply table, but each row has exactly one reply and records the ticket service
    // calls instead of order reports.
    struct Row
    {
        const char *name;
        uint32_t serial;
        Setup setup;
        std::map<size_t, std::string> request;
        std::map<size_t, std::string> reply;
        bool handled;
        std::vector<std::string> calls;
        std::vector<std::string> tickets;
    };
    const Setup entryGate = [](core::TMachRec &d, ScriptedBookings &, Command4Test &) { d.CtrlType = "G"; };
    // Seven bytes at offset 29 that are read as the card text CC000000010000.
    const std::string idCard = "CC 00 00 00 01 00 00";
    const Row rows[] = {
        {"identity card at an entry gate with a day ticket",
         SN,
         [](core::TMachRec &d, ScriptedBookings &b, Command4Test &) {
             d.CtrlType = "G";
             b.mode = "1";
             b.rest = 3;
             // The ticket name goes out as text at offset 44: "Day" is 44 61 79. The type 2
             // appears in byte 30 and the scripted rest of 3 in byte 33.
             b.gateJson = R"({"v_ticket_type":2,"v_ticket_name":"Day","v_ticket_num":4,"v_ticket_time":300,)"
                          R"("v_ticket_remain":-1,"sReturnMsg":""})";
         },
         {{29, idCard}},
         {{28, "00 00 02 4B 2C 03 00 00 00 70 11 04 01 00 00 00"},
          {44, "44 61 79 00 00 00 00 00 00 00 00 00 00 00 01 00"}},
         true,
         {"Gate card=CC000000010000 type=G"},
         {}},
        {"card refused 2: no ticket mark",
         SN,
         [](core::TMachRec &d, ScriptedBookings &b, Command4Test &) {
             d.CtrlType = "G";
             // The reply carries result 2 and its text and none of the passage fields, although
             // the script still fills in amounts.
             b.status = -2;
         },
         {{29, idCard}},
         {{28, "02 D3 E0 B6 EE B2 BB D7 E3 20 20 20 20 20 20 20 20"}},
         false,
         {"Gate card=CC000000010000 type=G"},
         {}},
        {"a QR code that fails its check is an identity card",
         SN,
         [](core::TMachRec &d, ScriptedBookings &b, Command4Test &) {
             // This row patches nothing: the default bytes give the card text CC123456789ABCDE,
             // which is booked like an identity card.
             d.CtrlType = "G";
             b.status = -2;
         },
         {},
         {{28, "02 D3 E0 B6 EE B2 BB D7 E3 20 20 20 20 20 20 20 20"}},
         false,
         {"Gate card=CC123456789ABCDE type=G"},
         {}},
        {"ticket consumed at an entry gate",
         SN,
         entryGate,
         {{29, "31 00 00 00 00 00 01"}},
         {{28, "00 00 00 00 00 00 00 00 00 70 11 00 01 00 00 00"},
          {44, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00"}},
         true,
         {"GateSave card=31000000000001"},
         {"consume 31000000000001 12345678 1", "use 31000000000001 12345678 1 0 1"}},
        {"ticket refused by the service: checked, then booked as a passage",
         SN,
         [](core::TMachRec &d, ScriptedBookings &b, Command4Test &t) {
             // An exit gate, so the consume call carries event 2.
             d.CtrlType = "E";
             // Consuming and checking both answer -2. The ticket is then still booked as a
             // passage, and the booking refuses it as well. The reply text differs from the one a
             // card gets for the same result 2.
             t.ticketAnswer = -2;
             b.status = -2;
         },
         {{29, "31 00 00 00 00 00 01"}},
         {{28, "02 C6 B1 D2 D1 CA B9 D3 C3 20 20 20 20 20 20 20 20"}},
         false,
         {"Gate card=31000000000001 type=E"},
         {"consume 31000000000001 12345678 2", "check 31000000000001"}},
        {"the same ticket again at once: too fast, not consumed",
         SN,
         [](core::TMachRec &d, ScriptedBookings &, Command4Test &) {
             d.CtrlType = "G";
             // The guard compares this text and time with the new request. Both match here, so the
             // refusal comes before the ticket service is asked and the ticket stays unused.
             d.LastTransText = "31000000000001";
             d.LastTransTime = core::NowDateTime();
         },
         {{29, "31 00 00 00 00 00 01"}},
         {{28, "02 CB A2 BF A8 CC AB C6 B5 B7 B1 20 20 20 20 20 20"}},
         false,
         {},
         {}},
        {"mobile payment done",
         SN,
         {},
         {{29, "00 00 00 00 00 00 00"}, {44, "13 45 67 89 01 23 45 67 89"}},
         {{28, "00 00 00 00 00 00 00 00 00 70 11 00 01 00 00 00"},
          {44, "CE A2 D0 C5 D6 A7 B8 B6 B3 C9 B9 A6 00 00 00 00"}},
         true,
         {"PayStatus 134567890123456789 mobile_pay gate_in"},
         {}},
        {"mobile payment with a hex pay kind still waiting",
         SN,
         [](core::TMachRec &, ScriptedBookings &b, Command4Test &) {
             // Pending but not known is answered with 0x91. The device still has type T: the
             // payment rows reach their branch by an empty card field and a pay code at offset 44,
             // packed two digits to a byte.
             b.payPending = 1;
             b.payKnown = 0;
         },
         {{29, "00 00 00 00 00 00 00"}, {44, "1A 45 67 89 01 23 45 67 89"}},
         {{28, "91 B5 C8 B4 FD 20 C4 A9 D6 AA B7 BD CA BD D6 A7 20"}},
         false,
         {"PayStatus 1A4567890123456789 mobile_pay gate_in"},
         {}},
        {"mobile payment failed: 0x90",
         SN,
         [](core::TMachRec &, ScriptedBookings &b, Command4Test &) { b.payKnown = 0; },
         {{29, "00 00 00 00 00 00 00"}, {44, "25 45 67 89 01 23 45 67 89"}},
         {{28, "90 D6 A7 B8 B6 CA A7 B0 DC 21 20 20 20 20 20 20 20"}},
         false,
         {"PayStatus 254567890123456789 mobile_pay gate_in"},
         {}},
        {"unknown device: refused, nothing booked",
         UNKNOWN_SN,
         {},
         {{29, idCard}},
         {{28, "01 C9 E8 B1 B8 CE DE D0 A7 20 20 20 20 20 20 20 20"}},
         false,
         {},
         {}},
    };
    // Starts at 0x61 for the first row, again clear of the stored 0x10.
    uint8_t seq = 0x60;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ++seq;
        if (row.setup)
            row.setup(dev(), bookings, *this);
        // Taken after the setup, since the too-fast row fills the guard itself.
        const std::string guardText = dev().LastTransText;
        sink.sends.clear();
        const Bytes frame = frameOf(row.serial, seq, 0x0E, row.request);
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        ASSERT_EQ(sink.sends.size(), 1u);
        EXPECT_EQ(devicestest::spaced(sink.sends[0].bytes), devicestest::spaced(expectedReply(frame, row.reply)));
        EXPECT_EQ(bookings.calls, row.calls);
        // The order matters: a ticket is consumed first and checked only when that was refused.
        EXPECT_EQ(ticketCalls, row.tickets);
        if (row.serial == SN) {
            EXPECT_EQ(dev().LastFrameSeq == seq, row.handled);
            if (!row.handled) {
                EXPECT_EQ(dev().LastTransText, guardText); // a refusal keeps the repeat guard
            }
        }
    }
}

// A gate frame that is sent again must get its answer without a second booking, so that a lost
// reply does not cost the guest twice.
TEST_F(Command4Test, RepeatedGateFrameAnswersTheCachedPassage)
{
    dev().CtrlType = "G";
    bookings.mode = "0";
    bookings.balance = 15;
    // The same bytes are sent twice below, which keeps sequence 0x70 and the card equal.
    Bytes frame = frameOf(SN, 0x70, 0x0E, {{29, "CC 00 00 00 01 00 00"}});
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    ASSERT_EQ(sink.sends.size(), 1u);
    ASSERT_EQ(bookings.calls.size(), 1u);
    // Set by the successful passage.
    EXPECT_EQ(dev().GateBusy, 1);
    // The device did not hear the answer: same sequence, after the repeat window.
    dev().LastTransTime -= 1.0;
    // The time was moved back because the same text at the current time is refused as too fast,
    // and the cached answer would not be reached.
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    ASSERT_EQ(sink.sends.size(), 2u);
    // Still the one booking of the first frame: the second answer came from the stored passage.
    EXPECT_EQ(bookings.calls.size(), 1u);
    // Bytes 0..55 as the first answer; the pass counter counted twice.
    EXPECT_EQ(devicestest::spaced(Bytes(sink.sends[1].bytes.begin(), sink.sends[1].bytes.begin() + 56)),
              devicestest::spaced(Bytes(sink.sends[0].bytes.begin(), sink.sends[0].bytes.begin() + 56)));
    EXPECT_EQ(dev().GateInCoin, 2);
}

// The end of an order may clear the push fields only if its number is the one the device is
// waiting for; otherwise a late message would wipe a newer order.
TEST_F(Command4Test, PushStateIsClearedOnlyForTheDevicesOwnOrder)
{
    struct Row
    {
        uint8_t sub;
        // Offset of the order number in the request, which differs between the two sub-commands:
        // 39 for 0x07 and 37 for 0x0D.
        size_t transAt;
        int32_t pushTransNo;
        bool cleared;
    };
    const Row rows[] = {{0x07, 39, 7, true}, {0x07, 39, 8, false}, {0x0D, 37, 7, true}, {0x0D, 37, 8, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.sub) + " " + std::to_string(row.pushTransNo));
        SetUp();
        // The request names order 7 in every row, so 7 here is the device's own order and 8 a
        // different one.
        dev().PushTransNo = row.pushTransNo;
        dev().PushBusy = 1;
        dev().PushCardNo = "1000000001";
        const Bytes frame = frameOf(SN, 0x30, row.sub, {{row.transAt, "07 00"}});
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        // Number, busy mark and card are cleared together or not at all.
        EXPECT_EQ(dev().PushBusy == 0, row.cleared);
        EXPECT_EQ(dev().PushTransNo == 0, row.cleared);
        EXPECT_EQ(dev().PushCardNo.empty(), row.cleared);
        // The report goes out in both cases and carries the number from the request, not the one
        // stored in the device.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], "|12345678|7|0");
        if (row.sub == 0x07) {
            // Holds for sub-command 0x07 whether or not the order was the device's own.
            EXPECT_EQ(dev().OrderActive, 1);
        }
    }
}

// Three sub-commands answer with frames longer than the usual reply. They run one after another on
// the same device without a new SetUp, so each uses its own sequence and clears the sink first.
TEST_F(Command4Test, LongFrameReplies)
{
    // 0x10: header of the V2 reply, byte 2 = 201, result 0, an empty template.
    Bytes frame = frameOf(SN, 0x31, 0x10, {});
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    ASSERT_EQ(sink.sends.size(), 1u);
    Bytes v3 = sink.sends[0].bytes;
    ASSERT_EQ(v3.size(), 290u);
    // Byte 2 is changed after the expected reply has been built, so only its first 60 bytes are
    // used for the comparison.
    Bytes head = expectedReply(frame, {{28, "00 00"}});
    head[2] = 201;
    EXPECT_EQ(devicestest::spaced(Bytes(v3.begin(), v3.begin() + 60)),
              devicestest::spaced(Bytes(head.begin(), head.begin() + 60)));
    // The checksum covers the first 286 bytes and follows them with the high byte first, in 286 to
    // 289.
    const uLong crc = ::crc32(0L, v3.data(), 286);
    EXPECT_EQ(v3[286], static_cast<uint8_t>(crc >> 24));
    EXPECT_EQ(v3[289], static_cast<uint8_t>(crc));
    EXPECT_NE(dev().LastFrameSeq, 0x31); // not stored

    // 0x16: the goods list emptied; list 1 answers 1 and 16 blanks.
    sink.sends.clear();
    // Byte 36 chooses the list, and byte 28 of the reply repeats that number.
    frame = frameOf(SN, 0x32, 0x16, {{36, "01"}});
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    ASSERT_EQ(sink.sends.size(), 1u);
    v3 = sink.sends[0].bytes;
    ASSERT_EQ(v3.size(), 290u);
    EXPECT_EQ(v3[2], 201);
    EXPECT_EQ(v3[28], 1);
    EXPECT_EQ(devicestest::spaced(Bytes(v3.begin() + 29, v3.begin() + 45)), devicestest::spaced(Bytes(16, ' ')));
    // The 48 bytes after the 16 blanks stay zero.
    EXPECT_EQ(devicestest::spaced(Bytes(v3.begin() + 45, v3.begin() + 93)), devicestest::spaced(Bytes(48, 0)));
    // SetUp had filled this slot, so an empty name shows that the request emptied the list.
    EXPECT_TRUE(dev().GoodsCode[1].empty());
    EXPECT_EQ(dev().GoodsCount, 0);

    // 0x1C: the receipt JSON's first 16 bytes in code page 936 and the send mark at 65.
    sink.sends.clear();
    frame = frameOf(SN, 0x33, 0x1C, {});
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    ASSERT_EQ(sink.sends.size(), 1u);
    const Bytes v3b = sink.sends[0].bytes;
    // Five bytes shorter than the other two, and byte 2 keeps the value of the request instead of
    // 201.
    ASSERT_EQ(v3b.size(), 285u);
    EXPECT_EQ(v3b[2], frame[2]);
    EXPECT_EQ(devicestest::spaced(Bytes(v3b.begin() + 28, v3b.begin() + 44)),
              "7B 22 4C 69 6E 65 31 22 3A 22 CA D5 BE DD 22 2C");
    EXPECT_EQ(v3b[65], 1);
    // Unlike the 0x10 frame above, this one is stored as handled.
    EXPECT_EQ(dev().LastFrameSeq, 0x33);
}

// Reading an unnamed slot raises a counter, and reading a named one leaves it alone, even when its
// price is 0 as in slot 1.
TEST_F(Command4Test, GoodsSlotReadersAdvanceTheRequestCounters)
{
    struct Row
    {
        int32_t goodsSlot;
        int32_t counterBefore;
        std::string name;
        double price;
        double price2;
        // For slot 2 the name reader makes it 1 and the price reader 2.
        int32_t counterAfter; // list A: advanced by the name and the price reader
    };
    const Row rows[] = {
        {1, 0, "可乐", 0.0, 3.0, 0},
        {2, 0, "", 0.0, 0.0, 2},
        {16, 0, "", 0.0, 0.0, 2},
        {16, 254, "", 0.0, 0.0, 3}, // 255 wraps to 2, then 3
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.goodsSlot);
        SetUp();
        dev().GoodsReqCounter = row.counterBefore;
        EXPECT_EQ(service.GetGoodsSlotText(1001, row.goodsSlot), row.name);
        EXPECT_EQ(service.GetGoodsSlotPrice(1001, row.goodsSlot), row.price);
        // Reads the second list, so it adds nothing to the counter checked below.
        EXPECT_EQ(service.GetGoodsSlotPrice2(1001, row.goodsSlot), row.price2);
        EXPECT_EQ(dev().GoodsReqCounter, row.counterAfter);
    }
    // A slot without a configured device reads nothing and writes nothing.
    EXPECT_EQ(service.GetGoodsSlotText(-1, 1), "");
}

// Other than a gate passage, a repeated withdrawal is passed on to the booking layer again, marked
// as a repeat and under its first serial, so that layer can recognise it.
TEST_F(Command4Test, RepeatedFrameBooksWithTheSameSerials)
{
    // The first frame takes the next serial, 42; the repeat must reuse it.
    dev().LastTransSn = 41;
    Bytes frame = frameOf(SN, 0x20, 0x01, {{37, "05 00"}});
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    dispatcher.Handle_One_V2_Frame(makeRecord(frame)); // the same sequence again
    EXPECT_EQ(bookings.calls, (std::vector<std::string>{"Exchange card=123456789A amount=5 sn=42 repeat=0",
                                                        "Exchange card=123456789A amount=5 sn=42 repeat=1"}));
    // A second step to 43 would make the repeat look like a new withdrawal.
    EXPECT_EQ(dev().LastTransSn, 42);
}
