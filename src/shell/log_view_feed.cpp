// LogViewFeed: log lines batched for the log views.
#include "shell/log_view_feed.h"

namespace shell {

// One mutex guards the queue, the drop count and m_scheduled, which means that a take is already
// due. Adding returns true only when it raises that flag, and taking lowers it only when the queue
// is empty. Callers that act on both results therefore keep one take under way.
bool LogViewFeed::add(QString view, QString text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.emplace_back(std::move(view), std::move(text));
    while (m_lines.size() > MAX_PENDING) {
        m_lines.pop_front();
        ++m_dropped;
    }
    if (m_scheduled)
        return false;
    m_scheduled = true;
    return true;
}

std::vector<LogViewFeed::Run> LogViewFeed::take(size_t maxLines, bool &more)
{
    std::vector<Run> runs;
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t n = 0; n < maxLines && !m_lines.empty(); ++n) {
        auto &[view, text] = m_lines.front();
        // Only neighbours are joined, which keeps the order of arrival: lines for views A, A, B, A
        // give runs of 2, 1 and 1.
        if (runs.empty() || runs.back().view != view) {
            runs.push_back(Run{std::move(view), std::move(text), 1});
        } else {
            Run &run = runs.back();
            run.text += QLatin1Char('\n');
            run.text += text;
            ++run.lines;
        }
        m_lines.pop_front();
    }
    more = !m_lines.empty();
    m_scheduled = more; // the caller schedules the next take itself
    return runs;
}

size_t LogViewFeed::pending() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines.size();
}

uint64_t LogViewFeed::dropped() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dropped;
}

} // namespace shell
