// The device table loader against MariaDB: slots and DeviceCount, the query's shops and
// order, run-time state across a reload, failed loads, gate goods lists, the 999 limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "device_it_fixture.h"

namespace {

using storagetest::DeviceDbTest;
using storagetest::ReaderSpec;
using LoadResult = storage::TdmMySQLQY::MachineLoadResult;

// Eight hex digits: the thousands of the org id, then n. Org 901000 with n 0x10 gives "03850010".
// Org ids within the same thousand get equal serials for equal n.
std::string serial(int orgId, int n)
{
    // Eight digits and the closing zero. The mask holds the first half to four digits, but n is
    // not masked: above 0xFFFF the text would be cut at the end.
    char text[9];
    std::snprintf(text, sizeof text, "%04X%04X", static_cast<unsigned>((orgId / 1000) & 0xFFFF),
                  static_cast<unsigned>(n));
    return text;
}

class DeviceLoaderTest : public DeviceDbTest
{
protected:
    // A centre for shop slot 0 = org, connected, with ShopOrgIdList of the used slots.
    std::unique_ptr<storagetest::Centre> centreFor(int org)
    {
        // The list must be rebuilt once the slots are set, because a load with an empty
        // ShopOrgIdList fails.
        auto centre = openCentre(org, org / 1000);
        centre->tables->rebuildShopOrgIdList();
        return centre;
    }
    // Returns a reference into the live table, so fetch it again after a reload instead of holding
    // on to a device through an old one.
    const core::TMachRec &slot(storagetest::Centre &centre, int index)
    {
        return centre.tables->MachTable[static_cast<size_t>(index)];
    }
};

// Seven readers go in and four are loaded. Those without a serial, of a shop not served, or marked
// as deleted stay out.
TEST_F(DeviceLoaderTest, FirstLoadFillsSlotsFrom1001InQueryOrder)
{
    const int orgA = testOrgId();
    const int orgB = orgA + 1;
    const int orgOther = orgA + 2;
    useDeviceOrgIds({orgA, orgB, orgOther});
    // Inserted out of order: the load orders by org_id, device_no, reader_sn.
    addReader({orgB, "D001", "RB1", serial(orgB, 1)});
    addReader({orgA, "D002", "RA2", serial(orgA, 2), "", "T", 1, 0, "9999", "en-GB", 2.5, "欢迎光临"});
    ReaderSpec first{orgA, "D001", "RA1", serial(orgA, 9)};
    first.remark = "一楼";
    first.readerName = " 赛车 ";
    addReader(first);
    // RA0 and RA1 have the same org id and device_no, so the serial decides: 1 comes before 9,
    // although RA1 was inserted first.
    addReader({orgA, "D001", "RA0", serial(orgA, 1)});
    addReader({orgA, "D003", "RA-nosn", ""});                 // no serial: not loaded
    addReader({orgOther, "D000", "RX", serial(orgOther, 1)}); // shop not served
    const auto deleted = addReader({orgA, "D004", "RA-del", serial(orgA, 4)});
    exec("UPDATE devices_info_reader SET deleted_at = NOW() WHERE id = ?", {deleted.second});

    auto centre = openCentre(orgA, 501);
    centre->tables->ShopConfigTable[1].OrgId = orgB;
    // This name is expected later as the remark of RB1, whose device has none of its own.
    centre->tables->ShopConfigTable[1].ShopName = "二店";
    centre->tables->rebuildShopOrgIdList();
    ASSERT_EQ(centre->tables->ShopOrgIdList, std::to_string(orgA) + ", " + std::to_string(orgB));

    const LoadResult result = centre->dm->ReloadMachineData(false);
    EXPECT_TRUE(result.loaded);
    EXPECT_EQ(result.rowsRead, 4);
    // DeviceCount is not the number of devices but the first free slot: 1001 + 4 = 1005.
    EXPECT_EQ(centre->tables->DeviceCount, 1005);

    // The last row is the first free slot, which a load marks with "none" and shop slot -1.
    const struct
    {
        int slot;
        const char *readerNo;
        int shopSlot;
    } expected[] = {{1001, "RA0", 0}, {1002, "RA1", 0}, {1003, "RA2", 0}, {1004, "RB1", 1}, {1005, "none", -1}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.slot);
        EXPECT_EQ(slot(*centre, e.slot).ReaderNo, e.readerNo);
        EXPECT_EQ(slot(*centre, e.slot).ShopSlot, e.shopSlot);
    }
    EXPECT_EQ(slot(*centre, 2000).ReaderNo, "none");
    EXPECT_EQ(slot(*centre, 1000).ReaderNo, ""); // below 1001 nothing is touched

