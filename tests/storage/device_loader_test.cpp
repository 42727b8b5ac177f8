// The loader's row conversion, goods lists, org-id list, serial parsing, FindWifiDeviceByID
// and the checked ORDER BY clause, without a database.
#include "storage/device_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/shared_tables.h"
#include "storage/sql_order.h"

namespace {

using storage::DbValue;

// A vw_x_device_list row of a plain game machine of shop 1001, with some cells replaced.
storage::DbRow deviceRow(const std::vector<std::pair<std::string, DbValue>> &changes = {})
{
    // The counter cells run from amount_bal 11 to gate_in_coin 15 without repeating a value, so a
    // field filled from a neighbouring column shows up as a wrong number. Cases elsewhere rely on
    // these values (amount_bal 11 against gate_in 12, for example), so changing a cell here
    // changes their expected results too.
    std::vector<std::pair<std::string, DbValue>> cells = {
        {"id", 7},
        {"org_id", 1001},
        {"device_id", 70},
        {"device_no", "D070"},
        {"device_name", "赛车"},
        {"reader_no", "R070"},
        {"reader_sn", "1A2B3C4D"},
        {"short_no", "07"},
        {"reader_name", "赛车读卡器"},
        {"reader_ipaddr", "9999"},
        {"reader_active", 1},
        {"ctrl_type", "T"},
        {"signal_out", 3},
        {"df_signal_out", 4},
        {"auto_credit", 0},
        {"use_level", "L1"},
        {"use_score", "1"},
        {"display_angle", 90},
        {"last_trans_sn", 55},
        {"df_lang", "zh-CN"},
        {"in_coin_speed", 40},
        {"out_ticket_speed", 30},
        {"out_drive_pot", "0"},
        {"out_count_pot", "1"},
        {"welcome_str", "欢迎"},
        {"base_location", "A区"},
        {"simcard_ccid", "8986"},
        {"payout_sort", 2},
        {"btn2_enable", 0},
        {"btn2_multi", 5},
        {"btn2_bonus", 9},
        {"remark", "一楼"},
        {"price1", 2.5},
        {"price2", 1.5},
        {"price3", 5.0},
        {"price4", 0.0},
        {"price5", 0.0},
        {"dev_goods_id", 42},
        {"main_device_id", 6},
        {"main_limit_times", 2},
        {"group_split_time", 3},
        {"amount_bal", 11},
        {"gate_in", 12},
        {"gate_out", 13},
        {"gate_in_ticket", 14},
        {"gate_in_coin", 15},
        {"device_class_id", 1},
        {"device_class_no", "game"},
    };
    // Cells are matched by column name and overwritten in place, which keeps the column order. If
    // a name is given twice in changes, the later value wins.
    for (const auto &change : changes) {
        bool replaced = false;
        for (auto &cell : cells) {
            if (cell.first == change.first) {
                cell.second = change.second;
                replaced = true;
            }
        }
        // A misspelt column name would otherwise leave the base value in place and the case might
        // pass without testing its rule. EXPECT rather than ASSERT, because a GoogleTest ASSERT
        // can only be used in a function that returns void.
        EXPECT_TRUE(replaced) << change.first;
    }
    // Names and values are parallel: position i in one belongs to position i in the other. The row
    // holds its column list through a shared pointer, so the list outlives this function.
    std::vector<std::string> names;
    std::vector<DbValue> values;
    for (const auto &cell : cells) {
        names.push_back(cell.first);
        values.push_back(cell.second);
    }
    return storage::DbRow(std::make_shared<const storage::DbColumns>(names), values);
}

// Slots 0 and 2 are filled and slot 1 stays at its defaults. Shop 1003 must therefore resolve to
// table index 2; counting just the filled shops would give 1.
core::TShopConfigTable shops()
{
    core::TShopConfigTable table;
    table[0].OrgId = 1001;
    table[0].ShopName = "一店";
    table[2].OrgId = 1003;
    table[2].ShopName = "三店";
    return table;
}

// A slot as the load reset leaves it before the row is applied.
core::TMachRec loadedRecord(const storage::DbRow &row, int32_t slot = 1001)
{
    // The reset has to run before the row is applied: a column's value overwrites the reset value,
    // and fields the row does not set, such as HttpPort, keep what the reset gave them. In the
    // opposite order the reset would wipe the row.
    core::TMachRec rec;
    core::resetSlotForLoad(rec, false, 45000.0);
    storage::fillDeviceFromRow(rec, slot, row, shops());
    return rec;
}

// Checks the base row without changes. Many fields are plain copies, but serial, language, coin
// speed, kind, button and count fields follow conversion rules, so their expected values are not
// what the cells hold.
TEST(DeviceRowConversion, PlainGameMachineTakesTheRowsValues)
{
    const core::TMachRec rec = loadedRecord(deviceRow());
    EXPECT_EQ(rec.OrgId, 1001);
    EXPECT_EQ(rec.ShopSlot, 0);
    EXPECT_EQ(rec.Id, 7);
    EXPECT_EQ(rec.DeviceId, 70);
    EXPECT_EQ(rec.ReaderNo, "R070");
    EXPECT_EQ(rec.DeviceNo, "D070");
    EXPECT_EQ(rec.ShortNo, "07");
    EXPECT_EQ(rec.ReaderName, "赛车读卡器");
    EXPECT_EQ(rec.Remark, "一楼");
    EXPECT_EQ(rec.SignalOut, 3);
    EXPECT_EQ(rec.DfSignalOut, 4);
    EXPECT_DOUBLE_EQ(rec.Price1, 2.5);
    EXPECT_DOUBLE_EQ(rec.Price2, 1.5);
    EXPECT_DOUBLE_EQ(rec.Price3, 5.0);
    EXPECT_EQ(rec.CtrlType, "T");
    EXPECT_EQ(rec.UseLevel, "L1");
    EXPECT_EQ(rec.DevGoodsId, 42);
    EXPECT_EQ(rec.MainDeviceId, 6);
    EXPECT_EQ(rec.MainLimitTimes, 2);
    // The serial is kept twice: Sn is the number parsed from the hexadecimal text, ReaderSn is the
    // text itself.
    EXPECT_EQ(rec.Sn, 0x1A2B3C4Du);
    EXPECT_EQ(rec.ReaderSn, "1A2B3C4D");
    EXPECT_EQ(rec.DisplayAngle, 90);
    EXPECT_EQ(rec.ReaderActive, 1);
    EXPECT_EQ(rec.UseScore, "1");
    EXPECT_EQ(rec.ShortNoText, "07");
    EXPECT_EQ(rec.LastTransSn, 55);
    // df_lang "zh-CN" becomes the number 2; the DfLang test lists the other codes.
    EXPECT_EQ(rec.Lang, 2);
    // The coin speed is halved on load, 40 / 2 = 20, while the ticket speed below is taken over as
    // it is, 30.
    EXPECT_EQ(rec.InCoinSpeed, 20);
    EXPECT_EQ(rec.OutTicketSpeed, 30);
    EXPECT_EQ(rec.OutDrivePot, "0");
    EXPECT_EQ(rec.OutCountPot, "1");
    EXPECT_EQ(rec.WelcomeStr, "欢迎");
    EXPECT_EQ(rec.BaseLocation, "A区");
    EXPECT_EQ(rec.SimcardCcid, "8986");
    EXPECT_EQ(rec.GroupSplitTime, 3);
    EXPECT_EQ(rec.DeviceClassId, 1);
    // Control type "T" with class "game" meets none of the special classes, so kind and kind code
    // stay at zero. KindCode is a text, DevKind a number.
    EXPECT_EQ(rec.DevKind, 0);
    EXPECT_EQ(rec.KindCode, "0");
    EXPECT_EQ(rec.OrderOnSignOn, 0);
    EXPECT_EQ(rec.SignOnFlag, 1);
    EXPECT_EQ(rec.PayoutSort, 2);
    // Enable and multiple do not follow their cells, which hold 0 and 5 here: both come out as 1,
    // and they do so again in the case where btn2_enable is 1. The bonus is the value that depends
    // on the flag.
    EXPECT_EQ(rec.Btn2Enable, 1);
    EXPECT_EQ(rec.Btn2Multi, 1);
    EXPECT_EQ(rec.Btn2Bonus, 0); // btn2_enable 0: the bonus is not taken
    // A plain machine takes its balance from amount_bal, 11. The gate cases below expect 12 in the
    // same field, because there it comes from gate_in.
    EXPECT_EQ(rec.AmountBal, 11);
    EXPECT_EQ(rec.GateInTicket, 14);
    EXPECT_EQ(rec.GateInCoin, 15);
    // The 12 is the value of the gate_in cell, which is the one cell holding that number. It lands
    // here even though this device is not a gate.
    EXPECT_EQ(rec.Goods2Count, 12);
    // Balance keys belong to play-area gates; on a plain machine the first one is still empty.
    EXPECT_EQ(rec.BalKey[0], "");
    // Left by the reset.
    EXPECT_EQ(rec.HttpPort, 6220);
    EXPECT_EQ(rec.SignOnCode, 5);
    EXPECT_DOUBLE_EQ(rec.UnitRate, 1.0);
}

// Each case replaces the cells its rule reads and leaves the rest of the base row alone, so its
// check needs to look at the affected fields only. To add a rule, add a case with its changes, the
// slot and a check on the finished record.
TEST(DeviceRowConversion, CasesOfTheConversionRules)
{
    using Check = std::function<void(const core::TMachRec &)>;
    struct Case
    {
        const char *name;
        std::vector<std::pair<std::string, DbValue>> changes;
        // The slot reaches the record through ShortNoText, which falls back to the slot number
        // when short_no is empty. Other cases pass 1001 merely as a valid slot.
        int32_t slot;
        Check check;
    };
    const std::vector<Case> cases = {
        {"texts are trimmed, ctrl_type upper-cased",
         {{"reader_no", " R1 "},
          {"device_no", "\tD1 "},
          {"ctrl_type", " t "},
          {"welcome_str", " Hi "},
          {"reader_name", " n "},
          {"use_level", " 2 "}},
         1001,
         [](const core::TMachRec &r) {
             // Blanks and tabs are cut at both ends. Upper-casing is confined to the control type:
             // " t " becomes "T", but " Hi " stays "Hi" and " n " stays "n".
             EXPECT_EQ(r.ReaderNo, "R1");
             EXPECT_EQ(r.DeviceNo, "D1");
             EXPECT_EQ(r.CtrlType, "T");
             EXPECT_EQ(r.WelcomeStr, "Hi");
             EXPECT_EQ(r.ReaderName, "n");
             EXPECT_EQ(r.UseLevel, "2");
         }},
        {"empty short_no: reader_sn and the slot number",
         {{"short_no", " "}, {"reader_sn", " 00ab12cd "}},
         1001,
         [](const core::TMachRec &r) {
             // A short_no of one blank counts as empty after trimming. The two short-number fields
             // then fall back differently: ShortNo takes the trimmed serial text with its letter
             // case kept, ShortNoText takes the slot number in decimal.
             EXPECT_EQ(r.ShortNo, "00ab12cd");
             EXPECT_EQ(r.ShortNoText, "1001");
             EXPECT_EQ(r.Sn, 0x00AB12CDu);
             EXPECT_EQ(r.ReaderSn, "00ab12cd");
         }},
        {"slot number of a later slot",
         {{"short_no", ""}},
         1234,
         [](const core::TMachRec &r) { EXPECT_EQ(r.ShortNoText, "1234"); }},
        {"in_coin_speed 1 gives 20, out_ticket_speed 0 gives 20",
         {{"in_coin_speed", 1}, {"out_ticket_speed", 0}},
         1001,
         [](const core::TMachRec &r) {
             // Integer halving turns 1 into 0, and a halved speed of zero or less is replaced by
             // 20. The ticket speed is not halved; its 0 is replaced by 20 directly.
             EXPECT_EQ(r.InCoinSpeed, 20);
             EXPECT_EQ(r.OutTicketSpeed, 20);
         }},
        {"in_coin_speed 7 gives 3, negative out_ticket_speed stays",
         {{"in_coin_speed", 7}, {"out_ticket_speed", -5}},
         1001,
         [](const core::TMachRec &r) {
             // 7 / 2 is 3 in integer arithmetic, above zero, so no default applies. For the ticket
             // speed just the exact value 0 is replaced, which is why -5 passes through unchanged.
             EXPECT_EQ(r.InCoinSpeed, 3);
             EXPECT_EQ(r.OutTicketSpeed, -5);
         }},
        {"negative in_coin_speed halves toward zero and becomes 20",
         {{"in_coin_speed", -3}},
         1001,
         [](const core::TMachRec &r) { EXPECT_EQ(r.InCoinSpeed, 20); }},
        {"play area turns \" g \" into a gate of kind 4",
         {{"ctrl_type", " g "}, {"device_class_no", "playarea"}},
         1001,
         [](const core::TMachRec &r) {
             // The control type is trimmed and upper-cased to "G", and the class "playarea" then
             // gives kind 4 and kind code "4". Big rides share that kind code but have kind 3, so
             // the code alone does not identify a play area.
             EXPECT_EQ(r.CtrlType, "G");
             EXPECT_EQ(r.DevKind, 4);
             EXPECT_EQ(r.KindCode, "4");
             EXPECT_EQ(r.AmountBal, 12); // gate_in
             EXPECT_EQ(r.GroupSplitTime, 3);
             // A play area fills the first five balance entries, indexes 0 to 4, with the same
             // text as key and name. Index 5 must stay empty, which marks the end of the filled
             // part.
             EXPECT_EQ(r.BalKey[0], "代币");
             EXPECT_EQ(r.BalKey[1], "赠币");
             EXPECT_EQ(r.BalKey[2], "预存款");
             EXPECT_EQ(r.BalKey[3], "门票");
             EXPECT_EQ(r.BalKey[4], "奖票");
             EXPECT_EQ(r.BalKey[5], "");
             EXPECT_EQ(r.BalName[0], "代币");
             EXPECT_EQ(r.BalName[4], "奖票");
             EXPECT_EQ(r.BalName[5], "");
         }},
        {"big ride with \"E\" stays an exit",
         {{"ctrl_type", "E"}, {"device_class_no", " BigRide "}},
         1001,
         [](const core::TMachRec &r) {
             // A big ride turns other control types into "G" but leaves an exit alone. The class
             // text is trimmed and compared without regard to case, so " BigRide " is recognised.
             EXPECT_EQ(r.CtrlType, "E");
             EXPECT_EQ(r.DevKind, 3);
             EXPECT_EQ(r.KindCode, "4");
             // An exit counts as a gate for the balance too: 12 from gate_in, not 11 from
             // amount_bal.
             EXPECT_EQ(r.AmountBal, 12);
             // A big ride gets no balance keys, although it shares kind code "4" with the play
             // area.
             EXPECT_EQ(r.BalKey[0], "");
         }},
        {"class \"b\" makes a gate; the split time was checked before",
         {{"ctrl_type", "P"}, {"device_class_no", "b"}, {"group_split_time", 0}},
         1001,
         [](const core::TMachRec &r) {
             // The order of steps matters here. The lower limit of the split time is applied while
             // the control type is still "P", so 0 is raised to 1. Had the class turned it into
             // "G" first, the limit for gates would have raised it to 2.
             EXPECT_EQ(r.CtrlType, "G");
             EXPECT_EQ(r.DevKind, 3);
             EXPECT_EQ(r.GroupSplitTime, 1);
         }},
        {"a gate's split time is at least 2",
         {{"ctrl_type", "G"}, {"group_split_time", 1}},
         1001,
         [](const core::TMachRec &r) { EXPECT_EQ(r.GroupSplitTime, 2); }},
        {"class \"p\" is a play area",
         {{"device_class_no", "p"}},
         1001,
         [](const core::TMachRec &r) {
             // "p" is accepted as a short form of "playarea" just as "b" is for a big ride, and
             // the base row's "T" becomes "G".
             EXPECT_EQ(r.CtrlType, "G");
             EXPECT_EQ(r.DevKind, 4);
         }},
        {"control type I is a gift machine whatever the class",
         {{"ctrl_type", "i"}, {"device_class_no", "sellcoin"}},
         1001,
         [](const core::TMachRec &r) {
             // The control type "I" decides before the class is looked at. "sellcoin" therefore
             // has no effect on the kind, and the kind code stays "0".
             EXPECT_EQ(r.CtrlType, "I");
             EXPECT_EQ(r.DevKind, 1);
             EXPECT_EQ(r.KindCode, "0");
         }},
        {"sellticket",
         {{"device_class_no", "SellTicket"}},
         1001,
         [](const core::TMachRec &r) {
             // Class names are matched in mixed case as well. Kind 3 is shared by several classes,
             // and KindCode tells them apart: "1" here, "2" for saveticket, "3" for savecoin, "4"
             // for a big ride.
             EXPECT_EQ(r.DevKind, 3);
             EXPECT_EQ(r.KindCode, "1");
         }},
        {"sellcard",
         {{"device_class_no", "sellcard"}},
         1001,
         [](const core::TMachRec &r) { EXPECT_EQ(r.KindCode, "1"); }},
        {"saveticket",
         {{"device_class_no", "saveticket"}},
         1001,
         [](const core::TMachRec &r) {
             EXPECT_EQ(r.DevKind, 3);
             EXPECT_EQ(r.KindCode, "2");
             // Kind 3 alone does not move the balance to gate_in: a saveticket device is kind 3
             // and keeps amount_bal 11, whereas a big ride is kind 3 and takes 12. The control
             // type makes the difference.
             EXPECT_EQ(r.AmountBal, 11);
         }},
        {"savecoin",
         {{"device_class_no", "savecoin"}},
         1001,
         [](const core::TMachRec &r) {
             EXPECT_EQ(r.DevKind, 3);
             EXPECT_EQ(r.KindCode, "3");
         }},
        {"giftmach by class",
         {{"device_class_no", "giftmach"}},
         1001,
         [](const core::TMachRec &r) { EXPECT_EQ(r.DevKind, 1); }},
        {"empty welcome text and remark take the shop's name",
         {{"org_id", 1003}, {"welcome_str", "  "}, {"remark", DbValue()}},
         1001,
         [](const core::TMachRec &r) {
             // Org 1003 sits at index 2 of the shop table. Two forms of empty are covered: blanks
             // that trim to nothing and a default-constructed DbValue. Both texts are replaced by
             // that shop's name.
             EXPECT_EQ(r.ShopSlot, 2);
             EXPECT_EQ(r.WelcomeStr, "三店");
             EXPECT_EQ(r.Remark, "三店");
         }},
        {"unknown org: shop slot 0",
         {{"org_id", 5555}, {"welcome_str", ""}},
         1001,
         [](const core::TMachRec &r) {
             // Slot 0 is also the real slot of shop 1001, so ShopSlot 0 does not prove that the
             // org was found. The name that fills the empty welcome text comes from slot 0 as
             // well.
             EXPECT_EQ(r.ShopSlot, 0);
             EXPECT_EQ(r.WelcomeStr, "一店");
         }},
        {"second button enabled takes the bonus, multiple becomes 1",
         {{"btn2_enable", 1}, {"btn2_multi", 5}, {"btn2_bonus", 9}},
         1001,
         [](const core::TMachRec &r) {
             // Compare with the base row, where btn2_enable is 0: enable and multiple are the same
             // 1 in both, and just the bonus changes, from 0 to the 9 of its cell.
             EXPECT_EQ(r.Btn2Enable, 1);
             EXPECT_EQ(r.Btn2Multi, 1);
             EXPECT_EQ(r.Btn2Bonus, 9);
         }},
        {"16-bit fields keep their low 16 bits",
         {{"display_angle", 70000}, {"payout_sort", 65535}, {"group_split_time", 65541}},
         1001,
         [](const core::TMachRec &r) {
             // Values wrap modulo 65536: 70000 - 65536 = 4464, and 65541 - 65536 = 5. The 65535
             // has all 16 bits set and reads as -1 because the field is signed.
             EXPECT_EQ(r.DisplayAngle, 4464);
             EXPECT_EQ(r.PayoutSort, -1);
             EXPECT_EQ(r.GroupSplitTime, 5);
         }},
        {"serial FFFFFFFF is the full 32-bit pattern",
         {{"reader_sn", "FFFFFFFF"}},
         1001,
         [](const core::TMachRec &r) { EXPECT_EQ(r.Sn, 0xFFFFFFFFu); }},
    };
    // A new row and a new record are built for each case, so no case sees what an earlier one
    // changed. The trace puts the case name into failures raised inside the lambda.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(loadedRecord(deviceRow(c.changes), c.slot));
    }
}

