// The log lines on their way to the views: one take is asked for per batch, a take is
// bounded and keeps the order, consecutive lines of one view become one text, and a flood
// beyond the cap keeps the newest lines.
#include "shell/log_view_feed.h"

#include <gtest/gtest.h>

namespace {

using shell::LogViewFeed;
using namespace Qt::Literals::StringLiterals;

TEST(LogViewFeed, AsksForOneTakePerBatchAndTakesBoundedRunsInOrder)
{
    LogViewFeed feed;
    EXPECT_TRUE(feed.add(u"mmRunLog"_s, u"a1"_s));
    EXPECT_FALSE(feed.add(u"mmRunLog"_s, u"a2"_s)); // a take is on its way already
    EXPECT_FALSE(feed.add(u""_s, u"b1"_s));
    EXPECT_FALSE(feed.add(u"mmRunLog"_s, u"a3"_s));
    EXPECT_FALSE(feed.add(u"mmRunLog"_s, u"a4"_s));

    bool more = false;
    std::vector<LogViewFeed::Run> runs = feed.take(4, more);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].view, u"mmRunLog"_s);
    EXPECT_EQ(runs[0].text, u"a1\na2"_s);
    EXPECT_EQ(runs[0].lines, 2u);
    EXPECT_EQ(runs[1].view, u""_s);
    EXPECT_EQ(runs[1].text, u"b1"_s);
    EXPECT_EQ(runs[2].text, u"a3"_s);
    EXPECT_TRUE(more);
    EXPECT_FALSE(feed.add(u"mmRunLog"_s, u"a5"_s)); // the caller schedules the next take itself

    runs = feed.take(4, more);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, u"a4\na5"_s);
    EXPECT_FALSE(more);
    EXPECT_EQ(feed.pending(), 0u);
    EXPECT_TRUE(feed.add(u"mmRunLog"_s, u"a6"_s)); // empty again: the next line asks for a take
}

TEST(LogViewFeed, AFloodBeyondTheCapKeepsTheNewestLines)
{
    LogViewFeed feed;
    const size_t total = LogViewFeed::MAX_PENDING + 5;
    for (size_t i = 0; i < total; ++i)
        feed.add(QString(), QString::number(i));
    EXPECT_EQ(feed.pending(), LogViewFeed::MAX_PENDING);
    EXPECT_EQ(feed.dropped(), 5u);
    bool more = false;
    const std::vector<LogViewFeed::Run> runs = feed.take(1, more);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, u"5"_s);
    EXPECT_TRUE(more);
}

} // namespace
