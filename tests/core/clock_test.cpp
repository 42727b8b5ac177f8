/*
 * Checks clock functions that treat the local wall clock reading as if it were UTC, both as Unix
 * seconds and as a day number in which 25569 stands for 1970-01-01. ScopedTimeZone changes the
 * zone of the whole process for a scope, and FixedClock replaces the current time for a scope;
 * tests without FixedClock read the running clock and therefore allow a tolerance.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/clock.h"
#include "support/test_support.h"

namespace {

// Sets TZ for its lifetime and then puts the earlier state back, so later tests see the zone they
// started with.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone)
    {
        const char *old = std::getenv("TZ");
        m_hadOld = old != nullptr;
        // Copied at once, since the pointer from getenv may no longer be valid after setenv.
        if (m_hadOld)
            m_old = old;
        setenv("TZ", zone, 1);
        // localtime_r need not look at TZ again by itself, so the change is applied here.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from an empty one, which have different meanings and must be restored
    // differently.
    bool m_hadOld = false;
    std::string m_old;
};

} // namespace

TEST(Clock, DateTimeOfLocalWallClockCountsAsUtc)
{
    // 2020-01-01 08:00:00 is day 43831 plus one third.
    EXPECT_EQ(core::DateTimeToUnix(43831.0 + 8.0 / 24.0), 1577865600);
    // Day 43831 is 18262 days later: 18262 * 86400 + 28800 = 1577865600.
    EXPECT_EQ(core::DateTimeToUnix(25569.0), 0);
    EXPECT_DOUBLE_EQ(core::UnixToDateTime(1577865600), 43831.0 + 8.0 / 24.0);
}

TEST(Clock, DateTimeRoundsToNearestSecond)
{
    const double second = 1.0 / 86400.0;
    EXPECT_EQ(core::DateTimeToUnix(25569.0 + 0.4 * second), 0);
    EXPECT_EQ(core::DateTimeToUnix(25569.0 + 0.6 * second), 1);
    // Before 1970 a cut towards zero would give 0 here instead of -1.
    EXPECT_EQ(core::DateTimeToUnix(25569.0 - 0.6 * second), -1);
}

TEST(Clock, UnixNowFollowsTheLocalWallClockInEveryZone)
{
    for (const char *zone : {"UTC", "Asia/Shanghai", "America/New_York"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        const std::time_t utcNow = std::time(nullptr);
        std::tm local{};
        localtime_r(&utcNow, &local);
        // In Asia/Shanghai tm_gmtoff is 28800, so the expected value runs eight hours ahead of
        // real Unix time.
        const int64_t expected = static_cast<int64_t>(utcNow) + local.tm_gmtoff;
        EXPECT_NEAR(static_cast<double>(core::UnixNow()), static_cast<double>(expected), 2.0);
    }
}

TEST(Clock, FixedClockOverridesAndRestores)
{
    {
        testsupport::FixedClock clock(1700000000);
        EXPECT_EQ(core::UnixNow(), 1700000000);
        clock.advance(45);
        EXPECT_EQ(core::UnixNow(), 1700000045);
    }
    EXPECT_GT(core::UnixNow(), 1700000045);
}

TEST(Clock, NowDateTimeKeepsMilliseconds)
{
    // Two readings 20 ms apart differ by about 20 ms, not by 0 or a whole second.
    const double first = core::NowDateTime();
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    const double elapsedMs = (core::NowDateTime() - first) * 86400.0 * 1000.0;
    // The upper bound stays below 1000 so that a clock stepping in whole seconds fails.
    EXPECT_GE(elapsedMs, 15.0);
    EXPECT_LT(elapsedMs, 900.0);
}

TEST(Clock, WallClockTextFormatsTheWallClockSeconds)
{
    // 1718000000 is 2024-06-10 06:13:20 (date -u -d @1718000000); -1 is 1969-12-31 23:59:59.
    struct Row
    {
        const char *format;
        int64_t unixSeconds;
        const char *expected;
    };
    const Row rows[] = {
        {"%H:%M:%S", 1718000000, "06:13:20"},
        {"%Y-%m-%d %H:%M:%S", 1718000000, "2024-06-10 06:13:20"},
        {"%m-%d %H:%M:%S  ", 1718000000, "06-10 06:13:20  "},
        {"%H:%M:%S", -1, "23:59:59"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(core::wallClockText(row.format, row.unixSeconds), row.expected);
    }
    testsupport::FixedClock clock(1718000000);
    EXPECT_EQ(core::wallClockNowText("%H:%M:%S"), "06:13:20");
}
