// Firmware offer and blocks.
#include "devices/firmware_upgrade.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/log.h"
#include "core/mach_table.h"
#include "core/startup_params.h"
#include "core/utils.h"

namespace devices {

namespace {

// Decides whether a device gets a firmware offer and serves the file block by block.
// FirmwareService takes the fields out of a request frame, asks FirmwareStore and writes the
// answer into the shared reply buffers. The store compares versions for an offer; for blocks it
// reads from a file image held in memory. A request for position 0 ties the device and kind to the
// current image, and later blocks come from that same image.
constexpr uint16_t DEFAULT_APP_VERSION = 1001;
constexpr uint16_t DEFAULT_BMS_VERSION = 2001;
constexpr uint16_t DEFAULT_BMS_CTRL_VERSION = 3001;

uint16_t iniVersion(const core::IniFile &ini, const char *section, uint16_t fallback)
{
    const auto text = ini.value(section, "version");
    if (!text)
        return fallback;
    const std::string t = core::trimmedText(*text);
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The whole trimmed text must be a decimal number up to 65535: "1002" is taken, while "1002b",
    // "-5" and "70000" give the fallback.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || value > 0xFFFF)
        return fallback;
    return static_cast<uint16_t>(value);
}

} // namespace

FirmwareStore::FirmwareStore(std::filesystem::path folder, uint32_t checkValue, std::string digestText)
    : m_folder(std::move(folder)), m_checkValue(checkValue), m_digestText(std::move(digestText))
{
}

std::filesystem::path FirmwareStore::fileOf(uint32_t kind) const
{
    return m_folder / (kind == 2 ? "BMS_CTLtest.bin" : "BMS_test.bin");
}

uint16_t FirmwareStore::offeredVersion(uint32_t kind) const
{
    // The file is read anew on each call, so an edited version.ini counts from the next offer on.
    core::IniFile ini;
    ini.load(m_folder / FIRMWARE_VERSION_FILE); // a missing or unreadable file leaves the defaults
    if (kind == 0)
        return iniVersion(ini, "APP", DEFAULT_APP_VERSION);
    if (kind == 2)
        return iniVersion(ini, "BMS_Ctrl", DEFAULT_BMS_CTRL_VERSION);
    return iniVersion(ini, "BMS", DEFAULT_BMS_VERSION);
}

bool FirmwareStore::CheckCabinetUpgrade(const std::string &, uint32_t kind, uint32_t deviceVersion,
                                        FirmwareOffer &offer) const
{
    // With an error_code the file calls report failure instead of throwing; a file that vanishes
    // before its size is read simply gives no offer.
    std::error_code ec;
    const auto file = fileOf(kind);
    if (!std::filesystem::is_regular_file(file, ec))
        return false;
    const uint16_t version = offeredVersion(kind);
    // An equal version is no upgrade: against an offered 1001, a device at 1000 gets the offer and
    // one at 1001 does not.
    if (deviceVersion >= version)
        return false;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec)
        return false;
    // The offer is filled only after all checks have passed, so a false result leaves the caller's
    // struct as it was.
    offer.version = version;
    offer.size = static_cast<uint32_t>(size);
    offer.checkValue = m_checkValue;
    offer.digestText = m_digestText;
    return true;
}

FirmwareStore::ImagePtr FirmwareStore::currentImage(uint32_t kind)
{
    const auto file = fileOf(kind);
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(file, ec);
    if (ec) {
        // Only the cached image is forgotten; transfers already running hold their own pointer and
        // go on.
        m_loaded.erase(kind);
        return nullptr;
    }
    const auto size = std::filesystem::file_size(file, ec);
    auto &loaded = m_loaded[kind];
    // Time and size must both match for the cached image to be reused; a failed size query forces
    // a reload.
    if (loaded && !ec && loaded->modified == modified && loaded->bytes.size() == size)
        return loaded;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        loaded.reset();
        return nullptr;
    }
    // A reload builds a new image and never alters the old one, because running transfers may
    // still read from it.
    auto image = std::make_shared<FileImage>();
    image->modified = modified;
    image->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    core::WriteLog(core::LogKind::Main,
                   "Load file to stream " + (std::filesystem::path(FIRMWARE_FOLDER) / file.filename()).string(), true,
                   false, "mmDebug");
    loaded = image;
    return loaded;
}

