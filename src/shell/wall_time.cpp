// wallClockText and the run-log time stamp.
#include "shell/wall_time.h"

#include <ctime>

#include "core/clock.h"

namespace shell {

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
    return wallClockText(format, core::UnixNow());
}

std::string runLogStamp()
{
    return wallClockNowText("%m-%d %H:%M:%S  ");
}

} // namespace shell
