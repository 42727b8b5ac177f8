// GprsDevice: one simulated GPRS card reader on a blocking TCP connection to the centre's
// GPRS port. It numbers its frames (sequence byte, transaction number), sends one request
// at a time and waits for the 64-byte reply that answers it, timing send to reply.
// One thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devsim/sim_frames.h"

namespace devsim {

struct Exchange
{
    Frame_V2 request;
    std::optional<Frame_V2> reply;        // none: no answer in time, or the connection ended
    std::chrono::microseconds latency{0}; // send to reply
    std::vector<Frame_V2> otherFrames;    // frames that came meanwhile and answer nothing sent
};

class GprsDevice
{
public:
    explicit GprsDevice(DeviceIdentity id, uint8_t firstSeq = 1);
    ~GprsDevice();
    GprsDevice(const GprsDevice &) = delete;
    GprsDevice &operator=(const GprsDevice &) = delete;

    // Connects to host:port (numeric IPv4 or "localhost"); false with error() set.
    bool connect(const std::string &host, uint16_t port, std::chrono::milliseconds timeout);
    void close();
    bool connected() const { return m_fd >= 0; }
    // Hands the connected socket over to the caller (who closes it); -1 when none.
    int releaseFd()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    const std::string &error() const { return m_error; }

    // Sends the frame as it is and waits for its answer.
    Exchange exchange(const Frame_V2 &request, std::chrono::milliseconds timeout);

    // The next sequence byte and transaction number, advanced by each call.
    uint8_t nextSeq();
    uint32_t nextTransNo();

    Exchange echo(std::chrono::milliseconds timeout);
    Exchange query(const std::string &card, std::chrono::milliseconds timeout, uint8_t sub = 0);
    // Sub-command 0 and then, when signed on, the meter report (sub-command 1).
    std::vector<Exchange> signOn(std::chrono::milliseconds timeout, const uint32_t (&meters)[4]);
    Exchange coin(uint16_t count, std::chrono::milliseconds timeout);
    Exchange tap(const std::string &card, std::chrono::milliseconds timeout, uint8_t button = 0);

    const DeviceIdentity &identity() const { return m_id; }

    // Pushes from the centre (source id FF FF FF FF): the next one, waiting up to timeout
    // (also those that came during an exchange); none in time gives nothing.
    std::optional<Frame_V2> waitPush(std::chrono::milliseconds timeout);
    // The device's result of a push (command 3 / 7, 8, 9 or 4 / 7, 9, 13 of the push, its
    // transaction number where the result handler reads it); sent, no answer awaited.
    bool reportPushResult(const Frame_V2 &push);

private:
    DeviceIdentity m_id;
    uint8_t m_seq;
    uint32_t m_transNo = 1;
    int m_fd = -1;
    std::string m_error;
    ReplyStream m_stream;
    std::vector<Frame_V2> m_pushes;
};

// A push frame of the centre: source id FF FF FF FF.
bool isPushFrame(const Frame_V2 &frame);

// Resolves "localhost" or a dotted IPv4 address; false for anything else.
bool resolveIpv4(const std::string &host, uint32_t &addressNetOrder);

// One connection to each of ports, all opened in the same instant, each retried up to twice
// when it is refused or not accepted within timeout (a full listen queue drops the SYN);
// non-blocking descriptors with TCP_NODELAY, -1 for a connection that never came up.
std::vector<int> connectTogether(const std::string &host, const std::vector<uint16_t> &ports,
                                 std::chrono::milliseconds timeout);

// A non-blocking TCP connection with TCP_NODELAY, connected within the timeout; -1 with the
// reason in error.
int openTcpConnection(const std::string &host, uint16_t port, std::chrono::milliseconds timeout, std::string &error);

} // namespace devsim
