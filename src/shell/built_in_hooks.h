// The hooks whose operations are fixed here, not by a later service: the scheduler jobs that
// do nothing on this system and the switched-off cloud calls that answer at once, and
// LoadCloudParams, which marks the message-queue settings usable. The running centre fills
// them once (CentreWiring); a service built later may set its own in their place.
// Window thread.
#pragma once

#include "shell/centre_services.h"

namespace shell {

// MarkOfflineWifiDevices, MemberSyncTimer, UploadMembersToCloud, UploadDataToCloud: nothing.
// QueryPosOrder: false at once, the pay type left as it was (the order query is switched
// off). IsCloudApiAlive: false at once, no request (switched off). LoadCloudParams: clears
// MqParamError of data and reports success (the set-up server fetch it stands for does not
// exist), so the cloud configuration job loads the queue settings once.
void fillBuiltInHooks(CentreHooks &hooks, IDataModule &data);
void clearBuiltInHooks(CentreHooks &hooks);

} // namespace shell
