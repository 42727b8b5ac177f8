// The broker over loopback sockets, spoken to in raw bytes: the case table of
// broker_cases.cpp, then the cases that need several clients or the clock: keep-alive and
// CONNECT time-outs (a fake clock and the broker's sweep, no sleeping), wills, kept
// sessions, retries, a client that reads nothing, and the client list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/log.h"
#include "broker_cases.h"
#include "messaging/broker_server.h"
#include "mqtt_test_support.h"
#include "support/test_support.h"

using namespace messaging;
using namespace brokercases;
using mqtttest::RawPeer;
using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

// Plays MQTT packets written as hex against the broker and compares its answers byte for byte,
// packet ids included. The table test starts a broker for each row and protocol level, while the
// BrokerTest cases share a fixture that adds recorded hooks and a fake clock. Time passes only
// when a test advances that clock, and the tests then call sweep() themselves, so limits can be
// checked to the millisecond. Before moving the clock or expecting silence, a test often waits for
// some reply, which proves that the broker has handled what was sent so far.
BrokerConfig testConfig()
{
    BrokerConfig config;
    config.listenAddress = QHostAddress::LocalHost;
    config.Port = 0;
    return config;
}

class BrokerTable : public ::testing::TestWithParam<BrokerRow>
{
};

} // namespace

