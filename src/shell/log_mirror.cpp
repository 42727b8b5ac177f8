// LogMirror: the log lines on standard error.
#include "shell/log_mirror.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"

namespace shell {

std::string logMirrorLine(const core::LogLine &line, int64_t unixSeconds)
{
    std::string text =
        core::wallClockText("%H:%M:%S [", unixSeconds) + std::to_string(static_cast<int>(line.kind)) + "] " + line.text;
    // One entry stays one line of the output.
    for (char &c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    text += '\n';
    return text;
}

LogMirror::LogMirror()
{
    const char *setting = std::getenv("HZN_LOG_STDERR");
    if (setting != nullptr && std::strcmp(setting, "0") == 0)
        return;
    m_subscription = core::logger().subscribe([](const core::LogLine &line) {
        // UnixNow is the local wall clock counted as UTC, so its time of day is the local one.
        const std::string text = logMirrorLine(line, core::UnixNow());
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // a closed or full standard error costs the line, never the caller
            done += static_cast<size_t>(n);
        }
    });
}

LogMirror::~LogMirror()
{
    if (m_subscription != 0)
        core::logger().unsubscribe(m_subscription);
}

} // namespace shell
