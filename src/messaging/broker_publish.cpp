// What the broker does with PUBLISH and its acknowledgements: QoS 1 and 2 handshakes in
// both directions, routing to subscribers (LocalBounce, retained messages), delivery into
// each client's in-flight window, resends after reconnect and retries.
#include "messaging/broker_server.h"

#include <algorithm>

#include "messaging/broker_session.h"

namespace messaging {

namespace {

mqtt::Qos lower(mqtt::Qos a, mqtt::Qos b)
{
    return std::min(a, b);
}

} // namespace

BrokerServer::HandlerResult BrokerServer::handlePublish(BrokerSession &session, const mqtt::Publish &packet)
{
    BrokerConnection &conn = session.conn();
    SessionState &state = *conn.session;
    // A refused message is still acknowledged (3.1.1 has no negative acknowledgement) and
    // goes nowhere.
    const bool allowed = mayPublish(m_config.access, identityOf(conn), packet.topic);
    if (!allowed)
        monitor("Client " + conn.clientId + " may not publish on " + packet.topic);
    bool full = false;
    switch (packet.qos) {
    case mqtt::Qos::AtMostOnce:
        if (allowed)
            full = route(packet, conn.clientId);
        break;
    case mqtt::Qos::AtLeastOnce:
        if (allowed)
            full = route(packet, conn.clientId);
        session.send(mqtt::PacketIdOnly{mqtt::PacketType::Puback, packet.packetId});
        break;
    case mqtt::Qos::ExactlyOnce:
        // Delivered onward on first receipt; a resent PUBLISH with an id still waiting for
        // its PUBREL is only acknowledged again, never routed twice.
        if (state.incomingQos2.insert(packet.packetId).second && allowed)
            full = route(packet, conn.clientId);
        session.send(mqtt::PacketIdOnly{mqtt::PacketType::Pubrec, packet.packetId});
        break;
    }
    // The message itself is taken (and acknowledged); what the client sends next waits.
    if (full)
        holdPublisher(session);
    return HandlerResult::Ok;
}

BrokerServer::HandlerResult BrokerServer::handleAck(BrokerSession &session, const mqtt::PacketIdOnly &packet)
{
    SessionState &state = *session.conn().session;
    OutgoingMessage *message = state.findInflight(packet.packetId);
    switch (packet.type) {
    case mqtt::PacketType::Puback:
    case mqtt::PacketType::Pubcomp: {
        // The last step of the QoS 1 or the QoS 2 handshake: the message is done.
        const OutgoingMessage::Stage awaited = packet.type == mqtt::PacketType::Puback
                                                   ? OutgoingMessage::Stage::AwaitPuback
                                                   : OutgoingMessage::Stage::AwaitPubcomp;
        if (message && message->stage == awaited) {
            state.removeInflight(packet.packetId);
            pump(state);
            checkRoom(state, &session);
        }
        break;
    }
    case mqtt::PacketType::Pubrec:
        if (message && message->stage == OutgoingMessage::Stage::AwaitPubrec) {
            message->stage = OutgoingMessage::Stage::AwaitPubcomp;
            message->sentMs = now();
            message->retries = 0;
        }
        // Also for an id we no longer know, so that the client can finish its handshake.
        session.send(mqtt::PacketIdOnly{mqtt::PacketType::Pubrel, packet.packetId});
        break;
    case mqtt::PacketType::Pubrel:
        state.incomingQos2.erase(packet.packetId);
        session.send(mqtt::PacketIdOnly{mqtt::PacketType::Pubcomp, packet.packetId});
        break;
    default:
        return HandlerResult::ProtocolError;
    }
    return HandlerResult::Ok;
}

bool BrokerServer::route(const mqtt::Publish &message, const std::string &senderId)
{
    if (message.retain)
        m_store.retained().store(message);

    // Live deliveries carry RETAIN 0, whatever the sender set [MQTT-3.3.1-9].
    mqtt::Publish out = message;
    out.retain = false;
    out.dup = false;
    out.packetId = 0;
    bool full = false;
    for (const auto &[clientId, granted] : m_topics.subscribers(message.topic)) {
        if (!m_config.LocalBounce && clientId == senderId)
            continue;
        const std::shared_ptr<SessionState> state = m_store.find(clientId);
        if (!state)
            continue;
        out.qos = lower(message.qos, granted);
        full = deliver(*state, out) || full;
    }
    events().messagePublished(senderId, message);
    return full;
}

bool BrokerServer::deliver(SessionState &state, const mqtt::Publish &message)
{
    BrokerSession *session = connectedSession(state.clientId);
    if (message.qos == mqtt::Qos::AtMostOnce) {
        if (!session)
            return false; // an absent client misses QoS 0 messages
        if (session->unsentBytes() < m_config.maxUnsentBytes) {
            session->send(message);
            return false;
        }
        if (stalled(*session)) {
            if (!state.droppingQos0)
                monitor("Client " + state.clientId + " takes nothing; QoS 0 messages to it are dropped");
            state.droppingQos0 = true;
            return false;
        }
        session->send(message);
        state.pushingBack = true;
        return true;
    }
    if (!session && state.outgoing.size() >= m_config.maxQueued) {
        monitor("Queue of absent " + state.clientId + " full; message on " + message.topic + " dropped");
        return false;
    }
    OutgoingMessage queued;
    queued.publish = message;
    queued.publish.packetId = 0;
    state.outgoing.push_back(std::move(queued));
    pump(state);
    if (session && (state.outgoing.size() >= m_config.maxQueued || session->unsentBytes() >= m_config.maxUnsentBytes)) {
        state.pushingBack = true;
        return true;
    }
    return false;
}

void BrokerServer::pump(SessionState &state)
{
    BrokerSession *session = connectedSession(state.clientId);
    if (!session)
        return;
    size_t inflight = state.inflightCount();
    for (OutgoingMessage &message : state.outgoing) {
        if (inflight >= m_config.maxInflight)
            break;
        if (message.stage != OutgoingMessage::Stage::Queued)
            continue;
        message.publish.packetId = state.nextPacketId();
        message.stage = message.publish.qos == mqtt::Qos::AtLeastOnce ? OutgoingMessage::Stage::AwaitPuback
                                                                      : OutgoingMessage::Stage::AwaitPubrec;
        message.sentMs = now();
        message.retries = 0;
        session->send(message.publish);
        ++inflight;
    }
}

void BrokerServer::resend(BrokerSession &session, OutgoingMessage &message, int64_t nowMs)
{
    // PUBLISH with DUP, or PUBREL, as the handshake stands [MQTT-4.4.0-1].
    message.sentMs = nowMs;
    if (message.stage == OutgoingMessage::Stage::AwaitPubcomp) {
        session.send(mqtt::PacketIdOnly{mqtt::PacketType::Pubrel, message.publish.packetId});
    } else {
        mqtt::Publish again = message.publish;
        again.dup = true;
        session.send(again);
    }
}

void BrokerServer::resendInflight(SessionState &state, BrokerSession &session)
{
    // A client back on its kept session gets every unacknowledged message again, in order.
    const int64_t nowMs = now();
    for (OutgoingMessage &message : state.outgoing) {
        if (message.stage != OutgoingMessage::Stage::Queued)
            resend(session, message, nowMs);
    }
    pump(state);
}

void BrokerServer::retryInflight(BrokerSession &session, int64_t nowMs)
{
    SessionState *state = session.conn().session.get();
    if (!state || m_config.RetryTime <= 0)
        return;
    const int64_t retryMs = int64_t{m_config.RetryTime} * 1000;
    bool dropped = false;
    for (auto it = state->outgoing.begin(); it != state->outgoing.end();) {
        OutgoingMessage &message = *it;
        if (message.stage == OutgoingMessage::Stage::Queued || nowMs - message.sentMs < retryMs) {
            ++it;
            continue;
        }
        if (message.retries >= m_config.MaxRetries) {
            monitor("Message " + std::to_string(message.publish.packetId) + " to " + state->clientId +
                    " dropped after " + std::to_string(message.retries) + " retries");
            it = state->outgoing.erase(it);
            dropped = true;
            continue;
        }
        ++message.retries;
        resend(session, message, nowMs);
        ++it;
    }
    if (dropped) {
        pump(*state);
        checkRoom(*state, &session);
    }
}

void BrokerServer::holdPublisher(BrokerSession &session)
{
    if (session.holdingPublications())
        return;
    session.holdPublications();
    m_held.push_back(&session);
}

void BrokerServer::releasePublishers()
{
    const std::vector<BrokerSession *> held = std::move(m_held);
    m_held.clear();
    for (BrokerSession *session : held)
        session->releasePublications();
}

bool BrokerServer::stalled(const BrokerSession &session) const
{
    return session.unsentBytes() > 0 && now() - session.lastWriteProgressMs() >= m_config.qos0StallMs;
}

void BrokerServer::checkRoom(SessionState &state, BrokerSession *session)
{
    if (!state.pushingBack)
        return;
    // Some room first (a quarter of the queue, half the socket mark), so that publishers go
    // on in runs rather than one message at a time.
    if (session) {
        if (state.outgoing.size() > m_config.maxQueued - m_config.maxQueued / 4)
            return;
        if (session->unsentBytes() > m_config.maxUnsentBytes / 2 && !stalled(*session))
            return;
    }
    state.pushingBack = false;
    releasePublishers();
}

void BrokerServer::sessionWritten(BrokerSession &session)
{
    SessionState *state = session.conn().session.get();
    if (!state)
        return;
    if (state->droppingQos0 && session.unsentBytes() < m_config.maxUnsentBytes) {
        state->droppingQos0 = false;
        monitor("Client " + state->clientId + " takes messages again");
    }
    checkRoom(*state, &session);
}

bool BrokerServer::owesAcknowledgements(const BrokerSession &session) const
{
    const SessionState *state = session.conn().session.get();
    return state && !state->outgoing.empty() && state->outgoing.front().stage != OutgoingMessage::Stage::Queued;
}

} // namespace messaging
