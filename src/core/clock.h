// The clock seam: Clock (local wall time, monotonic time and a blocking pause), the system's
// clock, the wall-clock readings UnixNow and NowDateTime with the date-time conversions, and
// the formatter of wall-clock texts wallClockText.
// Components that time out or wait take a Clock; tests pass a fake and advance it instead of
// sleeping. UnixNow and NowDateTime read the one process clock, which a test replaces while
// a ScopedProcessClock lives. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace core {

class Clock
{
public:
    virtual ~Clock() = default;

    // Milliseconds since 1970-01-01 00:00:00 counted on the local wall clock, as if the
    // local time were UTC (no time-zone conversion).
    virtual int64_t wallMillis() = 0;
    // Milliseconds of a monotonic clock: only differences mean anything.
    virtual int64_t monotonicMillis() = 0;
    // Blocks the calling thread for the duration.
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

// The system's clocks and sleep; stateless.
Clock &systemClock();

// While alive, the process clock that UnixNow and NowDateTime read is clock; the previous
// one comes back at destruction. For tests; nest them in stack order.
class ScopedProcessClock
{
public:
    explicit ScopedProcessClock(Clock &clock);
    ~ScopedProcessClock();
    ScopedProcessClock(const ScopedProcessClock &) = delete;
    ScopedProcessClock &operator=(const ScopedProcessClock &) = delete;

private:
    Clock *m_previous;
};

// Seconds of the process clock's wall time, rounded to the nearest second.
int64_t UnixNow();

// The process clock's wall time as days since 1899-12-30 (the date-time of the records), to the millisecond.
double NowDateTime();

// Converts between a date-time (days since 1899-12-30) and wall-clock Unix seconds.
int64_t DateTimeToUnix(double dateTime);
double UnixToDateTime(int64_t unixSeconds);

// The one formatter of wall-clock texts: unixSeconds counts the local wall clock as UnixNow
// does; format is strftime's ("%H:%M:%S", "%Y-%m-%d %H:%M:%S", ...).
std::string wallClockText(const char *format, int64_t unixSeconds);
// The same for UnixNow().
std::string wallClockNowText(const char *format);

} // namespace core
