/*
 * Fills seven centre hooks with fixed operations, so that calling them no longer logs a missing
 * service, and empties the same seven again.
 */
#include "shell/built_in_hooks.h"

#include "core/member_sync.h"

namespace shell {

void fillBuiltInHooks(CentreHooks &hooks, IDataModule &data)
{
    hooks.MarkOfflineWifiDevices.set([] {});
    hooks.MemberSyncTimer.set([] { core::MemberSyncTimer(); });
    hooks.UploadMembersToCloud.set([] { core::UploadMembersToCloud(); });
    hooks.UploadDataToCloud.set([] { core::UploadDataToCloud(); });
    hooks.QueryPosOrder.set([](const std::string &, const std::string &, std::string &) { return false; });
    hooks.IsCloudApiAlive.set([] { return false; });
    // The hook keeps a reference to data, so data must outlive it or the hooks must be cleared
    // first.
    hooks.LoadCloudParams.set([&data] {
        data.setMqParamError(0);
        return true;
    });
}

void clearBuiltInHooks(CentreHooks &hooks)
{
    // An empty function makes available() false again.
    hooks.MarkOfflineWifiDevices.set({});
    hooks.MemberSyncTimer.set({});
    hooks.UploadMembersToCloud.set({});
    hooks.UploadDataToCloud.set({});
    hooks.QueryPosOrder.set({});
    hooks.IsCloudApiAlive.set({});
    hooks.LoadCloudParams.set({});
}

} // namespace shell
