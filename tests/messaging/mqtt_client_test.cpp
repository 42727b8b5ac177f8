// The client: its exact bytes against a raw listener (CONNECT with login and will at both
// levels, keep-alive ping, QoS 2 receipt), and its behaviour against our broker (every
// QoS round trip, refused login, reconnect, queued messages, will on drop, stop). Time
// moves on a fake clock through tick(), never by sleeping.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "messaging/broker_server.h"
#include "messaging/mqtt_client.h"
#include "mqtt_test_support.h"
#include "support/test_support.h"

using namespace messaging;
using mqtttest::RawListener;
using mqtttest::RawPeer;

namespace {

// One OnMsg call with its four values, kept so that a test can check the QoS as well as the text.
struct Received
{
    std::string topic;
    std::string message;
    mqtt::Qos qos;
    bool retained;
};

// A client wired to a fake clock, recording its events.
class ClientProbe
{
public:
    // The handlers are in place before a test calls start(), so the first enable and online events
    // are counted too. They hold this, so a probe must not be copied or moved.
    explicit ClientProbe(const MqttClientConfig &config)
    {
        client.setConfig(config);
        client.setClock(clock);
        QObject::connect(&client, &MqttClient::OnOnline, [this] { ++online; });
        QObject::connect(&client, &MqttClient::OnOffline, [this](bool graceful) { offline.push_back(graceful); });
        QObject::connect(&client, &MqttClient::OnEnableChange, [this](bool on) { enabled.push_back(on); });
        QObject::connect(&client, &MqttClient::OnFailure,
                         [this](const std::string &reason) { failures.push_back(reason); });
        QObject::connect(&client, &MqttClient::OnMsg,
                         [this](const std::string &topic, const std::string &message, mqtt::Qos qos, bool retained) {
                             messages.push_back(Received{topic, message, qos, retained});
                         });
    }

    // Moves the clock and lets the client act on it.
    void advance(int64_t ms)
    {
        // Clock first, then tick(), so that the client acts on the new time. With no other call
        // moving time, a limit can be tested to the millisecond.
        clock.advance(ms);
        client.tick();
    }

    // Declared before the client and so destroyed after it; the client works with this clock.
    mqtttest::FakeClock clock;
    MqttClient client;
    int online = 0;
    // One entry for each OnOffline: true after stop(), false when the link was lost or dropped.
    std::vector<bool> offline;
    std::vector<bool> enabled;
    std::vector<std::string> failures;
    std::vector<Received> messages;
};

// Keep-alive and RetryTime are left at the client's defaults, which the raw listener tests rely
// on: their timings assume a 10 s keep-alive.
MqttClientConfig rawConfig(uint16_t port, mqtt::ProtocolLevel level)
{
    MqttClientConfig config;
    config.Host = "127.0.0.1";
    config.Port = port;
    config.ClientID = "SVR_0000ABCD";
    config.userName = "admin";
    config.password = "kovan592";
    config.level = level;
    return config;
}

class ClientWithBroker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BrokerConfig config;
        config.listenAddress = QHostAddress::LocalHost;
        // Port 0 lets the system choose a free port, so the real one is known only from
        // serverPort() after the start.
        config.Port = 0;
        broker.setConfig(config);
        ASSERT_TRUE(broker.start());
    }

    MqttClientConfig config(const std::string &id, mqtt::ProtocolLevel level = mqtt::ProtocolLevel::V311)
    {
        MqttClientConfig c = rawConfig(broker.serverPort(), level);
        c.ClientID = id;
        // In seconds: a test moves the clock by 5'000 ms to bring about the next attempt.
        c.RetryTime = 5;
        return c;
    }

    // A raw subscriber on the broker.
    std::unique_ptr<RawPeer> watcher(const std::string &subscribeHex, const std::string &suback)
    {
        // Logs in and subscribes step by step, waiting for each answer. When it returns the broker
        // has the subscription, so whatever a test publishes next will be seen.
        auto peer = std::make_unique<RawPeer>();
        EXPECT_TRUE(peer->connectTo(broker.serverPort()));
        peer->sendHex(
            "10 1F 00 04 4D 51 54 54 04 C2 00 3C 00 02 77 31 00 05 61 64 6D 69 6E 00 08 6B 6F 76 61 6E 35 39 32");
        EXPECT_EQ(peer->takeHex(4), "20 02 00 00");
        peer->sendHex(subscribeHex);
        // Turns the length of spaced hex text into bytes: n bytes take 3n - 1 characters, so "90
        // 03 00 01 01" with 14 characters gives 15 / 3 = 5.
        EXPECT_EQ(peer->takeHex((suback.size() + 1) / 3), suback);
        return peer;
    }

    BrokerServer broker;
};

} // namespace

