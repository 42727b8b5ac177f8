// ControlServer: the local control socket that stands in for the window messages other
// programs sent the main window: "show" (a left click on the tray icon, 1125), "close"
// (the close request 1126) and "terminate" (the terminate request 1127). One command per
// line; the server answers "ok" or "unknown" and closes the connection.
// Window thread (QLocalServer). The socket lies beside the instance lock, named after the
// executable: only the copy that holds the lock listens, so a stale socket can be removed.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace shell {

class ControlServer : public QObject
{
    Q_OBJECT

public:
    explicit ControlServer(QObject *parent = nullptr);

    // instanceLockDir() / (fileName + ".ctl")
    static QString socketPathFor(const QString &fileName);

    // Removes a stale socket at path and listens there.
    bool listen(const QString &path);
    QString path() const { return m_server.fullServerName(); }

    // Sends one command to the copy that listens at path; the reply line, empty when
    // nothing answered within timeoutMs.
    static QString sendCommand(const QString &path, const QString &command, int timeoutMs = 2000);

signals:
    void showRequested();
    void closeRequested();
    void terminateRequested();

private:
    void onNewConnection();

    QLocalServer m_server;
};

} // namespace shell
