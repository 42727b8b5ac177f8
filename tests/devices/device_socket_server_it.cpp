// The socket server base of the device ports over real loopback sockets, with a small port of
// its own that echoes what it reads: many clients at once on one notifier, bounded reads, the
// write queue and its cap, peers that reset, and closing the server with clients connected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/log.h"
#include "devices/socket_server_base.h"
#include "support/qt_wait.h"

using namespace devices;

namespace {

// An upper bound for one wait, so that a condition that never comes true fails an assertion
// instead of hanging the run.
constexpr int WAIT_MS = 10000;

// Server and clients share this one thread, so a test has to wait here for the server to get its
// turn; a blocking read in a client would stop the server as well. The condition may be called
// many times and must allow for that.
bool waitFor(const std::function<bool()> &done, int timeoutMs = WAIT_MS)
{
    return testsupport::waitFor(done, timeoutMs);
}

// Searching backwards from position 0 can match at the start of the line and nowhere else. Callers
// pass a prefix that ends before the parts that vary from run to run, such as the peer's port
// number.
size_t logCount(const std::string &prefix)
{
    size_t count = 0;
    for (const auto &line : core::logger().lines())
        count += line.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// A port that echoes what it takes: all of it, at most 1 KiB per call, or nothing.
class EchoPort : public DeviceSocketServer
{
public:
    enum class Take
    {
        All,
        OneKiB,
        Nothing
    };

    Take take = Take::All;
    // The largest amount found waiting at the start of a read call, before anything is taken. It
    // shows how much the server buffers for one client. Tests that run several rows have to reset
    // it themselves.
    size_t mostBuffered = 0;
    // Handles in the order in which they were reported gone, whether the peer left or the server
    // closed it.
    std::vector<uint32_t> gone;

protected:
    bool onClientConnect(uint32_t, IDeviceClient &) override { return true; }

    // Echoes chunk by chunk until the client has no more bytes or the budget is spent. What is
    // left stays in the client's buffer, which is how the tests make that buffer fill up.
    void onClientRead(uint32_t handle, IDeviceClient &client) override
    {
        mostBuffered = std::max(mostBuffered, client.bytesAvailable());
        // With OneKiB the first read asks for min(4096, 1024) bytes; if it gets them all, the
        // budget is 0 and the loop ends. With Nothing the budget starts at 0 and the loop is not
        // entered.
        size_t budget = take == Take::All ? SIZE_MAX : take == Take::OneKiB ? 1024 : 0;
        char chunk[4096];
        size_t got = 0;
        while (budget > 0 && (got = client.read(chunk, std::min(sizeof chunk, budget))) > 0) {
            budget -= got;
            sendToClient(handle, ByteSpan(reinterpret_cast<const uint8_t *>(chunk), got));
        }
    }

    void onClientGone(uint32_t handle) override { gone.push_back(handle); }
};

// A loopback client on a plain descriptor, non-blocking once connected.
class RawClient
{
public:
    // The connect is made while the descriptor still blocks, so its result is final when the
    // constructor returns. The kernel completes the handshake for a listening socket, so this
    // works without the server's event loop running. A failure is not thrown but shows in
    // connected().
    explicit RawClient(uint16_t port, int receiveBuffer = 0, const char *from = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        // Has to come before connect, because TCP settles the scaling of the receive window during
        // the handshake.
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // The local port stays 0, so the kernel picks a free one and only the address is chosen by
        // the caller.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) == 0;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The object owns its descriptor; a copy would close the same number a second time.
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return m_connected; }

    // Sends all of it, letting the server's loop run while the socket is full (and taking
    // what arrives meanwhile, with readBack).
    bool send(std::string_view data, bool readBack = false)
    {
        // Kept outside the condition, so that progress survives when the condition is called again
        // after a partial send.
        size_t sent = 0;
        const bool done = waitFor([&] {
            if (readBack)
                poll();
            while (sent < data.size()) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error result; without
                // it SIGPIPE would end the test program.
                const ssize_t put = ::send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
                // A full socket and a broken connection are handled alike: the wait goes on. A
                // connection that is gone therefore shows as false after the timeout.
                if (put <= 0)
                    return false;
                sent += static_cast<size_t>(put);
            }
            return true;
        });
        return done;
    }

    // Takes what has arrived; true while the connection is open.
    bool poll()
    {
        char chunk[16384];
        // Reads until the kernel has nothing more, so one call takes everything that has arrived,
        // even if the end of the connection follows directly behind it.
        for (;;) {
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got > 0) {
                received.append(chunk, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            // Reached on an orderly end (0 bytes) and on an error such as a reset; the tests do
            // not tell the two apart.
            m_ended = true;
            return false;
        }
    }
    // The end is remembered, so later calls answer without touching the socket again.
    bool ended()
    {
        if (!m_ended)
            poll();
        return m_ended;
    }
    // Counts all bytes since the connection was made, not those since the last wait. More than
    // size also satisfies it, so callers compare the content afterwards.
    bool waitForReceived(size_t size)
    {
        return waitFor([&] {
            poll();
            return received.size() >= size;
        });
    }

    // Closes with a reset instead of an orderly end.
    void reset()
    {
        // Linger switched on with a time of 0 makes close drop unsent data and send a reset.
        const linger hard{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(m_fd);
        // The number may be given to another descriptor at once; the destructor must not close it.
        m_fd = -1;
    }

    std::string received;

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_ended = false;
};

// Since i * 131 alone repeats after 256 bytes, a lost or doubled block of 256 would pass
// unnoticed. The i / 977 term shifts the sequence as it goes on, so such a gap shows in the
// comparison.
std::string pattern(size_t size, unsigned seed)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + seed * 7 + i / 977) & 0xFF);
    return text;
}

class DeviceSocketServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core::logger().clear();
        // Loopback with port 0 lets the kernel choose a free port, so the tests need no fixed
        // number and read the real one from serverPort().
        port.setListenAddress(QHostAddress::LocalHost);
        std::string error;
        ASSERT_TRUE(port.openOn(0, error)) << error;
        // Counts the signal separately from the onClientGone override, so tests can check that
        // both reports are made.
        QObject::connect(&port, &DeviceSocketServer::clientGone, [this](quint32) { ++goneSignals; });
    }

    EchoPort port;
    int goneSignals = 0;
};

} // namespace

TEST_F(DeviceSocketServerTest, FifteenHundredClientsAtOnceOnOneNotifier)
{
    constexpr size_t CLIENTS = 1500;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Both ends of a connection live in this process, so 1500 clients need 3000 descriptors, and
    // 200 are allowed for the rest. The soft limit can be raised as far as the hard limit; if that
    // is still below 3200, the test is skipped.
    if (limit.rlim_cur < 2 * CLIENTS + 200) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * CLIENTS + 200);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 2 * CLIENTS + 200)
        GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;

    std::vector<std::unique_ptr<RawClient>> clients;
    // In batches, so that the kernel's queue of connections waiting to be accepted never fills.
    while (clients.size() < CLIENTS) {
        for (int i = 0; i < 250 && clients.size() < CLIENTS; ++i) {
            clients.push_back(std::make_unique<RawClient>(port.serverPort()));
            ASSERT_TRUE(clients.back()->connected()) << clients.size();
        }
        ASSERT_TRUE(waitFor([&] { return port.clientCount() == clients.size(); })) << port.clientCount();
    }
    // However many clients: one descriptor for the event loop to poll.
    EXPECT_EQ(port.findChildren<QSocketNotifier *>().size(), 1);

    std::vector<std::string> lines;
    for (size_t i = 0; i < CLIENTS; ++i) {
        char line[32];
        // A line is 12 bytes long for any index below 10000, which is the size the wait below
        // looks for.
        std::snprintf(line, sizeof line, "client %04zu\n", i);
        lines.emplace_back(line);
        ASSERT_TRUE(clients[i]->send(lines.back()));
    }
    // All clients are polled on every call before any is judged, because all_of would stop at the
    // first one that is not complete.
    ASSERT_TRUE(waitFor([&] {
        for (auto &client : clients)
            client->poll();
        return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->received.size() >= 12; });
    }));
    // The lines differ by index, so equality also shows that no client got another one's echo.
    for (size_t i = 0; i < CLIENTS; ++i)
        EXPECT_EQ(clients[i]->received, lines[i]) << i;

    // Every handle is its own; half go away, then the server closes the rest.
    std::vector<uint32_t> handles = port.clientHandles();
    ASSERT_EQ(handles.size(), CLIENTS);
    // Sorting puts equal handles side by side, so this check has to hold for adjacent_find to
    // prove that there are no duplicates.
    EXPECT_TRUE(std::is_sorted(handles.begin(), handles.end()));
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
    // This reset belongs to unique_ptr: it destroys the client, whose destructor closes the socket
    // in the ordinary way. It is not RawClient::reset, which sends a TCP reset. The 750 clients
    // with an odd index stay connected.
    for (size_t i = 0; i < CLIENTS; i += 2)
        clients[i].reset();
    ASSERT_TRUE(waitFor([&] { return port.clientCount() == CLIENTS / 2; }));
    port.closeServer();
    EXPECT_EQ(port.clientCount(), 0u);
    // 750 from the clients that left and 750 from closeServer: both ways report a handle, and none
    // twice.
    EXPECT_EQ(port.gone.size(), CLIENTS);
    for (size_t i = 1; i < CLIENTS; i += 2)
        EXPECT_TRUE(clients[i]->ended()) << i;
}

