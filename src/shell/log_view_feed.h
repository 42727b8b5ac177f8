// LogViewFeed: the log lines on their way to the log views. Any thread adds a line; the
// window thread takes them in batches, each batch a run of consecutive lines of one view
// joined into one text, so that a flood of lines (a thousand devices connecting at once)
// costs the views one append per run and pass rather than one per line, and a pass appends
// at most a bounded number of lines (the rest waits for the next pass, so timers and
// sockets are served in between). Lines beyond MAX_PENDING are dropped oldest first: the
// views keep no more than that many lines anyway.
// Threads: add from any thread; take on the window thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <QString>

namespace shell {

class LogViewFeed
{
public:
    static constexpr size_t MAX_PENDING = 20000;
    static constexpr size_t LINES_PER_PASS = 200;

    struct Run
    {
        QString view;
        QString text; // its lines joined by "\n"
        size_t lines = 0;
    };

    // True when the caller must schedule a take: the feed was empty and nobody was told yet.
    bool add(QString view, QString text);
    // Up to maxLines lines, oldest first, in runs per view; more is set when lines are left
    // (the caller schedules the next take; the feed then does not ask for one).
    std::vector<Run> take(size_t maxLines, bool &more);
    size_t pending() const;
    // Lines dropped for the cap since the start.
    uint64_t dropped() const;

private:
    mutable std::mutex m_lock;
    std::deque<std::pair<QString, QString>> m_lines;
    bool m_scheduled = false;
    uint64_t m_dropped = 0;
};

} // namespace shell