    // Columns through the view.
    const core::TMachRec &ra1 = slot(*centre, 1002);
    // The serial is stored as the number its hex text stands for.
    EXPECT_EQ(ra1.Sn, static_cast<uint32_t>(std::stoul(serial(orgA, 9), nullptr, 16)));
    EXPECT_EQ(ra1.ReaderName, "赛车");
    EXPECT_EQ(ra1.Remark, "一楼"); // from devices_info
    // The reader has no short_no, so its slot number is used.
    EXPECT_EQ(ra1.ShortNoText, "1002");
    // welcome_str is empty here, so a text with the shop's org id takes its place. RA2 below keeps
    // its own text.
    EXPECT_EQ(ra1.WelcomeStr, "店" + std::to_string(orgA));
    EXPECT_EQ(ra1.OrgId, orgA);
    EXPECT_EQ(ra1.Age, 9999);
    EXPECT_EQ(ra1.ReplyAddr, "00000000");
    const core::TMachRec &ra2 = slot(*centre, 1003);
    EXPECT_EQ(ra2.Lang, 1);
    EXPECT_DOUBLE_EQ(ra2.Price1, 2.5);
    EXPECT_EQ(ra2.WelcomeStr, "欢迎光临");
    EXPECT_EQ(ra2.InCoinSpeed, 20); // the column's default 40, halved
    EXPECT_EQ(slot(*centre, 1004).Remark, "二店");
}

// Run-time state belongs to a device, not to a slot. The test shifts the slots with a reload and
// checks that each remaining device finds its own state again.
TEST_F(DeviceLoaderTest, ReloadKeepsRunTimeStateWithTheDeviceAcrossASlotMove)
{
    const int org = testOrgId();
    useDeviceOrgIds({org});
    addReader({org, "D010", "R10", serial(org, 0x10)});
    const auto gone = addReader({org, "D020", "R20", serial(org, 0x20)});
    addReader({org, "D030", "R30", serial(org, 0x30)});
    auto centre = centreFor(org);
    ASSERT_TRUE(centre->dm->ReloadMachineData(false).loaded);

    // Run-time state of each device, as frames, pushes and payments leave it.
    for (int s = 1001; s <= 1003; ++s) {
        // The numbers are derived from the slot, so a later check can tell where a value came
        // from: slot 1001 gets Age 1, Channel 11 and "00001001". The texts carry the reader number
        // for the same reason.
        core::TMachRec &rec = centre->tables->MachTable[static_cast<size_t>(s)];
        rec.Age = s - 1000;
        rec.Channel = static_cast<int16_t>(s - 990);
        rec.ReplyAddr = "0000" + std::to_string(s);
        rec.PushBusy = 1;
        rec.PushOrderNo = "ORD-" + rec.ReaderNo;
        rec.PushCardNo = "CARD-" + rec.ReaderNo;
        rec.PayPending = 1;
        rec.PayText = "PAY-" + rec.ReaderNo;
        rec.OrderActive = 1;
        rec.LastFrameSeq = 3; // every load sets 8 with the sign bit (no frame handled) again
    }

    // A new device sorts first and the second device leaves: every slot shifts.
    addReader({org, "D005", "R05", serial(org, 0x05)});
    exec("UPDATE devices_info_reader SET deleted_at = NOW() WHERE id = ?", {gone.second});
    // true asks for a reload that carries run-time state over. The load with false at the end of
    // this test resets part of it.
    const LoadResult result = centre->dm->ReloadMachineData(true);
    ASSERT_TRUE(result.loaded);
    EXPECT_EQ(result.rowsRead, 3);
    EXPECT_EQ(centre->tables->DeviceCount, 1004);

    // The new device takes the slot R10 held before, so anything left of R10's state would show up
    // here.
    const core::TMachRec &fresh = slot(*centre, 1001);
    EXPECT_EQ(fresh.ReaderNo, "R05");
    EXPECT_EQ(fresh.Age, 9999);
    EXPECT_EQ(fresh.Channel, 0);
    EXPECT_EQ(fresh.ReplyAddr, "00000000");
    EXPECT_EQ(fresh.PushBusy, 0);
    EXPECT_EQ(fresh.PushOrderNo, "");
    EXPECT_EQ(fresh.PayPending, 0);
    EXPECT_EQ(fresh.PayText, "");
    EXPECT_EQ(fresh.OrderActive, 0);

    // R10 moves from 1001 to 1002. R30 stays at 1003, as one device came in ahead of it and one
    // left.
    const struct
    {
        int slot;
        const char *readerNo;
        int oldSlot;
    } moved[] = {{1002, "R10", 1001}, {1003, "R30", 1003}};
    for (const auto &m : moved) {
        SCOPED_TRACE(m.readerNo);
        const core::TMachRec &rec = slot(*centre, m.slot);
        EXPECT_EQ(rec.ReaderNo, m.readerNo);
        EXPECT_EQ(rec.Age, m.oldSlot - 1000);
        EXPECT_EQ(rec.Channel, m.oldSlot - 990);
        EXPECT_EQ(rec.ReplyAddr, "0000" + std::to_string(m.oldSlot));
        EXPECT_EQ(rec.PushBusy, 1);
        EXPECT_EQ(rec.PushOrderNo, std::string("ORD-") + m.readerNo);
        EXPECT_EQ(rec.PushCardNo, std::string("CARD-") + m.readerNo);
        EXPECT_EQ(rec.PayPending, 1);
        EXPECT_EQ(rec.PayText, std::string("PAY-") + m.readerNo);
        EXPECT_EQ(rec.OrderActive, 1);
        // The 3 set above must not survive. The value has the sign bit set, so it is negative as
        // int32_t.
        EXPECT_EQ(rec.LastFrameSeq, static_cast<int32_t>(0x80000008u));
        // The short number follows the new slot; it is not carried over with the device.
        EXPECT_EQ(rec.ShortNoText, std::to_string(m.slot));
    }

    // The state of the device that left is gone, also from the first free slot.
    for (int s = 1001; s <= 2000; ++s) {
        const core::TMachRec &rec = slot(*centre, s);
        ASSERT_NE(rec.PushOrderNo, "ORD-R20") << s;
        ASSERT_NE(rec.ReplyAddr, "00001002") << s;
    }
    EXPECT_EQ(slot(*centre, 1004).ReaderNo, "none");
    EXPECT_EQ(slot(*centre, 1004).Age, 9999);

    // A first load resets the first-load state; fields a load never touches stay with the device.
    ASSERT_TRUE(centre->dm->ReloadMachineData(false).loaded);
    const core::TMachRec &again = slot(*centre, 1002);
    EXPECT_EQ(again.ReaderNo, "R10");
    // Age, ReplyAddr and PushBusy return to their start values with false, while PushOrderNo and
    // OrderActive are kept. Code that reads the order number after a first load must therefore not
    // take it as a sign of a running push.
    EXPECT_EQ(again.Age, 9999);
    EXPECT_EQ(again.ReplyAddr, "00000000");
    EXPECT_EQ(again.PushBusy, 0);
    EXPECT_EQ(again.PushOrderNo, "ORD-R10");
    EXPECT_EQ(again.OrderActive, 1);
}

