// MqttClient: an MQTT 3.1 / 3.1.1 client on QTcpSocket (the messaging window's MqttClient
// and MqttGPRS): connect with login and will, subscribe list, publish at QoS 0, 1 and 2,
// keep-alive ping, and reconnect after a drop every RetryTime seconds, at most MaxRetries
// times in a row, before it disables itself. Events as signals: OnOnline, OnOffline,
// OnEnableChange, OnFailure, OnMon, OnClientID (set the will there), OnMsg, OnHeader.
// Window thread only; signals are emitted from the socket's and the timer's events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "core/clock.h"
#include "messaging/mqtt_framer.h"
#include "messaging/mqtt_packet.h"

class QTcpSocket;
class QTimer;

namespace messaging {

struct MqttClientConfig
{
    std::string Host = "127.0.0.1";
    uint16_t Port = 1883;
    std::string ClientID;
    std::string userName; // empty: no login
    std::string password;
    bool Clean = true;
    uint16_t KeepAlive = 10;    // seconds; 0 turns the ping off
    int MaxRetries = 8;         // reconnect attempts in a row; 0 retries for ever
    int RetryTime = 60;         // seconds between reconnect attempts and between resends
    bool AutoSubscribe = false; // subscribe the whole list again on each connect
    // A publication that matches one of the client's own filters also goes straight to
    // OnMsg, without the broker.
    bool LocalBounce = false;
    mqtt::ProtocolLevel level = mqtt::ProtocolLevel::V311;
    int connectTimeoutMs = 10'000; // TCP connect plus CONNACK
    size_t maxInflight = 20;
    size_t maxQueued = 1000; // unacknowledged QoS 1/2 publications kept
};

struct ClientSubscription
{
    std::string filter;
    mqtt::Qos qos = mqtt::Qos::AtMostOnce; // requested, then granted
    bool acked = false;
};

class MqttClient : public QObject
{
    Q_OBJECT

public:
    explicit MqttClient(QObject *parent = nullptr);
    ~MqttClient() override;

    void setConfig(const MqttClientConfig &config); // used from the next connect on
    const MqttClientConfig &config() const { return m_config; }
    // Not owned; must outlive this object. The system clock until set.
    void setClock(core::Clock &clock);
    void setWill(std::optional<mqtt::Will> will);
    const std::optional<mqtt::Will> &will() const { return m_will; }

    // Activation: connect and keep connected / disconnect cleanly (DISCONNECT) and stop.
    void start();
    void stop();
    bool isEnabled() const { return m_enabled; }
    bool isOnline() const { return m_state == State::Online; }

    // False when the topic is invalid, or for QoS 0 while offline, or when the queue of
    // unacknowledged messages is full. QoS 1/2 messages wait for the connection.
    bool publish(const std::string &topic, const std::string &message, mqtt::Qos qos, bool retain);
    // Adds the topics to the list (or changes their QoS) and sends SUBSCRIBE when online.
    void subscribe(const std::vector<mqtt::TopicRequest> &topics);
    void unsubscribe(const std::vector<std::string> &filters);
    std::vector<ClientSubscription> subscriptions() const;
    // Unacknowledged or waiting QoS 1/2 publications.
    size_t pendingCount() const { return m_outgoing.size(); }

    // Closes the connection without DISCONNECT (the broker sends the will); the client
    // reconnects as after any drop.
    void dropConnection();

    // Connect time-out, keep-alive ping, resends and reconnects; the client's timer runs
    // it every 250 ms, tests call it after moving their clock.
    void tick();

signals:
    void OnOnline();
    void OnOffline(bool graceful);
    void OnEnableChange(bool enabled);
    void OnFailure(const std::string &reason);
    void OnMon(const std::string &text);
    // Emitted before each CONNECT: the place to set the will.
    void OnClientID();
    void OnMsg(const std::string &aTopic, const std::string &aMessage, mqtt::Qos aQos, bool aRetained);
    // Header of every packet received: type and the QoS bits of its first byte.
    void OnHeader(mqtt::PacketType type, uint8_t qos);

private:
    enum class State
    {
        Disabled,
        Connecting, // TCP connect under way
        Handshake,  // CONNECT sent
        Online,
        Waiting, // reconnect at m_retryAtMs
    };

    struct Outgoing
    {
        mqtt::Publish publish;
        enum class Stage
        {
            Queued,
            AwaitPuback,
            AwaitPubrec,
            AwaitPubcomp,
        } stage = Stage::Queued;
        int64_t sentMs = 0;
    };

    void connectNow();
    void onConnected();
    void onReadyRead();
    void onSocketGone();
    void handlePacket(const mqtt::Frame &frame);
    void handleConnack(const mqtt::Connack &packet);
    void handlePublish(const mqtt::Publish &packet);
    void handleAck(const mqtt::PacketIdOnly &packet);
    void handleSuback(const mqtt::Suback &packet);
    void linkLost(const std::string &reason);
    void scheduleRetry();
    void disable();
    void send(const mqtt::Packet &packet);
    void sendSubscribe(const std::vector<mqtt::TopicRequest> &topics);
    void pump();
    void resendInflight();
    void resend(Outgoing &out, int64_t nowMs);
    uint16_t nextPacketId();
    bool packetIdInUse(uint16_t id) const;
    int64_t now() const { return m_clock->monotonicMillis(); }

    MqttClientConfig m_config;
    std::optional<mqtt::Will> m_will;
    core::Clock *m_clock;
    QTcpSocket *m_socket;
    QTimer *m_timer;
    mqtt::MqttFramer m_framer;
    State m_state = State::Disabled;
    bool m_enabled = false;
    int m_attempts = 0;
    int64_t m_connectStartedMs = 0;
    int64_t m_retryAtMs = 0;
    int64_t m_lastSentMs = 0;
    int64_t m_pingSentMs = 0;
    bool m_pingOutstanding = false;
    uint16_t m_lastPacketId = 0;
    std::deque<Outgoing> m_outgoing;
    std::set<uint16_t> m_incomingQos2;
    std::vector<ClientSubscription> m_subscriptions;
    std::map<uint16_t, std::vector<std::string>> m_pendingSubscribes;
    std::set<uint16_t> m_pendingUnsubscribes;
};

} // namespace messaging
