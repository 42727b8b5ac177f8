// Our broker (on its own thread) under publishers that are faster than their subscriber,
// with real libmosquitto clients: every QoS 1 and 2 message acknowledged to a flat-out
// publisher (no in-flight cap) reaches a slow subscriber, and a slow QoS 0 subscriber that
// keeps reading is never dropped and misses nothing. The broker pushes back on the publisher
// instead of dropping.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <mosquitto.h>

#include "messaging/broker_thread.h"
#include "mqtt_test_support.h"

using namespace messaging;

namespace {

// A libmosquitto client on its own network thread; the subscriber's callback can be slowed.
class LoadClient
{
public:
    LoadClient(const std::string &id, std::chrono::microseconds perMessage = {}) : m_perMessage(perMessage)
    {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(id.c_str(), true, this);
        mosquitto_username_pw_set(m_mosq, "admin", "kovan592");
        mosquitto_max_inflight_messages_set(m_mosq, 0); // no cap: publish flat out
        mosquitto_connect_callback_set(m_mosq, [](mosquitto *, void *self, int rc) {
            auto &c = *static_cast<LoadClient *>(self);
            std::lock_guard<std::mutex> lock(c.m_lock);
            c.m_connected = rc == 0;
        });
        mosquitto_disconnect_callback_set(m_mosq, [](mosquitto *, void *self, int) {
            auto &c = *static_cast<LoadClient *>(self);
            std::lock_guard<std::mutex> lock(c.m_lock);
            c.m_connected = false;
            ++c.m_disconnects;
        });
        mosquitto_subscribe_callback_set(m_mosq, [](mosquitto *, void *self, int, int, const int *) {
            auto &c = *static_cast<LoadClient *>(self);
            std::lock_guard<std::mutex> lock(c.m_lock);
            c.m_subscribed = true;
        });
        mosquitto_publish_callback_set(m_mosq, [](mosquitto *, void *self, int) {
            auto &c = *static_cast<LoadClient *>(self);
            std::lock_guard<std::mutex> lock(c.m_lock);
            ++c.m_acked;
        });
        mosquitto_message_callback_set(m_mosq, [](mosquitto *, void *self, const mosquitto_message *m) {
            auto &c = *static_cast<LoadClient *>(self);
            if (c.m_perMessage.count() > 0)
                std::this_thread::sleep_for(c.m_perMessage);
            uint32_t sequence = 0;
            if (m->payloadlen >= 4)
                std::memcpy(&sequence, m->payload, 4);
            std::lock_guard<std::mutex> lock(c.m_lock);
            c.m_received.insert(sequence);
            ++c.m_receivedCount;
        });
    }
    ~LoadClient()
    {
        // The network thread ends by itself after the disconnect; a cancelled one can leave
        // the client's locks held for mosquitto_destroy.
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
        mosquitto_lib_cleanup();
    }

    bool connect(uint16_t port)
    {
        return mosquitto_connect(m_mosq, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS &&
               mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS &&
               mqtttest::waitFor([this] { return read([](LoadClient &c) { return c.m_connected; }); }, 5000);
    }
    bool subscribe(const char *filter, int qos)
    {
        mosquitto_subscribe(m_mosq, nullptr, filter, qos);
        return mqtttest::waitFor([this] { return read([](LoadClient &c) { return c.m_subscribed; }); }, 5000);
    }
    // Messages carry their sequence number in the first four bytes.
    void publish(const char *topic, uint32_t sequence, size_t size, int qos)
    {
        std::string payload(std::max<size_t>(size, 4), 'p');
        std::memcpy(payload.data(), &sequence, 4);
        mosquitto_publish(m_mosq, nullptr, topic, static_cast<int>(payload.size()), payload.data(), qos, false);
    }

    template <typename Read> auto read(Read reader) -> decltype(reader(std::declval<LoadClient &>()))
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return reader(*this);
    }
    long acked()
    {
        return read([](LoadClient &c) { return c.m_acked; });
    }
    size_t distinctReceived()
    {
        return read([](LoadClient &c) { return c.m_received.size(); });
    }
    long receivedCount()
    {
        return read([](LoadClient &c) { return c.m_receivedCount; });
    }
    int disconnects()
    {
        return read([](LoadClient &c) { return c.m_disconnects; });
    }

private:
    mosquitto *m_mosq;
    std::chrono::microseconds m_perMessage;
    std::mutex m_lock;
    bool m_connected = false;
    bool m_subscribed = false;
    int m_disconnects = 0;
    long m_acked = 0;
    long m_receivedCount = 0;
    std::set<uint32_t> m_received;
};

class BrokerOverload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BrokerConfig config;
        config.listenAddress = QHostAddress::LocalHost;
        config.Port = 0;
        broker.setConfig(config);
        ASSERT_TRUE(broker.start());
    }

    BrokerThread broker;
};

