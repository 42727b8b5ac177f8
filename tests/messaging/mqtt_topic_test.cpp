// Topic names, filters and matching: the examples of MQTT 3.1.1 section 4.7, and the
// subscription tree of the broker against the same table.
#include <gtest/gtest.h>

#include <random>

#include "messaging/broker_topics.h"
#include "messaging/mqtt_topic.h"

using namespace messaging;
using namespace messaging::mqtt;

namespace {

// One table of filter, topic and expected verdict drives two tests, so the direct matcher and the
// broker's tree are held to the same answers. Smaller tables cover which texts are valid and how a
// topic splits into levels. The tree is then checked for grants per client and for removal. The
// last test compares tree and matcher on generated topics, where neither has a written answer to
// meet.
struct MatchRow
{
    const char *filter;
    const char *topic;
    bool matches;
};

// Section 4.7.1.2, 4.7.1.3 and 4.7.2 examples, plus empty levels.
const MatchRow MATCH_ROWS[] = {
    {"sport/tennis/player1/#", "sport/tennis/player1", true},
    {"sport/tennis/player1/#", "sport/tennis/player1/ranking", true},
    {"sport/tennis/player1/#", "sport/tennis/player1/score/wimbledon", true},
    {"sport/#", "sport", true},
    {"#", "sport/tennis", true},
    {"sport/tennis/+", "sport/tennis/player1", true},
    {"sport/tennis/+", "sport/tennis/player1/ranking", false},
    {"sport/+", "sport", false},
    {"sport/+", "sport/", true},
    {"+/+", "/finance", true},
    {"/+", "/finance", true},
    {"+", "/finance", false},
    {"+/tennis/#", "sport/tennis/player1", true},
    {"#", "$SYS/uptime", false},
    {"+/monitor/Clients", "$SYS/monitor/Clients", false},
    {"$SYS/#", "$SYS/monitor/Clients", true},
    {"$SYS/monitor/+", "$SYS/monitor/Clients", true},
    {"SVR/DATA2/#", "SVR/DATA2/12345678", true},
    {"SVR/SETUP", "SVR/SETUP", true},
    {"SVR/SETUP", "SVR/SETUP/1", false},
    {"a//b", "a//b", true},
    {"a/+/b", "a//b", true},
    {"a/b", "a/b/", false},
    {"Sport", "sport", false},
};

} // namespace

TEST(MqttTopic, MatchesTheStandardExamples)
{
    for (const MatchRow &row : MATCH_ROWS) {
        SCOPED_TRACE(std::string(row.filter) + " vs " + row.topic);
        EXPECT_EQ(topicMatchesFilter(row.filter, row.topic), row.matches);
    }
}

TEST(MqttTopic, SubscriptionTreeMatchesTheStandardExamples)
{
    for (const MatchRow &row : MATCH_ROWS) {
        SCOPED_TRACE(std::string(row.filter) + " vs " + row.topic);
        // A fresh tree for each row keeps filters of earlier rows from matching this topic.
        BrokerTopics tree;
        tree.subscribe("c", row.filter, Qos::AtLeastOnce);
        EXPECT_EQ(tree.subscribers(row.topic).count("c"), row.matches ? 1u : 0u);
    }
}

