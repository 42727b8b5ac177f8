/*
 * Checks a table of device slots: which fields a load resets, and how a device is found by the hex
 * text of its serial. The tests fill slots with loadDevice or dirtyRecord, run the reset for the
 * whole table or for one slot, and read the fields back. The lookup answers with the ShopSlot
 * stored in the matching slot, not with the slot's index, and with 0 when nothing is found. Reset
 * comes before loading, since it would wipe the serials again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/mach_table.h"

namespace {

// Each test gets a table of its own, so slots filled in one cannot be found by another.
std::unique_ptr<core::TMachTable> newTable()
{
    return std::make_unique<core::TMachTable>();
}

// A slot after a load: the loader's reset followed by one loaded device.
void loadDevice(core::TMachTable &table, int slot, uint32_t sn, int32_t shopSlot)
{
    // Only these three fields are set. The rest keep what the reset or the constructor gave them,
    // so a test that wants a reset slot has to call the reset first.
    table[slot].Sn = sn;
    table[slot].ShopSlot = shopSlot;
    table[slot].ReaderNo = "R" + std::to_string(slot);
}

// Every field set to a value no reset gives, so the reset's effect shows.
core::TMachRec dirtyRecord()
{
    // A new record field needs a line here and a row in the field list of
    // LoadResetKeepsFirstLoadFieldsOnReload. If the value chosen here equals the reset value, that
    // test cannot tell a reset from none.
    core::TMachRec rec;
    rec.Id = 77;
    rec.DeviceId = 501;
    rec.ReaderNo = "R77";
    rec.ReaderSn = "1A2B3C4D";
    rec.ShortNo = "S7";
    rec.KindCode = "4";
    rec.Sn = 0x1A2B3C4D;
    rec.LastFrameSeq = 99;
    rec.Price1 = 3.5;
    rec.UnitRate = 9.0;
    rec.ShortNoText = "1001";
    rec.HttpPort = 80;
    rec.SignOnCode = 1;
    rec.GroupSplitTime = 9;
    rec.LastTransTime = 1.0;
    rec.LastTransTime2 = 2.0;
    rec.Meter.fill(7);
    rec.ShopSlot = 3;
    rec.OrgId = 12;
    rec.LastTransSn = 44;
    rec.QrSent = 1;
    rec.SignedOn = 1;
    rec.Age = 5;
    rec.LastSeen = 45000.5;
    // The buffer is held by a shared pointer, so copies of the record point to the same bytes. The
    // test looks only at whether the pointer is set.
    rec.QrBuffer = std::make_shared<std::vector<uint8_t>>(1352, 0xAA);
    rec.PushBusy = 1;
    rec.PushCardNo = "C1";
    rec.PushTransNo = 11;
    rec.PushType = 4;
    rec.PushValue1 = 12;
    rec.PushValue2 = 13;
    rec.PushResend = 3;
    rec.PushOrderNo = "O1";
    rec.Channel = 2;
    rec.ReplyAddr = "0000ABCD";
    rec.DevGoodsId = 9;
    rec.PayPending = 1;
    rec.PayStatusKnown = 1;
    rec.PayStatus = 2;
    rec.GoodsCount = 3;
    rec.GoodsCode[0] = "goods";
    rec.GoodsName[0] = "desc";
    rec.GoodsMoney[0] = 5.0;
    rec.GoodsReqCounter = 200;
    rec.Goods2Count = 12;
    rec.AmountBal = 8;
    rec.GateInTicket = 6;
    rec.GateInCoin = 4;
    rec.OutBytes.fill(5);
    // Zero is the changed value for these flags, because a first load sets them to 1.
    rec.OutFlags.fill(0);
    rec.CachedResult.Result = -100;
    rec.GateBusy = 1;
    rec.GiftParam.Music = 1;
    rec.BalKey[0] = "代币";
    rec.BalName[0] = "赠币";
    rec.OutputsPushed = 1;
    return rec;
}

} // namespace

TEST(MachTable, FindMachByHexIdMatchesExactUpperCaseSerial)
{
    auto table = newTable();
    // The second argument tells a reload from a first load; false resets the first-load fields
    // too.
    core::resetSlotsForLoad(*table, false);
    loadDevice(*table, 1001, 0x1A2B3C4D, 2);
    loadDevice(*table, 1002, 0x000000FF, 4);

    struct Case
    {
        const char *name;
        std::string hexId;
        int32_t expected;
    };
    // The search compares text against the eight-digit upper-case form, not numbers. Slot 1001
    // with serial 1A2B3C4D gives its ShopSlot 2, while "FF" misses slot 1002 although its value is
    // the same. After the reset a free slot has Sn 0 and ShopSlot -1, yet "00000000" has to give 0
    // and not -1.
    const Case cases[] = {
        {"loaded device", "1A2B3C4D", 2},
        {"leading zeros", "000000FF", 4},
        {"lower-case serial finds nothing", "1a2b3c4d", 0},
        {"short form finds nothing", "FF", 0},
        {"trailing blank finds nothing", "1A2B3C4D ", 0},
        {"unknown serial", "DEADBEEF", 0},
        {"free slots match zero and give 0", "00000000", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::FindMachByHexId(*table, c.hexId), c.expected);
    }
}

TEST(MachTable, FindMachByHexIdBeforeAnyLoadGivesZero)
{
    // No reset has run here, so the slots still have their constructed values, and a search for
    // zero must give 0 in that state as well.
    auto table = newTable();
    EXPECT_EQ(core::FindMachByHexId(*table, "00000000"), 0);
    EXPECT_EQ(core::FindMachByHexId(*table, "00000001"), 0);
}

TEST(MachTable, FindMachByHexIdTakesTheHigherSlotOfTwoEqualSerials)
{
    auto table = newTable();
    core::resetSlotsForLoad(*table, false);
    loadDevice(*table, 1001, 0xCAFE0001, 1);
    loadDevice(*table, 1002, 0xCAFE0001, 3);
    // Slot 1001 would give 1 and slot 1002 gives 3. A search going upwards therefore may not stop
    // at its first match.
    EXPECT_EQ(core::FindMachByHexId(*table, "CAFE0001"), 3);
}

TEST(MachTable, FindMachByHexIdLooksNoFurtherThanSlot1999)
{
    auto table = newTable();
    loadDevice(*table, 2000, 0x12345678, 5);
    // The reset covers slot 2000 but the lookup does not, so a device there stays unfound. The
    // same serial in slot 1999 is found at once, which pins the upper border.
    EXPECT_EQ(core::FindMachByHexId(*table, "12345678"), 0);
    loadDevice(*table, 1999, 0x12345678, 6);
    EXPECT_EQ(core::FindMachByHexId(*table, "12345678"), 6);
}

TEST(MachTable, LoadResetTouchesSlots1001To2000Only)
{
    auto table = newTable();
    (*table)[1000] = dirtyRecord();
    (*table)[1001] = dirtyRecord();
    (*table)[2000] = dirtyRecord();
    // Slots 1000, 1001 and 2000 were all made dirty, so the checks below show both edges: 1000
    // keeps its values, while 1001 and 2000 are reset.
    core::resetSlotsForLoad(*table, false);

    EXPECT_EQ((*table)[1000].ReaderNo, "R77");
    EXPECT_EQ((*table)[1000].Age, 5);
    EXPECT_EQ((*table)[1001].ReaderNo, "none");
    EXPECT_EQ((*table)[2000].ReaderNo, "none");
    EXPECT_EQ((*table)[2000].ShopSlot, -1);
    // Slot 0 still has the empty text of a new record and not the "none" that a reset writes.
    EXPECT_EQ((*table)[0].ReaderNo, "");
}

// Expected values of a slot after a first load and after a reload, from the record's table:
// every-load fields reset in both, first-load fields only in a first load, the rest never.
TEST(MachTable, LoadResetKeepsFirstLoadFieldsOnReload)
{
    using Read = std::function<std::string(const core::TMachRec &)>;
    // std::to_string writes a double with six decimals, so 1.0 becomes "1.000000". Expected values
    // of double fields must go through num as well; a plain "1" would not match.
    const auto num = [](auto value) { return std::to_string(value); };
    // Each row carries a function that turns its field into text, so that numbers, strings and
    // pointers can share one list and one comparison.
    struct Field
    {
        const char *name;
        Read read;
        std::string afterFirstLoad;
        std::string afterReload;
    };
    // The time is passed in instead of read from the clock, which lets LastTransTime be compared
    // exactly.
    const double now = 45123.25;
    // The groups can be told by their two columns. Every-load fields have the same reset value in
    // both, first-load fields show the dirty value again after a reload, and fields that are not
    // reset show it in both. For LastFrameSeq, 8 with the sign bit is 0x80000008, which as a
    // signed 32-bit number is -2147483648 + 8 = -2147483640.
    const Field fields[] = {
        // every load
        {"Id", [&](auto &r) { return num(r.Id); }, "0", "0"},
        {"ReaderNo", [](auto &r) { return r.ReaderNo; }, "none", "none"},
        {"ShortNo", [](auto &r) { return r.ShortNo; }, "", ""},
        {"Sn", [&](auto &r) { return num(r.Sn); }, "0", "0"},
        // 8 with the sign bit: no frame handled since the load
        {"LastFrameSeq", [&](auto &r) { return num(r.LastFrameSeq); }, "-2147483640", "-2147483640"},
        {"Price1", [&](auto &r) { return num(r.Price1); }, num(1.0), num(1.0)},
        {"UnitRate", [&](auto &r) { return num(r.UnitRate); }, num(1.0), num(1.0)},
        {"ShortNoText", [](auto &r) { return r.ShortNoText; }, "0000", "0000"},
        {"HttpPort", [&](auto &r) { return num(r.HttpPort); }, "6220", "6220"},
        {"KindCode", [](auto &r) { return r.KindCode; }, "0", "0"},
        {"SignOnCode", [&](auto &r) { return num(r.SignOnCode); }, "5", "5"},
        {"GroupSplitTime", [&](auto &r) { return num(r.GroupSplitTime); }, "2", "2"},
        {"LastTransTime", [&](auto &r) { return num(r.LastTransTime); }, num(now), num(now)},
        {"Meter[5]", [&](auto &r) { return num(r.Meter[5]); }, "0", "0"},
        {"OrgId", [&](auto &r) { return num(r.OrgId); }, "0", "0"},
        {"ShopSlot", [&](auto &r) { return num(r.ShopSlot); }, "-1", "-1"},
        {"LastTransSn", [&](auto &r) { return num(r.LastTransSn); }, "0", "0"},
        // first load
        {"QrSent", [&](auto &r) { return num(r.QrSent); }, "0", "1"},
        {"SignedOn", [&](auto &r) { return num(r.SignedOn); }, "0", "1"},
        {"Age", [&](auto &r) { return num(r.Age); }, "9999", "5"},
        {"LastSeen", [&](auto &r) { return num(r.LastSeen); }, num(0.0), num(45000.5)},
        {"QrBuffer", [](auto &r) { return std::string(r.QrBuffer ? "set" : "none"); }, "none", "set"},
        {"PushBusy", [&](auto &r) { return num(r.PushBusy); }, "0", "1"},
        {"PushCardNo", [](auto &r) { return r.PushCardNo; }, "", "C1"},
        {"PushTransNo", [&](auto &r) { return num(r.PushTransNo); }, "0", "11"},
        {"PushType", [&](auto &r) { return num(r.PushType); }, "0", "4"},
        {"PushValue1", [&](auto &r) { return num(r.PushValue1); }, "0", "12"},
        {"PushValue2", [&](auto &r) { return num(r.PushValue2); }, "0", "13"},
        {"PushResend", [&](auto &r) { return num(r.PushResend); }, "0", "3"},
        {"Channel", [&](auto &r) { return num(r.Channel); }, "0", "2"},
        {"ReplyAddr", [](auto &r) { return r.ReplyAddr; }, "00000000", "0000ABCD"},
        {"DevGoodsId", [&](auto &r) { return num(r.DevGoodsId); }, "0", "9"},
        {"PayPending", [&](auto &r) { return num(r.PayPending); }, "0", "1"},
        {"PayStatusKnown", [&](auto &r) { return num(r.PayStatusKnown); }, "0", "1"},
        {"GoodsCount", [&](auto &r) { return num(r.GoodsCount); }, "0", "3"},
        {"GoodsCode[0]", [](auto &r) { return r.GoodsCode[0]; }, "", "goods"},
        {"GoodsMoney[0]", [&](auto &r) { return num(r.GoodsMoney[0]); }, num(0.0), num(5.0)},
        {"GoodsReqCounter", [&](auto &r) { return num(r.GoodsReqCounter); }, "1", "200"},
        {"Goods2Count", [&](auto &r) { return num(r.Goods2Count); }, "0", "12"},
        {"AmountBal", [&](auto &r) { return num(r.AmountBal); }, "0", "8"},
        {"GateInTicket", [&](auto &r) { return num(r.GateInTicket); }, "0", "6"},
        {"GateInCoin", [&](auto &r) { return num(r.GateInCoin); }, "0", "4"},
        {"OutBytes[15]", [&](auto &r) { return num(r.OutBytes[15]); }, "0", "5"},
        {"OutFlags[0]", [&](auto &r) { return num(r.OutFlags[0]); }, "1", "0"},
        {"OutputsPushed", [&](auto &r) { return num(r.OutputsPushed); }, "0", "1"},
        // not reset
        {"DeviceId", [&](auto &r) { return num(r.DeviceId); }, "501", "501"},
        {"ReaderSn", [](auto &r) { return r.ReaderSn; }, "1A2B3C4D", "1A2B3C4D"},
        {"LastTransTime2", [&](auto &r) { return num(r.LastTransTime2); }, num(2.0), num(2.0)},
        {"CachedResult", [&](auto &r) { return num(r.CachedResult.Result); }, "-100", "-100"},
        {"GateBusy", [&](auto &r) { return num(r.GateBusy); }, "1", "1"},
        {"PushOrderNo", [](auto &r) { return r.PushOrderNo; }, "O1", "O1"},
        {"PayStatus", [&](auto &r) { return num(r.PayStatus); }, "2", "2"},
        {"GoodsName[0]", [](auto &r) { return r.GoodsName[0]; }, "desc", "desc"},
        {"GiftParam", [&](auto &r) { return num(r.GiftParam.Music); }, "1", "1"},
        {"BalKey[0]", [](auto &r) { return r.BalKey[0]; }, "代币", "代币"},
        {"BalName[0]", [](auto &r) { return r.BalName[0]; }, "赠币", "赠币"},
    };

    core::TMachRec firstLoad = dirtyRecord();
    core::resetSlotForLoad(firstLoad, false, now);
    // The reload starts from a second dirty record. Reusing firstLoad would hide the kept fields,
    // as they would already hold their reset values.
    core::TMachRec reload = dirtyRecord();
    core::resetSlotForLoad(reload, true, now);
    for (const Field &field : fields) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(field.read(firstLoad), field.afterFirstLoad);
        // Both checks are EXPECT, so one run names all the fields that differ instead of ending at
        // the first.
        EXPECT_EQ(field.read(reload), field.afterReload);
    }
}

TEST(MachTable, SnHexTextIsEightUpperCaseDigits)
{
    EXPECT_EQ(core::snHexText(0), "00000000");
    EXPECT_EQ(core::snHexText(0xABCDEF12U), "ABCDEF12");
    // 0xFF is padded to eight digits; the lookup expects the same form, which is why "000000FF"
    // finds a device and "FF" does not.
    EXPECT_EQ(core::snHexText(0xFFU), "000000FF");
}