// A load either replaces the table as a whole or changes nothing, and the result and the log say
// which.
TEST_F(DeviceLoaderTest, FailedLoadLeavesTheTableAsItWas)
{
    const int org = testOrgId();
    useDeviceOrgIds({org});
    addReader({org, "D001", "R1", serial(org, 1)});
    addReader({org, "D002", "R2", serial(org, 2)});
    auto centre = centreFor(org);
    ASSERT_TRUE(centre->dm->ReloadMachineData(false).loaded);
    centre->tables->MachTable[1001].Age = 3;
    centre->tables->MachTable[1001].ReplyAddr = "0000ABCD";
    // Added after the good load and sorted first. If a failed load wrote to the table, R0 would
    // appear in slot 1001 and the count would rise.
    addReader({org, "D000", "R0", serial(org, 0)});

    // Each case breaks one precondition of the load and names the start of the single log line it
    // must cause. The connection case stands last because the loop does not reconnect.
    struct Case
    {
        const char *name;
        std::function<void(storagetest::Centre &)> breakIt;
        const char *logStart;
    } cases[] = {
        {"no shop in ShopOrgIdList", [](storagetest::Centre &c) { c.tables->ShopOrgIdList.clear(); },
         "Load MachineData no shop in ShopOrgIdList"},
        {"main connection gone", [](storagetest::Centre &c) { c.dm->DisconnectDatabase(c.dm->ConnMain); },
         "Load MachineData Connection ConnMain is not open"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the list the case before has cleared, so that the second case fails for the
        // connection alone.
        centre->tables->rebuildShopOrgIdList();
        c.breakIt(*centre);
        storagetest::LogCapture log;
        const LoadResult result = centre->dm->ReloadMachineData(true);
        EXPECT_FALSE(result.loaded);
        EXPECT_EQ(result.rowsRead, 2); // the total of the table that stays
        // The old count stays too: 1001 + 2 devices, without R0.
        EXPECT_EQ(centre->tables->DeviceCount, 1003);
        EXPECT_EQ(slot(*centre, 1001).ReaderNo, "R1");
        EXPECT_EQ(slot(*centre, 1001).Age, 3);
        EXPECT_EQ(slot(*centre, 1001).ReplyAddr, "0000ABCD");
        EXPECT_EQ(slot(*centre, 1002).ReaderNo, "R2");
        EXPECT_EQ(log.startingWith(c.logStart).size(), 1u);
    }

    // Back to normal: the next load goes through.
    centre->dm->ConnectDatabase(centre->dm->ConnMain, std::string());
    centre->tables->rebuildShopOrgIdList();
    const LoadResult result = centre->dm->ReloadMachineData(true);
    EXPECT_TRUE(result.loaded);
    EXPECT_EQ(result.rowsRead, 3);
    EXPECT_EQ(slot(*centre, 1001).ReaderNo, "R0");
    // R1 had this address in slot 1001. R0 now takes that slot, and the address has moved to 1002
    // with its device, so the failed loads did not lose it.
    EXPECT_EQ(slot(*centre, 1002).ReplyAddr, "0000ABCD");
}

// Only the gate gets goods lists. The exit gate and the game have valid goods rows as well, so
// their empty lists show that the kind of device decides and not a lack of data.
TEST_F(DeviceLoaderTest, GatesGetTheirGoodsLists)
{
    const int org = testOrgId();
    const int orgOther = org + 1;
    useDeviceOrgIds({org, orgOther});
    ReaderSpec gateSpec{org, "D001", "RG", serial(org, 1)};
    // Stored as "P" but expected as "G" in the table, while the "E" of the exit gate stays as it
    // is.
    gateSpec.ctrlType = "P";
    gateSpec.classId = 5; // playarea
    gateSpec.autoCredit = 1;
    const int gate = addReader(gateSpec).first;
    ReaderSpec exitSpec{org, "D002", "RE", serial(org, 2)};
    exitSpec.ctrlType = "E";
    exitSpec.classId = 6; // bigride
    const int exitGate = addReader(exitSpec).first;
    const int game = addReader({org, "D003", "RT", serial(org, 3)}).first;

    // List B: 20 valid rows of sort 7 in order_no order, and rows that do not count.
    for (int i = 20; i >= 1; --i)
        addGoodsUse(org, gate, 300 + i, " 票" + std::to_string(i) + " ", i, 0.5 * i);
    // The rows that must not count have order_no 0. If one slipped in, it would sort ahead of
    // ticket 1 and shift the entries checked below.
    addGoodsUse(org, gate, 399, "sort 6", 0, 1.0, 6);
    addGoodsUse(org, gate, 398, "not valid", 0, 1.0, 7, 0);
    addGoodsUse(orgOther, gate, 397, "other shop", 0, 1.0);
    addGoodsUse(org, exitGate, 396, "exit", 1, 1.0);
    addGoodsUse(org, game, 395, "game", 1, 1.0);
    // List A: 18 goods of the gate, ordered by goods_no.
    for (int i = 18; i >= 1; --i) {
        // The number is padded to two digits because goods_no sorts as text: "A02" comes before
        // "A10", but "A2" would not. Inserting from 18 down to 1 keeps insertion order from
        // passing as sorted order.
        char no[8];
        std::snprintf(no, sizeof no, "A%02d", i);
        addDeviceGoods(org, gate, no, "商品" + std::to_string(i), " 说明 ", 10.0 * i, 1.0 * i);
    }
    addDeviceGoods(org, game, "A00", "game goods", "", 1, 1);

    auto centre = centreFor(org);
    ASSERT_TRUE(centre->dm->ReloadMachineData(false).loaded);

    const core::TMachRec &g = slot(*centre, 1001);
    EXPECT_EQ(g.CtrlType, "G");
    EXPECT_EQ(g.GoodsReqCounter, 2);
    // The list holds 16 entries. Entry 0 is the automatic charge with id 0, so 15 of the 20
    // tickets fit.
    EXPECT_EQ(g.Goods2Num, 16);
    EXPECT_EQ(g.Goods2Code[0], "自动扣费");
    EXPECT_EQ(g.Goods2Id[0], 0);
    for (int e = 1; e < 16; ++e) {
        SCOPED_TRACE(e);
        // Entry 3 is ticket 3 with id 303 and coin 1.5. The blanks around the stored name are
        // gone.
        EXPECT_EQ(g.Goods2Id[e], 300 + e);
        EXPECT_EQ(g.Goods2Code[e], "票" + std::to_string(e));
        EXPECT_DOUBLE_EQ(g.Goods2Coin[e], 0.5 * e);
    }
    // 18 goods are cut to 16, and here no entry is set aside: entry 0 is already the first item.
    EXPECT_EQ(g.GoodsCount, 16);
    for (int e = 0; e < 16; ++e) {
        SCOPED_TRACE(e);
        // Mind the names: GoodsCode holds goods_name, and GoodsName holds goods_desc with its
        // blanks trimmed. goods_no is used only for the order.
        EXPECT_EQ(g.GoodsCode[e], "商品" + std::to_string(e + 1));
        EXPECT_EQ(g.GoodsName[e], "说明");
        EXPECT_DOUBLE_EQ(g.GoodsMoney[e], 10.0 * (e + 1));
        EXPECT_DOUBLE_EQ(g.GoodsCoin[e], 1.0 * (e + 1));
    }
    EXPECT_EQ(g.BalKey[2], "预存款");

    // Devices without lists still get fixed values in the counters: GoodsReqCounter is 1, against
    // 2 for the gate.
    for (const int s : {1002, 1003}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(slot(*centre, s).GoodsCount, 0);
        EXPECT_EQ(slot(*centre, s).Goods2Num, 0);
        EXPECT_EQ(slot(*centre, s).GoodsReqCounter, 1);
        EXPECT_EQ(slot(*centre, s).Goods2Count, 12);
    }
    EXPECT_EQ(slot(*centre, 1002).CtrlType, "E");

    // Fewer goods on a reload: the entries past the new count keep their contents.
    exec("DELETE FROM devices_goods_use WHERE device_id = ? AND order_no > 2", {gate});
    // Leaves the goods with coin 1, 2 and 3. The delete before it left tickets 1 and 2, which with
    // the automatic charge make 3 entries.
    exec("DELETE FROM devices_goods WHERE device_id = ? AND coin > 3", {gate});
    ASSERT_TRUE(centre->dm->ReloadMachineData(true).loaded);
    const core::TMachRec &after = slot(*centre, 1001);
    EXPECT_EQ(after.Goods2Num, 3);
    EXPECT_EQ(after.Goods2Code[2], "票2");
    // Index 3 is the first entry past the count and still shows the old ticket. Readers of these
    // lists must stop at Goods2Num and GoodsCount.
    EXPECT_EQ(after.Goods2Code[3], "票3");
    EXPECT_EQ(after.GoodsCount, 3);
    EXPECT_EQ(after.GoodsCode[3], "商品4");
}

// Slots 1001 to 1999 take 999 devices. The last two of the 1001 rows find no place, and slot 2000
// stays free.
TEST_F(DeviceLoaderTest, RowsBeyondThe999thAreCountedButNotLoaded)
{
    const int org = testOrgId();
    useDeviceOrgIds({org});
    // seq_1_to_1001 is a virtual table of MariaDB's Sequence engine, so one statement makes 1001
    // devices. Padding to four digits lets the text order follow the numbers.
    exec("INSERT INTO devices_info (org_id, device_no, device_name, device_class_id) "
         "SELECT ?, CONCAT('D', LPAD(seq, 4, '0')), 'bulk', 1 FROM seq_1_to_1001",
         {org});
    // Gives each new device one reader. The serial is made from device_id, which makes it unique
    // and not empty, as a reader without a serial is not loaded.
    exec("INSERT INTO devices_info_reader (org_id, device_id, reader_no, reader_sn) "
         "SELECT org_id, device_id, CONCAT('R', device_no), LPAD(HEX(device_id), 8, '0') FROM devices_info "
         "WHERE org_id = ?",
         {org});
    auto centre = centreFor(org);
    const LoadResult result = centre->dm->ReloadMachineData(false);
    EXPECT_TRUE(result.loaded);
    // rowsRead counts what the query returned, so here it cannot be worked out from DeviceCount:
    // 2000 - 1001 is only 999.
    EXPECT_EQ(result.rowsRead, 1001);
    EXPECT_EQ(centre->tables->DeviceCount, 2000);
    EXPECT_EQ(slot(*centre, 1001).ReaderNo, "RD0001");
    EXPECT_EQ(slot(*centre, 1999).ReaderNo, "RD0999");
    EXPECT_EQ(slot(*centre, 2000).ReaderNo, "none");
}

} // namespace
