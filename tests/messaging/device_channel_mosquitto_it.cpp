// The device MQTT channel end to end. A WiFi device and a POS program played by the real
// mosquitto_pub and mosquitto_sub against the centre's built-in broker (in this process, on a
// free loopback port): an enciphered V2 frame into the V2 ring with channel 9 and the reply
// back on "DVES/<id>"; the POS answers. GPRS devices against the real mosquitto broker of the
// "mosquitto" fixture: hex frame text into the V2 ring with channel 11 and the reply back as
// "EBEBEBEB" + hex text.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <map>

#include <QProcess>
#include <QStringList>

#include "device_payload_vectors.h"
#include "devices/frame_reply.h"
#include "devices/frame_send.h"
#include "messaging/broker_server.h"
#include "messaging/mqtt_client.h"
#include "messaging_centre_rig.h"
#include "mqtt_test_support.h"
#include "openssl_des.h"
#include "support/db_env.h"

using namespace messaging;
using mqtttest::CentreRig;
using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

// The request V2_FRAME answered: identifiers swapped, bit 0 of byte 17 cleared, CRC (Python
// zlib) over the new bytes 0..59.
constexpr const char *V2_REPLY =
    "EC EC 40 05 12 34 56 78 00 00 00 01 01 00 00 00 00 02 00 FF 00 01 00 07 00 00 00 00 00 A1 B2 C3"
    "D4 E5 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 C8 7E DC 6A";

// Gives an empty map when no facts were written, which the operator broker test asserts against
// before it reads a value.
std::map<std::string, std::string> brokerFacts()
{
    return testsupport::loadEnvFile(std::string(HZN_MOSQUITTO_DIR) + "/mosquitto.env");
}

// The defaults fit the centre's own broker, where SetUp fills in just the port. The operator
// broker test replaces all four values.
struct Login
{
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string user = "admin";
    std::string password = "kovan592";
};

