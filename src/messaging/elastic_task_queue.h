// ElasticTaskQueue: the task queue of the terminal HTTP server's connections. cpp-httplib
// runs each accepted connection as one task that lasts as long as the connection is kept
// alive, so a fixed pool serves only as many terminals at once as it has threads and leaves
// the next ones waiting until a kept connection goes idle. This queue starts a thread for a
// task that finds no idle thread, up to a maximum (only then do tasks wait), keeps a core of
// threads, and lets the others end after they have been idle for a while. Its threads can
// run at a lower priority than the rest of the process (a higher nice value), so
// that a flood of requests cannot take the CPUs from the window thread.
// Threads: enqueue from the server's accept thread, shutdown from its owner; the tasks run
// on the queue's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <httplib.h>

namespace messaging {

// The nice value of the calling thread (Linux: per thread), and setting it (clamped to -20..19;
// false when refused).
int threadNice();
bool setThreadNice(int nice);

class ElasticTaskQueue : public httplib::TaskQueue
{
public:
    // workerNice: the nice value every worker sets for itself (none: they keep their creator's).
    ElasticTaskQueue(size_t coreThreads, size_t maxThreads, std::chrono::milliseconds idleEnd,
                     std::optional<int> workerNice = std::nullopt);
    ~ElasticTaskQueue() override;
    ElasticTaskQueue(const ElasticTaskQueue &) = delete;
    ElasticTaskQueue &operator=(const ElasticTaskQueue &) = delete;

    void enqueue(std::function<void()> task) override;
    // Runs the tasks still queued, then ends and joins every thread.
    void shutdown() override;

    size_t threads() const;     // threads alive now
    size_t peakThreads() const; // most alive at once
    size_t waiting() const;     // tasks queued, not yet started

private:
    void spawnLocked();
    void reapLocked();
    void run(uint64_t id);

    const size_t m_core;
    const size_t m_max;
    const std::chrono::milliseconds m_idleEnd;
    const std::optional<int> m_workerNice;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::map<uint64_t, std::thread> m_workers;
    std::vector<uint64_t> m_ended; // workers that left their loop, to be joined
    uint64_t m_nextId = 0;
    size_t m_idle = 0;
    size_t m_peak = 0;
    bool m_shutdown = false;
};

} // namespace messaging
