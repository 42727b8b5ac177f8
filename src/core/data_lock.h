// DataLock: the recursive lock of SharedTables, which also knows how deep its owner holds
// it, so that a long wait (a cloud exchange) can give it up completely and take it back.
// One thread (the window thread, for the stall probe) can have its waits for the lock
// measured: only a lock() that finds the lock held by another thread reads the clock.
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
        if (!m_mutex.try_lock()) {
            if (m_watched.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
                const auto start = std::chrono::steady_clock::now();
                m_mutex.lock();
                noteWatchedWait(std::chrono::steady_clock::now() - start);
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

    // Measures the waits of the calling thread from now on (one thread at a time).
    void watchWaitsOfThisThread() { m_watched.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    // The longest wait of the watched thread since the last call, in microseconds (0: none).
    int64_t takeWatchedMaxWaitUs() { return m_watchedMaxUs.exchange(0, std::memory_order_relaxed); }

private:
    friend class DataUnlocked;
    void noteWatchedWait(std::chrono::steady_clock::duration waited)
    {
        const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(waited).count();
        if (us > m_watchedMaxUs.load(std::memory_order_relaxed))
            m_watchedMaxUs.store(us, std::memory_order_relaxed); // written by the watched thread only
    }

    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_watched{};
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
