// The V2 frame dispatcher: the bookkeeping per frame, the handler table, the echo and the
// acknowledgements, the display test, the member card query and the frame pump. Expected
// replies are the request with the offsets patched by hand, CRC by zlib; display texts are
// their code page 936 bytes from Python's gbk codec.
#include "devices/v2_dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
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

// Runs a real V2Dispatcher over shared tables that hold two known devices, surrounded by a
// recording sink, a fixed clock and scripted card answers. A typical case builds a request, passes
// it through handle() and compares the one recorded reply byte for byte with the request patched
// at given offsets. The device record is checked next: its LastFrameSeq shows whether the frame
// counted as handled, and the repeat flag of a later frame depends on it. Two cases go through the
// frame rings and ProcessFrameQueue instead of handing over a record directly.
constexpr uint32_t GAME_SN = 0x12345678; // slot 1001, "P", simplified Chinese
constexpr uint32_t GATE_SN = 0x0000ABCD; // slot 1002, "G", simplified Chinese
constexpr uint32_t UNKNOWN_SN = 0x99999999;
constexpr int64_t NOW = 1718000000;

// The fixture is built anew for each test, so tables, kept card answer, messages and counters
// start fresh. Only the language settings and the logger live outside it, which is why SetUp and
// TearDown deal with them.
class V2DispatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lang::setSystemLangIdForTest(1033);
        // The expected texts are code page 936 bytes, two per Chinese character, so the reader
        // code page must be fixed here and not left to the machine running the tests.
        lang::ReaderCodePage = 936;
        core::logger().clear();
        // The reset comes before the records are filled in; run afterwards it would undo the
        // serials and start values set below.
        core::resetSlotsForLoad(tables->MachTable, false);
        auto &game = tables->MachTable[1001];
        game.ReaderNo = "R1001";
        game.Sn = GAME_SN;
        game.CtrlType = "P";
        // Language 2 gives Chinese reply texts; cases that set 1 expect English ones.
        game.Lang = 2;
        game.DeviceNo = "D1001";
        game.Id = 77;
        game.UseLevel = "2";
        game.UseScore = "1";
        auto &gate = tables->MachTable[1002];
        gate.ReaderNo = "R1002";
        gate.Sn = GATE_SN;
        gate.CtrlType = "G";
        gate.Lang = 2;
        // One past the last used slot: 1001 and 1002 are the devices, and 1003 is the free slot
        // that the unknown-device case watches.
        tables->DeviceCount = 1003;
        // The gate rows of the card query expect this name as their first label: three characters,
        // so the six bytes C3 C5 C6 B1 B1 D2 from offset 36.
        params.BalDisplayName[1] = "门票币";
    }
    void TearDown() override
    {
        // Both settings are global to the process, so they are put back to 0 lest a later test
        // inherit them.
        lang::setSystemLangIdForTest(0);
        lang::ReaderCodePage = 0;
    }

    core::TMachRec &game() { return tables->MachTable[1001]; }

    // Handles one frame; returns what went out.
    std::vector<devicestest::SocketSend> handle(const Bytes &frame, uint8_t status = 0)
    {
        // Dropping the earlier sends makes the returned list hold the replies to this frame alone.
        // The list is returned as a copy, so a later call does not change it.
        sink.sends.clear();
        // Channel 10 and socket handle 7 are the values that the Channel, ReplyAddr and expectSent
        // checks look for; change them together.
        dispatcher.Handle_One_V2_Frame(makeRecord(frame, 10, 7, status));
        return sink.sends;
    }

    void expectSent(const std::vector<devicestest::SocketSend> &sent, const Bytes &expected)
    {
        // A fatal assertion leaves only this helper, not the calling test. It has to come first
        // because the lines below read sent[0].
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].server, SOCKET_SERVER_GPRS);
        EXPECT_EQ(sent[0].handle, 7u);
        // Comparing the spaced text form instead of raw vectors makes a failure show the differing
        // bytes readably.
        EXPECT_EQ(devicestest::spaced(sent[0].bytes), devicestest::spaced(expected));
    }

    bool logged(const std::string &text) const
    {
        // The whole line has to match, not a part of it. The search covers everything logged since
        // the last clear, so a loop that expects a line per round clears the logger first.
        for (const auto &line : core::logger().lines())
            if (line.text == text)
                return true;
        return false;
    }

    testsupport::FixedClock clock{NOW};
    // Members are constructed in the order they stand here. Tables, buffers and sink must come
    // before the sender, the checks and the dispatcher, which are built from them.
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    std::unique_ptr<FrameReplyBuffers> buffers = std::make_unique<FrameReplyBuffers>();
    devicestest::RecordingSink sink;
    FrameSender sender{*buffers, sink};
    std::vector<std::string> messages;
    int refreshes = 0;
    // The device checks and the dispatcher report into the same messages list, so a test that
    // counts messages counts both sources.
    DeviceChecks checks{tables->MachTable, [this](const std::string &m) { messages.push_back(m); }};
    devicestest::ScriptedCards cards;
    storage::SystemParamGlobals params;
    V2Dispatcher dispatcher{*tables,
                            *buffers,
                            sender,
                            checks,
                            cards,
                            params,
                            {[this](const std::string &m) { messages.push_back(m); }, [this] { ++refreshes; }}};
};

} // namespace

