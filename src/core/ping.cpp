// PingHost over an ICMP datagram socket (kernel-checked identifier, no privilege needed where
// net.ipv4.ping_group_range allows it) or a raw ICMP socket (CAP_NET_RAW).
#include "core/ping.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace core {

namespace {

// Sends one ICMP echo request and waits for the matching answer until a fixed deadline. PingHost
// opens its own IcmpSocket for each call, builds the packet, then loops over poll and recvfrom,
// dropping whatever isOurReply or the sender check refuses. The socket kind decides how an answer
// is read: a raw one delivers the IP header and needs the identifier compared here. The sequence
// counter is the only state shared between calls.
constexpr char PING_PAYLOAD[] = "Hello";
// Leaves out the terminating NUL, so 5 bytes travel and the whole packet is 13 bytes.
constexpr size_t PING_PAYLOAD_SIZE = sizeof(PING_PAYLOAD) - 1;
constexpr size_t ICMP_HEADER_SIZE = 8;

// Gives successive pings different sequences, so a late answer to an earlier one is not taken for
// the current one. It wraps from 65535 to 0.
std::atomic<uint16_t> g_nextSequence{1};

class IcmpSocket
{
public:
    IcmpSocket()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_fd < 0) {
            // The raw socket is tried only after the datagram one fails; m_raw stays false if both
            // fail.
            m_fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            m_raw = m_fd >= 0;
        }
    }
    ~IcmpSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would hold the same descriptor and close it twice.
    IcmpSocket(const IcmpSocket &) = delete;
    IcmpSocket &operator=(const IcmpSocket &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    bool isRaw() const { return m_raw; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_raw = false;
};

// Internet checksum: adds big-endian 16-bit words, folds the carries back in and inverts. With
// identifier 0x1234, sequence 1 and "Hello" the words add up to 0x13E06, fold to 0x3E07 and give
// 0xC1F8.
uint16_t icmpChecksum(const uint8_t *data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero; the 13-byte request
    // takes this branch.
    if (size % 2)
        sum += static_cast<uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Type 8 echo request: type, code, checksum, identifier, sequence (network order), payload.
void buildEchoRequest(uint8_t *packet, uint16_t identifier, uint16_t sequence)
{
    // Also zeroes the checksum bytes, which must be 0 while the sum is taken; the sum is therefore
    // stored last, after the payload is in place.
    std::memset(packet, 0, ICMP_HEADER_SIZE);
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<uint8_t>(identifier >> 8);
    packet[5] = static_cast<uint8_t>(identifier);
    packet[6] = static_cast<uint8_t>(sequence >> 8);
    packet[7] = static_cast<uint8_t>(sequence);
    std::memcpy(packet + ICMP_HEADER_SIZE, PING_PAYLOAD, PING_PAYLOAD_SIZE);
    const uint16_t sum = icmpChecksum(packet, ICMP_HEADER_SIZE + PING_PAYLOAD_SIZE);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
}

// An echo reply to our request; a datagram socket's kernel has already matched the identifier.
bool isOurReply(const uint8_t *icmp, size_t size, bool checkIdentifier, uint16_t identifier, uint16_t sequence)
{
    // The size check comes first because the reads below reach up to byte 12. A longer reply
    // passes, as only the first 13 bytes are compared.
    if (size < ICMP_HEADER_SIZE + PING_PAYLOAD_SIZE || icmp[0] != ICMP_ECHOREPLY || icmp[1] != 0)
        return false;
    const auto id = static_cast<uint16_t>(icmp[4] << 8 | icmp[5]);
    const auto seq = static_cast<uint16_t>(icmp[6] << 8 | icmp[7]);
    if ((checkIdentifier && id != identifier) || seq != sequence)
        return false;
    return std::memcmp(icmp + ICMP_HEADER_SIZE, PING_PAYLOAD, PING_PAYLOAD_SIZE) == 0;
}

} // namespace

bool icmpSocketAvailable()
{
    return IcmpSocket().isOpen();
}

bool PingHost(const std::string &address)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    // inet_pton returns 0 for text that is not a dotted address, so host names and an empty text
    // end here before a socket is opened.
    if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1)
        return false;

    IcmpSocket sock;
    if (!sock.isOpen())
        return false;

    // The low 16 bits of the process id. Concurrent pings of this process share it and are told
    // apart by their sequence.
    const auto identifier = static_cast<uint16_t>(getpid());
    const uint16_t sequence = g_nextSequence.fetch_add(1);
    uint8_t request[ICMP_HEADER_SIZE + PING_PAYLOAD_SIZE];
    buildEchoRequest(request, identifier, sequence);
    if (sendto(sock.fd(), request, sizeof(request), 0, reinterpret_cast<const sockaddr *>(&target), sizeof(target)) !=
        static_cast<ssize_t>(sizeof(request)))
        return false;

    using Clock = std::chrono::steady_clock;
    // One deadline for the whole wait: unrelated packets and interrupted calls do not extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(PING_TIMEOUT_MS);
    uint8_t reply[1500];
    while (true) {
        // Cut down to whole milliseconds, so less than 1 ms left counts as expired. The check
        // below also keeps a negative value from poll, which would wait without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd pfd{sock.fd(), POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;

        sockaddr_in from{};
        socklen_t fromSize = sizeof(from);
        // MSG_DONTWAIT keeps the call from blocking past the deadline if the packet poll announced
        // is gone; EAGAIN then leads back to poll.
        const ssize_t got =
            recvfrom(sock.fd(), reply, sizeof(reply), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        if (from.sin_addr.s_addr != target.sin_addr.s_addr)
            continue;

        const uint8_t *icmp = reply;
        auto size = static_cast<size_t>(got);
        if (sock.isRaw()) {
            // A raw socket hands over the IP header too, and every ICMP packet of the host.
            if (size < sizeof(iphdr))
                continue;
            // The low four bits of the first IP byte give the header length in 32-bit words: 0x45
            // means 5 * 4 = 20 bytes. IP options make it longer, so a fixed 20 would miss the ICMP
            // part.
            const size_t headerSize = static_cast<size_t>(reply[0] & 0x0F) * 4;
            if (headerSize < sizeof(iphdr) || headerSize > size)
                continue;
            icmp += headerSize;
            size -= headerSize;
        }
        if (isOurReply(icmp, size, sock.isRaw(), identifier, sequence))
            return true;
    }
}

} // namespace core
