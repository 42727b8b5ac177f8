// The order journal: its records replayed (a record cut short by a kill dropped), its
// snapshot and its sync, an order push that takes over from one that ended with an order
// at a device and more waiting for it, and a result that a centre ending between two steps
// neither loses nor doubles.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/base64.h"
#include "core/clock.h"
#include "core/json_compact_writer.h"
#include "core/request_sign.h"
#include "core/shared_tables.h"
#include "devices/frame_reply.h"
#include "devices/frame_send.h"
#include "lang/codepage.h"
#include "messaging/cloud_command_link.h"
#include "messaging/order_journal.h"
#include "messaging/order_push.h"
#include "messaging/stomp_queue.h"
#include "support/test_support.h"

namespace {

// Reader 501 (serial 12345601) in slot 1001, on line.
void addReader(core::SharedTables &tables)
{
    tables.DeviceCount = 1002;
    core::TMachRec &dev = tables.MachTable[1001];
    dev.Id = 501;
    dev.Sn = 0x12345601u;
    dev.Channel = 10;
    dev.ReplyAddr = "0000002A";
    dev.Age = 0;
    dev.LastSeen = core::NowDateTime();
}

using messaging::JournalDevice;
using messaging::JournalState;
using messaging::OrderJournal;

class SinkStub : public devices::IFrameReplySink
{
public:
    void sendToControllerLine(int, devices::ByteSpan) override {}
    void sendToClientSocket(int, uint32_t, devices::ByteSpan bytes) override
    {
        sent.emplace_back(bytes.begin(), bytes.end());
    }
    void sendToDevice(const std::string &, const std::string &, std::string_view) override {}
    std::vector<std::vector<uint8_t>> sent;
};

// One centre's order push on its own tables, with a journal in folder.
struct Centre
{
    core::SharedTables tables;
    devices::FrameReplyBuffers buffers;
    SinkStub sink;
    devices::FrameSender sender{buffers, sink};
    std::vector<std::string> online;
    std::vector<std::pair<std::string, int16_t>> reports; // order number, result
    std::unique_ptr<OrderJournal> journal;
    messaging::OrderPush push;

    explicit Centre(const std::filesystem::path &folder) : push(tables, buffers, sender, &online, hooks())
    {
        addReader(tables);
        journal = std::make_unique<OrderJournal>(messaging::orderJournalPath(folder));
        push.setJournal(journal.get());
        push.restoreDevices(); // the device table stands
    }
    messaging::OrderPushHooks hooks()
    {
        messaging::OrderPushHooks h;
        // As the cloud link: nothing is sent for a reader id of 0 (no order known).
        h.reportDevCtrlResult = [this](int32_t, int32_t, int32_t, int32_t reader, int32_t, const std::string &,
                                       const std::string &orderNo, int16_t result, std::function<void()> settled) {
            if (reader > 0)
                reports.emplace_back(orderNo, result);
            settled();
        };
        h.reportDevCtrlFail = [this](int32_t, int32_t, int32_t, int32_t, int32_t, const std::string &,
                                     const std::string &orderNo) { reports.emplace_back(orderNo, 4); };
        return h;
    }
    bool cloudPush(const std::string &orderNo, int32_t transNo, int32_t coins)
    {
        return push.V2_PushOrderToTask(orderNo, "12345601", "", transNo, 0, 0.0, coins, 1, 10, "", 0,
                                       "{\"org_id\":7,\"reader_id\":501}", 0);
    }
    // The device's result as the command 3 / 7 handler gives it (push state cleared first).
    void deviceResult(int32_t transNo)
    {
        core::TMachRec &dev = tables.MachTable[1001];
        const std::string orderNo = dev.PushOrderNo;
        dev.PushOrderNo.clear();
        dev.PushBusy = 0;
        dev.PushResend = 0;
        push.ReportOrderResult(orderNo, "12345601", transNo, 0);
    }
};

} // namespace

