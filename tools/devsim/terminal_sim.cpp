// Terminal-port and desk-port simulators and the terminal load driver.
#include "devsim/terminal_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <ostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "devsim/gprs_device.h"
#include "lang/codepage.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

// Takes a numeric IPv4 address; a host name is not looked up and counts as a failure. The connect
// itself waits in either mode, since the non-blocking flag is set only afterwards. After a failure
// nothing is left open; otherwise the caller owns the descriptor.
int connectSocket(const std::string &host, uint16_t port, bool blocking)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!blocking)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Goes on until the kernel has taken every byte, as one send may accept only a part. MSG_NOSIGNAL
// turns a connection closed by the other end into an error return; without it SIGPIPE could end
// the process.
bool sendAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The length of the first whole JSON object in text (after skipped bytes), or 0.
size_t objectEnd(const std::string &text, size_t &start)
{
    // The result is the index just past the closing brace, counted from the start of text, so
    // erasing up to it drops the skipped bytes too: for xx{"a":"}"} start is 2 and the result is
    // 11.
    start = text.find('{');
    if (start == std::string::npos)
        return 0;
    int depth = 0;
    bool inString = false, escape = false;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        // Braces inside a string must not change the depth, and an escaped quote must not end the
        // string.
        if (inString) {
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
    }
    return 0;
}

