/*
 * Checks the start values of the shared records: order field lists, gift parameters, access point
 * table, member record and the combined SharedTables. Most tests first put stale data into a
 * record and then call its init or reset function, which shows that old content is replaced and
 * not added to. SharedTables itself starts out zeroed or empty, so the non-zero defaults checked
 * here come from those calls and not from construction.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/member_table.h"
#include "core/shared_records.h"
#include "core/shared_tables.h"

TEST(OrderFieldLists, InitFillsNamesAndGoodsFieldList)
{
    core::OrderFieldLists lists;
    core::InitOrderFieldLists(lists);

    ASSERT_EQ(lists.OrderFieldNames.size(), 43U);
    EXPECT_EQ(lists.OrderFieldNames[0], "iden_id");
    EXPECT_EQ(lists.OrderFieldNames[5], "order_finished_time");
    EXPECT_EQ(lists.OrderFieldNames[41], "goods_lists");
    EXPECT_EQ(lists.OrderFieldNames.back(), "unionid");
    EXPECT_TRUE(lists.OrderFieldValues.empty());

    // Only list 0 is filled, with the 20 goods field names; lists 1 to 16 start empty. The size
    // assertions come first because the indexing after them would otherwise read past the end.
    ASSERT_EQ(lists.OrderGoodsLists.size(), 17U);
    ASSERT_EQ(lists.OrderGoodsLists[0].size(), 20U);
    EXPECT_EQ(lists.OrderGoodsLists[0][0], "shop_id");
    EXPECT_EQ(lists.OrderGoodsLists[0][14], "goods_num");
    EXPECT_EQ(lists.OrderGoodsLists[0][19], "goods_parent_id");
    for (size_t i = 1; i < lists.OrderGoodsLists.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(lists.OrderGoodsLists[i].empty());
    }
}

TEST(OrderFieldLists, InitAgainStartsFromEmptyListsAndFreeEmptiesAll)
{
    core::OrderFieldLists lists;
    core::InitOrderFieldLists(lists);
    lists.OrderFieldNames.push_back("extra");
    lists.OrderFieldValues.push_back("value");
    lists.OrderGoodsLists[0].push_back("extra");
    lists.OrderGoodsLists[3].push_back("line");

    // A second init that only appended would leave 43 + 1 + 43 = 87 names; 43 shows that the lists
    // are cleared first.
    core::InitOrderFieldLists(lists);
    EXPECT_EQ(lists.OrderFieldNames.size(), 43U);
    EXPECT_TRUE(lists.OrderFieldValues.empty());
    EXPECT_EQ(lists.OrderGoodsLists[0].size(), 20U);
    EXPECT_TRUE(lists.OrderGoodsLists[3].empty());

    core::FreeOrderFieldLists(lists);
    EXPECT_TRUE(lists.OrderFieldNames.empty());
    // List 0 is still indexed after the free, so freeing empties the inner lists but must leave
    // the outer one with its elements.
    EXPECT_TRUE(lists.OrderGoodsLists[0].empty());
}

TEST(GiftParam, DefaultsAreTheMainWindowValues)
{
    core::TDevGiftParam params;
    core::setGiftParamDefaults(params);
    EXPECT_EQ(params.Music, 1);
    EXPECT_EQ(params.CoinNums, 2);
    EXPECT_EQ(params.Times, 3);
    EXPECT_EQ(params.PlayTime, 45);
    EXPECT_EQ(params.CanEmpty, 1);
    EXPECT_EQ(params.PlayMode, 3);
    EXPECT_EQ(params.WinRate, 123);
    // Compared with a tolerance of a few units in the last place, as these decimals have no exact
    // binary form.
    EXPECT_DOUBLE_EQ(params.StrongPower, 45.67);
    EXPECT_DOUBLE_EQ(params.WeakPower, 8.93);
    EXPECT_DOUBLE_EQ(params.StrongTime, 2.63);
    EXPECT_EQ(params.ToWeakAtTop, 1);
    EXPECT_EQ(params.PoweronNoClear, 1);
    EXPECT_EQ(params.BonusEvery, 10);
}

TEST(ApList, BuildResetsThirtyAndFillsTwentyFive)
{
    core::TAPTable table;
    // Slot 27 lies beyond the 25 filled ones, so its stale name goes away only if the reset covers
    // all thirty slots.
    table[27].InUse = 1;
    table[27].Name = "stale";
    table[3].FailCount = 0;
    core::BuildApList(table);

    struct Case
    {
        size_t index;
        int16_t inUse;
        const char *name;
        const char *ip;
        const char *label;
    };
    // Index i gives the name number i + 1 in two digits, and the address and label number i + 51:
    // index 9 is AP10, .60 and "60".
    const Case cases[] = {
        {0, 1, "AP01", "192.168.1.51", "51"},
        {3, 1, "AP04", "192.168.1.54", "54"},
        {9, 1, "AP10", "192.168.1.60", "60"},
        {24, 1, "AP25", "192.168.1.75", "75"},
        {25, 0, "", "", ""},
        {27, 0, "", "", ""},
        {29, 0, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const core::TAPRecord &ap = table[c.index];
        EXPECT_EQ(ap.InUse, c.inUse);
        EXPECT_EQ(ap.Name, c.name);
        EXPECT_EQ(ap.Ip, c.ip);
        EXPECT_EQ(ap.Label, c.label);
        // The unused slots get the fail count 10 as well; a reset to plain zero would be wrong.
        EXPECT_EQ(ap.FailCount, 10);
    }
}

TEST(ApList, NetworkPrefixIsASetting)
{
    core::TAPTable table;
    // The prefix must bring its own final dot, since the host number is put straight after it.
    core::BuildApList(table, "10.20.30.");
    EXPECT_EQ(table[0].Ip, "10.20.30.51");
    EXPECT_EQ(table[24].Ip, "10.20.30.75");
}

TEST(MemberTable, ResetGivesStartValues)
{
    core::TMember member;
    member.Slot = 4;
    member.CardNum = "123";
    member.Money = 5.5;
    // Set to zero because the reset value of each function flag is 1, unlike the other fields,
    // which go back to zero or empty.
    member.Functions.fill(0);
    member.Status = 2;
    core::resetMember(member);

    EXPECT_EQ(member.Slot, 0);
    EXPECT_EQ(member.CardNum, "");
    EXPECT_EQ(member.Money, 0.0);
    EXPECT_EQ(member.Status, 0);
    for (uint8_t flag : member.Functions)
        EXPECT_EQ(flag, 1);
}

TEST(SharedTables, StartWithEveryTableZero)
{
    // Held on the heap: MachTable alone has more than 1500 records, too much to put on a test's
    // stack without thought.
    auto tables = std::make_unique<core::SharedTables>();
    EXPECT_EQ(tables->DeviceCount, 0);
    EXPECT_EQ(tables->MachTable[1500].ReaderNo, "");
    EXPECT_EQ(tables->MachTable[1500].ShopSlot, 0);
    EXPECT_EQ(tables->MachTable[1500].Age, 0);
    EXPECT_EQ(tables->ShopConfigTable[0].OrgId, 0);
    // Zero here, although setGiftParamDefaults sets Music to 1: building the tables does not apply
    // the gift defaults.
    EXPECT_EQ(tables->GiftParamDefaults.Music, 0);
    EXPECT_FALSE(tables->IdCardFlag);
    EXPECT_EQ(tables->CurrentUserId, 0);
    EXPECT_TRUE(tables->OrderFields.OrderFieldNames.empty());
}
