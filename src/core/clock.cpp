#include "core/clock.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace core
{

namespace
{

std::mutex g_sourceLock;
WallClockSource g_source;

int64_t systemWallClock()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    // timegm reads the broken-down local time as UTC: the wall clock itself.
    return static_cast<int64_t>(timegm(&local));
}

constexpr double UNIX_EPOCH_DAYS = 25569.0;
constexpr double SECONDS_PER_DAY = 86400.0;

} // namespace

int64_t UnixNow()
{
    std::lock_guard<std::mutex> guard(g_sourceLock);
    return g_source ? g_source() : systemWallClock();
}

double NowDateTime()
{
    return UnixToDateTime(UnixNow());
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
