// BrokerThread with real libmosquitto clients: clients keep their connections and messages
// flow while the window (test) thread is blocked, the window thread then gets everything in
// order; and the channel's topic rules as real clients meet them.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mosquitto.h>

#include "messaging/broker_thread.h"
#include "messaging/mqtt_client.h"
#include "mqtt_test_support.h"

using namespace messaging;

namespace {

// A libmosquitto client with its own network thread; what it saw, under a lock.
class MosqClient
{
public:
    // The object's own address goes to libmosquitto as user data and comes back as self in the
    // callbacks, so a client must stay where it was built for as long as m_mosq exists. The
    // callbacks run on the library's network thread and store what they get through locked().
    MosqClient(const std::string &id, int keepAlive) : m_keepAlive(keepAlive)
    {
        // Paired with mosquitto_lib_cleanup in the destructor; the library counts these calls, so
        // several clients can be alive together.
        mosquitto_lib_init();
        m_mosq = mosquitto_new(id.c_str(), true, this);
        mosquitto_username_pw_set(m_mosq, "admin", "kovan592");
        // rc 0 is the broker's acceptance. With another code m_connected stays false and connect()
        // runs into its time limit.
        mosquitto_connect_callback_set(m_mosq, [](mosquitto *, void *self, int rc) {
            static_cast<MosqClient *>(self)->locked([&](MosqClient &c) { c.m_connected = rc == 0; });
        });
        mosquitto_disconnect_callback_set(m_mosq, [](mosquitto *, void *self, int) {
            static_cast<MosqClient *>(self)->locked([](MosqClient &c) {
                c.m_connected = false;
                ++c.m_disconnects;
            });
        });
        mosquitto_message_callback_set(m_mosq, [](mosquitto *, void *self, const mosquitto_message *m) {
            // The payload has a length and no closing zero byte, and the library frees the message
            // once the callback returns, so a copy is taken here.
            const std::string payload(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen));
            static_cast<MosqClient *>(self)->locked(
                [&](MosqClient &c) { c.m_messages.push_back(std::string(m->topic) + " " + payload); });
        });
        // The codes are appended in the order the answers come. subscribe() sends one filter per
        // call, so each answered call adds one entry: the granted QoS, or 0x80 for a refusal.
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto *, void *self, int, int count, const int *granted) {
            static_cast<MosqClient *>(self)->locked([&](MosqClient &c) {
                for (int i = 0; i < count; ++i)
                    c.m_granted.push_back(granted[i]);
            });
        });
        // For a QoS 1 message libmosquitto calls this when the PUBACK has come, so m_acked counts
        // what the broker acknowledged and not what was merely sent.
        mosquitto_publish_callback_set(m_mosq, [](mosquitto *, void *self, int) {
            static_cast<MosqClient *>(self)->locked([](MosqClient &c) { ++c.m_acked; });
        });
    }
    ~MosqClient()
    {
        // The network thread ends by itself after the disconnect; a cancelled one could
        // leave the client's locks held for mosquitto_destroy.
        mosquitto_disconnect(m_mosq);
        // Waits for the network thread to finish. Callbacks may still run until then; the members
        // they touch outlive the destructor's body.
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
        mosquitto_lib_cleanup();
    }

    bool connect(uint16_t port)
    {
        // The three steps depend on each other: the TCP connection, then the thread that reads
        // from it, then the wait for the broker's acceptance, which that thread reports through
        // the connect callback.
        return mosquitto_connect(m_mosq, "127.0.0.1", port, m_keepAlive) == MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS && mqtttest::waitFor([this] { return connected(); });
    }
    void subscribe(const char *filter) { mosquitto_subscribe(m_mosq, nullptr, filter, 1); }
    // Returns before the broker has the message; a test that depends on its arrival waits on
    // acked() or on the receiver.
    void publish(const std::string &topic, const std::string &payload)
    {
        mosquitto_publish(m_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
    }

    // Runs read under the lock and hands back its result by value, so callers compare a copy while
    // the network thread goes on adding. read must not call messages(), connected() or another
    // locking method, because m_lock is not recursive.
    template <typename Read> auto state(Read read) -> decltype(read(std::declval<MosqClient &>()))
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return read(*this);
    }
    std::vector<std::string> messages()
    {
        return state([](MosqClient &c) { return c.m_messages; });
    }
    std::vector<int> granted()
    {
        return state([](MosqClient &c) { return c.m_granted; });
    }
    int disconnects()
    {
        return state([](MosqClient &c) { return c.m_disconnects; });
    }
    bool connected()
    {
        return state([](MosqClient &c) { return c.m_connected; });
    }
    int acked()
    {
        return state([](MosqClient &c) { return c.m_acked; });
    }

