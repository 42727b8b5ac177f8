// Shared records besides the device, shop and member tables: the gift-machine parameters
// TDevGiftParam (and the values set into GiftParamDefaults), the access points TAPRecord with
// BuildApList, and the order field lists with InitOrderFieldLists.
// Plain data; the owner (SharedTables) decides which thread touches them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace core {

struct TDevGiftParam
{
    int16_t Music = 0;
    int16_t CoinNums = 0;
    int16_t Times = 0;
    int16_t PlayTime = 0;
    int16_t CanEmpty = 0;
    int16_t PlayMode = 0;
    uint16_t WinRate = 0;
    double StrongPower = 0.0;
    double WeakPower = 0.0;
    double StrongTime = 0.0;
    int16_t ToWeakAtTop = 0;
    int16_t PoweronNoClear = 0;
    int16_t BonusEvery = 0;
};

// The values the main window puts into GiftParamDefaults while it is created.
void setGiftParamDefaults(TDevGiftParam &params);

struct TAPRecord
{
    int16_t InUse = 0;
    std::string Name;
    std::string Ip;
    std::string Label;
    int32_t FailCount = 0;
};

constexpr size_t AP_TABLE_SIZE = 30;
constexpr size_t AP_USED_ENTRIES = 25;
constexpr int AP_FIRST_HOST = 51; // entries 0..24 get host numbers 51..75
constexpr int AP_START_FAIL_COUNT = 10;
constexpr const char *DEFAULT_AP_NETWORK_PREFIX = "192.168.1.";

using TAPTable = std::array<TAPRecord, AP_TABLE_SIZE>;

// Resets all 30 entries (not in use, texts empty, FailCount 10) and fills the first 25:
// "AP01".."AP25", Ip networkPrefix + 51..75, Label the host number ("51".."75").
void BuildApList(TAPTable &table, const std::string &networkPrefix = DEFAULT_AP_NETWORK_PREFIX);

using TStringList = std::vector<std::string>;

constexpr size_t ORDER_FIELD_COUNT = 43;
constexpr size_t ORDER_GOODS_FIELD_COUNT = 20;
constexpr size_t ORDER_GOODS_LIST_COUNT = 17; // list 0 the goods field names, 1..16 goods lines

// The field names of a web order and of one of its goods lines, in list order.
extern const std::array<const char *, ORDER_FIELD_COUNT> ORDER_FIELD_NAMES;
extern const std::array<const char *, ORDER_GOODS_FIELD_COUNT> ORDER_GOODS_FIELD_NAMES;

// One cloud order's fields: entry k of OrderFieldValues is the value of OrderFieldNames[k],
// entry k of OrderGoodsLists[n] the value of goods field k of goods line n.
struct OrderFieldLists
{
    TStringList OrderFieldNames;
    TStringList OrderFieldValues;
    std::array<TStringList, ORDER_GOODS_LIST_COUNT> OrderGoodsLists;
};

// Fills OrderFieldNames with the 43 names and list 0 of OrderGoodsLists with the 20 goods
// field names; the values and goods lines 1..16 start empty.
void InitOrderFieldLists(OrderFieldLists &lists);

// The shutdown's release of the 19 lists: all of them empty afterwards.
void FreeOrderFieldLists(OrderFieldLists &lists);

} // namespace core
