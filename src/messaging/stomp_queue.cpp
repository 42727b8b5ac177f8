// TBBStrQueue, the queue lines and the spool file.
#include "messaging/stomp_queue.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace messaging {

namespace {

// Gives exactly 12 characters, the width parseStompQueueLine cuts out again: 1.25 becomes
// "00001.250000". From 100000 days on the text is 13 long and loses its last decimal.
std::string formatDays(double days)
{
    char text[32];
    std::snprintf(text, sizeof text, "%012.6f", days);
    return std::string(text).substr(0, 12);
}

std::string trimBlanks(const std::string &text)
{
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

} // namespace

// Fixed columns: flag at 0, destination at 1 to 64, then the body at 65 for a queue, or the time
// at 65 to 76 and the body at 77 for a topic. An empty body gives an empty line even when a head
// was passed.
std::string makeStompQueueLine(bool isTopic, const std::string &destination, const std::string &body,
                               const std::string &head, double nowDays)
{
    if (body.empty())
        return {};
    std::string text = head.empty() ? body : "<MQHEAD>" + head + "</MQHEAD>" + body;
    // A destination longer than the column is cut, a shorter one padded, so that what follows
    // starts at a fixed offset.
    std::string dest = destination.substr(0, STOMP_DEST_WIDTH);
    dest.resize(STOMP_DEST_WIDTH, ' ');
    std::string line = isTopic ? "1" : "0";
    line += dest;
    if (isTopic)
        line += formatDays(nowDays);
    line += text;
    return line;
}

StompQueueLine parseStompQueueLine(const std::string &line)
{
    StompQueueLine out;
    if (line.empty())
        return out;
    // Only the digits 1 to 9 mark a topic; any other first character is read as a queue line.
    out.isTopic = line[0] != '0' && line[0] >= '0' && line[0] <= '9';
    // The line has at least one character here, so substr(1) cannot throw; a short line just
    // yields a shorter or empty destination.
    out.destination = trimBlanks(line.substr(1, STOMP_DEST_WIDTH));
    const size_t bodyAt = 1 + STOMP_DEST_WIDTH;
    if (!out.isTopic) {
        out.body = line.size() > bodyAt ? line.substr(bodyAt) : std::string();
        return out;
    }
    const std::string time = line.size() > bodyAt ? line.substr(bodyAt, 12) : std::string();
    // std::stod throws on text that is no number or is out of range; such a line keeps its
    // destination and body and only loses its time.
    try {
        size_t used = 0;
        out.queuedAt = time.empty() ? 0.0 : std::stod(time, &used);
    } catch (...) {
        out.queuedAt = 0.0;
    }
    out.body = line.size() > bodyAt + 12 ? line.substr(bodyAt + 12) : std::string();
    return out;
}

// An unkeyed line gets "L" and 16 hex digits computed from its text alone, so the identity is the
// same after a restart.
std::string stompLineIdentity(const StompBufEntry &entry)
{
    if (!entry.key.empty())
        return entry.key;
    // FNV-1a over the line: a resend of the same line carries the same identity.
    uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : entry.line) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char text[24];
    std::snprintf(text, sizeof text, "L%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Each byte outside the allowed set becomes one "_": "host:1" gives "SEND_host_1.buf". Hosts that
// differ only in such bytes share one file.
std::filesystem::path stompSpoolPath(const std::filesystem::path &folder, const std::string &host)
{
    std::string safe;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        safe += ok ? c : '_';
    }
    return folder / "StompBufs" / ("SEND_" + safe + ".buf");
}

// The limit does not bound the number of queued lines: it is the head position at which popLocked
// moves the remaining lines to the front. It is held between 100 and 100000.
TBBStrQueue::TBBStrQueue(int32_t size) : m_limit(std::clamp(size, 100, 100000)) {}

int32_t TBBStrQueue::pending() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pending;
}

int32_t TBBStrQueue::capacity() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int32_t>(m_items.size());
}

// Adds slots in steps that rise with the size: 0, 4, 8, 12, 28, 44, 60, 76, 95, and by half above
// 1024. Both vectors must get the same size, since one index serves line and key.
void TBBStrQueue::grow()
{
    const int32_t cap = static_cast<int32_t>(m_items.size());
    int32_t step = 4;
    if (cap > 1024)
        step = cap / 2;
    else if (cap > 64)
        step = cap / 4;
    else if (cap > 8)
        step = 16;
    m_items.resize(static_cast<size_t>(cap + step));
    m_keys.resize(m_items.size());
}

