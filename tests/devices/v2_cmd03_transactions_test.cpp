// Command 3 through the dispatcher with scripted bookings: every reply byte for byte (request
// with the patched offsets, CRC by zlib), what was booked, and the device fields it changes.
// Display texts: code page 936 bytes from Python's gbk codec, Big5 from its big5 codec.
#include "devices/v2_cmd03_transactions.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "dispatch_test_util.h"
#include "handler_test_fixture.h"
#include "lang/lang_text.h"
#include "support/test_support.h"

using namespace devices;
using devicestest::Bytes;
using devicestest::expectedReply;
using devicestest::makeFrame;
using devicestest::makeRecord;

namespace {

constexpr uint32_t GAME_SN = 0x12345678; // slot 1001
constexpr uint32_t UNKNOWN_SN = 0x99999999;
constexpr int64_t NOW = 1718000000;

// Bookings double that writes each booking as a line of text into calls and answers from the
// fields below. Tests compare those lines, so a change in their wording breaks the expected rows.
class ScriptedBookings : public ICommand3Bookings
{
public:
    int32_t DevGateCoin(const storage::TransArgs &a) override
    {
        // DevGateCoin books the amount (its num is always 1).
        calls.push_back("GateCoin amount=" + std::to_string(static_cast<int>(a.Amount)) +
                        " sn=" + std::to_string(a.DevTransSn) + " note=" + a.TransCode);
        return status;
    }
    int32_t DevCoinInCached(const storage::TransArgs &a, storage::TransOut &out) override
    {
        calls.push_back("CoinIn card=" + a.CardNo + " amount=" + std::to_string(static_cast<int>(a.Amount)) +
                        " repeat=" + std::to_string(a.Repeat));
        // The outputs are filled whatever the status is, so a refusal can arrive together with a
        // balance.
        fill(out);
        return status;
    }
    int32_t DevCoinOut(const storage::TransArgs &a, storage::TransOut &out) override
    {
        calls.push_back("CoinOut card=" + a.CardNo + " num=" + std::to_string(a.Num) + " medium=" + a.CoinMedium +
                        " note=" + a.TransCode);
        fill(out);
        return status;
    }
    int32_t DevPayout(const storage::TransArgs &a, storage::TransOut &out) override
    {
        calls.push_back("Payout card=" + a.CardNo + " num=" + std::to_string(a.Num));
        fill(out);
        return status;
    }
    int32_t DevPrizeOut(const storage::TransArgs &a) override
    {
        calls.push_back("PrizeOut num=" + std::to_string(a.Num));
        return status;
    }
    // Gate passages get their outputs here and not through fill: rest goes to TicketQty, and the
    // JSON text is returned as well. The pulses field has no effect on this path.
    int32_t Exec_sp_gate(const storage::GatePassArgs &a, storage::GatePassOut &out) override
    {
        calls.push_back("Gate card=" + a.CardText);
        out.CoinQty1 = balance;
        out.CoinQty2 = second;
        out.TicketQty = rest;
        out.BalanceSortText = mode;
        out.ReplyText = gateJson;
        return status;
    }
    bool SaveDeviceLog(const std::string &previous, const std::string &card, const std::string &note,
                       const std::string &readerNo, const std::string &) override
    {
        // The line reads previous card, then new card, note and reader. The last argument is left
        // out of the record, so a wrong value there would not be noticed.
        calls.push_back("Log " + previous + ">" + card + " " + note + " " + readerNo);
        return true;
    }
    // The card text comes back unchanged and no call is recorded, so expected rows show the card
    // number just as it was read from the frame.
    std::string MapIdCardToCardNo(const std::string &cardText) override { return cardText; }

    void fill(storage::TransOut &out) const
    {
        out.CoinQty1 = balance;
        out.CoinQty2 = second;
        out.PTicketQty = rest;
        out.BalanceSortText = mode;
        out.LessCoin = pulses;
    }

    int32_t status = 0;
    double balance = 20.0;
    double second = 0.0;
    int32_t rest = 9;
    std::string mode = "0";
    // With 0 the reply shows the device's DfSignalOut, 3 in this fixture; another value replaces
    // it, as the row with a second balance shows with 2.
    int32_t pulses = 0;
    std::string gateJson;
    std::vector<std::string> calls;
};

class Command3Test : public devicestest::HandlerTest
{
protected:
    Command3Test() : HandlerTest(NOW) {}

