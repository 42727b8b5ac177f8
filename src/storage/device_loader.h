// Pieces of the device table loader that need no database: the row conversion of
// vw_x_device_list into a slot, the gate goods lists, the org-id list as bound values,
// and FindWifiDeviceByID. TdmMySQLQY::LoadMachineData (device_loader.cpp) runs them.
// Plain functions; the caller owns the record or holds SharedTables::dataLock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/mach_table.h"
#include "core/shop_table.h"
#include "storage/db_query.h"

namespace core {
struct SharedTables;
}

namespace storage {

// The org ids of ShopOrgIdList ("1001, 1002"): one value per decimal entry, blanks around
// an entry ignored; an entry that is no number is dropped.
std::vector<int32_t> parseOrgIdList(const std::string &list);

// "?, ?, ?" for count bound values of an IN list.
std::string placeholderList(size_t count);

// reader_sn read as a hexadecimal number that fits 32 bits (either case, leading zeros
// allowed); false for an empty text, another character or a larger value.
bool parseReaderSn(const std::string &text, uint32_t &sn);

// Language kind of a df_lang text: "" 0, "zh-CN" 2, "zh-TW" 3, "en..." 1, anything else 0
// (exact, case-sensitive).
int32_t langFromDfLang(const std::string &dfLang);

// The CtrlType a device of this ctrl_type and device_class_no ends up with: trimmed and
// upper-case, "G" for big rides and play areas unless it is "E". Gates ("G") get goods lists.
std::string loadedCtrlType(const std::string &ctrlType, const std::string &deviceClassNo);

// Sets the configuration fields of slot's record from one vw_x_device_list row; rec has had
// its load reset. shops gives ShopSlot and the shop name that an empty welcome text and
// remark take. A reader_sn that is not hexadecimal gives Sn 0 and one "Load MachineData "
// log line. Throws DbError when the row lacks a column or a cell does not convert.
void fillDeviceFromRow(core::TMachRec &rec, int32_t slot, const DbRow &row, const core::TShopConfigTable &shops);

// Goods list B from the devices_goods_use rows (goods_id, goods_name, coin), after the
// automatic-deduction entry when AutoCredit is 1; at most 16 entries in all.
void fillGoodsListB(core::TMachRec &rec, const DbResult &rows);
// Goods list A from the vw_x_devices_goods rows (goods_id, goods_name, goods_desc, money,
// coin); at most 16 entries. Entries past the count keep what they held (both lists).
void fillGoodsListA(core::TMachRec &rec, const DbResult &rows);

// Scans slots 1001..DeviceCount for the first whose Sn is sn: slot and ReaderNo of it, or
// -1 and an empty text; flag is always 0. Caller holds the data lock or is the window thread.
bool FindWifiDeviceByID(const core::SharedTables &tables, uint32_t sn, int32_t &slot, uint8_t &flag,
                        std::string &readerNo);

} // namespace storage