// The caller holds m_lock, which is not recursive. The queued lines lie in slots m_head to m_tail
// - 1, so m_tail - m_head equals m_pending.
void TBBStrQueue::pushLocked(const std::string &line, const std::string &key)
{
    if (m_tail == static_cast<int32_t>(m_items.size()))
        grow();
    m_items[static_cast<size_t>(m_tail)] = line;
    m_keys[static_cast<size_t>(m_tail)] = key;
    // A count and not a flag, because StompBufPush accepts the same key more than once.
    if (!key.empty())
        ++m_queuedKeys[key];
    ++m_pending;
    ++m_tail;
}

void TBBStrQueue::StompBufPush(const std::string &line, const std::string &key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    pushLocked(line, key);
    appendJournal(key.empty() ? line : "#" + key + "\t" + line);
}

bool TBBStrQueue::StompBufPushOnce(const std::string &line, const std::string &key)
{
    // Check and push share one lock, so two threads with the same key cannot both queue it.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queuedKeys.count(key) > 0 || m_confirmed.count(key) > 0)
        return false;
    pushLocked(line, key);
    appendJournal("#" + key + "\t" + line);
    return true;
}

bool TBBStrQueue::StompBufKnows(const std::string &key) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queuedKeys.count(key) > 0 || m_confirmed.count(key) > 0;
}

void TBBStrQueue::StompBufPushFront(const std::string &line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_tail == static_cast<int32_t>(m_items.size()))
        grow();
    // Moves from the tail down so that no line is overwritten before it has moved; the cost grows
    // with the number of queued lines.
    for (int32_t i = m_tail; i > m_head; --i) {
        m_items[static_cast<size_t>(i)] = std::move(m_items[static_cast<size_t>(i - 1)]);
        m_keys[static_cast<size_t>(i)] = std::move(m_keys[static_cast<size_t>(i - 1)]);
    }
    m_items[static_cast<size_t>(m_head)] = line;
    // The line in front has no key. The former head's key moved along with its line, so the counts
    // in m_queuedKeys still hold.
    m_keys[static_cast<size_t>(m_head)].clear();
    ++m_pending;
    ++m_tail;
    // A line put back in front cannot be appended to the journal: write it anew.
    if (!m_spool.empty())
        rewriteSpoolLocked();
}

void TBBStrQueue::confirmLocked(const std::string &key)
{
    // A key already known keeps its old place in the order, so the set and the deque hold the same
    // keys.
    if (key.empty() || !m_confirmed.insert(key).second)
        return;
    m_confirmedOrder.push_back(key);
    // The 2049th key pushes out the oldest one, which StompBufPushOnce would then accept again.
    while (m_confirmedOrder.size() > CONFIRMED_KEYS) {
        m_confirmed.erase(m_confirmedOrder.front());
        m_confirmedOrder.pop_front();
    }
}

// Shared by pop, drop and the replay of a "-" line, so each of them moves the key from the queued
// to the confirmed ones. The caller holds the lock and writes the marker.
std::string TBBStrQueue::popLocked()
{
    if (m_pending <= 0)
        return {};
    std::string line = std::move(m_items[static_cast<size_t>(m_head)]);
    std::string key = std::move(m_keys[static_cast<size_t>(m_head)]);
    m_items[static_cast<size_t>(m_head)].clear();
    m_keys[static_cast<size_t>(m_head)].clear();
    if (!key.empty()) {
        auto it = m_queuedKeys.find(key);
        if (it != m_queuedKeys.end() && --it->second <= 0)
            m_queuedKeys.erase(it);
        confirmLocked(key);
    }
    ++m_head;
    --m_pending;
    // Reuses the slots already taken out. With limit 100, head 100 and 30 lines left, slots 100 to
    // 129 move to 0 to 29 and the tail goes from 130 to 30.
    if (m_head >= m_limit) {
        for (int32_t i = 0; i < m_pending; ++i) {
            m_items[static_cast<size_t>(i)] = std::move(m_items[static_cast<size_t>(m_head + i)]);
            m_keys[static_cast<size_t>(i)] = std::move(m_keys[static_cast<size_t>(m_head + i)]);
        }
        m_tail -= m_limit;
        m_head = 0;
    }
    return line;
}

std::string TBBStrQueue::StompBufPop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The line leaves memory before the marker is written: appendJournal may rewrite the file from
    // memory instead, and would write a line still queued back into it.
    std::string line = popLocked();
    if (!line.empty())
        appendJournal("-");
    return line;
}

std::string TBBStrQueue::StompBufPeek() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pending > 0 ? m_items[static_cast<size_t>(m_head)] : std::string();
}

StompBufEntry TBBStrQueue::StompBufPeekEntry() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pending <= 0)
        return {};
    return {m_items[static_cast<size_t>(m_head)], m_keys[static_cast<size_t>(m_head)]};
}

// Takes whatever line is at the head now, so between the peek and this call no other caller may
// pop or push in front.
void TBBStrQueue::StompBufDropHead()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pending <= 0)
        return;
    popLocked();
    appendJournal("-");
}

