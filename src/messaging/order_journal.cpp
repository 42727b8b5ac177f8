// OrderJournal: records of the order push, replayed at start.
#include "messaging/order_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <tuple>
#include <type_traits>

#include <fcntl.h>
#include <unistd.h>

#include "core/log.h"

namespace messaging {

namespace {

// Keeps the state of the order push as a text log. An event becomes one line of tab-separated
// fields led by a kind letter, and reading replays the lines in file order into a JournalState.
// The constructor reads the file and then rewrites it as a snapshot, which also opens the
// descriptor that the event methods append to. Those methods leave flushing to disk to sync or
// syncWork. The escaping done here keeps tabs and line ends out of field texts, so both can serve
// as separators.
std::string escaped(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Reverses escaped. A doubled backslash needs no case of its own, as any other escape yields the
// character after the backslash; a single backslash at the end of the text is kept.
std::string unescaped(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Splits before unescaping, since a raw tab in a line is a separator while one from a text appears
// as backslash and t.
std::vector<std::string> fieldsOf(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(unescaped(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// A record with too few fields reads as if the rest were empty, which the readField overloads turn
// into empty text, 0 or false.
std::string textAt(const std::vector<std::string> &f, size_t i)
{
    return i < f.size() ? f[i] : std::string();
}

std::string number(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.10f", value);
    return text;
}

// Field texts of the member types a record holds.
std::string fieldText(const std::string &value)
{
    return value;
}
std::string fieldText(double value)
{
    return number(value);
}
template <typename T>
requires std::is_integral_v<T> std::string fieldText(T value)
{
    return std::to_string(static_cast<int64_t>(value));
}

void readField(const std::string &text, std::string &value)
{
    value = text;
}
void readField(const std::string &text, double &value)
{
    value = std::strtod(text.c_str(), nullptr);
}
template <typename T>
requires std::is_integral_v<T>
void readField(const std::string &text, T &value)
{
    value = static_cast<T>(std::strtol(text.c_str(), nullptr, 10));
}

// A record kind that holds a struct: its kind letter and the members in field order. The
// same layout writes the record and reads it back.
template <typename T, typename... M> struct Layout
{
    char kind;
    // The order here is the field order in the file. A member added at the end reads as empty or
    // zero from older records, whereas one put in the middle would shift the fields after it.
    std::tuple<M T::*...> members;
};

template <typename T, typename... M> constexpr Layout<T, M...> layout(char kind, M T::*...members)
{
    return {kind, std::tuple<M T::*...>(members...)};
}

const auto PENDING = layout('P', &JournalPending::orderNo, &JournalPending::since, &JournalPending::json);
const auto QUEUED =
    layout('Q', &JournalQueued::orderNo, &JournalQueued::devSn, &JournalQueued::cardNo, &JournalQueued::transNo,
           &JournalQueued::pushType, &JournalQueued::amount, &JournalQueued::coins, &JournalQueued::byPulses,
           &JournalQueued::resend, &JournalQueued::localOrder);
// Led by the device serial.
const auto DEVICE =
    layout('D', &JournalDevice::pushBusy, &JournalDevice::orderNo, &JournalDevice::cardNo, &JournalDevice::transNo,
           &JournalDevice::pushType, &JournalDevice::value1, &JournalDevice::value2, &JournalDevice::resend);
const auto RESULT =
    layout('F', &JournalResult::pendingNo, &JournalResult::msgType, &JournalResult::orgId, &JournalResult::devId,
           &JournalResult::readerId, &JournalResult::goodsId, &JournalResult::serial, &JournalResult::orderNo,
           &JournalResult::result, &JournalResult::fail);

// Joins the escaped fields and closes the line. The final newline doubles as the mark of a
// complete record: read drops a tail without one.
std::string encode(const std::vector<std::string> &fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        line += escaped(fields[i]);
    }
    line += '\n';
    return line;
}

// The one record writer: the kind letter, the key fields, then the fields of a layout.
std::string record(char kind, std::vector<std::string> keys = {})
{
    keys.insert(keys.begin(), std::string(1, kind));
    return encode(keys);
}

template <typename T, typename... M>
std::string record(const Layout<T, M...> &l, const T &value, std::vector<std::string> keys = {})
{
    keys.insert(keys.begin(), std::string(1, l.kind));
    std::apply([&](auto... member) { (keys.push_back(fieldText(value.*member)), ...); }, l.members);
    return encode(keys);
}

// The struct of a record whose layout fields start at field first.
template <typename T, typename... M>
T fromRecord(const Layout<T, M...> &l, const std::vector<std::string> &f, size_t first)
{
    T value{};
    size_t i = first;
    // A comma fold runs left to right, so i++ meets the fields in the order they were written.
    // first is 1 for a plain record and 2 for DEVICE, whose field 1 is the serial.
    std::apply([&](auto... member) { (readField(textAt(f, i++), value.*member), ...); }, l.members);
    return value;
}

// Takes out the earliest match and leaves later duplicates. Without a match the list stays as it
// is, so a removal record for an unknown entry has no effect.
template <typename T, typename Match> void eraseFirst(std::vector<T> &list, Match match)
{
    auto it = std::find_if(list.begin(), list.end(), match);
    if (it != list.end())
        list.erase(it);
}

// Applies one record to state. Lower-case kinds take an entry out, upper-case ones add or set, and
// F can do both. A removal finds just what earlier lines have added, so the file order matters.
void replay(JournalState &state, const std::vector<std::string> &f)
{
    if (f.empty() || f[0].size() != 1)
        return;
    switch (f[0][0]) {
    case 'P': {
        JournalPending p = fromRecord(PENDING, f, 1);
        state.seen.push_back(p.orderNo);
        state.pending.push_back(std::move(p));
        break;
    }
    case 'p':
        eraseFirst(state.pending, [&](const JournalPending &p) { return p.orderNo == textAt(f, 1); });
        break;
    case 'R':
        state.seen.push_back(textAt(f, 1));
        break;
    case 'S':
        state.pushed.push_back(textAt(f, 1));
        // Field 2 is the push key; an empty one, as snapshotText writes, adds no pair. The pair
        // holds the key first, the reverse of the field order in S.
        if (!textAt(f, 2).empty())
            state.pushKeys.emplace_back(textAt(f, 2), textAt(f, 1));
        break;
    case 'K':
        state.pushKeys.emplace_back(textAt(f, 1), textAt(f, 2));
        break;
    case 'Q':
        state.queue.push_back(fromRecord(QUEUED, f, 1));
        break;
    case 'q':
        // Order number and serial must both agree, so the same order queued for another device
        // stays.
        eraseFirst(state.queue,
                   [&](const JournalQueued &q) { return q.orderNo == textAt(f, 1) && q.devSn == textAt(f, 2); });
        break;
    case 'D':
        state.devices[textAt(f, 1)] = fromRecord(DEVICE, f, 2);
        break;
    case 'A':
        state.acked.push_back(textAt(f, 1));
        break;
    case 'F': {
        JournalResult r = fromRecord(RESULT, f, 1);
        // One F record closes the pending entry and adds the result, so a file cut short holds
        // both steps or neither.
        if (!r.pendingNo.empty())
            eraseFirst(state.pending, [&](const JournalPending &p) { return p.orderNo == r.pendingNo; });
        state.results.push_back(std::move(r));
        break;
    }
    case 'f':
        eraseFirst(state.results, [&](const JournalResult &r) { return r.orderNo == textAt(f, 1); });
        break;
    default:
        break;
    }
}

} // namespace

std::filesystem::path orderJournalPath(const std::filesystem::path &folder)
{
    return folder / "StompBufs" / "orders.journal";
}

OrderJournal::OrderJournal(std::filesystem::path file) : m_file(std::move(file))
{
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    m_loaded = read(m_file);
    // Start from a snapshot of what was read: a torn last line is gone for good.
    snapshot(m_loaded);
}

OrderJournal::~OrderJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

JournalState OrderJournal::read(const std::filesystem::path &file)
{
    JournalState state;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return state;
    std::ostringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // a record cut short by a kill
        replay(state, fieldsOf(text.substr(start, end - start)));
        start = end + 1;
    }
    return state;
}

// Writes one line, resuming after a short write or an interrupt. Without an open descriptor the
// record is dropped; a failed write is logged and not reported to the caller.
void OrderJournal::append(const std::string &line)
{
    if (m_fd < 0)
        return;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            core::WriteLog(core::LogKind::Cloud, "OrderJournal write failed: " + m_file.string());
            return;
        }
        done += static_cast<size_t>(n);
    }
    ++m_records;
    m_dirty = true;
}

void OrderJournal::pendingAdded(const JournalPending &entry)
{
    append(record(PENDING, entry));
}

void OrderJournal::pendingRemoved(const std::string &orderNo)
{
    append(record('p', {orderNo}));
}

void OrderJournal::queued(const JournalQueued &entry)
{
    append(record(QUEUED, entry));
}

void OrderJournal::unqueued(const std::string &orderNo, const std::string &devSn)
{
    append(record('q', {orderNo, devSn}));
}

void OrderJournal::device(const std::string &devSn, const JournalDevice &state)
{
    append(record(DEVICE, state, {devSn}));
}

void OrderJournal::pushedOrder(const std::string &orderNo, const std::string &pushKey)
{
    append(record('S', {orderNo, pushKey}));
}

void OrderJournal::acknowledged(const std::string &orderNo)
{
    append(record('A', {orderNo}));
}

void OrderJournal::resultFixed(const JournalResult &result)
{
    append(record(RESULT, result));
}

void OrderJournal::resultHanded(const std::string &orderNo)
{
    append(record('f', {orderNo}));
}

void OrderJournal::sync()
{
    if (std::function<void()> work = syncWork())
        work();
}

// Prepares a flush to be run later: the returned function holds a descriptor and the file name,
// not this object. Call it once, since the call closes that descriptor. An empty function means
// nothing is dirty or no descriptor could be had.
std::function<void()> OrderJournal::syncWork()
{
    if (m_fd < 0 || !m_dirty)
        return {};
    // A descriptor of its own: a snapshot may replace m_fd meanwhile (and is synced itself).
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return {};
    // Cleared before the work runs, so a record appended meanwhile marks the journal dirty again.
    // When the duplication above fails, the mark stays for a later call.
    m_dirty = false;
    ++m_syncs;
    return [fd, file = m_file.string()] {
        if (::fdatasync(fd) != 0)
            core::WriteLog(core::LogKind::Cloud, "OrderJournal sync failed: " + file);
        ::close(fd);
    };
}

// Builds records whose replay restores the given state, apart from the order of seen: 1, 2, 3 with
// 2 pending is written as R 1, R 3, P 2 and comes back as 1, 3, 2.
std::string OrderJournal::snapshotText(const JournalState &state)
{
    std::string text;
    // Seen order numbers that are no longer pending first, then the pending ones (which
    // count as seen too), so that the replayed seen list keeps its bound by age.
    std::vector<std::string> pendingNos;
    for (const JournalPending &p : state.pending)
        pendingNos.push_back(p.orderNo);
    for (const std::string &orderNo : state.seen)
        if (std::find(pendingNos.begin(), pendingNos.end(), orderNo) == pendingNos.end())
            text += record('R', {orderNo});
    for (const JournalPending &p : state.pending)
        text += record(PENDING, p);
    // The key is left empty because the K records below restore the pairs; writing it here too
    // would double them.
    for (const std::string &orderNo : state.pushed)
        text += record('S', {orderNo, std::string()});
    for (const auto &[key, orderNo] : state.pushKeys)
        text += record('K', {key, orderNo});
    for (const JournalQueued &q : state.queue)
        text += record(QUEUED, q);
    for (const auto &[devSn, d] : state.devices)
        text += record(DEVICE, d, {devSn});
    for (const std::string &orderNo : state.acked)
        text += record('A', {orderNo});
    // Fixed and not handed over: no pending entry any more.
    for (JournalResult r : state.results) {
        // A number left here would make replay take a matching entry out of the pending list
        // written above. r is a copy, so the caller's state keeps its value.
        r.pendingNo.clear();
        text += record(RESULT, r);
    }
    return text;
}

// Writes a new file beside the journal, flushes it and renames it over the old one. The rename
// swaps the name in one step, so a kill leaves either the old journal or the complete new one.
void OrderJournal::snapshot(const JournalState &state)
{
    const std::string text = snapshotText(state);
    const std::filesystem::path next = m_file.string() + ".new";
    const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    size_t done = 0;
    while (written && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += static_cast<size_t>(n);
    }
    if (fd >= 0) {
        // The flush must come before the rename, or the journal's name could point at content that
        // a power loss takes away.
        written = ::fsync(fd) == 0 && written;
        ::close(fd);
    }
    if (!written || ::rename(next.c_str(), m_file.c_str()) != 0) {
        core::WriteLog(core::LogKind::Cloud, "OrderJournal cannot write " + m_file.string());
        ::unlink(next.c_str());
        // A descriptor from earlier still points at the journal that was not replaced and stays in
        // use. At the first snapshot there is none, so the journal itself is opened for appending.
        if (m_fd < 0)
            m_fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        return;
    }
    // The old descriptor refers to the replaced file, where further records would be lost to the
    // next read.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    m_records = 0;
    m_dirty = false; // the snapshot was synced
}

} // namespace messaging