// Command 0 and commands 6 to 31 must return the prepared reply without any patch, and each must
// count as handled.
TEST_F(V2DispatchTest, EchoAndAcknowledgementsSendThePreparedReply)
{
    std::vector<uint8_t> commands = {0};
    for (uint8_t c = 6; c <= 31; ++c)
        commands.push_back(c);
    // Each frame gets a new sequence number, so the LastFrameSeq check cannot pass on a value left
    // by the previous command.
    uint8_t seq = 20;
    for (const uint8_t command : commands) {
        SCOPED_TRACE(int(command));
        const Bytes frame = makeFrame(GAME_SN, ++seq, command, 0x33);
        expectSent(handle(frame), expectedReply(frame));
        EXPECT_EQ(game().LastFrameSeq, seq);
    }
}

// Sub-commands 0 to 5 each fill the 32 bytes from offset 28 with a fixed text; others, tried with
// 6 and 0xFF, still get the bare prepared reply and still count as handled.
TEST_F(V2DispatchTest, DisplayTestWritesTheSampleTexts)
{
    const std::string blanks32(32, ' ');
    struct Row
    {
        uint8_t sub;
        std::map<size_t, std::string> patches;
    };
    // Sub-command 0 packs three labels of 8 bytes and 8 digits, 32 in all. Sub-commands 2 to 5
    // hold two columns: 10 bytes of Chinese, 2 digits and 5 blanks, then from the 18th byte 10
    // bytes, 2 digits and 3 blanks.
    const Row rows[] = {
        {0, {{28, "B9 AB CB BE C3 FB B3 C6 B7 D6 B5 EA C3 FB B3 C6 B5 E7 BB B0 BA C5 C2 EB 31 32 33 34 35 36 37 38"}}},
        // "http://www.hzn-test.cn/d?id=0001"
        {1, {{28, "68 74 74 70 3A 2F 2F 77 77 77 2E 68 7A 6E 2D 74 65 73 74 2E 63 6E 2F 64 3F 69 64 3D 30 30 30 31"}}},
        {2, {{28, "B5 DA D2 BB D0 D0 C4 DA C8 DD 30 31 20 20 20 20 20 B5 DA D2 BB D0 D0 C4 DA C8 DD 31 31 20 20 20"}}},
        {3, {{28, "B5 DA B6 FE D0 D0 C4 DA C8 DD 30 32 20 20 20 20 20 B5 DA B6 FE D0 D0 C4 DA C8 DD 32 32 20 20 20"}}},
        {4, {{28, "B5 DA C8 FD D0 D0 C4 DA C8 DD 30 33 20 20 20 20 20 B5 DA C8 FD D0 D0 C4 DA C8 DD 33 33 20 20 20"}}},
        {5, {{28, "B5 DA CB C4 D0 D0 C4 DA C8 DD 30 34 20 20 20 20 20 B5 DA CB C4 D0 D0 C4 DA C8 DD 34 34 20 20 20"}}},
        {6, {}},
        {0xFF, {}},
    };
    uint8_t seq = 40;
    for (const Row &row : rows) {
        SCOPED_TRACE(int(row.sub));
        const Bytes frame = makeFrame(GAME_SN, ++seq, 5, row.sub);
        expectSent(handle(frame), expectedReply(frame, row.patches));
        EXPECT_EQ(game().LastFrameSeq, seq);
    }
}

