// SharedTables helpers.
#include "core/shared_tables.h"

namespace core {

void SharedTables::rebuildShopOrgIdList()
{
    ShopOrgIdList = buildShopOrgIdList(ShopConfigTable);
}

} // namespace core
