// DeviceServiceState: the QR download counters that the sign-on offer, the piece service and
// the scheduler's idle reset share. QrDownloadsActive counts the devices whose download
// began and has not ended: a device counts once however often it starts over.
// Window thread only.
#pragma once

#include <cstdint>
#include <unordered_set>

namespace devices {

struct DeviceServiceState
{
    int32_t QrDownloadsActive = 0;
    int32_t QrIdleCount = 0; // main counts since the last QR download activity

    // A device's download began: counted unless it already is.
    void qrDownloadBegan(uint32_t serial)
    {
        if (m_qrActive.insert(serial).second)
            ++QrDownloadsActive;
    }
    // A device's download ended (its last piece): no longer counted.
    void qrDownloadEnded(uint32_t serial)
    {
        if (m_qrActive.erase(serial) != 0 && QrDownloadsActive > 0)
            --QrDownloadsActive;
    }
    // The idle reset: downloads abandoned halfway no longer block new offers.
    void resetQrDownloads()
    {
        m_qrActive.clear();
        QrDownloadsActive = 0;
        QrIdleCount = 0;
    }

private:
    std::unordered_set<uint32_t> m_qrActive;
};

} // namespace devices