// A bad serial must not stop the load of a device: the number becomes 0, the text is kept, the
// remaining columns are still applied and a single line is logged.
TEST(DeviceRowConversion, SerialThatIsNotHexLoadsWithSnZeroAndOneLogLine)
{
    // Three ways to fail: letters outside hexadecimal, a value of nine digits that needs 33 bits,
    // and a "0x" prefix, which the parser does not accept. The "$" in the messages is put in front
    // by the loader; it is not part of the column.
    const std::pair<const char *, const char *> rows[] = {
        {"XYZ", "Load MachineData '$XYZ' is not a valid integer value"},
        {"1FFFFFFFF", "Load MachineData '$1FFFFFFFF' is not a valid integer value"},
        {"0x12", "Load MachineData '$0x12' is not a valid integer value"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.first);
        std::vector<std::string> lines;
        // The subscriber captures lines by reference, so it must be gone before lines goes out of
        // scope at the end of the iteration. That is why it is unsubscribed straight after the
        // load, ahead of the checks.
        const int handle = core::logger().subscribe([&](const core::LogLine &line) { lines.push_back(line.text); });
        const core::TMachRec rec = loadedRecord(deviceRow({{"reader_sn", row.first}}));
        core::logger().unsubscribe(handle);
        EXPECT_EQ(rec.Sn, 0u);
        EXPECT_EQ(rec.ReaderSn, row.first);
        EXPECT_EQ(rec.ReaderNo, "R070"); // the row goes on
        // ASSERT ends the test here when nothing was logged; reading lines[0] of an empty vector
        // would be undefined behaviour.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], row.second);
    }
}