    // The table tests call this again for each row, so it must put back every device field,
    // parameter and booking answer that a row may have changed.
    void SetUp() override
    {
        HandlerTest::SetUp();
        auto &d = dev();
        d.ReaderNo = "R1001";
        d.Sn = GAME_SN;
        d.CtrlType = "P";
        d.Lang = 2;
        d.Id = 77;
        d.Price1 = 2.0;
        d.DfSignalOut = 3;
        d.SignalOut = 4;
        d.AutoCredit = 1;
        d.Btn2Enable = 0;
        // Saved coins are multiplied by this rate: 10 coins in the frame are booked as num=15.
        d.UnitRate = 1.5;
        // Differs from the card in the frames, 123456789A, so that a card change is seen and can
        // be logged. It is also the card used when a frame brings none.
        d.LastCardNo = "AB12";
        d.LastFrameSeq = 0x10;
        tables->DeviceCount = 1002;
        params = storage::SystemParamGlobals{};
        params.BalDisplayName[1] = "代币";
        params.BalDisplayName[2] = "奖票";
        params.BalDisplayName[3] = "门票";
        params.BalDisplayName[5] = "次数卡";
        // Assigned in place, because the service holds a reference to this very object. This also
        // empties calls.
        bookings = ScriptedBookings{};
        registerCommand3Handlers(dispatcher, service);
    }
    DeviceChecks checks{tables->MachTable};
    devicestest::ScriptedCards cards;
    storage::SystemParamGlobals params;
    ScriptedBookings bookings;
    // The dispatcher and the service share the tables, buffers, checks and parameters, so both see
    // the device fields a test sets through dev().
    V2Dispatcher dispatcher{*tables, *buffers, sender, checks, cards, params};
    Command3Service service{*tables, *buffers, sender, checks, params, bookings};
};

} // namespace

