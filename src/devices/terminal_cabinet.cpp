// The battery-cabinet messages of the terminal port.
#include "devices/terminal_cabinet.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include "core/dev_ctrl_request.h"
#include "core/json_compact_writer.h"
#include "core/log.h"
#include "core/startup_params.h"
#include "devices/firmware_upgrade.h"
#include "storage/dm_mysql_qy.h"

namespace devices {

namespace {

// Answers the JSON messages of battery cabinets and stores what they report. CabinetMessage is the
// entry: it reloads the upgrade lists, checks whether the devId is listed and goes by msgType to
// sign-on, status, upgrade block or download links. Replies are built here and handed to the
// caller's sink, while logins, cells and status values go through ICabinetStore. Message fields
// are read with memberText and memberInt, which turn a missing member into an empty string or 0.
constexpr int UPGRADE_LIST_SIZE = 100;

struct AttrField
{
    const char *id;
    std::string core::TCabinetCell::*field;
};

// Pairs an attribute id with the member it fills, which lets storeStatus handle them in one loop.
// BatVoltage has no row because storeStatus derives it from BatSn.
constexpr AttrField CELL_FIELDS[] = {
    {core::CABINET_ATTR_DOOR_OPEN, &core::TCabinetCell::DoorOpen},
    {core::CABINET_ATTR_BAT_STATUS, &core::TCabinetCell::BatStatus},
    {core::CABINET_ATTR_CELL_TEMP, &core::TCabinetCell::CellTemp},
    {core::CABINET_ATTR_BAT_SN, &core::TCabinetCell::BatSn},
    {core::CABINET_ATTR_BAT_CHIP_NUM, &core::TCabinetCell::BatChipNum},
    {core::CABINET_ATTR_BAT_CHIP_VOL, &core::TCabinetCell::BatChipVol},
    {core::CABINET_ATTR_BAT_VOL_RATE, &core::TCabinetCell::BatVolRate},
};

// dev_temp, gsm_signal, gsm_cellId, gsm_lng, gsm_lat
constexpr const char *CABINET_CODES[5] = {"02113001", "02105001", "02101001", "02111001", "02112001"};

// Reads list01, list02 and so on up to list100, and stops at the first key that is absent or
// empty: with list01, list02 and list04 set, two entries come back.
std::vector<std::string> readList(const core::IniFile &ini, const char *section)
{
    std::vector<std::string> list;
    for (int i = 1; i <= UPGRADE_LIST_SIZE; ++i) {
        char key[8];
        // The precision pads to two digits; list100 with its terminator fills the 8 bytes exactly.
        std::snprintf(key, sizeof key, "list%-2.2d", i);
        const auto value = ini.value(section, key);
        if (!value || value->empty())
            break;
        list.push_back(*value);
    }
    return list;
}

// True only when the entire text is a decimal number that fits int64_t. A minus sign is accepted;
// a plus sign, spaces or trailing text are not. Use value only on true: "12x" returns false but
// has already set it to 12.
bool parseWhole(const std::string &text, int64_t &value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The cell number of a doorId: a whole number 0..16, else -1.
int cellOf(const std::string &doorId)
{
    int64_t cell = -1;
    if (!parseWhole(doorId, cell) || cell < 0 || cell >= core::CABINET_CELL_COUNT)
        return -1;
    return static_cast<int>(cell);
}

std::string upperHex(const uint8_t *bytes, size_t count)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(DIGITS[bytes[i] >> 4]);
        text.push_back(DIGITS[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace

std::string memberText(const core::Json &object, const char *name)
{
    const core::Json *value = core::jsonGet(object, name);
    if (value == nullptr || value->is_null())
        return {};
    return core::jsonValueText(*value);
}

// A JSON null is not treated as absent here, unlike in memberText, but goes to jsonAsInteger. A
// message without msgType reads as 0 and so matches no case in CabinetMessage.
int64_t memberInt(const core::Json &object, const char *name)
{
    const core::Json *value = core::jsonGet(object, name);
    return value == nullptr ? 0 : core::jsonAsInteger(*value);
}

bool DmCabinetStore::SaveCabinetLogin(const std::string &cabinetNo, const std::string &hardVer,
                                      const std::string &verCtrl, const std::string &verCell, const std::string &verApk,
                                      const std::string &protocolVer, const std::string &imsi,
                                      const std::string &cellId, const std::string &lac, const std::string &tac,
                                      int16_t devStatus, int16_t devType)
{
    return m_dm.SaveCabinetLogin(cabinetNo, hardVer, verCtrl, verCell, verApk, protocolVer, imsi, cellId, lac, tac,
                                 devStatus, devType);
}

bool DmCabinetStore::SaveCabinetCell(const std::string &cabinetNo, int32_t cellNo, const core::TCabinetCell &cell)
{
    return m_dm.SaveCabinetCell(cabinetNo, cellNo, cell.DoorOpen, cell.BatStatus, cell.CellTemp, cell.BatSn,
                                cell.BatChipNum, cell.BatChipVol, cell.BatVoltage, cell.BatVolRate);
}

bool DmCabinetStore::UpdateCabinetStatus(const std::string &cabinetNo, const CabinetValues &values, std::string &error)
{
    return m_dm.UpdateCabinetStatus(cabinetNo, values, error);
}

CabinetUpgradeLists LoadCabinetUpgradeLists(const std::filesystem::path &folder)
{
    core::IniFile ini;
    ini.load(folder / FIRMWARE_VERSION_FILE); // a missing file gives empty lists
    CabinetUpgradeLists lists;
    lists.devIds = readList(ini, "upgrade_devId");
    lists.devIdVanks = readList(ini, "upgrade_devIdVank");
    lists.imsis = readList(ini, "upgrade_imsi");
    return lists;
}

CabinetService::CabinetService(ICabinetStore &store, FirmwareStore &firmware, std::filesystem::path folder,
                               std::string downloadHost)
    : m_store(store), m_firmware(firmware), m_folder(std::move(folder)), m_downloadHost(std::move(downloadHost))
{
}

// The leading 0 makes an empty text count as 0 and rules out a sign, as "0-5" is no whole number.
// The first text that fails, or exceeds the int32_t maximum, ends the loop and leaves itself and
// those after it at 0: "12", "1.3" and "7" give 12, 0 and 0.
std::array<int64_t, 3> CabinetService::convertVersions(const std::string &verCtl, const std::string &verApp,
                                                       const std::string &verReader)
{
    std::array<int64_t, 3> values{};
    const std::string *texts[3] = {&verCtl, &verApp, &verReader};
    for (size_t i = 0; i < 3; ++i) {
        int64_t value = 0;
        if (!parseWhole("0" + *texts[i], value) || value > std::numeric_limits<int32_t>::max())
            break;
        values[i] = value;
    }
    return values;
}

void CabinetService::CabinetMessage(const core::Json &message, const ReplySink &send)
{
    // Read again for every message, so an edited version file takes effect without a restart.
    m_lists = LoadCabinetUpgradeLists(m_folder);
    const std::string devId = memberText(message, "devId");
    bool listed = false;
    // An empty devId is never listed, since readList keeps no empty entries.
    for (const std::string &entry : m_lists.devIds)
        listed = listed || entry == devId;
    switch (memberInt(message, "msgType")) {
    case 110:
        // A login that could not be saved gets no reply.
        if (const auto reply = signOn(message, listed))
            send(*reply);
        break;
    case 310:
        // The reply is handed over before the store is touched, so a slow or failed save cannot
        // hold it back.
        send(status(message, listed));
        storeStatus(message);
        break;
    case 910:
        send(block(message));
        break;
    case 920:
        send(links(message));
        break;
    default:
        break;
    }
}

std::optional<core::Json> CabinetService::signOn(const core::Json &m, bool listed)
{
    const std::string devId = memberText(m, "devId");
    const std::string verCtl = memberText(m, "verCtl");
    const std::string verApp = memberText(m, "verApp");
    const std::string verReader = memberText(m, "verReader");
    const auto own = convertVersions(verCtl, verApp, verReader);
    // The store takes control, cell, app in this order, so verReader goes in as verCell and verApp
    // as verApk. All are strings, and a swap would compile unnoticed.
    if (!m_store.SaveCabinetLogin(devId, memberText(m, "hardVersion"), verCtl, verReader, verApp,
                                  memberText(m, "protocolVersion"), memberText(m, "imsi"), memberText(m, "cellId"),
                                  memberText(m, "lac"), memberText(m, "tac"),
                                  static_cast<int16_t>(memberInt(m, "switchCabStatus")), CABINET_DEVICE_TYPE))
        return std::nullopt;
    core::Json reply = core::Json::object();
    core::jsonSet(reply, "msgType", 111);
    core::jsonSet(reply, "devId", devId);
    core::jsonSet(reply, "devIdVank", memberText(m, "devIdVank"));
    core::jsonSet(reply, "result", 1);
    // offeredVersion is indexed app, control, reader, while own holds control, app, reader, hence
    // the crossed indexes. A cabinet not listed gets its own versions back.
    core::jsonSet(reply, "verApp", listed ? int64_t{m_firmware.offeredVersion(0)} : own[1]);
    core::jsonSet(reply, "verCtrl", listed ? int64_t{m_firmware.offeredVersion(1)} : own[0]);
    core::jsonSet(reply, "verReader", listed ? int64_t{m_firmware.offeredVersion(2)} : own[2]);
    core::jsonSet(reply, "lng", "123.4567");
    core::jsonSet(reply, "lat", "234.5678");
    core::jsonSet(reply, "txnNo", memberText(m, "txnNo"));
    return reply;
}

core::Json CabinetService::status(const core::Json &m, bool listed) const
{
    core::Json reply = core::Json::object();
    core::jsonSet(reply, "msgType", 311);
    core::jsonSet(reply, "devId", memberText(m, "devId"));
    core::jsonSet(reply, "devIdVank", memberText(m, "devIdVank"));
    core::jsonSet(reply, "result", 1);
    // A cabinet not listed gets 0 here, not its own versions as at sign-on.
    core::jsonSet(reply, "verApp", listed ? int64_t{m_firmware.offeredVersion(0)} : 0);
    core::jsonSet(reply, "verCtrl", listed ? int64_t{m_firmware.offeredVersion(1)} : 0);
    core::jsonSet(reply, "verReader", listed ? int64_t{m_firmware.offeredVersion(2)} : 0);
    core::jsonSet(reply, "txnNo", memberText(m, "txnNo"));
    return reply;
}

// Works in two passes: the attribute list is first gathered into cells and values, where a later
// entry overwrites an earlier one for the same place. Then each cell that was named is saved once,
// and last the cabinet's own values.
void CabinetService::storeStatus(const core::Json &m)
{
    const std::string devId = memberText(m, "devId");
    core::TCabinetCells cells{};
    CabinetValues values{};
    const core::Json *list = core::jsonGet(m, "attrList");
    if (list != nullptr && list->is_array()) {
        for (const core::Json &element : *list) {
            if (!element.is_object())
                continue;
            const std::string doorId = memberText(element, "doorId");
            const std::string id = memberText(element, "id");
            const std::string value = memberText(element, "value");
            if (!doorId.empty()) {
                const int cell = cellOf(doorId);
                if (cell >= 0) {
                    core::TCabinetCell &c = cells[static_cast<size_t>(cell)];
                    c.Used = 1;
                    for (const AttrField &field : CELL_FIELDS)
                        if (id == field.id)
                            c.*field.field = value;
                } else {
                    core::WriteLog(core::LogKind::Main, "Cabinet " + devId + ": doorId " + doorId + " names no cell");
                }
            }
            // Runs for elements with a doorId as well. values[i] belongs to CABINET_CODES[i], so
            // both must keep the same order and values must not be the longer one.
            for (size_t i = 0; i < values.size(); ++i)
                if (id == CABINET_CODES[i])
                    values[i] = value;
        }
    }
    for (size_t cell = 0; cell < cells.size(); ++cell) {
        core::TCabinetCell &c = cells[cell];
        if (c.Used == 0)
            continue;
        // BatVoltage is the fifth and sixth character of BatSn: ABCD48X7 gives 48. Exactly five
        // characters give one, fewer give an empty text.
        if (!c.BatSn.empty())
            c.BatVoltage = c.BatSn.size() > 4 ? c.BatSn.substr(4, 2) : std::string();
        // The first failed save ends the whole store: later cells and the cabinet values of this
        // message are not written.
        if (!m_store.SaveCabinetCell(devId, static_cast<int32_t>(cell), c))
            return;
    }
    // A devId alone is enough for the update to run, even with all values empty.
    bool anyValue = !devId.empty();
    for (const std::string &value : values)
        anyValue = anyValue || !value.empty();
    if (!anyValue)
        return;
    std::string error;
    if (!m_store.UpdateCabinetStatus(devId, values, error))
        core::WriteLog(core::LogKind::Main, "--Save Error" + error, true, false, "mmRunLog");
}

core::Json CabinetService::block(const core::Json &m)
{
    const std::string devId = memberText(m, "devId");
    const std::string devIdVank = memberText(m, "devIdVank");
    const int64_t fileType = memberInt(m, "fileType");
    const int64_t blockSize = memberInt(m, "blockSize");
    const int64_t blockId = memberInt(m, "blockId");
    std::array<uint8_t, BLOCK_BUFFER> buffer{};
    size_t got = 0;
    uint32_t blockQty = 0;
    // Checked as signed 64-bit values before the casts, where a negative number would become a
    // huge size. The upper limit keeps the requested size within buffer.
    const bool sizeOk = blockSize >= 1 && blockSize <= static_cast<int64_t>(BLOCK_BUFFER);
    const bool idOk = blockId >= 0 && blockId <= std::numeric_limits<int32_t>::max();
    if ((fileType == 1 || fileType == 2) && sizeOk && idOk) {
        // Blocks count from 0: blockId 3 with blockSize 100 starts at 300.
        const auto position = static_cast<size_t>(blockSize) * static_cast<size_t>(blockId);
        got = m_firmware.ReadUpgradeBlock(devIdVank, static_cast<uint32_t>(fileType), buffer,
                                          static_cast<size_t>(blockSize), position, blockQty);
    } else if (fileType == 1 || fileType == 2) {
        core::WriteLog(core::LogKind::Main, "Cabinet " + devId + ": block " + std::to_string(blockId) + " of size " +
                                                std::to_string(blockSize) + " refused");
    }
    // Built for a refused request or another fileType too, then with blockQty and dataSize 0 and
    // empty data.
    core::Json reply = core::Json::object();
    core::jsonSet(reply, "msgType", 911);
    core::jsonSet(reply, "devId ", devId);
    core::jsonSet(reply, "devIdVank", devIdVank);
    core::jsonSet(reply, "result", 1);
    core::jsonSet(reply, "blockSize", blockSize);
    core::jsonSet(reply, "blockId", blockId);
    core::jsonSet(reply, "blockQty", int64_t{blockQty});
    core::jsonSet(reply, "dataSize", static_cast<int64_t>(got));
    // Two digits a byte, so the text is twice dataSize long.
    core::jsonSet(reply, "data", upperHex(buffer.data(), got));
    core::jsonSet(reply, "txnNo", memberText(m, "txnNo"));
    return reply;
}

core::Json CabinetService::links(const core::Json &m) const
{
    // An unset host gives empty links rather than a URL without a host. The paths begin with a
    // slash, so the host is expected without one at its end.
    const auto link = [this](const char *path) {
        return m_downloadHost.empty() ? std::string() : "http://" + m_downloadHost + path;
    };
    core::Json reply = core::Json::object();
    core::jsonSet(reply, "msgType", 921);
    core::jsonSet(reply, "devId ", memberText(m, "devId"));
    core::jsonSet(reply, "devIdVank", memberText(m, "devIdVank"));
    core::jsonSet(reply, "fileApp", link("/bat_cab/vank_bat.apk"));
    core::jsonSet(reply, "fileCtrl", link("/bat_cab/BMS_test.bin"));
    core::jsonSet(reply, "fileReader", link("/bat_cab/BMS_CTLtest.bin"));
    core::jsonSet(reply, "result", 1);
    core::jsonSet(reply, "txnNo", memberText(m, "txnNo"));
    return reply;
}

} // namespace devices
