/*
 * Checks how a shop's slot is found from its org id and how the ids of the shops in use are joined
 * into one text. Both work on slots 0 to 9 of the shop table and ignore slot 10. The joined text
 * is also kept in SharedTables, where it changes on a rebuild and not when an id is assigned.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/shared_tables.h"
#include "core/shop_table.h"

namespace {

core::TShopConfigTable shopsWithOrgIds(const std::map<int, int32_t> &orgIdBySlot)
{
    // The braces zero the slots that a case does not name; the search for org id 0 depends on it.
    core::TShopConfigTable table{};
    for (const auto &[slot, orgId] : orgIdBySlot)
        table[slot].OrgId = orgId;
    return table;
}

} // namespace

TEST(ShopTable, FindShopConfigGivesFirstMatchingSlotElseZero)
{
    struct Case
    {
        const char *name;
        std::map<int, int32_t> shops;
        int32_t orgId;
        int32_t expected;
    };
    // A result of 0 is ambiguous: the id is in slot 0, or it was not found at all.
    const Case cases[] = {
        {"found in slot 2", {{0, 10}, {1, 20}, {2, 30}}, 30, 2},
        {"unknown org id gives this computer's slot", {{0, 10}, {1, 20}}, 99, 0},
        {"lower of two equal slots", {{0, 10}, {3, 77}, {5, 77}}, 77, 3},
        {"org id 0 finds the first slot not in use", {{0, 10}, {1, 20}}, 0, 2},
        {"slot 10 is never used", {{0, 10}, {10, 55}}, 55, 0},
        {"slot 9 is the last searched", {{0, 10}, {9, 55}}, 55, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::FindShopConfig(shopsWithOrgIds(c.shops), c.orgId), c.expected);
    }
}

TEST(ShopTable, ShopOrgIdListJoinsInUseSlotsZeroToNine)
{
    struct Case
    {
        const char *name;
        std::map<int, int32_t> shops;
        std::string expected;
    };
    // An org id of zero or below marks a slot as not in use, so -5 is left out along with the
    // gaps.
    const Case cases[] = {
        {"no shop", {}, ""},
        {"one shop", {{0, 12}}, "12"},
        {"gaps, negatives and slot 10 left out", {{0, 12}, {2, 34}, {3, -5}, {9, 56}, {10, 78}}, "12, 34, 56"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::buildShopOrgIdList(shopsWithOrgIds(c.shops)), c.expected);
    }
}

TEST(ShopTable, SharedTablesRebuildShopOrgIdList)
{
    auto tables = std::make_unique<core::SharedTables>();
    EXPECT_EQ(tables->ShopOrgIdList, "");
    tables->ShopConfigTable[0].OrgId = 1001;
    tables->ShopConfigTable[1].OrgId = 1002;
    tables->rebuildShopOrgIdList();
    EXPECT_EQ(tables->ShopOrgIdList, "1001, 1002");
}