TEST_F(Command3Test, RepliesByteForByte)
{
    // Laid out from offset 28: status 00, pulses 03, mode 00, the balance 20 as 14 00 00, the rest
    // 9 as 09 00 00, two names padded to 6 bytes and the card number padded to 11.
    const std::string playOk = "00 03 00 14 00 00 09 00 00 B4 FA B1 D2 20 20 BD B1 C6 B1 20 20 "
                               "31 32 33 34 35 36 37 38 39 41 20";
    struct Row
    {
        const char *name;
        uint32_t serial;
        uint8_t sub;
        // May be empty, in which case the row runs with the values from SetUp. It runs before the
        // frame is handled.
        std::function<void(core::TMachRec &, ScriptedBookings &)> setup;
        // Offset in the frame to the hex bytes written there. Offsets not named keep what
        // makeFrame put in.
        std::map<size_t, std::string> request;
        std::map<size_t, std::string> reply; // empty and noReply false: the prepared frame
        bool handled;
        std::vector<std::string> calls;
        bool noReply = false;
        bool repeated = false; // the frame repeats the device's last sequence
    };
    // Amounts in requests are low byte first. In the first row, 00 0A 00 at offset 36 is reason 0
    // followed by 10 coins, booked as amount=10 with the note for reason 0; reason 7 gives the
    // note Reason=7. Refused coin and prize reports answer 81 whatever the status was, while card
    // plays answer with the size of the status.
    const Row rows[] = {
        {"coins in",
         GAME_SN,
         0,
         {},
         {{36, "00 0A 00"}},
         {{28, "00"}},
         true,
         {"GateCoin amount=10 sn=1 note=Normal Back "}},
        {"coins in repeated: nothing booked", GAME_SN, 0, {}, {}, {{28, "00"}}, true, {}, false, true},
        {"coins in refused",
         GAME_SN,
         0,
         [](core::TMachRec &, ScriptedBookings &b) { b.status = -100; },
         {{36, "07 0A 00"}},
         {{28, "81 B1 A3 B4 E6 CA A7 B0 DC"}},
         false,
         {"GateCoin amount=10 sn=1 note=Reason=7"}},
        {"card play, card number as text",
         GAME_SN,
         1,
         {},
         {{36, "00"}},
         {{28, playOk}},
         true,
         {"CoinIn card=123456789A amount=2 repeat=0"}},
        {"card play with a second balance",
         GAME_SN,
         1,
         [](core::TMachRec &, ScriptedBookings &b) {
             // The two balances are shown as one number, 17 or hex 11, with the fraction dropped.
             // The last line then spells out the parts as 12+5.
             b.balance = 12.9;
             b.second = 5;
             b.pulses = 2;
         },
         {{36, "00"}},
         {{28, "00 02 00 11 00 00 09 00 00 B4 FA B1 D2 20 20 BD B1 C6 B1 20 20 B1 D2 3D 31 32 2B 35 20 20 20 20"}},
         true,
         {"CoinIn card=123456789A amount=2 repeat=0"}},
        {"card play by visits",
         GAME_SN,
         1,
         [](core::TMachRec &, ScriptedBookings &b) {
             // Mode 2 goes into the byte after the pulses, and the last line shows the visits
             // left, 7, in place of the card number.
             b.balance = 7;
             b.mode = "2";
         },
         {{36, "00"}},
         {{28, "00 03 02 07 00 00 09 00 00 B4 FA B1 D2 20 20 B4 CE CA FD 20 20 D3 E0 B4 CE CA FD 37 20 20 20 20"}},
         true,
         {"CoinIn card=123456789A amount=2 repeat=0"}},
        {"card play refused",
         GAME_SN,
         1,
         [](core::TMachRec &, ScriptedBookings &b) { b.status = -2; },
         {{36, "00"}},
         {{28, "02 D3 E0 B6 EE B2 BB D7 E3"}},
         false,
         {"CoinIn card=123456789A amount=2 repeat=0"}},
        {"card play refused, English",
         GAME_SN,
         1,
         [](core::TMachRec &d, ScriptedBookings &b) {
             // Language 1 changes the text alone: the status byte stays 02, followed by "2 No
             // Bal", which fills the 8 bytes exactly.
             d.Lang = 1;
             b.status = -2;
         },
         {{36, "00"}},
         {{28, "02 32 20 4E 6F 20 42 61 6C"}},
         false,
         {"CoinIn card=123456789A amount=2 repeat=0"}},
        {"card play refused, traditional",
         GAME_SN,
         1,
         [](core::TMachRec &d, ScriptedBookings &b) {
             // Language 3 sends the same four characters in Big5, so the bytes differ although the
             // code page setting does not.
             d.Lang = 3;
             b.status = -2;
         },
         {{36, "00"}},
         {{28, "02 BE 6C C3 42 A4 A3 A8 AC"}},
         false,
         {"CoinIn card=123456789A amount=2 repeat=0"}},
        {"card play without a cloud answer",
         GAME_SN,
         1,
         [](core::TMachRec &, ScriptedBookings &b) { b.status = -100; },
         {{36, "00"}},
         {{28, "64 C4 A9 D6 AA B4 ED CE F3"}},
         false,
         {"CoinIn card=123456789A amount=2 repeat=0"}},
        {"card play without a cloud answer, English",
         GAME_SN,
         1,
         [](core::TMachRec &d, ScriptedBookings &b) {
             // Status -100 becomes hex 64, and the English text is cut to the 8 bytes "Unknow E".
             d.Lang = 1;
             b.status = -100;
         },
         {{36, "00"}},
         {{28, "64 55 6E 6B 6E 6F 77 20 45"}},
         false,
         {"CoinIn card=123456789A amount=2 repeat=0"}},
        {"button B not enabled", GAME_SN, 1, {}, {{36, "02"}}, {{28, "0B D3 C3 C9 CF B0 B4 C5 A6"}}, false, {}},
        {"B device books nothing",
         GAME_SN,
         1,
         [](core::TMachRec &d, ScriptedBookings &) { d.CtrlType = "B"; },
         {{36, "00"}},
         {{28, "01 BF DB B7 D1 CA A7 B0 DC"}},
         false,
         {}},
        {"same card too fast",
         GAME_SN,
         1,
         [](core::TMachRec &d, ScriptedBookings &) {
             // Both fields are needed: the same card as in the frame, and a time so recent that
             // the repeat window is still open. The play is refused before a booking is tried.
             d.LastTransText = "123456789A";
             d.LastTransTime = core::NowDateTime();
         },
         {{36, "00"}},
         {{28, "01 CB A2 BF A8 CC AB C6 B5"}},
         false,
         {}},
        {"card tap of an unknown device",
         UNKNOWN_SN,
         1,
         {},
         {{36, "00"}},
         {{28, "01 BF DB B7 D1 CA A7 B0 DC"}},
         false,
         {}},
        {"card change is logged without automatic credit",
         GAME_SN,
         1,
         [](core::TMachRec &d, ScriptedBookings &) { d.AutoCredit = 0; },
         {{36, "00"}},
         {{28, playOk}},
         true,
         {"Log AB12>123456789A insert coin R1001", "CoinIn card=123456789A amount=2 repeat=0"}},
        {"cancel",
         GAME_SN,
         2,
         {},
         {{37, "05 00"}},
         {{28, "00"}},
         true,
         {"Log AB12>123456789A insert coin R1001", "CoinIn card=123456789A amount=-5 repeat=0"}},
        {"cancel refused",
         GAME_SN,
         2,
         [](core::TMachRec &d, ScriptedBookings &b) {
             // The last card equals the card in the frame, so no card change is logged ahead of
             // the booking, unlike in the accepted cancel. The 5 in the request is booked as -5.
             d.LastCardNo = "123456789A";
             b.status = -3;
             b.balance = -1;
         },
         {{37, "05 00"}},
         {{28, "03 B3 B7 CF FA CA A7 B0 DC"}},
         false,
         {"CoinIn card=123456789A amount=-5 repeat=0"}},
        {"cancel refused although a balance came back",
         GAME_SN,
         2,
         [](core::TMachRec &d, ScriptedBookings &b) {
             d.LastCardNo = "123456789A";
             b.status = -3;
             // A usable balance must not turn the refusal into a success: the reply is the same as
             // with the balance -1 above.
             b.balance = 5;
         },
         {{37, "05 00"}},
         {{28, "03 B3 B7 CF FA CA A7 B0 DC"}},
         false,
         {"CoinIn card=123456789A amount=-5 repeat=0"}},
        {"cancel of an unknown device", UNKNOWN_SN, 2, {}, {}, {{28, "01 C9 E8 B1 B8 CE DE D0 A7"}}, false, {}},
        {"coins out: prepared frame",
         GAME_SN,
         3,
         {},
         {{36, "01 03 00"}},
         {},
         true,
         {"CoinOut card=123456789A num=3 medium=0 note=Power-on Back "}},
        {"coins out refused: save fail",
         GAME_SN,
         3,
         [](core::TMachRec &, ScriptedBookings &b) { b.status = -4; },
         {{36, "00 03 00"}},
         {{28, "81 B1 A3 B4 E6 CA A7 B0 DC"}},
         false,
         {"CoinOut card=123456789A num=3 medium=0 note=Normal Back "}},
        {"coins saved into the last card",
         GAME_SN,
         4,
         [](core::TMachRec &, ScriptedBookings &b) {
             // 33.7 is shown as 33, hex 21. The request has its card bytes at offset 29 set to
             // zero, so the coins go to the device's last card AB12, as 10 * 1.5 = 15.
             b.balance = 33.7;
             b.rest = 4;
         },
         {{29, "00 00 00 00 00"}, {36, "00 0A 00"}},
         {{28, "00 00 00 21 00 00 04 00 00 B4 FA B1 D2 20 20 BD B1 C6 B1 20 20"}},
         true,
         {"CoinOut card=AB12 num=15 medium=1 note=Machine SaveCoin 1.5"}},
        {"coins saved refused",
         GAME_SN,
         4,
         [](core::TMachRec &, ScriptedBookings &b) { b.status = -1; },
         {{36, "00 0A 00"}},
         {{28, "81 B1 A3 B4 E6 CA A7 B0 DC"}},
         false,
         {"CoinOut card=123456789A num=15 medium=1 note=Machine SaveCoin 1.5"}},
        {"prize out", GAME_SN, 5, {}, {{37, "02 00"}}, {{28, "00"}}, true, {"PrizeOut num=2"}},
        {"prize out repeated: nothing booked", GAME_SN, 5, {}, {}, {{28, "00"}}, true, {}, false, true},
        {"prize out refused",
         GAME_SN,
         5,
         [](core::TMachRec &, ScriptedBookings &b) { b.status = -100; },
         {{37, "02 00"}},
         {{28, "81 B1 A3 B4 E6 CA A7 B0 DC"}},
         false,
         {"PrizeOut num=2"}},
        {"payout into the card",
         GAME_SN,
         6,
         [](core::TMachRec &, ScriptedBookings &b) {
             // The 6 in the request is the number booked, while the reply shows the new balance 8
             // and the rest 1. No pulses are given for a payout, hence 00 after the status.
             b.balance = 8;
             b.rest = 1;
         },
         {{37, "06 00"}},
         {{28, "00 00 00 08 00 00 01 00 00 B4 FA B1 D2 20 20 BD B1 C6 B1 20 20"}},
         true,
         {"Payout card=123456789A num=6"}},
        {"acknowledgement 10", GAME_SN, 10, {}, {}, {}, true, {}},
        {"acknowledgement 15", GAME_SN, 15, {}, {}, {}, true, {}},
        {"sub-command 14: nothing sent", GAME_SN, 14, {}, {}, {}, true, {}, true},
        {"sub-command 16: nothing sent", GAME_SN, 16, {}, {}, {}, true, {}, true},
    };
    // Starts away from the fixture's last sequence 0x10, so that the first frame, 0x41, does not
    // pass for a repeat. Each row takes the next number.
    uint8_t seq = 0x40;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ++seq;
        if (row.setup)
            row.setup(dev(), bookings);
        // Has to follow SetUp, which sets the last sequence back to 0x10. With the frame's own
        // number stored, the device seems to send the same report twice, and the row expects an
        // answer without a booking.
        if (row.repeated)
            dev().LastFrameSeq = seq;
        sink.sends.clear();
        Bytes frame = makeFrame(row.serial, seq, 3, row.sub);
        for (const auto &[offset, hex] : row.request) {
            const Bytes patch = devicestest::bytes(hex);
            // at() throws on an offset beyond the frame, so a mistyped row fails and does not
            // write past the end.
            for (size_t i = 0; i < patch.size(); ++i)
                frame.at(offset + i) = patch[i];
        }
        devicestest::stampZlibCrc(frame);
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        if (row.noReply) {
            EXPECT_TRUE(sink.sends.empty());
        } else {
            // Must end the test when nothing was sent, because the first send is read next.
            ASSERT_EQ(sink.sends.size(), 1u);
            EXPECT_EQ(devicestest::spaced(sink.sends[0].bytes), devicestest::spaced(expectedReply(frame, row.reply)));
        }
        // Compares order as well as content: where a card change is logged, the log line has to
        // come before the booking.
        EXPECT_EQ(bookings.calls, row.calls);
        // An accepted frame leaves its sequence on the device, which is how a repeat is recognised
        // later. Frames from the unknown serial have no device to check, and refused plays are
        // covered by the next test.
        if (row.serial == GAME_SN && row.handled) {
            EXPECT_EQ(dev().LastFrameSeq, seq);
        }
    }
}

