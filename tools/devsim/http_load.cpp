// The terminal HTTP load: worker threads with an epoll set each, one connection per terminal.
#include "devsim/http_load.h"

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "devsim/load_driver.h"
#include "devsim/sim_frames.h"

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *HEART_BEAT_PATH = "/face/v1/heart_beat";
constexpr const char *CARD_CHECK_PATH = "/face/v1/cardticket_check";
constexpr int HEART_BEAT_RESULT = 101;
constexpr int CARD_CHECK_RESULT = 150;
// Applies twice: a worker keeps this many samples for a kind, and addKind() caps the merged list
// at the same number.
constexpr size_t WRONG_SAMPLES = 3;

// Decides the result code that counts as right, the send interval and the set of figures a
// connection adds to.
enum class Kind : uint8_t
{
    Heartbeat,
    Check
};

// The usual path is Closed, Connecting, Idle, Sending, Waiting and back to Idle for the next
// request. A lost connection returns to Closed, from which run() reopens it while time remains.
// Done is entered in a burst alone and is final.
enum class State : uint8_t
{
    Closed,
    Connecting,
    Idle,
    Sending,
    Waiting,
    Done
};

// One simulated terminal or gate. Its address is stored in the epoll set, so it must not move
// while its socket is registered there.
struct Conn
{
    int fd = -1;
    Kind kind = Kind::Heartbeat;
    State state = State::Closed;
    // The complete HTTP text, built once by runHttpLoad() and sent again unchanged for every
    // request.
    std::string request;
    // How much of request the kernel has accepted; lets a partial send continue where it stopped.
    size_t sentBytes = 0;
    // Received bytes not yet taken as an answer; cleared when a new connection is opened, so
    // remains of an old one cannot mix with its replies.
    std::string in;
    // When the next request is due. It survives a reconnect, so the terminal keeps its place in
    // the schedule.
    Clock::time_point nextSend{};
    Clock::time_point sentAt{};
    // Start of the connect attempt. Retries after a refusal keep the first value, so the time-out
    // covers them together.
    Clock::time_point connectStart{};
};

// The latencies are in microseconds, one for each complete answer, right or wrong; requests
// without an answer add none.
struct KindWork
{
    HttpKindFigures figures;
    std::vector<uint32_t> latencies;
};

// Written by one worker thread and read by runHttpLoad() after the join, so counting needs no
// lock.
struct WorkerResult
{
    int connected = 0;
    uint64_t reconnects = 0;
    uint64_t connectFailures = 0;
    KindWork heartbeat;
    KindWork check;
};

// Clamps to the range of uint32_t: a negative duration gives 0, and anything above about 71
// minutes gives UINT32_MAX.
uint32_t micros(Clock::duration d)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us < 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(us, UINT32_MAX));
}

// Upper-case hex, zero-padded to eight digits: 255 gives "000000FF".
std::string hex8(uint32_t serial)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", serial);
    return text;
}

// Starts a non-blocking connect; -1 when no socket could be made.
int startConnect(const HttpLoadOptions &o)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(o.port);
    ::inet_pton(AF_INET, o.host.c_str(), &addr.sin_addr);
    // EINPROGRESS is the normal result for a non-blocking connect; the outcome shows later, when
    // epoll reports the socket writable and onWritable() reads SO_ERROR.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A complete response at the front of `in`: its status, its body, whether the server closes
// the connection after it, and its length; 0 length while incomplete.
struct Response
{
    // The sole sign of completeness: status and close may already be filled in while this is still
    // 0.
    size_t length = 0;
    int status = 0;
    std::string body;
    bool close = false;
};

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Works on the whole buffer each time and keeps no state between calls, so the caller simply tries
// again when more bytes have come. It removes nothing; the caller erases length bytes.
Response parseResponse(const std::string &in)
{
    Response r;
    const size_t headEnd = in.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return r;
    // Header names are case-insensitive, so the search runs on a lower-case copy. The +2 keeps the
    // line end of the last header. The body is cut from the original text further down and keeps
    // its case.
    const std::string head = lower(in.substr(0, headEnd + 2));
    if (head.rfind("http/1.", 0) != 0 || head.size() < 12)
        return Response{in.size(), -1, in.substr(0, 200), true}; // not HTTP: take it all as a wrong answer
    // "http/1.1 " is 9 characters long, so the status digits start at offset 9; the size check
    // above ensures that three characters are there.
    r.status = std::atoi(head.c_str() + 9);
    // Without a Content-Length header the response counts as having an empty body.
    size_t contentLength = 0;
    const size_t at = head.find("\r\ncontent-length:");
    // 17 is the length of "\r\ncontent-length:"; strtoul skips the blank after the colon.
    if (at != std::string::npos)
        contentLength = static_cast<size_t>(std::strtoul(head.c_str() + at + 17, nullptr, 10));
    r.close = head.find("\r\nconnection: close") != std::string::npos;
    // The 4 is the blank line that ends the head. With headEnd 100 and a content length of 50, the
    // response is complete once 154 bytes are in the buffer.
    if (in.size() < headEnd + 4 + contentLength)
        return r;
    r.body = in.substr(headEnd + 4, contentLength);
    r.length = headEnd + 4 + contentLength;
    return r;
}

