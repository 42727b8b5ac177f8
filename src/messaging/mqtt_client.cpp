// MqttClient: connection life cycle, packet handling, QoS handshakes, keep-alive and
// reconnects.
#include "messaging/mqtt_client.h"

#include <algorithm>

#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include "messaging/mqtt_codec.h"
#include "messaging/mqtt_topic.h"

namespace messaging {

namespace {

// Runs one MQTT connection as a state machine, moved along by socket signals and a periodic tick.
// connectNow opens the socket, onConnected sends CONNECT, and an accepted CONNACK brings the
// client Online; linkLost leads to Waiting, from where tick connects again. Received bytes pass
// through the framer to handlePacket, which hands each decoded packet to its handler. QoS 1 and 2
// publications live in m_outgoing, where pump starts them, handleAck advances them and resend
// repeats them. Signal handlers may call back into the client, so m_state is set before signals
// and tested again after some of them.
constexpr int TICK_INTERVAL_MS = 250;
// The ping goes out this long before the keep-alive runs out, so that a tick's lateness
// never makes the broker wait longer than the keep-alive.
constexpr int64_t PING_LEAD_MS = 2 * TICK_INTERVAL_MS;

} // namespace

MqttClient::MqttClient(QObject *parent)
    : QObject(parent), m_clock(&core::systemClock()), m_socket(new QTcpSocket(this)), m_timer(new QTimer(this))
{
    m_timer->setInterval(TICK_INTERVAL_MS);
    connect(m_timer, &QTimer::timeout, this, &MqttClient::tick);
    connect(m_socket, &QTcpSocket::connected, this, &MqttClient::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &MqttClient::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &MqttClient::onSocketGone);
    // A connect attempt that fails reports an error but no disconnected(), so it must reach
    // onSocketGone from here. When both signals arrive for one drop, the second finds the state
    // already changed and is ignored.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            onSocketGone();
    });
}

MqttClient::~MqttClient()
{
    // The socket is a child object, destroyed by the QObject base after this class's members are
    // gone. Closing an open socket at that point can still emit signals, which must no longer
    // reach this object.
    m_socket->disconnect(this);
}

void MqttClient::setConfig(const MqttClientConfig &config)
{
    m_config = config;
}

void MqttClient::setClock(core::Clock &clock)
{
    m_clock = &clock;
}

// The will travels inside CONNECT, so a change during an open connection takes effect with the
// next one.
void MqttClient::setWill(std::optional<mqtt::Will> will)
{
    m_will = std::move(will);
}

void MqttClient::start()
{
    if (m_enabled)
        return;
    m_enabled = true;
    m_attempts = 0;
    m_timer->start();
    emit OnEnableChange(true);
    // A handler of OnEnableChange may already have called stop(), in which case no connection may
    // be opened.
    if (m_enabled)
        connectNow();
}

// Leaves m_outgoing and the subscription list alone, so unfinished QoS 1 and 2 messages go out
// after a later start().
void MqttClient::stop()
{
    if (!m_enabled)
        return;
    const bool wasOnline = m_state == State::Online;
    if (wasOnline)
        send(mqtt::EmptyPacket{mqtt::PacketType::Disconnect});
    // Set before the socket closes, so that onSocketGone does not take the wanted close for a lost
    // link and schedule a reconnect. The DISCONNECT above does not depend on it, since send looks
    // at the socket's state and not at m_state.
    m_state = State::Disabled;
    m_enabled = false;
    m_timer->stop();
    if (wasOnline)
        m_socket->disconnectFromHost(); // after the DISCONNECT is out
    else
        m_socket->abort();
    if (wasOnline)
        emit OnOffline(true);
    emit OnEnableChange(false);
}

void MqttClient::dropConnection()
{
    // While Waiting or Disabled there is no link to drop, and calling linkLost would count another
    // attempt and push the retry time back.
    if (m_state == State::Connecting || m_state == State::Handshake || m_state == State::Online)
        linkLost("connection closed by the client");
}

