// The broker's state beyond one connection: retained messages (RetainedStore), the QoS 1/2
// state of each client (SessionState: messages in flight and queued, PUBREL-pending ids of
// received QoS 2 messages, subscriptions), and the sessions kept for clean-session-off
// clients while they are away (BrokerStore). Window thread only; memory only.
//
// Design note: outgoing messages of one client.
// - SessionState::outgoing is one queue: messages in flight first (sent, waiting for
//   PUBACK, PUBREC or PUBCOMP), then queued ones (not sent yet: the client is away or its
//   in-flight window is full). QoS 0 messages are never queued.
// - QoS 1: Queued -> AwaitPuback -> gone. QoS 2: Queued -> AwaitPubrec -> (PUBREL sent)
//   AwaitPubcomp -> gone. A packet id is given when a message goes in flight and is free
//   again when it is gone; ids in use are skipped.
// - Caps: a connected client's queue reaching maxQueued holds the publishers that feed it
//   (push back, BrokerServer); a kept session of an absent client holds at most maxQueued
//   messages (newer ones are dropped beyond it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/mqtt_packet.h"

namespace messaging {

class RetainedStore
{
public:
    // Keeps the message as the topic's retained one; an empty payload removes the topic's
    // message and is not kept itself [MQTT-3.3.1-10, 3.3.1-11].
    void store(const mqtt::Publish &message);
    // Retained messages whose topic matches the filter, by topic.
    std::vector<mqtt::Publish> matching(std::string_view filter) const;
    size_t size() const { return m_messages.size(); }

private:
    std::map<std::string, mqtt::Publish> m_messages;
};

struct OutgoingMessage
{
    enum class Stage
    {
        Queued,
        AwaitPuback,
        AwaitPubrec,
        AwaitPubcomp,
    };

    mqtt::Publish publish; // packetId set once in flight
    Stage stage = Stage::Queued;
    int64_t sentMs = 0;
    int retries = 0;
};

struct SessionState
{
    std::string clientId;
    bool cleanSession = true;
    std::map<std::string, mqtt::Qos> subscriptions;
    std::list<OutgoingMessage> outgoing; // a list: an idle client's empty queue takes no memory
    std::set<uint16_t> incomingQos2;     // PUBREC sent, PUBREL awaited
    bool pushingBack = false;            // a publisher is held because this client had no room
    bool droppingQos0 = false;           // the client took nothing for long; QoS 0 is dropped

    // A free packet id (1..65535, skipping those in flight).
    uint16_t nextPacketId();
    size_t inflightCount() const;
    OutgoingMessage *findInflight(uint16_t packetId);
    void removeInflight(uint16_t packetId);

private:
    uint16_t m_lastPacketId = 0;
};

class BrokerStore
{
public:
    RetainedStore &retained() { return m_retained; }
    const RetainedStore &retained() const { return m_retained; }

    std::shared_ptr<SessionState> find(const std::string &clientId) const;
    std::shared_ptr<SessionState> create(const std::string &clientId, bool cleanSession);
    void erase(const std::string &clientId);
    // Sessions known, connected or kept for absent clients.
    size_t sessionCount() const { return m_sessions.size(); }

private:
    RetainedStore m_retained;
    std::map<std::string, std::shared_ptr<SessionState>> m_sessions;
};

} // namespace messaging
