// ControlServer: the local control socket that stands in for the window messages other
// programs sent the main window: "show" (a left click on the tray icon, 1125), "close"
// (the close request 1126) and "terminate" (the terminate request 1127). One command per
// line; the server answers "ok" or "unknown" and closes the connection. With test commands
// on (the soak run's environment sets HZN_TEST_COMMANDS=1), "broker-stop" presses the
// messaging window's broker stop button, as an operator would.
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
    void setTestCommands(bool on) { m_testCommands = on; }

    // Sends one command to the copy that listens at path; the reply line, empty when
    // nothing answered within timeoutMs.
    static QString sendCommand(const QString &path, const QString &command, int timeoutMs = 2000);

signals:
    void showRequested();
    void closeRequested();
    void terminateRequested();
    void brokerStopRequested();

private:
    void onNewConnection();

    QLocalServer m_server;
    bool m_testCommands = false;
};

} // namespace shell
