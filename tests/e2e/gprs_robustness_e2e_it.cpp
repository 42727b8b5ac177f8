// The real HznCtrl's GPRS port under bad input, end to end: frames of an unknown serial, with
// a bad CRC, bytes that are no frame and a frame cut off by a disconnect are refused (and
// logged) while the known device keeps getting its answers byte for byte; a flood of random
// bytes on one connection and a thousand connections opened and dropped leave the centre
// running, answering, and with its descriptors back where they were.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_rig.h"

namespace {

using namespace e2etest;

constexpr uint32_t UNKNOWN_SN = 0x0BADBEEF;
constexpr auto SILENCE = 800ms; // how long a refused input is watched for an answer

Frame stamped(Frame frame)
{
    stampCrc(frame);
    return frame;
}

Frame expectedEcho(const Frame &request)
{
    return stamped(replyHead(request));
}

// A plain loopback connection for the many-connections case (the rig's client has no abort).
int rawConnect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void rawSend(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Closes with a reset instead of the orderly close.
void rawAbort(int fd)
{
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

class GprsRobustness : public CentreTest
{
protected:
    // Lines of the centre's output (its log on standard error) that hold text.
    size_t logCount(const std::string &text)
    {
        const std::string out = readFile(outputFile());
        size_t count = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size()))
            ++count;
        return count;
    }

    bool waitForLog(const std::string &text, size_t count = 1)
    {
        const auto deadline = Clock::now() + REPLY_TIMEOUT;
        while (logCount(text) < count) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // The known device's echo on its own connection, answered byte for byte.
    void expectEcho(TcpClient &device)
    {
        const Frame echo = stamped(deviceRequest(++m_seq, 0, 0));
        ASSERT_TRUE(device.sendAll(wire(echo)));
        EXPECT_EQ(hexOf(device.receive(64, REPLY_TIMEOUT)), hexOf(wire(expectedEcho(echo))));
    }

    size_t openDescriptors() const
    {
        const std::filesystem::path fds = "/proc/" + std::to_string(m_centre.pid()) + "/fd";
        std::error_code error;
        size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(fds, error); !error && it != std::filesystem::end(it);
             it.increment(error))
            ++count;
        return count;
    }

    // A thousand connections opened in bursts and dropped (a quarter with a frame begun, a
    // quarter with bytes that are no frame, half of them reset): none waits to be accepted,
    // the centre's descriptors return to what it had with the one device, and the device is
    // answered throughout.
    void dropThousandConnections(TcpClient &device)
    {
        const size_t baseline = openDescriptors();
        ASSERT_GT(baseline, 0u);
        const size_t goneBefore = logCount(" bytes of an unfinished frame");
        const std::string echo = wire(stamped(deviceRequest(0x61, 0, 0)));
        constexpr int CONNECTIONS = 1000;
        constexpr int BURST = 100;
        int opened = 0;
        int waited = 0; // connects that waited on a SYN retry (1 s): the listen queue overflowed
        for (int first = 0; first < CONNECTIONS; first += BURST) {
            std::vector<int> burst;
            for (int i = first; i < first + BURST; ++i) {
                const auto started = Clock::now();
                const int fd = rawConnect(m_gprsPort);
                if (Clock::now() - started > 500ms)
                    ++waited;
                if (fd < 0)
                    continue;
                ++opened;
                burst.push_back(fd);
                if (i % 4 == 0)
                    rawSend(fd, echo.substr(0, 20 + i % 40));
                else if (i % 4 == 1)
                    rawSend(fd, std::string("\x01\x02 no frame \xEC"));
            }
            for (size_t k = 0; k < burst.size(); ++k) {
                if (k % 2 == 0)
                    rawAbort(burst[k]);
                else
                    ::close(burst[k]);
            }
            ASSERT_NO_FATAL_FAILURE(expectEcho(device));
        }
        EXPECT_EQ(opened, CONNECTIONS);
        EXPECT_EQ(waited, 0);

        const auto deadline = Clock::now() + REPLY_TIMEOUT;
        size_t now = openDescriptors();
        while (now > baseline && Clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            now = openDescriptors();
        }
        EXPECT_LE(now, baseline);
        // The closed ones that sent bytes which were no frame are logged as such.
        EXPECT_GE(logCount(" bytes of an unfinished frame") - goneBefore, size_t(CONNECTIONS / 4));
        EXPECT_TRUE(m_centre.running());
        ASSERT_NO_FATAL_FAILURE(expectEcho(device));
        TcpClient later;
        ASSERT_TRUE(later.connectTo(m_gprsPort));
        ASSERT_NO_FATAL_FAILURE(expectEcho(later));
        EXPECT_LE(openDescriptors(), baseline + 1);
    }

    uint8_t m_seq = 0x40;
};

TEST_F(GprsRobustness, RefusedInputAndDroppedConnectionsLeaveTheDeviceAnswered)
{
    TcpClient device;
    ASSERT_TRUE(connectGprs(device)) << "the GPRS port never accepted";

    // The device's first frame since the load carries sequence 8 (the load's start value):
    // a new coin-in, booked as no repeat.
    const Frame coinIn = [] {
        Frame f = deviceRequest(8, 3, 1);
        f[36] = 0;
        return stamped(f);
    }();
    ASSERT_TRUE(device.sendAll(wire(coinIn)));
    const std::string coinReply = device.receive(64, REPLY_TIMEOUT);
    ASSERT_EQ(coinReply.size(), 64u);
    EXPECT_EQ(static_cast<uint8_t>(coinReply[3]), 8);
    const auto bookings = requestsOf("dev_interface", "in_coin");
    ASSERT_EQ(bookings.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(bookings[0].innerText).value("v_repeat", -1), 0);

    const Frame badCrc = [] {
        Frame f = stamped(deviceRequest(0x51, 0, 0));
        f[63] ^= 0x5A;
        return f;
    }();
    const Frame unknownQuery = stamped(deviceRequest(0x52, 2, 2, UNKNOWN_SN));
    std::string garbage;
    while (garbage.size() < 4096)
        garbage += "GET /status HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    garbage.resize(4096);
    const std::string halfFrame = wire(stamped(deviceRequest(0x53, 0, 0))).substr(0, 30);

    struct Row
    {
        const char *name;
        std::string bytes;
        bool answered; // a refusal comes back (an unknown device is told it is refused)
        std::string logged;
    };
    const Row rows[] = {
        {"unknown serial", wire(unknownQuery), true, "mysql_incard no device in slot -1, nothing booked"},
        {"bad CRC", wire(badCrc), false, "Handle_One_V2_Frame CRC ERR 00 00 1A2B3C01"},
        {"bytes that are no frame", garbage, false, " gone: 4096 bytes outside frames, 0 bytes of an unfinished frame"},
        {"half a frame, then the close", halfFrame, false,
         " gone: 0 bytes outside frames, 30 bytes of an unfinished frame"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const size_t loggedBefore = logCount(row.logged);
        TcpClient intruder;
        ASSERT_TRUE(intruder.connectTo(m_gprsPort));
        ASSERT_TRUE(intruder.sendAll(row.bytes));
        const std::string answer = intruder.receive(64, row.answered ? REPLY_TIMEOUT : SILENCE);
        if (row.answered) {
            // The refusal of sub-command 2: byte 28 the failure's code (100), texts aside.
            ASSERT_EQ(answer.size(), 64u);
            Frame expected = replyHead(unknownQuery);
            expected[28] = 100;
            Frame got(answer.begin(), answer.end());
            std::copy(got.begin() + 29, got.begin() + 37, expected.begin() + 29);
            stampCrc(expected);
            EXPECT_EQ(hexOf(answer), hexOf(wire(expected)));
        } else {
            EXPECT_EQ(hexOf(answer), "");
        }
        // In between, and after the intruder has gone.
        ASSERT_NO_FATAL_FAILURE(expectEcho(device));
        intruder.close();
        ASSERT_NO_FATAL_FAILURE(expectEcho(device));
        EXPECT_TRUE(waitForLog(row.logged, loggedBefore + 1)) << row.logged;
        EXPECT_TRUE(m_centre.running());
    }
    EXPECT_EQ(requestsOf("dev_interface", "in_card").size(), 0u) << "nothing booked for the unknown serial";

    ASSERT_NO_FATAL_FAILURE(dropThousandConnections(device));
}

TEST_F(GprsRobustness, RandomFloodLeavesEveryEchoAnswered)
{
    TcpClient device;
    ASSERT_TRUE(connectGprs(device)) << "the GPRS port never accepted";
    TcpClient flood;
    ASSERT_TRUE(flood.connectTo(m_gprsPort));

    constexpr size_t FLOOD_BYTES = 10u << 20;
    constexpr size_t CHUNK = 64u << 10;
    std::atomic<bool> done{false};
    std::atomic<bool> sentAll{false};
    std::thread sender([&] {
        std::mt19937 random(20240611u);
        std::string chunk(CHUNK, '\0');
        bool ok = true;
        for (size_t sent = 0; ok && sent < FLOOD_BYTES; sent += CHUNK) {
            for (char &c : chunk)
                c = static_cast<char>(random() & 0xFF);
            ok = flood.sendAll(chunk);
        }
        sentAll = ok;
        done = true;
    });

    int echoes = 0;
    while (!done && !HasFailure()) {
        expectEcho(device);
        ++echoes;
    }
    if (HasFailure())
        m_centre.stop(); // a centre that stopped reading must not leave the sender blocked
    sender.join();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(sentAll) << "the centre stopped reading the flood";
    ASSERT_NO_FATAL_FAILURE(expectEcho(device));
    flood.close();
    ASSERT_NO_FATAL_FAILURE(expectEcho(device));
    EXPECT_GE(echoes, 1);
    EXPECT_TRUE(m_centre.running());
}

} // namespace