// Right means HTTP status 200, a JSON object with sign, return_code and result_code, return_code
// 200 and the result code of this kind. The value of sign is not checked.
bool rightAnswer(const Response &r, Kind kind)
{
    if (r.status != 200)
        return false;
    // With exceptions switched off, a body that is not JSON gives a discarded value, which fails
    // the is_object() test below.
    const auto json = nlohmann::json::parse(r.body, nullptr, false);
    if (!json.is_object() || !json.contains("sign") || !json.contains("return_code") || !json.contains("result_code"))
        return false;
    const int expected = kind == Kind::Heartbeat ? HEART_BEAT_RESULT : CARD_CHECK_RESULT;
    return json["return_code"] == 200 && json["result_code"] == expected;
}

// Drives its share of the connections from one thread. run() looks at the clock: it starts due
// requests, expires old ones and reopens closed connections. poll() hands socket events to
// onWritable() and onReadable(), which move the states forward. Call connectAll() first, then
// run() once, and read result() after that.
class Worker
{
public:
    Worker(const HttpLoadOptions &o, std::vector<Conn> conns) : m_o(o), m_conns(std::move(conns))
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    }
    ~Worker()
    {
        for (Conn &c : m_conns)
            closeConn(c);
        if (m_epoll >= 0)
            ::close(m_epoll);
    }

    // Connects every terminal (a burst sends at once instead).
    void connectAll()
    {
        for (Conn &c : m_conns)
            openConn(c);
        // A burst returns without polling, so its connects complete inside run(), and onWritable()
        // counts them as connected.
        if (m_o.burst > 0)
            return;
        // Ends early once nothing is connecting. Terminals that are not up by the deadline are
        // left for run() to handle.
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_o.connectTimeoutMs);
        while (Clock::now() < deadline &&
               std::any_of(m_conns.begin(), m_conns.end(), [](const Conn &c) { return c.state == State::Connecting; }))
            poll(10);
        for (Conn &c : m_conns)
            if (c.state == State::Idle)
                ++m_result.connected;
    }

    // Starts no scheduled request after end, but stays until the outstanding ones are answered or
    // timed out. With 10 seconds and a reply time-out of 3000 ms it can therefore last about 13
    // seconds.
    void run(Clock::time_point start)
    {
        const bool burst = m_o.burst > 0;
        const auto end = start + std::chrono::seconds(m_o.seconds);
        const auto interval = std::chrono::milliseconds(m_o.intervalMs);
        const auto checkInterval = std::chrono::milliseconds(m_o.checkIntervalMs);
        // Counted within this worker's share, so each worker spreads its own connections over the
        // whole interval.
        size_t heartbeats = 0, checks = 0;
        for (const Conn &c : m_conns)
            (c.kind == Kind::Heartbeat ? heartbeats : checks) += 1;
        size_t hIndex = 0, cIndex = 0;
        // The first sends spread evenly over the first interval.
        for (Conn &c : m_conns) {
            // With 4 heartbeat terminals and an interval of 1000 ms, the first sends fall at 0,
            // 250, 500 and 750 ms after start.
            if (c.kind == Kind::Heartbeat)
                c.nextSend = start + interval * static_cast<int64_t>(hIndex++) / static_cast<int64_t>(heartbeats);
            else
                c.nextSend = start + checkInterval * static_cast<int64_t>(cIndex++) /
                                         static_cast<int64_t>(std::max<size_t>(1, checks));
        }
        const auto replyTimeout = std::chrono::milliseconds(m_o.replyTimeoutMs);
        const auto connectTimeout = std::chrono::milliseconds(m_o.connectTimeoutMs);
        for (;;) {
            const auto now = Clock::now();
            // Set by any connection that still has something to do; a pass that leaves it false
            // ends the run.
            bool busy = false;
            for (Conn &c : m_conns) {
                switch (c.state) {
                case State::Idle:
                    if (burst) {
                        send(c, now);
                        busy = true;
                    } else if (now < end) {
                        // Idle but not yet due still counts as busy, or the loop would end in the
                        // gap between two requests.
                        busy = true;
                        if (now >= c.nextSend)
                            send(c, now);
                    }
                    break;
                case State::Connecting:
                    busy = true;
                    if (now - c.connectStart > connectTimeout) {
                        ++m_result.connectFailures;
                        closeConn(c);
                        if (burst) {
                            // The request never went out, but it is entered as sent and unanswered
                            // so that a burst accounts for every connection.
                            work(c.kind).figures.sent += 1;
                            work(c.kind).figures.unanswered += 1;
                            c.state = State::Done;
                        } else if (now < end) {
                            openConn(c);
                        }
                    }
                    break;
                case State::Sending:
                case State::Waiting:
                    busy = true;
                    // Closing the connection on a time-out also keeps a late reply from being
                    // taken as the answer to the next request.
                    if (now - c.sentAt > replyTimeout) {
                        work(c.kind).figures.unanswered += 1;
                        restart(c, now);
                    }
                    break;
                case State::Closed:
                    if (burst) {
                        // No socket could be made for it: its one request goes unanswered.
                        ++m_result.connectFailures;
                        work(c.kind).figures.sent += 1;
                        work(c.kind).figures.unanswered += 1;
                        c.state = State::Done;
                    } else if (now < end) {
                        busy = true;
                        openConn(c);
                    }
                    break;
                case State::Done:
                    break;
                }
            }
            if (!busy)
                break;
            // Waits at most 1 ms, so due times and time-outs are checked again even when no socket
            // has events.
            poll(1);
        }
    }

    WorkerResult &result() { return m_result; }

