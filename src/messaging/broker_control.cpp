// What the broker does on PINGREQ and DISCONNECT, and how a client ends: a clean
// DISCONNECT throws the will away; any other end (peer gone, keep-alive missed, protocol
// error, take-over) publishes it through OnObituary. Clean sessions are forgotten, others
// kept (OnStoreSession).
#include "messaging/broker_server.h"

#include "messaging/broker_session.h"

namespace messaging {

BrokerServer::HandlerResult BrokerServer::handlePing(BrokerSession &session)
{
    session.send(mqtt::EmptyPacket{mqtt::PacketType::Pingresp});
    return HandlerResult::Ok;
}

BrokerServer::HandlerResult BrokerServer::handleDisconnect(BrokerSession &session)
{
    session.conn().will.reset(); // [MQTT-3.14.4-3]
    monitor("Client " + session.conn().clientId + " disconnected");
    return HandlerResult::Close;
}

void BrokerServer::drop(BrokerSession &session, const std::string &reason)
{
    monitor(reason);
    session.abort(now());
    endSession(session);
}

void BrokerServer::closeGracefully(BrokerSession &session)
{
    session.close(now());
    endSession(session);
}

void BrokerServer::endSession(BrokerSession &session)
{
    BrokerConnection &conn = session.conn();
    if (conn.ended)
        return;
    conn.ended = true;
    if (!conn.accepted)
        return;

    const auto found = m_connected.find(conn.clientId);
    if (found != m_connected.end() && found->second == &session)
        m_connected.erase(found);
    if (conn.will)
        publishWill(session);
    // Publishers held for this client wait no longer.
    if (conn.session && conn.session->pushingBack) {
        conn.session->pushingBack = false;
        releasePublishers();
    }
    if (conn.cleanSession) {
        forgetSession(conn.clientId);
    } else if (conn.session) {
        // Messages in flight go again when the client comes back.
        events().OnStoreSession(conn.clientId);
    }
    conn.session.reset();
    events().OnClientsChange(clientCount());
}

void BrokerServer::publishWill(BrokerSession &session)
{
    BrokerConnection &conn = session.conn();
    mqtt::Will will = std::move(*conn.will);
    conn.will.reset();
    if (!mayPublish(m_config.access, identityOf(conn), will.topic)) {
        monitor("Will of " + conn.clientId + " on " + will.topic + " refused");
        return;
    }
    events().OnObituary(conn.clientId, will);
    monitor("Will of " + conn.clientId + " sent to " + will.topic);
    mqtt::Publish message;
    message.topic = will.topic;
    message.payload = will.message;
    message.qos = will.qos;
    message.retain = will.retain;
    route(message, conn.clientId);
}

void BrokerServer::forgetSession(const std::string &clientId)
{
    const std::shared_ptr<SessionState> state = m_store.find(clientId);
    if (!state)
        return;
    for (const auto &[filter, qos] : state->subscriptions)
        m_topics.unsubscribe(clientId, filter);
    m_store.erase(clientId);
}

} // namespace messaging
