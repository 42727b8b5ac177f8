/*
 * Checks PingHost against an address that answers, one that stays silent and texts that are no
 * plain IPv4 address.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/ping.h"

TEST(PingHost, LoopbackAnswers)
{
    if (!core::icmpSocketAvailable())
        GTEST_SKIP() << "no ICMP socket for this process (ping_group_range and CAP_NET_RAW)";
    EXPECT_TRUE(core::PingHost("127.0.0.1"));
}

TEST(PingHost, SilentAddressGivesFalseAfterTheTimeOut)
{
    // 203.0.113.0/24 is TEST-NET-3: nothing answers there (TEST-NET-1 may be a container's own network).
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(core::PingHost("203.0.113.1"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
}

TEST(PingHost, OnlyDottedAddressesAreTried)
{
    for (const char *address : {"localhost", "", "256.1.1.1", "127.0.0.1 ", "::1", "1.2.3"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(core::PingHost(address));
    }
}
