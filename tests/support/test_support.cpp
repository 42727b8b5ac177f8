/*
 * Turns hex text into bytes and back, sets the process clock to a chosen second, makes temporary
 * folders and finds a closed loopback port. While a FixedClock lives, a FakeClock's wall time
 * follows it, because it asks core::UnixNow. Bad hex text and a failed folder creation throw, but
 * TempDir's clean-up ignores errors.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/clock.h"

namespace testsupport {

std::string fromHex(const std::string &hex)
{
    std::string digits;
    for (char c : hex) {
        if (c != ' ')
            digits.push_back(c);
    }
    if (digits.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits: " + hex);
    std::string out;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toSpacedHex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

// m_now is declared before m_installed, so the time is set before the clock is installed.
FixedClock::FixedClock(int64_t unixSeconds) : m_now(unixSeconds), m_installed(*this) {}

void FixedClock::set(int64_t unixSeconds)
{
    m_now = unixSeconds;
}

void FixedClock::advance(int64_t seconds)
{
    m_now += seconds;
}

int64_t FakeClock::wallMillis()
{
    return core::UnixNow() * 1000;
}

TempDir::TempDir()
{
    // mkdtemp writes the real name over the six X, so it needs this writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "hzn-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

uint16_t refusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0, left by the zeroed addr, makes the kernel pick a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace testsupport
