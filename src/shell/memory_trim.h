// The allocator's share of the centre's resident memory. The centre runs for days with
// some 260 threads (the terminal HTTP server's 256 workers among them); glibc gives every
// thread that allocates an arena of its own, up to eight per core, and keeps what a burst
// freed (the backlog after a database or cloud outage) in that arena instead of returning
// it. limitMallocArenas caps the arenas at start; MemoryTrimmer hands the free pages of
// every arena back to the system once a minute (malloc_trim).
// Window thread.
#pragma once

#include <QObject>
#include <QTimer>

namespace shell {

// At most ARENAS malloc arenas, unless the environment sets MALLOC_ARENA_MAX itself;
// false when the allocator refused the setting.
bool limitMallocArenas();

class MemoryTrimmer : public QObject
{
    Q_OBJECT

public:
    static constexpr int ARENAS = 4;
    static constexpr int INTERVAL_MS = 60 * 1000;

    explicit MemoryTrimmer(QObject *parent = nullptr);

    // Returns the free pages of every arena to the system now; true when any went back.
    static bool trimNow();

private:
    QTimer m_timer;
};

} // namespace shell
