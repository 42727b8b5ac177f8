// FindShopConfig and the ShopOrgIdList text.
#include "core/shop_table.h"

namespace core {

// Finds shops by org id and joins the ids in use into one text; a lookup result of 0 can mean slot
// 0 or no match.
int32_t FindShopConfig(const TShopConfigTable &table, int32_t orgId)
{
    for (int slot = 0; slot < SHOP_SLOTS_USED; ++slot) {
        if (table[slot].OrgId == orgId)
            return slot;
    }
    return 0;
}

std::string buildShopOrgIdList(const TShopConfigTable &table)
{
    std::string list;
    for (int slot = 0; slot < SHOP_SLOTS_USED; ++slot) {
        if (table[slot].OrgId <= 0)
            continue;
        // Ids 7, 0 and 12 give "7, 12".
        if (!list.empty())
            list += ", ";
        list += std::to_string(table[slot].OrgId);
    }
    return list;
}

} // namespace core