// Waits while the count still grows; true once it reaches the goal.
template <typename Count> bool reaches(Count count, long goal, int quietMs = 10'000)
{
    long last = -1;
    auto lastChange = std::chrono::steady_clock::now();
    while (true) {
        const long now = count();
        if (now >= goal)
            return true;
        if (now != last) {
            last = now;
            lastChange = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastChange > std::chrono::milliseconds(quietMs)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class AcknowledgedMessages : public BrokerOverload, public ::testing::WithParamInterface<int>
{
};

TEST_P(AcknowledgedMessages, AllReachASlowSubscriberOfAFlatOutPublisher)
{
    const int qos = GetParam();
    // Five times the subscriber's queue of 1,000, published with no in-flight cap, read at
    // about 10,000 messages a second.
    constexpr uint32_t COUNT = 5000;
    LoadClient subscriber("slow-sub", std::chrono::microseconds(100));
    ASSERT_TRUE(subscriber.connect(broker.serverPort()));
    ASSERT_TRUE(subscriber.subscribe("load/acked", qos));
    LoadClient publisher("fast-pub");
    ASSERT_TRUE(publisher.connect(broker.serverPort()));

    for (uint32_t i = 0; i < COUNT; ++i)
        publisher.publish("load/acked", i, 32, qos);

    ASSERT_TRUE(reaches([&] { return publisher.acked(); }, COUNT)) << "acknowledged " << publisher.acked();
    EXPECT_TRUE(reaches([&] { return static_cast<long>(subscriber.distinctReceived()); }, COUNT))
        << "acknowledged " << publisher.acked() << ", delivered " << subscriber.distinctReceived();
    EXPECT_EQ(subscriber.disconnects(), 0);
}

INSTANTIATE_TEST_SUITE_P(Qos, AcknowledgedMessages, ::testing::Values(1, 2));

TEST_F(BrokerOverload, ASlowQos0SubscriberThatKeepsReadingIsNeverDropped)
{
    // 48 MiB at QoS 0, far past the socket buffers, read at about 20 MiB a second.
    constexpr uint32_t COUNT = 48 * 1024;
    LoadClient subscriber("slow-sub0", std::chrono::microseconds(50));
    ASSERT_TRUE(subscriber.connect(broker.serverPort()));
    ASSERT_TRUE(subscriber.subscribe("load/q0", 0));
    LoadClient publisher("fast-pub0");
    ASSERT_TRUE(publisher.connect(broker.serverPort()));

    for (uint32_t i = 0; i < COUNT; ++i)
        publisher.publish("load/q0", i, 1024, 0);

    EXPECT_TRUE(reaches([&] { return subscriber.receivedCount(); }, COUNT))
        << "delivered " << subscriber.receivedCount() << " of " << COUNT;
    EXPECT_EQ(subscriber.distinctReceived(), COUNT);
    EXPECT_EQ(subscriber.disconnects(), 0);
}

} // namespace
