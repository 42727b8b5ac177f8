// Our STOMP client and the link engine against the real RabbitMQ with its STOMP plug-in
// (fixture rabbitmq, facts in test-servers/rabbitmq/rabbitmq.env). One table of frames
// checks what the broker answers; the engine cases check heart-beat, spool and watchdog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <QCoreApplication>

#include "messaging/stomp_client.h"
#include "messaging/stomp_link.h"
#include "support/db_env.h"
#include "support/qt_wait.h"
#include "support/test_support.h"

namespace {

// The client and the link engine run here against a live RabbitMQ whose address and login come
// from an env file. The fixture skips its cases when that file yields no port, while the restart
// case starts a broker of its own. Cases that use a queue draw a random name, so leftovers of an
// earlier run are not counted. Engine cases set their callbacks, start the link, wait on a
// condition with a time limit, then stop it and wait for its workers. What the link sent is then
// read back with a separate plain client.
const std::string NUL(1, '\0');

// The order of the fields matters: the restart case fills them by position as host, port, user,
// password. Port 0 stands for "no broker known".
struct Broker
{
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
};

Broker broker()
{
    auto env = testsupport::loadEnvFile(std::filesystem::path(HZN_RABBITMQ_DIR) / "rabbitmq.env");
    Broker b;
    b.host = env["HZN_STOMP_HOST"];
    // atoi gives 0 for text that does not start with a number, and SetUp takes that 0 as the sign
    // to skip.
    b.port = static_cast<uint16_t>(std::atoi(env["HZN_STOMP_PORT"].c_str()));
    b.user = env["HZN_STOMP_USER"];
    b.password = env["HZN_STOMP_PASSWORD"];
    return b;
}

messaging::StompConnectOptions login(const Broker &b, int32_t heartbeatMs = 0)
{
    messaging::StompConnectOptions o;
    o.login = b.user;
    o.passcode = b.password;
    o.heartbeatSendMs = heartbeatMs;
    o.heartbeatReceiveMs = heartbeatMs;
    return o;
}

std::string uniqueName(const std::string &stem)
{
    // Static, so the generator is seeded once per process and successive calls continue one random
    // sequence.
    static std::mt19937 rng(std::random_device{}());
    return stem + std::to_string(rng());
}

class StompRabbit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        b = broker();
        // A skip in SetUp also keeps the test body from running, so the cases need no port check
        // of their own.
        if (b.port == 0)
            GTEST_SKIP() << "no RabbitMQ facts in " << HZN_RABBITMQ_DIR;
    }
    Broker b;
};

} // namespace

// One row per exchange: what we send, what RabbitMQ gives back.
TEST_F(StompRabbit, BrokerAnswersTheTableOfFrames)
{
    struct Row
    {
        const char *name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool expectHeaderBack; // the custom header comes back on the MESSAGE
    };
    // The strings are built with NUL as a std::string, so "a" + NUL + "b" really has three bytes.
    // In the x-note row the colon and the newline must be escaped on the way out and restored on
    // the way back for the comparison to hold.
    const std::vector<Row> rows = {
        {"plain text", "TEST_Subs", {}, false},
        {"NUL bytes in a counted body", "a" + NUL + "b", {}, false},
        {"non-ASCII UTF-8", "{\"n\":\"订单 取消\"}", {}, false},
        {"header with colon and newline escaped", "h", {{"x-note", "a:b\nc"}}, true},
        {"persistent queue line", "{\"c\":\"DevCtrlHandle\"}", {{"persistent", "true"}}, false},
    };
    messaging::StompClient client;
    ASSERT_TRUE(client.connect(b.host, b.port, login(b))) << client.lastError();
    EXPECT_EQ(client.connectedFrame().headerOr("version"), "1.2");
    const std::string queue = "/queue/" + uniqueName("hzn_table_");
    // The same client sends and subscribes, so a MESSAGE may reach it before the RECEIPT that
    // send() waits for. The case passes only if the client keeps that message for the next
    // receive().
    ASSERT_TRUE(client.subscribe(queue, "s1", messaging::StompAck::Auto));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(client.send(queue, row.body, row.headers, 3000)) << client.lastError(); // RECEIPT came
        auto message = client.receive(3000);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->command, "MESSAGE");
        EXPECT_EQ(message->body, row.body);
        EXPECT_EQ(message->headerOr("destination"), queue);
        EXPECT_EQ(message->headerOr("subscription"), "s1");
        // Only rows that ask for it compare their first header; the persistent row checks just
        // that the message arrives unchanged.
        if (row.expectHeaderBack) {
            EXPECT_EQ(message->headerOr(row.headers[0].first), row.headers[0].second);
        }
    }
    client.disconnect();
}

