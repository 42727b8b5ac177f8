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
// sync() makes the records written so far durable (fdatasync): the caller syncs once for a
// batch of records before it tells anyone outside (the broker) that they are kept.
// Window thread only.
//
// A result goes out in two records: "F" (the result, fixed before it is handed to the
// cloud link) and "f" (handed over). A result with an "F" and no "f" was fixed by a centre
// that stopped before it knew the link had it; the next centre hands it over again, and
// the link queues a result only once per order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// A result of a cloud order as it is reported to the cloud link.
struct JournalResult
{
    std::string pendingNo; // the order's entry among the waiting orders (may be empty)
    int32_t msgType = 0;
    int32_t orgId = 0;
    int32_t devId = 0;
    int32_t readerId = 0;
    int32_t goodsId = 0;
    std::string serial;
    std::string orderNo; // as reported
    int32_t result = 0;  // 3 or 4
    uint8_t fail = 0;    // 1: reported as a failure (ReportDevCtrlFail)

    bool operator==(const JournalResult &) const = default;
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
    std::vector<std::string> acked;                            // cloud order numbers whose result 2 was handed over
    std::vector<JournalResult> results;                        // results fixed and not known to be handed over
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
    void acknowledged(const std::string &orderNo);
    // The result fixed (the order leaves the waiting orders), then handed to the link.
    void resultFixed(const JournalResult &result);
    void resultHanded(const std::string &orderNo);

    // Makes every record written so far durable (fdatasync); nothing when none was written.
    void sync();
    // The same as work for another thread, taken now (empty when nothing was written).
    std::function<void()> syncWork();
    // The syncs that wrote anything.
    int64_t syncs() const { return m_syncs; }

    // Records written since the last snapshot.
    int64_t records() const { return m_records; }
    // Replaces the file with the state given (written to a new file, then renamed).
    void snapshot(const JournalState &state);

    static JournalState read(const std::filesystem::path &file);

private:
    void append(const std::string &line);
    static std::string snapshotText(const JournalState &state);

    std::filesystem::path m_file;
    int m_fd = -1;
    int64_t m_records = 0;
    int64_t m_syncs = 0;
    bool m_dirty = false;
    JournalState m_loaded;
};

} // namespace messaging