private:
    KindWork &work(Kind kind) { return kind == Kind::Heartbeat ? m_result.heartbeat : m_result.check; }

    // Leaves the state Connecting, or Closed when no socket could be made; run() deals with both.
    void openConn(Conn &c)
    {
        c.fd = startConnect(m_o);
        c.connectStart = Clock::now();
        c.in.clear();
        if (c.fd < 0) {
            c.state = State::Closed;
            return;
        }
        c.state = State::Connecting;
        epoll_event ev{};
        // A finished connect, successful or not, is reported as writable, hence EPOLLOUT from the
        // start.
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.ptr = &c;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
    }

    // Harmless to repeat: with no socket it just sets the state. A caller that wants Done must set
    // it afterwards, since this always leaves Closed.
    void closeConn(Conn &c)
    {
        if (c.fd >= 0) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
            ::close(c.fd);
        }
        c.fd = -1;
        c.state = State::Closed;
    }

    // After a lost request or a closed connection: a burst connection is done, a terminal
    // connects again and keeps its schedule.
    void restart(Conn &c, Clock::time_point)
    {
        closeConn(c);
        if (m_o.burst > 0) {
            c.state = State::Done;
            return;
        }
        // The connection stays Closed here; run() reopens it on its next pass if the end has not
        // been reached.
        ++m_result.reconnects;
    }

    // The set is level-triggered: with EPOLLOUT left on for an idle socket, epoll_wait would
    // return at once every time and the loop would spin.
    void watchOutput(Conn &c, bool on)
    {
        epoll_event ev{};
        ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
        ev.data.ptr = &c;
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
    }

    // Needs an Idle connection. The request is counted as sent before the first byte goes out, so
    // a failed write shows up as unanswered.
    void send(Conn &c, Clock::time_point now)
    {
        work(c.kind).figures.sent += 1;
        // In a burst the latency includes connecting, and the reply time-out runs from the same
        // moment.
        c.sentAt = m_o.burst > 0 ? c.connectStart : now;
        c.sentBytes = 0;
        c.state = State::Sending;
        if (m_o.intervalMs > 0 || c.kind == Kind::Check) {
            const auto step =
                std::chrono::milliseconds(c.kind == Kind::Heartbeat ? m_o.intervalMs : m_o.checkIntervalMs);
            // Steps from the due time, not from now, so small delays do not add up. With a step of
            // 1000 ms, a request due at 5000 and sent at 5003 is followed by one due at 6000.
            c.nextSend += step;
            // With the same step, a request due at 5000 but sent at 7500 would give 6000, and 7000
            // is already past, so the next is due at 7500. Sent at 6800 it keeps 6000 and catches
            // up.
            if (c.nextSend + step < now)
                c.nextSend = now; // fell behind by a whole interval: start again from now
        }
        writeOut(c);
    }

    void writeOut(Conn &c)
    {
        while (c.sentBytes < c.request.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the whole process.
            const ssize_t n =
                ::send(c.fd, c.request.data() + c.sentBytes, c.request.size() - c.sentBytes, MSG_NOSIGNAL);
            if (n > 0) {
                c.sentBytes += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The socket buffer is full: the state stays Sending, and onWritable() calls this
                // method again when there is room.
                watchOutput(c, true);
                return;
            }
            work(c.kind).figures.unanswered += 1;
            restart(c, Clock::now());
            return;
        }
        watchOutput(c, false);
        c.state = State::Waiting;
    }

    // Reads until the socket is empty, then lets takeAnswers() judge the bytes, and handles the
    // end of the connection last.
    void onReadable(Conn &c)
    {
        char buffer[16384];
        bool ended = false; // the server closed (or the connection failed)
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.in.append(buffer, static_cast<size_t>(n));
                continue;
            }
            ended = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
        // An answer that came with the server's close still counts.
        takeAnswers(c);
        // takeAnswers() may have closed the socket already; the fd test keeps that close from
        // being counted a second time.
        if (ended && c.fd >= 0) {
            // A close while Idle loses no request, so it leads to a reconnect without an
            // unanswered count.
            if (c.state == State::Waiting || c.state == State::Sending)
                work(c.kind).figures.unanswered += 1;
            restart(c, Clock::now());
        }
    }

    // Takes at most one answer per request, as the state leaves Waiting with the first complete
    // one.
    void takeAnswers(Conn &c)
    {
        while (c.state == State::Waiting) {
            const Response r = parseResponse(c.in);
            if (r.length == 0)
                return;
            c.in.erase(0, r.length);
            KindWork &w = work(c.kind);
            w.latencies.push_back(micros(Clock::now() - c.sentAt));
            if (rightAnswer(r, c.kind)) {
                ++w.figures.right;
            } else {
                ++w.figures.wrong;
                if (w.figures.wrongSamples.size() < WRONG_SAMPLES)
                    w.figures.wrongSamples.push_back("HTTP " + std::to_string(r.status) + " " + r.body.substr(0, 160));
            }
            if (m_o.burst > 0) {
                closeConn(c);
                c.state = State::Done;
                return;
            }
            c.state = State::Idle;
            // Flat-out mode: send() does not advance the due time at interval 0, so the next
            // heartbeat becomes due as soon as this answer is in.
            if (m_o.intervalMs == 0 && c.kind == Kind::Heartbeat)
                c.nextSend = Clock::now();
            // The server announced the close, so the socket is given up now rather than risking
            // the next request on it.
            if (r.close) {
                closeConn(c);
                ++m_result.reconnects;
                return;
            }
        }
        if (c.state == State::Idle && !c.in.empty()) {
            // Bytes that answer nothing this terminal asked.
            KindWork &w = work(c.kind);
            // Adds to wrong without a matching sent or latency, so right plus wrong can exceed
            // sent.
            ++w.figures.wrong;
            c.in.clear();
        }
    }

    // Settles a pending connect first; on an established connection it continues a partly sent
    // request.
    void onWritable(Conn &c)
    {
        if (c.state == State::Connecting) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0) {
                // Refused: try again until the connect time-out.
                closeConn(c);
                if (Clock::now() - c.connectStart < std::chrono::milliseconds(m_o.connectTimeoutMs)) {
                    // openConn() resets connectStart; restoring it keeps repeated refusals from
                    // extending the time-out for ever.
                    const auto started = c.connectStart;
                    openConn(c);
                    c.connectStart = started;
                } else {
                    ++m_result.connectFailures;
                    if (m_o.burst > 0) {
                        work(c.kind).figures.sent += 1;
                        work(c.kind).figures.unanswered += 1;
                        c.state = State::Done;
                    }
                }
                return;
            }
            c.state = State::Idle;
            if (m_o.burst > 0)
                ++m_result.connected;
            watchOutput(c, false);
            return;
        }
        if (c.state == State::Sending)
            writeOut(c);
    }

    // Handles up to 256 events; further ready sockets are reported by the next call. A failed wait
    // returns -1 and the loop does nothing.
    void poll(int timeoutMs)
    {
        epoll_event events[256];
        const int n = ::epoll_wait(m_epoll, events, 256, timeoutMs);
        for (int i = 0; i < n; ++i) {
            Conn &c = *static_cast<Conn *>(events[i].data.ptr);
            if (c.fd < 0)
                continue;
            if (events[i].events & EPOLLOUT)
                onWritable(c);
            // onWritable() may have closed or replaced the socket. A new one is Connecting, and
            // this event belonged to the old one, so it must not be read.
            if (c.fd >= 0 && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && c.state != State::Connecting)
                onReadable(c);
        }
    }

    // A reference: the options must outlive the worker.
    const HttpLoadOptions &m_o;
    // Never grows or shrinks after construction, because the epoll set holds pointers to its
    // elements.
    std::vector<Conn> m_conns;
    int m_epoll = -1;
    WorkerResult m_result;
};

