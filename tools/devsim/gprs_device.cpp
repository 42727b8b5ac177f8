// One simulated GPRS card reader on a blocking socket.
#include "devsim/gprs_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devsim {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as "wait for ever"; 0 makes it look once
// and return.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

bool resolveIpv4(const std::string &host, uint32_t &addressNetOrder)
{
    in_addr address{};
    // inet_pton reads dotted addresses only, so "localhost" is translated by hand and other host
    // names are refused without a lookup.
    if (::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &address) != 1)
        return false;
    addressNetOrder = address.s_addr;
    return true;
}

// Returns a connected socket that the caller must close, or -1 with error set. The socket stays
// non-blocking, so users of it have to handle EAGAIN.
int openTcpConnection(const std::string &host, uint16_t port, std::chrono::milliseconds timeout, std::string &error)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (!resolveIpv4(host, peer.sin_addr.s_addr)) {
        error = "not an IPv4 address: " + host;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // A failed connection becomes writable too, so readiness alone proves nothing; SO_ERROR
        // tells whether the connect succeeded.
        rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
        int soError = 0;
        socklen_t len = sizeof soError;
        if (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) {
            rc = 0;
        } else {
            // Picks the cause for the message below: a poll result of 0 is a time-out, then comes
            // the socket's own error, then that of the failed call.
            errno = rc == 0 ? ETIMEDOUT : (soError != 0 ? soError : errno);
            rc = -1;
        }
    }
    if (rc != 0) {
        // The text is taken before close(), which may change errno.
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // Small frames go out at once instead of being held back to be joined with later ones, which
    // would distort measured latencies.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// All connections opened in the same instant, each retried up to twice when it is refused
// or not accepted within the connect time-out (a full listen queue drops the SYN); -1 for a
// connection that never came up.
std::vector<int> connectTogether(const std::string &host, const std::vector<uint16_t> &ports,
                                 std::chrono::milliseconds timeout)
{
    // The result keeps the order of ports: fds[k] belongs to ports[k], and all are -1 when host is
    // not an IPv4 address.
    const size_t count = ports.size();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    std::vector<int> fds(count, -1);
    if (!resolveIpv4(host, peer.sin_addr.s_addr))
        return fds;
    const int one = 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The two lists run in parallel: waiting[w] is the pending socket of connection which[w].
        std::vector<pollfd> waiting;
        std::vector<size_t> which;
        for (size_t k = 0; k < count; ++k) {
            if (fds[k] >= 0)
                continue;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                continue;
            peer.sin_port = htons(ports[k]);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0) {
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                fds[k] = fd;
            } else if (errno == EINPROGRESS) {
                waiting.push_back(pollfd{fd, POLLOUT, 0});
                which.push_back(k);
            } else {
                ::close(fd);
            }
        }
        // One deadline serves the whole round, so the three rounds take about three times the
        // time-out at most, however many connections there are.
        const auto until = std::chrono::steady_clock::now() + timeout;
        size_t open = waiting.size();
        while (open > 0 && std::chrono::steady_clock::now() < until) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            // A remainder below a millisecond rounds to 0, which would make the loop spin; at
            // least 1 ms is waited.
            if (::poll(waiting.data(), waiting.size(), static_cast<int>(std::max<int64_t>(left, 1))) <= 0)
                continue;
            for (size_t w = 0; w < waiting.size(); ++w) {
                pollfd &p = waiting[w];
                if (p.fd < 0 || p.revents == 0)
                    continue;
                int soError = 0;
                socklen_t len = sizeof soError;
                if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) {
                    ::setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    fds[which[w]] = p.fd;
                } else {
                    ::close(p.fd);
                }
                p.fd = -1; // poll skips it from now on
                --open;
            }
        }
        // Sockets still pending at the deadline are given up, and the next round starts them
        // afresh. Connected and failed ones already have -1 here and are not closed twice.
        for (const pollfd &p : waiting)
            if (p.fd >= 0)
                ::close(p.fd);
        if (std::all_of(fds.begin(), fds.end(), [](int fd) { return fd >= 0; }))
            break;
    }
    return fds;
}

GprsDevice::GprsDevice(DeviceIdentity id, uint8_t firstSeq) : m_id(id), m_seq(firstSeq), m_stream(id.sync) {}

GprsDevice::~GprsDevice()
{
    close();
}

// Drops an existing connection first. The stream starts anew so that half a frame from the old
// connection is not joined to bytes of the new one; sequence numbers and kept pushes carry on.
bool GprsDevice::connect(const std::string &host, uint16_t port, std::chrono::milliseconds timeout)
{
    close();
    m_fd = openTcpConnection(host, port, timeout, m_error);
    m_stream = ReplyStream(m_id.sync);
    return m_fd >= 0;
}

void GprsDevice::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // The mark makes a repeated close(), such as the one in the destructor, harmless.
    m_fd = -1;
}

uint8_t GprsDevice::nextSeq()
{
    return m_seq++;
}

uint32_t GprsDevice::nextTransNo()
{
    const uint32_t n = m_transNo;
    // Transaction numbers have 24 bits: 0xFFFFFF is followed by 0.
    m_transNo = (m_transNo + 1) & 0xFFFFFF;
    return n;
}

