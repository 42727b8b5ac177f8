// StallProbe: how long the window thread's event loop is kept from its timers. A precise
// timer fires every INTERVAL_MS; every gap between two firings beyond the interval is the
// time the thread was busy elsewhere. The probe keeps the longest lateness, a histogram,
// the worst few with their wall time and the longest lateness of every wall-clock second
// (so that a load script can take the figures of its own window), and writes them as text
// to its report file when it ends (and its summary to the log as one line).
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
        // Per Unix second: the longest lateness in it, in order.
        std::vector<std::pair<int64_t, int64_t>> perSecondMaxUs;
        double seconds = 0; // since the probe started
    };

    StallProbe(std::string reportPath, int intervalMs = INTERVAL_MS, QObject *parent = nullptr);
    ~StallProbe() override;
    StallProbe(const StallProbe &) = delete;
    StallProbe &operator=(const StallProbe &) = delete;

    // A probe when HZN_STALL_PROBE names a file, else none.
    static std::unique_ptr<StallProbe> fromEnvironment();

    const Figures &figures() const { return m_figures; }
    // The report text: a summary line, the histogram, the worst stalls, then one line
    // "second <unix seconds> max <ms>" per second.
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
};

} // namespace shell
