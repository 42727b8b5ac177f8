// Logger and WriteLog.
#include "core/log.h"

namespace core {

void Logger::add(LogLine line)
{
    std::vector<Subscriber> subscribers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The line is copied, since the subscribers still need it below.
        m_lines.push_back(line);
        while (m_lines.size() > MAX_LINES)
            m_lines.pop_front();
        // The callbacks are copied as well, so one that is unsubscribed during the delivery can
        // still receive this line.
        for (const auto &entry : m_subscribers)
            subscribers.push_back(entry.second);
    }
    // Outside the lock, so that a subscriber may log or unsubscribe.
    for (const auto &subscriber : subscribers)
        subscriber(line);
}

int Logger::subscribe(Subscriber subscriber)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Handles count upwards and are not given out again when a subscriber leaves.
    const int handle = m_nextHandle++;
    m_subscribers.emplace_back(handle, std::move(subscriber));
    return handle;
}

void Logger::unsubscribe(int handle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::erase_if(m_subscribers, [handle](const auto &entry) { return entry.first == handle; });
}

std::vector<LogLine> Logger::lines() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_lines.begin(), m_lines.end()};
}

void Logger::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
}

// The handle counter keeps its value, so a handle from before the reset cannot remove a later
// subscriber.
void Logger::reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
    m_subscribers.clear();
}

Logger processLog;

bool WriteLog(LogKind kind, const std::string &text, bool scroll, bool error, const std::string &view)
{
    logger().add(LogLine{kind, text, scroll, error, view});
    // The constant false lets a caller log and report failure in one return statement.
    return false;
}

} // namespace core
