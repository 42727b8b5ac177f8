// BrokerSession: socket, buffers, framer and connection record of one broker client.
#include "messaging/broker_session.h"

#include <array>
#include <cerrno>

#include <QEvent>
#include <QHostAddress>
#include <QSocketNotifier>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "messaging/broker_server.h"
#include "messaging/mqtt_codec.h"

namespace messaging {

namespace {

// Held packets of a client under push back, at most; then its socket is not read.
constexpr size_t READ_AHEAD = 64 * 1024;
// Bytes read from one socket per readiness event, so that one busy client does not keep
// the others waiting.
constexpr size_t READ_BUDGET = 256 * 1024;
// Buffers grown past this are given back once empty, so idle clients stay small.
constexpr size_t KEEP_CAPACITY = 4 * 1024;

// Acknowledgements must pass during a hold because they can free room in this client's own queue,
// for which other publishers may be waiting. Everything else, DISCONNECT and SUBSCRIBE included,
// waits so that it keeps its place behind the held publications.
bool passesHold(mqtt::PacketType type)
{
    switch (type) {
    case mqtt::PacketType::Puback:
    case mqtt::PacketType::Pubrec:
    case mqtt::PacketType::Pubrel:
    case mqtt::PacketType::Pubcomp:
    case mqtt::PacketType::Pingreq:
        return true;
    default:
        return false;
    }
}

// clear() normally keeps the capacity, so a large buffer is swapped with an empty temporary to
// give its memory back.
void releaseIfLarge(std::string &buffer)
{
    if (buffer.capacity() > KEEP_CAPACITY)
        std::string().swap(buffer);
    else
        buffer.clear();
}

} // namespace

// Calls the session straight from the notifier's event, without a signal connection (which
// costs an idle client a few hundred bytes).
class BrokerSession::Notifier : public QSocketNotifier
{
public:
    Notifier(BrokerSession &session, int descriptor, Type type)
        : QSocketNotifier(descriptor, type, &session), m_session(session)
    {
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::SockAct)
            return QSocketNotifier::event(e);
        if (type() == QSocketNotifier::Read)
            m_session.onReadable();
        else
            m_session.onWritable();
        return true;
    }

private:
    BrokerSession &m_session;
};

BrokerSession::BrokerSession(BrokerServer &server, int descriptor, size_t maxPacketSize, int64_t nowMs)
    : QObject(&server)
    , m_server(server)
    , m_fd(descriptor)
    , m_readNotifier(new Notifier(*this, descriptor, QSocketNotifier::Read))
    , m_writeNotifier(nullptr)
    , m_framer(maxPacketSize)
{
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    // Nagle's delay is turned off: output is already gathered per socket event, so small replies
    // need not wait for more data.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    m_conn.acceptedMs = nowMs;
    m_conn.lastReceivedMs = nowMs;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // If the peer cannot be read, address stays empty, port 0 and loopback false, so an unknown
    // peer does not count as local.
    if (::getpeername(m_fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0) {
        QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        if (mapped && address.protocol() == QAbstractSocket::IPv6Protocol)
            address = QHostAddress(v4);
        m_conn.address = address.toString().toStdString();
        m_conn.loopback = address.isLoopback();
        m_conn.port = peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port)
                                                 : ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
    }
}

BrokerSession::~BrokerSession()
{
    closeDescriptor();
}

void BrokerSession::send(const mqtt::Packet &packet)
{
    if (m_fd < 0 || m_writeShut)
        return;
    // Progress time restarts when the buffer goes from empty to filled. Otherwise a client idle
    // for an hour would look stalled for an hour at its next packet.
    if (unsentBytes() == 0)
        m_lastWriteProgressMs = m_server.now();
    m_out += mqtt::encodePacket(packet, m_conn.level);
    // Written with whatever else this socket event produces.
    if (!m_dirty && !waitingForWritable()) {
        m_dirty = true;
        m_server.queueFlush(*this);
    }
}

