// The one place that reads "now": UnixNow and the local wall clock, with a seam
// that tests use to fix the time.
#pragma once

#include <cstdint>
#include <functional>

namespace core {

// Seconds since 1970-01-01 00:00:00 counted on the local wall clock, as if the
// local time were UTC (no time-zone conversion).
int64_t UnixNow();

// Local wall-clock time as days since 1899-12-30 (the date-time of the records), to the millisecond.
double NowDateTime();

// Converts between a date-time (days since 1899-12-30) and wall-clock Unix seconds.
int64_t DateTimeToUnix(double dateTime);
double UnixToDateTime(int64_t unixSeconds);

// Replaces the clock's source of local wall-clock seconds; an empty function
// restores the system clock. For tests.
using WallClockSource = std::function<int64_t()>;
void setWallClockSource(WallClockSource source);

} // namespace core