// A missing column is treated differently from a bad value: it throws DbError instead of logging
// and going on, so a query that no longer selects a needed column is noticed at once.
TEST(DeviceRowConversion, RowWithoutAColumnThrows)
{
    const storage::DbRow row(std::make_shared<const storage::DbColumns>(std::vector<std::string>{"id"}), {1});
    core::TMachRec rec;
    EXPECT_THROW(storage::fillDeviceFromRow(rec, 1001, row, shops()), storage::DbError);
}

TEST(DfLang, ExactAndCaseSensitive)
{
    // "zh-CN" and "zh-TW" must match exactly, including case and without blanks around them.
    // English goes by its first two letters in lower case, so "en-US" and even "english" give 1,
    // while "EN" and the single letter "e" give 0. Whatever matches nothing is 0.
    const std::pair<const char *, int32_t> rows[] = {
        {"", 0},   {"zh-CN", 2}, {"ZH-CN", 0},   {"zh-cn", 0}, {"zh-TW", 3}, {" zh-TW", 0},
        {"en", 1}, {"en-US", 1}, {"english", 1}, {"EN", 0},    {"fr", 0},    {"e", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.first);
        EXPECT_EQ(storage::langFromDfLang(row.first), row.second);
    }
}

// The limit is on the value, not on the number of digits: "000000001A" has ten digits and is
// accepted as 0x1A, while "100000000" is one above the 32-bit maximum and is refused. Signs, inner
// blanks and empty text are refused too.
TEST(ReaderSn, ParsesHexUpTo32Bits)
{
    struct Row
    {
        const char *text;
        bool ok;
        uint32_t sn;
    } rows[] = {
        {"1A2B3C4D", true, 0x1A2B3C4Du},
        {"1a2b3c4d", true, 0x1A2B3C4Du},
        {"0", true, 0},
        {"000000001A", true, 0x1Au},
        {"FFFFFFFF", true, 0xFFFFFFFFu},
        {"100000000", false, 0},
        {"", false, 0},
        {"12 34", false, 0},
        {"-1", false, 0},
        {"G1", false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // 77 is not the expected number of any row, so a parse that reports success without
        // writing its result fails the comparison below.
        uint32_t sn = 77;
        EXPECT_EQ(storage::parseReaderSn(row.text, sn), row.ok);
        // The output is compared on success only; the test makes no promise about its contents
        // after a refusal, and callers should go by the return value.
        if (row.ok) {
            EXPECT_EQ(sn, row.sn);
        }
    }
}

// Rows of a goods query: goods_id, goods_name, goods_desc, money, coin.
storage::DbResult goodsRows(int count, int firstId = 1)
{
    // goods_no is an extra column holding "G1", "G2" and so on. If the loader took the code from
    // it instead of from goods_name, the code checks below would see the wrong text.
    auto columns = std::make_shared<const storage::DbColumns>(
        std::vector<std::string>{"goods_id", "goods_no", "goods_name", "goods_desc", "money", "coin"});
    std::vector<storage::DbRow> rows;
    for (int i = 0; i < count; ++i) {
        // All values derive from the id, so each entry shows which row it came from: id 100 gives
        // money 110 and coin 50. The blanks around name and description are there to be trimmed by
        // the loader.
        const int id = firstId + i;
        rows.emplace_back(columns,
                          std::vector<DbValue>{id, "G" + std::to_string(id), " 商品" + std::to_string(id) + " ",
                                               " 说明" + std::to_string(id), 10.0 + id, 0.5 * id});
    }
    // The column list is passed beside the rows, so a result with no rows still knows its columns.
    return storage::DbResult(columns, std::move(rows));
}

// List B may start with an automatic entry that comes from no row. It is added when AutoCredit is
// exactly 1 and uses up one of the 16 places, so 20 rows give 1 + 15 entries with it and 16
// without.
TEST(GateGoodsLists, ListBTakesTheAutomaticEntryAndAtMost16)
{
    struct Row
    {
        const char *name;
        int32_t autoCredit;
        int rows;
        int32_t expectedNum;
        // Index of the first entry that comes from a query row: 1 behind the automatic entry,
        // otherwise 0.
        int firstRowEntry;
    } cases[] = {
        {"auto credit, 20 rows: automatic entry and the first 15", 1, 20, 16, 1},
        {"no auto credit, 20 rows: the first 16", 0, 20, 16, 0},
        {"auto credit, 3 rows", 1, 3, 4, 1},
        {"auto credit 2 is no automatic entry", 2, 3, 3, 0},
        {"auto credit, no rows: only the automatic entry", 1, 0, 1, 1},
    };
    for (const Row &c : cases) {
        SCOPED_TRACE(c.name);
        core::TMachRec rec;
        rec.AutoCredit = c.autoCredit;
        // Marks every entry before the fill, so that those the loader does not touch can be
        // recognised afterwards.
        rec.Goods2Code.fill("old");
        rec.Goods2Id.fill(-1);
        storage::fillGoodsListB(rec, goodsRows(c.rows));
        EXPECT_EQ(rec.Goods2Num, c.expectedNum);
        if (c.firstRowEntry == 1) {
            // The automatic entry carries goods id 0 and costs 0 coins; the ids of the test rows
            // start at 1, so the two cannot be mixed up.
            EXPECT_EQ(rec.Goods2Code[0], "自动扣费");
            EXPECT_EQ(rec.Goods2Id[0], 0);
            EXPECT_DOUBLE_EQ(rec.Goods2Coin[0], 0.0);
        }
        for (int32_t e = c.firstRowEntry; e < c.expectedNum; ++e) {
            // Maps an entry back to its row. With the automatic entry, entry 15 holds id 15;
            // without it, entry 15 holds id 16.
            const int id = e - c.firstRowEntry + 1;
            EXPECT_EQ(rec.Goods2Id[e], id);
            EXPECT_EQ(rec.Goods2Code[e], "商品" + std::to_string(id));
            EXPECT_DOUBLE_EQ(rec.Goods2Coin[e], 0.5 * id);
        }
        // Leftovers are not cleared, so a reader of the list must stop at Goods2Num and cannot
        // rely on an empty code as the end mark.
        for (int32_t e = c.expectedNum; e < core::DEVICE_GOODS_ENTRIES; ++e) {
            EXPECT_EQ(rec.Goods2Code[e], "old"); // entries past the count keep their contents
            EXPECT_EQ(rec.Goods2Id[e], -1);
        }
    }
}

TEST(GateGoodsLists, ListATakesAtMost16AndKeepsTheRest)
{
    // Rows offered and entries expected. 16 is the exact limit, and 0 must set the count to 0
    // rather than leave an earlier one.
    const std::pair<int, int32_t> cases[] = {{20, 16}, {16, 16}, {2, 2}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        core::TMachRec rec;
        rec.GoodsCode.fill("old");
        rec.GoodsName.fill("old desc");
        // List A has no automatic entry, so row i goes to entry i. Ids start at 100 here, which
        // keeps an id distinct from its index.
        storage::fillGoodsListA(rec, goodsRows(c.first, 100));
        EXPECT_EQ(rec.GoodsCount, c.second);
        for (int32_t e = 0; e < c.second; ++e) {
            EXPECT_EQ(rec.GoodsId[e], 100 + e);
            // The names shift by one between table and record: GoodsCode takes goods_name, and
            // GoodsName takes goods_desc. Both are trimmed.
            EXPECT_EQ(rec.GoodsCode[e], "商品" + std::to_string(100 + e));
            EXPECT_EQ(rec.GoodsName[e], "说明" + std::to_string(100 + e));
            EXPECT_DOUBLE_EQ(rec.GoodsMoney[e], 110.0 + e);
            EXPECT_DOUBLE_EQ(rec.GoodsCoin[e], 0.5 * (100 + e));
        }
        for (int32_t e = c.second; e < core::DEVICE_GOODS_ENTRIES; ++e) {
            EXPECT_EQ(rec.GoodsCode[e], "old");
            EXPECT_EQ(rec.GoodsName[e], "old desc");
        }
    }
}

TEST(LoadedCtrlType, GatesAreTheDevicesThatGetGoodsLists)
{
    // A play area or big ride turns the control type into "G", even an empty one, unless it is "E"
    // or "I". With other classes the type is merely trimmed and upper-cased, as " g " and "C"
    // show.
    struct Row
    {
        const char *ctrlType;
        const char *cls;
        const char *expected;
    } rows[] = {
        {" g ", "game", "G"},  {"T", "playarea", "G"}, {"E", "bigride", "E"}, {"e", "P", "E"},
        {"I", "bigride", "I"}, {"C", "sellcoin", "C"}, {"", "b", "G"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.ctrlType) + "/" + row.cls);
        EXPECT_EQ(storage::loadedCtrlType(row.ctrlType, row.cls), row.expected);
    }
}