void BrokerSession::flush()
{
    // Cleared before writing, so that a send() made from sessionWritten() can queue the session
    // again.
    m_dirty = false;
    if (m_fd >= 0 && unsentBytes() > 0)
        onWritable();
}

void BrokerSession::close(int64_t nowMs)
{
    // Only the first call sets closingSinceMs; repeated calls do not extend the closing time.
    if (m_conn.state != BrokerConnection::State::Closing) {
        m_conn.state = BrokerConnection::State::Closing;
        m_conn.closingSinceMs = nowMs;
    }
    if (m_fd < 0)
        return;
    // Read on to the peer's end of stream, throwing the bytes away.
    m_readNotifier->setEnabled(true);
    // With bytes still unsent, onWritable() calls finishClose() once the buffer is empty.
    if (unsentBytes() == 0)
        finishClose();
}

void BrokerSession::abort(int64_t nowMs)
{
    if (m_conn.state != BrokerConnection::State::Closing) {
        m_conn.state = BrokerConnection::State::Closing;
        m_conn.closingSinceMs = nowMs;
    }
    if (m_fd < 0)
        return;
    closeDescriptor();
    m_server.socketGone(*this);
}

void BrokerSession::detach()
{
    m_readNotifier->setEnabled(false);
    watchWritable(false);
}

void BrokerSession::holdPublications()
{
    // Takes effect at the next frame processInput() looks at; the frame being dispatched now is
    // not interrupted.
    m_holding = true;
}

void BrokerSession::releasePublications()
{
    if (!m_holding)
        return;
    m_holding = false;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The call is queued, so the socket may have closed or a new hold begun in the
            // meantime. processInput() can start a hold too, hence the second test before reading
            // resumes.
            if (m_fd < 0 || m_holding)
                return;
            processInput();
            if (m_fd >= 0 && !m_holding)
                m_readNotifier->setEnabled(true);
        },
        Qt::QueuedConnection);
}

void BrokerSession::onReadable()
{
    readInput();
    m_server.flushWrites();
}

