// The link engine's watchdog against workers caught at a chosen point (no broker: the link
// points at a closed loopback port).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "messaging/stomp_link.h"
#include "support/qt_wait.h"
#include "support/test_support.h"

namespace {

messaging::StompTimings watchdogTimings()
{
    messaging::StompTimings t;
    t.aliveLogMs = 200; // a worker that is not held logs at least once a second
    t.watchdogMs = 2500;
    t.watchdogTickMs = 50;
    t.connectTimeoutMs = 500;
    return t;
}

// Holds the first worker thread that copies an event until released; every later copy
// passes.
class FirstCopyHold
{
public:
    void operator()()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_taken || std::this_thread::get_id() == m_window)
            return;
        m_taken = true;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        m_held = false;
        m_changed.notify_all();
    }
    bool held()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    // True once the held worker has gone on with its copy.
    bool waitLetGo(int ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_taken && !m_held; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    const std::thread::id m_window = std::this_thread::get_id();
    bool m_taken = false;
    bool m_held = false;
    bool m_released = false;
};

} // namespace

// The watchdog recreates a worker that is in the middle of copying one of its events (the
// first "线程运行中..." line): the old worker finishes the copy from events that are still
// whole, raises nothing more, and ends; the new worker logs to the window.
TEST(StompLinkWatchdog, RecreatesAWorkerCaughtCopyingAnEvent)
{
    testsupport::TempDir dir;
    messaging::TDMStomp link(dir.path(), watchdogTimings());
    auto hold = std::make_shared<FirstCopyHold>();
    link.setEventCopyHook([hold] { (*hold)(); });
    int logs = 0;
    link.events.OnStompLog = [&logs](const std::string &) { ++logs; };
    link.StompLinkStart(true, false, false, false, "guest", "guest", "127.0.0.1", 1);

    ASSERT_TRUE(testsupport::waitFor([&] { return hold->held(); }, 5000));
    ASSERT_TRUE(testsupport::waitFor([&] { return link.receiveRestarts() >= 1; }, 5000));
    // The recreated worker works while the old one is still held.
    ASSERT_TRUE(testsupport::waitFor([&] { return logs > 0; }, 5000));
    EXPECT_TRUE(hold->held());
    hold->release();
    EXPECT_TRUE(hold->waitLetGo(5000));
    // The old worker ends; the new one goes on and is not restarted.
    EXPECT_TRUE(testsupport::waitFor([&] { return link.workerCount()->load() == 1; }, 5000));
    EXPECT_EQ(link.receiveRestarts(), 1);

    link.StompLinkStop();
    EXPECT_TRUE(link.waitWorkersEnded(5000));
}