private:
    template <typename Change> void locked(Change change)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        change(*this);
    }

    mosquitto *m_mosq;
    int m_keepAlive;
    // Guards the fields below it, which the network thread writes and the test thread reads. The
    // two above are set in the constructor and then left alone.
    std::mutex m_lock;
    bool m_connected = false;
    int m_disconnects = 0;
    int m_acked = 0;
    std::vector<std::string> m_messages;
    std::vector<int> m_granted;
};

// Our client on the test (window) thread, recording what reaches that thread.
struct WindowClient
{
    WindowClient(uint16_t port, const std::string &id, const std::vector<mqtt::TopicRequest> &topics)
    {
        MqttClientConfig config;
        config.Port = port;
        config.ClientID = id;
        config.userName = "admin";
        config.password = "kovan592";
        // Longer than the 11 s for which the first test blocks this client's thread.
        config.KeepAlive = 20;
        config.AutoSubscribe = true; // the list goes out once online
        client.setConfig(config);
        // Connected before start(), so no early message is missed.
        QObject::connect(&client, &MqttClient::OnMsg,
                         [this](const std::string &topic, const std::string &message, mqtt::Qos, bool) {
                             messages.push_back(topic + " " + message);
                         });
        client.start();
        client.subscribe(topics);
    }
    // The check for an empty list matters: all_of is true for no elements, so without it a client
    // whose filters were not listed yet would count as ready.
    bool ready()
    {
        return mqtttest::waitFor([this] {
            const std::vector<ClientSubscription> subs = client.subscriptions();
            return client.isOnline() && !subs.empty() &&
                   std::all_of(subs.begin(), subs.end(), [](const ClientSubscription &s) { return s.acked; });
        });
    }

    MqttClient client;
    std::vector<std::string> messages;
};

// The broker's events as the window thread gets them.
struct EventLog : IBrokerEvents
{
    void OnClientsChange(int count) override
    {
        // One call from another thread turns sameThread false for good, since later calls can't
        // set it back.
        sameThread = sameThread && std::this_thread::get_id() == window;
        counts.push_back(count);
    }
    // Taken when the log is built, so an EventLog has to be created on the window thread.
    std::thread::id window = std::this_thread::get_id();
    bool sameThread = true;
    std::vector<int> counts;
};

// With port 0 the system picks a free port, so the tests ask serverPort() after start().
BrokerConfig loopbackConfig()
{
    BrokerConfig config;
    config.listenAddress = QHostAddress::LocalHost;
    config.Port = 0;
    return config;
}

} // namespace