void BrokerSession::readInput()
{
    std::array<char, 16 * 1024> chunk;
    // Bytes left over when the budget runs out make the notifier fire again, after other sockets
    // have had their turn.
    size_t budget = READ_BUDGET;
    while (m_fd >= 0 && budget > 0) {
        if (m_holding && m_conn.state != BrokerConnection::State::Closing && m_heldBytes >= READ_AHEAD) {
            // A client that others wait for (it owes acknowledgements) is let through, or
            // two clients publishing to each other would wait for ever.
            if (!m_server.owesAcknowledgements(*this)) {
                m_readNotifier->setEnabled(false);
                return;
            }
            // Each pass dispatches at least one held packet, even if that packet starts a new
            // hold, so this loop moves forward until less than READ_AHEAD is held or the session
            // closes.
            m_holding = false;
            processInput();
            continue;
        }
        const ssize_t got = ::recv(m_fd, chunk.data(), chunk.size(), 0);
        if (got > 0) {
            budget -= std::min(budget, static_cast<size_t>(got));
            m_conn.lastReceivedMs = m_server.now();
            if (m_conn.state == BrokerConnection::State::Closing)
                continue;
            m_framer.append(std::string_view(chunk.data(), static_cast<size_t>(got)));
            processInput();
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        peerGone(); // end of stream or a socket error
        return;
    }
}

void BrokerSession::processInput()
{
    while (m_fd >= 0 && m_conn.state != BrokerConnection::State::Closing) {
        if (!m_holding && m_heldHead < m_held.size()) {
            // The frame is moved out before dispatch because dispatch may close the socket, which
            // empties m_held. Advancing m_heldHead avoids shifting the rest of the vector for each
            // packet.
            mqtt::Frame frame = std::move(m_held[m_heldHead++]);
            m_heldBytes -= std::min(m_heldBytes, frame.body.size() + 2);
            if (m_heldHead == m_held.size()) {
                std::vector<mqtt::Frame>().swap(m_held);
                m_heldHead = 0;
                m_heldBytes = 0;
            }
            passFrame(frame);
            continue;
        }
        mqtt::FrameResult result = m_framer.next();
        if (result.status == mqtt::FrameStatus::Incomplete)
            break;
        if (result.status == mqtt::FrameStatus::Malformed) {
            m_server.protocolError(*this, "malformed or oversized packet");
            break;
        }
        if (m_holding && !passesHold(result.frame.type())) {
            // The extra 2 stands for the smallest fixed header, so packets with empty bodies count
            // too. With 100-byte bodies each counts 102, and the 643rd reaches the 65536 limit.
            // The subtraction above must use the same sum.
            m_heldBytes += result.frame.body.size() + 2;
            m_held.push_back(std::move(result.frame));
            continue;
        }
        passFrame(result.frame);
    }
}

bool BrokerSession::passFrame(const mqtt::Frame &frame)
{
    m_server.dispatch(*this, frame);
    return m_fd >= 0 && m_conn.state != BrokerConnection::State::Closing;
}

void BrokerSession::onWritable()
{
    while (m_fd >= 0 && m_outOffset < m_out.size()) {
        // MSG_NOSIGNAL makes a write to a broken connection return an error instead of raising
        // SIGPIPE, which would end the process by default.
        const ssize_t put = ::send(m_fd, m_out.data() + m_outOffset, m_out.size() - m_outOffset, MSG_NOSIGNAL);
        if (put > 0) {
            m_outOffset += static_cast<size_t>(put);
            m_lastWriteProgressMs = m_server.now();
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        peerGone();
        return;
    }
    if (m_fd < 0)
        return;
    // The write notifier is on only while bytes remain; a socket with room would otherwise wake
    // the event loop without end.
    watchWritable(m_outOffset < m_out.size());
    if (m_outOffset == m_out.size()) {
        releaseIfLarge(m_out);
        m_outOffset = 0;
        if (m_conn.state == BrokerConnection::State::Closing)
            finishClose();
    } else if (m_outOffset > m_out.size() / 2) {
        // Sent bytes are cut off only once they exceed half the buffer, so less is moved than was
        // sent: with 60 of 100 KB sent, 40 KB move; with 30 sent, nothing does.
        m_out.erase(0, m_outOffset);
        m_outOffset = 0;
    }
    // Told last, when offset and notifier are settled, so that the server sees the true
    // unsentBytes().
    m_server.sessionWritten(*this);
}

bool BrokerSession::waitingForWritable() const
{
    return m_writeNotifier && m_writeNotifier->isEnabled();
}

void BrokerSession::watchWritable(bool on)
{
    // Made when a socket first fills up: most clients never need one.
    if (!m_writeNotifier) {
        if (!on || m_fd < 0)
            return;
        m_writeNotifier = new Notifier(*this, m_fd, QSocketNotifier::Write);
    }
    if (m_writeNotifier->isEnabled() != on)
        m_writeNotifier->setEnabled(on);
}

void BrokerSession::finishClose()
{
    if (m_fd < 0 || m_writeShut)
        return;
    // Only the sending side is shut. Reading goes on until the peer's end of stream leads to
    // peerGone(), since closing with unread input can reset the connection and lose the last
    // reply. From here on send() discards packets.
    m_writeShut = true;
    ::shutdown(m_fd, SHUT_WR);
}

void BrokerSession::closeDescriptor()
{
    if (m_fd < 0)
        return;
    // Notifiers go off before the descriptor is closed, as the system may give the same number to
    // the next socket. The m_fd test makes repeated calls harmless, so the destructor can follow
    // an abort().
    m_readNotifier->setEnabled(false);
    watchWritable(false);
    ::close(m_fd);
    m_fd = -1;
    releaseIfLarge(m_out);
    m_outOffset = 0;
    std::vector<mqtt::Frame>().swap(m_held);
    m_heldHead = 0;
    m_heldBytes = 0;
}

void BrokerSession::peerGone()
{
    // Closed first, so that socketGone() finds a session with no descriptor, no unsent bytes and
    // no held packets.
    closeDescriptor();
    m_server.socketGone(*this);
}

} // namespace messaging