void MqttClient::connectNow()
{
    // Has to come before the change to Connecting: a disconnected() signal from the old socket
    // would otherwise count as the failure of the new attempt.
    m_socket->abort();
    // Half a packet left over from the old connection would corrupt the new stream. The pending
    // subscribe and unsubscribe ids go too, since their replies cannot arrive any more; m_outgoing
    // and m_incomingQos2 stay, because QoS handshakes may continue across connections.
    m_framer = mqtt::MqttFramer();
    m_pendingSubscribes.clear();
    m_pendingUnsubscribes.clear();
    m_pingOutstanding = false;
    m_state = State::Connecting;
    m_connectStartedMs = now();
    emit OnMon("Connecting to " + m_config.Host + ":" + std::to_string(m_config.Port));
    m_socket->connectToHost(QString::fromStdString(m_config.Host), m_config.Port);
}

void MqttClient::onConnected()
{
    if (m_state != State::Connecting)
        return;
    // Emitted before the packet is built, so that a will set by a directly connected handler is
    // still read into this CONNECT. The handler may also stop the client, hence the second test of
    // the state.
    emit OnClientID();
    if (m_state != State::Connecting)
        return;
    mqtt::Connect packet;
    packet.level = m_config.level;
    packet.clientId = m_config.ClientID;
    packet.cleanSession = m_config.Clean;
    packet.keepAlive = m_config.KeepAlive;
    packet.will = m_will;
    // A password is sent only along with a user name, as MQTT 3.1.1 does not allow one alone.
    if (!m_config.userName.empty()) {
        packet.userName = m_config.userName;
        packet.password = m_config.password;
    }
    m_state = State::Handshake;
    send(packet);
}

