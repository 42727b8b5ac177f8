// SignalExit: SIGTERM and SIGINT turned into an orderly exit request on the window
// thread (a service manager's stop, Ctrl+C in a terminal). The handler only writes the
// signal's number into a pipe; a socket notifier reads it in the event loop, also while
// a modal box runs its own loop. After the first signal the default action is back, so
// a second one ends the program at once.
// Window thread (Qt's main thread); one instance per process.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace shell {

class SignalExit : public QObject
{
    Q_OBJECT

public:
    explicit SignalExit(QObject *parent = nullptr);
    ~SignalExit() override;

    // False when the pipe or the handlers could not be set up (the signals keep their
    // default action).
    bool installed() const { return m_notifier != nullptr; }

signals:
    void exitRequested(int signalNumber);

private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace shell