// Sorts the latencies in place. Without any, the percentiles and the maximum keep their initial
// values.
void finishKind(HttpKindFigures &figures, std::vector<uint32_t> &latencies)
{
    if (latencies.empty())
        return;
    std::sort(latencies.begin(), latencies.end());
    // Takes the value at index q times count, rounded down and capped at the last one. With 10
    // latencies, p50 is index 5 and p99 is index 9, the largest.
    const auto at = [&latencies](double q) {
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<size_t>(q * static_cast<double>(latencies.size())))];
    };
    figures.p50Us = at(0.50);
    figures.p99Us = at(0.99);
    figures.maxUs = latencies.back();
}

// Moves the wrong samples out of one, so a worker's figures can be merged once.
void addKind(KindWork &all, KindWork &one)
{
    all.figures.sent += one.figures.sent;
    all.figures.right += one.figures.right;
    all.figures.wrong += one.figures.wrong;
    all.figures.unanswered += one.figures.unanswered;
    for (auto &s : one.figures.wrongSamples)
        if (all.figures.wrongSamples.size() < WRONG_SAMPLES)
            all.figures.wrongSamples.push_back(std::move(s));
    all.latencies.insert(all.latencies.end(), one.latencies.begin(), one.latencies.end());
}

} // namespace

// The caller's host text goes into the Host header as it is, so it must already carry the port.
// Content-Length counts the bytes of the body.
std::string httpPostText(const std::string &host, const std::string &path, const std::string &body, bool close)
{
    return "POST " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n" + body;
}

