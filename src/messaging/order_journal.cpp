// OrderJournal: records of the order push, replayed at start.
#include "messaging/order_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/log.h"

namespace messaging {

namespace {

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

int32_t intAt(const std::vector<std::string> &f, size_t i)
{
    return i < f.size() ? static_cast<int32_t>(std::strtol(f[i].c_str(), nullptr, 10)) : 0;
}

double doubleAt(const std::vector<std::string> &f, size_t i)
{
    return i < f.size() ? std::strtod(f[i].c_str(), nullptr) : 0.0;
}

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

std::vector<std::string> deviceFields(const std::string &devSn, const JournalDevice &d)
{
    return {"D",
            devSn,
            std::to_string(d.pushBusy),
            d.orderNo,
            d.cardNo,
            std::to_string(d.transNo),
            std::to_string(d.pushType),
            std::to_string(d.value1),
            std::to_string(d.value2),
            std::to_string(d.resend)};
}

std::vector<std::string> queuedFields(const JournalQueued &q)
{
    return {"Q",
            q.orderNo,
            q.devSn,
            q.cardNo,
            std::to_string(q.transNo),
            std::to_string(q.pushType),
            number(q.amount),
            std::to_string(q.coins),
            std::to_string(q.byPulses),
            std::to_string(q.resend),
            std::to_string(q.localOrder)};
}

void replay(JournalState &state, const std::vector<std::string> &f)
{
    if (f.empty() || f[0].size() != 1)
        return;
    switch (f[0][0]) {
    case 'P':
        state.pending.push_back({textAt(f, 1), textAt(f, 3), doubleAt(f, 2)});
        state.seen.push_back(textAt(f, 1));
        break;
    case 'p': {
        const std::string orderNo = textAt(f, 1);
        auto it = std::find_if(state.pending.begin(), state.pending.end(),
                               [&](const JournalPending &p) { return p.orderNo == orderNo; });
        if (it != state.pending.end())
            state.pending.erase(it);
        break;
    }
    case 'R':
        state.seen.push_back(textAt(f, 1));
        break;
    case 'S':
        state.pushed.push_back(textAt(f, 1));
        if (!textAt(f, 2).empty())
            state.pushKeys.emplace_back(textAt(f, 2), textAt(f, 1));
        break;
    case 'K':
        state.pushKeys.emplace_back(textAt(f, 1), textAt(f, 2));
        break;
    case 'Q': {
        JournalQueued q;
        q.orderNo = textAt(f, 1);
        q.devSn = textAt(f, 2);
        q.cardNo = textAt(f, 3);
        q.transNo = intAt(f, 4);
        q.pushType = intAt(f, 5);
        q.amount = doubleAt(f, 6);
        q.coins = intAt(f, 7);
        q.byPulses = intAt(f, 8);
        q.resend = intAt(f, 9);
        q.localOrder = static_cast<uint8_t>(intAt(f, 10));
        state.queue.push_back(std::move(q));
        break;
    }
    case 'q': {
        const std::string orderNo = textAt(f, 1);
        const std::string devSn = textAt(f, 2);
        auto it = std::find_if(state.queue.begin(), state.queue.end(),
                               [&](const JournalQueued &q) { return q.orderNo == orderNo && q.devSn == devSn; });
        if (it != state.queue.end())
            state.queue.erase(it);
        break;
    }
    case 'D': {
        JournalDevice d;
        d.pushBusy = static_cast<uint8_t>(intAt(f, 2));
        d.orderNo = textAt(f, 3);
        d.cardNo = textAt(f, 4);
        d.transNo = intAt(f, 5);
        d.pushType = intAt(f, 6);
        d.value1 = intAt(f, 7);
        d.value2 = intAt(f, 8);
        d.resend = intAt(f, 9);
        state.devices[textAt(f, 1)] = d;
        break;
    }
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

std::string OrderJournal::encode(const std::vector<std::string> &fields)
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
}

void OrderJournal::pendingAdded(const JournalPending &entry)
{
    append(encode({"P", entry.orderNo, number(entry.since), entry.json}));
}

void OrderJournal::pendingRemoved(const std::string &orderNo)
{
    append(encode({"p", orderNo}));
}

void OrderJournal::queued(const JournalQueued &entry)
{
    append(encode(queuedFields(entry)));
}

void OrderJournal::unqueued(const std::string &orderNo, const std::string &devSn)
{
    append(encode({"q", orderNo, devSn}));
}

void OrderJournal::device(const std::string &devSn, const JournalDevice &state)
{
    append(encode(deviceFields(devSn, state)));
}

void OrderJournal::pushedOrder(const std::string &orderNo, const std::string &pushKey)
{
    append(encode({"S", orderNo, pushKey}));
}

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
            text += encode({"R", orderNo});
    for (const JournalPending &p : state.pending)
        text += encode({"P", p.orderNo, number(p.since), p.json});
    for (const std::string &orderNo : state.pushed)
        text += encode({"S", orderNo, std::string()});
    for (const auto &[key, orderNo] : state.pushKeys)
        text += encode({"K", key, orderNo});
    for (const JournalQueued &q : state.queue)
        text += encode(queuedFields(q));
    for (const auto &[devSn, d] : state.devices)
        text += encode(deviceFields(devSn, d));
    return text;
}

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
        written = ::fsync(fd) == 0 && written;
        ::close(fd);
    }
    if (!written || ::rename(next.c_str(), m_file.c_str()) != 0) {
        core::WriteLog(core::LogKind::Cloud, "OrderJournal cannot write " + m_file.string());
        ::unlink(next.c_str());
        if (m_fd < 0)
            m_fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        return;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
    m_records = 0;
}

} // namespace messaging
