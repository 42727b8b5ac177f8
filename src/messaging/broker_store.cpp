// RetainedStore, SessionState and BrokerStore.
#include "messaging/broker_store.h"

#include "messaging/mqtt_topic.h"

namespace messaging {

void RetainedStore::store(const mqtt::Publish &message)
{
    if (message.payload.empty()) {
        m_messages.erase(message.topic);
        return;
    }
    mqtt::Publish kept = message;
    kept.dup = false;
    kept.packetId = 0;
    kept.retain = true;
    m_messages.insert_or_assign(message.topic, std::move(kept));
}

std::vector<mqtt::Publish> RetainedStore::matching(std::string_view filter) const
{
    std::vector<mqtt::Publish> out;
    for (const auto &[topic, message] : m_messages) {
        if (mqtt::topicMatchesFilter(filter, topic))
            out.push_back(message);
    }
    return out;
}

uint16_t SessionState::nextPacketId()
{
    // At most 65535 ids can be in flight; the in-flight window is far smaller.
    for (int tries = 0; tries < 65535; ++tries) {
        m_lastPacketId = static_cast<uint16_t>(m_lastPacketId == 65535 ? 1 : m_lastPacketId + 1);
        if (!findInflight(m_lastPacketId))
            return m_lastPacketId;
    }
    return m_lastPacketId;
}

// The messages in flight stand before every queued one, so the scans below stop at the first
// queued message: their cost follows the in-flight window, not the queue's length.
size_t SessionState::inflightCount() const
{
    size_t count = 0;
    for (auto it = outgoing.begin(); it != outgoing.end() && it->stage != OutgoingMessage::Stage::Queued; ++it)
        ++count;
    return count;
}

OutgoingMessage *SessionState::findInflight(uint16_t packetId)
{
    for (OutgoingMessage &message : outgoing) {
        if (message.stage == OutgoingMessage::Stage::Queued)
            break;
        if (message.publish.packetId == packetId)
            return &message;
    }
    return nullptr;
}

void SessionState::removeInflight(uint16_t packetId)
{
    for (auto it = outgoing.begin(); it != outgoing.end() && it->stage != OutgoingMessage::Stage::Queued; ++it) {
        if (it->publish.packetId == packetId) {
            outgoing.erase(it);
            return;
        }
    }
}

std::shared_ptr<SessionState> BrokerStore::find(const std::string &clientId) const
{
    const auto found = m_sessions.find(clientId);
    return found == m_sessions.end() ? nullptr : found->second;
}

std::shared_ptr<SessionState> BrokerStore::create(const std::string &clientId, bool cleanSession)
{
    auto state = std::make_shared<SessionState>();
    state->clientId = clientId;
    state->cleanSession = cleanSession;
    m_sessions.insert_or_assign(clientId, state);
    return state;
}

void BrokerStore::erase(const std::string &clientId)
{
    m_sessions.erase(clientId);
}

} // namespace messaging
