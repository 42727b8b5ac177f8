// The QTcpServer base of the device ports.
#include "devices/socket_server_base.h"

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
        const uint32_t handle = nextHandle();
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
