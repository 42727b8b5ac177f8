// The messaging window's time stamps of log lines and messages, from core::UnixNow (the
// local wall clock): TimeText "hh:nn:ss" and DateTimeText "yyyy-mm-dd hh:nn:ss". Any thread.
#pragma once

#include <string>

namespace messaging {

std::string TimeText();
std::string DateTimeText();

} // namespace messaging