// Sends the request and reads until a frame answers it. A failure shows as an exchange without a
// reply, with the cause in m_error.
Exchange GprsDevice::exchange(const Frame_V2 &request, std::chrono::milliseconds timeout)
{
    Exchange ex;
    ex.request = request;
    if (m_fd < 0) {
        m_error = "not connected";
        return ex;
    }
    const auto sent = Clock::now();
    // Sending and waiting for the reply share this one deadline.
    const auto deadline = sent + timeout;
    size_t done = 0;
    // A send may take only part of the frame, so the loop continues behind the bytes already
    // accepted.
    while (done < request.bytes.size()) {
        const ssize_t n = ::send(m_fd, request.bytes.data() + done, request.bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
                m_error = "send timed out";
                return ex;
            }
            continue;
        }
        m_error = n == 0 ? "connection closed" : std::strerror(errno);
        close();
        return ex;
    }
    for (;;) {
        // One read can bring several frames, or some may be left from before, so the buffered ones
        // are used up before waiting for more.
        while (auto frame = m_stream.next()) {
            if (answers(*frame, request)) {
                ex.reply = *frame;
                ex.latency = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
                return ex;
            }
            // A push that arrives in between is kept for waitPush() and also listed among the
            // other frames.
            if (isPushFrame(*frame))
                m_pushes.push_back(*frame);
            ex.otherFrames.push_back(*frame);
        }
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        // The connection stays open after a time-out, so a late reply can still turn up during a
        // later exchange.
        if (ready <= 0) {
            m_error = "no reply in time";
            return ex;
        }
        uint8_t buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_stream.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            m_error = n == 0 ? "connection closed by the centre" : std::strerror(errno);
            close();
            return ex;
        }
    }
}

Exchange GprsDevice::echo(std::chrono::milliseconds timeout)
{
    const uint8_t seq = nextSeq();
    return exchange(echoFrame(m_id, seq, nextTransNo()), timeout);
}

Exchange GprsDevice::query(const std::string &card, std::chrono::milliseconds timeout, uint8_t sub)
{
    const uint8_t seq = nextSeq();
    return exchange(cardQueryFrame(m_id, seq, nextTransNo(), card, sub), timeout);
}

std::vector<Exchange> GprsDevice::signOn(std::chrono::milliseconds timeout, const uint32_t (&meters)[4])
{
    std::vector<Exchange> steps;
    const uint8_t seq = nextSeq();
    steps.push_back(exchange(signOnFrame(m_id, seq, nextTransNo()), timeout));
    // Meters are sent only after a sign-on reply with result 0, so a vector of one step tells the
    // caller that the sign-on did not go through.
    if (!steps.back().reply || steps.back().reply->result() != 0)
        return steps;
    const uint8_t meterSeq = nextSeq();
    steps.push_back(exchange(meterFrame(m_id, meterSeq, nextTransNo(), meters), timeout));
    return steps;
}

Exchange GprsDevice::coin(uint16_t count, std::chrono::milliseconds timeout)
{
    const uint8_t seq = nextSeq();
    return exchange(coinFrame(m_id, seq, nextTransNo(), count), timeout);
}

Exchange GprsDevice::tap(const std::string &card, std::chrono::milliseconds timeout, uint8_t button)
{
    const uint8_t seq = nextSeq();
    return exchange(tapFrame(m_id, seq, nextTransNo(), card, button), timeout);
}

} // namespace devsim

namespace devsim {

// A push carries 0xFF in all of bytes 8 to 11.
bool isPushFrame(const Frame_V2 &frame)
{
    return frame.bytes[8] == 0xFF && frame.bytes[9] == 0xFF && frame.bytes[10] == 0xFF && frame.bytes[11] == 0xFF;
}

std::optional<Frame_V2> GprsDevice::waitPush(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Takes all buffered frames; those that are not pushes are dropped, so a late reply is
        // lost here.
        while (auto frame = m_stream.next())
            if (isPushFrame(*frame))
                m_pushes.push_back(*frame);
        // Looked at before the connection and the deadline, so a push that was already received is
        // handed out, oldest first, even after the link is closed.
        if (!m_pushes.empty()) {
            Frame_V2 push = m_pushes.front();
            m_pushes.erase(m_pushes.begin());
            return push;
        }
        if (m_fd < 0)
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{m_fd, POLLIN, 0};
        // A time-out or an interrupted wait goes back to the top, where the deadline test decides
        // whether to stop.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        uint8_t buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_stream.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            m_error = n == 0 ? "connection closed by the centre" : std::strerror(errno);
            close();
            return std::nullopt;
        }
    }
}

// True means that the whole frame was given to the socket, not that the centre accepted it.
bool GprsDevice::reportPushResult(const Frame_V2 &push)
{
    if (m_fd < 0)
        return false;
    const uint8_t command = push.bytes[26];
    const uint8_t sub = push.bytes[27];
    Frame_V2 result = requestFrame(m_id, nextSeq(), nextTransNo(), command, sub);
    // Where the result handlers read the push's transaction number.
    const size_t at = (command == 3 && sub != 7) ? 41 : 39;
    // Both offsets are 41 for command 3 with a sub other than 7, and 39 in the other cases, so the
    // two bytes keep their place from push to result.
    const size_t from = (command == 3 && sub == 7) ? 39 : (command == 3 ? 41 : 39);
    result.bytes[at] = push.bytes[from];
    result.bytes[at + 1] = push.bytes[from + 1];
    result.set(28, 0);
    // Stamped after the last change, since an edit made later would no longer match the CRC.
    result.stampCrc();
    size_t done = 0;
    while (done < result.bytes.size()) {
        const ssize_t n = ::send(m_fd, result.bytes.data() + done, result.bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_fd, POLLOUT, 0};
            // The second is allowed for each stall, not for the whole frame. Giving up here leaves
            // the connection open, while a send error closes it.
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            continue;
        }
        close();
        return false;
    }
    return true;
}

} // namespace devsim
