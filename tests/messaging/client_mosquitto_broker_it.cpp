// Our client against the real mosquitto broker that the CTest fixture "mosquitto" runs
// (scripts/mosquitto-start): login, a refused password, QoS 0/1/2 round trips at both
// protocol versions, retained messages, and the will on a drop. Topics and client ids
// carry the test's name, since the cases may run at the same time against one broker.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include <QProcess>

#include "messaging/mqtt_client.h"
#include "mqtt_test_support.h"
#include "support/db_env.h"

using namespace messaging;

namespace {

// The facts mosquitto-start wrote: HZN_MQTT_PORT='…' and the like.
std::map<std::string, std::string> brokerFacts()
{
    return testsupport::loadEnvFile(std::string(HZN_MOSQUITTO_DIR) + "/mosquitto.env");
}

// qos is the one the message was delivered with, which is the lower of the publisher's and the
// subscription's: the will below is set at QoS 2, subscribed at 1 and arrives at 1.
struct Received
{
    std::string topic;
    std::string message;
    mqtt::Qos qos;
    bool retained;
};

class Probe
{
public:
    // The handlers are connected here, before a test calls start(), so the first event is recorded
    // too. They hold this, so a Probe must stay where it was built.
    explicit Probe(const MqttClientConfig &config)
    {
        client.setConfig(config);
        QObject::connect(&client, &MqttClient::OnOnline, [this] { ++online; });
        QObject::connect(&client, &MqttClient::OnFailure,
                         [this](const std::string &reason) { failures.push_back(reason); });
        QObject::connect(&client, &MqttClient::OnMsg,
                         [this](const std::string &topic, const std::string &message, mqtt::Qos qos, bool retained) {
                             messages.push_back(Received{topic, message, qos, retained});
                         });
    }
    // Looks for the exact filter text and waits until the broker has acknowledged it. Tests
    // publish after this returns true, since a message that is not retained is lost to a later
    // subscriber. False means the time ran out.
    bool subscribeAndWait(const std::string &filter, mqtt::Qos qos)
    {
        client.subscribe({{filter, qos}});
        return mqtttest::waitFor([&] {
            for (const ClientSubscription &subscription : client.subscriptions()) {
                if (subscription.filter == filter && subscription.acked)
                    return true;
            }
            return false;
        });
    }

