// MainScheduler: the centre start and its buttons (btnStartClick, btnStartDBClick,
// btnRefeshDevClick, btnDownFromCloudClick), LoadShopCardKeys with ParseCardKeyText,
// the run lease at start, RetryPendingPosPayments and TestCloudApiLink.
// Window thread.
#include <mutex>
#include <stdexcept>

#include "core/clock.h"
#include "core/log.h"
#include "core/shared_records.h"
#include "core/shared_tables.h"
#include "core/utils.h"
#include "lang/lang_text.h"
#include "shell/main_scheduler.h"
#include "shell/wall_time.h"
#include "storage/system_params.h"

namespace shell {

namespace {

void runLog(const std::string &text, bool error = false)
{
    core::WriteLog(core::LogKind::Main, text, true, error, "mmRunLog");
}

// The card keys of the module's built-in key text. Nothing fills that text, so every
// call gives six empty texts and callers take the keys from the database.
CardKeyTexts ParseCardKeyText()
{
    return CardKeyTexts();
}

// A hex text as a number; an empty text gives 0, and so does a malformed one (logged),
// so that a shop without card keys does not stop the rest of the start.
int32_t hexTextValue(const std::string &text, const char *label)
{
    if (text.empty())
        return 0;
    uint32_t value = 0;
    for (const char c : text) {
        const int digit = core::hexDigitValue(c);
        if (digit < 0 || text.size() > 8) {
            core::WriteLog(core::LogKind::Data, std::string("LoadShopCardKeys: ") + label + " is not hexadecimal", true,
                           true);
            return 0;
        }
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

std::string leaseRefusedText(const std::string &holder)
{
    std::string text = MainScheduler::LEASE_REFUSED_TEXT;
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, holder);
    return text;
}

} // namespace

void MainScheduler::ConnectDatabases()
{
    m_data.OpenConnections();
}

void MainScheduler::DisconnectDatabases()
{
    m_data.CloseConnections();
}

void MainScheduler::btnStartClick()
{
    try {
        if (!m_data.DbConnected() || m_state.MainCount <= RECONNECT_COUNT_LIMIT) {
            view().showStartCaption(lang::SelectLangText("停止", "Stop"));
            btnStartDBClick();
        } else {
            view().showStartCaption(lang::SelectLangText("启动", "Start"));
            btnStartDBClick();
            view().showSpinner("***");
        }
        if (m_state.Running) {
            StopDeviceServers();
        } else if (!m_leaseRefused) {
            // Another centre's lease: the servers stay closed while the program ends.
            m_hooks.CommSetActive(true);
            m_hooks.SocketServersSetActive(true);
            m_state.Running = true;
        }
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Main, std::string("Start_Button ") + e.what(), true, true);
    }
    view().showAnimations(m_state.Running, m_data.DbConnected());
    if (!m_leaseRefused)
        m_hooks.StartHttpServer(m_state.LocalIp, HTTP_SERVER_PORT);
}

void MainScheduler::btnStartDBClick()
{
    try {
        if (m_data.DbConnected() && m_state.MainCount > RECONNECT_COUNT_LIMIT) {
            DisconnectDatabases();
        } else {
            ConnectDatabases();
            if (!m_data.DbConnected()) {
                runLog(runLogStamp() +
                           lang::SelectLangText("连接失败,1分钟后重新连接!", "connect fail, reconnect after 1 minute"),
                       true);
            } else {
                runLog("--Load Shop List");
                std::vector<int32_t> orgIds;
                {
                    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
                    m_tables.ShopOrgIdList.clear();
                    for (int slot = 0; slot < core::SHOP_SLOTS_USED; ++slot) {
                        const core::TShopConfig &shop = m_tables.ShopConfigTable[static_cast<size_t>(slot)];
                        if (shop.OrgId <= 0)
                            continue;
                        orgIds.push_back(shop.OrgId);
                        runLog(std::to_string(shop.OrgId) + " | " + shop.ShopCode + " | " + shop.ShopName);
                    }
                    m_tables.rebuildShopOrgIdList();
                }
                view().showShopList(orgIds);
                runLog(runLogStamp() + lang::SelectLangText("连接成功!", "Connect OK!"));
                runLog("upload_http_gamedata=" + std::to_string(m_data.SysParams().UploadGameData));
                LoadShopCardKeys();
                m_hooks.DownloadMemberTables(0, false);
                m_hooks.RefreshMemberFile(std::string(), true);
                core::BuildApList(m_tables.APTable);
                view().apListBuilt();
                m_hooks.DownloadShopTables(0, true);
                m_hooks.ReloadMachineData(0);
                view().RefreshDeviceList();
                view().showLoadedSettings();
                takeRunLease();
            }
        }
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Main, std::string("DB_Connect ") + e.what(), true, true);
    }
    view().showDbCaption(m_data.DbConnected() ? lang::SelectLangText("断开数据库", "Database disconnect")
                                              : lang::SelectLangText("连接数据库", "Database connect"));
}

void MainScheduler::StopDeviceServers()
{
    m_hooks.SocketServersSetActive(false);
    m_hooks.CommSetActive(false);
    m_state.Running = false;
}