size_t FirmwareStore::ReadUpgradeBlock(const std::string &deviceIdText, uint32_t kind, std::span<uint8_t> dest,
                                       size_t length, size_t position, uint32_t &blockCount)
{
    blockCount = 0;
    if (kind != 1 && kind != 2)
        return 0;
    const auto key = std::make_pair(deviceIdText, kind);
    auto it = m_transfers.find(key);
    // Position 0 takes the current file afresh. A device without a transfer, for example one
    // resuming after a program restart, also gets the current file, whatever position it asks for.
    if (position == 0 || it == m_transfers.end() || !it->second) {
        ImagePtr image = currentImage(kind);
        if (!image) {
            m_transfers.erase(key);
            return 0;
        }
        it = m_transfers.insert_or_assign(key, std::move(image)).first;
    }
    const auto &bytes = it->second->bytes;
    // Must come before the division below, which a zero length would break.
    if (length == 0)
        return 0;
    // For 5000 bytes in blocks of 2048 this gives 3. An exact multiple counts one more, empty
    // block: 4096 bytes also give 3.
    blockCount = static_cast<uint32_t>(bytes.size() / length + 1);
    // Also keeps the subtraction below from wrapping around.
    if (position >= bytes.size())
        return 0;
    const size_t n = std::min({length, dest.size(), bytes.size() - position});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), n, dest.begin());
    return n;
}

// Only references are kept, so the store, buffers and sender must outlive the service.
FirmwareService::FirmwareService(FirmwareStore &store, FrameReplyBuffers &buffers, FrameSender &sender)
    : m_store(store), m_buffers(buffers), m_sender(sender)
{
}

void FirmwareService::offer(const FrameQueue72 &record)
{
    auto &f = m_buffers.V2Reply.frame;
    const auto &in = record.frame;
    f.setResult(0);
    FirmwareOffer offer;
    if (m_store.CheckCabinetUpgrade(core::snHexText(in.sourceId()), in.at(29), in.le16(30), offer)) {
        f.set(29, 1);
        f.setLe16(30, offer.version);
        f.setLe24(32, offer.size);
        f.setLe32(35, offer.checkValue);
    } else {
        // Clears the flag, version, size and check value (bytes 29..38), so nothing of an earlier
        // reply shows through.
        f.fill(29, 10, 0);
    }
}

void FirmwareService::block(const FrameQueue72 &record, uint8_t channel)
{
    const auto &in = record.frame;
    const uint32_t kind = in.at(29);
    const uint16_t version = in.le16(30);
    // The position below uses the capped length: a request for 3000 bytes at index 3 reads from 3
    // * 2048 = 6144.
    const size_t length = std::min<size_t>(in.le16(32), FIRMWARE_MAX_BLOCK);
    const uint16_t index = in.le16(34);

    StartQYReply(m_buffers);
    auto &qy = m_buffers.QYReply;
    auto data = qy.data();
    // Clears what an earlier block left, since a short last block fills only part of the length
    // that is sent.
    std::fill(data.begin(), data.end(), uint8_t{0});
    uint32_t count = 0;
    const size_t n = m_store.ReadUpgradeBlock(core::snHexText(in.sourceId()), kind, data.first(length), length,
                                              static_cast<size_t>(index) * length, count);
    // An index past the end or a missing file is still answered, with data length 0 and length
    // code 64.
    qy.setLengthCode(Frame_QY::lengthCodeFor(n));
    qy.set(28, 0);
    qy.set(29, 0);
    qy.setFileWord(version);
    qy.setDataLength(static_cast<uint16_t>(n));
    qy.setBlockIndex(index);
    m_sender.Send_Frame_QY(record.tail.replyAddrText(), length, channel);
}

} // namespace devices
