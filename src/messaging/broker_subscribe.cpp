// What the broker does on SUBSCRIBE and UNSUBSCRIBE: grants (OnSubscription), the
// subscription tree, and the retained messages a new subscription receives.
#include "messaging/broker_server.h"

#include <algorithm>

#include "messaging/broker_session.h"

namespace messaging {

// Turns SUBSCRIBE and UNSUBSCRIBE packets into changes of two records that must agree: the
// session's subscription map and the topic tree, keyed by client id. A requested filter passes the
// access rules, then OnSubscription, and is stored before the SUBACK goes out. Retained messages
// are looked up last, for the granted filters alone.
BrokerServer::HandlerResult BrokerServer::handleSubscribe(BrokerSession &session, const mqtt::Subscribe &packet)
{
    BrokerConnection &conn = session.conn();
    SessionState &state = *conn.session;
    mqtt::Suback reply;
    reply.packetId = packet.packetId;
    std::vector<mqtt::TopicRequest> granted;
    for (const mqtt::TopicRequest &request : packet.topics) {
        if (!maySubscribe(m_config.access, identityOf(conn), request.filter)) {
            // Return codes answer the filters by position, so a refused filter needs its code too;
            // without it the later codes would shift.
            reply.returnCodes.push_back(mqtt::SUBACK_FAILURE);
            monitor("Client " + conn.clientId + " may not subscribe to " + request.filter);
            continue;
        }
        mqtt::Qos qos = request.qos;
        events().OnSubscription(conn.clientId, request.filter, request.qos, qos);
        // The event can lower the QoS but not raise it: request 1 with an answer of 2 gives min(2,
        // 1) = 1.
        qos = std::min(qos, request.qos);
        state.subscriptions[request.filter] = qos;
        m_topics.subscribe(conn.clientId, request.filter, qos);
        reply.returnCodes.push_back(static_cast<uint8_t>(qos));
        granted.push_back(mqtt::TopicRequest{request.filter, qos});
        monitor("Client " + conn.clientId + " subscribed to " + request.filter + " @ " + mqtt::qosName(qos));
    }
    session.send(reply);

    // Retained messages follow the SUBACK, with RETAIN set [MQTT-3.3.1-6, 3.3.1-8].
    for (const mqtt::TopicRequest &request : granted) {
        for (mqtt::Publish message : m_store.retained().matching(request.filter)) {
            // The loop works on a copy, so a message retained at QoS 2 goes out at 1 to a QoS 1
            // grant while the stored one keeps 2.
            message.qos = std::min(message.qos, request.qos);
            deliver(state, message);
        }
    }
    return HandlerResult::Ok;
}

BrokerServer::HandlerResult BrokerServer::handleUnsubscribe(BrokerSession &session, const mqtt::Unsubscribe &packet)
{
    BrokerConnection &conn = session.conn();
    SessionState &state = *conn.session;
    for (const std::string &filter : packet.filters) {
        state.subscriptions.erase(filter);
        m_topics.unsubscribe(conn.clientId, filter);
    }
    // UNSUBACK also when nothing matched [MQTT-3.10.4-5].
    session.send(mqtt::PacketIdOnly{mqtt::PacketType::Unsuback, packet.packetId});
    return HandlerResult::Ok;
}

} // namespace messaging
