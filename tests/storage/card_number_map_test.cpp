// The card-number mapping without a database: member cards and other media, the
// identity-card flag, KeepCardNo, and identity cards while the connections are closed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/shared_tables.h"
#include "storage/dm_mysql_qy.h"

namespace {

// Exercises the card mapping on connections that were never opened, which separates what is
// decided from the text alone from what needs a query. Texts that are not identity cards must come
// back without an error, and identity cards must fall back to their unmapped result. The tests
// share tables with dm, since the mapping also reports its flag through IdCardFlag.
class CardNumberMap : public ::testing::Test
{
protected:
    // The order of the members matters: tables is declared first because dm is constructed from
    // it.
    CardNumberMap() : tables(std::make_unique<core::SharedTables>()), dm(*tables, core::InstallSettings()) {}

    std::unique_ptr<core::SharedTables> tables;
    storage::TdmMySQLQY dm;
};

TEST_F(CardNumberMap, MemberCardsAndOtherMediaNeedNoDatabase)
{
    struct Row
    {
        const char *name;
        const char *card;
        const char *expected;
    } rows[] = {
        {"14 characters beginning with 1: the first 10", "10000001230001", "1000000123"},
        {"beginning with 2, 4 characters: whole", "2ABC", "2ABC"},
        {"beginning with 2, exactly 10", "2000000102", "2000000102"},
        {"beginning with 3: unchanged", "30000000010001", "30000000010001"},
        {"one C only: unchanged", "C1234567890", "C1234567890"},
        {"empty", "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both flags start as true, so finding them false proves that the call cleared them.
        tables->IdCardFlag = true;
        bool flag = true;
        EXPECT_EQ(dm.MapIdCardToCardNo(row.card, flag), row.expected);
        EXPECT_FALSE(flag);
        EXPECT_FALSE(tables->IdCardFlag);

        tables->IdCardFlag = true;
        flag = true;
        // The caller's connection is closed too, so a correct result shows that no query was
        // needed.
        storage::DbConnection closed("callers");
        EXPECT_EQ(dm.MapIdCardToCardNoQ(closed, row.card, flag), row.expected);
        EXPECT_FALSE(flag);
        EXPECT_FALSE(tables->IdCardFlag);
    }
}

// KeepCardNo returns its text unchanged, even with a CC prefix, and does not touch the flag. The
// flag is tried in both states: true after an identity card, false after a member card.
TEST_F(CardNumberMap, KeepCardNoLeavesTheFlagOfTheLastMapping)
{
    dm.MapIdCardToCardNoQ(dm.ConnCtrl, "CC8A7B6C5D");
    ASSERT_TRUE(tables->IdCardFlag);
    EXPECT_EQ(dm.KeepCardNo("31234"), "31234");
    EXPECT_TRUE(tables->IdCardFlag);
    dm.MapIdCardToCardNo("1234567890");
    EXPECT_EQ(dm.KeepCardNo("CC00000000"), "CC00000000");
    EXPECT_FALSE(tables->IdCardFlag);
    EXPECT_EQ(dm.GetExitMachNo("R006"), "R006");
}

// For cc8A7B6C5D0001 the plain form drops the two letters, keeps the next eight characters and
// returns 8A7B6C5D. The Q form hands back the text whole.
TEST_F(CardNumberMap, IdentityCardWithTheDatabaseClosedGivesTheUnmappedResult)
{
    std::vector<std::string> lines;
    const int handle = core::logger().subscribe([&](const core::LogLine &line) { lines.push_back(line.text); });
    bool flag = false;
    EXPECT_EQ(dm.MapIdCardToCardNo("cc8A7B6C5D0001", flag), "8A7B6C5D");
    EXPECT_TRUE(flag);
    EXPECT_TRUE(tables->IdCardFlag);
    EXPECT_EQ(dm.MapIdCardToCardNoQ(dm.ConnCtrl, "CC8A7B6C5D0001", flag), "CC8A7B6C5D0001");
    EXPECT_TRUE(flag);
    EXPECT_EQ(dm.MapIdCardToCardNo("CC12"), "12"); // a short serial as it is
    // The subscriber writes into a local vector, so it must be removed before the test returns.
    // Only expectations come before this line, and these do not leave the function early.
    core::logger().unsubscribe(handle);
    ASSERT_EQ(lines.size(), 2u); // the Q form swallows its error
    EXPECT_EQ(lines[0], "MapIdCardToCardNo Connection ConnCtrl is not open");
}

} // namespace