TEST_F(V2DispatchTest, KnownDeviceFrameUpdatesItsBookkeeping)
{
    // Each field starts with a value other than the one expected, so a field that the dispatcher
    // leaves alone fails its check.
    game().Age = 57;
    game().Channel = 9;
    game().ReplyAddr = "0000ABCD";
    game().LastFrameSeq = 8;
    game().DevTypeCode = 4;
    const Bytes frame = makeFrame(GAME_SN, 3, 0, 0);
    sink.sends.clear();
    // Called directly instead of through handle(), because this case needs a socket handle with
    // four different bytes: it shows their order in ReplyAddr, 0x01020304 becoming "01020304".
    dispatcher.Handle_One_V2_Frame(makeRecord(frame, 10, 0x01020304));
    ASSERT_EQ(sink.sends.size(), 1u);
    EXPECT_EQ(sink.sends[0].handle, 0x01020304u);
    EXPECT_EQ(game().Age, 0);
    EXPECT_DOUBLE_EQ(game().LastSeen, core::UnixToDateTime(NOW));
    EXPECT_EQ(game().Channel, 10);
    EXPECT_EQ(game().ReplyAddr, "01020304");
    // The sequence goes from 8 down to 3: the number of the handled frame is stored as it is,
    // without any need to grow.
    EXPECT_EQ(game().LastFrameSeq, 3);
    EXPECT_EQ(game().DevTypeCode, 0); // the dispatcher's device check passes type 0
    EXPECT_TRUE(messages.empty());
    EXPECT_GE(refreshes, 1);
}

// The contact data (Age, Channel, ReplyAddr) is updated even when nobody handles the command; only
// the sequence stays, since it stands for handled frames.
TEST_F(V2DispatchTest, CommandsWithoutHandlerAreLoggedNotAnsweredAndLeaveTheSequence)
{
    // These values sit around the built-in commands 0, 2 and 5 to 31. Commands 1 and 3 are also
    // free for tests that register their own handler.
    for (const uint8_t command : {uint8_t(1), uint8_t(3), uint8_t(4), uint8_t(32), uint8_t(200)}) {
        SCOPED_TRACE(int(command));
        core::logger().clear();
        game().Age = 50;
        game().LastFrameSeq = 8;
        game().Channel = 0;
        EXPECT_TRUE(handle(makeFrame(GAME_SN, 5, command, 2)).empty());
        EXPECT_EQ(game().LastFrameSeq, 8);
        EXPECT_EQ(game().Age, 0);
        EXPECT_EQ(game().Channel, 10);
        EXPECT_EQ(game().ReplyAddr, "00000007");
        char expected[64];
        // The format gives at least two digits: command 1 is logged as "01" and command 200 as
        // "200". The "02" after it is the sub-command.
        std::snprintf(expected, sizeof expected, "Handle_One_V2_Frame no handler %-2.2d 02 12345678", command);
        EXPECT_TRUE(logged(expected)) << expected;
    }
}

