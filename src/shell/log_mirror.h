// LogMirror: every line of the shared log routine (core::WriteLog) also written to the
// process's standard error, one line per entry, so that a service manager's journal or a
// test's output file keeps what the log views show. Lines of any thread; each line goes out
// in one write, so lines of different threads never interleave.
#pragma once

#include <cstdint>
#include <string>

#include "core/log.h"

namespace shell {

// "HH:mm:ss [kind] text" with CR and LF inside the text written as blanks.
std::string logMirrorLine(const core::LogLine &line, int64_t unixSeconds);

class LogMirror
{
public:
    // Subscribes to core::logger() unless the environment sets HZN_LOG_STDERR to "0".
    LogMirror();
    ~LogMirror();
    LogMirror(const LogMirror &) = delete;
    LogMirror &operator=(const LogMirror &) = delete;

    bool active() const { return m_subscription != 0; }

private:
    int m_subscription = 0;
};

} // namespace shell