TEST(OrgIdList, EveryNumberBecomesOneValue)
{
    // The text is split at commas and each piece must be a whole number once trimmed, otherwise
    // the piece is dropped as a unit. In the fifth row "1002) OR (1=1" is one such piece, so 1002
    // is lost with it and 1001 remains. 99999999999 does not fit into 32 bits and is dropped as
    // well.
    const std::pair<const char *, std::vector<int32_t>> rows[] = {
        {"1001, 1002", {1001, 1002}},
        {"1001", {1001}},
        {"", {}},
        {" 7 ,x, 8", {7, 8}},
        {"1001, 1002) OR (1=1", {1001}},
        {"1; DROP TABLE devices_info", {}},
        {"99999999999", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.first);
        EXPECT_EQ(storage::parseOrgIdList(row.first), row.second);
    }
    // No values give an empty text, and MariaDB does not accept an empty IN list, so a caller has
    // to deal with an empty org list before it builds the statement.
    EXPECT_EQ(storage::placeholderList(0), "");
    EXPECT_EQ(storage::placeholderList(1), "?");
    EXPECT_EQ(storage::placeholderList(3), "?, ?, ?");
}

TEST(FindWifiDeviceByID, ScansLoadedSlotsAndTheFirstFreeOne)
{
    auto tables = std::make_unique<core::SharedTables>();
    // After the reset a free slot has serial 0 and the reader number "none"; the case with serial
    // 0 below depends on both.
    core::resetSlotsForLoad(tables->MachTable, false);
    tables->MachTable[1001].Sn = 0x11;
    tables->MachTable[1001].ReaderNo = "R1";
    tables->MachTable[1002].Sn = 0x22;
    tables->MachTable[1002].ReaderNo = "R2";
    tables->MachTable[1003].Sn = 0x22;
    tables->MachTable[1003].ReaderNo = "R3";
    tables->MachTable[1500].Sn = 0x55; // beyond DeviceCount
    // DeviceCount is the index of the first free slot, not the number of devices: three devices in
    // slots 1001 to 1003 give 1004. The scan includes that slot itself.
    tables->DeviceCount = 1004;

    struct Row
    {
        const char *name;
        uint32_t sn;
        bool found;
        int32_t slot;
        const char *readerNo;
    } rows[] = {
        {"first slot", 0x11, true, 1001, "R1"},
        {"duplicate serial: the first slot", 0x22, true, 1002, "R2"},
        {"slot past DeviceCount is not scanned", 0x55, false, -1, ""},
        {"serial 0 meets the free slot at DeviceCount", 0, true, 1004, "none"},
        {"unknown serial", 0x99, false, -1, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The outputs start with values that none of the rows expects, which proves that the
        // function sets all three of them, also when nothing is found.
        int32_t slot = 7;
        uint8_t flag = 9;
        std::string readerNo = "x";
        EXPECT_EQ(storage::FindWifiDeviceByID(*tables, row.sn, slot, flag, readerNo), row.found);
        EXPECT_EQ(slot, row.slot);
        EXPECT_EQ(readerNo, row.readerNo);
        // The flag becomes 0 whether or not the device was found, so it cannot serve as the
        // result; the return value and slot -1 do that.
        EXPECT_EQ(flag, 0);
    }

    tables->DeviceCount = 0; // before the first load
    int32_t slot = 0;
    uint8_t flag = 1;
    std::string readerNo;
    EXPECT_FALSE(storage::FindWifiDeviceByID(*tables, 0x11, slot, flag, readerNo));
    // With DeviceCount 0 the range ends before the first device slot, 1001, so nothing is
    // compared. The search then fails in the same way as for an unknown serial.
    EXPECT_EQ(slot, -1);
}

TEST(OrderClause, OnlyKnownColumnsWithAnOptionalDirection)
{
    // The order text may be a known column and at most one direction word. Anything further, even
    // a second known column after a comma, refuses the whole text instead of being cut off.
    struct Row
    {
        const char *order;
        bool ok;
        const char *clause;
    } rows[] = {
        {"reader_sn", true, "reader_sn"},
        {"READER_SN desc ", true, "reader_sn DESC"},
        {" mach_no DESC ", true, "mach_no DESC"},
        {"mach_no asc", true, "mach_no"},
        {"conf_time", false, ""},
        {"", false, ""},
        {"mach_no DESC x", false, ""},
        {"mach_no; DROP TABLE devices_info", false, ""},
        {"mach_no,reader_sn", false, ""},
        {"(SELECT 1)", false, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.order);
        std::string clause;
        // The accepted clause is written in the spelling of the column list, not the caller's:
        // "READER_SN desc " becomes "reader_sn DESC". Ascending is the default order in SQL, so
        // "asc" is left out of the clause.
        EXPECT_EQ(storage::buildOrderClause(row.order, {"mach_no", "reader_sn"}, clause), row.ok);
        EXPECT_EQ(clause, row.clause);
    }
}

} // namespace
