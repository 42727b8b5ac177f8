// StallProbe: how long the window thread's event loop is kept from its timers. A precise
// timer fires every INTERVAL_MS; every gap between two firings beyond the interval is the
// time the thread was busy elsewhere. The probe keeps the longest lateness, a histogram,
// the worst few with their wall time and the longest lateness of every wall-clock second
// (so that a load script can take the figures of its own window), and writes them as text
// to its report file when it ends (and its summary to the log as one line).
// With watchLock, every second also records the window thread's longest wait for the shared
// lock (core::DataLock), which tells a stall spent waiting on another thread's hold of the
// tables from one spent working.
// Switched on only by the environment: HZN_STALL_PROBE=<report file> (see fromEnvironment).
// Window thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QTimer>

#include "core/data_lock.h"

namespace shell {

class StallProbe : public QObject
{
public:
    static constexpr int INTERVAL_MS = 10;
    static constexpr size_t WORST_KEPT = 10;
    // Upper bounds (ms, exclusive) of the histogram's buckets; the last bucket is open.
    static constexpr std::array<int64_t, 10> BUCKET_LIMITS_MS = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};

    struct Stall
    {
        int64_t lateUs = 0;
        int64_t atUnixMs = 0; // wall time of the late firing
    };

    struct Figures
    {
        uint64_t samples = 0;
        int64_t maxLateUs = 0;
        uint64_t over50Ms = 0;
        std::array<uint64_t, BUCKET_LIMITS_MS.size() + 1> buckets{};
        std::vector<Stall> worst; // longest first
        // Per Unix second, in order: the longest lateness in it and the window thread's
        // longest wait for the watched lock.
        struct Second
        {
            int64_t second = 0;
            int64_t maxLateUs = 0;
            int64_t maxLockWaitUs = 0;
        };
        std::vector<Second> perSecond;
        int64_t maxLockWaitUs = 0;
        double seconds = 0; // since the probe started
    };

    StallProbe(std::string reportPath, int intervalMs = INTERVAL_MS, QObject *parent = nullptr);
    ~StallProbe() override;
    StallProbe(const StallProbe &) = delete;
    StallProbe &operator=(const StallProbe &) = delete;

    // A probe when HZN_STALL_PROBE names a file, else none.
    static std::unique_ptr<StallProbe> fromEnvironment();
    // Measures this (the window) thread's waits for the lock from now on; the lock must
    // outlive the probe's last tick.
    void watchLock(core::DataLock &lock);

    const Figures &figures() const { return m_figures; }
    // The report text: a summary line, the histogram, the worst stalls, then one line
    // "second <unix seconds> max <ms> lock <ms>" per second (lock: the longest wait for the
    // watched lock).
    std::string reportText() const;
    // Writes the report file; false (logged) when it cannot be written.
    bool writeReport() const;

private:
    void onTick();

    std::string m_reportPath;
    int m_intervalMs;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_last;
    Figures m_figures;
    core::DataLock *m_lock = nullptr;
};

} // namespace shell
