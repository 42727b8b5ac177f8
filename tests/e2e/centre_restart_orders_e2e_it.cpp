// Cloud orders across an end of the centre, end to end: orders are acknowledged to the
// cloud, one is at the device and the others wait for it in the busy queue when the
// centre is killed outright (or stopped); a further order comes while no centre runs. The
// next centre, started from the same folder, carries on: every order is carried out by the
// device once, acknowledged once and reported done once. A second case takes the shop
// off-line first (broker and cloud both gone), so that the results the device reports are
// spooled, and kills the centre with results spooled and an order at the device.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "devsim/gprs_device.h"
#include "stomp_e2e_rig.h"

namespace {

using namespace e2etest;

uint16_t countOf(const devsim::Frame_V2 &push)
{
    return static_cast<uint16_t>(push.bytes[35] | (push.bytes[36] << 8));
}

uint16_t transOf(const devsim::Frame_V2 &push)
{
    return static_cast<uint16_t>(push.bytes[39] | (push.bytes[40] << 8));
}

// The reader 1A2B3C01 as a device that carries every pushed order out once: a push with the
// transaction number it carried out last is a resend, answered again and not carried out.
struct Reader
{
    devsim::GprsDevice device{devsim::DeviceIdentity{DEVICE_SN}, 0x31};
    std::map<uint16_t, int> executed; // by the pushed count (each order's own)
    int32_t lastTrans = -1;

    bool connectAndSignOn(uint16_t port)
    {
        const uint32_t meters[4] = {1, 2, 3, 4};
        return waitUntil(
            [&] {
                return device.connect("127.0.0.1", port, 500ms) && device.signOn(REPLY_TIMEOUT, meters).size() == 2;
            },
            START_TIMEOUT);
    }
    // Takes a push, carries it out (once) and, when report is set, reports its result.
    std::optional<devsim::Frame_V2> take(std::chrono::milliseconds wait, bool report = true)
    {
        std::optional<devsim::Frame_V2> push = device.waitPush(wait);
        if (!push)
            return push;
        if (transOf(*push) != lastTrans) {
            lastTrans = transOf(*push);
            ++executed[countOf(*push)];
        }
        if (report)
            device.reportPushResult(*push);
        return push;
    }
};

// The cloud's reader of the reply queue: "DevCtrlHandle" results by order number.
struct ReplyReader
{
    messaging::StompClient client;
    std::string signKey;
    std::map<std::string, std::multiset<int>> results;
    int badSignatures = 0;

    bool open(uint16_t port, const messaging::StompConnectOptions &login)
    {
        client.abort();
        return client.connect("127.0.0.1", port, login) &&
               client.subscribe("/queue/drovenil", "replies", messaging::StompAck::Auto);
    }
    // Reads what comes within ms.
    void drain(int32_t ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until && client.connected()) {
            std::optional<messaging::StompFrame> frame = client.receive(200);
            if (!frame)
                continue;
            const nlohmann::json env = nlohmann::json::parse(frame->body, nullptr, false);
            if (!env.is_object() || !env.contains("d"))
                continue;
            const std::string d = env.at("d").get<std::string>();
            if (env.value("k", std::string()) != core::SignCloudRequestKey(d, signKey))
                ++badSignatures;
            const nlohmann::json inner = nlohmann::json::parse(lang::gbkToUtf8(core::Base64Decode(d)), nullptr, false);
            if (inner.is_object())
                results[inner.value("order_sn", std::string())].insert(inner.value("result", 0));
        }
    }
    size_t count(const std::string &orderSn, int result) const
    {
        const auto it = results.find(orderSn);
        return it == results.end() ? 0 : it->second.count(result);
    }
};

