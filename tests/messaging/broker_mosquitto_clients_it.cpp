// Our broker against the real mosquitto_pub and mosquitto_sub (mosquitto-clients), at
// both protocol versions: every QoS, retained messages, wills on a drop and none on a
// clean end, and refused logins. The broker runs in this process on a free loopback port.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include "messaging/broker_server.h"
#include "mqtt_test_support.h"

using namespace messaging;

namespace {

// Runs the stock mosquitto command-line clients as child processes against a broker living in the
// test process, and judges the broker by what those clients print and how they exit. The clients
// can only progress while the broker's event loop turns, so tests poll through mqtttest::waitFor
// instead of blocking on a process. Where a subscriber has to be in place first, the test waits
// until the broker itself lists the subscription, and only then publishes or ends a client. Both
// protocol versions run against the same broker within a test, so topics that could mix carry the
// version.
const char *const VERSIONS[] = {"mqttv31", "mqttv311"};

// A mosquitto client program, run without blocking the event loop our broker needs.
class Tool
{
public:
    // QProcess::start returns at once. A program that could not be started is NotRunning too, so
    // finish() alone does not prove that it ran.
    Tool(const char *program, uint16_t port, const QStringList &args, bool login = true)
    {
        QStringList all{QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port)};
        // Without login the caller's arguments decide alone: a test can pass its own -u and -P, or
        // none for an anonymous connect.
        if (login)
            all << QStringLiteral("-u") << QStringLiteral("admin") << QStringLiteral("-P")
                << QStringLiteral("kovan592");
        m_process.start(QString::fromUtf8(program), all + args);
    }
    ~Tool()
    {
        // A failed ASSERT leaves the test early, and a subscriber without -C does not end by
        // itself, so a client may still be running here. Blocking is fine at this point, since a
        // killed process needs no answer from the broker.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
    bool finish(int timeoutMs = 5000)
    {
        // Polls the state because QProcess::waitForFinished would block this thread, and with it
        // the broker whose answers the client needs before it can exit.
        return mqtttest::waitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    int exitCode() const { return m_process.exitCode(); }
    // Reading drains the buffer: a second call returns only what was printed since the first.
    std::string out() { return m_process.readAllStandardOutput().toStdString(); }
    std::string err() { return m_process.readAllStandardError().toStdString(); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

// Each test gets a broker of its own, so retained messages and sessions do not pass from one test
// to the next.
class BrokerWithMosquittoClients : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BrokerConfig config;
        config.listenAddress = QHostAddress::LocalHost;
        // Port 0 lets the system choose a free port, so port() is meaningful only after start().
        config.Port = 0;
        broker.setConfig(config);
        ASSERT_TRUE(broker.start());
    }

    // Waits until a client with this id has subscribed to the filter.
    bool subscribed(const std::string &clientId, const std::string &filter)
    {
        return mqtttest::waitFor([&] {
            for (const BrokerClientInfo &client : broker.clients()) {
                if (client.clientId != clientId)
                    continue;
                for (const BrokerSubscriptionInfo &subscription : client.subscriptions) {
                    // Filters are compared as text, not matched: a subscription to it/+ is found
                    // under "it/+" only.
                    if (subscription.filter == filter)
                        return true;
                }
            }
            return false;
        });
    }

    uint16_t port() const { return broker.serverPort(); }

    BrokerServer broker;
};

QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

TEST_F(BrokerWithMosquittoClients, CarriesEveryQosAtBothVersions)
{
    for (const char *version : VERSIONS) {
        for (int qos = 0; qos <= 2; ++qos) {
            const std::string tag = std::string(version) + "-q" + std::to_string(qos);
            SCOPED_TRACE(tag);
            const std::string topic = "it/" + tag;
            // -C 1 ends the subscriber after one message, which is what lets sub.finish() succeed.
            // -F prints topic, QoS, retain flag and payload.
            Tool sub("mosquitto_sub", port(),
                     {QStringLiteral("-V"), q(version), QStringLiteral("-i"), q("sub-" + tag), QStringLiteral("-t"),
                      q("it/+"), QStringLiteral("-q"), QString::number(qos), QStringLiteral("-C"), QStringLiteral("1"),
                      QStringLiteral("-F"), QStringLiteral("%t|%q|%r|%p")});
            // The message is not retained, so publishing before the subscription stands would lose
            // it and leave the subscriber waiting.
            ASSERT_TRUE(subscribed("sub-" + tag, "it/+"));
            Tool pub("mosquitto_pub", port(),
                     {QStringLiteral("-V"), q(version), QStringLiteral("-i"), q("pub-" + tag), QStringLiteral("-t"),
                      q(topic), QStringLiteral("-q"), QString::number(qos), QStringLiteral("-m"), q("hello " + tag)});
            ASSERT_TRUE(pub.finish());
            EXPECT_EQ(pub.exitCode(), 0) << pub.err();
            ASSERT_TRUE(sub.finish());
            // Both sides use the same QoS, so it arrives unchanged, with retain 0 for a live
            // message: "it/mqttv31-q2|2|0|hello mqttv31-q2".
            EXPECT_EQ(sub.out(), topic + "|" + std::to_string(qos) + "|0|hello " + tag + "\n");
        }
    }
}

TEST_F(BrokerWithMosquittoClients, KeepsRetainedMessagesForLaterSubscribers)
{
    for (const char *version : VERSIONS) {
        SCOPED_TRACE(version);
        const std::string topic = std::string("keep/") + version;
        Tool pub("mosquitto_pub", port(),
                 {QStringLiteral("-V"), q(version), QStringLiteral("-t"), q(topic), QStringLiteral("-q"),
                  QStringLiteral("1"), QStringLiteral("-r"), QStringLiteral("-m"), QStringLiteral("kept")});
        ASSERT_TRUE(pub.finish());
        EXPECT_EQ(pub.exitCode(), 0) << pub.err();
        // At least 1, not exactly 1: on the second pass the first version's message is still kept
        // under its own topic.
        EXPECT_TRUE(mqtttest::waitFor([&] { return broker.retainedCount() >= 1; }));

        Tool sub("mosquitto_sub", port(),
                 {QStringLiteral("-V"), q(version), QStringLiteral("-t"), q(topic), QStringLiteral("-q"),
                  QStringLiteral("2"), QStringLiteral("-C"), QStringLiteral("1"), QStringLiteral("-F"),
                  QStringLiteral("%t|%q|%r|%p")});
        ASSERT_TRUE(sub.finish());
        // Delivery takes the lower of the published QoS 1 and the subscribed QoS 2, and the retain
        // flag 1 marks a stored message.
        EXPECT_EQ(sub.out(), topic + "|1|1|kept\n");
    }
}

TEST_F(BrokerWithMosquittoClients, SendsTheWillOfAKilledClientOnly)
{
    for (const char *version : VERSIONS) {
        SCOPED_TRACE(version);
        const std::string tag = version;
        // No -C here: the watcher has to stay after the first will so that an unwanted second one
        // would show.
        Tool watcher("mosquitto_sub", port(),
                     {QStringLiteral("-V"), q(version), QStringLiteral("-i"), q("watch-" + tag), QStringLiteral("-t"),
                      q("will/" + tag), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-F"),
                      QStringLiteral("%t|%q|%p")});
        ASSERT_TRUE(subscribed("watch-" + tag, "will/" + tag));

        // Nothing is published to "idle", so such a client runs until it is signalled. Its id is
        // in the will payload, which tells the watcher whose will went out.
        const auto willClient = [&](const std::string &id) {
            return std::make_unique<Tool>("mosquitto_sub", port(),
                                          QStringList{QStringLiteral("-V"), q(version), QStringLiteral("-i"), q(id),
                                                      QStringLiteral("-t"), QStringLiteral("idle"),
                                                      QStringLiteral("--will-topic"), q("will/" + tag),
                                                      QStringLiteral("--will-payload"), q(id + " gone"),
                                                      QStringLiteral("--will-qos"), QStringLiteral("1")});
        };
        // Ended by SIGTERM, mosquitto_sub sends DISCONNECT: no will.
        auto polite = willClient("polite-" + tag);
        // Being subscribed proves that the broker accepted the CONNECT and holds the will. A
        // signal sent earlier would prove nothing.
        ASSERT_TRUE(subscribed("polite-" + tag, "idle"));
        polite->process().terminate();
        ASSERT_TRUE(polite->finish());
        // Killed, it just drops the connection: the will goes out.
        auto killed = willClient("killed-" + tag);
        ASSERT_TRUE(subscribed("killed-" + tag, "idle"));
        killed->process().kill();
        ASSERT_TRUE(killed->finish());

        std::string seen;
        EXPECT_TRUE(mqtttest::waitFor([&] {
            seen += watcher.out();
            return !seen.empty();
        }));
        // Leaves time for a surplus will to arrive. The exact comparison below then fails if the
        // polite client's will was sent as well.
        mqtttest::spin(100);
        seen += watcher.out();
        EXPECT_EQ(seen, "will/" + tag + "|1|killed-" + tag + " gone\n");
    }
}

TEST_F(BrokerWithMosquittoClients, RefusesAWrongPasswordAndAnonymousClients)
{
    for (const char *version : VERSIONS) {
        SCOPED_TRACE(version);
        // The password differs from the accepted one in its last character. The final false keeps
        // the constructor from adding the valid login too.
        Tool wrong("mosquitto_pub", port(),
                   {QStringLiteral("-V"), q(version), QStringLiteral("-u"), QStringLiteral("admin"),
                    QStringLiteral("-P"), QStringLiteral("kovan593"), QStringLiteral("-t"), QStringLiteral("t"),
                    QStringLiteral("-m"), QStringLiteral("x")},
                   false);
        ASSERT_TRUE(wrong.finish());
        EXPECT_NE(wrong.exitCode(), 0);
        // mosquitto's text for CONNACK return code 4; the anonymous client below must get code 5
        // instead.
        EXPECT_NE(wrong.err().find("Connection Refused: bad user name or password"), std::string::npos);

        Tool anonymous("mosquitto_pub", port(),
                       {QStringLiteral("-V"), q(version), QStringLiteral("-t"), QStringLiteral("t"),
                        QStringLiteral("-m"), QStringLiteral("x")},
                       false);
        ASSERT_TRUE(anonymous.finish());
        EXPECT_NE(anonymous.exitCode(), 0);
        EXPECT_NE(anonymous.err().find("Connection Refused: not authorised"), std::string::npos);
    }
    // A refused login must not stay behind as a client.
    EXPECT_EQ(broker.clientCount(), 0);
}
