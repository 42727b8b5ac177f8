// OrderTrace: buffered lines under one mutex, written to the file named by HZN_ORDER_TRACE.
#include "core/order_trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace core {

namespace {

// Appends time marks to a trace file and does nothing when no file could be opened. orderTrace is
// the entry: it takes the clock, writes through the single TraceFile and flushes at most about
// once a second while marks arrive. A mutex keeps lines whole between threads, while the received
// time and the last flush time are process-wide atomics.
class TraceFile
{
public:
    TraceFile()
    {
        const char *path = std::getenv("HZN_ORDER_TRACE");
        if (path != nullptr && *path != '\0')
            m_file = std::fopen(path, "w");
        // Full buffering with 1 MiB has to be set before the first write to the stream.
        if (m_file != nullptr)
            std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    }
    ~TraceFile()
    {
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    bool on() const { return m_file != nullptr; }
    // Needs an open file, as flush does: neither checks m_file, so callers test on() first.
    void write(int64_t ns, const char *stage, const std::string &key)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::fprintf(m_file, "%lld %s %s\n", static_cast<long long>(ns), stage, key.c_str());
    }
    void flush()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::fflush(m_file);
    }

private:
    std::FILE *m_file = nullptr;
    std::mutex m_lock;
};

TraceFile &traceFile()
{
    // Built on first use, so the environment is read once and later changes to it have no effect.
    static TraceFile file;
    return file;
}

std::atomic<int64_t> g_received{0};
std::atomic<int64_t> g_lastFlush{0};

} // namespace

int64_t monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool orderTraceOn()
{
    return traceFile().on();
}

void orderTrace(const char *stage, const std::string &key, int64_t atNs)
{
    TraceFile &file = traceFile();
    if (!file.on())
        return;
    const int64_t now = monotonicNs();
    // atNs 0 stands for "now". The flush check below uses now, since a mark handed in may lie in
    // the past.
    file.write(atNs != 0 ? atNs : now, stage, key);
    // A centre that is killed at the end of a run still leaves all but its last second.
    if (now - g_lastFlush.load() > 1000000000LL) {
        g_lastFlush = now;
        file.flush();
    }
}

void setOrderTraceReceived(int64_t ns)
{
    g_received = ns;
}

int64_t orderTraceReceived()
{
    return g_received;
}

} // namespace core
