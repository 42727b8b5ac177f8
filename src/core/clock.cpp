// SystemClock, the process clock, the wall-clock readings and wallClockText.
#include "core/clock.h"

#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>

namespace core {

namespace {

constexpr double UNIX_EPOCH_DAYS = 25569.0;
constexpr double SECONDS_PER_DAY = 86400.0;

class SystemClock : public Clock
{
public:
    int64_t wallMillis() override
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::tm local{};
        localtime_r(&now.tv_sec, &local);
        // timegm reads the broken-down local time as UTC: the wall clock itself.
        return static_cast<int64_t>(timegm(&local)) * 1000 + now.tv_nsec / 1000000;
    }

    int64_t monotonicMillis() override
    {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }

    void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Held while the process clock is read, so that a test's clock is never read after its
// ScopedProcessClock has gone.
std::mutex g_processClockLock;
Clock *g_processClock = nullptr; // nullptr: the system clock

int64_t processWallMillis()
{
    std::lock_guard<std::mutex> guard(g_processClockLock);
    return (g_processClock != nullptr ? *g_processClock : systemClock()).wallMillis();
}

} // namespace

Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}

ScopedProcessClock::ScopedProcessClock(Clock &clock)
{
    std::lock_guard<std::mutex> guard(g_processClockLock);
    m_previous = g_processClock;
    g_processClock = &clock;
}

ScopedProcessClock::~ScopedProcessClock()
{
    std::lock_guard<std::mutex> guard(g_processClockLock);
    g_processClock = m_previous;
}

int64_t UnixNow()
{
    // Rounded to the nearest second, as the date-time form is (floor division, so that whole
    // seconds before 1970 stay whole).
    const int64_t half = processWallMillis() + 500;
    return half / 1000 - (half % 1000 < 0 ? 1 : 0);
}

double NowDateTime()
{
    // Keeps the milliseconds: the repeat guards of the devices compare fractions of a second.
    return static_cast<double>(processWallMillis()) / (1000.0 * SECONDS_PER_DAY) + UNIX_EPOCH_DAYS;
}

int64_t DateTimeToUnix(double dateTime)
{
    // Rounds to the nearest second, ties to the even second.
    return static_cast<int64_t>(std::nearbyint((dateTime - UNIX_EPOCH_DAYS) * SECONDS_PER_DAY));
}

double UnixToDateTime(int64_t unixSeconds)
{
    return static_cast<double>(unixSeconds) / SECONDS_PER_DAY + UNIX_EPOCH_DAYS;
}

std::string wallClockText(const char *format, int64_t unixSeconds)
{
    // The wall-clock seconds already are local time, so they are broken down as UTC.
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    char text[64] = {};
    const size_t length = std::strftime(text, sizeof text, format, &fields);
    return std::string(text, length);
}

std::string wallClockNowText(const char *format)
{
    return wallClockText(format, UnixNow());
}

} // namespace core
