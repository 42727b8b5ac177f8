// The device table loader: TdmMySQLQY::ReloadMachineData and LoadMachineData, the row
// conversion of vw_x_device_list, the gate goods lists and FindWifiDeviceByID.
// Window thread; the table is written under SharedTables::dataLock.
//
// Design note: a load reads everything first and writes the table last.
// - Phase 1, no lock: the MQTT serial list, the address clean-up, the device rows and the
//   two goods lists of every gate, all into memory. Any failure ends the load here and the
//   table stays as it was (the original reset the slots first, so a failed query left
//   every device slot empty until the next load).
// - Phase 2, under the data lock: a new image of slots 1001..2000 is built, each loaded
//   row starting from the record of the same device in the old table (same Id and
//   reader_sn) or from an empty record, then given the load reset and the row's fields;
//   free slots start empty. The image replaces the slots only when it is complete.
// The original let run-time state (Age, Channel, ReplyAddr, push and payment fields)
// stay with the slot, so a device that moved in the query order took over another
// device's reply address and pending push; here it travels with the device, and the
// state of a device that left the list is dropped.
#include "storage/device_loader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "core/shared_tables.h"
#include "core/utils.h"
#include "storage/dm_mysql_qy.h"

namespace storage {

namespace {

constexpr const char *LOAD_LABEL = "Load MachineData ";
constexpr const char *AUTO_CREDIT_GOODS = "自动扣费";
constexpr const char *GATE_BAL_KEYS[] = {"代币", "赠币", "预存款", "门票", "奖票"};

// Keeps the low 16 bits and reads them as a signed number: 70000 becomes 4464 and 40000 becomes
// -25536. Used for display_angle, group_split_time and payout_sort.
int16_t low16(int64_t value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

std::string text(const DbRow &row, const char *column)
{
    return core::trimmedText(row[column].toText());
}

// The device class that decides the kind; a gift machine by its control type whatever
// the column holds.
std::string deviceClass(const std::string &ctrlType, const std::string &deviceClassNo)
{
    // Callers pass the control type already trimmed and upper-case, so the exact match is enough.
    // The class is normalised here, so " PlayArea " compares as playarea.
    return ctrlType == "I" ? std::string("giftmach") : core::lowerAscii(core::trimmedText(deviceClassNo));
}

bool isGateClass(const std::string &cls)
{
    return cls == "bigride" || cls == "b" || cls == "playarea" || cls == "p";
}

const std::string &shopNameOf(const core::TShopConfigTable &shops, int32_t slot)
{
    static const std::string none;
    if (slot < 0 || static_cast<size_t>(slot) >= shops.size())
        return none;
    return shops[static_cast<size_t>(slot)].ShopName;
}

// org_id IN (...) with one bound value per org id.
const char *const SELECT_DEVICES = "SELECT * FROM vw_x_device_list WHERE org_id IN (";
// The order decides the slots, row 0 going to the first device slot and so on, and also which rows
// are left out when there are more than MAX_LOADED_DEVICES. Rows without a reader_sn are not
// loaded.
const char *const SELECT_DEVICES_TAIL = ") AND reader_sn <> '' ORDER BY org_id, device_no, reader_sn";
const char *const SELECT_GOODS_B = "SELECT goods_id, goods_no, goods_name, '' AS goods_desc, game_money AS money, "
                                   "game_coin1 AS coin FROM devices_goods_use WHERE device_id = ? AND org_id IN (";
const char *const SELECT_GOODS_B_TAIL = ") AND goods_sort = 7 AND is_valid = 1 ORDER BY order_no";
const char *const SELECT_GOODS_A = "SELECT goods_id, goods_no, goods_name, goods_desc, money, coin "
                                   "FROM vw_x_devices_goods WHERE device_id = ? AND org_id IN (";
const char *const SELECT_GOODS_A_TAIL = ") ORDER BY goods_no";

// One per loaded device row, at the same index. The gate flag tells a gate with no goods, whose
// counts must still be written, from a device that has no goods lists.
struct GateGoods
{
    bool gate = false;
    DbResult listB;
    DbResult listA;
};

using DeviceKey = std::pair<int32_t, std::string>; // Id, trimmed reader_sn

} // namespace

// Walks the text from comma to comma; a trailing comma or an empty text only yields an empty
// entry, which is dropped. "1001,,x2, 1002" gives 1001 and 1002. Signs count as non-digits, and
// repeated ids are kept.
std::vector<int32_t> parseOrgIdList(const std::string &list)
{
    std::vector<int32_t> ids;
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(',', begin);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = core::trimmedText(list.substr(begin, end - begin));
        bool number = !entry.empty();
        int64_t value = 0;
        for (const char c : entry) {
            // The range test comes before the next digit is added, so value is at most INT32_MAX *
            // 10 + 9 and cannot overflow 64 bits. A last digit that goes past the limit, as in
            // 2147483648, is caught by the test after the loop.
            if (c < '0' || c > '9' || value > INT32_MAX) {
                number = false;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (number && value <= INT32_MAX)
            ids.push_back(static_cast<int32_t>(value));
        begin = end + 1;
    }
    return ids;
}

// Gives an empty text for 0, which would make IN () an SQL error; LoadMachineData returns on an
// empty id list before it gets here.
std::string placeholderList(size_t count)
{
    std::string list;
    for (size_t i = 0; i < count; ++i)
        list += i == 0 ? "?" : ", ?";
    return list;
}

// sn is written only on success, so on false the caller must set its own value. "1A" gives 1 * 16
// + 10 = 26.
bool parseReaderSn(const std::string &text, uint32_t &sn)
{
    if (text.empty())
        return false;
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = core::hexDigitValue(c);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFull)
            return false;
    }
    sn = static_cast<uint32_t>(value);
    return true;
}

int32_t langFromDfLang(const std::string &dfLang)
{
    if (dfLang.empty())
        return 0;
    if (dfLang == "zh-CN")
        return 2;
    if (dfLang == "zh-TW")
        return 3;
    if (dfLang.rfind("en", 0) == 0)
        return 1;
    return 0;
}

std::string loadedCtrlType(const std::string &ctrlType, const std::string &deviceClassNo)
{
    const std::string type = core::upperAscii(core::trimmedText(ctrlType));
    if (isGateClass(deviceClass(type, deviceClassNo)) && type != "E")
        return "G";
    return type;
}

// Runs on a record that may hold the device's earlier state, so fields not written here keep what
// the load reset left. Several steps depend on their order: ShopSlot before the shop name,
// CtrlType before the class, and the class before KindCode chooses the gate amount.
void fillDeviceFromRow(core::TMachRec &rec, int32_t slot, const DbRow &row, const core::TShopConfigTable &shops)
{
    rec.OrgId = row["org_id"].toInt();
    rec.ShopSlot = core::FindShopConfig(shops, rec.OrgId);
    rec.Id = row["id"].toInt();
    rec.DeviceId = row["device_id"].toInt();

    const std::string readerSn = text(row, "reader_sn");
    rec.ReaderNo = text(row, "reader_no");
    rec.DeviceNo = text(row, "device_no");
    rec.ShortNo = text(row, "short_no");
    if (rec.ShortNo.empty())
        rec.ShortNo = readerSn;
    rec.ReaderName = text(row, "reader_name");
    rec.Remark = text(row, "remark");

    rec.SignalOut = row["signal_out"].toInt();
    rec.DfSignalOut = row["df_signal_out"].toInt();
    rec.Price1 = row["price1"].toDouble();
    rec.Price2 = row["price2"].toDouble();
    rec.Price3 = row["price3"].toDouble();

    rec.CtrlType = core::upperAscii(text(row, "ctrl_type"));
    rec.AutoCredit = row["auto_credit"].toInt();
    rec.UseLevel = text(row, "use_level");
    rec.DevGoodsId = row["dev_goods_id"].toInt();
    rec.MainDeviceId = row["main_device_id"].toInt();
    rec.MainLimitTimes = row["main_limit_times"].toInt();

    // A serial that does not parse does not stop the load: the device keeps its slot with Sn 0 and
    // its text in ReaderSn.
    uint32_t sn = 0;
    if (parseReaderSn(readerSn, sn)) {
        rec.Sn = sn;
    } else {
        rec.Sn = 0;
        core::WriteLog(core::LogKind::Data,
                       std::string(LOAD_LABEL) + "'$" + readerSn + "' is not a valid integer value", true, true);
    }

    rec.ReaderSn = readerSn;
    rec.DisplayAngle = low16(row["display_angle"].toInt64());
    rec.ReaderActive = row["reader_active"].toInt();
    rec.UseScore = text(row, "use_score");
    rec.ShortNoText = text(row, "short_no");
    rec.LastTransSn = row["last_trans_sn"].toInt();
    // An empty short_no has two fallbacks: ShortNo took the serial above, while ShortNoText takes
    // the slot number with at least four digits, so slot 1001 gives "1001".
    if (rec.ShortNoText.empty()) {
        char number[16];
        std::snprintf(number, sizeof number, "%-4.4d", static_cast<int>(slot));
        rec.ShortNoText = number;
    }

    rec.Lang = langFromDfLang(row["df_lang"].toText());
    // Integer halving: 30 gives 15, while 0 and 1 both give 0 and take the default of 20 below.
    rec.InCoinSpeed = row["in_coin_speed"].toInt() / 2;
    rec.OutTicketSpeed = row["out_ticket_speed"].toInt();

    rec.OutDrivePot = text(row, "out_drive_pot");
    rec.OutCountPot = text(row, "out_count_pot");
    rec.WelcomeStr = text(row, "welcome_str");
    rec.BaseLocation = text(row, "base_location");
    rec.SimcardCcid = text(row, "simcard_ccid");

    // Checked against the control type of the row, before the class turns rides into gates.
    rec.GroupSplitTime = low16(row["group_split_time"].toInt64());
    if (rec.GroupSplitTime < 1)
        rec.GroupSplitTime = 1;
    // For a G row the minimum is 2: a stored 0 is first raised to 1 and then to 2, while 3 stays.
    if (rec.CtrlType == "G" && rec.GroupSplitTime <= 2)
        rec.GroupSplitTime = 2;

    if (rec.InCoinSpeed < 1)
        rec.InCoinSpeed = 20;
    if (rec.OutTicketSpeed == 0)
        rec.OutTicketSpeed = 20;

    const std::string &shopName = shopNameOf(shops, rec.ShopSlot);
    if (rec.WelcomeStr.empty())
        rec.WelcomeStr = shopName;
    if (rec.Remark.empty())
        rec.Remark = shopName;

    rec.DeviceClassId = row["device_class_id"].toInt();
    const std::string cls = deviceClass(rec.CtrlType, row["device_class_no"].toText());
    // DevKind 3 is shared by several classes, so KindCode tells them apart: sellcoin gives 3 and
    // "1", savecoin 3 and "3". Bigride and playarea share "4" but differ in DevKind, 3 and 4. An
    // unlisted class keeps 0 and "0".
    rec.DevKind = 0;
    rec.KindCode = "0";
    if (cls == "giftmach") {
        rec.DevKind = 1;
    } else if (cls == "sellcoin" || cls == "sellticket" || cls == "sellcard") {
        rec.DevKind = 3;
        rec.KindCode = "1";
    } else if (cls == "saveticket") {
        rec.DevKind = 3;
        rec.KindCode = "2";
    } else if (cls == "savecoin") {
        rec.DevKind = 3;
        rec.KindCode = "3";
    } else if (isGateClass(cls)) {
        rec.DevKind = (cls == "playarea" || cls == "p") ? 4 : 3;
        rec.KindCode = "4";
        if (rec.CtrlType != "E")
            rec.CtrlType = "G";
    }

    rec.OrderOnSignOn = 0;
    rec.SignOnFlag = 1;
    rec.PayoutSort = low16(row["payout_sort"].toInt64());

    // The column only decides whether the row's bonus is taken; the enable field then becomes 1
    // whatever the row says. With 0 in the column, Btn2Bonus keeps what the record held.
    rec.Btn2Enable = row["btn2_enable"].toInt();
    if (rec.Btn2Enable != 0)
        rec.Btn2Bonus = row["btn2_bonus"].toInt();
    rec.Btn2Enable = 1;
    rec.Btn2Multi = 1;

    rec.AmountBal = row["amount_bal"].toInt();
    rec.GateInTicket = row["gate_in_ticket"].toInt();
    rec.GateInCoin = row["gate_in_coin"].toInt();
    // Has to follow the class step that sets KindCode. For these classes gate_in replaces the
    // amount_bal just read, also when CtrlType is E.
    if (rec.KindCode == "4")
        rec.AmountBal = row["gate_in"].toInt();

    rec.Goods2Count = 12;
    if (rec.CtrlType == "G") {
        for (size_t i = 0; i < std::size(GATE_BAL_KEYS); ++i) {
            rec.BalKey[i] = GATE_BAL_KEYS[i];
            rec.BalName[i] = GATE_BAL_KEYS[i];
        }
    }
}

// Must run after fillDeviceFromRow, which sets AutoCredit. With AutoCredit 1 the fixed entry takes
// index 0 at 0.0 coins, which leaves room for 15 rows of the 16; Goods2Num counts the fixed entry
// too.
void fillGoodsListB(core::TMachRec &rec, const DbResult &rows)
{
    size_t entry = 0;
    if (rec.AutoCredit == 1) {
        rec.Goods2Id[0] = 0;
        rec.Goods2Code[0] = AUTO_CREDIT_GOODS;
        rec.Goods2Coin[0] = 0.0;
        entry = 1;
    }
    for (const DbRow &row : rows) {
        if (entry >= core::DEVICE_GOODS_ENTRIES)
            break;
        rec.Goods2Id[entry] = row["goods_id"].toInt();
        rec.Goods2Code[entry] = core::trimmedText(row["goods_name"].toText());
        rec.Goods2Coin[entry] = row["coin"].toDouble();
        ++entry;
    }
    rec.Goods2Num = static_cast<int32_t>(entry);
}

void fillGoodsListA(core::TMachRec &rec, const DbResult &rows)
{
    size_t entry = 0;
    for (const DbRow &row : rows) {
        if (entry >= core::DEVICE_GOODS_ENTRIES)
            break;
        rec.GoodsId[entry] = row["goods_id"].toInt();
        rec.GoodsCode[entry] = core::trimmedText(row["goods_name"].toText());
        rec.GoodsName[entry] = core::trimmedText(row["goods_desc"].toText());
        rec.GoodsMoney[entry] = row["money"].toDouble();
        rec.GoodsCoin[entry] = row["coin"].toDouble();
        ++entry;
    }
    rec.GoodsCount = static_cast<int32_t>(entry);
}

bool FindWifiDeviceByID(const core::SharedTables &tables, uint32_t sn, int32_t &slot, uint8_t &flag,
                        std::string &readerNo)
{
    flag = 0;
    const int32_t last = std::min(tables.DeviceCount, core::LAST_RESET_SLOT);
    for (int32_t i = core::FIRST_DEVICE_SLOT; i <= last; ++i) {
        const core::TMachRec &rec = tables.MachTable[static_cast<size_t>(i)];
        if (rec.Sn == sn) {
            slot = i;
            readerNo = rec.ReaderNo;
            return true;
        }
    }
    slot = -1;
    readerNo.clear();
    return false;
}

TdmMySQLQY::MachineLoadResult TdmMySQLQY::ReloadMachineData(bool keep)
{
    PrepareDeviceReload(true);
    return LoadMachineData(keep);
}

TdmMySQLQY::MachineLoadResult TdmMySQLQY::LoadMachineData(bool keep)
{
    MachineLoadResult result;
    // m_lastRowsRead is updated only at the end of this method, so a load that fails still reports
    // the earlier count.
    result.rowsRead = m_lastRowsRead;

    // These two catch their database errors themselves and report nothing back, so such a failure
    // in either does not end the load.
    LoadListMqttSN2MachSN(std::string());
    ResetUnuseDeviceAddr();

    const std::vector<int32_t> orgIds = parseOrgIdList(m_tables.ShopOrgIdList);
    if (orgIds.empty()) {
        core::WriteLog(core::LogKind::Data, std::string(LOAD_LABEL) + "no shop in ShopOrgIdList", true, true);
        return result;
    }
    const std::string inList = placeholderList(orgIds.size());
    const std::vector<DbValue> orgValues(orgIds.begin(), orgIds.end());

    DbResult devices;
    std::vector<GateGoods> goods;
    try {
        DbQuery query(ConnMain);
        devices = query.open(std::string(SELECT_DEVICES) + inList + SELECT_DEVICES_TAIL, orgValues);
        // goods gets one element per row that will be loaded, and its size later marks where the
        // free slots begin.
        const size_t loaded = std::min<size_t>(devices.size(), core::MAX_LOADED_DEVICES);
        goods.resize(loaded);
        for (size_t i = 0; i < loaded; ++i) {
            const DbRow &row = devices[i];
            if (loadedCtrlType(row["ctrl_type"].toText(), row["device_class_no"].toText()) != "G")
                continue;
            // The device id is first because device_id = ? stands before the IN list: for orgs
            // 1001 and 1002 the values are the device id, 1001, 1002.
            std::vector<DbValue> params{row["device_id"].toInt()};
            params.insert(params.end(), orgValues.begin(), orgValues.end());
            goods[i].gate = true;
            goods[i].listB = query.open(std::string(SELECT_GOODS_B) + inList + SELECT_GOODS_B_TAIL, params);
            goods[i].listA = query.open(std::string(SELECT_GOODS_A) + inList + SELECT_GOODS_A_TAIL, params);
        }
    } catch (const std::exception &e) {
        logDbError(LOAD_LABEL, e.what());
        return result;
    }

    try {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        core::TMachTable &table = m_tables.MachTable;

        std::map<DeviceKey, int32_t> previous;
        const int32_t previousEnd = std::min(m_tables.DeviceCount, core::LAST_RESET_SLOT);
        // DeviceCount is one past the last loaded slot, so the end is exclusive. If a key occurs
        // twice, emplace keeps the first slot.
        for (int32_t slot = core::FIRST_DEVICE_SLOT; slot < previousEnd; ++slot) {
            const core::TMachRec &rec = table[static_cast<size_t>(slot)];
            previous.emplace(DeviceKey(rec.Id, rec.ReaderSn), slot);
        }

        const double now = core::NowDateTime();
        std::vector<core::TMachRec> image(core::LAST_RESET_SLOT - core::FIRST_DEVICE_SLOT + 1);
        for (size_t i = 0; i < image.size(); ++i) {
            core::TMachRec &rec = image[i];
            if (i >= goods.size()) {
                core::resetSlotForLoad(rec, false, now);
                continue;
            }
            const DbRow &row = devices[i];
            const auto found = previous.find(DeviceKey(row["id"].toInt(), text(row, "reader_sn")));
            const bool known = found != previous.end();
            if (known) {
                // Copied, not moved, since the table must stay intact until the image is complete.
                rec = table[static_cast<size_t>(found->second)];
                previous.erase(found); // a duplicate row starts afresh
            }
            // keep reaches the reset only for a device found in the old table; a new one has no
            // state to keep. The reset must precede fillDeviceFromRow, or it could clear values
            // just taken from the row.
            core::resetSlotForLoad(rec, known && keep, now);
            const int32_t slot = core::FIRST_DEVICE_SLOT + static_cast<int32_t>(i);
            fillDeviceFromRow(rec, slot, row, m_tables.ShopConfigTable);
            if (goods[i].gate) {
                rec.GoodsReqCounter = 2;
                fillGoodsListB(rec, goods[i].listB);
                fillGoodsListA(rec, goods[i].listA);
            }
        }

        for (size_t i = 0; i < image.size(); ++i)
            table[static_cast<size_t>(core::FIRST_DEVICE_SLOT) + i] = std::move(image[i]);
        // Three rows give 1004, with slots 1001 to 1003 in use.
        m_tables.DeviceCount =
            std::min(core::FIRST_DEVICE_SLOT + static_cast<int32_t>(devices.size()), core::MAX_DEVICE_COUNT);
    } catch (const std::exception &e) {
        logDbError(LOAD_LABEL, e.what());
        return result;
    }

    // Counts the rows of the query, including those past MAX_LOADED_DEVICES that got no slot.
    m_lastRowsRead = static_cast<int32_t>(devices.size());
    result.loaded = true;
    result.rowsRead = m_lastRowsRead;
    return result;
}

} // namespace storage
