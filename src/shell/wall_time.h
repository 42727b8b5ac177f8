// Texts of the local wall clock in the centre's fixed formats (dates "yyyy-MM-dd", times
// "HH:mm:ss"): core's wallClockText and the forms the shell writes into its logs and views.
// Stateless; any thread.
#pragma once

#include <string>

#include "core/clock.h"

namespace shell {

using core::wallClockNowText;
using core::wallClockText;

// "mm-dd hh:nn:ss  ": the time stamp that begins the scheduler's run-log lines.
std::string runLogStamp();

} // namespace shell
