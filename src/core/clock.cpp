#include "core/clock.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace core {

namespace {

std::mutex g_sourceLock;
WallClockSource g_source;

// Milliseconds of the local wall clock counted as if it were UTC.
int64_t systemWallClockMillis()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    // timegm reads the broken-down local time as UTC: the wall clock itself.
    return static_cast<int64_t>(timegm(&local)) * 1000 + now.tv_nsec / 1000000;
}

constexpr double UNIX_EPOCH_DAYS = 25569.0;
constexpr double SECONDS_PER_DAY = 86400.0;

} // namespace

int64_t UnixNow()
{
    std::lock_guard<std::mutex> guard(g_sourceLock);
    if (g_source)
        return g_source();
    // Rounded to the nearest second, as the date-time form is.
    return (systemWallClockMillis() + 500) / 1000;
}

double NowDateTime()
{
    {
        std::lock_guard<std::mutex> guard(g_sourceLock);
        if (g_source)
            return UnixToDateTime(g_source());
    }
    // Keeps the milliseconds: the repeat guards of the devices compare fractions of a second.
    return static_cast<double>(systemWallClockMillis()) / (1000.0 * SECONDS_PER_DAY) + UNIX_EPOCH_DAYS;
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

void setWallClockSource(WallClockSource source)
{
    std::lock_guard<std::mutex> guard(g_sourceLock);
    g_source = std::move(source);
}

} // namespace core
