// TimeText and DateTimeText.
#include "messaging/messaging_time.h"

#include <cstdio>
#include <ctime>

#include "core/clock.h"

namespace messaging {

namespace {

std::tm wallClock()
{
    // UnixNow counts local wall-clock seconds as if they were UTC.
    const std::time_t now = static_cast<std::time_t>(core::UnixNow());
    std::tm parts{};
    gmtime_r(&now, &parts);
    return parts;
}

} // namespace

std::string TimeText()
{
    const std::tm t = wallClock();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string DateTimeText()
{
    const std::tm t = wallClock();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

} // namespace messaging
