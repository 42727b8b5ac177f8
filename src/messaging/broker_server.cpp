// BrokerServer: listening, accepting, the session list, the client list and the sweep.
#include "messaging/broker_server.h"

#include <algorithm>

#include <QTimer>

#include "messaging/broker_session.h"

namespace messaging {

namespace {

// Owns the sessions from accept to deletion and runs their time limits. incomingConnection puts a
// session in m_sessions, handleConnect enters it in m_connected, endSession takes it out there,
// and socketGone removes it from the lists and schedules its deletion. m_connected, m_held and
// m_toFlush hold plain pointers into the same set, so they must be cleared before a session is
// deleted. A timer started by start() calls sweep at this interval, so a timeout can be noticed up
// to about 250 ms late.
constexpr int SWEEP_INTERVAL_MS = 250;
// A closing socket whose peer does not take the last bytes is dropped after this.
constexpr int64_t CLOSING_TIMEOUT_MS = 5'000;

} // namespace

BrokerServer::BrokerServer(QObject *parent)
    : QTcpServer(parent), m_clock(&core::systemClock()), m_sweepTimer(new QTimer(this))
{
    m_sweepTimer->setInterval(SWEEP_INTERVAL_MS);
    connect(m_sweepTimer, &QTimer::timeout, this, &BrokerServer::sweep);
}

// Does not go through endSession, so no will is published and no client-count hook is called here.
BrokerServer::~BrokerServer()
{
    // Sockets must not call back while the server is half gone.
    for (BrokerSession *session : m_sessions) {
        session->detach();
        delete session;
    }
}

void BrokerServer::setConfig(const BrokerConfig &config)
{
    // The address, port and backlog are read in start() and maxPacketSize when a connection is
    // accepted, so changing those leaves the running listener and existing sessions as they are.
    // Limits such as RetryTime are read at each use.
    m_config = config;
}

void BrokerServer::setEvents(IBrokerEvents *events)
{
    // Null brings back the default hooks, so events() has a target. The object is kept by address
    // and must outlive its use here.
    m_events = events ? events : &m_defaultEvents;
}

void BrokerServer::setClock(core::Clock &clock)
{
    // Sessions store times from the clock in use, and sweep() subtracts them from the current one,
    // so change clocks before there are sessions.
    m_clock = &clock;
}

bool BrokerServer::start()
{
    if (isListening())
        return true;
    // Qt applies the backlog when listening begins, so it has to be set before listen().
    setListenBacklogSize(m_config.listenBacklog);
    if (!listen(m_config.listenAddress, m_config.Port)) {
        events().OnFailure("cannot listen on port " + std::to_string(m_config.Port) + ": " +
                           errorString().toStdString());
        return false;
    }
    m_sweepTimer->start();
    // serverPort() is the port really bound; with a configured port of 0 the system picks one.
    monitor("Broker listening on port " + std::to_string(serverPort()));
    events().OnEnableChange(true);
    return true;
}

void BrokerServer::stop()
{
    if (!isListening() && m_sessions.empty())
        return;
    const bool wasListening = isListening();
    close();
    m_sweepTimer->stop();
    // A copy, because socketGone erases from m_sessions. It deletes with deleteLater, so the
    // pointers in the copy stay valid during the loop.
    const std::vector<BrokerSession *> sessions = m_sessions;
    for (BrokerSession *session : sessions) {
        // Removed before endSession, which would otherwise publish it: stopping the broker sends
        // no wills.
        session->conn().will.reset();
        session->abort(now());
        endSession(*session);
    }
    if (wasListening) {
        monitor("Broker stopped");
        events().OnEnableChange(false);
    }
}

void BrokerServer::incomingConnection(qintptr socketDescriptor)
{
    auto *session = new BrokerSession(*this, static_cast<int>(socketDescriptor), m_config.maxPacketSize, now());
    m_sessions.push_back(session);
    monitor("New connection from " + session->conn().address + ":" + std::to_string(session->conn().port));
}

void BrokerServer::socketGone(BrokerSession &session)
{
    const auto found = std::find(m_sessions.begin(), m_sessions.end(), &session);
    // A repeated call for the same session ends here, before anything is released twice.
    if (found == m_sessions.end())
        return;
    if (!session.conn().ended) {
        if (session.conn().state != BrokerConnection::State::Closing)
            monitor("Client " + session.conn().clientId + " closed the connection");
        // Set before endSession so that connectedSession() no longer offers this client as a
        // receiver while its will is routed.
        session.conn().state = BrokerConnection::State::Closing;
        endSession(session);
    }
    m_sessions.erase(found);
    // Left in either list, the pointer would be used after deletion by releasePublishers or
    // flushWrites.
    m_held.erase(std::remove(m_held.begin(), m_held.end(), &session), m_held.end());
    m_toFlush.erase(std::remove(m_toFlush.begin(), m_toFlush.end(), &session), m_toFlush.end());
    session.detach();
    // Deferred, since this call may come from within one of the session's own functions.
    session.deleteLater();
}

BrokerSession *BrokerServer::connectedSession(const std::string &clientId) const
{
    const auto found = m_connected.find(clientId);
    if (found == m_connected.end())
        return nullptr;
    // A client still listed but no longer Connected counts as absent: deliver() then skips QoS 0
    // messages and queues the others.
    return found->second->conn().state == BrokerConnection::State::Connected ? found->second : nullptr;
}

BrokerClientIdentity BrokerServer::identityOf(const BrokerConnection &conn)
{
    return BrokerClientIdentity{conn.clientId, conn.loopback};
}

std::vector<BrokerClientInfo> BrokerServer::clients() const
{
    std::vector<BrokerClientInfo> list;
    for (const auto &[clientId, session] : m_connected) {
        const BrokerConnection &conn = session->conn();
        BrokerClientInfo info;
        info.clientId = clientId;
        info.address = conn.address;
        info.port = conn.port;
        info.userName = conn.userName;
        info.connectedAt = conn.connectedAt;
        info.level = conn.level;
        info.cleanSession = conn.cleanSession;
        info.keepAlive = conn.keepAlive;
        info.retryTime = m_config.RetryTime;
        info.maxRetries = m_config.MaxRetries;
        if (conn.session) {
            // Subscriptions belong to the kept session state, so a returning client shows those
            // from its earlier connection too.
            for (const auto &[filter, qos] : conn.session->subscriptions)
                info.subscriptions.push_back(BrokerSubscriptionInfo{filter, qos});
        }
        list.push_back(std::move(info));
    }
    return list;
}

int BrokerServer::clientCount() const
{
    // Counts accepted clients, not open sockets. When one of three clients is taken over,
    // OnClientsChange reports 2 and then 3.
    return static_cast<int>(m_connected.size());
}

void BrokerServer::publish(const mqtt::Publish &message)
{
    // The empty sender id matches no connected client, as handleConnect assigns an id where none
    // was given, so LocalBounce excludes nobody. The result is ignored because there is no
    // publisher to hold.
    route(message, std::string());
}

void BrokerServer::sweep()
{
    const int64_t nowMs = now();
    const std::vector<BrokerSession *> sessions = m_sessions;
    for (BrokerSession *session : sessions) {
        BrokerConnection &conn = session->conn();
        if (conn.state != BrokerConnection::State::Closing && session->unsentBytes() > 0 &&
            nowMs - session->lastWriteProgressMs() > m_config.stallTimeoutMs) {
            drop(*session, "Client " + conn.clientId + " does not read what it is sent");
            continue;
        }
        switch (conn.state) {
        case BrokerConnection::State::New:
            if (nowMs - conn.acceptedMs > m_config.connectTimeoutMs)
                drop(*session, "no CONNECT from " + conn.address + " in time");
            break;
        // Both sides are doubled to keep the factor 1.5 in whole numbers. With a keep-alive of 60
        // the bound is 180000, so 90000 ms of silence passes and 90001 ms drops the client. A
        // keep-alive of 0 turns the check off.
        case BrokerConnection::State::Connected:
            // The client must send something within 1.5 x its keep-alive [MQTT-3.1.2-24]; a
            // held client's packets may lie unread in its socket.
            if (conn.keepAlive > 0 && !session->holdingPublications() &&
                (nowMs - conn.lastReceivedMs) * 2 > int64_t{conn.keepAlive} * 3000)
                drop(*session, "Client " + conn.clientId + " missed its keep-alive");
            else
                retryInflight(*session, nowMs);
            // Repeated here because stalled() can turn true just by time passing, with no socket
            // event to call checkRoom. After a drop above, endSession has cleared conn.session.
            if (conn.session)
                checkRoom(*conn.session, session);
            break;
        case BrokerConnection::State::Closing:
            // Measured from the start of closing, regardless of write progress; the stall check
            // above leaves Closing sessions out.
            if (nowMs - conn.closingSinceMs > CLOSING_TIMEOUT_MS)
                session->abort(nowMs);
            break;
        }
    }
    // Held publishers whose subscribers all went away (unsubscribed, taken over) go on.
    if (!m_held.empty() && std::none_of(m_sessions.begin(), m_sessions.end(), [](BrokerSession *s) {
            // One subscriber still pushing back keeps the whole list held, as m_held does not
            // record who caused which hold.
            return s->conn().session && s->conn().session->pushingBack;
        }))
        releasePublishers();
}

void BrokerServer::queueFlush(BrokerSession &session)
{
    m_toFlush.push_back(&session);
    // One posted call serves the sessions queued until it runs, so their writes are gathered.
    if (m_flushPosted)
        return;
    m_flushPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before flushing, so a session queued meanwhile can post a new call; if the
            // loop has already served it, that call finds an empty list.
            m_flushPosted = false;
            flushWrites();
        },
        Qt::QueuedConnection);
}

void BrokerServer::flushWrites()
{
    // A write can end a session (peer gone), which takes it off the list.
    while (!m_toFlush.empty()) {
        BrokerSession *session = m_toFlush.back();
        // Taken off before flush(), which may lead to socketGone changing this list; for the same
        // reason the loop holds no iterator.
        m_toFlush.pop_back();
        session->flush();
    }
}

void BrokerServer::monitor(const std::string &text)
{
    events().OnMon(text);
}

} // namespace messaging