TEST(MqttClient, SendsConnectWithLoginAndWillAtBothLevels)
{
    // The two packets differ in the protocol name and level: "MQIsdp" is two characters longer
    // than "MQTT", hence length 4A against 48. Client id, will and login are the same.
    const std::pair<mqtt::ProtocolLevel, const char *> cases[] = {
        {mqtt::ProtocolLevel::V31,
         "10 4A 00 06 4D 51 49 73 64 70 03 D6 00 0A 00 0C 53 56 52 5F 30 30 30 30 41 42 43 44 00 0A 47 52 4F 55 50 2F "
         "44 56 45 53 00 11 6D 71 74 74 5F 63 74 72 6C 5F 6F 66 66 6C 69 6E 65 00 05 61 64 6D 69 6E 00 08 6B 6F 76 61 "
         "6E 35 39 32"},
        {mqtt::ProtocolLevel::V311,
         "10 48 00 04 4D 51 54 54 04 D6 00 0A 00 0C 53 56 52 5F 30 30 30 30 41 42 43 44 00 0A 47 52 4F 55 50 2F 44 56 "
         "45 53 00 11 6D 71 74 74 5F 63 74 72 6C 5F 6F 66 66 6C 69 6E 65 00 05 61 64 6D 69 6E 00 08 6B 6F 76 61 6E 35 "
         "39 32"},
    };
    for (const auto &[level, expected] : cases) {
        SCOPED_TRACE(level == mqtt::ProtocolLevel::V31 ? "3.1" : "3.1.1");
        RawListener listener;
        ClientProbe probe(rawConfig(listener.port(), level));
        // The will is set each time the client connects, as the messaging window does.
        QObject::connect(&probe.client, &MqttClient::OnClientID, [&probe] {
            probe.client.setWill(mqtt::Will{"GROUP/DVES", "mqtt_ctrl_offline", mqtt::Qos::ExactlyOnce, false});
        });
        probe.client.start();
        ASSERT_TRUE(listener.waitAccepted());
        // Passed through bytes and back, so that the expected text has the same spacing as
        // takeHex() gives and the length sum below holds.
        const std::string want = testsupport::toSpacedHex(testsupport::fromHex(expected));
        EXPECT_EQ(listener.takeHex((want.size() + 1) / 3), want);
        // An open TCP connection with the CONNECT sent is not yet online; only the broker's
        // acceptance, sent next, makes it so.
        EXPECT_FALSE(probe.client.isOnline());
        listener.sendHex("20 02 00 00");
        EXPECT_TRUE(mqtttest::waitFor([&] { return probe.online == 1; }));
        // The enable event belongs to start(), so going online must not add a second one.
        EXPECT_EQ(probe.enabled, (std::vector<bool>{true}));
    }
}