class OrderRestartTest : public StompCentreTest
{
protected:
    // Order numbers of this case: its own 14-digit time and a running number.
    std::string orderSn(int n) const
    {
        char tail[16];
        std::snprintf(tail, sizeof tail, "%06d", (500000 + m_devId * 10 + n) % 1000000);
        return m_prefix + tail;
    }
    bool publish(messaging::StompClient &cloud, int n)
    {
        const std::string inner =
            "{\"card_num\":\"\",\"dev_id\":1,\"goods_id\":3,\"order_sn\":\"" + orderSn(n) +
            "\",\"org_id\":1001,\"reader_id\":101,\"reader_sn\":\"1A2B3C01\",\"remark\":\"扫码投币\","
            "\"signal_qty\":" +
            std::to_string(10 + n) + "}";
        return cloud.send(shopQueue(), envelope("DevCtrlOrderPush", inner), {{"persistent", "true"}}, 5000);
    }
    // The reader signs on, the reply reader opens and orders 1..count go out on cloud; the
    // first push comes to the reader (taken, not reported: it goes to first) and every order
    // is acknowledged.
    void publishAndAwaitAcks(Reader &reader, ReplyReader &replies, messaging::StompClient &cloud, int count,
                             devsim::Frame_V2 &first)
    {
        ASSERT_TRUE(reader.connectAndSignOn(m_gprsPort)) << reader.device.error();
        replies.signKey = m_signKey;
        ASSERT_TRUE(replies.open(brokerPort(), login()));
        ASSERT_TRUE(cloud.connect("127.0.0.1", brokerPort(), login())) << cloud.lastError();
        for (int n = 1; n <= count; ++n)
            ASSERT_TRUE(publish(cloud, n));
        std::optional<devsim::Frame_V2> push = reader.take(60s, false);
        ASSERT_TRUE(push) << "no push frame";
        first = *push;
        ASSERT_TRUE(waitUntil(
            [&] {
                replies.drain(200);
                for (int n = 1; n <= count; ++n)
                    if (replies.count(orderSn(n), 2) == 0)
                        return false;
                return true;
            },
            30s))
            << "not every order was acknowledged";
    }
    // Resends and replies still under way have their time.
    static void settle(Reader &reader, ReplyReader &replies)
    {
        for (int i = 0; i < 6; ++i)
            reader.take(500ms);
        replies.drain(2000);
    }
    // The results 3 the stand-in took over HTTP for an order.
    size_t httpDone(const std::string &sn)
    {
        size_t n = 0;
        for (const cloudsim::RecordedRequest &r : requestsOf("DevCtrlHandle", "web_order")) {
            const nlohmann::json inner = nlohmann::json::parse(r.innerText, nullptr, false);
            n += inner.is_object() && inner.value("v_order_sn", "") == sn && inner.value("v_result", 0) == 3 &&
                 r.signatureOk;
        }
        return n;
    }
    // Ends the centre with the signal (SIGKILL: nothing of it runs any more).
    void endCentre(int signal)
    {
        const pid_t pid = m_centre.pid();
        ::kill(signal == SIGKILL ? -pid : pid, signal);
        ASSERT_TRUE(m_centre.waitExit(30s).has_value()) << "the centre did not end";
        m_centre.stop();
        // A killed centre's run lease holds the next one off for up to a minute (until it
        // expires); the operator's wait, shortened.
        dropLease();
    }
    void startAgain()
    {
        const std::map<std::string, std::string> env{
            {"QT_QPA_PLATFORM", "offscreen"},
            {"LANG", "C.UTF-8"},
            {"XDG_RUNTIME_DIR", (m_dir.path() / "run").string()},
            {"XDG_CONFIG_HOME", (m_dir.path() / "config").string()},
        };
        ASSERT_TRUE(m_second.start(m_dir.path() / "bin" / "HznCtrl", m_dir.path(), env, secondOutput()));
    }
    std::filesystem::path secondOutput() const { return m_dir.path() / "centre2.out"; }
    void TearDown() override
    {
        m_second.stop();
        if (HasFailure())
            std::cerr << "---- second centre ----\n" << readFile(secondOutput()) << "-----------------------\n";
        StompCentreTest::TearDown();
    }
    static std::string brokerScript(const std::string &name)
    {
        return "'" HZN_SOURCE_DIR "/scripts/" + name + "' '" + brokerDir().string() + "'";
    }

    std::string m_prefix = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[20];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
        return std::string(text);
    }();
    CentreProcess m_second;
};

class CentreRestartOrders : public OrderRestartTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(CentreRestartOrders, OrdersInFlightAreCarriedOutAndReportedOnceByTheNextCentre)
{
    Reader reader;
    ReplyReader replies;
    messaging::StompClient cloud;
    // Four orders: the first goes to the device (which carries it out and is ended before it
    // reports), the others wait for it in the busy queue; all four are acknowledged.
    devsim::Frame_V2 first;
    ASSERT_NO_FATAL_FAILURE(publishAndAwaitAcks(reader, replies, cloud, 4, first));
    EXPECT_EQ(countOf(first), 11);

    ASSERT_NO_FATAL_FAILURE(endCentre(GetParam()));
    // An order while no centre runs.
    ASSERT_TRUE(publish(cloud, 5));
    ASSERT_NO_FATAL_FAILURE(startAgain());