TEST_F(StompRabbit, RefusesAWrongPasscodeWithAnErrorFrame)
{
    messaging::StompClient client;
    messaging::StompConnectOptions o = login(b);
    // Host, port and user stay valid, so the refusal comes from the passcode alone.
    o.passcode = "wrong";
    EXPECT_FALSE(client.connect(b.host, b.port, o));
    EXPECT_FALSE(client.lastError().empty());
}

TEST_F(StompRabbit, NegotiatesHeartbeatsAndReceivesThem)
{
    messaging::StompClient client;
    ASSERT_TRUE(client.connect(b.host, b.port, login(b, 1000)));
    EXPECT_EQ(client.heartbeatSendMs(), 1000);
    EXPECT_EQ(client.heartbeatReceiveMs(), 1000);
    // 25 receives of up to 100 ms give about 2.5 seconds on an idle connection, room for two
    // intervals of 1000 ms. Heart-beats are counted while receive() reads, so the loop has to keep
    // calling it.
    for (int i = 0; i < 25; ++i)
        client.receive(100);
    EXPECT_TRUE(client.connected());
    EXPECT_GT(client.heartbeatsReceived(), 0u);
}

TEST_F(StompRabbit, UnacknowledgedMessagesComeBackAndAcknowledgedOnesDoNot)
{
    const std::string queue = "/queue/" + uniqueName("hzn_ack_");
    {
        messaging::StompClient sender;
        ASSERT_TRUE(sender.connect(b.host, b.port, login(b)));
        // Waiting for the receipt of each send means both messages are with the broker, in order,
        // before the reader subscribes.
        ASSERT_TRUE(sender.send(queue, "one", {}, 3000));
        ASSERT_TRUE(sender.send(queue, "two", {}, 3000));
        sender.disconnect();
    }
    {
        messaging::StompClient reader;
        ASSERT_TRUE(reader.connect(b.host, b.port, login(b)));
        // In this mode an ACK covers one message. Under STOMP's plain "client" mode an ACK also
        // covers the earlier ones, which would blur what is tested here.
        ASSERT_TRUE(reader.subscribe(queue, "s", messaging::StompAck::ClientIndividual));
        auto one = reader.receive(3000);
        auto two = reader.receive(3000);
        ASSERT_TRUE(one && two);
        EXPECT_TRUE(reader.ack(*one)); // "two" is left unacknowledged
        reader.abort();                // as a killed centre would
    }
    messaging::StompClient again;
    ASSERT_TRUE(again.connect(b.host, b.port, login(b)));
    ASSERT_TRUE(again.subscribe(queue, "s", messaging::StompAck::ClientIndividual));
    auto back = again.receive(3000);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body, "two");
    EXPECT_EQ(back->headerOr("redelivered"), "true");
    EXPECT_TRUE(again.ack(*back));
    // Nothing more may come: "one" was acknowledged before the abort and "two" just now.
    EXPECT_FALSE(again.receive(500));
}

namespace {

// Short times let the engine cases finish inside their 10 second waits. Keep the proportions when
// changing them: the watchdog limit of 1500 ms is three heart-beats of 500 ms, and a tick of 200
// ms fits into it about seven times.
messaging::StompTimings fastTimings()
{
    messaging::StompTimings t;
    t.activityMs = 3000;
    t.checkMs = 5000;
    t.heartbeatMs = 500;
    t.watchdogMs = 1500;
    t.watchdogTickMs = 200;
    t.connectTimeoutMs = 1000;
    t.receiptTimeoutMs = 1000;
    return t;
}

} // namespace