// A mosquitto client program, run without blocking the event loop our broker needs.
class Tool
{
public:
    Tool(const char *program, const Login &login, const QStringList &args)
    {
        QStringList all{QStringLiteral("-h"), QString::fromStdString(login.host),
                        QStringLiteral("-p"), QString::number(login.port),
                        QStringLiteral("-u"), QString::fromStdString(login.user),
                        QStringLiteral("-P"), QString::fromStdString(login.password)};
        // The program is started without a shell, so topics and messages such as "POS/#" or "?"
        // need no quoting. start returns at once and the caller goes on while the tool runs.
        m_process.start(QString::fromUtf8(program), all + args);
    }
    ~Tool()
    {
        // An ASSERT that fails leaves the test early with the tool still running, for example a
        // subscriber that waits for a message. It is killed here and given up to a second to end.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
    bool finish(int timeoutMs = 5000)
    {
        // Polls the state instead of using waitForFinished, which would hold up the thread while
        // the tool waits for our broker. A program that could not be started is also NotRunning,
        // so true alone does not mean success.
        return mqtttest::waitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    // Reading empties the buffer, so a second call returns just what came since. The tests read
    // once, after the tool has ended.
    std::string out() { return m_process.readAllStandardOutput().toStdString(); }
    std::string err() { return m_process.readAllStandardError().toStdString(); }

private:
    QProcess m_process;
};

std::string trimmedLine(std::string text)
{
    // Takes off the line ending that the tool prints after a payload: "AB\r\n" becomes "AB". Line
    // breaks inside the text stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

class ChannelWithOurBroker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The two client ids that the POS tools present with -i. They are set before create, which
        // builds the centre from the options.
        rig.options.posClientIds = {"pos-1", "pos-2"};
        rig.create();
        ASSERT_TRUE(rig.startBroker());
        ASSERT_TRUE(rig.centre->LocalMQTTServer().isRunning());
        // The centre's own client must hold its subscription before a tool publishes, because a
        // broker does not deliver a message to a client that subscribes later unless the message
        // is retained.
        ASSERT_TRUE(subscribed(rig.centre->localClient().config().ClientID, "SVR/CTRLSET/#"));
        // The port is taken over after startBroker, since the broker listens on a free port found
        // at run time.
        login.port = rig.brokerPort;
    }

    // Waits until the broker lists a client with this filter; an empty clientId accepts any
    // client. The filters are compared as text and not by MQTT matching, so "SVR/#" would not
    // count as "SVR/CTRLSET/#".
    bool subscribed(const std::string &clientId, const std::string &filter)
    {
        return mqtttest::waitFor([&] {
            for (const BrokerClientInfo &client : rig.centre->LocalMQTTServer().clients()) {
                if (clientId.empty() || client.clientId == clientId) {
                    for (const BrokerSubscriptionInfo &s : client.subscriptions) {
                        if (s.filter == filter)
                            return true;
                    }
                }
            }
            return false;
        });
    }

    std::string writeFile(const std::string &name, const std::string &bytes)
    {
        const std::filesystem::path path = rig.dir.path() / name;
        // Binary mode keeps every byte as it is, and a file can carry the zero bytes that a
        // command-line argument cannot. The unnamed stream closes at the end of the statement, so
        // the file is complete before a tool reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    CentreRig rig;
    Login login;
};

TEST_F(ChannelWithOurBroker, DeviceFrameReachesV2RingAndReplyReachesDevice)
{
    // Four head bytes, the id with its least significant byte first, 72 bytes of ciphertext and
    // the source byte: 81 bytes in all.
    const std::string message = fromHex("EBEBEBEB 78563412") + fromHex(mqtttest::V2_CIPHER_KEY_V2) + fromHex("05");
    const std::string file = writeFile("frame.bin", message);
    Tool pub("mosquitto_pub", login,
             {QStringLiteral("-t"), QStringLiteral("SVR/DATA2/12345678"), QStringLiteral("-q"), QStringLiteral("1"),
              QStringLiteral("-f"), QString::fromStdString(file)});
    // With QoS 1 mosquitto_pub ends after the broker has confirmed the message. The frame still
    // has to travel on to the centre's client, hence the separate wait for the ring below.
    ASSERT_TRUE(pub.finish());
    ASSERT_EQ(pub.exitCode(), 0) << pub.err();
    ASSERT_TRUE(mqtttest::waitFor([&] { return !rig.rings->V2FrameRing.empty(); }));

    devices::FrameQueue72 record;
    ASSERT_TRUE(rig.rings->DequeueFrame72(record));
    EXPECT_EQ(toSpacedHex(std::string(record.frame.bytes.begin(), record.frame.bytes.end())),
              toSpacedHex(fromHex(mqtttest::V2_FRAME)));
    EXPECT_EQ(record.tail.status(), devices::FRAME_STATUS_NEW);
    EXPECT_EQ(record.tail.channel(), 9);
    EXPECT_EQ(record.tail.sourceByte(), 5);
    EXPECT_EQ(record.tail.replyAddrText(), "12345678");

    // -C 1 ends the tool after one message and -F %x prints the payload as hex digits, so binary
    // data survives the trip through standard output.
    Tool sub("mosquitto_sub", login,
             {QStringLiteral("-i"), QStringLiteral("device-12345678"), QStringLiteral("-t"),
              QStringLiteral("DVES/12345678"), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-C"),
              QStringLiteral("1"), QStringLiteral("-F"), QStringLiteral("%x")});
    // The reply must not be sent before this subscription exists, or the broker would have nobody
    // to give it to and the tool would never end.
    ASSERT_TRUE(subscribed("device-12345678", "DVES/12345678"));

    // The dispatcher's reply path: V2Reply from the request, sent on the request's channel.
    devices::FrameReplyBuffers buffers;
    // The reply is built from the request before the sender is used, as the sender takes what it
    // sends from these buffers. The request's channel, 9 here, leads the reply back to the local
    // broker.
    devices::PrepareV2Reply(buffers, record);
    devices::FrameSender sender(buffers, rig.centre->channel());
    sender.Send_Frame_V2(-1, 0, false, record.tail.channel());

    ASSERT_TRUE(sub.finish());
    const std::string payload = fromHex(trimmedLine(sub.out()));
    // Four head bytes plus 72 enciphered ones. The 72 are 4 wrapping bytes, the 64-byte frame and
    // 4 more wrapping bytes, which is why the frame is cut out below at offset 4.
    ASSERT_EQ(payload.size(), 4u + 72u);
    EXPECT_EQ(toSpacedHex(payload.substr(0, 4)), "EB EB EB EB");
    const std::string plain = mqtttest::opensslDesDecrypt(mqtttest::KEY_V2, payload.substr(4));
    EXPECT_EQ(toSpacedHex(plain.substr(4, 64)), toSpacedHex(fromHex(V2_REPLY)));
}

TEST_F(ChannelWithOurBroker, PosProgramGetsCloudLinkedAndSellResults)
{
    // -C 2 ends the tool after both answers, and -v prints the topic in front of each payload, so
    // one line shows where an answer went and what it said.
    Tool sub("mosquitto_sub", login,
             {QStringLiteral("-i"), QStringLiteral("pos-1"), QStringLiteral("-t"), QStringLiteral("POS/#"),
              QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-C"), QStringLiteral("2"),
              QStringLiteral("-v")});
    ASSERT_TRUE(subscribed("pos-1", "POS/#"));

    // Needs an id other than pos-1: in MQTT a second client with the same id makes the broker drop
    // the first, which here is the waiting subscriber.
    Tool ctrlset("mosquitto_pub", login,
                 {QStringLiteral("-i"), QStringLiteral("pos-2"), QStringLiteral("-t"), QStringLiteral("SVR/CTRLSET/P1"),
                  QStringLiteral("-m"), QStringLiteral("?")});
    ASSERT_TRUE(ctrlset.finish());

    // A seller frame FA FA 03 00 00 00 00 03 in the wrapped cipher (openssl, see the unit suite).
    const std::string file =
        writeFile("sell.bin", fromHex("EBEBEBEB 78563412 CB 43 24 59 3B 18 84 F8 B5 30 5F 6F 78 84 28 FA"));
    Tool sell("mosquitto_pub", login,
              {QStringLiteral("-t"), QStringLiteral("SVR/SELL/12345678"), QStringLiteral("-f"),
               QString::fromStdString(file)});
    ASSERT_TRUE(sell.finish());

    ASSERT_TRUE(sub.finish());
    std::vector<std::string> lines;
    std::istringstream out(sub.out());
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    // Sorting makes the check independent of which of the two answers arrives first.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"POS/CTRLSET/P1 CloudLinked=1", "POS/SELLRES/12345678 FAFA030000000003"}));
}

TEST(ChannelWithOperatorBroker, GprsFrameReachesV2RingWithChannel11AndReplyGoesBack)
{
    const std::map<std::string, std::string> facts = brokerFacts();
    // Without the fixture's facts the test fails here rather than skipping.
    ASSERT_FALSE(facts.empty()) << "the mosquitto fixture did not run";
    Login broker;
    broker.host = facts.at("HZN_MQTT_HOST");
    broker.port = static_cast<uint16_t>(std::stoi(facts.at("HZN_MQTT_PORT")));
    broker.user = facts.at("HZN_MQTT_USER");
    broker.password = facts.at("HZN_MQTT_PASSWORD");

    CentreRig rig;
    rig.options.gprs = {broker.host, broker.port, broker.user, broker.password};
    rig.sysParams.UseCloudMqtt = 1;
    // The last four digits of CustomerNo name the topic: "00007341" gives "SVR/DATA7341". It is
    // set before create and StartGprsClient so that the client subscribes to the right one.
    rig.tables->ShopConfigTable[0].CustomerNo = "00007341";
    rig.create();
    rig.centre->StartGprsClient(true);
    ASSERT_EQ(rig.centre->gprsTopic(), "SVR/DATA7341");
    // Online, subscribed, and its own test message came back.
    ASSERT_TRUE(mqtttest::waitFor(
        [&] {
            // The line is written when the centre's "Test_Subs" message arrives on its own topic,
            // so finding it shows that both publishing and receiving work on this broker.
            const auto &log = rig.view.logs[MessagingLog::Cloud];
            return std::find(log.begin(), log.end(), "Subs OK=SVR/DATA7341") != log.end();
        },
        5000));
    const auto &log = rig.view.logs[MessagingLog::Cloud];
    EXPECT_NE(std::find(log.begin(), log.end(), "MQTT连接成功.  MqttGPRS 订阅=SVR/DATA7341"), log.end());

    // On this channel a frame travels as plain hex text without blanks: 64 bytes become 128
    // digits, with no cipher, id or source byte around them.
    std::string frameHex;
    for (char c : std::string(mqtttest::V2_FRAME)) {
        if (c != ' ')
            frameHex.push_back(c);
    }
    Tool pub("mosquitto_pub", broker,
             {QStringLiteral("-t"), QStringLiteral("SVR/DATA7341"), QStringLiteral("-q"), QStringLiteral("1"),
              QStringLiteral("-m"), QString::fromStdString(frameHex)});
    ASSERT_TRUE(pub.finish());
    ASSERT_EQ(pub.exitCode(), 0) << pub.err();
    ASSERT_TRUE(mqtttest::waitFor([&] { return !rig.rings->V2FrameRing.empty(); }, 5000));
    devices::FrameQueue72 record;
    ASSERT_TRUE(rig.rings->DequeueFrame72(record));
    EXPECT_EQ(toSpacedHex(std::string(record.frame.bytes.begin(), record.frame.bytes.end())),
              toSpacedHex(fromHex(mqtttest::V2_FRAME)));
    EXPECT_EQ(record.tail.channel(), 11);
    // The text carries no source byte, so a GPRS frame gets the fixed value 100.
    EXPECT_EQ(record.tail.sourceByte(), 100);
    EXPECT_EQ(record.tail.replyAddrText(), "12345678");

    Tool sub("mosquitto_sub", broker,
             {QStringLiteral("-t"), QStringLiteral("DVES/12345678"), QStringLiteral("-q"), QStringLiteral("1"),
              QStringLiteral("-C"), QStringLiteral("1")});
    devices::FrameReplyBuffers buffers;
    devices::PrepareV2Reply(buffers, record);
    devices::FrameSender sender(buffers, rig.centre->channel());
    // mosquitto's subscription cannot be watched from here: send until the device has one.
    for (int i = 0; i < 20 && sub.running(); ++i) {
        sender.Send_Frame_V2(-1, 0, false, record.tail.channel());
        // The result is ignored on purpose: the call gives the client time to send, and the loop
        // condition looks at the tool again.
        sub.finish(250);
    }
    ASSERT_FALSE(sub.running());
    std::string reply;
    for (char c : std::string(V2_REPLY)) {
        if (c != ' ')
            reply.push_back(c);
    }
    EXPECT_EQ(trimmedLine(sub.out()), "EBEBEBEB" + reply);
}

} // namespace
