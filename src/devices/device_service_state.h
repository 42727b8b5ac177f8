// DeviceServiceState: the QR download counters that the sign-on offer, the piece service and
// the scheduler's idle reset share. Window thread only.
#pragma once

#include <cstdint>

namespace devices {

struct DeviceServiceState
{
    int32_t QrDownloadsActive = 0;
    int32_t QrIdleCount = 0; // main counts since the last QR download activity
};

} // namespace devices