// The handler's return value decides whether the sequence is stored. That in turn decides whether
// the next frame with the same number is passed on as a repeat.
TEST_F(V2DispatchTest, RegisteredHandlerGetsTheFrameAndDecidesTheSequence)
{
    struct Call
    {
        uint8_t sub;
        int16_t slot;
        bool repeat;
        uint8_t channel;
        uint8_t command;
    };
    std::vector<Call> calls;
    bool answer = false;
    dispatcher.registerHandler(
        3, [&](const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel) {
            calls.push_back({sub, slot, repeat, channel, record.frame.command()});
            // The reply buffer is prepared when a handler starts.
            EXPECT_EQ(buffers->V2Reply.frame.destId(), GAME_SN);
            EXPECT_EQ(buffers->V2Reply.frame.sourceId(), 0u);
            return answer;
        });
    EXPECT_TRUE(dispatcher.hasHandler(3));
    // The stored value is wider than the one-byte sequence of a frame. Only its low byte is
    // compared, so 0x107 makes a frame with sequence 7 a repeat.
    game().LastFrameSeq = 0x107; // low byte 7

    // The handler refuses this frame, so the stored value stays 0x107 and the second frame with
    // sequence 7 is a repeat too. Once that one is accepted the value becomes 7, and the frame
    // with sequence 8 is new.
    handle(makeFrame(GAME_SN, 7, 3, 9));
    EXPECT_EQ(game().LastFrameSeq, 0x107); // not handled: unchanged
    answer = true;
    handle(makeFrame(GAME_SN, 7, 3, 9));
    EXPECT_EQ(game().LastFrameSeq, 7);
    handle(makeFrame(GAME_SN, 8, 3, 9));
    EXPECT_EQ(game().LastFrameSeq, 8);

    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].sub, 9);
    EXPECT_EQ(calls[0].slot, 1001);
    EXPECT_TRUE(calls[0].repeat);
    EXPECT_EQ(calls[0].channel, 10);
    EXPECT_EQ(calls[0].command, 3);
    EXPECT_TRUE(calls[1].repeat);
    EXPECT_FALSE(calls[2].repeat);

    // Registering an empty function takes the handler away again.
    dispatcher.registerHandler(3, {});
    EXPECT_FALSE(dispatcher.hasHandler(3));
}