std::string hexText(const std::string &bytes)
{
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char would index in front of the digits.
    for (const unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Bytes 5 and 6 stay zero; the value and the id both go out high byte first.
std::string deskFrame(uint8_t cmd, uint16_t value, uint32_t id, uint8_t head = 0xEA)
{
    std::string f(12, '\0');
    f[0] = f[1] = static_cast<char>(head);
    f[2] = static_cast<char>(cmd);
    f[3] = static_cast<char>(value >> 8);
    f[4] = static_cast<char>(value & 0xFF);
    // The low eight bits of command plus both value bytes: command 2 with value 300 (0x012C) gives
    // 2 + 1 + 44 = 47, or 0x2F. Head and id are not counted.
    f[7] = static_cast<char>(cmd + (value >> 8) + (value & 0xFF));
    for (int i = 0; i < 4; ++i)
        f[static_cast<size_t>(8 + i)] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
    return f;
}

// True says only that an object came back, not that it reports success.
bool exchange(JsonLink &link, const std::string &request, std::ostream &out, std::chrono::milliseconds timeout,
              nlohmann::json &reply)
{
    out << "request: " << request << "\n";
    if (!link.send(request))
        return false;
    const std::string text = link.receive(timeout);
    out << "reply:   " << (text.empty() ? "none" : text) << "\n";
    // Parsing without exceptions gives a discarded value for empty or broken text, so callers test
    // is_object before they read fields.
    reply = nlohmann::json::parse(text, nullptr, false);
    return !text.empty();
}

// Takes the value at p * (n - 1), rounded down: 100 values and p = 0.99 give index 98. nth_element
// puts only that place in order, so the caller's vector comes back rearranged.
uint32_t percentile(std::vector<uint32_t> &values, double p)
{
    if (values.empty())
        return 0;
    const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

} // namespace

JsonLink::~JsonLink()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Tries again after 100 ms, so the simulator may start before its server listens. At least one
// attempt is made, even with a timeout of zero.
bool JsonLink::connect(const std::string &host, uint16_t port, std::chrono::milliseconds timeout)
{
    const auto until = Clock::now() + timeout;
    do {
        m_fd = connectSocket(host, port, true);
        if (m_fd >= 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (Clock::now() < until);
    return false;
}

bool JsonLink::send(const std::string &utf8)
{
    return sendAll(m_fd, lang::utf8ToGbk(utf8));
}

// For binary desk frames, whose bytes the text conversion in send could change.
bool JsonLink::sendRaw(const std::string &bytes)
{
    return sendAll(m_fd, bytes);
}

// Gives fewer than count bytes when the time runs out or the connection ends, so callers check the
// size. Bytes read beyond count stay in m_pending, which receive uses too.
std::string JsonLink::receiveBytes(size_t count, std::chrono::milliseconds timeout)
{
    const auto until = Clock::now() + timeout;
    while (m_pending.size() < count && Clock::now() < until) {
        pollfd p{m_fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // At least 1 ms: poll takes a negative timeout as no limit, and the time may have run out
        // since the loop test.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        m_pending.append(buffer, static_cast<size_t>(n));
    }
    const std::string got = m_pending.substr(0, std::min(count, m_pending.size()));
    m_pending.erase(0, got.size());
    return got;
}

std::string JsonLink::receive(std::chrono::milliseconds timeout)
{
    const auto until = Clock::now() + timeout;
    while (true) {
        size_t start = 0;
        // The buffer is searched before the clock is read, so two objects that came in one read
        // are returned by two calls without waiting.
        const size_t end = objectEnd(m_pending, start);
        if (end != 0) {
            const std::string text = m_pending.substr(start, end - start);
            m_pending.erase(0, end);
            // Converted only once the object is whole, so a two-byte character cut by a read
            // boundary is not converted in halves.
            return lang::gbkToUtf8(text);
        }
        if (Clock::now() >= until)
            return {};
        pollfd p{m_fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

int runCabinet(const TerminalSimOptions &o, std::ostream &out)
{
    JsonLink link;
    if (!link.connect(o.host, o.port, o.timeout))
        return 1;
    nlohmann::json reply;
    bool ok = exchange(link,
                       R"({"msgType":110,"devId":")" + o.cabinet +
                           R"(","devIdVank":"V1","verCtl":"1","verApp":"1","verReader":"1","hardVersion":"H1",)"
                           R"("imsi":"460000000000001","txnNo":"1","switchCabStatus":1})",
                       out, o.timeout, reply);
    // The call stands before the && ok, so this message is sent even if the first went unanswered,
    // and the earlier failure is still remembered.
    ok = exchange(link,
                  R"({"msgType":310,"devId":")" + o.cabinet +
                      R"(","txnNo":"2","attrList":[{"doorId":"1","id":"02106001","value":"BATT48V01"},)"
                      R"({"doorId":"1","id":"02104001","value":"1"},{"id":"02113001","value":"25"}]})",
                  out, o.timeout, reply) &&
         ok;
    if (o.fileType == 0)
        return ok ? 0 : 1;
    std::string file;
    for (int id = 0;; ++id) {
        const std::string request = R"({"msgType":910,"devId":")" + o.cabinet + R"(","devIdVank":"V1","fileType":)" +
                                    std::to_string(o.fileType) + R"(,"blockSize":)" + std::to_string(o.blockSize) +
                                    R"(,"blockId":)" + std::to_string(id) + "}";
        if (!link.send(request))
            return 1;
        reply = nlohmann::json::parse(link.receive(o.timeout), nullptr, false);
        // value throws on anything but an object, so a timeout or broken text has to end the run
        // here.
        if (!reply.is_object())
            return 1;
        const std::string data = reply.value("data", "");
        // Two hex digits make one byte: 4F gives 79. A single digit left at the end is passed
        // over.
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            file.push_back(static_cast<char>(std::stoi(data.substr(i, 2), nullptr, 16)));
        // With a blockQty of 3 the last block is 2, as 2 + 1 reaches 3. A reply without the count
        // ends the loop after its block, and so does empty data.
        if (id + 1 >= reply.value("blockQty", 0) || data.empty())
            break;
    }
    out << "firmware: " << file.size() << " bytes\n";
    if (!o.out.empty())
        std::ofstream(o.out, std::ios::binary) << file;
    return ok ? 0 : 1;
}

// The steps share one connection and run in the order of a purchase; without a code it ends after
// BuyCombo. An unanswered step does not stop the later ones but makes the result 1.
int runKiosk(const TerminalSimOptions &o, std::ostream &out)
{
    JsonLink link;
    if (!link.connect(o.host, o.port, o.timeout))
        return 1;
    const std::string dev = R"("dev":")" + o.dev + "\"";
    nlohmann::json reply;
    bool ok = exchange(link, R"({"cmd":"Heartbeat",)" + dev + R"(,"sn":1})", out, o.timeout, reply);
    ok = exchange(link, R"({"cmd":"LoadCombo123",)" + dev + R"(,"sn":2})", out, o.timeout, reply) && ok;
    int combo = o.comboId;
    // reply still holds the LoadCombo123 answer here. atoi reads the leading digits and gives 0
    // when there are none.
    if (combo == 0 && reply.is_object() && reply.contains("C1"))
        combo = std::atoi(reply.value("C1", "0").c_str());
    const std::string goods = R"(,"ComboID":)" + std::to_string(combo) + R"(,"ComboQty":)" + std::to_string(o.quantity);
    ok = exchange(link, R"({"cmd":"BuyCombo",)" + dev + goods + R"(,"sn":3})", out, o.timeout, reply) && ok;
    if (o.code.empty())
        return ok ? 0 : 1;
    ok = exchange(link, R"({"cmd":"PayCode",)" + dev + goods + R"(,"msg":")" + o.code + R"(","sn":4})", out, o.timeout,
                  reply) &&
         ok;
    ok = exchange(link, R"({"cmd":"CheckPay",)" + dev + R"(,"sn":5})", out, o.timeout, reply) && ok;
    if (reply.is_object() && reply.value("Print", "") == "1")
        ok = exchange(link, R"({"cmd":"Print",)" + dev + R"(,"sn":6})", out, o.timeout, reply) && ok;
    return ok ? 0 : 1;
}

// 0 means that an answer came, whatever it says; the gate's decision is seen only in the printed
// reply.
int runGate(const TerminalSimOptions &o, std::ostream &out)
{
    JsonLink link;
    if (!link.connect(o.host, o.port, o.timeout))
        return 1;
    nlohmann::json reply;
    const std::string cmd = o.exitGate ? "ScanCodeExit" : "ScanCode";
    return exchange(link, R"({"cmd":")" + cmd + R"(","dev":")" + o.dev + R"(","msg":")" + o.code + R"(","sn":1})", out,
                    o.timeout, reply)
               ? 0
               : 1;
}

// Plays one desk through a single pay-out. Returns 2 for an id that cannot be read as hex, 1 when
// the connection, the query, the pay-out or the ack fails to come, and 0 once eight bytes follow
// the pay-out.
int runDesk(const TerminalSimOptions &o, std::ostream &out)
{
    uint32_t id = 0;
    if (std::sscanf(o.deskId.c_str(), "%8x", &id) != 1)
        return 2;
    JsonLink link;
    if (!link.connect(o.host, o.port, o.timeout))
        return 1;
    const std::string query = link.receiveBytes(8, o.timeout);
    out << "link query: " << hexText(query) << "\n";
    if (query.size() != 8)
        return 1;
    // The query's first byte becomes the head of every frame sent back, in place of deskFrame's
    // default.
    const auto head = static_cast<uint8_t>(query[0]);
    link.sendRaw(deskFrame(0x00, 0, id, head));
    out << "waiting " << o.waitSeconds << " s for a pay-out\n";
    const auto until = Clock::now() + std::chrono::seconds(o.waitSeconds);
    while (Clock::now() < until) {
        const std::string frame = link.receiveBytes(8, std::chrono::milliseconds(500));
        if (frame.size() < 8)
            continue;
        out << "received:   " << hexText(frame) << "\n";
        const auto cmd = static_cast<uint8_t>(frame[2]);
        // High byte first: 01 2C is 300 coins. The inner casts keep bytes from 0x80 up from
        // turning negative.
        const uint16_t coins =
            static_cast<uint16_t>((static_cast<uint8_t>(frame[3]) << 8) | static_cast<uint8_t>(frame[4]));
        // The top bit is ignored, so 0x02 and 0x82 both count as a pay-out. Anything else, or a
        // pay-out of zero coins, gets the 0x00 frame and the wait goes on.
        if ((cmd & 0x7F) != 0x02 || coins == 0) {
            link.sendRaw(deskFrame(0x00, 0, id, head));
            continue;
        }
        link.sendRaw(deskFrame(0x00, 0, id, head));
        link.sendRaw(deskFrame(0x04, coins, id, head));
        link.sendRaw(deskFrame(0x02, coins, id, head));
        out << "paid out:   " << coins << " coins\n";
        const std::string ack = link.receiveBytes(8, o.timeout);
        out << "ack:        " << hexText(ack) << "\n";
        return ack.size() == 8 ? 0 : 1;
    }
    return 1;
}

// ---- load -----------------------------------------------------------------------------

namespace {

// outstanding holds the send times of unanswered messages, oldest first; next is the earliest time
// for another send. A link that failed or was closed has fd -1 and stays in the list, passed over.
struct LoadLink
{
    int fd = -1;
    bool desk = false;
    uint32_t deskId = 0;
    uint8_t head = 0xEA;
    std::string pending;
    std::deque<Clock::time_point> outstanding;
    Clock::time_point next;
};

// Each worker fills its own, so counting needs no lock; the sums are made after the join.
struct ThreadResult
{
    uint64_t sent = 0, answered = 0, lost = 0, duplicates = 0;
    uint64_t deskSent = 0, deskAnswered = 0, deskLost = 0, deskDuplicates = 0;
    std::vector<uint32_t> latencies, deskLatencies;
    int connected = 0;
};

// Each pass sends what is due, writes off what has waited too long, then reads answers. The thread
// owns the sockets of its links and closes them; o and r are references and must outlive it.
void loadThread(const TerminalLoadOptions &o, std::vector<LoadLink> links, Clock::time_point end, ThreadResult &r)
{
    const std::string heartbeat = lang::utf8ToGbk(R"({"cmd":"Heartbeat","dev":")" + o.dev + R"(","sn":1})");
    const auto timeout = std::chrono::milliseconds(o.replyTimeoutMs);
    const bool flatOut = o.pace == Pace::FlatOut;
    const int frames = o.pace == Pace::Burst ? std::max(o.burstFrames, 1) : 1;
    for (LoadLink &l : links)
        r.connected += l.fd >= 0 ? 1 : 0;
    std::vector<pollfd> fds(links.size());
    while (true) {
        const auto now = Clock::now();
        bool waiting = false;
        for (LoadLink &l : links) {
            if (l.fd < 0)
                continue;
            // Flat out keeps one message per link in flight: the next goes only when the former is
            // answered or written off.
            if (now < end && now >= l.next && !(flatOut && !l.outstanding.empty())) {
                std::string bytes;
                for (int i = 0; i < frames; ++i)
                    bytes += l.desk ? deskFrame(0x03, 0, l.deskId, l.head) : heartbeat;
                if (sendAll(l.fd, bytes)) {
                    l.outstanding.insert(l.outstanding.end(), static_cast<size_t>(frames), now);
                    (l.desk ? r.deskSent : r.sent) += static_cast<uint64_t>(frames);
                }
                // Counted from the planned time and not from now, so a late pass does not lower
                // the rate: due at 1000 ms, sent at 1030, interval 100, the next is due at 1100.
                l.next += std::chrono::milliseconds(l.desk ? o.deskIntervalMs : o.intervalMs);
            }
            while (!l.outstanding.empty() && now - l.outstanding.front() > timeout) {
                l.outstanding.pop_front();
                ++(l.desk ? r.deskLost : r.lost);
                // Flat out must not wait for the interval added at the send, so next is set back
                // to now.
                if (flatOut && l.outstanding.empty())
                    l.next = now;
            }
            waiting = waiting || !l.outstanding.empty();
        }
        // After the end the loop goes on until the last messages are answered or timed out, so a
        // run can outlast its set time by about the reply timeout.
        if (now >= end && !waiting)
            break;
        // poll ignores an entry with fd -1 and reports no events for it, so fds and links can keep
        // the same indexes.
        for (size_t i = 0; i < links.size(); ++i)
            fds[i] = pollfd{links[i].fd, POLLIN, 0};
        // Waits at most 5 ms, so that due sends and timeouts are noticed on a quiet line.
        if (::poll(fds.data(), fds.size(), 5) <= 0)
            continue;
        const auto got = Clock::now();
        for (size_t i = 0; i < links.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            LoadLink &l = links[i];
            char buffer[8192];
            const ssize_t n = ::recv(l.fd, buffer, sizeof buffer, 0);
            // What was still waiting counts as lost, and the link is not opened again.
            if (n <= 0) {
                (l.desk ? r.deskLost : r.lost) += l.outstanding.size();
                l.outstanding.clear();
                ::close(l.fd);
                l.fd = -1;
                continue;
            }
            l.pending.append(buffer, static_cast<size_t>(n));
            // One read may bring several answers or only part of one; an unfinished rest stays in
            // pending.
            for (;;) {
                size_t used = 0;
                if (l.desk) {
                    if (l.pending.size() < 32)
                        break;
                    used = 32; // the handshake reply goes out as the desk's 32-byte buffer
                } else {
                    size_t begin = 0;
                    used = objectEnd(l.pending, begin);
                    if (used == 0)
                        break;
                }
                l.pending.erase(0, used);
                // Answers are paired with messages by order alone, oldest first. One that comes
                // after its message was written off can also end here.
                if (l.outstanding.empty()) {
                    ++(l.desk ? r.deskDuplicates : r.duplicates); // answers nothing waiting
                    continue;
                }
                const auto us = static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(got - l.outstanding.front()).count());
                l.outstanding.pop_front();
                ++(l.desk ? r.deskAnswered : r.answered);
                (l.desk ? r.deskLatencies : r.latencies).push_back(us);
                if (flatOut && l.outstanding.empty())
                    l.next = got;
            }
        }
    }
    for (LoadLink &l : links)
        if (l.fd >= 0)
            ::close(l.fd);
}

} // namespace

// The ids must be those runTerminalLoad gives its desks, the first id plus the index: with 0x100
// as the first, Desk02 gets 00000101.
std::string loadDeskSettings(const TerminalLoadOptions &o)
{
    std::string text = "[SellerDesks]\n";
    for (int i = 0; i < o.desks; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "Desk%02d=Load desk %d,,127.0.0.1,%08X\n", i + 1, i + 1,
                      static_cast<unsigned>(o.firstDeskId + static_cast<uint32_t>(i)));
        text += line;
    }
    return text;
}

TerminalLoadFigures runTerminalLoad(const TerminalLoadOptions &o)
{
    TerminalLoadFigures f;
    f.wanted = o.terminals + o.desks;
    const int threads = std::max(1, o.threads);
    std::vector<std::vector<LoadLink>> shares(static_cast<size_t>(threads));
    // Leaves half a second for connecting. If that takes longer, sleep_until returns at once and
    // overdue links send immediately.
    const auto start = Clock::now() + std::chrono::milliseconds(500);
    const int total = o.terminals + o.desks;
    std::vector<int> together;
    if (o.pace == Pace::Burst) {
        // Terminals and desks open their connections at the same instant.
        std::vector<uint16_t> ports(static_cast<size_t>(o.terminals), o.terminalPort);
        // Terminals fill the front and desks the back, the same order as i below, so together[i]
        // belongs to link i.
        ports.resize(static_cast<size_t>(total), o.deskPort);
        together = connectTogether(o.host, ports, std::chrono::milliseconds(10000));
    }
    for (int i = 0; i < total; ++i) {
        LoadLink l;
        l.desk = i >= o.terminals;
        // Used for desks only; for a terminal the difference is negative and the value has no
        // meaning.
        l.deskId = o.firstDeskId + static_cast<uint32_t>(i - o.terminals);
        l.fd = o.pace == Pace::Burst ? together[static_cast<size_t>(i)]
                                     : connectSocket(o.host, l.desk ? o.deskPort : o.terminalPort, false);
        const int interval = l.desk ? o.deskIntervalMs : o.intervalMs;
        // Outside a burst the first sends are spread over one interval: link 3 of 10 at 1000 ms
        // begins 300 ms after start. The 64-bit product keeps long intervals with many links from
        // overflowing.
        l.next = o.pace == Pace::Burst
                     ? start
                     : start + std::chrono::milliseconds(static_cast<int64_t>(interval) * i / std::max(1, total));
        if (l.desk && l.fd >= 0) {
            // The link query of the accept, answered, before the run.
            char query[8];
            pollfd p{l.fd, POLLIN, 0};
            // If no query comes within 2 s, the default head is kept and the desk still answers.
            if (::poll(&p, 1, 2000) > 0 && ::recv(l.fd, query, sizeof query, 0) > 0)
                l.head = static_cast<uint8_t>(query[0]);
            sendAll(l.fd, deskFrame(0x00, 0, l.deskId, l.head));
        }
        // Dealt out in turn, so that terminals and desks are spread over the workers.
        shares[static_cast<size_t>(i % threads)].push_back(std::move(l));
    }
    std::this_thread::sleep_until(start);
    const auto end = start + std::chrono::seconds(o.seconds);
    // Sized before the threads start, since growing it later would move elements the workers hold
    // by reference.
    std::vector<ThreadResult> results(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(loadThread, std::cref(o), std::move(shares[static_cast<size_t>(t)]), end,
                             std::ref(results[static_cast<size_t>(t)]));
    for (std::thread &w : workers)
        w.join();
    // Includes the time after end spent waiting for the last answers.
    f.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<uint32_t> latencies, deskLatencies;
    for (ThreadResult &r : results) {
        f.connected += r.connected;
        f.sent += r.sent;
        f.answered += r.answered;
        f.lost += r.lost;
        f.duplicates += r.duplicates;
        f.deskDuplicates += r.deskDuplicates;
        f.deskSent += r.deskSent;
        f.deskAnswered += r.deskAnswered;
        f.deskLost += r.deskLost;
        latencies.insert(latencies.end(), r.latencies.begin(), r.latencies.end());
        deskLatencies.insert(deskLatencies.end(), r.deskLatencies.begin(), r.deskLatencies.end());
    }
    // Taken over the pooled values, because percentiles of single workers cannot be combined into
    // one for the run.
    f.p50Us = percentile(latencies, 0.50);
    f.p99Us = percentile(latencies, 0.99);
    // For an empty vector max_element returns end, which must not be read.
    f.maxUs = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    f.deskP99Us = percentile(deskLatencies, 0.99);
    return f;
}

void printTerminalFigures(std::ostream &out, const TerminalLoadOptions &o, const TerminalLoadFigures &f)
{
    char line[640];
    if (o.pace == Pace::FlatOut)
        std::snprintf(line, sizeof line, "terminals %d and desks %d flat out, %d s; connected %d/%d\n", o.terminals,
                      o.desks, o.seconds, f.connected, f.wanted);
    else
        std::snprintf(line, sizeof line,
                      "terminals %d every %d ms, desks %d every %d ms, %s (%d messages each), %d s; connected %d/%d\n",
                      o.terminals, o.intervalMs, o.desks, o.deskIntervalMs, paceName(o.pace),
                      o.pace == Pace::Burst ? std::max(o.burstFrames, 1) : 1, o.seconds, f.connected, f.wanted);
    out << line;
    // The casts fit %llu on platforms where uint64_t is unsigned long. Times are kept in
    // microseconds and divided for display: 12500 shows as 12.50 ms.
    std::snprintf(line, sizeof line,
                  "terminal messages sent %llu answered %llu lost %llu duplicates %llu; p50 %.2f ms p99 %.2f ms max "
                  "%.2f ms\n"
                  "desk handshakes sent %llu answered %llu lost %llu duplicates %llu; p99 %.2f ms\n",
                  static_cast<unsigned long long>(f.sent), static_cast<unsigned long long>(f.answered),
                  static_cast<unsigned long long>(f.lost), static_cast<unsigned long long>(f.duplicates),
                  f.p50Us / 1000.0, f.p99Us / 1000.0, f.maxUs / 1000.0, static_cast<unsigned long long>(f.deskSent),
                  static_cast<unsigned long long>(f.deskAnswered), static_cast<unsigned long long>(f.deskLost),
                  static_cast<unsigned long long>(f.deskDuplicates), f.deskP99Us / 1000.0);
    out << line;
}

} // namespace devsim