TEST(OrderJournal, ReplaysItsRecordsAndDropsACutLastRecord)
{
    testsupport::TempDir dir;
    const std::filesystem::path file = messaging::orderJournalPath(dir.path());
    {
        OrderJournal journal(file);
        journal.pendingAdded({"A1", "{\"t\":\"tab\there\nline\\\"\"}", 46000.5});
        journal.pendingAdded({"A2", "", 46000.6});
        journal.pendingRemoved("A1");
        journal.queued({"B1", "12345601", "0000000001  ", 77, 0, 3.0, 3, 1, 10, 0});
        journal.queued({"B2", "12345601", "", 78, 0, 4.0, 4, 1, 10, 0});
        journal.unqueued("B1", "12345601");
        JournalDevice d;
        d.pushBusy = 1;
        d.orderNo = "A2";
        d.transNo = 0x1234;
        d.resend = 7;
        journal.device("12345601", d);
        journal.pushedOrder("A2", "12345601:1234");
    }
    {
        std::ofstream torn(file, std::ios::app | std::ios::binary);
        torn << "P\tA3\t46000.7\t{\"cut"; // the kill came in the middle of the line
    }
    const JournalState state = OrderJournal::read(file);
    ASSERT_EQ(state.pending.size(), 1u);
    EXPECT_EQ(state.pending[0].orderNo, "A2");
    EXPECT_DOUBLE_EQ(state.pending[0].since, 46000.6);
    ASSERT_EQ(state.queue.size(), 1u);
    EXPECT_EQ(state.queue[0].orderNo, "B2");
    EXPECT_EQ(state.queue[0].transNo, 78);
    ASSERT_EQ(state.devices.count("12345601"), 1u);
    EXPECT_EQ(state.devices.at("12345601").orderNo, "A2");
    EXPECT_EQ(state.devices.at("12345601").resend, 7);
    EXPECT_EQ(state.seen, (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(state.pushed, (std::vector<std::string>{"A2"}));

    // Opening it again starts from a snapshot of the same state; texts come back unchanged.
    {
        OrderJournal again(file);
        EXPECT_EQ(again.loaded().pending.size(), 1u);
        again.pendingAdded({"A4", "x\ty\\z", 1.0});
    }
    const JournalState after = OrderJournal::read(file);
    ASSERT_EQ(after.pending.size(), 2u);
    EXPECT_EQ(after.pending[1].json, "x\ty\\z");
    EXPECT_EQ(after.queue.size(), 1u);
    EXPECT_EQ(after.devices.at("12345601").transNo, 0x1234);
    EXPECT_EQ(after.seen, (std::vector<std::string>{"A1", "A2", "A4"}));
}

// The first centre pushes order 1 to its device and queues 2 and 3 behind it, then ends
// without a word. The next one resends order 1, reports its result, pushes 2 and 3 in turn,
// and refuses to take order 1 in again.
TEST(OrderJournal, TheNextCentreCarriesOnWithTheOrdersInFlight)
{
    testsupport::TempDir dir;
    auto first = std::make_unique<Centre>(dir.path());
    EXPECT_TRUE(first->cloudPush("20261219120000000001", 1, 5));
    EXPECT_FALSE(first->cloudPush("20261219120000000002", 2, 6));
    EXPECT_FALSE(first->cloudPush("20261219120000000003", 3, 7));
    EXPECT_EQ(first->sink.sent.size(), 1u);
    first.reset();

    auto next = std::make_unique<Centre>(dir.path());
    Centre &c = *next;
    EXPECT_EQ(c.tables.MachTable[1001].PushBusy, 1);
    EXPECT_EQ(c.tables.MachTable[1001].PushOrderNo, "20261219120000000001");
    EXPECT_EQ(c.push.PushOrderQueue().size(), 2u);
    EXPECT_EQ(c.push.PendingOrderNos().size(), 3u);
    EXPECT_TRUE(c.push.isKnownCloudOrder("20261219120000000001"));
    EXPECT_FALSE(c.push.isKnownCloudOrder("20261219120000000009"));
    // Not free yet: the queue waits; the resend job sends order 1 again (same number).
    EXPECT_FALSE(c.push.ProcessPushOrderQueue());
    c.push.SaveWebOrder();
    ASSERT_EQ(c.sink.sent.size(), 1u);
    EXPECT_EQ(c.sink.sent[0][35], 5);
    EXPECT_EQ(c.sink.sent[0][39], 1);

    c.deviceResult(1);
    ASSERT_EQ(c.reports.size(), 1u);
    EXPECT_EQ(c.reports[0], std::make_pair(std::string("20261219120000000001"), int16_t{3}));
    EXPECT_TRUE(c.push.ProcessPushOrderQueue());
    ASSERT_EQ(c.sink.sent.size(), 2u);
    EXPECT_EQ(c.sink.sent[1][35], 6);
    // A result frame that names no order (its handler had none) is matched by its number.
    const int32_t second = c.tables.MachTable[1001].PushTransNo;
    c.tables.MachTable[1001].PushOrderNo.clear();
    c.deviceResult(second);
    ASSERT_EQ(c.reports.size(), 2u);
    EXPECT_EQ(c.reports[1].first, "20261219120000000002");
    // The same result again reports nothing more.
    c.deviceResult(second);
    EXPECT_EQ(c.reports.size(), 2u);
    EXPECT_TRUE(c.push.ProcessPushOrderQueue());
    EXPECT_EQ(c.sink.sent.back()[35], 7);
    EXPECT_EQ(c.push.PushOrderQueue().size(), 0u);
    c.deviceResult(c.tables.MachTable[1001].PushTransNo);
    EXPECT_EQ(c.reports.size(), 3u);

    // Order 1 delivered once more to a free device is a repeat: refused, not pushed.
    EXPECT_FALSE(c.cloudPush("20261219120000000001", 1, 5));
    EXPECT_EQ(c.sink.sent.size(), 3u);
}

// The journal is rewritten as a snapshot once its records pile up; the state it gives is
// the same.
TEST(OrderJournal, ASnapshotKeepsTheStateOfManyRecords)
{
    testsupport::TempDir dir;
    {
        auto c = std::make_unique<Centre>(dir.path()); // the tables are large
        for (int i = 1; i <= 20000; ++i) {
            char number[32];
            std::snprintf(number, sizeof number, "20261219120000%06d", i);
            EXPECT_TRUE(c->cloudPush(number, 0, 1));
            c->deviceResult(0);
        }
        EXPECT_EQ(c->reports.size(), 20000u);
        EXPECT_TRUE(c->cloudPush("20261219120000999999", 999999, 2));
        // Some 120 000 records were written (six an order); the file was rewritten on the way.
        EXPECT_LE(c->journal->records(), 70100);
        EXPECT_LT(std::filesystem::file_size(messaging::orderJournalPath(dir.path())), 4u * 1024 * 1024);
    }
    auto next = std::make_unique<Centre>(dir.path());
    EXPECT_EQ(next->push.PendingOrderNos(), (std::vector<std::string>{"20261219120000999999"}));
    EXPECT_EQ(next->tables.MachTable[1001].PushOrderNo, "20261219120000999999");
    EXPECT_TRUE(next->push.isKnownCloudOrder("20261219120000000001"));
}

namespace {

// A port on loopback where nothing listens: the link's sender never connects, so whatever
// it queues stays in its spool.
uint16_t deadPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// One centre whose order push reports through a real cloud link (its spool in folder).
struct LinkedCentre
{
    core::SharedTables tables;
    devices::FrameReplyBuffers buffers;
    SinkStub sink;
    devices::FrameSender sender{buffers, sink};
    std::vector<std::string> online;
    std::function<void(const char *)> crash;
    std::unique_ptr<OrderJournal> journal;
    messaging::OrderPush push;
    messaging::CloudCommandLink link;

    LinkedCentre(const std::filesystem::path &folder, uint16_t port)
        : push(tables, buffers, sender, &online, hooks()), link(tables, folder, linkHooks())
    {
        addReader(tables);
        core::TShopConfig &shop = tables.ShopConfigTable[0];
        shop.MqHost = "127.0.0.1";
        shop.MqQueue = "ORDERS";
        shop.MqReply0 = "REPLY0";
        shop.SignKey = "0123456789abcdef0123456789abcdef";
        journal = std::make_unique<OrderJournal>(messaging::orderJournalPath(folder));
        push.setJournal(journal.get());
        push.restoreDevices();
        link.setOrderPush(&push);
        link.setPort(port);
        link.StartCloudLink(true);
    }
    ~LinkedCentre()
    {
        link.StopCloudLink();
        link.waitLinkEnded(5000);
    }
    messaging::OrderPushHooks hooks()
    {
        messaging::OrderPushHooks h;
        h.reportDevCtrlResult = [this](int32_t kind, int32_t org, int32_t dev, int32_t reader, int32_t goods,
                                       const std::string &serial, const std::string &orderNo, int16_t result,
                                       std::function<void()> settled) {
            link.ReportDevCtrlResult(kind, org, dev, reader, goods, serial, orderNo, result, std::move(settled));
        };
        h.reportDevCtrlFail = [this](int32_t kind, int32_t org, int32_t dev, int32_t reader, int32_t goods,
                                     const std::string &serial, const std::string &orderNo) {
            link.ReportDevCtrlFail(kind, org, dev, reader, goods, serial, orderNo);
        };
        h.resultsReady = [this] { return link.CloudStomp() != nullptr; };
        h.crashPoint = [this](const char *point) {
            if (crash)
                crash(point);
        };
        return h;
    }
    static messaging::CloudLinkHooks linkHooks()
    {
        messaging::CloudLinkHooks h;
        // The device-control API is down: a result 3 is queued as well.
        h.devCtrlRequest = [](const std::string &, const std::string &) -> std::string {
            throw std::runtime_error("no route to the cloud");
        };
        return h;
    }
};

// The keys of the spooled lines whose key starts with prefix.
std::vector<std::string> spooledKeys(const std::filesystem::path &folder, const std::string &prefix)
{
    messaging::TBBStrQueue queue(100000);
    queue.StompBufLoadFromFile(messaging::stompSpoolPath(folder, "127.0.0.1"), false);
    std::vector<std::string> keys;
    for (;;) {
        const messaging::StompBufEntry entry = queue.StompBufPeekEntry();
        if (entry.line.empty())
            break;
        if (entry.key.rfind(prefix, 0) == 0)
            keys.push_back(entry.key);
        queue.StompBufPop();
    }
    return keys;
}

} // namespace

// The centre ends (its files as they were at that instant) right after a device's result
// was fixed in the journal, or right after the cloud link spooled it. Either way the next
// centre on those files spools that result once and no other result for the order, and no
// longer waits for it.
TEST(OrderJournal, AResultIsSpooledOnceWhereverTheCentreEnds)
{
    const uint16_t port = deadPort();
    for (const std::string point : {"result fixed", "result handed"}) {
        SCOPED_TRACE(point);
        testsupport::TempDir live;
        testsupport::TempDir image;
        const std::string orderNo = "20261219120000000001";
        {
            auto centre = std::make_unique<LinkedCentre>(live.path(), port); // the tables are large
            LinkedCentre &c = *centre;
            c.crash = [&](const char *at) {
                if (at == point)
                    std::filesystem::copy(live.path() / "StompBufs", image.path() / "StompBufs",
                                          std::filesystem::copy_options::recursive);
            };
            ASSERT_TRUE(c.push.V2_PushOrderToTask(orderNo, "12345601", "", 1, 0, 0.0, 5, 1, 10, "", 0,
                                                  "{\"org_id\":7,\"reader_id\":501}", 0));
            c.tables.MachTable[1001].PushBusy = 0;
            c.push.ReportOrderResult(orderNo, "12345601", 1, 2); // the device failed it: result 4
            EXPECT_EQ(spooledKeys(live.path(), "F/"), (std::vector<std::string>{"F/web_order/" + orderNo}));
        }
        ASSERT_TRUE(std::filesystem::exists(image.path() / "StompBufs"));
        {
            auto centre = std::make_unique<LinkedCentre>(image.path(), port);
            LinkedCentre &next = *centre;
            EXPECT_TRUE(next.push.PendingOrderNos().empty());
            next.push.ProcessPushOrderQueue(); // hands over what the last centre left
            EXPECT_EQ(next.push.unsentResults(), 0u);
            // A time-out has nothing left to report.
            next.push.CheckOrderTimeout();
        }
        EXPECT_EQ(spooledKeys(image.path(), "F/"), (std::vector<std::string>{"F/web_order/" + orderNo}));
        // Once handed over, a third centre hands over nothing.
        auto third = std::make_unique<LinkedCentre>(image.path(), port);
        EXPECT_EQ(third->push.unsentResults(), 0u);
        // A result that comes while the link is stopped waits for the link.
        third->link.StopCloudLink();
        ASSERT_TRUE(third->push.V2_PushOrderToTask("20261219120000000002", "12345601", "", 2, 0, 0.0, 5, 1, 10, "", 0,
                                                   "{\"org_id\":7,\"reader_id\":501}", 0));
        third->tables.MachTable[1001].PushBusy = 0;
        third->push.ReportOrderResult("20261219120000000002", "12345601", 2, 2);
        EXPECT_EQ(third->push.unsentResults(), 1u);
        third->link.StartCloudLink(true);
        third->push.ProcessPushOrderQueue();
        EXPECT_EQ(third->push.unsentResults(), 0u);
        third.reset();
        EXPECT_EQ(spooledKeys(image.path(), "F/"),
                  (std::vector<std::string>{"F/web_order/" + orderNo, "F/web_order/20261219120000000002"}));
    }
}

// An order's records written together are made durable by one sync.
TEST(OrderJournal, OneSyncCoversTheRecordsWrittenBeforeIt)
{
    testsupport::TempDir dir;
    OrderJournal journal(messaging::orderJournalPath(dir.path()));
    journal.sync();
    EXPECT_EQ(journal.syncs(), 0); // nothing to sync
    journal.pendingAdded({"A1", "", 1.0});
    journal.acknowledged("A1");
    journal.pushedOrder("A1", "12345601:0001");
    journal.sync();
    journal.sync();
    EXPECT_EQ(journal.syncs(), 1);
    const JournalState state = OrderJournal::read(journal.file());
    EXPECT_EQ(state.acked, (std::vector<std::string>{"A1"}));
}

// The centre ended after the acknowledgement of an order reached the spool and before the
// order journal took the order in; the broker delivers the order again. The next centre
// pushes the order, but its acknowledgement is spooled no second time. A centre that took
// the order in neither acknowledges nor pushes it again.
TEST(OrderJournal, ARedeliveredOrderIsAcknowledgedOnce)
{
    const uint16_t port = deadPort();
    const std::string orderNo = "20261219120000000007";
    const std::string inner =
        "{\"order_sn\":\"" + orderNo + "\",\"org_id\":7,\"reader_id\":501,\"reader_sn\":\"12345601\",\"signal_qty\":2}";
    const std::string d = core::Base64Encode(lang::utf8ToGbk(inner));
    core::Json e = core::Json::object();
    core::jsonSet(e, "c", "DevCtrlOrderPush");
    core::jsonSet(e, "d", d);
    core::jsonSet(e, "k", core::SignCloudRequestKey(d, "0123456789abcdef0123456789abcdef"));
    core::jsonSet(e, "s", 0);
    const std::string body = core::writeCompactJson(e);

    testsupport::TempDir first;
    testsupport::TempDir spoolOnly;
    {
        auto c = std::make_unique<LinkedCentre>(first.path(), port);
        c->link.HandleCloudStompMsg("ORDERS", body, false);
        EXPECT_EQ(c->sink.sent.size(), 1u);
        EXPECT_EQ(spooledKeys(first.path(), "2/"), (std::vector<std::string>{"2/web_order/" + orderNo}));
        std::filesystem::create_directories(spoolOnly.path() / "StompBufs");
        std::filesystem::copy_file(messaging::stompSpoolPath(first.path(), "127.0.0.1"),
                                   messaging::stompSpoolPath(spoolOnly.path(), "127.0.0.1"));
    }
    {
        auto c = std::make_unique<LinkedCentre>(spoolOnly.path(), port); // no journal of the order
        c->link.HandleCloudStompMsg("ORDERS", body, true);
        EXPECT_EQ(c->sink.sent.size(), 1u); // pushed
        EXPECT_TRUE(c->push.isAcknowledged(orderNo));
    }
    EXPECT_EQ(spooledKeys(spoolOnly.path(), "2/"), (std::vector<std::string>{"2/web_order/" + orderNo}));
    {
        auto c = std::make_unique<LinkedCentre>(first.path(), port);
        c->link.HandleCloudStompMsg("ORDERS", body, true);
        EXPECT_TRUE(c->sink.sent.empty()); // not pushed again
    }
    EXPECT_EQ(spooledKeys(first.path(), "2/"), (std::vector<std::string>{"2/web_order/" + orderNo}));
}
