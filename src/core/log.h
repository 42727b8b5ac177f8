// The shared log routine WriteLog and the log service behind it.
//
// WriteLog returns at once: it hands the line to the log service, which keeps the
// latest lines in a ring and tells its subscribers (the shell's log views, tests).
// Thread-safe: the HTTP server's and the STOMP workers' threads log too.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace core {

// Log kinds: 1 main window and its servers, 2 database, device table and device
// handlers, 3 cloud queue link and cloud HTTP calls, 4 MQTT broker and POS messages.
enum class LogKind : int16_t
{
    Main = 1,
    Data = 2,
    Cloud = 3,
    Mqtt = 4,
};

struct LogLine
{
    LogKind kind{};
    std::string text;
    bool scroll = false;
    bool error = false;
    std::string view; // name of the log view the caller meant ("mmRunLog", ...), or empty
};

class Logger
{
public:
    using Subscriber = std::function<void(const LogLine &)>;

    static constexpr size_t MAX_LINES = 2000;

    void add(LogLine line);
    // Returns a handle for unsubscribe().
    int subscribe(Subscriber subscriber);
    void unsubscribe(int handle);
    std::vector<LogLine> lines() const;
    void clear();
    // Drops the lines and every subscriber: a test starts from a log nothing listens to.
    void reset();

private:
    mutable std::mutex m_lock;
    std::deque<LogLine> m_lines;
    std::vector<std::pair<int, Subscriber>> m_subscribers;
    int m_nextHandle = 1;
};

// The one log of the process, which WriteLog feeds: an explicit global, constructed before
// main. The shell's log views subscribe to it; tests read it and reset() it.
extern Logger processLog;
inline Logger &logger()
{
    return processLog;
}

// Always returns false; no caller uses the result.
bool WriteLog(LogKind kind, const std::string &text, bool scroll = true, bool error = false,
              const std::string &view = std::string());

} // namespace core
