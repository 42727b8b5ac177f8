// StompClient over a blocking POSIX socket with poll() for every wait.
#include "messaging/stomp_client.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace messaging {

namespace {

// Auto leaves the switch by break, so the final return covers it together with a value outside the
// enum.
const char *ackName(StompAck ack)
{
    switch (ack) {
    case StompAck::Client:
        return "client";
    case StompAck::ClientIndividual:
        return "client-individual";
    case StompAck::Auto:
        break;
    }
    return "auto";
}

// Measures on the steady clock, so setting the system time neither shortens nor stretches a
// time-out or a heart-beat interval.
int32_t msSince(std::chrono::steady_clock::time_point since)
{
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// "cx,cy" -> the two numbers; 0,0 when unreadable.
std::pair<int32_t, int32_t> parseHeartbeat(const std::string &text)
{
    size_t comma = text.find(',');
    if (comma == std::string::npos)
        return {0, 0};
    // from_chars leaves its target untouched when it finds no number, so these zeros stand for an
    // unreadable half: "x,500" gives 0 and 500. Negative numbers are raised to 0, which connect()
    // takes as no heart-beat in that direction.
    int32_t a = 0;
    int32_t b = 0;
    std::from_chars(text.data(), text.data() + comma, a);
    std::from_chars(text.data() + comma + 1, text.data() + text.size(), b);
    return {a < 0 ? 0 : a, b < 0 ? 0 : b};
}

// Tries each resolved address in turn until one connects, and returns a blocking socket that the
// caller must close, or -1. The time-out applies to each address separately: with three silent
// addresses and 5000 ms the call can take 15 seconds, plus the name lookup, which has no limit
// here.
int connectSocket(const std::string &host, uint16_t port, int32_t timeoutMs, std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = std::string("resolve: ") + ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo *ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        // Non-blocking only for the connect, so that poll() can bound the wait. The saved flags
        // are put back afterwards because writeAll() relies on a blocking send.
        int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd pfd{fd, POLLOUT, 0};
            rc = ::poll(&pfd, 1, timeoutMs) == 1 ? 0 : -1;
            // poll() reports a refused connection as ready too, so only SO_ERROR tells whether the
            // connect succeeded.
            int soError = 0;
            socklen_t len = sizeof soError;
            if (rc == 0 && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0))
                rc = -1;
            if (rc != 0)
                error = soError != 0 ? std::strerror(soError) : "connect timed out";
        } else if (rc != 0) {
            error = std::strerror(errno);
        }
        if (rc != 0) {
            ::close(fd);
            // The loop runs while fd is negative, so this reset is what moves it on to the next
            // address.
            fd = -1;
            continue;
        }
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        // Sends small writes such as an ACK or a one-byte heart-beat at once instead of letting
        // the kernel hold them back to fill a packet.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ::freeaddrinfo(found);
    return fd;
}

} // namespace

StompClient::~StompClient()
{
    closeSocket();
}

// Can be called repeatedly. It leaves the inbox and the receipts alone, so messages read before
// the connection went can still be fetched; connect() is what empties them.
void StompClient::closeSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_connected = false;
}

void StompClient::fail(const std::string &why)
{
    // While not connected, the first recorded reason stays, as later failures are mostly its
    // consequences. Once connected, an older text such as a missed receipt gives way to the reason
    // for the loss. The test must come before closeSocket(), which clears m_connected.
    if (m_lastError.empty() || m_connected)
        m_lastError = why;
    closeSocket();
}

// Drops the connection without the DISCONNECT exchange and leaves the last error as it was.
void StompClient::abort()
{
    closeSocket();
}

