/*
 * Measures how late a repeating timer fires, which shows how long its event loop was held up, and
 * writes the figures to a text file. fromEnvironment creates a probe when HZN_STALL_PROBE holds a
 * path; the constructor starts the timer and each tick adds one sample to m_figures. After
 * watchLock, a tick also fetches the longest wait for that lock. The destructor stops the timer
 * before it writes the report, so a process that ends without destroying the probe skips that
 * final report.
 */
#include "shell/stall_probe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "core/log.h"

namespace shell {

namespace {

// Wall-clock time for the stamps in the report; the gaps are measured with the steady clock, which
// clock changes do not disturb.
int64_t unixMsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes microseconds and gives milliseconds with one decimal: 1540 becomes "1.5".
std::string ms(int64_t us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(us) / 1000.0);
    return text;
}

} // namespace

StallProbe::StallProbe(std::string reportPath, int intervalMs, QObject *parent)
    : QObject(parent), m_reportPath(std::move(reportPath)), m_intervalMs(intervalMs)
{
    // A coarse timer may drift by some percent of its interval, which would be counted as
    // lateness.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_intervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { onTick(); });
    m_started = m_last = std::chrono::steady_clock::now();
    m_timer.start();
}

StallProbe::~StallProbe()
{
    m_timer.stop();
    writeReport();
}

std::unique_ptr<StallProbe> StallProbe::fromEnvironment()
{
    const char *path = std::getenv("HZN_STALL_PROBE");
    if (path == nullptr || *path == '\0')
        return nullptr;
    core::WriteLog(core::LogKind::Main, std::string("Stall probe on, report to ") + path, true, true);
    return std::make_unique<StallProbe>(path);
}

// The lock is kept by pointer and used on every tick, so it must live as long as the probe's timer
// runs.
void StallProbe::watchLock(core::DataLock &lock)
{
    lock.favourThisThread();
    lock.takeWatchedMaxWaitUs();
    m_lock = &lock;
}

void StallProbe::onTick()
{
    const auto now = std::chrono::steady_clock::now();
    const int64_t gapUs = std::chrono::duration_cast<std::chrono::microseconds>(now - m_last).count();
    m_last = now;
    // With an interval of 10 ms, a gap of 75 ms is 65000 us late. A tick that comes early after a
    // late one counts as 0.
    const int64_t lateUs = std::max<int64_t>(0, gapUs - int64_t{m_intervalMs} * 1000);
    Figures &f = m_figures;
    ++f.samples;
    f.maxLateUs = std::max(f.maxLateUs, lateUs);
    if (lateUs > 50000)
        ++f.over50Ms;
    size_t bucket = 0;
    // A value equal to a limit goes into the next bucket. Past the last limit the index equals the
    // number of limits, so buckets needs one entry more than BUCKET_LIMITS_MS.
    while (bucket < BUCKET_LIMITS_MS.size() && lateUs >= BUCKET_LIMITS_MS[bucket] * 1000)
        ++bucket;
    ++f.buckets[bucket];
    const int64_t nowMs = unixMsNow();
    const int64_t second = nowMs / 1000;
    const int64_t lockUs = m_lock != nullptr ? m_lock->takeWatchedMaxWaitUs() : 0;
    f.maxLockWaitUs = std::max(f.maxLockWaitUs, lockUs);
    // Only the newest entry is compared. A stall is filed under the second in which its tick
    // finally ran, and seconds without a tick get no entry.
    if (f.perSecond.empty() || f.perSecond.back().second != second)
        f.perSecond.push_back({second, lateUs, lockUs});
    else {
        f.perSecond.back().maxLateUs = std::max(f.perSecond.back().maxLateUs, lateUs);
        f.perSecond.back().maxLockWaitUs = std::max(f.perSecond.back().maxLockWaitUs, lockUs);
    }
    // The list is sorted from latest to least late, so back() is the one to beat once it is full.
    // upper_bound puts an equal stall behind the earlier one.
    if (f.worst.size() < WORST_KEPT || lateUs > f.worst.back().lateUs) {
        const Stall stall{lateUs, nowMs};
        f.worst.insert(std::upper_bound(f.worst.begin(), f.worst.end(), stall,
                                        [](const Stall &a, const Stall &b) { return a.lateUs > b.lateUs; }),
                       stall);
        if (f.worst.size() > WORST_KEPT)
            f.worst.pop_back();
    }
    f.seconds = std::chrono::duration<double>(now - m_started).count();
}

std::string StallProbe::reportText() const
{
    const Figures &f = m_figures;
    std::string text = "stall probe: interval " + std::to_string(m_intervalMs) + " ms, " + std::to_string(f.samples) +
                       " samples in " + ms(static_cast<int64_t>(f.seconds * 1e6)) + " ms, max late " + ms(f.maxLateUs) +
                       " ms, over 50 ms " + std::to_string(f.over50Ms) + ", longest wait for the shared lock " +
                       ms(f.maxLockWaitUs) + " ms\n";
    for (size_t i = 0; i < f.buckets.size(); ++i) {
        // The first range starts at 0 and the last is open, written as "inf".
        const std::string low = i == 0 ? "0" : std::to_string(BUCKET_LIMITS_MS[i - 1]);
        const std::string high = i < BUCKET_LIMITS_MS.size() ? std::to_string(BUCKET_LIMITS_MS[i]) : "inf";
        text += "late " + low + ".." + high + " ms: " + std::to_string(f.buckets[i]) + "\n";
    }
    for (const Stall &s : f.worst)
        text += "worst " + ms(s.lateUs) + " ms at unix-ms " + std::to_string(s.atUnixMs) + "\n";
    for (const auto &s : f.perSecond)
        text +=
            "second " + std::to_string(s.second) + " max " + ms(s.maxLateUs) + " lock " + ms(s.maxLockWaitUs) + "\n";
    return text;
}

bool StallProbe::writeReport() const
{
    const std::string text = reportText();
    // The log gets just the summary line; the whole text goes to the file.
    core::WriteLog(core::LogKind::Main, text.substr(0, text.find('\n')), true, true);
    std::ofstream out(m_reportPath, std::ios::trunc);
    out << text;
    // Flushed before the test so that a failed write shows up in the stream state, as a failed
    // open does.
    out.flush();
    if (!out) {
        core::WriteLog(core::LogKind::Main, "Stall probe: cannot write " + m_reportPath, true, true);
        return false;
    }
    return true;
}

} // namespace shell
