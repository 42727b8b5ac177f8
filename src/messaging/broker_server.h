// BrokerServer: the built-in MQTT broker (the messaging window's LocalMQTTServer) on
// QTcpServer: listens on its port, owns the sessions, routes messages with QoS 0, 1 and 2,
// keeps retained messages and the sessions of clean-session-off clients, sends wills of
// clients that drop, and drops clients that miss their keep-alive (1.5 x), never send
// CONNECT, or send malformed or oversized packets, without disturbing the others.
// Under overload it pushes back instead of dropping: a publication that reaches a
// subscriber whose queue is full (maxQueued) or whose socket has maxUnsentBytes unsent holds
// the publisher's further publications (its socket is no longer read) until the subscribers
// have taken enough again. A message acknowledged to its publisher is dropped only with a
// subscriber that is gone; QoS 0 messages are dropped for a subscriber that has taken nothing
// for qos0StallMs, and a subscriber that takes nothing for stallTimeoutMs is dropped.
// Handlers: broker_dispatch.cpp (the one switch), broker_connect.cpp, broker_publish.cpp,
// broker_subscribe.cpp, broker_control.cpp; topic rules in broker_access.h.
// Lives on one thread (BrokerThread gives it one of its own); not thread-safe itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QHostAddress>
#include <QTcpServer>

#include "core/clock.h"
#include "messaging/broker_access.h"
#include "messaging/broker_events.h"
#include "messaging/broker_store.h"
#include "messaging/broker_topics.h"
#include "messaging/mqtt_framer.h"
#include "messaging/mqtt_packet.h"

class QTimer;

namespace messaging {

class BrokerSession;
struct BrokerConnection;

struct BrokerConfig
{
    QHostAddress listenAddress = QHostAddress::Any;
    uint16_t Port = 1883; // 0 picks a free port (tests)
    // A client subscribed to what it publishes gets its own messages back; off, it does not.
    bool LocalBounce = true;
    // Unacknowledged QoS 1/2 messages go again (DUP) every RetryTime seconds, at most
    // MaxRetries times; then they are dropped.
    int MaxRetries = 4;
    int RetryTime = 60;
    BrokerLogin login;
    BrokerAccess access;           // who may publish and subscribe on the device channel's topics
    int connectTimeoutMs = 10'000; // a connection without CONNECT is dropped after this
    size_t maxPacketSize = mqtt::DEFAULT_MAX_PACKET_SIZE;
    size_t maxInflight = 20;            // per client
    size_t maxQueued = 1000;            // per client, in flight included; the mark of push back
    size_t maxUnsentBytes = 256 * 1024; // per client socket; the mark of push back
    int qos0StallMs = 10'000;           // QoS 0 is dropped for a client that took nothing so long
    int stallTimeoutMs = 60'000;        // and the client itself after this
    int listenBacklog = 1024;
};

class BrokerServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit BrokerServer(QObject *parent = nullptr);
    ~BrokerServer() override;

    // Takes effect for the next start (port, address) or at once (the rest).
    void setConfig(const BrokerConfig &config);
    const BrokerConfig &config() const { return m_config; }
    // Not owned; must outlive the broker. nullptr restores the defaults.
    void setEvents(IBrokerEvents *events);
    // Not owned; must outlive this object. The system clock until set.
    void setClock(core::Clock &clock);

    // Listens on the configured address and port; false (and OnFailure) when it cannot.
    bool start();
    // Closes the port and every connection (no wills go out); kept sessions and retained
    // messages stay for the next start.
    void stop();
    bool isRunning() const { return isListening(); }

    std::vector<BrokerClientInfo> clients() const;
    int clientCount() const;
    size_t retainedCount() const { return m_store.retained().size(); }
    size_t sessionCount() const { return m_store.sessionCount(); }

    // Publishes a message as the broker itself (no sending client).
    void publish(const mqtt::Publish &message);

    // Keep-alive, CONNECT time-out, closing time-out and message retries; the broker's
    // timer runs it every 250 ms, tests call it after moving their clock.
    void sweep();

    // Entry points of BrokerSession.
    void dispatch(BrokerSession &session, const mqtt::Frame &frame);
    void protocolError(BrokerSession &session, const std::string &reason);
    void socketGone(BrokerSession &session);
    // The session's socket took bytes: publishers held for it may go on.
    void sessionWritten(BrokerSession &session);
    // Sessions with bytes to write; written by flushWrites at the end of a socket event, or
    // from the event loop when they were queued elsewhere (sweep, publish, releases).
    void queueFlush(BrokerSession &session);
    void flushWrites();
    // The client has messages in flight to it, so its acknowledgements must be read.
    bool owesAcknowledgements(const BrokerSession &session) const;
    int64_t now() const { return m_clock->monotonicMillis(); }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    enum class HandlerResult
    {
        Ok,
        Close,         // reply sent; close once it is out (refused CONNECT, DISCONNECT)
        ProtocolError, // drop at once
    };

    // broker_connect.cpp
    HandlerResult handleConnect(BrokerSession &session, mqtt::Connect packet);
    std::string assignClientId();
    // broker_publish.cpp
    HandlerResult handlePublish(BrokerSession &session, const mqtt::Publish &packet);
    HandlerResult handleAck(BrokerSession &session, const mqtt::PacketIdOnly &packet);
    // True when a subscriber reached cannot take more (the sender is then held).
    bool route(const mqtt::Publish &message, const std::string &senderId);
    bool deliver(SessionState &state, const mqtt::Publish &message);
    void pump(SessionState &state);
    void resendInflight(SessionState &state, BrokerSession &session);
    void retryInflight(BrokerSession &session, int64_t nowMs);
    void resend(BrokerSession &session, OutgoingMessage &message, int64_t nowMs);
    // Push back: hold the sender; let every held sender go once a subscriber has room.
    void holdPublisher(BrokerSession &session);
    void releasePublishers();
    void checkRoom(SessionState &state, BrokerSession *session);
    bool stalled(const BrokerSession &session) const;
    // broker_subscribe.cpp
    HandlerResult handleSubscribe(BrokerSession &session, const mqtt::Subscribe &packet);
    HandlerResult handleUnsubscribe(BrokerSession &session, const mqtt::Unsubscribe &packet);
    // broker_control.cpp
    HandlerResult handlePing(BrokerSession &session);
    HandlerResult handleDisconnect(BrokerSession &session);
    void drop(BrokerSession &session, const std::string &reason);
    void closeGracefully(BrokerSession &session);
    void endSession(BrokerSession &session);
    void publishWill(BrokerSession &session);
    void forgetSession(const std::string &clientId);

    BrokerSession *connectedSession(const std::string &clientId) const;
    static BrokerClientIdentity identityOf(const BrokerConnection &conn);
    IBrokerEvents &events() { return *m_events; }
    void monitor(const std::string &text);

    BrokerConfig m_config;
    IBrokerEvents m_defaultEvents;
    IBrokerEvents *m_events = &m_defaultEvents;
    core::Clock *m_clock;
    QTimer *m_sweepTimer;
    BrokerStore m_store;
    BrokerTopics m_topics;
    std::vector<BrokerSession *> m_sessions;            // every open socket
    std::map<std::string, BrokerSession *> m_connected; // client id -> connected session
    std::vector<BrokerSession *> m_held;                // publishers under push back
    std::vector<BrokerSession *> m_toFlush;
    bool m_flushPosted = false;
    uint64_t m_assignedIds = 0;
};

} // namespace messaging
