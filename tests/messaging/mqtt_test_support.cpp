// Test helpers of the messaging suites.
#include "mqtt_test_support.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "support/test_support.h"

namespace mqtttest {

namespace {

// Two loopback TCP endpoints, one that connects and one that accepts, let a test exchange exact
// bytes written as spaced hex. Their socket handlers append arriving bytes to a buffer while a
// wait runs the event loop. The take methods then cut bytes off the front of that buffer, so
// whatever a call leaves behind is there for the next one.
std::string toHex(const QByteArray &bytes)
{
    return testsupport::toSpacedHex(bytes.toStdString());
}

QByteArray fromHex(const std::string &hex)
{
    return QByteArray::fromStdString(testsupport::fromHex(hex));
}

} // namespace

RawPeer::RawPeer() : m_socket(std::make_unique<QTcpSocket>())
{
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] {
        if (m_reading)
            m_received += m_socket->readAll();
    });
}

RawPeer::~RawPeer()
{
    // Drops the signal handlers before the abort. The lambda appends to m_received, which is
    // destroyed before m_socket because members go in reverse order of declaration.
    m_socket->disconnect();
    m_socket->abort();
}

bool RawPeer::connectTo(uint16_t port)
{
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    return waitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; });
}

void RawPeer::sendHex(const std::string &spacedHex)
{
    m_socket->write(fromHex(spacedHex));
    m_socket->flush();
}

void RawPeer::sendBytes(const std::string &bytes)
{
    m_socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

std::string RawPeer::takeHex(size_t count, int timeoutMs)
{
    // The result of the wait is ignored on purpose: with 2 bytes there and 4 wanted, left() gives
    // those 2, and remove() cuts just what was taken.
    waitFor([&] { return static_cast<size_t>(m_received.size()) >= count; }, timeoutMs);
    const QByteArray taken = m_received.left(static_cast<qsizetype>(count));
    m_received.remove(0, taken.size());
    return toHex(taken);
}

std::string RawPeer::pendingHex()
{
    const QByteArray taken = m_received;
    m_received.clear();
    return toHex(taken);
}

bool RawPeer::waitClosed(int timeoutMs)
{
    return waitFor([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

bool RawPeer::isOpen() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void RawPeer::abort()
{
    m_socket->abort();
}

void RawPeer::stopReading()
{
    m_reading = false;
    // With nothing reading, Qt stops fetching from the system once its buffer holds 4096 bytes, so
    // the sender meets back pressure instead of an endlessly growing buffer.
    m_socket->setReadBufferSize(4096);
}

RawListener::RawListener() : m_server(std::make_unique<QTcpServer>())
{
    m_server->listen(QHostAddress::LocalHost, 0);
    QObject::connect(m_server.get(), &QTcpServer::newConnection, [this] {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // The first connection is kept; a later one is taken off the queue but otherwise ignored.
        // The server stays the owner of the socket.
        if (m_socket || !socket)
            return;
        m_socket = socket;
        QObject::connect(m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket->readAll(); });
    });
}

RawListener::~RawListener()
{
    if (m_socket) {
        m_socket->disconnect();
        m_socket->abort();
    }
}

uint16_t RawListener::port() const
{
    return m_server->serverPort();
}

bool RawListener::waitAccepted(int timeoutMs)
{
    return waitFor([this] { return m_socket != nullptr; }, timeoutMs);
}

void RawListener::sendHex(const std::string &spacedHex)
{
    if (m_socket) {
        m_socket->write(fromHex(spacedHex));
        m_socket->flush();
    }
}

std::string RawListener::takeHex(size_t count, int timeoutMs)
{
    waitFor([&] { return static_cast<size_t>(m_received.size()) >= count; }, timeoutMs);
    const QByteArray taken = m_received.left(static_cast<qsizetype>(count));
    m_received.remove(0, taken.size());
    return toHex(taken);
}

bool RawListener::waitClosed(int timeoutMs)
{
    // A listener that has accepted nothing does not count as closed, so this times out with false.
    return waitFor([this] { return m_socket && m_socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

} // namespace mqtttest