    // The device comes back, reports the order it carried out, and serves what follows.
    ASSERT_TRUE(reader.connectAndSignOn(m_gprsPort)) << reader.device.error();
    ASSERT_TRUE(reader.device.reportPushResult(first));
    ASSERT_TRUE(waitUntil(
        [&] {
            reader.take(500ms);
            for (int n = 1; n <= 5; ++n)
                if (httpDone(orderSn(n)) == 0)
                    return false;
            return true;
        },
        50s))
        << "not every order was reported done";
    settle(reader, replies);

    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE("order " + std::to_string(n));
        EXPECT_EQ(reader.executed[static_cast<uint16_t>(10 + n)], 1) << "carried out once";
        EXPECT_EQ(replies.count(orderSn(n), 2), 1u) << "acknowledged once";
        EXPECT_EQ(httpDone(orderSn(n)), 1u) << "reported done once";
        EXPECT_EQ(replies.count(orderSn(n), 3) + replies.count(orderSn(n), 4), 0u);
    }
    EXPECT_EQ(reader.executed.size(), 5u) << "nothing else was carried out";
    EXPECT_EQ(replies.badSignatures, 0);
}

INSTANTIATE_TEST_SUITE_P(KilledOrStopped, CentreRestartOrders, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "Stopped");
                         });

class OfflineShopRestart : public OrderRestartTest
{
};

// Broker and cloud both unreachable: the device's results cannot be reported over HTTP and
// go to the link's spool; the centre is killed with two results spooled and the third order
// at the device. Once the shop is back on-line the next centre sends the spooled results
// and reports the third; nothing is lost and nothing comes twice.
TEST_F(OfflineShopRestart, ResultsSpooledWhileOfflineSurviveAKill)
{
    Reader reader;
    ReplyReader replies;
    messaging::StompClient cloud;
    devsim::Frame_V2 push;
    ASSERT_NO_FATAL_FAILURE(publishAndAwaitAcks(reader, replies, cloud, 3, push));
    cloud.disconnect();

    // Off-line: the broker stops, the cloud's HTTP side is gone.
    const int cloudPort = m_cloud->port();
    ASSERT_EQ(std::system((brokerScript("rabbitmq-stop") + " >/dev/null 2>&1").c_str()), 0);
    m_cloud->stop();
    replies.client.abort();
    // Orders 1 and 2 are reported (their results spooled); order 3 reaches the device.
    ASSERT_TRUE(reader.device.reportPushResult(push));
    std::optional<devsim::Frame_V2> third;
    ASSERT_TRUE(waitUntil(
        [&] {
            std::optional<devsim::Frame_V2> next = reader.take(500ms, false);
            if (next && countOf(*next) == 12)
                reader.device.reportPushResult(*next);
            if (next && countOf(*next) == 13)
                third = next;
            return third.has_value();
        },
        60s))
        << "the third order never reached the device";
    std::this_thread::sleep_for(2s); // the second result goes into the spool
    ASSERT_NO_FATAL_FAILURE(endCentre(SIGKILL));

    // On-line again, the same broker (its queues kept) and the same cloud address.
    const std::string again = "HZN_RABBITMQ_KEEP=1 " + brokerScript("rabbitmq-start") + " " +
                              std::to_string(brokerPort()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(again.c_str()), 0);
    ASSERT_EQ(m_cloud->start("127.0.0.1", cloudPort), cloudPort);
    ASSERT_TRUE(replies.open(brokerPort(), login()));
    ASSERT_NO_FATAL_FAILURE(startAgain());
    ASSERT_TRUE(reader.connectAndSignOn(m_gprsPort)) << reader.device.error();
    ASSERT_TRUE(reader.device.reportPushResult(*third));
    ASSERT_TRUE(waitUntil(
        [&] {
            reader.take(200ms);
            replies.drain(300);
            return httpDone(orderSn(3)) == 1 && replies.count(orderSn(1), 3) == 1 && replies.count(orderSn(2), 3) == 1;
        },
        60s))
        << "the spooled results or the last one never arrived";
    settle(reader, replies);

    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("order " + std::to_string(n));
        EXPECT_EQ(reader.executed[static_cast<uint16_t>(10 + n)], 1) << "carried out once";
        EXPECT_EQ(replies.count(orderSn(n), 2), 1u) << "acknowledged once";
        EXPECT_EQ(replies.count(orderSn(n), 3) + httpDone(orderSn(n)), 1u) << "reported done once";
        EXPECT_EQ(replies.count(orderSn(n), 4), 0u);
    }
    EXPECT_EQ(replies.badSignatures, 0);
}

} // namespace
