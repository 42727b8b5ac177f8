// ControlServer: the local control socket, its three commands and the test command.
#include "shell/control_server.h"

#include <QLocalSocket>

#include "shell/single_instance.h"

namespace shell {

namespace {

// Answers one short text command per local connection and turns it into a Qt signal, so the window
// logic stays outside this class. A connection runs from onNewConnection through its readyRead
// handler to reply, disconnect and deletion. sendCommand is the blocking client side of the same
// exchange and needs no server object.
constexpr qint64 MAX_COMMAND_BYTES = 64;

} // namespace

ControlServer::ControlServer(QObject *parent) : QObject(parent)
{
    // Must be set before listen: the option restricts the socket to the user who runs the program.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &ControlServer::onNewConnection);
}

QString ControlServer::socketPathFor(const QString &fileName)
{
    return QString::fromStdString(instanceLockDir().string()) + QStringLiteral("/") + fileName + QStringLiteral(".ctl");
}

bool ControlServer::listen(const QString &path)
{
    // A socket file left by a crash would make listen fail. It would also take the path from a
    // live server, so the caller must hold the instance lock first.
    QLocalServer::removeServer(path);
    return m_server.listen(path);
}

void ControlServer::onNewConnection()
{
    // One newConnection signal can stand for several waiting peers, so the queue is drained.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Data may arrive in pieces; a partial line stays in the buffer until the next
            // readyRead.
            if (!socket->canReadLine()) {
                // A peer that sends a long line without a break is cut off.
                if (socket->bytesAvailable() > MAX_COMMAND_BYTES)
                    socket->disconnectFromServer();
                return;
            }
            const QByteArray command = socket->readLine(MAX_COMMAND_BYTES).trimmed();
            const bool test = m_testCommands && command == "broker-stop";
            const bool known = command == "show" || command == "close" || command == "terminate" || test;
            // The reply goes out before the signal, so the peer is answered even if a slot ends
            // the program. "ok" means the command was recognised, not carried out.
            socket->write(known ? "ok\n" : "unknown\n");
            socket->flush();
            socket->disconnectFromServer();
            if (command == "show")
                emit showRequested();
            else if (command == "close")
                emit closeRequested();
            else if (command == "terminate")
                emit terminateRequested();
            else if (test)
                emit brokerStopRequested();
        });
    }
}

QString ControlServer::sendCommand(const QString &path, const QString &command, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return QString();
    socket.write(command.toUtf8() + "\n");
    if (!socket.waitForBytesWritten(timeoutMs))
        return QString();
    // timeoutMs limits each wait on its own, so the whole call can block for longer.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            break;
    }
    return QString::fromUtf8(socket.readLine().trimmed());
}

} // namespace shell