TEST_F(Command3Test, RefusedPlayStepsTheSequenceBack)
{
    struct Row
    {
        int32_t lastSeq;
        int32_t expected;
    };
    // A refusal takes one off the stored sequence and does not store the frame's 0x50: 0x10
    // becomes 0x0F, and 0 wraps to 255 because the sequence is a single byte. The same frame sent
    // again is then not taken for a repeat.
    const Row rows[] = {{0x10, 0x0F}, {0, 255}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.lastSeq);
        SetUp();
        dev().LastFrameSeq = row.lastSeq;
        bookings.status = -2;
        Bytes frame = makeFrame(GAME_SN, 0x50, 3, 1);
        frame[36] = 0;
        devicestest::stampZlibCrc(frame);
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        EXPECT_EQ(dev().LastFrameSeq, row.expected);
    }
}

TEST_F(Command3Test, GatePassageShowsTheTicketNameAndMarksTheGateBusy)
{
    // On a gate device a card tap is booked as a passage, so the answer comes from Exec_sp_gate,
    // including the JSON with the ticket name.
    dev().CtrlType = "G";
    bookings.mode = "1";
    bookings.balance = 5;
    bookings.rest = 3;
    bookings.gateJson = R"({"v_ticket_name":"Day","sReturnMsg":""})";
    Bytes frame = makeFrame(GAME_SN, 0x50, 3, 1);
    frame[36] = 0;
    devicestest::stampZlibCrc(frame);
    sink.sends.clear();
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    ASSERT_EQ(sink.sends.size(), 1u);
    // pulses DfSignalOut 3, mode 1, number 5, rest 3, "代币", "门票", "Day"
    EXPECT_EQ(
        devicestest::spaced(sink.sends[0].bytes),
        devicestest::spaced(expectedReply(frame, {{28, "00 03 01 05 00 00 03 00 00 B4 FA B1 D2 20 20 C3 C5 C6 B1 20 20 "
                                                       "44 61 79 20 20 20 20 20 20 20 20"}})));
    // The passage leaves a mark on the device that the next coin report uses up.
    EXPECT_EQ(dev().GateBusy, 1);
    EXPECT_EQ(dev().LastTransSn, 1);

    // The gate's next coin report is already booked by the passage.
    bookings.calls.clear();
    // The frame is sent just as makeFrame built it, so no new CRC stamp is needed.
    dispatcher.Handle_One_V2_Frame(makeRecord(makeFrame(GAME_SN, 0x51, 3, 0)));
    EXPECT_TRUE(bookings.calls.empty());
    // The mark covers one report. Left set, it would swallow a later coin report that belongs to
    // no passage.
    EXPECT_EQ(dev().GateBusy, 0);

    // A refusal with a gate message shows the message and leaves the gate free.
    bookings.status = -5;
    bookings.gateJson = R"({"sReturnMsg":"Closed"})";
    // The same card taps again, so the stored card is cleared to keep the refusal as too fast from
    // hiding the gate's message.
    dev().LastTransText.clear();
    // Byte 3 is the sequence. A new number makes this a fresh tap, and the CRC has to be stamped
    // again after the change.
    frame[3] = 0x52;
    devicestest::stampZlibCrc(frame);
    sink.sends.clear();
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    ASSERT_EQ(sink.sends.size(), 1u);
    EXPECT_EQ(devicestest::spaced(sink.sends[0].bytes),
              devicestest::spaced(expectedReply(frame, {{28, "05 43 6C 6F 73 65 64 20 20"}})));
    EXPECT_EQ(dev().GateBusy, 0);
    bookings.calls.clear();
    dispatcher.Handle_One_V2_Frame(makeRecord(makeFrame(GAME_SN, 0x53, 3, 0)));
    ASSERT_EQ(bookings.calls.size(), 1u); // booked: no passage took the coins
    // Position 0 means that the line starts with this text. The amount is left open, since the
    // frame's coin bytes were not set here.
    EXPECT_EQ(bookings.calls[0].rfind("GateCoin ", 0), 0u);
}

