// The QR image download of command 1: the piece service of sub-commands 2..43 (32 bytes of
// the device's pay QR image each), the pay URL halves of sub-commands 51 and 52, the offer
// test of the sign-on and the operator's download controls (QrDownloadControls).
// Window thread only; the caller holds SharedTables::dataLock.
#pragma once

#include <cstdint>
#include <string>

#include "core/shared_tables.h"
#include "devices/frame_reply.h"
#include "devices/v2_cmd01_service.h"
#include "storage/system_params.h"

namespace devices {

constexpr uint8_t QR_FIRST_PIECE = 2;
constexpr uint8_t QR_LAST_PIECE = 43;
constexpr uint8_t QR_URL_FIRST_HALF = 51;
constexpr uint8_t QR_URL_SECOND_HALF = 52;
constexpr size_t QR_PIECE_BYTES = 32;

class QrDownloadService
{
public:
    QrDownloadService(core::SharedTables &tables, FrameReplyBuffers &buffers, const storage::SystemParamGlobals &params,
                      DeviceServiceState &state);

    // Sub-commands 2..43, 51 and 52 of the known device in slot: fills V2Reply; false for any
    // other sub-command or slot.
    bool handle(uint8_t sub, int16_t slot);

    // The pay URL of a device id text (8 upper-case hex digits).
    std::string payUrl(const std::string &deviceIdText) const;

private:
    void piece(uint8_t sub, core::TMachRec &dev);
    void urlHalf(uint8_t sub, core::TMachRec &dev);

    core::SharedTables &m_tables;
    FrameReplyBuffers &m_buffers;
    const storage::SystemParamGlobals &m_params;
    DeviceServiceState &m_state;
};

// The operator's controls of the QR download panel, without widgets. Counts given by the
// operator that are not above 0 become 12.
class QrDownloadControls
{
public:
    QrDownloadControls(core::SharedTables &tables, storage::SystemParamGlobals &params);

    // chxDownloadBar, UpDownNum: the switch and the count of parallel downloads.
    void setEnabled(bool on, int32_t count);
    void setCount(int32_t count);
    // edDownNum on leaving: a decimal text sets the count (12 below 1); other text changes
    // nothing. The count applied, or -1 when nothing changed.
    int32_t setCountText(const std::string &text);
    // edtDownloadList on leaving: a loaded device downloads again when its id text occurs in
    // the list, else it counts as served.
    void markListed(const std::string &listText);
    // RzButton2 ("仅下载列表"): an empty list only switches the download on.
    void downloadListOnly(const std::string &listText);
    // RzButton3 ("全部下载"): every loaded device downloads again; the download is switched on.
    void downloadAll();

private:
    core::SharedTables &m_tables;
    storage::SystemParamGlobals &m_params;
};

constexpr int32_t QR_DEFAULT_DOWNLOAD_COUNT = 12;

} // namespace devices
