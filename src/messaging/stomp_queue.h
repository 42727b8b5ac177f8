// The outgoing string queue of a STOMP link (TBBStrQueue: StompBufPush, StompBufPushFront,
// StompBufPop, StompBufLoadFromFile, StompBufSaveToFile), the StompQueueLine layout
// (StompEnqueue's line, parseStompQueueLine) and the spool-file name. Any thread: every
// operation holds the queue's lock for its whole run.
//
// Spool file: one StompQueueLine per text line, in queue order. While a queue is bound
// to its spool file (bindSpool) the file is kept up to date as a journal, so that a centre
// killed outright loses nothing: a push appends the line, a taken head line appends a
// line "-" (never the start of a queue line, which starts with "0" or "1"), and the file is
// rewritten whenever the markers pile up. Loading replays every form.
//
// A line may carry a key, its identity toward the broker (the same on every resend) and
// across restarts: a keyed line is written "#" key TAB line, and the keys of the last
// lines the broker confirmed are kept (written "=" key at a rewrite), so that a caller
// that is not sure whether it queued a line before (a crash between two of its steps) can
// queue it once (StompBufPushOnce).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace messaging {

// One parsed queue line.
struct StompQueueLine
{
    bool isTopic = false;
    std::string destination;
    double queuedAt = 0.0; // days (topic lines only; 0 when unreadable)
    std::string body;
};

constexpr size_t STOMP_DEST_WIDTH = 64;

// StompEnqueue's line: "1" topic / "0" queue, the destination padded to 64 blanks, for a
// topic the time (days since 1899-12-30) as "00000.000000", then the body (preceded by
// "<MQHEAD>" head "</MQHEAD>" when head is not empty). Empty when the body is empty.
std::string makeStompQueueLine(bool isTopic, const std::string &destination, const std::string &body,
                               const std::string &head, double nowDays);
StompQueueLine parseStompQueueLine(const std::string &line);

// "StompBufs/SEND_" + host + ".buf" under folder; the host text is reduced to letters,
// digits, ".", "-" and "_" (others become "_"), so the file stays inside "StompBufs".
std::filesystem::path stompSpoolPath(const std::filesystem::path &folder, const std::string &host);

// A queued line and its key (empty: none).
struct StompBufEntry
{
    std::string line;
    std::string key;
};

// The identity a line carries toward the broker: its key, else a hash of the line text.
std::string stompLineIdentity(const StompBufEntry &entry);

class TBBStrQueue
{
public:
    // Keys of confirmed lines kept (the newest).
    static constexpr size_t CONFIRMED_KEYS = 2048;

    explicit TBBStrQueue(int32_t size);

    void StompBufPush(const std::string &line, const std::string &key = std::string());
    // Pushes a keyed line unless a line of that key is queued or was confirmed lately;
    // false when it was not pushed.
    bool StompBufPushOnce(const std::string &line, const std::string &key);
    // The key is queued or was confirmed lately.
    bool StompBufKnows(const std::string &key) const;
    void StompBufPushFront(const std::string &line);
    // The head line, taken out; "" when empty.
    std::string StompBufPop();
    // The head line without taking it ("" when empty); StompBufDropHead takes it out.
    std::string StompBufPeek() const;
    StompBufEntry StompBufPeekEntry() const;
    // Takes the head line out; the broker confirmed it (its key is remembered).
    void StompBufDropHead();
    // Pushes every non-empty line of the file (journal markers replayed); deletes it when asked.
    void StompBufLoadFromFile(const std::filesystem::path &file, bool deleteAfter);
    // Writes every line (the queue is empty afterwards); the folder is created when missing.
    void StompBufSaveToFile(const std::filesystem::path &file);

    // Keeps file up to date with the queue from now on (rewritten at once); empty path unbinds.
    void bindSpool(const std::filesystem::path &file);
    // Rewrites the bound spool file as plain lines.
    void compactSpool();
    // Makes what was written to the bound spool file durable (fdatasync), when anything was.
    void syncSpool();
    // The same as work for another thread, taken now (empty when nothing was written).
    std::function<void()> syncSpoolWork();
    int64_t spoolSyncs() const;

    int32_t pending() const;
    int32_t limit() const { return m_limit; }
    int32_t capacity() const;

private:
    void grow();
    void pushLocked(const std::string &line, const std::string &key);
    std::string popLocked();
    void confirmLocked(const std::string &key);
    void appendJournal(const std::string &text);
    void rewriteSpoolLocked();
    void writeLinesLocked(std::ostream &out) const;

    mutable std::mutex m_lock;
    std::vector<std::string> m_items;
    std::vector<std::string> m_keys; // in step with m_items
    std::unordered_map<std::string, int32_t> m_queuedKeys;
    std::unordered_set<std::string> m_confirmed;
    std::deque<std::string> m_confirmedOrder;
    bool m_dirty = false;
    int64_t m_syncs = 0;
    int32_t m_pending = 0;
    int32_t m_tail = 0;
    int32_t m_head = 0;
    int32_t m_limit = 0;
    std::filesystem::path m_spool;
    int32_t m_markers = 0;
};

} // namespace messaging
