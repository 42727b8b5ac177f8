// CabinetService: the battery-cabinet messages of the terminal port (a JSON object with
// "msgType"): 110 sign-on, 310 status with its cells, 910 one firmware block, 920 the
// download links; each answered with one JSON object (111, 311, 911, 921).
// ICabinetStore: what the messages store (devices_cabinet, devices_cabinet_cell);
// DmCabinetStore gives it on the data module. Window thread only.
//
// Upgrade lists: hwUpgrade/version.ini, sections [upgrade_devId], [upgrade_devIdVank] and
// [upgrade_imsi], keys list01 .. list100, each read from list01 up to the first missing or
// empty key, for every cabinet message; a cabinet is listed when its devId equals an entry
// of [upgrade_devId] exactly. The versions offered are those of FirmwareStore.
//
// Beyond the cabinet's own rules: a "doorId" that is not a whole number 0..16 names no cell
// (its cabinet-wide value still counts); a block request outside blockSize 1..2047, or
// whose position does not fit, reads nothing; the links of 921 are given only when a
// download host is configured (empty texts otherwise).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cabinet_cell.h"
#include "core/json_object_map.h"

namespace storage {
class TdmMySQLQY;
}

namespace devices {

class FirmwareStore;

// The cabinet-wide values of a status message, in the order of their columns dev_temp,
// gsm_signal, gsm_cellId, gsm_lng, gsm_lat.
using CabinetValues = std::array<std::string, 5>;

class ICabinetStore
{
public:
    virtual ~ICabinetStore() = default;
    virtual bool SaveCabinetLogin(const std::string &cabinetNo, const std::string &hardVer, const std::string &verCtrl,
                                  const std::string &verCell, const std::string &verApk, const std::string &protocolVer,
                                  const std::string &imsi, const std::string &cellId, const std::string &lac,
                                  const std::string &tac, int16_t devStatus, int16_t devType) = 0;
    virtual bool SaveCabinetCell(const std::string &cabinetNo, int32_t cellNo, const core::TCabinetCell &cell) = 0;
    // last_update := now and each non-empty value into its column; false with the reason.
    virtual bool UpdateCabinetStatus(const std::string &cabinetNo, const CabinetValues &values, std::string &error) = 0;
};

class DmCabinetStore : public ICabinetStore
{
public:
    explicit DmCabinetStore(storage::TdmMySQLQY &dm) : m_dm(dm) {}
    bool SaveCabinetLogin(const std::string &cabinetNo, const std::string &hardVer, const std::string &verCtrl,
                          const std::string &verCell, const std::string &verApk, const std::string &protocolVer,
                          const std::string &imsi, const std::string &cellId, const std::string &lac,
                          const std::string &tac, int16_t devStatus, int16_t devType) override;
    bool SaveCabinetCell(const std::string &cabinetNo, int32_t cellNo, const core::TCabinetCell &cell) override;
    bool UpdateCabinetStatus(const std::string &cabinetNo, const CabinetValues &values, std::string &error) override;

private:
    storage::TdmMySQLQY &m_dm;
};

struct CabinetUpgradeLists
{
    std::vector<std::string> devIds;
    std::vector<std::string> devIdVanks; // loaded, not consulted
    std::vector<std::string> imsis;      // loaded, not consulted
};

// The three lists of version.ini in folder (empty when the file is missing).
CabinetUpgradeLists LoadCabinetUpgradeLists(const std::filesystem::path &folder);

class CabinetService
{
public:
    static constexpr size_t BLOCK_BUFFER = 2047;
    static constexpr int16_t CABINET_DEVICE_TYPE = 2;

    // folder: hwUpgrade (version.ini); downloadHost: host of the 921 links, empty for none.
    CabinetService(ICabinetStore &store, FirmwareStore &firmware, std::filesystem::path folder,
                   std::string downloadHost);

    using ReplySink = std::function<void(const core::Json &reply)>;

    void setDownloadHost(std::string host) { m_downloadHost = std::move(host); }

    // One message with "msgType"; its reply, if any, goes to send (a status reply before
    // anything of it is stored).
    void CabinetMessage(const core::Json &message, const ReplySink &send);

    // The cabinet's version texts as CabinetMessage converts them: "0" + text, in the order
    // verCtl, verApp, verReader; the first that is no number leaves itself and the rest 0.
    static std::array<int64_t, 3> convertVersions(const std::string &verCtl, const std::string &verApp,
                                                  const std::string &verReader);

private:
    std::optional<core::Json> signOn(const core::Json &message, bool listed);
    core::Json status(const core::Json &message, bool listed) const;
    core::Json block(const core::Json &message);
    core::Json links(const core::Json &message) const;
    void storeStatus(const core::Json &message);

    ICabinetStore &m_store;
    FirmwareStore &m_firmware;
    std::filesystem::path m_folder;
    std::string m_downloadHost;
    CabinetUpgradeLists m_lists;
};

// Text and integer members as the terminal messages read them: absent gives "" and 0; a
// text member that holds a number gives its text.
std::string memberText(const core::Json &object, const char *name);
int64_t memberInt(const core::Json &object, const char *name);

} // namespace devices