// A low-byte comparison alone would take a first frame numbered 8 for a repeat of the start value,
// and a handler could then treat a new request as one already done. The dispatcher has to tell
// "nothing handled yet" from a real 8.
TEST_F(V2DispatchTest, FirstFrameAfterALoadIsNoRepeatWhateverItsSequence)
{
    std::vector<bool> repeats;
    dispatcher.registerHandler(3, [&](const FrameQueue72 &, uint8_t, int16_t, bool repeat, uint8_t) {
        repeats.push_back(repeat);
        return true;
    });
    // The load's start value ends in 8; a device's first frame with sequence 8 is new.
    for (const uint8_t seq : {uint8_t(8), uint8_t(8), uint8_t(9)})
        handle(makeFrame(GAME_SN, seq, 3, 1));
    // The first 8 is new, the second repeats it, and 9 is new again.
    EXPECT_EQ(repeats, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(game().LastFrameSeq, 9);

    // Every load starts the device afresh.
    core::resetSlotsForLoad(tables->MachTable, true);
    // The reset empties the slot, so the reader number and serial are set again for the frame to
    // find its device.
    game().ReaderNo = "R1001";
    game().Sn = GAME_SN;
    repeats.clear();
    handle(makeFrame(GAME_SN, 9, 3, 1));
    handle(makeFrame(GAME_SN, 0xFF, 3, 1));
    EXPECT_EQ(repeats, (std::vector<bool>{false, false}));
}

TEST_F(V2DispatchTest, UnknownDeviceIsDispatchedWithSlotMinusOneAndTouchesNoRecord)
{
    // A full copy taken before the first frame, so that every compared field can be checked
    // against its earlier value.
    const auto before = std::make_unique<core::TMachTable>(tables->MachTable);
    // Both variables start with the opposite of what is expected; a handler that never ran would
    // fail the checks.
    int16_t slotSeen = 0;
    bool repeatSeen = true;
    dispatcher.registerHandler(1, [&](const FrameQueue72 &, uint8_t, int16_t slot, bool repeat, uint8_t) {
        slotSeen = slot;
        repeatSeen = repeat;
        return true;
    });
    const Bytes echo = makeFrame(UNKNOWN_SN, 8, 0, 0);
    // An unknown serial still gets its echo; only the record updates are left out.
    expectSent(handle(echo), expectedReply(echo));
    handle(makeFrame(UNKNOWN_SN, 8, 1, 0));
    EXPECT_EQ(slotSeen, -1);
    EXPECT_FALSE(repeatSeen); // a fresh slot's LastFrameSeq ends in 8, but there is no slot
    // A serial of 0 does not land on the free slot after the last device.
    handle(makeFrame(0, 8, 0, 0));

    // The range covers both devices, the free slot 1003 and one slot on either side, so a write to
    // a neighbouring index would show too.
    for (int slot = 1000; slot <= 1004; ++slot) {
        SCOPED_TRACE(slot);
        const core::TMachRec &now = tables->MachTable[slot];
        const core::TMachRec &was = (*before)[slot];
        EXPECT_EQ(now.Age, was.Age);
        EXPECT_EQ(now.LastSeen, was.LastSeen);
        EXPECT_EQ(now.Channel, was.Channel);
        EXPECT_EQ(now.ReplyAddr, was.ReplyAddr);
        EXPECT_EQ(now.LastFrameSeq, was.LastFrameSeq);
        EXPECT_EQ(now.LastCardNo, was.LastCardNo);
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Found new SN 99999999");
}

// The status decides before any device work. A CRC error is counted, logged and shown, while the
// other marks are dropped silently; neither sends a reply.
TEST_F(V2DispatchTest, MarkedRecordsAreCountedOrDropped)
{
    const Bytes frame = makeFrame(GAME_SN, 3, 0, 0);
    EXPECT_TRUE(handle(frame, FRAME_STATUS_CRC_ERROR).empty());
    EXPECT_EQ(dispatcher.CrcErrorCount(), 1u);
    EXPECT_TRUE(logged("Handle_One_V2_Frame CRC ERR 00 00 12345678"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "CRC ERR");
    EXPECT_EQ(refreshes, 1);

    // Set after the CRC case; if it is still 33 after the loop, none of the dropped frames reached
    // the device bookkeeping.
    game().Age = 33;
    for (const uint8_t status : {FRAME_STATUS_DUPLICATE, FRAME_STATUS_SUPERSEDED, uint8_t(1), uint8_t(9)}) {
        SCOPED_TRACE(int(status));
        EXPECT_TRUE(handle(frame, status).empty());
    }
    EXPECT_EQ(game().Age, 33);
    EXPECT_EQ(dispatcher.CrcErrorCount(), 1u);
}

// An exception in one handler must not stop the pump, or a single bad request would hold up the
// frames queued behind it. The failed frame sends nothing and its sequence is not stored.
TEST_F(V2DispatchTest, HandlerFailureIsLoggedAndTheNextFrameStillRuns)
{
    dispatcher.registerHandler(
        3, [](const FrameQueue72 &, uint8_t, int16_t, bool, uint8_t) -> bool { throw std::runtime_error("boom"); });
    game().LastFrameSeq = 8;
    auto rings = std::make_unique<FrameRings>();
    rings->QueueFrame72(makeRecord(makeFrame(GAME_SN, 4, 3, 7)), 10);
    // The second frame comes from the other device, so the game machine's LastFrameSeq of 8 can
    // only have been changed by the failing frame.
    const Bytes echo = makeFrame(GATE_SN, 5, 0, 0);
    rings->QueueFrame72(makeRecord(echo), 10);
    sink.sends.clear();
    dispatcher.ProcessFrameQueue(*rings);

    EXPECT_TRUE(logged("Handle_One_V2_Frame run 03 07 boom"));
    EXPECT_EQ(game().LastFrameSeq, 8);
    expectSent(sink.sends, expectedReply(echo));
    EXPECT_TRUE(rings->V2FrameRing.empty());
}

// One call empties the ring. Serial, sequence and command differ from frame to frame, so replies
// in the wrong order would not match.
TEST_F(V2DispatchTest, PumpDispatchesEveryWaitingFrameInArrivalOrder)
{
    auto rings = std::make_unique<FrameRings>();
    std::vector<Bytes> frames;
    for (uint8_t i = 0; i < 5; ++i) {
        frames.push_back(makeFrame(0x1000 + i, i, 6 + i, 0));
        rings->QueueFrame72(makeRecord(frames.back()), 10);
    }
    sink.sends.clear();
    dispatcher.ProcessFrameQueue(*rings);
    ASSERT_EQ(sink.sends.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(devicestest::spaced(sink.sends[i].bytes), devicestest::spaced(expectedReply(frames[i])));
}

// ---- command 2 ----

namespace {

// One card query case: the device's type and language, the scripted answer and the bytes expected
// in the reply, keyed by their offset. The field handled tells whether the frame's sequence must
// be stored afterwards.
struct QueryRow
{
    const char *name;
    const char *ctrlType;
    int32_t lang;
    IncardResult answer;
    bool handled;
    std::map<size_t, std::string> patches;
};

// Names the seven values in the order the rows use them. A negative result is a refusal. In the
// rows below, mode 3 makes the gate value a time and mode 2 a number of visits.
IncardResult numbers(int32_t result, double coins, double bonus, double third, int32_t count, int32_t gate,
                     int32_t mode)
{
    return IncardResult{result, coins, bonus, third, count, gate, mode};
}

} // namespace

// Every row sends the same card and changes only the device and the scripted answer. Accepted
// answers carry totals, two labels and a text line; refusals carry a code and an eight-byte text.
TEST_F(V2DispatchTest, CardQueryAnswersWithTotalsLabelsAndLine)
{
    const std::string card = "31 32 33 34 35 36 37 38 39 41"; // "123456789A"
    // Byte 28 is 0 on success, the total starts at 30 and the second number at 33, low byte first.
    // In the first row 120.7 and 5.2 give 125 (7D), count 42 gives 2A, and the line reads 120+5.
    // Type S sends 20 without the bonus of 7. A count of -4 is sent as 0. Gates send the gate
    // value, not the count. Time 13045 is 0x32F5, sent as F5 32. Result -13 becomes code 0D, and
    // -100 becomes 64 with the text ERR100.
    const QueryRow rows[] = {
        {"bonus on a game machine",
         "P",
         2,
         numbers(0, 120.7, 5.2, 3, 42, 9, 0),
         true,
         {{28, "00 00 7D 00 00 2A 00 00 B4 FA B1 D2 20 20 BD B1 C6 B1 20 20 B1 D2 3D 31 32 30 2B 35 20 20 20 20"}}},
        {"no bonus shows the card number, English",
         "P",
         1,
         numbers(3, 15, 0, 0, -4, 0, 0),
         true,
         {{28, "00 00 0F 00 00 00 00 00 43 6F 69 6E 20 20 54 69 63 6B 65 74 " + card + " 20 20"}}},
        {"coin device counts the coins alone",
         "S",
         2,
         numbers(0, 20, 7, 0, 1, 0, 0),
         true,
         {{28, "00 00 14 00 00 01 00 00 B4 FA B1 D2 20 20 BD B1 C6 B1 20 20 B1 D2 3D 32 30 2B 37 20 20 20 20 20"}}},
        {"gate with gate value 0 and charge mode 0",
         "G",
         2,
         numbers(0, 10, 0, 0, 7, 0, 0),
         true,
         {{28, "00 00 0A 00 00 00 00 00 C3 C5 C6 B1 B1 D2 C3 C5 C6 B1 20 20 " + card + " 20 20"}}},
        {"gate shows the gate value",
         "E",
         2,
         numbers(0, 10, 0, 0, 7, 4, 0),
         true,
         {{28, "00 00 0A 00 00 04 00 00 C3 C5 C6 B1 B1 D2 C3 C5 C6 B1 20 20 " + card + " 20 20"}}},
        {"time charge 13045 is 01:30:45",
         "P",
         2,
         numbers(0, 8, 0, 0, 0, 13045, 3),
         true,
         {{28, "00 00 08 00 00 F5 32 00 B4 FA B1 D2 20 20 BD B1 C6 B1 20 20 D3 E0 30 31 3A 33 30 3A 34 35 20 20"}}},
        {"visit charge shows the visits left",
         "P",
         2,
         numbers(0, 8, 1, 0, 0, 12, 2),
         true,
         {{28, "00 00 09 00 00 0C 00 00 B4 FA B1 D2 20 20 BD B1 C6 B1 20 20 CA A3 D3 E0 20 31 32 20 20 20 20 20"}}},
        {"refused: insufficient", "P", 2, numbers(-2, 5, 0, 0, 0, 0, 0), false, {{28, "02 D3 E0 B6 EE B2 BB D7 E3"}}},
        {"accepted but no balance: the text of -1",
         "P",
         2,
         numbers(0, -1, 0, 0, 0, 0, 0),
         false,
         {{28, "01 BF A8 B1 BB CD A3 D3 C3"}}},
        {"face check", "P", 2, numbers(-13, 0, 0, 0, 0, 0, 0), false, {{28, "0D C8 CB C1 B3 CA B6 B1 F0"}}},
        {"other code, English", "P", 1, numbers(-100, 5, 0, 0, 0, 0, 0), false, {{28, "64 45 52 52 31 30 30 20 20"}}},
    };
    uint8_t seq = 60;
    for (const QueryRow &row : rows) {
        SCOPED_TRACE(row.name);
        const bool gate = row.ctrlType[0] == 'G' || row.ctrlType[0] == 'E';
        const uint32_t serial = gate ? GATE_SN : GAME_SN;
        auto &rec = tables->MachTable[gate ? 1002 : 1001];
        rec.CtrlType = row.ctrlType;
        rec.Lang = row.lang;
        // Cleared for each row, so that neither a repeat nor a value from the row before can
        // influence the result.
        rec.LastFrameSeq = 0;
        rec.LastCardNo.clear();
        cards.answer = row.answer;
        cards.incardCalls.clear();

        const Bytes frame = makeFrame(serial, ++seq, 2, 0);
        expectSent(handle(frame), expectedReply(frame, row.patches));
        // A refused query leaves the sequence alone, so the same frame sent again is not taken for
        // a repeat.
        EXPECT_EQ(rec.LastFrameSeq, row.handled ? seq : 0);
        // The card number is kept on the device even when the query is refused.
        EXPECT_EQ(rec.LastCardNo, "123456789A");
        ASSERT_EQ(cards.incardCalls.size(), 1u);
    }
    // The call list is cleared per row, so this is the request of the last row, sent by the game
    // machine; its fields come from the record filled in SetUp.
    const IncardRequest &asked = cards.incardCalls[0];
    EXPECT_EQ(asked.CardNo, "123456789A");
    EXPECT_EQ(asked.DeviceNo, "D1001");
    EXPECT_EQ(asked.Slot, 1001);
    EXPECT_EQ(asked.Id, 77);
    EXPECT_EQ(asked.UseLevel, "2");
    EXPECT_EQ(asked.CtrlType, "P");
    EXPECT_TRUE(asked.UseScore);
}

// Without a record there is no device to ask for, so the reply is the refusal with code 1, in
// Chinese, and the card service is not called.
TEST_F(V2DispatchTest, CardQueryOfAnUnknownDeviceIsRefusedWithoutAsking)
{
    const Bytes frame = makeFrame(UNKNOWN_SN, 1, 2, 0);
    expectSent(handle(frame), expectedReply(frame, {{28, "01 BF A8 B1 BB CD A3 D3 C3"}}));
    EXPECT_TRUE(cards.incardCalls.empty());
}

// Sub-command 2 asks for the plain numbers behind the last successful query. If the card is the
// one kept from sub-command 0, no new query is made.
TEST_F(V2DispatchTest, NumbersQueryUsesTheKeptAnswerOfTheLastCardOnly)
{
    // A successful query keeps the card and its numbers.
    cards.answer = numbers(0, 120.7, 5.2, 3.9, 42, 9, 0);
    handle(makeFrame(GAME_SN, 1, 2, 0));
    EXPECT_EQ(dispatcher.lastCardQuery().CardNo, "123456789A");

    // The script now refuses, so a success reply can only come from the kept numbers.
    cards.answer = numbers(-2, 1, 1, 1, 1, 1, 0);
    cards.incardCalls.clear();
    // Fractions are cut off, not rounded: 120.7, 5.2 and 3.9 are sent as 78, 05 and 03. The gate
    // value 9 and the count 42 (2A) follow.
    const std::string keptReply =
        "00 00 78 00 00 05 00 00 03 00 00 09 00 2A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF";
    // The gate asks here although the game machine made the first query: the kept answer belongs
    // to the dispatcher, not to one device.
    const Bytes sameCard = makeFrame(GATE_SN, 2, 2, 2);
    expectSent(handle(sameCard), expectedReply(sameCard, {{28, keptReply}}));
    EXPECT_TRUE(cards.incardCalls.empty());
    EXPECT_EQ(tables->MachTable[1002].LastCardNo, "123456789A");
    EXPECT_EQ(tables->MachTable[1002].LastFrameSeq, 2);

    // Another card is asked and not kept; the cloud's refusal is answered as one, with the
    // refusal texts of sub-command 0 (byte 28 never 0 for a refusal).
    const QueryRow rows[] = {
        {"accepted",
         "P",
         2,
         numbers(0, 300.5, 0, 0, 70000, -1, 0),
         true,
         {{28, "00 00 2C 01 00 00 00 00 00 00 00 FF FF 70 11 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF"}}},
        {"refused: insufficient",
         "P",
         2,
         numbers(-2, 300.5, 0, 0, 70000, -1, 0),
         false,
         {{28, "02 D3 E0 B6 EE B2 BB D7 E3"}}},
        {"refused, English", "P", 1, numbers(-3, -1, 0, 0, 0, 0, 0), false, {{28, "03 4F 76 65 72 64 75 65 20"}}},
        {"code past one byte", "P", 2, numbers(-256, 1, 0, 0, 0, 0, 0), false, {{28, "FF B4 ED CE F3 32 35 36 20"}}},
    };
    uint8_t seq = 10;
    for (const QueryRow &row : rows) {
        SCOPED_TRACE(row.name);
        game().Lang = row.lang;
        game().LastFrameSeq = 1;
        Bytes otherCard = makeFrame(GAME_SN, ++seq, 2, 2);
        // This is the last byte of the card number, two digits per byte, so 0x9B turns
        // "123456789A" into "123456789B". The CRC has to be stamped again after the change.
        otherCard[33] = 0x9B;
        devicestest::stampZlibCrc(otherCard);
        cards.answer = row.answer;
        cards.incardCalls.clear();
        expectSent(handle(otherCard), expectedReply(otherCard, row.patches));
        ASSERT_EQ(cards.incardCalls.size(), 1u);
        EXPECT_EQ(cards.incardCalls[0].CardNo, "123456789B");
        // Even an accepted answer to sub-command 2 does not replace the kept card; only
        // sub-command 0 has filled it here.
        EXPECT_EQ(dispatcher.lastCardQuery().CardNo, "123456789A");
        EXPECT_EQ(game().LastFrameSeq, row.handled ? seq : 1);
    }
}

// Sub-command 1 answers byte 28 with 0 for a good password, or with 1 and an eight-byte text in
// the device's language.
TEST_F(V2DispatchTest, PasswordCheckAnswersAndOnlyAGoodPasswordIsHandled)
{
    const Bytes good = makeFrame(GAME_SN, 1, 2, 1);
    expectSent(handle(good), expectedReply(good, {{28, "00"}}));
    EXPECT_EQ(game().LastFrameSeq, 1);
    ASSERT_EQ(cards.passwordCalls.size(), 1u);
    EXPECT_EQ(cards.passwordCalls[0].card, "123456789A");
    EXPECT_EQ(cards.passwordCalls[0].password, "123456");
    EXPECT_EQ(cards.passwordCalls[0].slot, 1001);

    Bytes bad = makeFrame(GAME_SN, 2, 2, 1);
    // Changes one character of the password in the frame; the CRC is stamped again so that the
    // frame differs in nothing else.
    bad[42] = '7';
    devicestest::stampZlibCrc(bad);
    expectSent(handle(bad), expectedReply(bad, {{28, "01 C3 DC C2 EB B4 ED CE F3"}}));
    // Still the sequence of the good frame: the refused one, number 2, was not stored, so sending
    // it again below is no repeat.
    EXPECT_EQ(game().LastFrameSeq, 1);

    game().Lang = 1;
    expectSent(handle(bad), expectedReply(bad, {{28, "01 45 72 72 20 50 61 73 73"}})); // "Err Pass"
}

TEST_F(V2DispatchTest, OtherCardSubCommandsSendThePreparedReply)
{
    const Bytes frame = makeFrame(GAME_SN, 4, 2, 7);
    expectSent(handle(frame), expectedReply(frame));
    EXPECT_EQ(game().LastFrameSeq, 4);
    // An unlisted sub-command counts as handled but must not cost a card query.
    EXPECT_TRUE(cards.incardCalls.empty());
}