TEST(MqttClient, PingsWithinTheKeepAliveAndDropsWithoutAnAnswer)
{
    RawListener listener;
    MqttClientConfig config = rawConfig(listener.port(), mqtt::ProtocolLevel::V311);
    config.userName.clear();
    ClientProbe probe(config);
    probe.client.start();
    ASSERT_TRUE(listener.waitAccepted());
    // 26 bytes are the whole CONNECT without login and will: 2 of header, 10 of protocol fields
    // and 14 for the client id. Bytes left over would spoil the check for silence below.
    EXPECT_EQ(listener.takeHex(26).substr(0, 2), "10");
    listener.sendHex("20 02 00 00");
    ASSERT_TRUE(mqtttest::waitFor([&] { return probe.client.isOnline(); }));

    // Keep-alive 10 s: the ping goes out half a second early.
    probe.advance(9'499);
    // Lets a ping sent too early reach the listener, so that the empty result below means
    // something.
    mqtttest::spin(20);
    EXPECT_EQ(listener.takeHex(2, 50), "");
    // 9'499 + 1 = 9'500 ms, which is the 10 s keep-alive less half a second.
    probe.advance(1);
    EXPECT_EQ(listener.takeHex(2), "C0 00");
    listener.sendHex("D0 00");
    // The answer has to be read before the clock moves on, or the client would still count the
    // ping as unanswered.
    mqtttest::spin(20);
    probe.advance(9'500);
    EXPECT_EQ(listener.takeHex(2), "C0 00");

    // No PINGRESP within the keep-alive: the link is dead.
    probe.advance(9'999);
    EXPECT_TRUE(probe.client.isOnline());
    // 9'999 + 1 = 10'000 ms since the second ping, this time with no answer from the listener.
    probe.advance(1);
    EXPECT_FALSE(probe.client.isOnline());
    EXPECT_EQ(probe.offline, (std::vector<bool>{false}));
    EXPECT_TRUE(listener.waitClosed());
    EXPECT_TRUE(probe.client.isEnabled()); // it will try again
}

TEST(MqttClient, PassesAQos2MessageOnOnce)
{
    RawListener listener;
    ClientProbe probe(rawConfig(listener.port(), mqtt::ProtocolLevel::V311));
    probe.client.start();
    ASSERT_TRUE(listener.waitAccepted());
    // Reads the CONNECT away, so that the next takeHex() starts at the client's reply to the
    // message.
    listener.takeHex(4096, 200); // the CONNECT
    listener.sendHex("20 02 00 00");
    ASSERT_TRUE(mqtttest::waitFor([&] { return probe.client.isOnline(); }));

    listener.sendHex("34 06 00 01 74 00 05 78");
    EXPECT_EQ(listener.takeHex(4), "50 02 00 05");
    // The same packet id 5 with the duplicate flag set. The client must confirm it again, as the
    // first receipt may have been lost, but must not pass the message on a second time.
    listener.sendHex("3C 06 00 01 74 00 05 78"); // resent before PUBREL
    EXPECT_EQ(listener.takeHex(4), "50 02 00 05");
    // The release ends the exchange for id 5, and the client answers that it is complete.
    listener.sendHex("62 02 00 05");
    EXPECT_EQ(listener.takeHex(4), "70 02 00 05");
    ASSERT_EQ(probe.messages.size(), 1u);
    EXPECT_EQ(probe.messages[0].topic, "t");
    EXPECT_EQ(probe.messages[0].message, "x");
    EXPECT_EQ(probe.messages[0].qos, mqtt::Qos::ExactlyOnce);
}

// The listener never sends a message, so what arrives in OnMsg can only have come from the client
// itself.
TEST(MqttClient, LocalBounceHandsOwnPublicationsStraightBack)
{
    RawListener listener;
    MqttClientConfig config = rawConfig(listener.port(), mqtt::ProtocolLevel::V311);
    config.LocalBounce = true;
    ClientProbe probe(config);
    probe.client.start();
    ASSERT_TRUE(listener.waitAccepted());
    listener.sendHex("20 02 00 00");
    ASSERT_TRUE(mqtttest::waitFor([&] { return probe.client.isOnline(); }));
    // The listener does not answer this, so the bounce goes by the client's own filter list and
    // does not need the subscription to be acknowledged.
    probe.client.subscribe({{"x/#", mqtt::Qos::AtMostOnce}});
    EXPECT_TRUE(probe.client.publish("x/1", "m", mqtt::Qos::AtMostOnce, false));
    EXPECT_TRUE(probe.client.publish("y/1", "n", mqtt::Qos::AtMostOnce, false));
    // Checked without a wait: the bounce happens inside publish(). "y/1" was sent as well but
    // matches no filter, so it is not handed back.
    ASSERT_EQ(probe.messages.size(), 1u);
    EXPECT_EQ(probe.messages[0].topic, "x/1");
}

// The client is never started, so a publication is either refused on the spot or put in the queue.
TEST(MqttClient, RefusesInvalidPublications)
{
    MqttClientConfig config;
    ClientProbe probe(config);
    EXPECT_FALSE(probe.client.publish("a/+", "x", mqtt::Qos::AtLeastOnce, false));
    EXPECT_FALSE(probe.client.publish("", "x", mqtt::Qos::AtLeastOnce, false));
    EXPECT_FALSE(probe.client.publish("a", "x", mqtt::Qos::AtMostOnce, false)); // QoS 0 while offline
    EXPECT_TRUE(probe.client.publish("a", "x", mqtt::Qos::AtLeastOnce, false)); // waits for the connection
    // The three refused publications must leave nothing behind in the queue.
    EXPECT_EQ(probe.client.pendingCount(), 1u);
}

TEST_F(ClientWithBroker, RoundTripsEveryQosAtBothLevels)
{
    for (mqtt::ProtocolLevel level : {mqtt::ProtocolLevel::V31, mqtt::ProtocolLevel::V311}) {
        SCOPED_TRACE(level == mqtt::ProtocolLevel::V31 ? "3.1" : "3.1.1");
        ClientProbe probe(config("rt", level));
        probe.client.start();
        ASSERT_TRUE(mqtttest::waitFor([&] { return probe.client.isOnline(); }));
        probe.client.subscribe({{"rt/#", mqtt::Qos::ExactlyOnce}});
        // The subscription must be acknowledged before publishing, or the first message could pass
        // the broker unseen.
        ASSERT_TRUE(mqtttest::waitFor([&] {
            const auto subs = probe.client.subscriptions();
            return subs.size() == 1 && subs[0].acked;
        }));
        EXPECT_TRUE(probe.client.publish("rt/0", "zero", mqtt::Qos::AtMostOnce, false));
        EXPECT_TRUE(probe.client.publish("rt/1", "one", mqtt::Qos::AtLeastOnce, false));
        // The length is given because the text has a zero byte inside: 3 + 1 + 5 = 9. Without it
        // the string would end after "two".
        EXPECT_TRUE(probe.client.publish("rt/2", std::string("two\0bytes", 9), mqtt::Qos::ExactlyOnce, false));
        // Three messages received are not enough: the queue is empty only once the broker has
        // confirmed the QoS 1 and QoS 2 messages.
        ASSERT_TRUE(mqtttest::waitFor([&] { return probe.messages.size() == 3 && probe.client.pendingCount() == 0; }));
        EXPECT_EQ(probe.messages[0].topic, "rt/0");
        EXPECT_EQ(probe.messages[0].qos, mqtt::Qos::AtMostOnce);
        EXPECT_EQ(probe.messages[1].message, "one");
        EXPECT_EQ(probe.messages[1].qos, mqtt::Qos::AtLeastOnce);
        EXPECT_EQ(probe.messages[2].message, std::string("two\0bytes", 9));
        EXPECT_EQ(probe.messages[2].qos, mqtt::Qos::ExactlyOnce);
        probe.client.stop();
        EXPECT_EQ(probe.offline, (std::vector<bool>{true}));
        EXPECT_EQ(probe.enabled, (std::vector<bool>{true, false}));
    }
}

TEST_F(ClientWithBroker, RetriesARefusedLoginThenGivesUp)
{
    MqttClientConfig c = config("bad");
    c.password = "kovan593";
    // Two retries after the first attempt, so three logins are refused before the client gives up.
    c.MaxRetries = 2;
    ClientProbe probe(c);
    probe.client.start();
    ASSERT_TRUE(mqtttest::waitFor([&] { return probe.failures.size() == 1; }));
    EXPECT_EQ(probe.failures[0], "Connection Refused: bad user name or password");
    for (int attempt = 2; attempt <= 3; ++attempt) {
        // One millisecond short of the 5 s RetryTime there must be no new attempt; the single
        // millisecond that follows sets it off.
        probe.advance(4'999);
        mqtttest::spin(20);
        EXPECT_EQ(probe.failures.size(), static_cast<size_t>(attempt - 1));
        probe.advance(1);
        // At least, not exactly: after the third refusal the client may already have added its
        // closing failure by the time this is checked.
        ASSERT_TRUE(mqtttest::waitFor([&] { return probe.failures.size() >= static_cast<size_t>(attempt); }));
    }
    ASSERT_TRUE(mqtttest::waitFor([&] { return !probe.client.isEnabled(); }));
    EXPECT_EQ(probe.failures.back(), "no connection after 2 retries");
    EXPECT_EQ(probe.enabled, (std::vector<bool>{true, false}));
    EXPECT_EQ(probe.online, 0);
}

TEST_F(ClientWithBroker, ReconnectsWhenTheBrokerComesBack)
{
    ClientProbe probe(config("again"));
    probe.client.start();
    ASSERT_TRUE(mqtttest::waitFor([&] { return probe.online == 1; }));
    // Kept before the stop: the broker was set up with port 0 and would otherwise come back on
    // another port, while the client keeps trying this one.
    const uint16_t port = broker.serverPort();
    broker.stop();
    ASSERT_TRUE(mqtttest::waitFor([&] { return probe.offline.size() == 1; }));
    EXPECT_FALSE(probe.offline[0]);

    BrokerConfig back = broker.config();
    back.Port = port;
    broker.setConfig(back);
    ASSERT_TRUE(broker.start());
    probe.advance(5'000);
    ASSERT_TRUE(mqtttest::waitFor([&] { return probe.online == 2; }));
    // The client counts once, so its earlier connection has left nothing behind in the broker.
    EXPECT_EQ(broker.clientCount(), 1);
}

TEST_F(ClientWithBroker, SendsQueuedMessagesOnceConnected)
{
    // Subscribes to "q" with QoS 1, which is the highest level the broker may use towards this
    // peer.
    auto peer = watcher("82 06 00 01 00 01 71 01", "90 03 00 01 01");
    ClientProbe probe(config("late"));
    EXPECT_TRUE(probe.client.publish("q", "a", mqtt::Qos::AtLeastOnce, false));
    EXPECT_TRUE(probe.client.publish("q", "b", mqtt::Qos::ExactlyOnce, false));
    probe.client.start();
    // Both messages arrive in the order they were published. The second went out with QoS 2 and
    // comes down to the subscriber's QoS 1, so both start with 32; the ids 1 and 2 are the
    // broker's own towards this peer.
    EXPECT_EQ(peer->takeHex(16), "32 06 00 01 71 00 01 61 32 06 00 01 71 00 02 62");
    EXPECT_TRUE(mqtttest::waitFor([&] { return probe.client.pendingCount() == 0; }));
}

TEST_F(ClientWithBroker, TheWillGoesOutOnADropButNotOnStop)
{
    auto peer = watcher("82 06 00 01 00 01 77 00", "90 03 00 01 00");
    ClientProbe probe(config("willer"));
    probe.client.setWill(mqtt::Will{"w", "gone", mqtt::Qos::AtLeastOnce, false});
    probe.client.start();
    ASSERT_TRUE(mqtttest::waitFor([&] { return probe.online == 1; }));

    probe.client.dropConnection();
    // The will was set with QoS 1 but the watcher subscribed with QoS 0, so it arrives as 30 and
    // without a packet id.
    EXPECT_EQ(peer->takeHex(9), "30 07 00 01 77 67 6F 6E 65");
    EXPECT_EQ(probe.offline, (std::vector<bool>{false}));

    probe.advance(5'000); // RetryTime
    ASSERT_TRUE(mqtttest::waitFor([&] { return probe.online == 2; }));
    // stop() takes leave of the broker properly, and the broker then throws the will away.
    probe.client.stop();
    ASSERT_TRUE(mqtttest::waitFor([&] { return broker.clientCount() == 1; })); // the watcher
    // Time for a will sent by mistake to reach the watcher before the check that nothing came.
    mqtttest::spin(30);
    EXPECT_EQ(peer->pendingHex(), "");
    EXPECT_EQ(probe.offline, (std::vector<bool>{false, true}));
}
