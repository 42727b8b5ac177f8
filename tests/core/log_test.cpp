/*
 * Follows log lines from WriteLog through the shared logger to its subscribers, and checks the
 * line limit and reset on a separate Logger. The first test uses the logger shared by the process,
 * so it must unsubscribe before its local vector goes out of scope.
 */
#include <gtest/gtest.h>

#include "core/log.h"

TEST(Log, WriteLogReturnsFalseAndReachesSubscribers)
{
    std::vector<core::LogLine> seen;
    const int handle = core::logger().subscribe([&seen](const core::LogLine &line) { seen.push_back(line); });
    EXPECT_FALSE(core::WriteLog(core::LogKind::Data, "db lost", true, true, "mmRunLog"));
    core::logger().unsubscribe(handle);
    // Sent after unsubscribing; the size check of 1 below would fail if it still arrived.
    core::WriteLog(core::LogKind::Data, "not seen");

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, core::LogKind::Data);
    EXPECT_EQ(seen[0].text, "db lost");
    EXPECT_TRUE(seen[0].error);
    EXPECT_EQ(seen[0].view, "mmRunLog");
}

TEST(Log, RingKeepsOnlyTheLatestLines)
{
    core::Logger log;
    for (size_t i = 0; i < core::Logger::MAX_LINES + 5; ++i)
        log.add(core::LogLine{core::LogKind::Main, std::to_string(i), false, false, {}});
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), core::Logger::MAX_LINES);
    EXPECT_EQ(lines.front().text, "5");
    EXPECT_EQ(lines.back().text, std::to_string(core::Logger::MAX_LINES + 4));
}

TEST(Log, ResetDropsLinesAndSubscribers)
{
    core::Logger log;
    int calls = 0;
    log.subscribe([&calls](const core::LogLine &) { ++calls; });
    log.add(core::LogLine{core::LogKind::Cloud, "before", false, false, {}});
    log.reset();
    EXPECT_TRUE(log.lines().empty());
    log.add(core::LogLine{core::LogKind::Cloud, "after", false, false, {}});
    // The count stays at 1 because reset also removed the subscriber, while the logger itself goes
    // on storing lines.
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "after");
}