TEST_P(BrokerTable, AnswersTheBytesOfEachCase)
{
    const BrokerRow &row = GetParam();
    for (mqtt::ProtocolLevel level : {mqtt::ProtocolLevel::V31, mqtt::ProtocolLevel::V311}) {
        // A row may apply to one protocol level only.
        if (!runsAt(row, level))
            continue;
        SCOPED_TRACE(level == mqtt::ProtocolLevel::V31 ? "3.1" : "3.1.1");
        // A new broker for each level, so that sessions or retained messages from the 3.1 run
        // cannot change the answers at 3.1.1.
        BrokerServer broker;
        BrokerConfig config = testConfig();
        config.login.AllowAnonymous = row.anonymous;
        broker.setConfig(config);
        ASSERT_TRUE(broker.start());
        playRow(row, level, broker.serverPort());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BrokerTable, ::testing::ValuesIn(brokerRows()), rowName);

namespace {

// Records what the hooks saw; can rewrite wills and refuse logins.
class RecordingEvents : public IBrokerEvents
{
public:
    void OnCheckUser(const std::string &aUser, const std::string &, bool &Allowed) override
    {
        // Other users keep the verdict that came in, so the hook can refuse a login but never
        // grant one.
        if (aUser == refuseUser)
            Allowed = false;
    }
    void OnClientsChange(int count) override { counts.push_back(count); }
    void OnObituary(const std::string &clientId, mqtt::Will &will) override
    {
        // Changes the will in place, before it is sent: "bye" from w1 becomes "w1 failed - bye".
        if (rewriteWills)
            will.message = clientId + " failed - " + will.message;
    }
    void OnSubscription(const std::string &, const std::string &filter, mqtt::Qos, mqtt::Qos &granted) override
    {
        // Lowers the grant whatever QoS was asked for; other filters keep the value passed in.
        if (filter == "low/#")
            granted = mqtt::Qos::AtMostOnce;
    }
    void OnStoreSession(const std::string &clientId) override { stored.push_back(clientId); }
    void OnRestoreSession(const std::string &clientId) override { restored.push_back(clientId); }
    void OnDeleteSession(const std::string &clientId) override { deleted.push_back(clientId); }
    void OnMon(const std::string &text) override { monitor.push_back(text); }
    void messagePublished(const std::string &clientId, const mqtt::Publish &message) override
    {
        // One entry reads client:topic=payload, such as "a:t=x".
        published.push_back(clientId + ":" + message.topic + "=" + message.payload);
    }

    std::string refuseUser;
    bool rewriteWills = false;
    std::vector<int> counts;
    std::vector<std::string> stored;
    std::vector<std::string> restored;
    std::vector<std::string> deleted;
    std::vector<std::string> published;
    std::vector<std::string> monitor;
};

class BrokerTest : public ::testing::Test
{
protected:
    // Tests that need other settings call start() again, before they connect a peer.
    void SetUp() override { start(testConfig()); }

    void start(const BrokerConfig &config)
    {
        // A second call replaces the running broker, while the clock and the recorded events carry
        // on.
        m_broker = std::make_unique<BrokerServer>();
        m_broker->setConfig(config);
        m_broker->setClock(m_clock);
        m_broker->setEvents(&m_events);
        ASSERT_TRUE(m_broker->start());
    }

    // A peer that has sent its CONNECT and taken the expected CONNACK.
    std::unique_ptr<RawPeer> peer(const std::string &connectHex, const std::string &connack = CONNACK_OK)
    {
        auto raw = std::make_unique<RawPeer>();
        // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(raw->connectTo(m_broker->serverPort()));
        raw->sendHex(connectHex);
        // Callers pass another CONNACK for a resumed session (20 02 01 00) or a refused login (20
        // 02 00 04).
        EXPECT_EQ(raw->takeHex(4), connack);
        return raw;
    }

    // Subscribes one filter (packet id 1) and takes the SUBACK.
    static void subscribe(RawPeer &peer, const std::string &filter, uint8_t qos, uint8_t granted)
    {
        // The body is packet id 00 01, the filter's two-byte length, the filter and the QoS. For
        // dev/w at QoS 1 that makes 2 + 2 + 5 + 1 = 10 bytes.
        std::string body = std::string{0, 1} + static_cast<char>(filter.size() >> 8) +
                           static_cast<char>(filter.size() & 0xFF) + filter + static_cast<char>(qos);
        // The remaining length is written as one byte, which MQTT allows up to 127, so the filter
        // may have at most 122 bytes.
        peer.sendHex(toSpacedHex(std::string(1, '\x82') + static_cast<char>(body.size()) + body));
        // The granted QoS is a parameter of its own because OnSubscription can lower it.
        EXPECT_EQ(peer.takeHex(5), toSpacedHex(fromHex("90 03 00 01") + static_cast<char>(granted)));
    }

    mqtttest::FakeClock m_clock;
    RecordingEvents m_events;
    // Declared last and so destroyed first, while the hooks it points to still exist.
    std::unique_ptr<BrokerServer> m_broker;
};

const char *WILL_BYE = "32 0C 00 05 64 65 76 2F 77 00 01 62 79 65"; // QoS 1 "bye" on dev/w, id 1

} // namespace

TEST_F(BrokerTest, DropsAClientThatMissesOneAndAHalfKeepAlives)
{
    auto watcher = peer(loginConnect(mqtt::ProtocolLevel::V311, "watch"));
    subscribe(*watcher, "dev/w", 1, 1);
    // Keep-alive 2 s, will "late" at QoS 1.
    auto client = peer(connectBytes(mqtt::ProtocolLevel::V311, "w2", 0xCE, 2, {"dev/w", "late", "admin", "kovan592"}));

    // The limit is 1.5 times 2 s, so 3 s. The ping at 2.5 s restarts the count: 2.9 s later the
    // client stays, although 5.4 s have passed since its CONNECT.
    m_clock.advance(2500);
    client->sendHex("C0 00"); // activity restarts the count
    // The PINGRESP shows that the broker has seen the ping before the clock moves on.
    EXPECT_EQ(client->takeHex(2), "D0 00");
    m_clock.advance(2900);
    m_broker->sweep();
    EXPECT_TRUE(client->isOpen());
    watcher->sendHex("C0 00"); // the watcher (keep-alive 60) stays too
    EXPECT_EQ(watcher->takeHex(2), "D0 00");

    m_clock.advance(200); // 3.1 s of silence
    m_broker->sweep();
    EXPECT_TRUE(client->waitClosed());
    // The will "late" at QoS 1, with packet id 1 as the first such message to the watcher.
    EXPECT_EQ(watcher->takeHex(15), "32 0D 00 05 64 65 76 2F 77 00 01 6C 61 74 65");
}

TEST_F(BrokerTest, DropsAConnectionThatNeverSendsConnect)
{
    RawPeer silent;
    ASSERT_TRUE(silent.connectTo(m_broker->serverPort()));
    // The connect can succeed on the peer's side before the broker has accepted it. Waiting for
    // the monitor line makes sure that the broker's count starts before the clock is moved.
    ASSERT_TRUE(mqtttest::waitFor(
        [&] { return !m_events.monitor.empty() && m_events.monitor.back().rfind("New connection from", 0) == 0; }));
    // Exactly 10 s is still within the limit; one millisecond more is not.
    m_clock.advance(10'000);
    m_broker->sweep();
    EXPECT_TRUE(silent.isOpen());
    m_clock.advance(1);
    m_broker->sweep();
    EXPECT_TRUE(silent.waitClosed());
}

TEST_F(BrokerTest, SendsTheWillOnADropButNotAfterDisconnect)
{
    auto watcher = peer(loginConnect(mqtt::ProtocolLevel::V311, "watch"));
    // Subscribed at QoS 2, so the will arrives at its own QoS 1, the lower of the two.
    subscribe(*watcher, "dev/w", 2, 2);
    const std::string will =
        connectBytes(mqtt::ProtocolLevel::V31, "w1", 0xCE, 60, {"dev/w", "bye", "admin", "kovan592"});

    auto polite = peer(will);
    polite->sendHex("E0 00");
    EXPECT_TRUE(polite->waitClosed());
    // Silence can only be tested by giving an unwanted will time to arrive.
    mqtttest::spin(50);
    EXPECT_EQ(watcher->pendingHex(), "");

    auto dropped = peer(will);
    // Closes the socket without a DISCONNECT, which is what makes the will due.
    dropped->abort();
    EXPECT_EQ(watcher->takeHex(14), WILL_BYE);
}

TEST_F(BrokerTest, SendsTheWillOfAClientDroppedForAProtocolError)
{
    m_events.rewriteWills = true;
    auto watcher = peer(loginConnect(mqtt::ProtocolLevel::V311, "watch"));
    subscribe(*watcher, "dev/w", 0, 0);
    auto client = peer(connectBytes(mqtt::ProtocolLevel::V311, "w1", 0xCE, 60, {"dev/w", "bye", "admin", "kovan592"}));
    // Packet type 15 is reserved in both protocol versions, so this is a protocol error.
    client->sendHex("F0 00");
    EXPECT_TRUE(client->waitClosed());
    // OnObituary rewrote the message: "w1 failed - bye".
    EXPECT_EQ(watcher->takeHex(24), toSpacedHex(fromHex("30 16 00 05") + "dev/w" + "w1 failed - bye"));
}

TEST_F(BrokerTest, AMalformedClientDoesNotDisturbTheOthers)
{
    auto watcher = peer(loginConnect(mqtt::ProtocolLevel::V31, "watch"));
    subscribe(*watcher, "t", 0, 0);
    auto bad = peer(loginConnect(mqtt::ProtocolLevel::V311, "bad"));
    auto oversized = peer(loginConnect(mqtt::ProtocolLevel::V311, "big"));
    bad->sendHex("82 02 00 01");          // SUBSCRIBE without filters
    // The length bytes decode to 128 * 128 * 128 = 2,097,152. No body follows, so the broker has
    // to refuse on the announced length alone.
    oversized->sendHex("30 80 80 80 01"); // 2 MB, above the cap
    EXPECT_TRUE(bad->waitClosed());
    EXPECT_TRUE(oversized->waitClosed());

    auto publisher = peer(loginConnect(mqtt::ProtocolLevel::V311, "pub"));
    publisher->sendHex("30 04 00 01 74 78");
    EXPECT_EQ(watcher->takeHex(6), "30 04 00 01 74 78");
    // The watcher and the publisher; both dropped clients have left the count.
    EXPECT_EQ(m_broker->clientCount(), 2);
}

TEST_F(BrokerTest, KeepsTheSessionOfACleanSessionOffClient)
{
    // Connect flags 0xC0 are user name and password with the clean-session bit 0x02 off; 0xC2
    // further down sets it.
    const std::string keep = connectBytes(mqtt::ProtocolLevel::V311, "p1", 0xC0, 60, {"admin", "kovan592"});
    auto first = peer(keep);
    subscribe(*first, "q", 1, 1);
    first->sendHex("E0 00");
    EXPECT_TRUE(first->waitClosed());
    EXPECT_EQ(m_events.stored, (std::vector<std::string>{"p1"}));

    auto publisher = peer(loginConnect(mqtt::ProtocolLevel::V311, "pub"));
    // To topic q while p1 is away: "a" and "b" at QoS 1 with ids 1 and 2, then "c" at QoS 0.
    publisher->sendHex("32 06 00 01 71 00 01 61 32 06 00 01 71 00 02 62 30 04 00 01 71 63");
    EXPECT_EQ(publisher->takeHex(8), "40 02 00 01 40 02 00 02");

    // Session present, then the two QoS 1 messages that waited; the QoS 0 one is gone.
    auto back = peer(keep, "20 02 01 00");
    EXPECT_EQ(back->takeHex(16), "32 06 00 01 71 00 01 61 32 06 00 01 71 00 02 62");
    // Acknowledged, so that neither message is still waiting when p1 leaves again and its session
    // is kept once more.
    back->sendHex("40 02 00 01 40 02 00 02");
    EXPECT_EQ(m_events.restored, (std::vector<std::string>{"p1"}));
    back->sendHex("E0 00");
    EXPECT_TRUE(back->waitClosed());

    // A clean-session connect throws the kept session away.
    auto clean = peer(connectBytes(mqtt::ProtocolLevel::V311, "p1", 0xC2, 60, {"admin", "kovan592"}));
    EXPECT_EQ(m_events.deleted, (std::vector<std::string>{"p1"}));
    publisher->sendHex("32 06 00 01 71 00 03 64");
    // The PUBACK proves that "d" was handled, so the silence after it means that p1's old
    // subscription went with the session.
    EXPECT_EQ(publisher->takeHex(4), "40 02 00 03");
    mqtttest::spin(50);
    EXPECT_EQ(clean->pendingHex(), "");
}

TEST_F(BrokerTest, ResendsUnacknowledgedMessagesInFlight)
{
    // Clean session is off, so the message in flight survives the abort below.
    auto subscriber = peer(connectBytes(mqtt::ProtocolLevel::V311, "s", 0xC0, 60, {"admin", "kovan592"}));
    subscribe(*subscriber, "t", 2, 2);
    auto publisher = peer(loginConnect(mqtt::ProtocolLevel::V311, "pub"));
    publisher->sendHex("34 06 00 01 74 00 09 78");
    EXPECT_EQ(publisher->takeHex(4), "50 02 00 09");
    // The message goes out on the PUBLISH alone, as the publisher never sends PUBREL. Its id 9
    // becomes 1, because the broker numbers messages for each receiver itself.
    EXPECT_EQ(subscriber->takeHex(8), "34 06 00 01 74 00 01 78");

    // No PUBREC for RetryTime (60 s): the PUBLISH goes again with DUP.
    m_clock.advance(59'999);
    // One millisecond short of RetryTime, so nothing may be sent yet.
    m_broker->sweep();
    mqtttest::spin(20);
    EXPECT_EQ(subscriber->pendingHex(), "");
    subscriber->sendHex("C0 00");
    // TCP keeps order, so a PUBLISH sent too early would be read here ahead of the PINGRESP.
    EXPECT_EQ(subscriber->takeHex(2), "D0 00");
    m_clock.advance(1);
    m_broker->sweep();
    // 3C is the first byte 34 with the DUP bit 08 set; the packet id stays 1.
    EXPECT_EQ(subscriber->takeHex(8), "3C 06 00 01 74 00 01 78");

    // PUBREC -> PUBREL; a lost PUBCOMP brings the PUBREL again after reconnecting.
    subscriber->sendHex("50 02 00 01");
    EXPECT_EQ(subscriber->takeHex(4), "62 02 00 01");
    subscriber->abort();
    auto back = peer(connectBytes(mqtt::ProtocolLevel::V311, "s", 0xC0, 60, {"admin", "kovan592"}), "20 02 01 00");
    // The PUBREL follows the reconnect at once, without waiting for RetryTime or a sweep.
    EXPECT_EQ(back->takeHex(4), "62 02 00 01");
    back->sendHex("70 02 00 01");
    mqtttest::spin(20);
    EXPECT_EQ(back->pendingHex(), "");
}

TEST_F(BrokerTest, DropsAMessageAfterMaxRetries)
{
    BrokerConfig config = testConfig();
    config.MaxRetries = 1;
    config.RetryTime = 5;
    start(config);
    auto subscriber = peer(loginConnect(mqtt::ProtocolLevel::V311, "s"));
    subscribe(*subscriber, "t", 1, 1);
    auto publisher = peer(loginConnect(mqtt::ProtocolLevel::V311, "pub"));
    // Two messages, so that a single sweep has to resend, and later drop, more than one.
    publisher->sendHex("32 06 00 01 74 00 09 78 32 06 00 01 74 00 0A 79");
    EXPECT_EQ(subscriber->takeHex(16), "32 06 00 01 74 00 01 78 32 06 00 01 74 00 02 79");
    subscriber->sendHex("C0 00");
    EXPECT_EQ(subscriber->takeHex(2), "D0 00");
    m_clock.advance(5'000);
    m_broker->sweep();
    // The one retry allowed by MaxRetries: 32 becomes 3A with the DUP bit.
    EXPECT_EQ(subscriber->takeHex(16), "3A 06 00 01 74 00 01 78 3A 06 00 01 74 00 02 79");
    subscriber->sendHex("C0 00");
    EXPECT_EQ(subscriber->takeHex(2), "D0 00");
    m_clock.advance(5'000);
    // With the retry used up, this sweep drops both messages instead of sending them a third time.
    m_broker->sweep();
    mqtttest::spin(20);
    EXPECT_EQ(subscriber->pendingHex(), "");
}

TEST_F(BrokerTest, DropsAClientThatLeavesWhatItIsSentUnread)
{
    auto stuck = peer(loginConnect(mqtt::ProtocolLevel::V311, "stuck"));
    subscribe(*stuck, "big", 0, 0);
    stuck->stopReading();
    auto watcher = peer(loginConnect(mqtt::ProtocolLevel::V311, "watch"));
    subscribe(*watcher, "small", 0, 0);
    auto publisher = peer(loginConnect(mqtt::ProtocolLevel::V311, "pub"));

    // 48 messages of 512 KiB: far more than socket buffers and the broker's mark of push
    // back; the publisher is held while the stuck client takes nothing, until that client
    // has taken nothing for the stall time-out.
    const std::string payload(512 * 1024, 'x');
    // Length bytes 85 80 20 decode to 5 + 0 * 128 + 32 * 16,384 = 524,293, which is 2 + 3 for the
    // topic and 524,288 for the payload.
    const std::string header = fromHex("30 85 80 20 00 03") + "big"; // remaining length 524293
    for (int i = 0; i < 48; ++i)
        publisher->sendBytes(header + payload);
    // Each poll moves the fake clock by one second and sweeps, until only the watcher and the
    // publisher are left. The 20 s limit is real time.
    ASSERT_TRUE(mqtttest::waitFor(
        [&] {
            m_clock.advance(1'000);
            m_broker->sweep();
            return m_broker->clientCount() == 2;
        },
        20'000));
    EXPECT_NE(std::find(m_events.monitor.begin(), m_events.monitor.end(), "Client stuck does not read what it is sent"),
              m_events.monitor.end());

    // Sent on the same connection after the big messages, so it can reach the watcher only once
    // the broker reads from the publisher again.
    publisher->sendHex("30 08 00 05 73 6D 61 6C 6C 31");
    EXPECT_EQ(watcher->takeHex(10), "30 08 00 05 73 6D 61 6C 6C 31");
}

TEST_F(BrokerTest, ANewConnectionTakesOverTheClientId)
{
    auto first = peer(loginConnect(mqtt::ProtocolLevel::V311, "dup"));
    // Connects at the other protocol level, so the takeover goes by client id alone.
    auto second = peer(loginConnect(mqtt::ProtocolLevel::V31, "dup"));
    EXPECT_TRUE(first->waitClosed());
    EXPECT_TRUE(second->isOpen());
    second->sendHex("C0 00");
    EXPECT_EQ(second->takeHex(2), "D0 00");
    EXPECT_EQ(m_broker->clientCount(), 1);
}

TEST_F(BrokerTest, ListsConnectedClientsWithTheirSubscriptions)
{
    // Sets the wall-clock time shown as connectedAt, so it has to be in place before the client
    // connects. The time-outs run on m_clock instead.
    testsupport::FixedClock wall(1'700'000'000);
    auto client = peer(connectBytes(mqtt::ProtocolLevel::V31, "SVR_0012AB34", 0xC2, 10, {"admin", "kovan592"}));
    subscribe(*client, "SVR/DATA2/#", 2, 2);
    subscribe(*client, "low/#", 2, 0); // OnSubscription lowered the grant

    const std::vector<BrokerClientInfo> list = m_broker->clients();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].clientId, "SVR_0012AB34");
    EXPECT_EQ(list[0].userName, "admin");
    EXPECT_EQ(list[0].address, "127.0.0.1");
    // The system picks the client's port, so only its presence can be checked.
    EXPECT_NE(list[0].port, 0);
    EXPECT_EQ(list[0].connectedAt, 1'700'000'000);
    EXPECT_EQ(list[0].keepAlive, 10);
    EXPECT_EQ(list[0].level, mqtt::ProtocolLevel::V31);
    EXPECT_EQ(list[0].retryTime, 60);
    EXPECT_EQ(list[0].maxRetries, 4);
    ASSERT_EQ(list[0].subscriptions.size(), 2u);
    EXPECT_EQ(list[0].subscriptions[0].filter, "SVR/DATA2/#");
    EXPECT_EQ(list[0].subscriptions[0].qos, mqtt::Qos::ExactlyOnce);
    EXPECT_EQ(list[0].subscriptions[1].filter, "low/#");
    EXPECT_EQ(list[0].subscriptions[1].qos, mqtt::Qos::AtMostOnce);

    client->abort();
    EXPECT_TRUE(mqtttest::waitFor([&] { return m_broker->clientCount() == 0; }));
    // One entry for the connect and one for the drop; subscribing does not report a change.
    EXPECT_EQ(m_events.counts, (std::vector<int>{1, 0}));
}

TEST_F(BrokerTest, WithoutLocalBounceAClientMissesItsOwnMessages)
{
    BrokerConfig config = testConfig();
    config.LocalBounce = false;
    // Replaces the broker that SetUp started with one that has LocalBounce off.
    start(config);
    auto a = peer(loginConnect(mqtt::ProtocolLevel::V311, "a"));
    auto b = peer(loginConnect(mqtt::ProtocolLevel::V311, "b"));
    subscribe(*a, "t", 0, 0);
    subscribe(*b, "t", 0, 0);
    a->sendHex("30 04 00 01 74 78");
    EXPECT_EQ(b->takeHex(6), "30 04 00 01 74 78");
    mqtttest::spin(30);
    EXPECT_EQ(a->pendingHex(), "");
    // The hook still reports the message, once, although its sender does not get it back.
    EXPECT_EQ(m_events.published, (std::vector<std::string>{"a:t=x"}));
}

TEST_F(BrokerTest, TheCheckUserHookHasTheLastWord)
{
    // The login itself is valid, so the refusal with return code 4 comes from the hook.
    m_events.refuseUser = "admin";
    auto refused = peer(loginConnect(mqtt::ProtocolLevel::V311, "c1"), "20 02 00 04");
    EXPECT_TRUE(refused->waitClosed());
}

TEST_F(BrokerTest, LogsTheLoginOutcomeWithoutThePassword)
{
    std::vector<std::string> lines;
    const int handle = core::logger().subscribe([&](const core::LogLine &line) { lines.push_back(line.text); });
    auto ok = peer(loginConnect(mqtt::ProtocolLevel::V311, "c1"));
    auto refused = peer(connectBytes(mqtt::ProtocolLevel::V311, "c2", 0xC2, 60, {"guest", "secret-pw"}), "20 02 00 04");
    // The callback writes to the local vector, so it is removed before an ASSERT can end the test.
    core::logger().unsubscribe(handle);
    // Exactly one line for each login, so nothing else may be logged while a client connects.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "MQTT login allowed, user admin");
    EXPECT_EQ(lines[1], "MQTT login refused, user guest");
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find("kovan592"), std::string::npos);
        EXPECT_EQ(line.find("secret-pw"), std::string::npos);
    }
}

TEST_F(BrokerTest, StopClosesEveryConnectionAndStartListensAgain)
{
    auto client = peer(loginConnect(mqtt::ProtocolLevel::V311, "c1"));
    // Read while the broker runs, so that the restart can ask for the same port. Listening there
    // again shows that stop() released it.
    const uint16_t port = m_broker->serverPort();
    m_broker->stop();
    EXPECT_FALSE(m_broker->isRunning());
    EXPECT_TRUE(client->waitClosed());
    BrokerConfig config = testConfig();
    config.Port = port;
    m_broker->setConfig(config);
    ASSERT_TRUE(m_broker->start());
    auto again = peer(loginConnect(mqtt::ProtocolLevel::V311, "c1"));
    EXPECT_EQ(m_broker->clientCount(), 1);
}

TEST(LocalMQTTServerCheckUser, AllowsTheAccountOrAnyoneWhenAnonymousIsOn)
{
    BrokerLogin login;
    struct Row
    {
        const char *user;
        const char *password;
        bool anonymous;
        bool allowed;
    };
    // With anonymous off, a password that is one character short or long and a user name in other
    // case must all fail. With it on, even an unknown user passes.
    const Row rows[] = {
        {"admin", "kovan592", false, true},
        {"admin", "kovan59", false, false},
        {"admin", "kovan5922", false, false},
        {"Admin", "kovan592", false, false},
        {"", "", false, false},
        {"", "", true, true},
        {"guest", "x", true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.user) + "/" + row.password);
        login.AllowAnonymous = row.anonymous;
        EXPECT_EQ(LocalMQTTServerCheckUser(login, row.user, row.password), row.allowed);
    }
}
