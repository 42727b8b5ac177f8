// The order push: push frames byte by byte, the busy queue, the repeat test and renumbering,
// resends, results and the time-out, with the frames caught at the reply sink.
#include <gtest/gtest.h>

#include <memory>

#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>

#include "core/clock.h"
#include "core/shared_tables.h"
#include "devices/frame_reply.h"
#include "devices/frame_send.h"
#include "messaging/order_push.h"
#include "support/test_support.h"

namespace {

// Runs the order push against real device tables, reply buffers and a frame sender, with a stub
// sink at the far end that stores frames instead of writing them to a socket. A test pushes
// orders, then plays the device's part by writing table fields such as PushBusy, OrderActive or
// LastSeen. It calls the queue, resend and time-out jobs by hand, so the order of the calls is the
// order of events. Outcomes come back in two ways: as frames in the sink, and as entries that the
// hooks append to the Rig's lists.
struct Sent
{
    uint32_t handle;
    std::vector<uint8_t> bytes;
};

class SinkStub : public devices::IFrameReplySink
{
public:
    // Dropped without a trace, so the size of sent counts client socket frames alone.
    void sendToControllerLine(int, devices::ByteSpan) override {}
    void sendToClientSocket(int, uint32_t handle, devices::ByteSpan bytes) override
    {
        // Copies the bytes, so later checks do not depend on how long the sender keeps its buffer.
        sent.push_back({handle, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    void sendToDevice(const std::string &frameHex, const std::string &idHex, std::string_view kind) override
    {
        mqtt.push_back({frameHex, idHex, std::string(kind)});
    }
    std::vector<Sent> sent;
    // Frame hex, id hex and kind, kept apart from sent: a frame that took this route would not
    // raise the counts the tests check.
    std::vector<std::tuple<std::string, std::string, std::string>> mqtt;
};

// One entry shape for both report hooks, so a test can check the order of results and failures in
// a single list.
struct Report
{
    int32_t kind;
    int32_t org;
    int32_t reader;
    std::string orderNo;
    int16_t result;
};

struct Rig
{
    // Members are built in this order and destroyed in reverse. The sender needs buffers and sink,
    // and push needs the tables, the sender and the lists its hooks write to, so push has to stay
    // last.
    core::SharedTables tables;
    devices::FrameReplyBuffers buffers;
    SinkStub sink;
    devices::FrameSender sender{buffers, sink};
    std::vector<std::string> online;
    std::vector<Report> reports;
    std::vector<std::tuple<std::string, int16_t, int32_t>> statuses;
    messaging::OrderPush push;

    explicit Rig(messaging::OrderPushTimings timings = {}) : push(tables, buffers, sender, &online, hooks(), timings)
    {
        tables.DeviceCount = 1003;
        for (int slot = 1001; slot <= 1002; ++slot) {
            core::TMachRec &dev = tables.MachTable[static_cast<size_t>(slot)];
            dev.ReaderNo = "R" + std::to_string(slot);
            // Slot 1001 gets Id 501 and Sn 0x12345601, slot 1002 gets 502 and 0x12345602. The
            // tests address the devices by the Sn written as hex text, "12345601".
            dev.Id = slot - 1000 + 500;
            dev.Sn = 0x12345600u + static_cast<uint32_t>(slot - 1000);
            dev.Channel = 10; // GPRS client by handle
            // Hex text: the sink receives it as the handle 0x2A.
            dev.ReplyAddr = "0000002A";
            dev.Age = 0;
            // A fresh time, because a device not heard from for a while gets no resends.
            dev.LastSeen = core::NowDateTime();
            // Comes back as the fourth byte of the push frame.
            dev.LastFrameSeq = 0x17;
            dev.SignalOut = 2;
        }
    }

    // The lambdas capture this, so a Rig must stay at its address while a push holds its hooks.
    messaging::OrderPushHooks hooks()
    {
        messaging::OrderPushHooks h;
        h.reportOrderStatus = [this](const std::string &orderNo, const std::string &, int16_t state, int32_t code) {
            statuses.emplace_back(orderNo, state, code);
        };
        h.reportDevCtrlResult = [this](int32_t kind, int32_t org, int32_t, int32_t reader, int32_t, const std::string &,
                                       const std::string &orderNo, int16_t result, std::function<void()> settled) {
            reports.push_back({kind, org, reader, orderNo, result});
            // Settles at once, within the report, so a test can look at the pending order numbers
            // right after it.
            settled();
        };
        h.reportDevCtrlFail = [this](int32_t kind, int32_t org, int32_t, int32_t reader, int32_t, const std::string &,
                                     const std::string &orderNo) {
            // This hook is given no result, so 4 is filled in. ReportOrderResult can also end in a
            // 4, so the value alone does not tell which hook ran.
            reports.push_back({kind, org, reader, orderNo, 4});
        };
        return h;
    }

    // Returns a reference into the table, so a test's write is what the push reads next.
    core::TMachRec &dev(int slot = 1001) { return tables.MachTable[static_cast<size_t>(slot)]; }

    // Pushes with type 0, no card and message type 0. True goes with an order pushed at once,
    // false with one queued or refused. The default JSON names reader 501 even when sn selects the
    // second device.
    bool cloudPush(const std::string &orderNo, int32_t transNo, int32_t coins, const std::string &sn = "12345601",
                   const std::string &json = "{\"org_id\":7,\"reader_id\":501}")
    {
        return push.V2_PushOrderToTask(orderNo, sn, "", transNo, 0, 0.0, coins, 1, 10, "", 0, json, 0);
    }
};

// The caller must make sure that from + count lies within bytes, since the index is not checked.
// Bytes 5 and 0 give "05 00".
std::string spaced(const std::vector<uint8_t> &bytes, size_t from, size_t count)
{
    std::string out;
    char text[4];
    for (size_t i = from; i < from + count; ++i) {
        std::snprintf(text, sizeof text, "%02X", bytes[i]);
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    return out;
}

} // namespace

TEST(OrderPush, BuildsThePushFrameOfTheGivenLayout)
{
    auto rigHolder = std::make_unique<Rig>(); // the tables are large
    Rig &rig = *rigHolder;
    // The three bytes of 0x010203 differ, so the checks below show the byte order: the number is
    // expected low byte first, as 03 02 01.
    ASSERT_TRUE(rig.push.V2_PushOrderToTask("20261219120000123456", "12345601", "123", 0x010203, 0, 0.0, 5, 1, 10, "",
                                            1, "", 0));
    ASSERT_EQ(rig.sink.sent.size(), 1u);
    const Sent &s = rig.sink.sent[0];
    EXPECT_EQ(s.handle, 0x2Au);
    const auto &f = s.bytes;
    // Fatal on a mismatch, because the checks below index up to offset 59.
    ASSERT_EQ(f.size(), 64u);
    EXPECT_EQ(spaced(f, 0, 4), "EC EC 40 17");
    // The serial number goes high byte first, unlike the transaction number.
    EXPECT_EQ(spaced(f, 4, 8), "12 34 56 01 FF FF FF FF");
    EXPECT_EQ(spaced(f, 12, 11), "01 00 00 00 00 03 00 FF 00 01 00");
    EXPECT_EQ(spaced(f, 23, 6), "03 02 01 03 07 00"); // trans no, command 3 / 7, result 0
    // The digits are packed in pairs, and an odd last digit sits in the low half of its own byte:
    // "123" gives 12 03.
    EXPECT_EQ(spaced(f, 29, 5), "12 03 00 00 00");    // card "123"
    // Only 0x0203 of 0x010203 fits in the last two bytes, so the 01 is missing here.
    EXPECT_EQ(spaced(f, 35, 6), "05 00 00 00 03 02"); // count, zero, trans no low 16 bits
    EXPECT_EQ(f[43], 0);
    // Eleven characters: "ID:123" and five spaces of padding.
    EXPECT_EQ(std::string(f.begin() + 49, f.begin() + 60), "ID:123     ");
    // Stored padded to 15 characters, so a comparison with the bare card number would fail.
    EXPECT_EQ(rig.dev().PushCardNo, "123" + std::string(12, ' '));
}

TEST(OrderPush, ChoosesTheSubCommandByPushTypeCountAndGate)
{
    struct Row
    {
        const char *name;
        int32_t type;
        int32_t count;
        const char *ctrlType;
        uint8_t cmd;
        uint8_t sub;
    };
    // Type 0 splits three ways: count 3 gives 3/7, count 0 gives 3/8, and CtrlType "G" gives 3/9.
    // The unlisted type 9 falls back to 3/7.
    const Row rows[] = {
        {"coin insert", 0, 3, "P", 3, 7},      {"coin insert of count 0", 0, 0, "P", 3, 8},
        {"gate coin insert", 0, 3, "G", 3, 9}, {"withdrawal", 1, 3, "P", 4, 7},
        {"card issue", 2, 1, "P", 4, 9},       {"card insert", 3, 1, "P", 3, 8},
        {"payment done", 4, 1, "P", 4, 13},    {"other", 9, 1, "P", 3, 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new Rig for each row, since the rows reuse order "1" and number 0 on one device, which
        // would otherwise be busy or see a repeat.
        auto rigHolder = std::make_unique<Rig>(); // the tables are large
        Rig &rig = *rigHolder;
        rig.dev().CtrlType = row.ctrlType;
        rig.push.V2_PushOrderToTask("1", "12345601", "", 0, row.type, 0.0, row.count, 1, 10, "", 1, "", 0);
        ASSERT_EQ(rig.sink.sent.size(), 1u);
        EXPECT_EQ(rig.sink.sent[0].bytes[26], row.cmd);
        EXPECT_EQ(rig.sink.sent[0].bytes[27], row.sub);
        // The type itself is sent too, which tells apart rows with the same command pair, such as
        // the two that give 3/8.
        EXPECT_EQ(rig.sink.sent[0].bytes[43], static_cast<uint8_t>(row.type));
    }
}

TEST(OrderPush, QueuesForABusyDeviceAndSendsOnceItIsFree)
{
    auto rigHolder = std::make_unique<Rig>(); // the tables are large
    Rig &rig = *rigHolder;
    ASSERT_TRUE(rig.cloudPush("20261219120000000001", 1, 2));
    EXPECT_FALSE(rig.cloudPush("20261219120000000002", 2, 3)); // busy: queued
    EXPECT_EQ(rig.push.PushOrderQueue().size(), 1u);
    EXPECT_EQ(rig.sink.sent.size(), 1u);
    // A pass that can serve no device returns false and must leave the order queued for the next
    // pass.
    EXPECT_FALSE(rig.push.ProcessPushOrderQueue()); // still busy
    rig.dev().PushBusy = 0;                         // the device's result arrived
    EXPECT_TRUE(rig.push.ProcessPushOrderQueue());
    ASSERT_EQ(rig.sink.sent.size(), 2u);
    EXPECT_EQ(spaced(rig.sink.sent[1].bytes, 23, 3), "02 00 00"); // the number it was queued with
    EXPECT_TRUE(rig.push.PushOrderQueue().empty());
}

TEST(OrderPush, TheQueueJobServesEachFreeDeviceItsOldestOrderAndKeepsTheRestInOrder)
{
    auto rigHolder = std::make_unique<Rig>(); // the tables are large
    Rig &rig = *rigHolder;
    // Both devices are made busy first, so the six orders that follow have to queue.
    ASSERT_TRUE(rig.cloudPush("20261219120000000001", 1, 1, "12345601"));
    ASSERT_TRUE(rig.cloudPush("20261219120000000002", 2, 2, "12345602"));
    for (int i = 3; i <= 8; ++i) // A3 B4 A5 B6 A7 B8: every one queued
        EXPECT_FALSE(
            rig.cloudPush("2026121912000000000" + std::to_string(i), i, i, i % 2 == 1 ? "12345601" : "12345602"));
    const auto queued = [&rig] {
        std::vector<std::string> numbers;
        for (const auto &order : rig.push.PushOrderQueue())
            numbers.push_back(order->OrderNo.substr(19));
        return numbers;
    };
    ASSERT_EQ(queued(), (std::vector<std::string>{"3", "4", "5", "6", "7", "8"}));
    // The head of the queue, 3, belongs to the device that is still busy. The pass must step over
    // it and serve 4.
    rig.dev(1002).PushBusy = 0;
    EXPECT_TRUE(rig.push.ProcessPushOrderQueue());
    EXPECT_EQ(rig.dev(1002).PushOrderNo, "20261219120000000004");
    EXPECT_EQ(queued(), (std::vector<std::string>{"3", "5", "6", "7", "8"}));
    rig.dev(1001).PushBusy = 0;
    rig.dev(1002).PushBusy = 0;
    // One pass gives each free device one order: 3 makes the first busy again and 6 the second, so
    // 5, 7 and 8 wait.
    EXPECT_TRUE(rig.push.ProcessPushOrderQueue());
    EXPECT_EQ(rig.dev(1001).PushOrderNo, "20261219120000000003");
    EXPECT_EQ(rig.dev(1002).PushOrderNo, "20261219120000000006");
    EXPECT_EQ(queued(), (std::vector<std::string>{"5", "7", "8"}));
    // Two direct pushes, one order from the first pass and two from the second.
    EXPECT_EQ(rig.sink.sent.size(), 5u);
}

TEST(OrderPush, AFrameIsResentNoSoonerThanTheSpacingAfterItsLastSend)
{
    messaging::OrderPushTimings timings;
    // The first resend is due 60 ms after the push, later ones 150 ms after the previous send. The
    // pauses below are chosen around these: 80 passes the first, a further 80 falls short of the
    // second, and 80 + 100 = 180 passes it.
    timings.resendFirstMs = 60;
    timings.resendNextMs = 150;
    auto rigHolder = std::make_unique<Rig>(timings); // the tables are large
    Rig &rig = *rigHolder;
    ASSERT_TRUE(rig.cloudPush("20261219120000000001", 1, 2));
    rig.push.SaveWebOrder(); // just pushed: not again yet
    EXPECT_EQ(rig.sink.sent.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    rig.push.SaveWebOrder();
    EXPECT_EQ(rig.sink.sent.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    rig.push.SaveWebOrder(); // 80 ms after a resend: not yet
    EXPECT_EQ(rig.sink.sent.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rig.push.SaveWebOrder();
    EXPECT_EQ(rig.sink.sent.size(), 3u);
    EXPECT_EQ(rig.dev().PushResend, 7); // ten sends allowed, three made
}

TEST(OrderPush, AQueuedOrderForAnExecutingDeviceRunsOnceFromTheResendJob)
{
    auto rigHolder = std::make_unique<Rig>(); // the tables are large
    Rig &rig = *rigHolder;
    ASSERT_TRUE(rig.cloudPush("20261219120000000001", 1, 2));
    EXPECT_FALSE(rig.cloudPush("20261219120000000002", 2, 3));
    rig.dev().PushBusy = 0;
    // Not busy with a push but still executing: the queue job takes the order over without sending
    // its frame, and the resend job sends it once OrderActive is cleared.
    rig.dev().OrderActive = 1;
    EXPECT_TRUE(rig.push.ProcessPushOrderQueue());
    EXPECT_TRUE(rig.push.PushOrderQueue().empty()); // made current, not left to run again
    EXPECT_EQ(rig.sink.sent.size(), 1u);
    rig.dev().OrderActive = 0;
    rig.push.SaveWebOrder();
    ASSERT_EQ(rig.sink.sent.size(), 2u);
    EXPECT_EQ(spaced(rig.sink.sent[1].bytes, 23, 3), "02 00 00");
    // Frees the device again, so a copy left in the queue would now be sent and show up as a third
    // frame.
    rig.dev().PushBusy = 0;
    EXPECT_FALSE(rig.push.ProcessPushOrderQueue());
    EXPECT_EQ(rig.sink.sent.size(), 2u);
}

TEST(OrderPush, RefusesARepeatedNumberAndRenumbersTheNext)
{
    auto rigHolder = std::make_unique<Rig>(); // the tables are large
    Rig &rig = *rigHolder;
    ASSERT_TRUE(rig.push.V2_PushOrderToTask("a", "12345601", "", 0x1234, 0, 0, 1, 1, 10, "", 1, "", 0));
    // Without this the next push would be queued as busy and never reach the repeat test.
    rig.dev().PushBusy = 0;
    EXPECT_FALSE(rig.push.V2_PushOrderToTask("b", "12345601", "", 0x1234, 0, 0, 1, 1, 10, "", 1, "", 0));
    ASSERT_EQ(rig.statuses.size(), 1u);
    EXPECT_EQ(rig.statuses[0], std::make_tuple(std::string("b"), int16_t{4}, 3));
    ASSERT_TRUE(rig.push.V2_PushOrderToTask("c", "12345601", "", 0x1111, 0, 0, 1, 1, 10, "", 1, "", 0));
    // 0x1335 is 0x1234 + 0x101, so the order runs under another number than the 0x1111 it was
    // given.
    EXPECT_EQ(rig.dev().PushTransNo, 0x1335);
    // A cloud order number runs at most once, whatever its transaction number.
    rig.dev().PushBusy = 0;
    ASSERT_TRUE(rig.cloudPush("20261219120000000009", 9, 1));
    rig.dev().PushBusy = 0;
    // The number 77 is new, so only the repeated order number can cause the refusal.
    EXPECT_FALSE(rig.cloudPush("20261219120000000009", 77, 1));
}

TEST(OrderPush, SendsAtMostResendTimesAndNotToASilentDevice)
{
    auto rigHolder = std::make_unique<Rig>(); // the tables are large
    Rig &rig = *rigHolder;
    ASSERT_TRUE(rig.push.V2_PushOrderToTask("a", "12345601", "", 5, 0, 0, 1, 1, 10, "", 1, "", 0));
    // The push is the first of the ten sends, so nine of these calls resend and the rest send
    // nothing. The loop does not pause, so it relies on default timings that allow resends back to
    // back.
    for (int i = 0; i < 20; ++i)
        rig.push.SaveWebOrder();
    EXPECT_EQ(rig.sink.sent.size(), 10u);
    // Once the sends are used up the device is released and can take another order.
    EXPECT_EQ(rig.dev().PushBusy, 0);

    auto silentHolder = std::make_unique<Rig>(); // the tables are large

    Rig &silent = *silentHolder;
    ASSERT_TRUE(silent.push.V2_PushOrderToTask("a", "12345601", "", 5, 0, 0, 1, 1, 10, "", 1, "", 0));
    // Times are in days, so 58 seconds is 58 / 86400.
    silent.dev().LastSeen = core::NowDateTime() - 58.0 / 86400.0;
    silent.push.SaveWebOrder();
    EXPECT_EQ(silent.sink.sent.size(), 1u);
}

TEST(OrderPush, APendingPaymentHoldsBackOnlyItsOwnDevice)
{
    auto rigHolder = std::make_unique<Rig>(); // the tables are large
    Rig &rig = *rigHolder;
    ASSERT_TRUE(rig.push.V2_PushOrderToTask("a", "12345601", "", 5, 0, 0, 1, 1, 10, "", 1, "", 0));
    // Number 5 is accepted on both devices: the repeat test works per device.
    ASSERT_TRUE(rig.push.V2_PushOrderToTask("b", "12345602", "", 5, 0, 0, 1, 1, 10, "", 1, "", 0));
    rig.dev(1001).PayPending = 1;
    rig.push.SaveWebOrder();
    // Two pushes and one resend: the job must pass over the held device and still reach the other.
    ASSERT_EQ(rig.sink.sent.size(), 3u);
    // Byte 7 is the last byte of the serial number, 0x02 for 12345602.
    EXPECT_EQ(rig.sink.sent[2].bytes[7], 0x02);
}

TEST(OrderPush, ReportsResultsAndTimesOutOrdersByArrival)
{
    // Set up before the Rig, so that LastSeen and the arrival times start from this held time,
    // which moves only by advance.
    testsupport::FixedClock clock(1766145600);
    auto rigHolder = std::make_unique<Rig>(); // the tables are large
    Rig &rig = *rigHolder;
    ASSERT_TRUE(rig.cloudPush("20261219120000000001", 1, 2));
    rig.push.ReportOrderResult("20261219120000000001", "12345601", 1, 0);
    ASSERT_EQ(rig.reports.size(), 1u);
    // State 1 with code 0 is reported as 3, while 258 with code 2 further down becomes 4.
    EXPECT_EQ(rig.reports[0].result, 3);
    EXPECT_EQ(rig.reports[0].reader, 501);
    // The device table is never given a 7, so the org has to come from the JSON pushed with the
    // order.
    EXPECT_EQ(rig.reports[0].org, 7);
    EXPECT_TRUE(rig.push.PendingOrderNos().empty());

    // An open push (message type 1) reports its trans_id.
    rig.dev().PushBusy = 0;
    ASSERT_TRUE(rig.push.V2_PushOrderToTask("88", "12345601", "", 88, 0, 0, 1, 1, 10, "", 0,
                                            "{\"org_id\":7,\"reader_id\":501,\"trans_id\":88}", 1));
    rig.push.ReportOrderResult("88", "12345601", 258, 2);
    ASSERT_EQ(rig.reports.size(), 2u);
    EXPECT_EQ(rig.reports[1].orderNo, "88");
    EXPECT_EQ(rig.reports[1].result, 4);
    EXPECT_EQ(rig.reports[1].kind, 1);

    // An open push's number carries no time: it times out 90 s after it arrived, is
    // reported failed and is no longer resent.
    rig.dev().PushBusy = 0;
    ASSERT_TRUE(rig.push.V2_PushOrderToTask("4242", "12345601", "", 4242, 0, 0, 1, 1, 10, "", 0,
                                            "{\"org_id\":7,\"reader_id\":501,\"trans_id\":4242}", 1));
    // Exactly 90 s is still in time. The order fails only after one more second.
    clock.advance(90);
    rig.push.CheckOrderTimeout();
    EXPECT_EQ(rig.reports.size(), 2u);
    clock.advance(1);
    // Keeps the device from looking silent after 91 s. Otherwise the last check could pass for
    // that reason and not because the order has ended.
    rig.dev().LastSeen = core::NowDateTime();
    rig.push.CheckOrderTimeout();
    ASSERT_EQ(rig.reports.size(), 3u);
    EXPECT_EQ(rig.reports[2].orderNo, "4242");
    EXPECT_EQ(rig.reports[2].result, 4);
    EXPECT_EQ(rig.dev().PushBusy, 0);
    const size_t sent = rig.sink.sent.size();
    rig.push.SaveWebOrder();
    EXPECT_EQ(rig.sink.sent.size(), sent);
}

TEST(OrderPush, UxaDevicesGetTheUxaPush)
{
    auto rigHolder = std::make_unique<Rig>();
    Rig &rig = *rigHolder;
    struct UxaPush
    {
        int32_t slot, count, type, trans;
        std::string devSn;
    };
    // Declared before push, because the hook writes to it by reference.
    std::vector<UxaPush> uxa;
    messaging::OrderPushHooks hooks = rig.hooks();
    // Set before the second OrderPush is built, since hooks are handed over in the constructor.
    // The Rig's own push was built without this one.
    hooks.makePushFrameUxa = [&uxa](int32_t slot, const std::string &, int32_t count, int32_t type, int32_t trans,
                                    const std::string &, const std::string &devSn) {
        uxa.push_back({slot, count, type, trans, devSn});
    };
    messaging::OrderPush push(rig.tables, rig.buffers, rig.sender, &rig.online, hooks);
    // This field alone sends the order down the other route; the rest of the device is set up as
    // in the other tests.
    rig.dev().DevKind = 2;
    ASSERT_TRUE(push.V2_PushOrderToTask("20261219120000000009", "12345601", "", 7, 0, 0.0, 3, 1, 10, "", 0,
                                        "{\"org_id\":7,\"reader_id\":501}", 0));
    ASSERT_EQ(uxa.size(), 1u);
    EXPECT_EQ(uxa[0].slot, 1001);
    EXPECT_EQ(uxa[0].trans, 7);
    EXPECT_EQ(uxa[0].devSn, "12345601");
    EXPECT_TRUE(rig.sink.sent.empty()); // no V2 frame
}
