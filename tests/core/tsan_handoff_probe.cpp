// Run under ThreadSanitizer only (tests/core/CMakeLists.txt): what core::handedOff shows
// ThreadSanitizer of queued calls between threads.
// - A worker writes a value and hands a call that reads it to the main thread: that one
//   hand-off orders the pair, and nothing may be reported.
// - A worker writes a value and hands an empty call to a thread of its own; a second worker,
//   later but not ordered with the first, hands the main thread a call that reads the
//   value. No hand-off orders that write and that read: the race must be reported, as
//   two queued calls that merely follow each other in time order nothing.
// CTest passes the run when the report names racyRead and no report names the ordered pair.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include "core/tsan_handoff.h"

namespace {

int g_ordered = 0;
int g_racy = 0;

[[gnu::noinline]] void orderedWrite()
{
    g_ordered = 1;
}
[[gnu::noinline]] int orderedRead()
{
    return g_ordered;
}
[[gnu::noinline]] void racyWrite()
{
    g_racy = 1;
}
[[gnu::noinline]] int racyRead()
{
    return g_racy;
}

// Runs the main thread's event loop until done is set or 10 s have passed.
bool pumpUntil(const std::atomic<bool> &done)
{
    QDeadlineTimer deadline(10000);
    while (!done.load(std::memory_order_relaxed)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QObject window;

    // Relaxed flags only, so that they add no order of their own.
    std::atomic<bool> orderedDone{false};
    std::thread orderedWorker([&window, &orderedDone] {
        orderedWrite();
        QMetaObject::invokeMethod(&window, core::handedOff([&orderedDone] {
            std::printf("ordered pair read %d\n", orderedRead());
            orderedDone.store(true, std::memory_order_relaxed);
        }),
                                  Qt::QueuedConnection);
    });
    if (!pumpUntil(orderedDone)) {
        std::printf("the ordered call never ran\n");
        return 2;
    }

    QThread sink;
    sink.start();
    QObject sinkContext;
    sinkContext.moveToThread(&sink);
    std::atomic<bool> racyDone{false};
    std::thread writer([&sinkContext] {
        racyWrite();
        QMetaObject::invokeMethod(&sinkContext, core::handedOff([] {}), Qt::QueuedConnection);
    });
    std::thread reader([&window, &racyDone] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QMetaObject::invokeMethod(&window, core::handedOff([&racyDone] {
            std::printf("racy pair read %d\n", racyRead());
            racyDone.store(true, std::memory_order_relaxed);
        }),
                                  Qt::QueuedConnection);
    });
    const bool ran = pumpUntil(racyDone);
    writer.join();
    reader.join();
    orderedWorker.join();
    sink.quit();
    sink.wait();
    if (!ran) {
        std::printf("the racy call never ran\n");
        return 2;
    }
    std::printf("probe done\n");
    return 0;
}
