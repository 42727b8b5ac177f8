// steadyClock.
#include "messaging/mqtt_clock.h"

#include <chrono>

namespace messaging {

// Returns a callable that reads std::chrono::steady_clock anew on each call and cuts the reading
// to whole milliseconds.
MonotonicClock steadyClock()
{
    return [] {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
}

} // namespace messaging