TEST_F(StompRabbit, LinkReceivesItsOwnHeartbeatAndQueueMessages)
{
    testsupport::TempDir dir;
    messaging::TDMStomp link(dir.path(), fastTimings());
    std::vector<std::string> bodies;
    bool connected = false;
    // Both callbacks are set before the start, so the first state change cannot be missed.
    link.events.OnStompMessage = [&](bool, const std::string &body, const std::string &) { bodies.push_back(body); };
    link.events.OnReceiverState = [&](bool on) { connected = on; };
    const std::string queue = uniqueName("hzn_link_");
    link.StompLinkStart(true, true, true, true, b.user, b.password, b.host, b.port);
    ASSERT_TRUE(testsupport::waitFor([&] { return connected; }, 10000));
    link.StompSubscribe(queue, false);
    // "LINK" is the engine's own heart-beat text coming back through the broker. It repeats, so
    // any count above zero will do, while the order text below is awaited exactly once.
    ASSERT_TRUE(testsupport::waitFor([&] { return std::count(bodies.begin(), bodies.end(), "LINK") > 0; }, 10000));
    link.StompSendToQueue(queue, "订单 1");
    EXPECT_TRUE(testsupport::waitFor([&] { return std::count(bodies.begin(), bodies.end(), "订单 1") == 1; }, 10000));
    link.StompLinkStop();
    // The callbacks hold references to locals of this test, so the workers must have ended before
    // those go out of scope.
    EXPECT_TRUE(link.waitWorkersEnded(3000));
}

TEST_F(StompRabbit, SpooledLinesGoOutInOrderOnceTheBrokerIsReachable)
{
    testsupport::TempDir dir;
    const std::string queue = uniqueName("hzn_spool_");
    {
        // A broker that is not there (a closed loopback port): every line stays queued.
        messaging::TDMStomp down(dir.path(), fastTimings());
        // The cases that only send pass this set of flags; the ones that also receive pass true
        // for all four.
        down.StompLinkStart(false, false, true, false, b.user, b.password, "127.0.0.1", 1);
        for (int i = 0; i < 5; ++i)
            down.StompSendToQueue(queue, "line " + std::to_string(i));
        EXPECT_TRUE(down.StompSendToQueue(queue, "keyed", "F/web_order/1", true));
        // The key, not the text, makes the second call a duplicate: it is refused while the first
        // line is still waiting.
        EXPECT_FALSE(down.StompSendToQueue(queue, "keyed", "F/web_order/1", true)); // queued once
        testsupport::spin(300);
        down.StompLinkStop();
        // The first link must be finished with the spool file before the second one opens it.
        EXPECT_TRUE(down.waitWorkersEnded(3000));
    }
    // The same host text names the same spool file: the next link finds the lines.
    const auto from = messaging::stompSpoolPath(dir.path(), "127.0.0.1");
    ASSERT_TRUE(std::filesystem::exists(from));
    messaging::TDMStomp up(dir.path(), fastTimings());
    up.StompLinkStart(false, false, true, false, b.user, b.password, b.host, b.port);
    ASSERT_TRUE(testsupport::waitFor([&] { return up.queuedLines() == 0; }, 10000));
    up.StompLinkStop();
    EXPECT_TRUE(up.waitWorkersEnded(3000));

    messaging::StompClient reader;
    ASSERT_TRUE(reader.connect(b.host, b.port, login(b)));
    // The link takes the bare queue name, while the plain client needs the full destination with
    // "/queue/".
    ASSERT_TRUE(reader.subscribe("/queue/" + queue, "s", messaging::StompAck::Auto));
    for (int i = 0; i < 5; ++i) {
        auto message = reader.receive(3000);
        ASSERT_TRUE(message) << i;
        EXPECT_EQ(message->body, "line " + std::to_string(i));
    }
    // The key is the message's identity for every receiver (AMQP message_id).
    auto keyed = reader.receive(3000);
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->body, "keyed");
    EXPECT_EQ(keyed->headerOr("amqp-message-id"), "F/web_order/1");
    EXPECT_FALSE(reader.receive(300)); // none twice
    // Reads the file as the stopped link left it. No line is pending, yet the key is still known,
    // so a confirmed message can be recognised after a restart.
    messaging::TBBStrQueue left(100);
    left.StompBufLoadFromFile(from, false);
    EXPECT_EQ(left.pending(), 0);
    EXPECT_TRUE(left.StompBufKnows("F/web_order/1")); // confirmed
}