std::string memberQrCode(const std::string &card, uint32_t qrPoly)
{
    return card + qrCheckDigits(card, qrPoly);
}

// Builds the requests, shares them out to the workers, runs these in step and merges their figures
// after the join. A burst replaces the terminals and has no gates.
HttpLoadFigures runHttpLoad(const HttpLoadOptions &o)
{
    const bool burst = o.burst > 0;
    const int terminals = burst ? o.burst : o.terminals;
    const int gates = burst ? 0 : o.gates;
    // Never more threads than connections, and at least one even when there are none.
    const int threads = std::max(1, std::min(o.threads, terminals + gates));
    std::vector<std::vector<Conn>> shares(static_cast<size_t>(threads));
    const std::string host = o.host + ":" + std::to_string(o.port);
    for (int i = 0; i < terminals + gates; ++i) {
        Conn c;
        if (i < terminals) {
            c.kind = Kind::Heartbeat;
            // Serials repeat when there are more terminals than serialCount: with a count of 2,
            // five terminals get offsets 0, 1, 0, 1, 0. The max avoids a division by zero.
            const auto serial = o.firstSerial + static_cast<uint32_t>(i % std::max(1, o.serialCount));
            const std::string body = R"({"device_id":")" + hex8(serial) + R"("})";
            c.request = httpPostText(host, HEART_BEAT_PATH, body, burst);
        } else {
            const int g = i - terminals;
            c.kind = Kind::Check;
            const std::string code = memberQrCode(loadCardNo(o.firstCard, g), o.qrPoly);
            // Gate serials go up in steps of two: first, first + 2, first + 4.
            const std::string body = R"({"Cardid":")" + code + R"(","device_id":")" +
                                     hex8(o.firstGateSerial + 2 * static_cast<uint32_t>(g)) + R"("})";
            c.request = httpPostText(host, CARD_CHECK_PATH, body, false);
        }
        // Dealt out in turn, so share sizes differ by at most one.
        shares[static_cast<size_t>(i % threads)].push_back(std::move(c));
    }

    std::vector<std::unique_ptr<Worker>> workers;
    for (auto &share : shares)
        workers.push_back(std::make_unique<Worker>(o, std::move(share)));
    // The extra place is for this thread. Both sides must arrive exactly twice; a missing arrival
    // would leave the others waiting for ever.
    std::barrier ready(threads + 1);
    Clock::time_point start;
    std::mutex startLock;
    std::vector<std::thread> running;
    for (auto &w : workers)
        running.emplace_back([&ready, &start, &startLock, worker = w.get()] {
            worker->connectAll();
            ready.arrive_and_wait(); // every terminal connected
            ready.arrive_and_wait(); // start set
            Clock::time_point at;
            {
                std::lock_guard<std::mutex> lock(startLock);
                at = start;
            }
            worker->run(at);
        });
    ready.arrive_and_wait();
    {
        std::lock_guard<std::mutex> lock(startLock);
        // Set between the two barrier waits, so that all workers are connected or have given up,
        // and all schedule from the same instant.
        start = Clock::now();
    }
    ready.arrive_and_wait();
    for (auto &t : running)
        t.join();

    HttpLoadFigures all;
    all.connections = terminals + gates;
    // Includes the wait for the last answers after the planned end, so the printed rates are based
    // on the real duration.
    all.elapsedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    KindWork heartbeat, check;
    for (auto &w : workers) {
        WorkerResult &r = w->result();
        all.connected += r.connected;
        all.reconnects += r.reconnects;
        all.connectFailures += r.connectFailures;
        addKind(heartbeat, r.heartbeat);
        addKind(check, r.check);
    }
    // Closes the remaining sockets and frees the workers' own latency lists before the merged ones
    // are sorted.
    workers.clear();
    finishKind(heartbeat.figures, heartbeat.latencies);
    finishKind(check.figures, check.latencies);
    all.heartbeat = std::move(heartbeat.figures);
    all.check = std::move(check.figures);
    return all;
}