void MqttClient::onReadyRead()
{
    const QByteArray bytes = m_socket->readAll();
    if (m_state != State::Handshake && m_state != State::Online)
        return;
    m_framer.append(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    // One read may hold several packets or just part of one. The state is tested before each frame
    // because handling the previous one may have ended the connection, and the bytes behind it
    // must then be left alone.
    while (m_state == State::Handshake || m_state == State::Online) {
        const mqtt::FrameResult result = m_framer.next();
        if (result.status == mqtt::FrameStatus::Incomplete)
            break;
        if (result.status == mqtt::FrameStatus::Malformed) {
            linkLost("malformed packet from the broker");
            break;
        }
        handlePacket(result.frame);
    }
}

void MqttClient::onSocketGone()
{
    if (m_state != State::Connecting && m_state != State::Handshake && m_state != State::Online)
        return;
    // UnknownSocketError is what error() returns when no error was recorded, so it counts as an
    // ordinary close by the other side.
    const bool peerClosed = m_socket->error() == QAbstractSocket::RemoteHostClosedError ||
                            m_socket->error() == QAbstractSocket::UnknownSocketError;
    linkLost(peerClosed ? std::string("connection closed by the broker") : m_socket->errorString().toStdString());
}

void MqttClient::handlePacket(const mqtt::Frame &frame)
{
    // Goes out before decoding, so listeners also see the header of a packet that is then
    // rejected. A first byte of 0x34, a PUBLISH with flags 4, gives QoS 2. In other packet types
    // these bits are not a QoS: a PUBREL, 0x62, reports 1.
    emit OnHeader(frame.type(),
                  static_cast<uint8_t>((frame.flags() & mqtt::PUBLISH_FLAG_QOS_MASK) >> mqtt::PUBLISH_FLAG_QOS_SHIFT));
    const mqtt::Decoded decoded = mqtt::decodePacket(frame, m_config.level);
    if (decoded.status != mqtt::DecodeStatus::Ok) {
        linkLost(std::string("malformed ") + mqtt::packetTypeName(frame.type()) + " from the broker");
        return;
    }
    if (m_state == State::Handshake && frame.type() != mqtt::PacketType::Connack) {
        linkLost(std::string("expected CONNACK, got ") + mqtt::packetTypeName(frame.type()));
        return;
    }
    switch (frame.type()) {
    case mqtt::PacketType::Connack:
        if (m_state != State::Handshake) {
            linkLost("second CONNACK");
            return;
        }
        handleConnack(std::get<mqtt::Connack>(decoded.packet));
        return;
    case mqtt::PacketType::Publish:
        handlePublish(std::get<mqtt::Publish>(decoded.packet));
        return;
    case mqtt::PacketType::Puback:
    case mqtt::PacketType::Pubrec:
    case mqtt::PacketType::Pubrel:
    case mqtt::PacketType::Pubcomp:
    case mqtt::PacketType::Unsuback:
        handleAck(std::get<mqtt::PacketIdOnly>(decoded.packet));
        return;
    case mqtt::PacketType::Suback:
        handleSuback(std::get<mqtt::Suback>(decoded.packet));
        return;
    case mqtt::PacketType::Pingresp:
        m_pingOutstanding = false;
        return;
    // Packets that only a client may send, such as SUBSCRIBE or PINGREQ, end up here and cost the
    // connection.
    default:
        linkLost(std::string("unexpected ") + mqtt::packetTypeName(frame.type()) + " from the broker");
        return;
    }
}

void MqttClient::handleConnack(const mqtt::Connack &packet)
{
    // A refusal is treated like any other drop: it counts as an attempt and is retried after
    // RetryTime.
    if (packet.code != mqtt::ConnackCode::Accepted) {
        linkLost(mqtt::connackText(packet.code));
        return;
    }
    // Must precede OnOnline, because publish, subscribe and pump test for Online and a handler may
    // call them. Resetting m_attempts here makes MaxRetries count failures in a row, not in total.
    m_state = State::Online;
    m_attempts = 0;
    if (!packet.sessionPresent)
        m_incomingQos2.clear(); // the broker starts afresh and will not send PUBREL for them
    emit OnMon("Connected to " + m_config.Host + ":" + std::to_string(m_config.Port) + " as " + m_config.ClientID);
    emit OnOnline();
    if (m_state != State::Online)
        return;
    if (m_config.AutoSubscribe && !m_subscriptions.empty()) {
        std::vector<mqtt::TopicRequest> all;
        for (const ClientSubscription &subscription : m_subscriptions)
            all.push_back(mqtt::TopicRequest{subscription.filter, subscription.qos});
        sendSubscribe(all);
    }
    // The order matters: resendInflight repeats everything that is past Queued, so running pump
    // first would send the newly started messages twice.
    resendInflight();
    pump();
}

// OnMsg is emitted before the acknowledgement is sent. If a handler closes the connection
// meanwhile, send drops the acknowledgement, and the broker may deliver the message again.
void MqttClient::handlePublish(const mqtt::Publish &packet)
{
    switch (packet.qos) {
    case mqtt::Qos::AtMostOnce:
        emit OnMsg(packet.topic, packet.payload, packet.qos, packet.retain);
        break;
    case mqtt::Qos::AtLeastOnce:
        emit OnMsg(packet.topic, packet.payload, packet.qos, packet.retain);
        send(mqtt::PacketIdOnly{mqtt::PacketType::Puback, packet.packetId});
        break;
    case mqtt::Qos::ExactlyOnce:
        // Passed on once; a resent PUBLISH before the PUBREL is only acknowledged again.
        if (m_incomingQos2.insert(packet.packetId).second)
            emit OnMsg(packet.topic, packet.payload, packet.qos, packet.retain);
        send(mqtt::PacketIdOnly{mqtt::PacketType::Pubrec, packet.packetId});
        break;
    }
}

void MqttClient::handleAck(const mqtt::PacketIdOnly &packet)
{
    // Matches the stage as well as the id, so a late or repeated acknowledgement that does not fit
    // the current step finds nothing and cannot complete a message early.
    const auto findStage = [this, &packet](Outgoing::Stage stage) {
        return std::find_if(m_outgoing.begin(), m_outgoing.end(), [&](const Outgoing &out) {
            return out.stage == stage && out.publish.packetId == packet.packetId;
        });
    };
    switch (packet.type) {
    case mqtt::PacketType::Puback:
    case mqtt::PacketType::Pubcomp: {
        // The last step of the QoS 1 or the QoS 2 handshake: the message is done.
        const auto found = findStage(packet.type == mqtt::PacketType::Puback ? Outgoing::Stage::AwaitPuback
                                                                             : Outgoing::Stage::AwaitPubcomp);
        if (found != m_outgoing.end()) {
            m_outgoing.erase(found);
            // The finished message freed a place in the in-flight window, so a queued one may
            // start.
            pump();
        }
        break;
    }
    case mqtt::PacketType::Pubrec: {
        const auto found = findStage(Outgoing::Stage::AwaitPubrec);
        if (found != m_outgoing.end()) {
            found->stage = Outgoing::Stage::AwaitPubcomp;
            found->sentMs = now();
        }
        // Sent even when no message matches, as with a repeated PUBREC whose message has already
        // moved on to AwaitPubcomp. The broker needs the PUBREL to finish its side.
        send(mqtt::PacketIdOnly{mqtt::PacketType::Pubrel, packet.packetId});
        break;
    }
    case mqtt::PacketType::Pubrel:
        m_incomingQos2.erase(packet.packetId);
        // Answered even for an unknown id: if an earlier PUBCOMP was lost, the broker repeats its
        // PUBREL after the id has been erased.
        send(mqtt::PacketIdOnly{mqtt::PacketType::Pubcomp, packet.packetId});
        break;
    case mqtt::PacketType::Unsuback:
        m_pendingUnsubscribes.erase(packet.packetId);
        break;
    default:
        break;
    }
}

// SUBACK carries no filter names, only return codes in the order of the request, so they are
// paired with the list that sendSubscribe stored under the packet id.
void MqttClient::handleSuback(const mqtt::Suback &packet)
{
    const auto pending = m_pendingSubscribes.find(packet.packetId);
    if (pending == m_pendingSubscribes.end())
        return;
    // Taken out of the map before any signal is emitted, so a handler of OnFailure can subscribe
    // again without disturbing this loop. The entry is also looked up anew for each filter, since
    // it may have been unsubscribed in the meantime.
    const std::vector<std::string> filters = std::move(pending->second);
    m_pendingSubscribes.erase(pending);
    for (size_t i = 0; i < filters.size() && i < packet.returnCodes.size(); ++i) {
        const auto entry = std::find_if(m_subscriptions.begin(), m_subscriptions.end(),
                                        [&](const ClientSubscription &s) { return s.filter == filters[i]; });
        if (entry == m_subscriptions.end())
            continue;
        if (packet.returnCodes[i] == mqtt::SUBACK_FAILURE) {
            entry->acked = false;
            emit OnFailure("subscription refused: " + filters[i]);
        } else {
            entry->acked = true;
            // The granted QoS replaces the requested one, so a later AutoSubscribe asks for the
            // granted level.
            entry->qos = static_cast<mqtt::Qos>(packet.returnCodes[i]);
        }
    }
}

// The common way out for refusals, time-outs, protocol errors and socket drops.
void MqttClient::linkLost(const std::string &reason)
{
    const bool wasOnline = m_state == State::Online;
    m_state = State::Waiting; // before abort(), whose signals then find nothing to do
    m_socket->abort();
    // With a clean session the broker forgets the subscriptions when the connection ends;
    // otherwise it keeps them and acked remains valid.
    if (m_config.Clean) {
        for (ClientSubscription &subscription : m_subscriptions)
            subscription.acked = false;
    }
    if (!reason.empty())
        emit OnFailure(reason);
    if (wasOnline)
        emit OnOffline(false);
    scheduleRetry();
}

void MqttClient::scheduleRetry()
{
    // Handlers of the signals in linkLost may have stopped or restarted the client, and then no
    // retry may be planned.
    if (!m_enabled || m_state != State::Waiting)
        return;
    ++m_attempts;
    // With MaxRetries 8, failures 1 to 8 each plan a reconnect and the ninth disables the client.
    // start() and an accepted CONNACK set the count back to 0.
    if (m_config.MaxRetries > 0 && m_attempts > m_config.MaxRetries) {
        emit OnFailure("no connection after " + std::to_string(m_config.MaxRetries) + " retries");
        disable();
        return;
    }
    m_retryAtMs = now() + int64_t{std::max(m_config.RetryTime, 0)} * 1000;
    emit OnMon("Reconnect in " + std::to_string(m_config.RetryTime) + " s");
}

// The counterpart of stop() for giving up: there is no connection left to take leave of, so
// neither DISCONNECT nor OnOffline is issued.
void MqttClient::disable()
{
    m_enabled = false;
    m_state = State::Disabled;
    m_timer->stop();
    m_socket->abort();
    emit OnEnableChange(false);
}

void MqttClient::tick()
{
    const int64_t nowMs = now();
    switch (m_state) {
    case State::Disabled:
        return;
    case State::Connecting:
    case State::Handshake:
        // Connecting and Handshake share one start time, so the limit covers both together. It
        // also catches a broker that accepts the TCP connection but does not answer CONNECT.
        if (nowMs - m_connectStartedMs > m_config.connectTimeoutMs)
            linkLost("no connection to the broker in time");
        return;
    case State::Waiting:
        if (nowMs >= m_retryAtMs)
            connectNow();
        return;
    case State::Online:
        break;
    }

    // Counted from the last packet sent, since the broker judges the keep-alive by what it
    // receives; incoming traffic does not postpone the ping. With KeepAlive 10, a ping is due
    // after 9500 ms of sending nothing, and the link is given up if no PINGRESP has come 10000 ms
    // after it.
    const int64_t keepAliveMs = int64_t{m_config.KeepAlive} * 1000;
    if (keepAliveMs > 0) {
        if (m_pingOutstanding && nowMs - m_pingSentMs >= keepAliveMs) {
            linkLost("no PINGRESP within the keep-alive");
            return;
        }
        if (!m_pingOutstanding && nowMs - m_lastSentMs >= std::max<int64_t>(keepAliveMs - PING_LEAD_MS, 0)) {
            send(mqtt::EmptyPacket{mqtt::PacketType::Pingreq});
            m_pingOutstanding = true;
            m_pingSentMs = nowMs;
        }
    }

    // A RetryTime of 0 or less turns timed resends off; unfinished messages are then repeated only
    // after a reconnect.
    const int64_t retryMs = int64_t{m_config.RetryTime} * 1000;
    if (retryMs > 0) {
        for (Outgoing &out : m_outgoing) {
            if (out.stage != Outgoing::Stage::Queued && nowMs - out.sentMs >= retryMs)
                resend(out, nowMs);
        }
    }
}

bool MqttClient::publish(const std::string &topic, const std::string &message, mqtt::Qos qos, bool retain)
{
    // The 4 covers the two-byte topic length and the two-byte packet id that share the remaining
    // length with topic and payload. QoS 0 has no id, so for it the limit is two bytes stricter
    // than necessary.
    if (!mqtt::isValidTopicName(topic) || message.size() + topic.size() + 4 > mqtt::MAX_REMAINING_LENGTH)
        return false;
    mqtt::Publish packet;
    packet.topic = topic;
    packet.payload = message;
    packet.qos = qos;
    packet.retain = retain;
    if (qos == mqtt::Qos::AtMostOnce) {
        if (m_state != State::Online)
            return false;
        send(packet);
    } else {
        // m_outgoing holds in-flight messages as well as waiting ones, so both count towards
        // maxQueued.
        if (m_outgoing.size() >= m_config.maxQueued)
            return false;
        m_outgoing.push_back(Outgoing{packet, Outgoing::Stage::Queued, 0});
        pump();
    }
    // Reached only once the message was sent or queued. A QoS 1 or 2 message therefore bounces at
    // once even while offline.
    if (m_config.LocalBounce) {
        const bool ours = std::any_of(m_subscriptions.begin(), m_subscriptions.end(), [&](const ClientSubscription &s) {
            return mqtt::topicMatchesFilter(s.filter, topic);
        });
        if (ours)
            emit OnMsg(topic, message, qos, retain);
    }
    return true;
}

// Invalid filters are skipped without a report. Known ones are replaced and lose acked until the
// new SUBACK. While offline only the list changes, and it reaches the broker on connecting only if
// AutoSubscribe is set.
void MqttClient::subscribe(const std::vector<mqtt::TopicRequest> &topics)
{
    std::vector<mqtt::TopicRequest> valid;
    for (const mqtt::TopicRequest &request : topics) {
        if (!mqtt::isValidTopicFilter(request.filter))
            continue;
        const auto entry = std::find_if(m_subscriptions.begin(), m_subscriptions.end(),
                                        [&](const ClientSubscription &s) { return s.filter == request.filter; });
        if (entry == m_subscriptions.end())
            m_subscriptions.push_back(ClientSubscription{request.filter, request.qos, false});
        else
            *entry = ClientSubscription{request.filter, request.qos, false};
        valid.push_back(request);
    }
    if (m_state == State::Online && !valid.empty())
        sendSubscribe(valid);
}

void MqttClient::unsubscribe(const std::vector<std::string> &filters)
{
    std::vector<std::string> valid;
    for (const std::string &filter : filters) {
        if (!mqtt::isValidTopicFilter(filter))
            continue;
        // The entry goes at once, without waiting for UNSUBACK. The stored packet id serves only
        // to keep nextPacketId from reusing it before the reply.
        std::erase_if(m_subscriptions, [&](const ClientSubscription &s) { return s.filter == filter; });
        valid.push_back(filter);
    }
    if (m_state == State::Online && !valid.empty()) {
        const uint16_t packetId = nextPacketId();
        m_pendingUnsubscribes.insert(packetId);
        send(mqtt::Unsubscribe{packetId, valid});
    }
}

std::vector<ClientSubscription> MqttClient::subscriptions() const
{
    return m_subscriptions;
}

void MqttClient::send(const mqtt::Packet &packet)
{
    // Packets are dropped silently without a connection. QoS 1 and 2 messages survive this,
    // because they stay in m_outgoing and are resent later.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const std::string bytes = mqtt::encodePacket(packet, m_config.level);
    m_socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    m_lastSentMs = now();
}

void MqttClient::sendSubscribe(const std::vector<mqtt::TopicRequest> &topics)
{
    const uint16_t packetId = nextPacketId();
    std::vector<std::string> filters;
    for (const mqtt::TopicRequest &request : topics)
        filters.push_back(request.filter);
    m_pendingSubscribes[packetId] = std::move(filters);
    send(mqtt::Subscribe{packetId, topics});
}

// Starts queued messages in the order they were published until maxInflight are unacknowledged.
// With a limit of 20, 18 in flight and 5 queued, two go out and three wait for handleAck to free a
// place.
void MqttClient::pump()
{
    if (m_state != State::Online)
        return;
    size_t inflight = static_cast<size_t>(std::count_if(m_outgoing.begin(), m_outgoing.end(), [](const Outgoing &out) {
        return out.stage != Outgoing::Stage::Queued;
    }));
    for (Outgoing &out : m_outgoing) {
        if (inflight >= m_config.maxInflight)
            break;
        if (out.stage != Outgoing::Stage::Queued)
            continue;
        out.publish.packetId = nextPacketId();
        out.stage =
            out.publish.qos == mqtt::Qos::AtLeastOnce ? Outgoing::Stage::AwaitPuback : Outgoing::Stage::AwaitPubrec;
        out.sentMs = now();
        send(out.publish);
        ++inflight;
    }
}

void MqttClient::resendInflight()
{
    const int64_t nowMs = now();
    for (Outgoing &out : m_outgoing) {
        if (out.stage != Outgoing::Stage::Queued)
            resend(out, nowMs);
    }
}

void MqttClient::resend(Outgoing &out, int64_t nowMs)
{
    // PUBLISH with DUP, or PUBREL, as the handshake stands.
    out.sentMs = nowMs;
    // The broker's PUBREC has shown that it holds the message, so only the PUBREL is repeated;
    // another PUBLISH could be taken for a new message.
    if (out.stage == Outgoing::Stage::AwaitPubcomp) {
        send(mqtt::PacketIdOnly{mqtt::PacketType::Pubrel, out.publish.packetId});
    } else {
        mqtt::Publish again = out.publish;
        again.dup = true;
        send(again);
    }
}

bool MqttClient::packetIdInUse(uint16_t id) const
{
    if (m_pendingSubscribes.count(id) || m_pendingUnsubscribes.count(id))
        return true;
    return std::any_of(m_outgoing.begin(), m_outgoing.end(), [id](const Outgoing &out) {
        // Queued messages do not count, as they get their id only when pump sends them.
        return out.stage != Outgoing::Stage::Queued && out.publish.packetId == id;
    });
}

// Ids run from 1 to 65535 and then start at 1 again, leaving out 0, which MQTT does not allow. Ids
// still awaiting a reply are passed over, so that an acknowledgement cannot be matched to the
// wrong request.
uint16_t MqttClient::nextPacketId()
{
    for (int tries = 0; tries < 65535; ++tries) {
        m_lastPacketId = static_cast<uint16_t>(m_lastPacketId == 65535 ? 1 : m_lastPacketId + 1);
        if (!packetIdInUse(m_lastPacketId))
            break;
    }
    return m_lastPacketId;
}

} // namespace messaging
