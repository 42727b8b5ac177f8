/*
 * Runs queued tasks on a pool of threads that grows under load and shrinks when idle. enqueue adds
 * a task, starts a worker if too few are idle, and wakes one; each worker loops in run. A worker
 * that idles out cannot join itself, so it leaves its id in m_ended for the next enqueue or for
 * shutdown to join. Live threads are therefore m_workers less m_ended. m_mutex guards this shared
 * state, and tasks run without it.
 */
#include "messaging/elastic_task_queue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/log.h"

namespace messaging {

int threadNice()
{
    // -1 is a valid nice value as well as the error result, so only a cleared errno can tell them
    // apart.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return errno == 0 ? nice : 0;
}

bool setThreadNice(int nice)
{
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::clamp(nice, -20, 19)) == 0;
}

// Zero for both counts gives a pool of one thread. m_max is computed from m_core, so m_core must
// be declared first.
ElasticTaskQueue::ElasticTaskQueue(size_t coreThreads, size_t maxThreads, std::chrono::milliseconds idleEnd,
                                   std::optional<int> workerNice)
    : m_core(std::max<size_t>(1, coreThreads))
    , m_max(std::max(m_core, maxThreads))
    , m_idleEnd(idleEnd)
    , m_workerNice(workerNice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_core; ++i)
        spawnLocked();
}

ElasticTaskQueue::~ElasticTaskQueue()
{
    shutdown();
}

void ElasticTaskQueue::enqueue(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A task that arrives after shutdown is dropped without notice.
        if (m_shutdown)
            return;
        m_tasks.push_back(std::move(task));
        reapLocked();
        // The new task is already counted: with two idle workers and three tasks waiting, a third
        // worker is started if the maximum allows.
        if (m_idle < m_tasks.size() && m_workers.size() - m_ended.size() < m_max) {
            try {
                spawnLocked();
            } catch (const std::system_error &e) {
                // No thread to be had: the task waits for a busy one.
                core::WriteLog(core::LogKind::Main, std::string("HTTP server thread: ") + e.what(), true, true);
            }
        }
    }
    m_wake.notify_one();
}

void ElasticTaskQueue::shutdown()
{
    std::map<uint64_t, std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shutdown = true;
    }
    m_wake.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Joined outside the lock, because workers need it to finish. Ended workers are still in
        // the map and are joined too; a second call finds it empty.
        workers.swap(m_workers);
        m_ended.clear();
    }
    for (auto &[id, thread] : workers)
        if (thread.joinable())
            thread.join();
}

size_t ElasticTaskQueue::threads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workers.size() - m_ended.size();
}

size_t ElasticTaskQueue::peakThreads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peak;
}

size_t ElasticTaskQueue::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.size();
}

void ElasticTaskQueue::spawnLocked()
{
    const uint64_t id = m_nextId++;
    m_workers.emplace(id, std::thread([this, id] { run(id); }));
    m_peak = std::max(m_peak, m_workers.size() - m_ended.size());
}

void ElasticTaskQueue::reapLocked()
{
    // An ended worker has given up the lock for good: joining it here cannot wait on us.
    for (const uint64_t id : m_ended) {
        auto it = m_workers.find(id);
        if (it != m_workers.end()) {
            it->second.join();
            m_workers.erase(it);
        }
    }
    m_ended.clear();
}

void ElasticTaskQueue::run(uint64_t id)
{
    // Raising one's own nice value needs no privilege; a failure leaves the thread as it is.
    if (m_workerNice)
        setThreadNice(*m_workerNice);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        const bool woken = m_wake.wait_for(lock, m_idleEnd, [this] { return m_shutdown || !m_tasks.empty(); });
        --m_idle;
        // Tasks come before the shutdown test, so those already queued are still run.
        if (!m_tasks.empty()) {
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            // An exception that left the thread function would end the whole process.
            try {
                task();
            } catch (const std::exception &e) {
                core::WriteLog(core::LogKind::Main, std::string("HTTP server task: ") + e.what(), true, true);
            } catch (...) {
                core::WriteLog(core::LogKind::Main, "HTTP server task: unknown failure", true, true);
            }
            lock.lock();
            continue;
        }
        if (m_shutdown)
            return;
        // Counted under the lock, so workers timing out together cannot shrink the pool below
        // m_core: with a core of 2 and three live, one leaves and the next waits again.
        if (!woken && m_workers.size() - m_ended.size() > m_core) {
            m_ended.push_back(id);
            return;
        }
    }
}

} // namespace messaging