// Clears everything left from the previous connection, opens the socket, sends CONNECT and pumps
// until CONNECTED or ERROR turns up in the inbox. The time-out is used twice, for the socket and
// again for the broker's answer. Receipt numbers go on counting, so an id is not reused after a
// reconnect.
bool StompClient::connect(const std::string &host, uint16_t port, const StompConnectOptions &options)
{
    closeSocket();
    m_parser.reset();
    m_inbox.clear();
    m_receipts.clear();
    m_lastError.clear();
    m_heartbeatsIn = 0;
    m_sendEveryMs = 0;
    m_expectEveryMs = 0;
    m_fd = connectSocket(host, port, options.connectTimeoutMs, m_lastError);
    if (m_fd < 0)
        return false;

    StompFrame frame;
    frame.command = "CONNECT";
    frame.headers = {
        {"accept-version", "1.0,1.1,1.2"},
        {"host", options.virtualHost},
        {"login", options.login},
        {"passcode", options.passcode},
        {"heart-beat", std::to_string(options.heartbeatSendMs) + "," + std::to_string(options.heartbeatReceiveMs)}};
    m_lastRead = Clock::now();
    if (!writeFrame(frame))
        return false;
    const auto start = Clock::now();
    while (msSince(start) < options.connectTimeoutMs) {
        if (m_cancel != nullptr && m_cancel->load()) {
            fail("cancelled");
            return false;
        }
        // Before m_connected is set, pump() puts ERROR in the inbox instead of failing on it, so a
        // refused login is found here with the broker's message.
        for (auto it = m_inbox.begin(); it != m_inbox.end(); ++it) {
            if (it->command == "CONNECTED") {
                m_connectedFrame = *it;
                m_inbox.erase(it);
                m_connected = true;
                // sx is how often the broker can send, sy how often it wants to hear from us. With
                // our own values at 10000 and 10000 and an answer of "5000,20000", we send every
                // 20000 ms and expect something every 10000 ms. A zero on either side switches
                // that direction off.
                auto [sx, sy] = parseHeartbeat(m_connectedFrame.headerOr("heart-beat", "0,0"));
                // We send every max(ours, theirs wanted); we expect theirs at max(theirs, ours wanted).
                m_sendEveryMs = (options.heartbeatSendMs == 0 || sy == 0) ? 0 : std::max(options.heartbeatSendMs, sy);
                m_expectEveryMs =
                    (options.heartbeatReceiveMs == 0 || sx == 0) ? 0 : std::max(options.heartbeatReceiveMs, sx);
                return true;
            }
            if (it->command == "ERROR") {
                fail("ERROR " + it->headerOr("message"));
                return false;
            }
        }
        // Short slices let the loop look at the cancel flag about every 100 ms.
        if (!pump(std::min(100, options.connectTimeoutMs - msSince(start))))
            return false;
    }
    fail("no CONNECTED within the time-out");
    return false;
}

// Asks for a receipt to DISCONNECT and waits for it, since the receipt shows that the broker has
// handled the frames sent before it. The socket is closed whether or not the receipt comes.
void StompClient::disconnect(int32_t timeoutMs)
{
    if (m_fd < 0)
        return;
    if (m_connected) {
        StompFrame frame;
        frame.command = "DISCONNECT";
        const std::string id = "bye-" + std::to_string(++m_receiptSeq);
        frame.headers = {{"receipt", id}};
        if (writeFrame(frame))
            waitReceipt(id, timeoutMs);
    }
    closeSocket();
}

bool StompClient::writeAll(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; without it SIGPIPE would end the process by
        // default.
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(std::string("write: ") + std::strerror(errno));
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Any write counts as a sign of life, so a heart-beat goes out only after a full interval
    // without other traffic.
    m_lastWrite = Clock::now();
    return true;
}

bool StompClient::writeFrame(const StompFrame &frame)
{
    if (m_fd < 0) {
        if (m_lastError.empty())
            m_lastError = "not connected";
        return false;
    }
    return writeAll(encodeStompFrame(frame));
}

// Runs at the end of a pump, so heart-beats depend on the owner calling a receiving or waiting
// method often enough. The connection is tested again after the write because a failed write
// closes it.
void StompClient::keepAlive()
{
    if (!connected())
        return;
    if (m_sendEveryMs > 0 && msSince(m_lastWrite) >= m_sendEveryMs)
        writeAll("\n");
    // Twice the interval without a byte: the peer is gone.
    if (connected() && m_expectEveryMs > 0 && msSince(m_lastRead) > 2 * m_expectEveryMs)
        fail("no heart-beat from the broker");
}