// Works on memory only and writes no journal. Load before bindSpool, which overwrites the file
// with what the queue holds, and into an empty queue, since a "-" takes out the current head.
void TBBStrQueue::StompBufLoadFromFile(const std::filesystem::path &file, bool deleteAfter)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return;
    {
        std::ifstream in(file, std::ios::binary);
        std::string line;
        std::lock_guard<std::mutex> lock(m_lock);
        while (in && std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            // Replay in file order: the lines A, B, "-" leave only B queued.
            if (line == "-") {
                popLocked();
            } else if (line[0] == '=') {
                confirmLocked(line.substr(1));
            } else if (line[0] == '#') {
                // Splits at the first tab, so a key must not contain one: "#k1", tab, LINE gives
                // the key "k1". An entry with no tab or nothing after it is skipped.
                const size_t tab = line.find('\t');
                if (tab != std::string::npos && tab + 1 < line.size())
                    pushLocked(line.substr(tab + 1), line.substr(1, tab - 1));
            } else {
                pushLocked(line, std::string());
            }
        }
    }
    if (deleteAfter)
        std::filesystem::remove(file, ec);
}

void TBBStrQueue::writeLinesLocked(std::ostream &out) const
{
    for (int32_t i = m_head; i < m_tail; ++i) {
        const std::string &key = m_keys[static_cast<size_t>(i)];
        if (!key.empty())
            out << '#' << key << '\t';
        out << m_items[static_cast<size_t>(i)] << '\n';
    }
}

void TBBStrQueue::StompBufSaveToFile(const std::filesystem::path &file)
{
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::lock_guard<std::mutex> lock(m_lock);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out)
        writeLinesLocked(out);
    // The queue is empty afterwards (the lines were saved, not confirmed).
    std::fill(m_items.begin(), m_items.end(), std::string());
    std::fill(m_keys.begin(), m_keys.end(), std::string());
    m_queuedKeys.clear();
    m_pending = 0;
    m_head = 0;
    m_tail = 0;
    // The bound file now holds plain lines only, so the marker count starts again.
    if (file == m_spool)
        m_markers = 0;
}

void TBBStrQueue::bindSpool(const std::filesystem::path &file)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_spool = file;
    if (!m_spool.empty())
        rewriteSpoolLocked();
}

void TBBStrQueue::compactSpool()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_spool.empty())
        rewriteSpoolLocked();
}

// Writes a second file in the same folder and renames it over the spool file, so a crash leaves
// either the old or the new one whole. The inner block closes the stream first, so that fdatasync
// covers all that was written.
void TBBStrQueue::rewriteSpoolLocked()
{
    std::error_code ec;
    std::filesystem::create_directories(m_spool.parent_path(), ec);
    const std::filesystem::path temp = m_spool.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // Oldest first, so that loading rebuilds the same order for dropping keys.
        for (const std::string &key : m_confirmedOrder)
            out << '=' << key << '\n';
        writeLinesLocked(out);
    }
    // The new file is made durable before it replaces the old one.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
    std::filesystem::rename(temp, m_spool, ec);
    m_markers = 0;
    m_dirty = false;
}

// The stream is opened and closed for each entry, which hands the text to the system at once: it
// outlives a killed process, while surviving a power loss takes syncSpool.
void TBBStrQueue::appendJournal(const std::string &text)
{
    if (m_spool.empty())
        return;
    if (text == "-") {
        ++m_markers;
        // A journal mostly of markers is written anew.
        if (m_markers > 1000 && m_markers > 2 * m_pending) {
            // With 500 lines queued this happens at marker 1001. The marker itself is not written,
            // as the new file already lacks the taken line.
            rewriteSpoolLocked();
            return;
        }
    }
    std::ofstream out(m_spool, std::ios::binary | std::ios::app);
    out << text << '\n';
    m_dirty = true;
}

void TBBStrQueue::syncSpool()
{
    if (std::function<void()> work = syncSpoolWork())
        work();
}

// Splits the sync so that the slow disk wait runs without the lock and pushes go on meanwhile. The
// caller must run the returned work exactly once, because it owns the descriptor and closes it.
std::function<void()> TBBStrQueue::syncSpoolWork()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_spool.empty() || !m_dirty)
        return {};
    // Opened now: a rewrite that replaces the file later was made durable by itself.
    const int fd = ::open(m_spool.c_str(), O_WRONLY | O_CLOEXEC);
    // m_dirty stays set, so the next call tries again.
    if (fd < 0)
        return {};
    // Cleared under the lock, so an append made after this point sets it again and gets a sync of
    // its own.
    m_dirty = false;
    // Counts the syncs handed out, not those finished.
    ++m_syncs;
    return [fd] {
        ::fdatasync(fd);
        ::close(fd);
    };
}

int64_t TBBStrQueue::spoolSyncs() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_syncs;
}

} // namespace messaging