TEST(MqttTopic, FilterAndNameValidity)
{
    struct Row
    {
        const char *text;
        bool filter;
        bool name;
    };
    // Filter and name are judged apart because wildcards are legal in filters alone. A wildcard
    // must fill its whole level, and # must also be the last one, hence the refusal of "sport+"
    // and "sport/tennis/#/ranking". The last row is an overlong UTF-8 form, refused as both.
    const Row rows[] = {
        {"sport/tennis/#", true, false},
        {"sport/tennis#", false, false},
        {"sport/tennis/#/ranking", false, false},
        {"+", true, false},
        {"+/tennis/#", true, false},
        {"sport+", false, false},
        {"sport/+/player1", true, false},
        {"#", true, false},
        {"/", true, true},
        {"", false, false},
        {"a b/c", true, true},
        {"SVR/DATA0001", true, true},
        {"\xC0\x80", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(isValidTopicFilter(row.text), row.filter);
        EXPECT_EQ(isValidTopicName(row.text), row.name);
    }
}

TEST(MqttTopic, SplitsAtSlashes)
{
    EXPECT_EQ(splitTopicLevels("SVR/DATA2/1234"), (std::vector<std::string>{"SVR", "DATA2", "1234"}));
    // Empty levels count: three slashes give four levels, and the empty text below gives one empty
    // level rather than none.
    EXPECT_EQ(splitTopicLevels("/a//"), (std::vector<std::string>{"", "a", "", ""}));
    EXPECT_EQ(splitTopicLevels(""), (std::vector<std::string>{""}));
}

TEST(BrokerTopics, GivesEachClientItsHighestGrantAndForgetsUnsubscribed)
{
    BrokerTopics tree;
    tree.subscribe("a", "dev/+", Qos::AtMostOnce);
    tree.subscribe("a", "dev/#", Qos::ExactlyOnce);
    tree.subscribe("b", "dev/1", Qos::AtLeastOnce);
    tree.subscribe("b", "dev/1", Qos::AtMostOnce); // replaces the grant
    // Four calls leave three entries, since the second one of b on dev/1 overwrites the first.
    EXPECT_EQ(tree.filterCount(), 3u);

    auto found = tree.subscribers("dev/1");
    ASSERT_EQ(found.size(), 2u);
    // Both filters of a match dev/1 and the higher grant wins. For b the later, lower grant holds:
    // a repeat on the same filter replaces, it does not take the maximum.
    EXPECT_EQ(found["a"], Qos::ExactlyOnce);
    EXPECT_EQ(found["b"], Qos::AtMostOnce);

    EXPECT_TRUE(tree.unsubscribe("a", "dev/#"));
    // Removal reports whether that client held that filter: the first call already removed this
    // one, and c never had dev/+ although a does.
    EXPECT_FALSE(tree.unsubscribe("a", "dev/#"));
    EXPECT_FALSE(tree.unsubscribe("c", "dev/+"));
    found = tree.subscribers("dev/1");
    // With dev/# gone, a falls back to the grant of its other matching filter.
    EXPECT_EQ(found["a"], Qos::AtMostOnce);
    EXPECT_TRUE(tree.unsubscribe("a", "dev/+"));
    EXPECT_TRUE(tree.unsubscribe("b", "dev/1"));
    EXPECT_TRUE(tree.subscribers("dev/1").empty());
    EXPECT_EQ(tree.filterCount(), 0u);
}

TEST(BrokerTopics, AgreesWithTheMatcherOnRandomTopics)
{
    // Two implementations of one rule: the tree and the direct matcher must agree.
    const std::vector<std::string> parts{"a", "b", "", "$x", "+", "#"};
    // The fixed seed gives the same topics on each run, so a failure can be repeated.
    std::mt19937 random(20241019);
    const auto make = [&](bool filter) {
        std::string text;
        const int levels = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < levels; ++i) {
            if (i > 0)
                text += '/';
            // Names must not draw wildcards, so the two last entries of parts are left out for
            // them: 6 - 2 = 4 choices. Keep + and # at the end of the list.
            std::string part = parts[random() % (filter ? parts.size() : parts.size() - 2)];
            text += part;
        }
        return text;
    };
    BrokerTopics tree;
    std::vector<std::string> filters;
    for (int i = 0; i < 60; ++i) {
        // Some generated filters are illegal, such as "#/a", and are skipped, so fewer than 60 may
        // be subscribed.
        const std::string filter = make(true);
        if (!isValidTopicFilter(filter))
            continue;
        filters.push_back(filter);
        tree.subscribe(filter, filter, Qos::AtMostOnce); // the filter is its own client id
    }
    for (int i = 0; i < 300; ++i) {
        const std::string topic = make(false);
        if (!isValidTopicName(topic))
            continue;
        const auto found = tree.subscribers(topic);
        for (const std::string &filter : filters) {
            SCOPED_TRACE(filter + " vs " + topic);
            // Checks both directions: a match the tree misses fails as surely as one it invents.
            EXPECT_EQ(found.count(filter) == 1, topicMatchesFilter(filter, topic));
        }
    }
}