void printHttpFigures(std::ostream &out, const HttpLoadOptions &o, const HttpLoadFigures &f)
{
    char line[400];
    if (o.burst > 0)
        std::snprintf(line, sizeof line, "http burst: %d connections at once, one heartbeat each\n", o.burst);
    else
        std::snprintf(line, sizeof line,
                      "http load: %d terminals heartbeat every %d ms%s, %d gates check a card every %d ms, %d s\n",
                      o.terminals, o.intervalMs, o.intervalMs == 0 ? " (flat out)" : "", o.gates, o.checkIntervalMs,
                      o.seconds);
    out << line;
    std::snprintf(line, sizeof line,
                  "connections %d, connected %d, connect failures %llu, reconnects %llu, elapsed %.1f s\n",
                  f.connections, f.connected, static_cast<unsigned long long>(f.connectFailures),
                  static_cast<unsigned long long>(f.reconnects), f.elapsedSeconds);
    out << line;
    // Shares the line buffer with the code above, so a line must be written out before the next
    // one is formatted.
    const auto kind = [&](const char *name, const HttpKindFigures &k) {
        // Leaves out a kind that was never requested, such as the card checks in a burst.
        if (k.sent == 0)
            return;
        // The rate counts answers, right and wrong, not requests sent: 300 answers in 10 seconds
        // print as 30.0/s. Latencies are converted from microseconds to milliseconds.
        std::snprintf(line, sizeof line,
                      "%s: sent %llu, right %llu, wrong %llu, unanswered %llu, %.1f/s, p50 %.2f ms, p99 %.2f ms, "
                      "max %.2f ms\n",
                      name, static_cast<unsigned long long>(k.sent), static_cast<unsigned long long>(k.right),
                      static_cast<unsigned long long>(k.wrong), static_cast<unsigned long long>(k.unanswered),
                      f.elapsedSeconds > 0 ? static_cast<double>(k.right + k.wrong) / f.elapsedSeconds : 0.0,
                      k.p50Us / 1000.0, k.p99Us / 1000.0, k.maxUs / 1000.0);
        out << line;
        for (const auto &s : k.wrongSamples)
            out << "  wrong: " << s << "\n";
    };
    kind("heartbeat", f.heartbeat);
    kind("card check", f.check);
}

} // namespace devsim