TEST(BrokerThread, ClientsStayAndMessagesFlowWhileTheWindowThreadIsBlocked)
{
    BrokerThread broker;
    EventLog events;
    broker.setEvents(&events);
    broker.setConfig(loopbackConfig());
    ASSERT_TRUE(broker.start());
    const uint16_t port = broker.serverPort();

    WindowClient window(port, "window", {{"t/#", mqtt::Qos::AtLeastOnce}});
    ASSERT_TRUE(window.ready());
    // libmosquitto's smallest keep-alive is 5 s: it pings after 5 s of silence and gives up
    // when no PINGRESP has come 5 s later, so a broker on this thread would lose it.
    MosqClient watcher("watcher", 5);
    MosqClient publisher("publisher", 5);
    ASSERT_TRUE(watcher.connect(port));
    watcher.subscribe("t/#");
    // A message published before the subscription is in force would not reach the watcher, and the
    // comparison with the full list would fail.
    ASSERT_TRUE(mqtttest::waitFor([&] { return watcher.granted().size() == 1; }));
    ASSERT_TRUE(publisher.connect(port));

    std::vector<std::string> expected;
    // Gives the payloads 1000 to 1099, so a lost, doubled or reordered message shows in the
    // comparison.
    for (int i = 0; i < 100; ++i) {
        expected.push_back("t/n " + std::to_string(1000 + i));
        publisher.publish("t/n", std::to_string(1000 + i));
    }
    // 11 s is just over the 5 s of silence plus 5 s of waiting after which an unanswered
    // libmosquitto client gives up.
    std::this_thread::sleep_for(std::chrono::seconds(11)); // the window thread does nothing

    EXPECT_EQ(watcher.messages(), expected); // all delivered during the block
    EXPECT_EQ(watcher.disconnects(), 0);
    EXPECT_EQ(publisher.disconnects(), 0);
    EXPECT_TRUE(watcher.connected());
    // Has to be checked before the next waitFor, during which this thread takes in its messages.
    EXPECT_TRUE(window.messages.empty());

    ASSERT_TRUE(mqtttest::waitFor([&] { return window.messages.size() >= expected.size(); }));
    EXPECT_EQ(window.messages, expected);
    EXPECT_TRUE(window.client.isOnline());
    EXPECT_EQ(broker.clientCount(), 3);
    EXPECT_TRUE(mqtttest::waitFor([&] { return events.counts.size() >= 3; }));
    // The clients joined one after the other: window, watcher, publisher.
    EXPECT_EQ(events.counts, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(events.sameThread);
    // events was declared after broker and is destroyed first, so the broker lets go of it here.
    broker.setEvents(nullptr);
}

TEST(BrokerThread, RealClientsMeetTheChannelTopicRules)
{
    BrokerThread broker;
    BrokerConfig config = loopbackConfig();
    config.access.enforce = true;
    config.access.centreClientId = "SVR_CENTRE01";
    config.access.posClientIds = {"pos-1"};
    broker.setConfig(config);
    ASSERT_TRUE(broker.start());
    const uint16_t port = broker.serverPort();

    WindowClient centre(port, "SVR_CENTRE01", {{"SVR/#", mqtt::Qos::AtLeastOnce}, {"DVES/#", mqtt::Qos::AtLeastOnce}});
    ASSERT_TRUE(centre.ready());
    // The number in the client id decides which topics are its own: below, DVES/12345678 is
    // granted and DVES/87654321 is not.
    MosqClient device("dev-12345678", 5);
    MosqClient pos("pos-1", 5);
    ASSERT_TRUE(device.connect(port));
    ASSERT_TRUE(pos.connect(port));

    for (const char *filter : {"DVES/12345678", "DVES/87654321", "SVR/#", "POS/#"})
        device.subscribe(filter);
    pos.subscribe("POS/#");
    ASSERT_TRUE(mqtttest::waitFor([&] { return device.granted().size() == 4 && pos.granted().size() == 1; }));
    // The codes follow the order of the filters above: QoS 1 for the device's own topic, then
    // 0x80, the MQTT failure code, for the other three.
    EXPECT_EQ(device.granted(), (std::vector<int>{1, 0x80, 0x80, 0x80}));
    EXPECT_EQ(pos.granted(), (std::vector<int>{1}));

    // Refused messages are acknowledged and go nowhere.
    device.publish("SVR/SELLRES/87654321", "FAFA020001030000");
    device.publish("DVES/87654321", "forged");
    device.publish("POS/CTRLSET/P1", "CloudLinked=1");
    // The one of the four that gets through, as it carries the device's own number.
    device.publish("SVR/DATA2/12345678", "frame");
    // The wait also fixes the order in which the centre receives: the device's frame is with the
    // broker before pos-1 publishes.
    ASSERT_TRUE(mqtttest::waitFor([&] { return device.acked() == 4; }));
    pos.publish("SVR/SELLRES/12345678", "FAFA020001030000");
    ASSERT_TRUE(mqtttest::waitFor([&] { return centre.messages.size() >= 2; }));
    // The wait above ends at the second message; this gives a wrongly forwarded one time to show
    // up.
    mqtttest::spin(200);
    EXPECT_EQ(centre.messages,
              (std::vector<std::string>{"SVR/DATA2/12345678 frame", "SVR/SELLRES/12345678 FAFA020001030000"}));
    // pos-1 listens on POS/#, so the device's POS/CTRLSET/P1 would be here had the broker passed
    // it on.
    EXPECT_TRUE(pos.messages().empty());

    centre.client.publish("DVES/12345678", "reply", mqtt::Qos::AtLeastOnce, false);
    centre.client.publish("POS/SELLRES/12345678", "FAFA030000000003", mqtt::Qos::AtLeastOnce, false);
    ASSERT_TRUE(mqtttest::waitFor([&] { return device.messages().size() == 1 && pos.messages().size() == 1; }));
    EXPECT_EQ(device.messages(), (std::vector<std::string>{"DVES/12345678 reply"}));
    EXPECT_EQ(pos.messages(), (std::vector<std::string>{"POS/SELLRES/12345678 FAFA030000000003"}));
}
