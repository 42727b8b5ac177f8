// TimeText and DateTimeText.
#include "messaging/messaging_time.h"

#include "core/clock.h"

namespace messaging {

// Formats the current wall-clock time through core::wallClockNowText, as time alone or with the
// date.
std::string TimeText()
{
    return core::wallClockNowText("%H:%M:%S");
}

std::string DateTimeText()
{
    return core::wallClockNowText("%Y-%m-%d %H:%M:%S");
}

} // namespace messaging