// Hundreds of devices connecting or going in the same instant are taken over several passes
// of the event loop: a timer fires while some of them are taken and others still wait.
TEST_F(DeviceSocketServerTest, AStormOfConnectsOrClosesLetsTheEventLoopRunBetweenPasses)
{
    constexpr size_t CLIENTS = 400;
    std::vector<std::unique_ptr<RawClient>> clients;
    // The event loop does not run in this loop, so all 400 connections wait in the kernel until
    // the wait below begins. The server's listen queue has to be long enough to hold them.
    for (size_t i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<RawClient>(port.serverPort()));
        ASSERT_TRUE(clients.back()->connected()) << i;
    }
    std::vector<size_t> seen;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { seen.push_back(port.clientCount()); });
    // A timer with interval 0 fires whenever the event loop comes round, so seen holds a sample of
    // the client count between passes.
    tick.start(0);
    ASSERT_TRUE(waitFor([&] { return port.clientCount() == CLIENTS; })) << port.clientCount();
    // One sample strictly between 0 and 400 proves that the loop ran while the work was half done.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](size_t n) { return n > 0 && n < CLIENTS; }))
        << "every connection was taken in one pass";

    // Samples from the connecting phase would otherwise satisfy the second check on their own.
    seen.clear();
    clients.clear();
    ASSERT_TRUE(waitFor([&] { return port.clientCount() == 0; })) << port.clientCount();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](size_t n) { return n > 0 && n < CLIENTS; }))
        << "every close was taken in one pass";
    tick.stop();
}

