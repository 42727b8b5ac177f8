// BrokerSession: socket, framer and connection record of one broker client.
#include "messaging/broker_session.h"

#include <QTcpSocket>

#include "messaging/broker_server.h"
#include "messaging/mqtt_codec.h"

namespace messaging {

namespace {

// A client that lets this much pile up unread gets nothing more and is dropped by the
// next sweep; dropping it here could run its will in the middle of a delivery loop.
constexpr qint64 MAX_UNSENT_BYTES = 8 * 1024 * 1024;

} // namespace

BrokerSession::BrokerSession(BrokerServer &server, QTcpSocket *socket, size_t maxPacketSize, int64_t nowMs)
    : QObject(&server), m_server(server), m_socket(socket), m_framer(maxPacketSize)
{
    m_socket->setParent(this);
    m_conn.acceptedMs = nowMs;
    m_conn.lastReceivedMs = nowMs;
    m_conn.address = m_socket->peerAddress().toString().toStdString();
    m_conn.port = m_socket->peerPort();
    m_conn.loopback = m_socket->peerAddress().isLoopback();
    connect(m_socket, &QTcpSocket::readyRead, this, &BrokerSession::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &BrokerSession::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            onDisconnected();
    });
}

BrokerSession::~BrokerSession() = default;

void BrokerSession::send(const mqtt::Packet &packet)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_conn.overloaded)
        return;
    if (m_socket->bytesToWrite() > MAX_UNSENT_BYTES) {
        m_conn.overloaded = true;
        return;
    }
    const std::string bytes = mqtt::encodePacket(packet, m_conn.level);
    m_socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void BrokerSession::close(int64_t nowMs)
{
    if (m_conn.state != BrokerConnection::State::Closing) {
        m_conn.state = BrokerConnection::State::Closing;
        m_conn.closingSinceMs = nowMs;
    }
    m_socket->disconnectFromHost();
}

void BrokerSession::abort(int64_t nowMs)
{
    if (m_conn.state != BrokerConnection::State::Closing) {
        m_conn.state = BrokerConnection::State::Closing;
        m_conn.closingSinceMs = nowMs;
    }
    m_socket->abort();
}

void BrokerSession::detach()
{
    m_socket->disconnect(this);
}

void BrokerSession::onReadyRead()
{
    const QByteArray bytes = m_socket->readAll();
    if (m_conn.state == BrokerConnection::State::Closing)
        return;
    m_framer.append(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    while (m_conn.state != BrokerConnection::State::Closing) {
        mqtt::FrameResult result = m_framer.next();
        if (result.status == mqtt::FrameStatus::Incomplete)
            break;
        if (result.status == mqtt::FrameStatus::Malformed) {
            m_server.protocolError(*this, "malformed or oversized packet");
            break;
        }
        m_server.dispatch(*this, result.frame);
    }
}

void BrokerSession::onDisconnected()
{
    m_server.socketGone(*this);
}

} // namespace messaging
