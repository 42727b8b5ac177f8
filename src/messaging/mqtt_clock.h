// The monotonic millisecond clock that the broker and the client read for keep-alive,
// time-outs and retries, as a seam: tests pass a fake and advance it instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>

namespace messaging {

using MonotonicClock = std::function<int64_t()>;

// Milliseconds of std::chrono::steady_clock.
MonotonicClock steadyClock();

} // namespace messaging