TEST_F(Command3Test, DisplayTextsAreCutOnACharacterBoundary)
{
    struct Row
    {
        const char *name;
        const char *ctrlType;
        int32_t status;
        const char *gateJson;
        std::string reply;
    };
    // A cut in the middle of a two-byte character would leave half of it on the display, so the
    // whole character is dropped and the gap filled with a space. In the first row "A" and three
    // characters take 7 bytes and the eighth is 20.
    const Row rows[] = {
        // "A闸机关闭" is 9 bytes: the last character does not fit the 8 bytes and goes whole.
        {"refusal message", "G", -5, R"({"sReturnMsg":"A闸机关闭"})", "05 41 D5 A2 BB FA B9 D8 20"},
        // "欢迎下次光临" is 12 bytes in an 11-byte line.
        {"exit gate line", "E", 0, R"({"sReturnMsg":""})",
         "00 03 00 05 00 00 00 00 00 B4 FA B1 D2 20 20 C3 C5 C6 B1 20 20 BB B6 D3 AD CF C2 B4 CE B9 E2 20"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        dev().CtrlType = row.ctrlType;
        bookings.status = row.status;
        bookings.balance = 5;
        bookings.rest = 0;
        bookings.gateJson = row.gateJson;
        Bytes frame = makeFrame(GAME_SN, 0x50, 3, 1);
        frame[36] = 0;
        devicestest::stampZlibCrc(frame);
        sink.sends.clear();
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        ASSERT_EQ(sink.sends.size(), 1u);
        EXPECT_EQ(devicestest::spaced(sink.sends[0].bytes),
                  devicestest::spaced(expectedReply(frame, {{28, row.reply}})));
    }
}

TEST_F(Command3Test, PushedOrderEndsClearThePushStateAndReport)
{
    std::vector<std::string> reports;
    // A second service on the same tables and bookings, with the first hook set to collect order
    // reports as text. The other two hooks stay empty.
    Command3Service withHooks{*tables,
                              *buffers,
                              sender,
                              checks,
                              params,
                              bookings,
                              {[&](const std::string &order, const std::string &dev, int32_t no, int32_t code) {
                                   reports.push_back(order + "/" + dev + "/" + std::to_string(no) + "/" +
                                                     std::to_string(code));
                               },
                               {},
                               {}}};
    // Registered over the fixture's service, so that the frames below reach the one with the
    // hooks.
    registerCommand3Handlers(dispatcher, withHooks);
    struct Row
    {
        uint8_t sub;
        const char *ctrlType;
        std::vector<std::string> reports;
    };
    // Sub-command 7 reports the stored order number with the value from offset 39; 8 and 9 report
    // an empty order with the value from offset 41. The serial is written in hex. Rows without a
    // report still expect the push state to be cleared.
    const Row rows[] = {
        {7, "P", {"ORD1/12345678/1234/0"}}, {7, "G", {}}, {8, "P", {"/12345678/22136/0"}}, {8, "E", {}},
        {9, "G", {"/12345678/22136/0"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(int(row.sub));
        reports.clear();
        auto &d = dev();
        // SetUp is not called between these rows, so the push fields are filled again each time;
        // otherwise the checks would pass on values cleared by the row before.
        d.CtrlType = row.ctrlType;
        d.PushBusy = 1;
        d.PushOrderNo = "ORD1";
        d.PushTransNo = 99;
        d.PushValue1 = 5;
        // Rows with the same sub-command send the same sequence, so the second of them also shows
        // that a repeated number does not stop the clearing.
        Bytes frame = makeFrame(GAME_SN, static_cast<uint8_t>(0x60 + row.sub), 3, row.sub);
        // Low byte first: 0xD2 + 0x04 * 256 = 210 + 1024 = 1234.
        frame[39] = 0xD2; // 1234
        frame[40] = 0x04;
        // 0x78 + 0x56 * 256 = 120 + 22016 = 22136. It differs from the value before it, so a read
        // from the wrong offset shows in the report.
        frame[41] = 0x78; // 22136
        frame[42] = 0x56;
        devicestest::stampZlibCrc(frame);
        sink.sends.clear();
        dispatcher.Handle_One_V2_Frame(makeRecord(frame));
        EXPECT_TRUE(sink.sends.empty());
        EXPECT_EQ(reports, row.reports);
        EXPECT_EQ(d.PushBusy, 0);
        EXPECT_EQ(d.PushValue1, 0);
        // Sub-command 7 keeps the transaction number 99, while 8 and 9 set it to 0.
        EXPECT_EQ(d.PushTransNo, row.sub == 7 ? 99 : 0);
    }
}

TEST_F(Command3Test, FirstInputReportPushesTheOutputs)
{
    std::vector<std::string> inputs;
    int pushes = 0;
    // The order hook is empty here. The second hook keeps the JSON of each input report, and the
    // third counts how often outputs are pushed.
    Command3Service withHooks{*tables,
                              *buffers,
                              sender,
                              checks,
                              params,
                              bookings,
                              {{},
                               [&](int16_t, const std::string &json) { inputs.push_back(json); },
                               [&](int16_t, const std::string &, const core::ByteList16 &) { ++pushes; }}};
    registerCommand3Handlers(dispatcher, withHooks);
    // Small numbers distinct from each other, so that a swap of reader and device id would show in
    // the JSON.
    dev().Id = 7;
    dev().DeviceId = 8;
    dev().ReaderSn = "RS";
    Bytes frame = makeFrame(GAME_SN, 0x70, 3, 13);
    // Sixteen input values, one byte each from offset 29. They are joined in decimal without
    // separators, so 0 to 15 give a text of 22 digits.
    for (size_t i = 0; i < 16; ++i)
        frame[29 + i] = static_cast<uint8_t>(i);
    devicestest::stampZlibCrc(frame);
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    ASSERT_EQ(inputs.size(), 1u);
    // Members in sorted order, as every JSON object the centre writes.
    EXPECT_EQ(inputs[0], R"({"v_alarm":1,"v_busy":0,"v_datime":1718000000,"v_device_id":8,"v_door":0,)"
                         R"("v_inputs":"0123456789101112131415","v_reader_id":7,"v_reader_sn":"RS",)"
                         R"("v_record_sort":"switch","v_trans_sort":"collect"})");
    EXPECT_EQ(pushes, 1);
    // This flag on the device is what limits the push to the first report.
    EXPECT_EQ(dev().OutputsPushed, 1);
    // With a new sequence the second report is passed on like the first, but the outputs are not
    // pushed again.
    frame[3] = 0x71;
    devicestest::stampZlibCrc(frame);
    dispatcher.Handle_One_V2_Frame(makeRecord(frame));
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(inputs.size(), 2u);
}
