// A race between two of our own accesses, one of them in work that Qt's event loop runs on
// another thread after a hand-off: ThreadSanitizer, with the suppressions of the suite,
// must report it. Built and run in the ThreadSanitizer tree only; the test passes when the
// report shows up, so a suppression or hand-off mark that hides our code fails it.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <cstdio>

#include "core/tsan_handoff.h"

namespace {

int g_counter = 0; // written by both threads, no lock

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QThread worker;
    QObject context;
    context.moveToThread(&worker);
    worker.start();

    // The hand-off orders what came before it with the work; the write after it is
    // ordered with nothing on the worker.
    QMetaObject::invokeMethod(&context, core::handedOff([] { ++g_counter; }), Qt::QueuedConnection);
    ++g_counter;

    // A blocking hand-off orders the worker's write before the read below, not before
    // the write above.
    const auto call = core::handedOff([] {});
    QMetaObject::invokeMethod(&context, call, Qt::BlockingQueuedConnection);
    call.acquired();

    worker.quit();
    worker.wait();
    std::printf("counter %d\n", g_counter);
    return 0;
}