    MqttClient client;
    // A count and not a flag, so that a reconnection can be told from the first login: the will
    // test waits for 2.
    int online = 0;
    std::vector<std::string> failures;
    std::vector<Received> messages;
};

class ClientWithMosquitto : public ::testing::Test
{
protected:
    void SetUp() override
    {
        facts = brokerFacts();
        // Indexing the map gives an empty string for a missing key, so a missing port stops the
        // test here, before config() would hand an empty text to std::stoi, which throws.
        ASSERT_FALSE(facts["HZN_MQTT_PORT"].empty()) << "no facts in " << HZN_MOSQUITTO_DIR;
        tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    MqttClientConfig config(const std::string &id, mqtt::ProtocolLevel level = mqtt::ProtocolLevel::V311)
    {
        MqttClientConfig c;
        c.Host = facts["HZN_MQTT_HOST"];
        c.Port = static_cast<uint16_t>(std::stoi(facts["HZN_MQTT_PORT"]));
        c.userName = facts["HZN_MQTT_USER"];
        c.password = facts["HZN_MQTT_PASSWORD"];
        c.ClientID = id;
        c.level = level;
        // Short, so that the will test sees the client come back within its 5 s limit.
        c.RetryTime = 1;
        return c;
    }

    std::map<std::string, std::string> facts;
    std::string tag;
};

} // namespace

TEST_F(ClientWithMosquitto, LogsInAndIsRefusedAWrongPassword)
{
    for (mqtt::ProtocolLevel level : {mqtt::ProtocolLevel::V31, mqtt::ProtocolLevel::V311}) {
        SCOPED_TRACE(int(level));
        // The good client logs in with the same facts, so the refusal below comes down to the
        // changed password.
        Probe good(config("good-" + std::to_string(int(level)), level));
        good.client.start();
        EXPECT_TRUE(mqtttest::waitFor([&] { return good.client.isOnline(); }));

        MqttClientConfig badConfig = config("bad-" + std::to_string(int(level)), level);
        badConfig.password = "wrong";
        Probe bad(badConfig);
        bad.client.start();
        // An ASSERT, because failures[0] is read next and must exist.
        ASSERT_TRUE(mqtttest::waitFor([&] { return !bad.failures.empty(); }));
        EXPECT_EQ(bad.failures[0], "Connection Refused: not authorized");
        EXPECT_EQ(bad.online, 0);
        bad.client.stop();
        good.client.stop();
    }
}

TEST_F(ClientWithMosquitto, RoundTripsEveryQosAtBothVersions)
{
    for (mqtt::ProtocolLevel level : {mqtt::ProtocolLevel::V31, mqtt::ProtocolLevel::V311}) {
        // Each protocol version gets its own topics, so the second pass can't pick up messages of
        // the first.
        const std::string prefix = tag + "/" + std::to_string(int(level));
        SCOPED_TRACE(prefix);
        // MQTT 3.1 allows client ids of at most 23 characters, so the test's name is cut to 18 to
        // leave room for the suffix: here the id begins "RoundTripsEveryQos-".
        Probe probe(config(tag.substr(0, 18) + "-" + std::to_string(int(level)), level));
        probe.client.start();
        ASSERT_TRUE(mqtttest::waitFor([&] { return probe.client.isOnline(); }));
        // Subscribed at the highest QoS; with a lower one the broker would deliver the QoS 2
        // message at that lower level and the check below would fail.
        ASSERT_TRUE(probe.subscribeAndWait(prefix + "/#", mqtt::Qos::ExactlyOnce));
        for (int qos = 0; qos <= 2; ++qos)
            EXPECT_TRUE(probe.client.publish(prefix + "/" + std::to_string(qos), "m" + std::to_string(qos),
                                             static_cast<mqtt::Qos>(qos), false));
        // A message can come back before its own publish handshake is complete, so the wait covers
        // both the three arrivals and the empty send queue.
        ASSERT_TRUE(mqtttest::waitFor([&] { return probe.messages.size() == 3 && probe.client.pendingCount() == 0; }));
        for (int qos = 0; qos <= 2; ++qos) {
            // Using qos as the index also checks the order: m0, m1 and m2 must arrive as they were
            // published.
            EXPECT_EQ(probe.messages[qos].topic, prefix + "/" + std::to_string(qos));
            EXPECT_EQ(probe.messages[qos].message, "m" + std::to_string(qos));
            EXPECT_EQ(probe.messages[qos].qos, static_cast<mqtt::Qos>(qos));
            // The retain flag is for messages sent from the broker's store to a new subscription;
            // these came after the subscription was in place.
            EXPECT_FALSE(probe.messages[qos].retained);
        }
        probe.client.stop();
    }
}

TEST_F(ClientWithMosquitto, GetsRetainedMessagesWhenItSubscribes)
{
    Probe publisher(config(tag.substr(0, 18) + "-p"));
    publisher.client.start();
    ASSERT_TRUE(mqtttest::waitFor([&] { return publisher.client.isOnline(); }));
    ASSERT_TRUE(publisher.client.publish(tag + "/state", "on", mqtt::Qos::AtLeastOnce, true));
    // Once nothing is pending the broker has acknowledged the message, so it is stored before the
    // second client subscribes.
    ASSERT_TRUE(mqtttest::waitFor([&] { return publisher.client.pendingCount() == 0; }));

    Probe late(config(tag.substr(0, 18) + "-l"));
    late.client.start();
    ASSERT_TRUE(mqtttest::waitFor([&] { return late.client.isOnline(); }));
    ASSERT_TRUE(late.subscribeAndWait(tag + "/+", mqtt::Qos::AtLeastOnce));
    // Nothing is published after this client subscribes, so what arrives can come from the
    // broker's store alone.
    ASSERT_TRUE(mqtttest::waitFor([&] { return late.messages.size() == 1; }));
    EXPECT_EQ(late.messages[0].message, "on");
    EXPECT_TRUE(late.messages[0].retained);

    // Clear it again, for later runs against the same broker.
    publisher.client.publish(tag + "/state", "", mqtt::Qos::AtLeastOnce, true);
    // An empty retained payload makes the broker drop the stored message. The wait lets it get
    // there before the publisher is destroyed at the end of the test.
    mqtttest::waitFor([&] { return publisher.client.pendingCount() == 0; });
}

TEST_F(ClientWithMosquitto, TheWillIsDeliveredWhenTheConnectionDrops)
{
    Probe watcher(config(tag.substr(0, 18) + "-w"));
    watcher.client.start();
    ASSERT_TRUE(mqtttest::waitFor([&] { return watcher.client.isOnline(); }));
    ASSERT_TRUE(watcher.subscribeAndWait(tag + "/will", mqtt::Qos::AtLeastOnce));

    MqttClientConfig willerConfig = config(tag.substr(0, 18) + "-d", mqtt::ProtocolLevel::V31);
    Probe willer(willerConfig);
    // A will travels inside the CONNECT packet, so it has to be set before the login is sent; the
    // handler does that when the client reports its id.
    QObject::connect(&willer.client, &MqttClient::OnClientID, [&] {
        willer.client.setWill(mqtt::Will{tag + "/will", "mqtt_ctrl_offline", mqtt::Qos::ExactlyOnce, false});
    });
    willer.client.start();
    ASSERT_TRUE(mqtttest::waitFor([&] { return willer.client.isOnline(); }));
    // The connection ends without an MQTT DISCONNECT, which is what makes the broker publish the
    // will.
    willer.client.dropConnection();
    ASSERT_TRUE(mqtttest::waitFor([&] { return watcher.messages.size() == 1; }));
    EXPECT_EQ(watcher.messages[0].message, "mqtt_ctrl_offline");
    EXPECT_EQ(watcher.messages[0].qos, mqtt::Qos::AtLeastOnce);

    // It comes back by itself after RetryTime; a clean stop then sends no will.
    ASSERT_TRUE(mqtttest::waitFor([&] { return willer.online == 2; }, 5000));
    willer.client.stop();
    // Time for an unwanted second will to arrive; the count must still be 1 after it.
    mqtttest::spin(300);
    EXPECT_EQ(watcher.messages.size(), 1u);
}

TEST_F(ClientWithMosquitto, MosquittoSubReceivesWhatOurClientPublishes)
{
    // -C 1 makes mosquitto_sub exit after one message, so the end of the process is the sign that
    // it received something. -F prints topic, QoS and payload with bars between them, and -q 2
    // keeps the broker from lowering the QoS.
    const QStringList args{QStringLiteral("-h"), QString::fromStdString(facts["HZN_MQTT_HOST"]),
                           QStringLiteral("-p"), QString::fromStdString(facts["HZN_MQTT_PORT"]),
                           QStringLiteral("-u"), QString::fromStdString(facts["HZN_MQTT_USER"]),
                           QStringLiteral("-P"), QString::fromStdString(facts["HZN_MQTT_PASSWORD"]),
                           QStringLiteral("-t"), QString::fromStdString(tag + "/x"),
                           QStringLiteral("-q"), QStringLiteral("2"),
                           QStringLiteral("-C"), QStringLiteral("1"),
                           QStringLiteral("-F"), QStringLiteral("%t|%q|%p")};
    QProcess sub;
    sub.start(QStringLiteral("mosquitto_sub"), args);
    ASSERT_TRUE(sub.waitForStarted());

    Probe probe(config(tag.substr(0, 18) + "-s"));
    probe.client.start();
    ASSERT_TRUE(mqtttest::waitFor([&] { return probe.client.isOnline(); }));
    // mosquitto_sub has no "subscribed" signal: publish until it has taken one.
    const bool done = mqtttest::waitFor(
        [&] {
            // Not retained, so copies sent before the subscription exists are dropped, and
            // repeating is harmless because the process takes just one.
            probe.client.publish(tag + "/x", "DVES", mqtt::Qos::ExactlyOnce, false);
            // Runs the event loop between two tries, through which both the client and the
            // QProcess make progress.
            mqtttest::spin(50);
            return sub.state() == QProcess::NotRunning;
        },
        5000);
    ASSERT_TRUE(done);
    EXPECT_EQ(sub.readAllStandardOutput().toStdString(), tag + "/x|2|DVES\n");
}