TEST_F(DeviceSocketServerTest, ReadsAreBoundedAndEveryByteComesInOrder)
{
    struct Row
    {
        const char *name;
        EchoPort::Take take;
        size_t size;
        bool fillsTheBuffer;
    };
    // 3 MiB passes through a port that empties the buffer whenever it is called. 256 KiB at 1 KiB
    // per call needs at least 256 calls, so the data arrives faster than it is taken and the
    // buffer fills.
    const Row rows[] = {
        {"a port that takes all", EchoPort::Take::All, 3 * 1024 * 1024, false},
        {"a port that takes 1 KiB per call", EchoPort::Take::OneKiB, 256 * 1024, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        port.take = row.take;
        port.mostBuffered = 0;
        RawClient flood(port.serverPort());
        RawClient quiet(port.serverPort());
        ASSERT_TRUE(waitFor([&] { return port.clientCount() == 2; }));
        const std::string data = pattern(row.size, 1);
        // Read back while it is sent: the echo would fill the client's own buffers.
        ASSERT_TRUE(flood.send(data, true));
        // Sent while bytes of the flood may still be waiting, so the answer shows that a busy
        // client does not shut out a quiet one.
        ASSERT_TRUE(quiet.send("ping"));
        ASSERT_TRUE(quiet.waitForReceived(4));
        EXPECT_EQ(quiet.received, "ping");
        ASSERT_TRUE(flood.waitForReceived(data.size()));
        // Compared inside EXPECT_TRUE, so a failure does not print megabytes of binary data.
        EXPECT_TRUE(flood.received == data);
        EXPECT_LE(port.mostBuffered, DeviceSocketServer::CLIENT_READ_BUFFER);
        // The upper limit holds for both rows, but just the slow port must reach it exactly; how
        // far the buffer fills with the other one depends on timing.
        if (row.fillsTheBuffer) {
            EXPECT_EQ(port.mostBuffered, DeviceSocketServer::CLIENT_READ_BUFFER);
        }
        EXPECT_EQ(port.clientCount(), 2u);
    }
}

TEST_F(DeviceSocketServerTest, WhatTheKernelDoesNotTakeIsQueuedAndSentInOrder)
{
    // A small receive buffer, so that the kernel takes little and the rest waits in the queue.
    RawClient slow(port.serverPort(), 4096);
    ASSERT_TRUE(waitFor([&] { return port.clientCount() == 1; }));
    const uint32_t handle = port.clientHandles().at(0);
    // Pieces until the kernel takes no more, then as many again: all below the queue's cap.
    const std::string source = pattern(4 * 1024 * 1024, 2);
    size_t size = 0;
    size_t extra = 0;
    // No event loop runs here, so nothing drains between the sends. The count of extra starts with
    // the first piece that leaves bytes unsent and ends at 200, which puts roughly 200000 bytes in
    // the queue. The length of source ends the loop if the kernel keeps taking everything, and the
    // assertion below then fails.
    while (extra < 200 && size + 1000 <= source.size()) {
        const std::string_view piece = std::string_view(source).substr(size, 1000);
        ASSERT_TRUE(port.sendToClient(handle, ByteSpan(reinterpret_cast<const uint8_t *>(piece.data()), piece.size())));
        size += piece.size();
        if (port.unsentBytes(handle) > 0)
            ++extra;
    }
    ASSERT_EQ(extra, 200u) << "the kernel took " << size << " bytes";
    EXPECT_GT(port.unsentBytes(handle), 0u); // nothing blocked: the rest waits
    const std::string data = source.substr(0, size);
    // Reading opens the receive window again, which lets the server send its queue from the event
    // loop while this waits.
    ASSERT_TRUE(slow.waitForReceived(data.size()));
    EXPECT_TRUE(slow.received == data);
    EXPECT_TRUE(waitFor([&] { return port.unsentBytes(handle) == 0; }));
    EXPECT_EQ(port.clientCount(), 1u);
}

TEST_F(DeviceSocketServerTest, APeerThatDoesNotReadIsClosedAtTheQueueCap)
{
    RawClient stuck(port.serverPort(), 4096);
    RawClient other(port.serverPort());
    ASSERT_TRUE(waitFor([&] { return port.clientCount() == 2; }));
    // Handles are listed in ascending order and stuck connected first, so the lowest handle is its
    // own.
    const uint32_t handle = port.clientHandles().at(0);
    const std::string block(64 * 1024, 'x');
    size_t accepted = 0;
    bool refused = false;
    // The limit of 64 MiB ends the loop if no send is ever refused; the assertion after it then
    // reports the failure.
    while (!refused && accepted < 64u * 1024 * 1024) {
        refused = !port.sendToClient(handle, ByteSpan(reinterpret_cast<const uint8_t *>(block.data()), block.size()));
        if (!refused)
            accepted += block.size();
    }
    ASSERT_TRUE(refused);
    // The refused block is the one that no longer fits, so at most one block is missing from the
    // cap. What the kernel took comes on top, hence a lower bound and not an exact value.
    EXPECT_GE(accepted, DeviceSocketServer::CLIENT_WRITE_QUEUE - block.size());
    // No event loop has run since the refusal, so the client was removed and reported within the
    // sendToClient call itself.
    EXPECT_EQ(port.clientCount(), 1u);
    EXPECT_EQ(port.gone, std::vector<uint32_t>{handle});
    EXPECT_EQ(goneSignals, 1);
    EXPECT_EQ(logCount("Slow:127.0.0.1/"), 1u);
    EXPECT_FALSE(port.sendToClient(handle, ByteSpan(reinterpret_cast<const uint8_t *>(block.data()), 1)));
    // The client first has to read what the kernel had accepted for it before it sees the end of
    // the connection.
    EXPECT_TRUE(waitFor([&] { return stuck.ended(); }));

    // The other client is still served.
    ASSERT_TRUE(other.send("still here"));
    ASSERT_TRUE(other.waitForReceived(10));
    EXPECT_EQ(other.received, "still here");
}

TEST_F(DeviceSocketServerTest, APortThatTakesNothingOfAFullBufferHasItsClientClosed)
{
    port.take = EchoPort::Take::Nothing;
    RawClient flood(port.serverPort());
    ASSERT_TRUE(waitFor([&] { return port.clientCount() == 1; }));
    // One byte more than the server buffers for a client. As the port takes nothing, the buffer
    // stays full and the last byte finds no room.
    ASSERT_TRUE(flood.send(pattern(DeviceSocketServer::CLIENT_READ_BUFFER + 1, 3)));
    ASSERT_TRUE(waitFor([&] { return port.clientCount() == 0; }));
    EXPECT_EQ(port.mostBuffered, DeviceSocketServer::CLIENT_READ_BUFFER);
    EXPECT_EQ(logCount("Overflow:127.0.0.1/"), 1u);
}

TEST_F(DeviceSocketServerTest, APeerThatResetsIsGoneAndTheOthersGoOn)
{
    struct Row
    {
        const char *name;
        bool queued; // the server has bytes queued for it when it resets
    };
    const Row rows[] = {
        {"reset with nothing queued", false},
        {"reset with a write queue", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The log and the list of handles carry over between rows, and closeServer at the end of a
        // row adds the handle of the other client to the list.
        core::logger().clear();
        port.gone.clear();
        auto resetting = std::make_unique<RawClient>(port.serverPort(), 4096);
        RawClient other(port.serverPort());
        ASSERT_TRUE(waitFor([&] { return port.clientCount() == 2; }));
        const uint32_t handle = port.clientHandles().at(0);
        ASSERT_TRUE(resetting->send("half a message"));
        // The echo of all 14 bytes is read first, so in the first row nothing is under way in
        // either direction when the reset comes.
        ASSERT_TRUE(resetting->waitForReceived(14));
        const std::string block(64 * 1024, 'q');
        // Sends nothing in the first row. In the second it goes on until one send leaves bytes
        // unsent, with 256 blocks or 16 MiB as the limit; the check after it confirms that the row
        // has the state it is named for.
        for (int i = 0; row.queued && i < 256 && port.unsentBytes(handle) == 0; ++i)
            ASSERT_TRUE(
                port.sendToClient(handle, ByteSpan(reinterpret_cast<const uint8_t *>(block.data()), block.size())));
        EXPECT_EQ(port.unsentBytes(handle) > 0, row.queued);
        // Calls RawClient::reset through the pointer, so a TCP reset goes out. Written with a dot
        // it would destroy the client and close it in the ordinary way.
        resetting->reset();
        ASSERT_TRUE(waitFor([&] { return port.clientCount() == 1; }));
        EXPECT_EQ(port.gone, std::vector<uint32_t>{handle});
        EXPECT_EQ(logCount("Error:127.0.0.1 Code: 1"), 1u);
        EXPECT_EQ(logCount("Disonnect:127.0.0.1/"), 1u);
        ASSERT_TRUE(other.send("next"));
        ASSERT_TRUE(other.waitForReceived(4));
        EXPECT_EQ(other.received, "next");
        // Drops the remaining client and listens afresh, so the next row starts from a count of 0.
        port.closeServer();
        std::string error;
        ASSERT_TRUE(port.openOn(0, error)) << error;
    }
}

TEST_F(DeviceSocketServerTest, CloseServerClosesEveryClientAndTheServerOpensAgain)
{
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 20; ++i)
        clients.push_back(std::make_unique<RawClient>(port.serverPort(), 4096));
    ASSERT_TRUE(waitFor([&] { return port.clientCount() == 20; }));
    // One with bytes still queued for it.
    const std::string block(300 * 1024, 'z');
    const uint32_t first = port.clientHandles().at(0);
    ASSERT_TRUE(port.sendToClient(first, ByteSpan(reinterpret_cast<const uint8_t *>(block.data()), block.size())));
    // Read before closing, because the server opened later on port 0 may get another number.
    const uint16_t oldPort = port.serverPort();

    port.closeServer();
    EXPECT_FALSE(port.isListening());
    EXPECT_EQ(port.clientCount(), 0u);
    EXPECT_EQ(port.gone.size(), 20u);
    EXPECT_EQ(goneSignals, 20);
    EXPECT_FALSE(port.sendToClient(first, ByteSpan(reinterpret_cast<const uint8_t *>(block.data()), 1)));
    for (auto &client : clients)
        EXPECT_TRUE(waitFor([&] { return client->ended(); }));
    // The connection is refused by the kernel at once, as nothing listens on the old port any
    // more.
    RawClient refused(oldPort);
    EXPECT_FALSE(refused.connected());

    std::string error;
    ASSERT_TRUE(port.openOn(0, error)) << error;
    RawClient again(port.serverPort());
    // No wait for the client count is needed: the echo can come back only after the server has
    // accepted the client.
    ASSERT_TRUE(again.send("open again"));
    ASSERT_TRUE(again.waitForReceived(10));
    EXPECT_EQ(again.received, "open again");
    EXPECT_NE(port.clientHandles().at(0), first); // handles go on, never reused
}

TEST_F(DeviceSocketServerTest, ListensOnIPv6AndIPv4AsTheAddressSays)
{
    struct Row
    {
        const char *name;
        QHostAddress listen;
        bool v4Connects;
    };
    const Row rows[] = {
        {"any address: IPv6 and IPv4", QHostAddress(QHostAddress::Any), true},
        {"IPv4 loopback", QHostAddress(QHostAddress::LocalHost), true},
        {"IPv6 loopback only", QHostAddress(QHostAddress::LocalHostIPv6), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        port.setListenAddress(row.listen);
        std::string error;
        if (!port.openOn(0, error)) {
            // Failing to open is tolerated for the IPv6 loopback row alone. The protocol of the
            // Any address is not IPv6Protocol, so a failure there, or on IPv4 loopback, fails the
            // test.
            ASSERT_EQ(row.listen.protocol(), QAbstractSocket::IPv6Protocol) << error;
            continue; // no IPv6 here
        }
        RawClient v4(port.serverPort());
        EXPECT_EQ(v4.connected(), row.v4Connects);
        if (row.v4Connects) {
            ASSERT_TRUE(waitFor([&] { return port.clientCount() == 1; }));
            ASSERT_TRUE(v4.send("v4"));
            ASSERT_TRUE(v4.waitForReceived(2));
        }
        port.closeServer();
    }
}