TEST_F(StompRabbit, WatchdogRecreatesAWorkerThatStoppedLogging)
{
    testsupport::TempDir dir;
    messaging::TDMStomp link(dir.path(), fastTimings());
    std::vector<std::string> logs;
    bool connected = false;
    link.events.OnStompLog = [&](const std::string &text) { logs.push_back(text); };
    link.events.OnReceiverState = [&](bool on) { connected = on; };
    link.StompLinkStart(true, true, true, true, b.user, b.password, b.host, b.port);
    ASSERT_TRUE(testsupport::waitFor([&] { return connected; }, 10000));
    link.freezeWorkers();
    // Cleared after the freeze, so the wait below needs a fresh report from the receiver and not
    // the state of the first connection.
    connected = false;
    EXPECT_TRUE(testsupport::waitFor([&] { return link.receiveRestarts() >= 1 && connected; }, 10000));
    link.StompLinkStop();
    EXPECT_TRUE(link.waitWorkersEnded(5000));
}

// A broker of this case's own is stopped and started again while the link keeps queueing:
// every line arrives once, in order, none lost and none twice.
TEST(StompRabbitRestart, NothingLostOrDoubledAcrossABrokerRestart)
{
    testsupport::TempDir dir;
    const std::filesystem::path brokerDir = dir.path() / "broker";
    // The paths are in single quotes for the shell. The redirection is left off because the
    // restart below adds a port argument first.
    const std::string start = "'" HZN_SOURCE_DIR "/scripts/rabbitmq-start' '" + brokerDir.string() + "'";
    const std::string stop = "'" HZN_SOURCE_DIR "/scripts/rabbitmq-stop' '" + brokerDir.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system((start + " >/dev/null 2>&1").c_str()), 0);
    // Read after the start script has succeeded, since the file lies in the directory made for
    // this broker.
    auto env = testsupport::loadEnvFile(brokerDir / "rabbitmq.env");
    Broker b{env["HZN_STOMP_HOST"], static_cast<uint16_t>(std::atoi(env["HZN_STOMP_PORT"].c_str())),
             env["HZN_STOMP_USER"], env["HZN_STOMP_PASSWORD"]};
    const std::string queue = uniqueName("hzn_restart_");
    {
        messaging::TDMStomp link(dir.path(), fastTimings());
        link.StompLinkStart(false, false, true, false, b.user, b.password, b.host, b.port);
        for (int i = 0; i < 50; ++i)
            link.StompSendToQueue(queue, "line " + std::to_string(i));
        ASSERT_TRUE(testsupport::waitFor([&] { return link.queuedLines() == 0; }, 10000));
        std::system(stop.c_str());
        for (int i = 50; i < 100; ++i)
            link.StompSendToQueue(queue, "line " + std::to_string(i));
        // Longer than the 1000 ms connect and receipt timeouts, so attempts against the stopped
        // broker have had time to fail before the count is checked.
        testsupport::spin(1500);
        EXPECT_GT(link.queuedLines(), 0);
        // The old port is passed again because the running link keeps the address it was started
        // with. The variable in front applies to this one command.
        const std::string again = "HZN_RABBITMQ_KEEP=1 " + start + " " + std::to_string(b.port) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(again.c_str()), 0);
        EXPECT_TRUE(testsupport::waitFor([&] { return link.queuedLines() == 0; }, 30000));
        link.StompLinkStop();
        EXPECT_TRUE(link.waitWorkersEnded(5000));
    }
    messaging::StompClient reader;
    ASSERT_TRUE(reader.connect(b.host, b.port, login(b)));
    ASSERT_TRUE(reader.subscribe("/queue/" + queue, "s", messaging::StompAck::Auto));
    for (int i = 0; i < 100; ++i) {
        auto message = reader.receive(5000);
        ASSERT_TRUE(message) << "line " << i << " lost";
        EXPECT_EQ(message->body, "line " + std::to_string(i));
    }
    EXPECT_FALSE(reader.receive(500)); // none twice
    reader.disconnect();
    std::system(stop.c_str());
}
