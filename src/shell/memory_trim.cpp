// limitMallocArenas and MemoryTrimmer.
#include "shell/memory_trim.h"

#include <cstdlib>

#include <malloc.h>

namespace shell {

bool limitMallocArenas()
{
    const char *set = std::getenv("MALLOC_ARENA_MAX");
    // A variable that is set but empty counts as unset, so the cap is still applied.
    if (set != nullptr && *set != '\0')
        return true; // the allocator read it at start
    return ::mallopt(M_ARENA_MAX, MemoryTrimmer::ARENAS) == 1;
}

MemoryTrimmer::MemoryTrimmer(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(INTERVAL_MS);
    connect(&m_timer, &QTimer::timeout, this, [] { trimNow(); });
    m_timer.start();
}

bool MemoryTrimmer::trimNow()
{
    // The pad of 0 asks for no spare room at the top of the heap.
    return ::malloc_trim(0) == 1;
}

} // namespace shell
