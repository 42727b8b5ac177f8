// SignalExit: the self-pipe for SIGTERM and SIGINT.
#include "shell/signal_exit.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace shell {

namespace {

// At file scope because a signal handler gets no object pointer. A read end of -1 means that no
// instance owns the pipe.
int g_pipe[2] = {-1, -1};
constexpr int HANDLED_SIGNALS[] = {SIGTERM, SIGINT};

// Only write is called, which is allowed in a signal handler. errno is put back because the
// interrupted code may be about to read it.
void onSignal(int signalNumber)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &number, 1);
    errno = saved;
}

} // namespace

SignalExit::SignalExit(QObject *parent) : QObject(parent)
{
    // A second instance stops here without a notifier, so its destructor leaves the first one's
    // pipe alone. Non-blocking ends keep the handler from hanging on a full pipe and let the read
    // loop end.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : HANDLED_SIGNALS)
        ::sigaction(number, &action, nullptr);
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalExit::onReadable);
}

SignalExit::~SignalExit()
{
    if (!m_notifier)
        return;
    // The handlers go first, so that no signal writes to a closed descriptor; the notifier goes
    // before the descriptor it watches.
    for (const int number : HANDLED_SIGNALS)
        ::signal(number, SIG_DFL);
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void SignalExit::onReadable()
{
    unsigned char number = 0;
    bool any = false;
    // Empties the pipe; when several signals are waiting, the last number is reported.
    while (::read(g_pipe[0], &number, 1) == 1)
        any = true;
    if (!any)
        return;
    // Restored before the emit, so a second signal works even while a slot is still busy.
    for (const int handled : HANDLED_SIGNALS)
        ::signal(handled, SIG_DFL);
    emit exitRequested(number);
}

} // namespace shell
