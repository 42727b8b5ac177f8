// OrderJournal: the order push's state on disk, so that a centre that stops or is killed
// outright (kill -9, a power cut of the process) neither loses an order it acknowledged to
// the cloud nor carries one out twice when the broker delivers it again.
//
// Kept: the cloud orders waiting for their result (order number, JSON text, arrival), the
// orders waiting for a busy device, the push state of every device with a push (current
// order, transaction number, resends left), and the order numbers already taken in.
//
// File: one record per line, fields separated by tabs (tabs, line ends and backslashes in
// a field escaped); each record goes out with one write(2) on a descriptor opened with
// O_APPEND, so a killed process leaves whole lines behind (a last line without its line
// end is dropped at load). The file is rewritten as a snapshot when the records pile up.
// Window thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace messaging {

struct JournalPending
{
    std::string orderNo;
    std::string json;
    double since = 0.0; // arrival, days of the local clock
};

struct JournalQueued
{
    std::string orderNo;
    std::string devSn;
    std::string cardNo;
    int32_t transNo = 0;
    int32_t pushType = 0;
    double amount = 0.0;
    int32_t coins = 0;
    int32_t byPulses = 0;
    int32_t resend = 0;
    uint8_t localOrder = 0;
};

// The push fields of one device record.
struct JournalDevice
{
    uint8_t pushBusy = 0;
    std::string orderNo;
    std::string cardNo;
    int32_t transNo = 0;
    int32_t pushType = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
    int32_t resend = 0;

    bool operator==(const JournalDevice &) const = default;
};

// What a journal file held.
struct JournalState
{
    std::vector<JournalPending> pending;
    std::vector<JournalQueued> queue;
    std::map<std::string, JournalDevice> devices; // by device serial (8 hex digits)
    std::vector<std::string> seen;                // cloud order numbers taken in, oldest first
    std::vector<std::string> pushed;              // cloud order numbers made a current push
    // The (serial, low 16 bits of the transaction number) of recent pushes and their order.
    std::vector<std::pair<std::string, std::string>> pushKeys; // key "SERIAL:HHHH", order number
};

// "StompBufs/orders.journal" under folder (beside the link's spool files).
std::filesystem::path orderJournalPath(const std::filesystem::path &folder);

class OrderJournal
{
public:
    // Opens (creates) the file and reads what it holds; the folder is created when missing.
    explicit OrderJournal(std::filesystem::path file);
    ~OrderJournal();
    OrderJournal(const OrderJournal &) = delete;
    OrderJournal &operator=(const OrderJournal &) = delete;

    const JournalState &loaded() const { return m_loaded; }
    const std::filesystem::path &file() const { return m_file; }
    bool ok() const { return m_fd >= 0; }

    void pendingAdded(const JournalPending &entry);
    void pendingRemoved(const std::string &orderNo);
    void queued(const JournalQueued &entry);
    void unqueued(const std::string &orderNo, const std::string &devSn);
    void device(const std::string &devSn, const JournalDevice &state);
    void pushedOrder(const std::string &orderNo, const std::string &pushKey);

    // Records written since the last snapshot.
    int64_t records() const { return m_records; }
    // Replaces the file with the state given (written to a new file, then renamed).
    void snapshot(const JournalState &state);

    static JournalState read(const std::filesystem::path &file);

private:
    void append(const std::string &line);
    static std::string encode(const std::vector<std::string> &fields);
    static std::string snapshotText(const JournalState &state);

    std::filesystem::path m_file;
    int m_fd = -1;
    int64_t m_records = 0;
    JournalState m_loaded;
};

} // namespace messaging
