// The QTcpServer base of the device ports.
#include "devices/socket_server_base.h"

#include <algorithm>

#include <QHostInfo>
#include <QTcpSocket>

#include "core/log.h"

namespace devices {

namespace {

std::string text(const QString &value)
{
    return value.toStdString();
}

} // namespace

DeviceSocketServer::DeviceSocketServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &DeviceSocketServer::acceptPending);
    connect(&m_idleSweep, &QTimer::timeout, this, &DeviceSocketServer::sweepIdleClients);
}

void DeviceSocketServer::setIdleTimeout(std::chrono::milliseconds timeout)
{
    m_idleTimeout = timeout.count() > 0 ? timeout : std::chrono::milliseconds(0);
    if (m_idleTimeout.count() == 0) {
        m_idleSweep.stop();
        return;
    }
    const auto sweep = std::clamp<std::chrono::milliseconds::rep>(m_idleTimeout.count() / 8, 50, 5000);
    m_idleSweep.start(static_cast<int>(sweep));
}

void DeviceSocketServer::noteFrame(uint32_t handle)
{
    const auto it = m_lastFrame.find(handle);
    if (it != m_lastFrame.end())
        it->second = Clock::now();
}

void DeviceSocketServer::sweepIdleClients()
{
    if (m_idleTimeout.count() == 0)
        return;
    const Clock::time_point limit = Clock::now() - m_idleTimeout;
    std::vector<uint32_t> idle;
    for (const auto &[handle, last] : m_lastFrame)
        if (last <= limit)
            idle.push_back(handle);
    for (const uint32_t handle : idle) {
        const auto it = m_clients.find(handle);
        if (it != m_clients.end())
            core::WriteLog(core::LogKind::Main, "Idle:" + peerText(*it->second) + " closed, no frame for " +
                                                    std::to_string(m_idleTimeout.count() / 1000) + " s");
        dropClient(handle);
    }
}

void DeviceSocketServer::logRefusal(const std::string &peer)
{
    ++m_refusedSinceLog;
    const Clock::time_point now = Clock::now();
    if (now - m_lastRefusalLog < std::chrono::seconds(1))
        return;
    core::WriteLog(core::LogKind::Main, "Refused:" + peer + " has " + std::to_string(m_maxClientsPerPeer) +
                                            " connections already (" + std::to_string(m_refusedSinceLog) +
                                            " refused since the last line)");
    m_lastRefusalLog = now;
    m_refusedSinceLog = 0;
}

DeviceSocketServer::~DeviceSocketServer()
{
    m_server.close();
    for (auto &[handle, socket] : m_clients) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    m_clients.clear();
}

bool DeviceSocketServer::openOn(uint16_t port, std::string &error)
{
    if (m_server.isListening())
        closeServer();
    m_server.setListenBacklogSize(LISTEN_BACKLOG);
    if (!m_server.listen(m_listenAddress, port)) {
        error = text(m_server.errorString());
        return false;
    }
    ServerSocketCtrlListen();
    return true;
}

void DeviceSocketServer::closeServer()
{
    m_server.close();
    while (!m_clients.empty())
        dropClient(m_clients.begin()->first);
}

bool DeviceSocketServer::sendToClient(uint32_t handle, ByteSpan bytes)
{
    const auto it = m_clients.find(handle);
    if (it == m_clients.end() || it->second->state() != QAbstractSocket::ConnectedState)
        return false;
    const qint64 written =
        it->second->write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()));
    return written == static_cast<qint64>(bytes.size());
}

std::vector<uint32_t> DeviceSocketServer::clientHandles() const
{
    std::vector<uint32_t> handles;
    handles.reserve(m_clients.size());
    for (const auto &[handle, socket] : m_clients)
        handles.push_back(handle);
    return handles;
}

uint32_t DeviceSocketServer::nextHandle()
{
    do {
        ++m_lastHandle;
    } while (m_lastHandle == 0 || m_clients.count(m_lastHandle) != 0);
    return m_lastHandle;
}

void DeviceSocketServer::acceptPending()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const QString peer = peerAddress(*socket).toString();
        if (m_maxClientsPerPeer > 0 && m_peerClients[peer] >= m_maxClientsPerPeer) {
            logRefusal(peer.toStdString());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const uint32_t handle = nextHandle();
        ++m_peerClients[peer];
        m_clientPeer.emplace(handle, peer);
        m_lastFrame.emplace(handle, Clock::now());
        socket->setParent(this);
        socket->setReadBufferSize(CLIENT_READ_BUFFER);
        m_clients.emplace(handle, socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, handle]() {
            const auto it = m_clients.find(handle);
            if (it == m_clients.end())
                return;
            onClientRead(handle, *it->second);
            emit clientReadDone(handle);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, handle]() {
            const auto it = m_clients.find(handle);
            if (it == m_clients.end())
                return;
            ServerSocketCtrlClientDisconnect(handle, *it->second);
            dropClient(handle);
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, handle](QAbstractSocket::SocketError error) {
            const auto it = m_clients.find(handle);
            if (it != m_clients.end())
                ServerSocketCtrlClientError(*it->second, static_cast<int>(error));
        });
        connect(socket, &QTcpSocket::bytesWritten, this,
                [this, handle](qint64) { ServerSocketCtrlClientWrite(handle); });
        if (!onClientConnect(handle, *socket)) {
            dropClient(handle);
            continue;
        }
        // Bytes that came with the connection are read at once.
        if (socket->bytesAvailable() > 0) {
            onClientRead(handle, *socket);
            emit clientReadDone(handle);
        }
    }
}

void DeviceSocketServer::dropClient(uint32_t handle)
{
    const auto it = m_clients.find(handle);
    if (it == m_clients.end())
        return;
    QTcpSocket *socket = it->second;
    m_clients.erase(it);
    m_lastFrame.erase(handle);
    if (const auto peer = m_clientPeer.find(handle); peer != m_clientPeer.end()) {
        if (--m_peerClients[peer->second] <= 0)
            m_peerClients.erase(peer->second);
        m_clientPeer.erase(peer);
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    onClientGone(handle);
    emit clientGone(handle);
}

void DeviceSocketServer::ServerSocketCtrlListen()
{
    core::WriteLog(core::LogKind::Main, "Listen:" + text(QHostInfo::localHostName()) + "(" +
                                            text(m_server.serverAddress().toString()) + ")/" +
                                            std::to_string(m_server.serverPort()));
}

void DeviceSocketServer::ServerSocketCtrlClientDisconnect(uint32_t, QTcpSocket &socket)
{
    core::WriteLog(core::LogKind::Main, "Disonnect:" + peerText(socket));
}

void DeviceSocketServer::ServerSocketCtrlClientError(QTcpSocket &socket, int code)
{
    // The error ends here; what becomes of the connection is the socket's affair.
    core::WriteLog(core::LogKind::Main,
                   "Error:" + text(peerAddress(socket).toString()) + " Code: " + std::to_string(code));
}

QHostAddress DeviceSocketServer::peerAddress(const QTcpSocket &socket)
{
    const QHostAddress address = socket.peerAddress();
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

std::string DeviceSocketServer::peerText(const QTcpSocket &socket)
{
    return text(peerAddress(socket).toString()) + "/" + std::to_string(socket.peerPort());
}

} // namespace devices
