// The outgoing string queue of a STOMP link (TBBStrQueue: StompBufPush, StompBufPushFront,
// StompBufPop, StompBufLoadFromFile, StompBufSaveToFile), the StompQueueLine layout
// (StompEnqueue's line, parseStompQueueLine) and the spool-file name. Any thread: every
// operation holds the queue's lock for its whole run.
//
// Spool file: one StompQueueLine per text line, in queue order. While a queue is bound
// to its spool file (bindSpool) the file is kept up to date as a journal, so that a centre
// killed outright loses nothing: a push appends the line, a taken head line appends a
// line "-" (never the start of a queue line, which starts with "0" or "1"), and the file is
// rewritten as plain lines whenever the queue runs empty or the markers pile up. Loading
// replays both forms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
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

class TBBStrQueue
{
public:
    explicit TBBStrQueue(int32_t size);

    void StompBufPush(const std::string &line);
    void StompBufPushFront(const std::string &line);
    // The head line, taken out; "" when empty.
    std::string StompBufPop();
    // The head line without taking it ("" when empty); StompBufDropHead takes it out.
    std::string StompBufPeek() const;
    void StompBufDropHead();
    // Pushes every non-empty line of the file (journal markers replayed); deletes it when asked.
    void StompBufLoadFromFile(const std::filesystem::path &file, bool deleteAfter);
    // Writes every line (the queue is empty afterwards); the folder is created when missing.
    void StompBufSaveToFile(const std::filesystem::path &file);

    // Keeps file up to date with the queue from now on (rewritten at once); empty path unbinds.
    void bindSpool(const std::filesystem::path &file);
    // Rewrites the bound spool file as plain lines.
    void compactSpool();

    int32_t pending() const;
    int32_t limit() const { return m_limit; }
    int32_t capacity() const;

private:
    void grow();
    std::string popLocked();
    void appendJournal(const std::string &text);
    void rewriteSpoolLocked();

    mutable std::mutex m_lock;
    std::vector<std::string> m_items;
    int32_t m_pending = 0;
    int32_t m_tail = 0;
    int32_t m_head = 0;
    int32_t m_limit = 0;
    std::filesystem::path m_spool;
    int32_t m_markers = 0;
};

} // namespace messaging
