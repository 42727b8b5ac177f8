// What the broker does on CONNECT: the client-id rules, the login check
// (LocalMQTTServerCheckUser and the OnCheckUser hook), taking over a connected client id,
// the clean-session start or the restore of a kept session, and the CONNACK.
#include "messaging/broker_server.h"

#include <cstdio>
#include <random>

#include "core/clock.h"
#include "core/log.h"
#include "messaging/broker_session.h"
#include "messaging/mqtt_codec.h"

namespace messaging {

namespace {

// Compares without an early exit, so the time taken does not tell how much matched.
bool sameSecret(const std::string &a, const std::string &b)
{
    unsigned diff = a.size() == b.size() ? 0U : 1U;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    return diff == 0;
}

} // namespace

bool LocalMQTTServerCheckUser(const BrokerLogin &login, const std::string &aUser, const std::string &aPass)
{
    const bool account = aUser == login.BrokerUser && sameSecret(aPass, login.BrokerPassword);
    const bool Allowed = account || login.AllowAnonymous;
    core::WriteLog(core::LogKind::Mqtt,
                   std::string(Allowed ? "MQTT login allowed, user " : "MQTT login refused, user ") + aUser);
    return Allowed;
}

std::string BrokerServer::assignClientId()
{
    // 3.1.1 clients may leave the id to the server [MQTT-3.1.3-6].
    static std::mt19937_64 random{std::random_device{}()};
    char text[40];
    std::snprintf(text, sizeof text, "auto-%016llX-%llu", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(++m_assignedIds));
    return text;
}

BrokerServer::HandlerResult BrokerServer::handleConnect(BrokerSession &session, mqtt::Connect packet)
{
    BrokerConnection &conn = session.conn();
    conn.level = packet.level; // the CONNACK goes out in the client's level

    const mqtt::ConnackCode idCheck = mqtt::checkClientId(packet);
    if (idCheck != mqtt::ConnackCode::Accepted) {
        session.send(mqtt::Connack{false, idCheck});
        monitor("Refused " + conn.address + ": client id rejected");
        return HandlerResult::Close;
    }

    const std::string aUser = packet.userName.value_or(std::string());
    const std::string aPass = packet.password.value_or(std::string());
    bool Allowed = LocalMQTTServerCheckUser(m_config.login, aUser, aPass);
    events().OnCheckUser(aUser, aPass, Allowed);
    if (!Allowed) {
        const mqtt::ConnackCode code =
            packet.userName ? mqtt::ConnackCode::BadUserNameOrPassword : mqtt::ConnackCode::NotAuthorized;
        session.send(mqtt::Connack{false, code});
        monitor("Refused " + conn.address + " (" + packet.clientId + "): login of user \"" + aUser + "\"");
        return HandlerResult::Close;
    }

    if (packet.clientId.empty())
        packet.clientId = assignClientId();

    // A second connection with the same id replaces the first [MQTT-3.1.4-2].
    if (BrokerSession *old = connectedSession(packet.clientId))
        drop(*old, "Client " + packet.clientId + " taken over by a new connection");

    bool sessionPresent = false;
    std::shared_ptr<SessionState> state = m_store.find(packet.clientId);
    if (state && packet.cleanSession) {
        forgetSession(packet.clientId);
        events().OnDeleteSession(packet.clientId);
        state.reset();
    }
    if (state) {
        sessionPresent = true;
        state->cleanSession = false;
        events().OnRestoreSession(packet.clientId);
    } else {
        state = m_store.create(packet.clientId, packet.cleanSession);
    }

    conn.state = BrokerConnection::State::Connected;
    conn.accepted = true;
    conn.clientId = packet.clientId;
    conn.userName = aUser;
    conn.keepAlive = packet.keepAlive;
    conn.cleanSession = packet.cleanSession;
    conn.will = std::move(packet.will);
    conn.connectedAt = core::UnixNow();
    conn.session = state;
    m_connected[conn.clientId] = &session;

    session.send(mqtt::Connack{sessionPresent, mqtt::ConnackCode::Accepted});
    monitor("New client connected from " + conn.address + " as " + conn.clientId +
            (conn.level == mqtt::ProtocolLevel::V31 ? " (3.1)" : " (3.1.1)"));
    events().OnClientsChange(clientCount());
    if (sessionPresent)
        resendInflight(*state, session);
    return HandlerResult::Ok;
}

} // namespace messaging
