// Start values of the shared records: GiftParamDefaults, BuildApList, InitOrderFieldLists.
#include "core/shared_records.h"

#include <cstdio>

namespace core {

// Gives the shared records their start values: the gift-machine parameters, the access points and
// the order field lists. The two name tables are copied into the lists as they stand, and a value
// belongs to the name at the same position, so inserting or moving a name shifts the meaning of
// the positions after it. The functions change the passed records in place and take no lock
// themselves.
const std::array<const char *, ORDER_FIELD_COUNT> ORDER_FIELD_NAMES = {
    "iden_id",
    "order_no",
    "order_type",
    "order_status",
    "order_create_time",
    "order_finished_time",
    "qc_type",
    "shop_id",
    "buyer_id",
    "buyer_open_id",
    "buyer_card_no",
    "pos_type",
    "pos_id",
    "notify_status",
    "notify_time",
    "notify_sendnum",
    "pay_status",
    "pay_type",
    "pay_order_no",
    "pay_time",
    "exchange_code",
    "exchange_add_time",
    "exchanged",
    "exchanged_time",
    "exchanged_no",
    "delete_status",
    "delete_time",
    "tol_goods_num",
    "tol_goods_amount",
    "tol_goods_coin",
    "tol_goods_ticket",
    "tol_goods_score",
    "discount_amount",
    "discount_desc",
    "order_amount",
    "pay_coupon_amount",
    "pay_coupon_desc",
    "pay_amount",
    "broker_id",
    "broker_type",
    "broker_amount",
    "goods_lists",
    "unionid",
};

// The size is fixed in the header: one name too many does not compile, but one too few leaves a
// null pointer at the end, from which InitOrderFieldLists would build a string.
const std::array<const char *, ORDER_GOODS_FIELD_COUNT> ORDER_GOODS_FIELD_NAMES = {
    "shop_id",         "order_no",       "goods_id",         "goods_no",        "goods_name",
    "goods_desc",      "goods_type",     "goods_sort",       "goods_basenum",   "goods_unit",
    "goods_price",     "goods_coin",     "goods_ticket",     "goods_score",     "goods_num",
    "goods_price_sum", "goods_coin_sum", "goods_ticket_sum", "goods_score_sum", "goods_parent_id",
};

// Sets each field of the record, so nothing of its earlier content remains; a field added to the
// struct needs a line here too.
void setGiftParamDefaults(TDevGiftParam &params)
{
    params.Music = 1;
    params.CoinNums = 2;
    params.Times = 3;
    params.PlayTime = 45;
    params.CanEmpty = 1;
    params.PlayMode = 3;
    params.WinRate = 123;
    params.StrongPower = 45.67;
    params.WeakPower = 8.93;
    params.StrongTime = 2.63;
    params.ToWeakAtTop = 1;
    params.PoweronNoClear = 1;
    params.BonusEvery = 10;
}

void BuildApList(TAPTable &table, const std::string &networkPrefix)
{
    for (TAPRecord &ap : table) {
        // Resetting whole records lets a repeated call also clear entries 25 to 29, which the
        // second loop does not touch.
        ap = TAPRecord();
        ap.FailCount = AP_START_FAIL_COUNT;
    }
    for (size_t i = 0; i < AP_USED_ENTRIES; ++i) {
        TAPRecord &ap = table[i];
        // i = 0 gives "AP01" with host 51, i = 24 gives "AP25" with host 75.
        const int host = AP_FIRST_HOST + static_cast<int>(i);
        char name[8];
        std::snprintf(name, sizeof(name), "AP%02d", static_cast<int>(i + 1));
        ap.InUse = 1;
        ap.Name = name;
        // No separator is added, so the prefix must end with its dot.
        ap.Ip = networkPrefix + std::to_string(host);
        ap.Label = std::to_string(host);
    }
}

void InitOrderFieldLists(OrderFieldLists &lists)
{
    lists.OrderFieldNames.assign(ORDER_FIELD_NAMES.begin(), ORDER_FIELD_NAMES.end());
    lists.OrderFieldValues.clear();
    // Clears list 0 as well, so its names are filled in after this loop.
    for (TStringList &goods : lists.OrderGoodsLists)
        goods.clear();
    lists.OrderGoodsLists[0].assign(ORDER_GOODS_FIELD_NAMES.begin(), ORDER_GOODS_FIELD_NAMES.end());
}

void FreeOrderFieldLists(OrderFieldLists &lists)
{
    // The field names go too; InitOrderFieldLists must run again before the lists are used.
    lists = OrderFieldLists();
}

} // namespace core