// Does one wait and at most one read, then sorts the complete frames into receipts and inbox. True
// means only that the connection still stands, not that anything arrived, and it may return before
// the time-out; callers therefore loop and check their own deadline.
bool StompClient::pump(int32_t timeoutMs)
{
    if (m_fd < 0)
        return false;
    if (timeoutMs < 0)
        timeoutMs = 0;
    // Wake up in time for our own heart-beat.
    int32_t wait = timeoutMs;
    // With an interval of 10000 ms and the last write 9700 ms ago, a wait of 1000 ms is cut to
    // 300.
    if (m_connected && m_sendEveryMs > 0)
        wait = std::min(wait, std::max(0, m_sendEveryMs - msSince(m_lastWrite)));
    pollfd pfd{m_fd, POLLIN, 0};
    int rc = ::poll(&pfd, 1, wait);
    if (rc < 0 && errno != EINTR) {
        fail(std::string("poll: ") + std::strerror(errno));
        return false;
    }
    if (rc > 0) {
        char buffer[16384];
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            fail("closed by the broker");
            return false;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                return true;
            fail(std::string("read: ") + std::strerror(errno));
            return false;
        }
        m_lastRead = Clock::now();
        m_parser.feed(std::string_view(buffer, static_cast<size_t>(n)));
        // One read can hold several frames or just a piece of one. The loop takes out all complete
        // ones, and the parser keeps the rest for the next read.
        for (;;) {
            StompFrame frame;
            StompFrameParser::Status status = m_parser.next(frame);
            m_heartbeatsIn += m_parser.takeHeartbeats();
            if (status == StompFrameParser::Status::Incomplete)
                break;
            if (status == StompFrameParser::Status::Malformed) {
                fail("malformed frame from the broker");
                return false;
            }
            // Receipts are kept apart from the inbox, so waiting for one neither loses nor
            // reorders messages that arrive meanwhile.
            if (frame.command == "RECEIPT") {
                m_receipts.push_back(frame.headerOr("receipt-id"));
            } else if (frame.command == "ERROR" && m_connected) {
                fail("ERROR " + frame.headerOr("message"));
                return false;
            } else {
                m_inbox.push_back(std::move(frame));
            }
        }
    }
    keepAlive();
    return m_fd >= 0;
}

// Looks through the receipts already read before waiting, so one that came in during another call
// is found at once. A time-out or a cancel leaves the connection open, and the receipt can still
// arrive later.
bool StompClient::waitReceipt(const std::string &id, int32_t timeoutMs)
{
    const auto start = Clock::now();
    for (;;) {
        for (auto it = m_receipts.begin(); it != m_receipts.end(); ++it)
            if (*it == id) {
                m_receipts.erase(it);
                return true;
            }
        int32_t left = timeoutMs - msSince(start);
        if (left <= 0) {
            m_lastError = "no receipt within the time-out";
            return false;
        }
        if (m_cancel != nullptr && m_cancel->load()) {
            m_lastError = "cancelled";
            return false;
        }
        if (!pump(std::min(100, left)))
            return false;
    }
}

// True means the frame was written. No receipt is requested, so a refusal by the broker shows up
// later as an ERROR frame that ends the connection.
bool StompClient::subscribe(const std::string &destination, const std::string &id, StompAck ack, int32_t prefetch)
{
    if (!connected())
        return false;
    StompFrame frame;
    frame.command = "SUBSCRIBE";
    frame.headers = {{"id", id}, {"destination", destination}, {"ack", ackName(ack)}};
    if (prefetch > 0)
        frame.headers.emplace_back("prefetch-count", std::to_string(prefetch));
    return writeFrame(frame);
}

bool StompClient::unsubscribe(const std::string &id)
{
    if (!connected())
        return false;
    StompFrame frame;
    frame.command = "UNSUBSCRIBE";
    frame.headers = {{"id", id}};
    return writeFrame(frame);
}