bool MainScheduler::ResumeCentre()
{
    ConnectDatabases();
    bool ok = m_data.DbConnected();
    if (ok) {
        takeRunLease();
        ok = m_leaseTaken;
    }
    if (!m_leaseRefused) {
        m_hooks.CommSetActive(true);
        m_hooks.SocketServersSetActive(true);
        m_state.Running = true;
        start();
    }
    view().showAnimations(m_state.Running, m_data.DbConnected());
    return ok;
}

void MainScheduler::takeRunLease()
{
    m_leaseRefused = false;
    std::string holder;
    // One statement takes the lease only when it is free, expired or this instance's own
    // (a second start press within the first 120 counts keeps it). The original checked
    // first and then wrote whatever the check had seen, so two centres starting together
    // both served.
    switch (m_data.TakeRunLease(holder)) {
    case IDataModule::LeaseTake::Taken:
        m_leaseTaken = true;
        return;
    case IDataModule::LeaseTake::Failed:
        // Logged; the start goes on without the lease and the renewal job tries again.
        m_leaseTaken = false;
        return;
    case IDataModule::LeaseTake::Refused:
        refuseForLease(holder);
        return;
    }
}

void MainScheduler::refuseForLease(const std::string &holder)
{
    m_leaseRefused = true;
    m_leaseTaken = false;
    const std::string text = leaseRefusedText(holder);
    core::WriteLog(core::LogKind::Main, text, true, true, "mmRunLog");
    // The centre ends: no further tick may run while the message is shown.
    stop();
    if (m_state.Running)
        StopDeviceServers();
    view().showMessage(LEASE_REFUSED_CAPTION, text);
    if (m_terminateRequest)
        m_terminateRequest();
}

void MainScheduler::LoadShopCardKeys()
{
    for (int slot = 0; slot < core::SHOP_SLOTS_USED; ++slot) {
        if (m_tables.ShopConfigTable[static_cast<size_t>(slot)].OrgId <= 0)
            continue;
        CardKeyTexts keys = ParseCardKeyText();
        if (keys.marker.empty())
            keys = m_data.GetCardKeysFromDB(slot);
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        core::TShopConfig &shop = m_tables.ShopConfigTable[static_cast<size_t>(slot)];
        shop.SetupCrc = hexTextValue(keys.setupCrc, "SetupCRC");
        shop.CheckCrc = hexTextValue(keys.checkCrc, "CheckCRC");
        shop.CardKey.fill(0);
        for (size_t i = 0; i < 6 && 2 * i + 2 <= keys.cardKey.size(); ++i)
            shop.CardKey[i] = static_cast<uint8_t>(hexTextValue(keys.cardKey.substr(2 * i, 2), "card key"));
        shop.CardKeyText = keys.cardKey;
        shop.ReadKeyText = keys.readKey;
    }
}

void MainScheduler::reloadDevicesFromMachineUpdate()
{
    m_state.MachineUpdateNow = m_data.GetShopParamInt(0, "MachineUpdate", 0);
    m_state.MachineUpdateSeen = m_state.MachineUpdateNow;
    m_hooks.ReloadMachineData(1);
    view().Refresh_StatusBar();
    view().RefreshDeviceList();
}

void MainScheduler::btnRefeshDevClick()
{
    m_state.DevRefreshByMQ = false;
    m_hooks.DownloadShopTables(0, true);
    m_hooks.DownloadMemberTables(0, true);
    reloadDevicesFromMachineUpdate();
}

void MainScheduler::btnDownFromCloudClick()
{
    for (int slot = 0; slot < core::SHOP_SLOTS_USED; ++slot) {
        if (m_tables.ShopConfigTable[static_cast<size_t>(slot)].OrgId <= 0)
            continue;
        m_hooks.DownloadShopTables(slot, false);
        m_hooks.DownloadMemberTables(slot, false);
    }
    reloadDevicesFromMachineUpdate();
}

void MainScheduler::RetryPendingPosPayments()
{
    std::vector<std::string> &entries = m_state.PendingPosPayments;
    if (entries.empty())
        return;
    constexpr int64_t MAX_AGE_SECONDS = 5 * 3600;
    const std::string limit = wallClockText("%y%m%d%H%M%S", core::UnixNow() - MAX_AGE_SECONDS);
    for (size_t i = entries.size(); i-- > 0;) {
        const std::string &entry = entries[i];
        const size_t first = entry.find(' ');
        const std::string orderNo = entry.substr(0, first);
        const std::string rest = first == std::string::npos ? std::string() : entry.substr(first + 1);
        const size_t second = rest.find(' ');
        const std::string authCode = rest.substr(0, second);
        const std::string timeText = second == std::string::npos ? std::string() : rest.substr(second + 1);
        if (timeText < limit) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        std::string payType;
        // A paid order is recorded by SavePosOrderPaid, which stores nothing in this design.
        if (m_hooks.QueryPosOrder(orderNo, authCode, payType))
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool MainScheduler::TestCloudApiLink()
{
    try {
        m_hooks.IsCloudApiAlive();
    } catch (const std::exception &) {
        // Ignored: the failure count tells the outcome.
    }
    const int32_t failures = m_hooks.HttpFailCount();
    if (failures != 0)
        core::WriteLog(core::LogKind::Cloud, "Test_CloudAPI_Linked fail!", true, true);
    return failures == 0;
}

} // namespace shell
