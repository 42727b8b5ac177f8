// DataLock: the recursive lock of SharedTables, which also knows how deep its owner holds
// it, so that a long wait (a cloud exchange) can give it up completely and take it back.
// One thread, the window thread, is favoured: while it waits for the lock, the other threads
// hold back before they take it (unless they hold it already), so that many terminal
// threads taking the lock in turn cannot keep the window thread waiting for more than the
// hold in progress. Its waits are measured too (for the stall probe): only a lock() that
// finds the lock held by another thread reads the clock.
// Threads: any; depth and owner are written only by the thread that holds the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace core {

class DataLock
{
public:
    void lock()
    {
        const bool favoured = m_favoured.load(std::memory_order_relaxed) == std::this_thread::get_id();
        if (!favoured && !heldHere()) {
            while (m_favouredWaiting.load(std::memory_order_acquire))
                std::this_thread::yield();
        }
        if (!m_mutex.try_lock()) {
            if (favoured) {
                m_favouredWaiting.store(true, std::memory_order_release);
                const auto start = std::chrono::steady_clock::now();
                m_mutex.lock();
                m_favouredWaiting.store(false, std::memory_order_release);
                noteFavouredWait(std::chrono::steady_clock::now() - start);
            } else {
                m_mutex.lock();
            }
        }
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        ++m_depth;
    }
    bool try_lock()
    {
        if (!m_mutex.try_lock())
            return false;
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        ++m_depth;
        return true;
    }
    void unlock()
    {
        if (--m_depth == 0)
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }
    bool heldHere() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // Favours the calling thread from now on (one thread at a time: the window thread).
    void favourThisThread() { m_favoured.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    // The longest wait of the favoured thread since the last call, in microseconds (0: none).
    int64_t takeWatchedMaxWaitUs() { return m_watchedMaxUs.exchange(0, std::memory_order_relaxed); }
    bool favouredWaiting() const { return m_favouredWaiting.load(std::memory_order_acquire); }

private:
    friend class DataUnlocked;
    void noteFavouredWait(std::chrono::steady_clock::duration waited)
    {
        const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(waited).count();
        if (us > m_watchedMaxUs.load(std::memory_order_relaxed))
            m_watchedMaxUs.store(us, std::memory_order_relaxed); // written by the favoured thread only
    }

    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_favoured{};
    std::atomic<bool> m_favouredWaiting{false};
    std::atomic<int64_t> m_watchedMaxUs{0};
    std::atomic<std::thread::id> m_owner{};
    int32_t m_depth = 0;
};

// Gives up every hold the calling thread has on the lock for its scope and takes them back
// at its end (nothing when the thread holds none). References into the tables stay valid,
// their contents may change meanwhile: copy inputs before, apply results after.
class DataUnlocked
{
public:
    explicit DataUnlocked(DataLock &lock) : m_lock(lock)
    {
        if (!m_lock.heldHere())
            return;
        m_depth = m_lock.m_depth;
        for (int32_t i = 0; i < m_depth; ++i)
            m_lock.unlock();
    }
    ~DataUnlocked()
    {
        for (int32_t i = 0; i < m_depth; ++i)
            m_lock.lock();
    }
    DataUnlocked(const DataUnlocked &) = delete;
    DataUnlocked &operator=(const DataUnlocked &) = delete;

private:
    DataLock &m_lock;
    int32_t m_depth = 0;
};

} // namespace core
