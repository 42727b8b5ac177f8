// Texts of the local wall clock in the centre's fixed formats (dates "yyyy-MM-dd", times
// "HH:mm:ss"): wallClockText and the forms the shell writes into its logs and views.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace shell {

// unixSeconds counts the local wall clock as core::UnixNow does; format is strftime's.
std::string wallClockText(const char *format, int64_t unixSeconds);
// The same for core::UnixNow().
std::string wallClockNowText(const char *format);

// "mm-dd hh:nn:ss  ": the time stamp that begins the scheduler's run-log lines.
std::string runLogStamp();

} // namespace shell
