// The QR image download of command 1 and the operator's download controls.
#include "devices/qr_download.h"

#include <algorithm>
#include <charconv>

#include "core/mach_table.h"
#include "core/utils.h"
#include "devices/qr_image.h"
#include "lang/codepage.h"

namespace devices {

namespace {

// Answers a device's requests for its pay QR image or pay URL by writing one 32-byte part into the
// shared V2 reply, and lets the operator choose which devices download. handle checks the slot and
// the sub-command, then piece serves the image from the device's QrBuffer while urlHalf serves the
// URL text. The two classes meet in the device table: QrSent is 0 while a device still has to
// download, set to 1 after its last piece, and rewritten by the operator's controls.
constexpr size_t TEXT_START = FRAME_RESULT; // the URL halves start on the result byte
constexpr size_t TEXT_BYTES = 32;

bool loadedDevice(const core::TMachRec &dev)
{
    return dev.ReaderNo != core::FREE_SLOT_READER_NO;
}

template <typename Fn> void forEachLoadedDevice(core::SharedTables &tables, Fn fn)
{
    // DeviceCount is used as the last slot, inclusive, and capped at the table's last index so
    // that a larger count cannot run past the table.
    const int32_t last = std::min<int32_t>(tables.DeviceCount, static_cast<int32_t>(tables.MachTable.size()) - 1);
    for (int32_t slot = core::FIRST_DEVICE_SLOT; slot <= last; ++slot)
        if (loadedDevice(tables.MachTable[slot]))
            fn(tables.MachTable[slot]);
}

int32_t countOrDefault(int32_t count)
{
    return count > 0 ? count : QR_DEFAULT_DOWNLOAD_COUNT;
}

} // namespace

QrDownloadService::QrDownloadService(core::SharedTables &tables, FrameReplyBuffers &buffers,
                                     const storage::SystemParamGlobals &params, DeviceServiceState &state)
    : m_tables(tables), m_buffers(buffers), m_params(params), m_state(state)
{
}

std::string QrDownloadService::payUrl(const std::string &deviceIdText) const
{
    return GetDevicePayURL(m_params.DeviceWebUrl, deviceIdText);
}

bool QrDownloadService::handle(uint8_t sub, int16_t slot)
{
    if (slot < core::FIRST_DEVICE_SLOT || slot >= static_cast<int32_t>(m_tables.MachTable.size()))
        return false;
    auto &dev = m_tables.MachTable[slot];
    if (!loadedDevice(dev))
        return false;
    if (sub >= QR_FIRST_PIECE && sub <= QR_LAST_PIECE) {
        piece(sub, dev);
        return true;
    }
    if (sub == QR_URL_FIRST_HALF || sub == QR_URL_SECOND_HALF) {
        urlHalf(sub, dev);
        return true;
    }
    return false;
}

void QrDownloadService::piece(uint8_t sub, core::TMachRec &dev)
{
    m_state.QrIdleCount = 0;
    // The first piece renders anew, so a download starts from the current URL; later pieces reuse
    // the buffer and so come from the same image. The size test keeps the copy below within the
    // buffer.
    if (!dev.QrBuffer || dev.QrBuffer->size() != QR_IMAGE_SIZE || sub == QR_FIRST_PIECE) {
        m_state.qrDownloadBegan(dev.Sn);
        const QrImage image = MakeDevicePayQRImage(m_params.DeviceWebUrl, core::snHexText(dev.Sn), std::string());
        dev.QrBuffer = std::make_shared<std::vector<uint8_t>>(image.begin(), image.end());
    }
    auto &f = m_buffers.V2Reply.frame;
    // Piece 2 starts at byte 0, piece 3 at 32 and piece 43 at 1312, ending at 1343; the 8 bytes
    // after that are zero padding of the image.
    const size_t from = QR_PIECE_BYTES * static_cast<size_t>(sub - QR_FIRST_PIECE);
    for (size_t i = 0; i < QR_PIECE_BYTES; ++i)
        f.set(FRAME_RESULT + i, (*dev.QrBuffer)[from + i]);
    if (sub == QR_LAST_PIECE && dev.QrSent == 0) {
        m_state.qrDownloadEnded(dev.Sn);
        dev.QrSent = 1;
    }
}

void QrDownloadService::urlHalf(uint8_t sub, core::TMachRec &dev)
{
    m_state.qrDownloadBegan(dev.Sn);
    // A later image piece finds no buffer and renders again.
    dev.QrBuffer.reset();
    const std::string url = lang::utf8ToGbk(payUrl(core::snHexText(dev.Sn)));
    auto &f = m_buffers.V2Reply.frame;
    auto put = [&f](const std::string &text) {
        for (size_t i = 0; i < text.size() && i < TEXT_BYTES; ++i)
            f.set(TEXT_START + i, static_cast<uint8_t>(text[i]));
    };
    if (sub == QR_URL_FIRST_HALF)
        put(url.substr(0, TEXT_BYTES));
    else if (url.size() > TEXT_BYTES)
        put(url.substr(TEXT_BYTES, TEXT_BYTES));
}

QrDownloadControls::QrDownloadControls(core::SharedTables &tables, storage::SystemParamGlobals &params)
    : m_tables(tables), m_params(params)
{
}

void QrDownloadControls::setEnabled(bool on, int32_t count)
{
    m_params.QrDownloadEnabled = on ? 1 : 0;
    m_params.QrDownloadCount = countOrDefault(count);
}

void QrDownloadControls::setCount(int32_t count)
{
    m_params.QrDownloadCount = countOrDefault(count);
}

int32_t QrDownloadControls::setCountText(const std::string &text)
{
    const std::string t = core::trimmedText(text);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The whole trimmed text must be a number that fits: "12x", an empty text and an overflowing
    // number give -1, while "0" and "-3" parse and become 12.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        return -1;
    m_params.QrDownloadCount = value < 1 ? QR_DEFAULT_DOWNLOAD_COUNT : value;
    return m_params.QrDownloadCount;
}

void QrDownloadControls::markListed(const std::string &listText)
{
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    forEachLoadedDevice(m_tables, [&listText](core::TMachRec &dev) {
        dev.QrSent = listText.find(core::snHexText(dev.Sn)) != std::string::npos ? 0 : 1;
    });
}

void QrDownloadControls::downloadListOnly(const std::string &listText)
{
    if (!core::trimmedText(listText).empty())
        markListed(listText);
    m_params.QrDownloadEnabled = 1;
}

void QrDownloadControls::downloadAll()
{
    {
        // The lock covers the marks only and is released before the switch is set.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        forEachLoadedDevice(m_tables, [](core::TMachRec &dev) { dev.QrSent = 0; });
    }
    m_params.QrDownloadEnabled = 1;
}

} // namespace devices
