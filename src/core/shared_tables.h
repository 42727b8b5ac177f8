// SharedTables: the one object, created at start, that owns the shared state: MachTable and
// DeviceCount, ShopConfigTable, HostIdTable, ShopOrgIdList, MemberTable (+ MemberCache), GiftParamDefaults,
// APTable, the order field lists, IdCardFlag, CurrentUserId, CtrlHostId and StartupParams.
// Threads: the window thread owns it; the HTTP server's threads and the STOMP workers touch
// the tables only while holding dataLock, which the window thread takes for its own
// multi-step work on them (a device load, a booking).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/data_lock.h"
#include "core/mach_table.h"
#include "core/member_cache.h"
#include "core/member_table.h"
#include "core/shared_records.h"
#include "core/shop_table.h"
#include "core/startup_params.h"

namespace core {

// About 10 MB: create it on the heap (std::make_unique<SharedTables>()). Not copyable.
struct SharedTables
{
    SharedTables() = default;
    SharedTables(const SharedTables &) = delete;
    SharedTables &operator=(const SharedTables &) = delete;

    TMachTable MachTable;
    int32_t DeviceCount = 0; // 1001 + devices loaded after a load; written only by the loader

    TShopConfigTable ShopConfigTable;
    THostIdTable HostIdTable;
    std::string ShopOrgIdList;

    TMemberTable MemberTable;
    MemberCacheState MemberCache; // index lists and switches of MemberTable (core/member_cache.h)
    TDevGiftParam GiftParamDefaults;
    TAPTable APTable;
    OrderFieldLists OrderFields;

    bool IdCardFlag = false;   // the last mapped card text began with "CC"
    int32_t CurrentUserId = 0; // 0 until the login
    std::string CtrlHostId;    // the computer name, holder of the run lease

    StartupParamTexts StartupParams;

    // The data lock shared by the window thread and the HTTP server's threads.
    DataLock dataLock;

    // ShopOrgIdList := the in-use org ids of shop slots 0..9 (done when the centre starts).
    void rebuildShopOrgIdList();
};

} // namespace core