// With a positive receipt time-out, true means the broker confirmed the message; otherwise only
// that it was written. False after a missed receipt leaves open whether the broker has the
// message, so call awaitReceipt() before sending it again, or it may arrive twice.
bool StompClient::send(const std::string &destination, const std::string &body,
                       const std::vector<std::pair<std::string, std::string>> &headers, int32_t receiptTimeoutMs)
{
    if (!connected()) {
        if (m_lastError.empty())
            m_lastError = "not connected";
        return false;
    }
    StompFrame frame;
    frame.command = "SEND";
    frame.headers.emplace_back("destination", destination);
    for (const auto &header : headers)
        frame.headers.push_back(header);
    std::string id;
    if (receiptTimeoutMs > 0) {
        id = "r-" + std::to_string(++m_receiptSeq);
        frame.headers.emplace_back("receipt", id);
    }
    frame.body = body;
    // Cleared before the write, so awaitReceipt() can refer only to the latest send.
    m_awaitedReceipt.clear();
    if (!writeFrame(frame))
        return false;
    if (receiptTimeoutMs <= 0)
        return true;
    if (waitReceipt(id, receiptTimeoutMs))
        return true;
    m_awaitedReceipt = id;
    return false;
}

// Goes on waiting for the receipt the last send() missed. The id is kept when this wait fails too,
// so it can be called again while the connection lasts.
bool StompClient::awaitReceipt(int32_t timeoutMs)
{
    if (m_awaitedReceipt.empty() || !connected())
        return false;
    if (!waitReceipt(m_awaitedReceipt, timeoutMs))
        return false;
    m_awaitedReceipt.clear();
    return true;
}

bool StompClient::ack(const StompFrame &message)
{
    if (!connected())
        return false;
    StompFrame frame;
    frame.command = "ACK";
    // 1.2 acknowledges by the ack header; 1.0 and 1.1 by message-id (and subscription).
    if (std::optional<std::string> ackId = message.header("ack")) {
        frame.headers = {{"id", *ackId}};
    } else {
        frame.headers = {{"message-id", message.headerOr("message-id")},
                         {"subscription", message.headerOr("subscription")}};
    }
    return writeFrame(frame);
}

// Picks the identifying headers by the same rule as ack().
bool StompClient::nack(const StompFrame &message)
{
    if (!connected())
        return false;
    StompFrame frame;
    frame.command = "NACK";
    if (std::optional<std::string> ackId = message.header("ack"))
        frame.headers = {{"id", *ackId}};
    else
        frame.headers = {{"message-id", message.headerOr("message-id")},
                         {"subscription", message.headerOr("subscription")}};
    return writeFrame(frame);
}

std::optional<StompFrame> StompClient::receiveAvailable()
{
    // The first pass takes a message already in the inbox. Only when there is none does it read
    // once without waiting and look again.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto it = m_inbox.begin(); it != m_inbox.end(); ++it) {
            if (it->command == "MESSAGE") {
                StompFrame frame = std::move(*it);
                m_inbox.erase(it);
                return frame;
            }
        }
        if (pass == 0 && (!connected() || !pump(0)))
            return std::nullopt;
    }
    return std::nullopt;
}

// Waits for the next message and reads the socket only while time is left: with a time-out of 0 it
// returns just what is already in the inbox.
std::optional<StompFrame> StompClient::receive(int32_t timeoutMs)
{
    const auto start = Clock::now();
    for (;;) {
        for (auto it = m_inbox.begin(); it != m_inbox.end(); ++it) {
            if (it->command == "ERROR") {
                // Came in the same read as CONNECTED.
                const std::string message = it->headerOr("message");
                m_inbox.clear();
                fail("ERROR " + message);
                return std::nullopt;
            }
            if (it->command == "MESSAGE") {
                StompFrame frame = std::move(*it);
                m_inbox.erase(it);
                return frame;
            }
        }
        // Whatever is left here is neither MESSAGE nor ERROR and nobody would collect it, so it is
        // dropped to keep the inbox from growing.
        m_inbox.clear();
        int32_t left = timeoutMs - msSince(start);
        if (left <= 0 || !connected()) {
            keepAlive();
            return std::nullopt;
        }
        if (!pump(left))
            return std::nullopt;
    }
}

} // namespace messaging
