// What the shell drives below it: IDataModule (the data module's operations the start-up,
// scheduler and settings tab use), ServiceHook and CentreHooks (operations of services
// that other libraries fill in: device servers, frame pump, HTTP server, messaging
// window, member cache, login, ...), and ICentreView (what the scheduler shows).
// Window thread only. A hook that nobody has filled logs once that its service is not
// available yet and returns a default, so no job is dropped silently.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/log.h"

namespace storage {
struct SystemParamGlobals;
}

namespace shell {

// The card-key texts of one shop slot (TdmMySQLQY.GetCardKeysFromDB).
struct CardKeyTexts
{
    std::string setupCrc; // 4 hex digits
    std::string checkCrc; // 4 hex digits
    std::string cardKey;  // 12 hex digits: the shop's card sector key (the league card password)
    std::string initKey;  // the cards' factory initial key; unused by the shell
    std::string readKey;
    std::string marker; // completion marker
};

// Rows of a grid of the main window (all devices, WiFi devices): column names and texts.
struct GridRows
{
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// The data module as the shell uses it; StorageDataModule forwards to storage::TdmMySQLQY,
// tests use a fake. Shop parameters are those of a shop slot's OrgId.
class IDataModule
{
public:
    virtual ~IDataModule() = default;

    // ConnectDatabases / DisconnectDatabases forward here.
    virtual void OpenConnections() = 0;
    virtual void CloseConnections() = 0;
    virtual bool DbConnected() const = 0;
    // Database errors since the last reset (the watchdog resets it after a reconnect).
    virtual int32_t LogErrorCount() const = 0;
    virtual void ResetLogErrorCount() = 0;

    // Getters give the default when the row is missing, the data module's fallback when
    // not connected or on failure.
    virtual int32_t GetShopParamInt(int32_t slot, const std::string &name, int32_t defaultValue) = 0;
    virtual double GetShopParamDate(int32_t slot, const std::string &name, double defaultValue) = 0;
    // Setters insert or update the row; false when not connected or on failure.
    virtual bool SetShopParamInt(int32_t slot, const std::string &name, int32_t value) = 0;
    virtual bool SetShopParamFloat(int32_t slot, const std::string &name, double value) = 0;
    virtual bool SetShopParamStr(int32_t slot, const std::string &name, const std::string &value) = 0;
    virtual bool SetShopParamDate(int32_t slot, const std::string &name, double dateTime) = 0;

    virtual CardKeyTexts GetCardKeysFromDB(int32_t slot) = 0;

    // True with the holder's computer name when slot 0's lease is live; false also when
    // the lease cannot be read (logged).
    virtual bool GetRunLeaseHolder(std::string &holder) = 0;
    // Takes or renews slot 0's lease for this running instance in one atomic statement;
    // false when refused or failed.
    virtual bool RenewRunLease() = 0;
    // The same take with its outcome; when refused, holder is the computer name of the
    // live lease's holder.
    enum class LeaseTake
    {
        Taken,
        Refused,
        Failed // not connected or the statement failed (logged)
    };
    // The default reads the holder after a failed renewal (for data modules without an
    // outcome of their own); StorageDataModule gives the one statement's outcome.
    virtual LeaseTake TakeRunLease(std::string &holder)
    {
        holder.clear();
        if (RenewRunLease())
            return LeaseTake::Taken;
        return GetRunLeaseHolder(holder) ? LeaseTake::Refused : LeaseTake::Failed;
    }
    virtual void ReleaseRunLease() = 0;

    virtual void LoadSystemParams() = 0;
    virtual bool LoadMqSettings(int32_t slot) = 0;
    virtual int32_t SaveMqSettings(int32_t slot) = 0;
    virtual uint8_t MqParamError() const = 0;
    virtual void setMqParamError(uint8_t value) = 0;
    // mq_queue_shop of the message-queue settings.
    virtual std::string MqQueueShop() const = 0;
    // The globals LoadSystemParams fills; the settings tab writes some of them.
    virtual storage::SystemParamGlobals &SysParams() = 0;
    // The member-cache switch: kept in the system parameters and in the member cache itself,
    // which the bookings and the HTTP threads read.
    virtual void setUseCacheServer(uint8_t on);
};

// One operation of a service that a later library provides. Calling it while unset logs
// "<name> is not available yet" once and gives R{} (nothing for void).
template <typename Signature> class ServiceHook;

template <typename R, typename... Args> class ServiceHook<R(Args...)>
{
public:
    using Function = std::function<R(Args...)>;

    explicit ServiceHook(const char *name) : m_name(name) {}

    void set(Function function) { m_function = std::move(function); }
    bool available() const { return static_cast<bool>(m_function); }
    const char *name() const { return m_name; }

    R operator()(Args... args)
    {
        if (m_function)
            return m_function(std::forward<Args>(args)...);
        if (!m_reported) {
            m_reported = true;
            core::WriteLog(core::LogKind::Main, std::string(m_name) + " is not available yet", true, false, "mmDebug");
        }
        if constexpr (!std::is_void_v<R>)
            return R{};
    }

private:
    const char *m_name;
    Function m_function;
    bool m_reported = false;
};

// The operations the main window's life cycle and scheduler call in other subsystems.
// Each library that provides one sets it when the centre is wired up.
struct CentreHooks
{
    // Device table (storage device loader): flag 0 first load, 1 reload keeping state.
    ServiceHook<void(int32_t flag)> ReloadMachineData{"ReloadMachineData"};
    // Device servers (devices): controller, GPRS, seller and terminal sockets; serial ports.
    ServiceHook<void(bool active)> SocketServersSetActive{"SocketServersSetActive"};
    ServiceHook<void(bool active)> CommSetActive{"CommSetActive"};
    // V2 frame pump: drains the V2 receive ring through the frame dispatcher.
    ServiceHook<void()> ProcessFrameQueue{"ProcessFrameQueue"};
    ServiceHook<void()> SellerIdleTick{"SellerIdleTick"};
    ServiceHook<void()> CheckSellerLinks{"CheckSellerLinks"};
    // Names of the coin-seller desks that count as connected: a device listed under such a
    // name is heard from while its desk is.
    ServiceHook<std::vector<std::string>()> LinkedDeskNames{"LinkedDeskNames"};
    ServiceHook<void()> MarkOfflineWifiDevices{"MarkOfflineWifiDevices"};
    // Terminal HTTP server (messaging).
    ServiceHook<void(const std::string &address, const std::string &port)> StartHttpServer{"StartHttpServer"};
    ServiceHook<void()> StopHttpServer{"StopHttpServer"};
    // Orders and members (messaging).
    ServiceHook<void()> ProcessPushOrderQueue{"ProcessPushOrderQueue"};
    ServiceHook<void()> SaveWebOrder{"SaveWebOrder"};
    ServiceHook<void()> CheckOrderTimeout{"CheckOrderTimeout"};
    ServiceHook<void()> MemberSyncTimer{"MemberSyncTimer"};
    ServiceHook<void()> SyncWebMember{"SyncWebMember"};
    ServiceHook<void()> UploadMembersToCloud{"UploadMembersToCloud"};
    ServiceHook<void()> ReportDevStatusTimer{"ReportDevStatusTimer"};
    ServiceHook<void()> UploadDataToCloud{"UploadDataToCloud"};
    ServiceHook<void(const std::string &cardNo, bool fullReload)> RefreshMemberFile{"RefreshMemberFile"};
    // Table download (storage TableDownload): devicesOnly limits the download to the device tables.
    ServiceHook<void(int32_t slot, bool devicesOnly)> DownloadShopTables{"DownloadShopTables"};
    ServiceHook<void(int32_t slot, bool devicesOnly)> DownloadMemberTables{"DownloadMemberTables"};
    // POS payments: true when the order is paid (payType receives its pay type).
    ServiceHook<bool(const std::string &orderNo, const std::string &authCode, std::string &payType)> QueryPosOrder{
        "QueryPosOrder"};
    // Ticket, partner and order calls (core::TicketApiClient, core::OrderApiClient): the
    // gate entry and the POS messages call them. Ticket results: 0 accepted, -2 refused.
    ServiceHook<int32_t(const std::string &ticketCode, const std::string &deviceId, int32_t eventType)> ConsumeTicket{
        "ConsumeTicket"};
    ServiceHook<int32_t(const std::string &ticketCode, const std::string &deviceId, int32_t eventType)> CheckTicket{
        "CheckTicket"};
    ServiceHook<bool(const std::string &ticketKey, const std::string &deviceId, int32_t allowTimes, int32_t leftTimes,
                     int32_t eventType)>
        ReportTicketUse{"ReportTicketUse"};
    ServiceHook<std::string(const std::string &path, const std::string &jsonText)> CallPartnerApi{"CallPartnerApi"};
    ServiceHook<void(const std::string &orderNo, const std::string &deviceId, int16_t status, int32_t errorCode,
                     int32_t needCount, int32_t outCount)>
        ReportOrderStatus{"ReportOrderStatus"};
    ServiceHook<void(const std::string &tableName, const std::string &orderNo, const std::string &authCode)>
        CreatePosOrder{"CreatePosOrder"};
    // Messaging window: cloud queue link, MQTT broker and clients, link state.
    ServiceHook<void(bool on)> StartCloudLink{"StartCloudLink"};
    ServiceHook<void()> MqSvrStart{"btnMqSvrStartClick"};
    ServiceHook<bool()> LoadCloudParams{"LoadCloudParams"};
    ServiceHook<int32_t()> LinkMissCount{"LinkMissCount"};
    ServiceHook<int32_t()> HttpFailCount{"HttpFailCount"};
    ServiceHook<bool()> IsCloudApiAlive{"IsCloudApiAlive"};
    ServiceHook<void()> CloseMessagingWindow{"CloseMessagingWindow"};
    // Access-point monitor (operator views).
    ServiceHook<void()> ScanNextAp{"ScanNextAp"};
    // Grids of the main window (storage): the all-devices list by order key, the WiFi list.
    ServiceHook<GridRows(const std::string &order)> GetAllDeviceInfo{"GetAllDeviceInfo"};
    ServiceHook<GridRows(const std::string &order)> LoadListMqttSN2MachSN{"LoadListMqttSN2MachSN"};
    // Test tools (messaging, storage, core): the test push of a paid order, the manual
    // output push, the device queue subscription, one cloud table, the card serial look-up.
    // A local test order of that push type (0 coins, 1 withdrawal, 2 card out, 3 card in,
    // 4 payment done): no pulses, ten resends, no JSON text, message type 0.
    ServiceHook<bool(const std::string &orderNo, const std::string &devSn, const std::string &cardNo, int32_t transNo,
                     int32_t pushType, double amount, int32_t count)>
        PushTestOrder{"V2_PushOrderToTask"};
    // OnlineMqttDevices: device ids, each followed by its serial.
    ServiceHook<std::vector<std::string>()> OnlineMqttDevices{"OnlineMqttDevices"};
    ServiceHook<void(int32_t slot, const std::string &devSn, const std::array<uint8_t, 16> &outBytes)> PushCtrlFrame{
        "PushCtrlFrame_V2"};
    ServiceHook<void(int32_t orgId, int32_t deviceId)> SubscribeDevQueue{"SubscribeDevQueue"};
    ServiceHook<bool(const std::string &tableName)> DownloadCloudTable{"DownloadCloudTables"};
    ServiceHook<std::string(const std::string &serial)> CardSnToCardNo{"CardSnToCardNo"};
    // Operator login: true when the operator logged in (OK), false when cancelled.
    ServiceHook<bool()> ShowLogin{"TFrmLogin"};
};

// What the scheduler and the centre start show; the main window implements it. Every
// method has an empty default so that the centre runs without a window.
class ICentreView
{
public:
    virtual ~ICentreView() = default;

    // Status panel 1 (count, "-", database errors) and the link lights; every step.
    virtual void showStepCount(uint32_t count, int32_t logErrorCount) { (void)count, (void)logErrorCount; }
    // Title colours: green and blue while the centre runs.
    virtual void showTitleRunning(bool running) { (void)running; }
    // After the ageing: repaint the device list, trim the debug log.
    virtual void devicesAged() {}
    virtual void showSpinner(const std::string &text) { (void)text; }
    // Every 37 counts: the QR download count and the time.
    virtual void showClock(int32_t qrDownloadsActive) { (void)qrDownloadsActive; }
    virtual void Refresh_StatusBar() {}
    virtual void RefreshDeviceList() {}
    virtual void showStartCaption(const std::string &caption) { (void)caption; }
    virtual void showDbCaption(const std::string &caption) { (void)caption; }
    virtual void showAnimations(bool running, bool dbConnected) { (void)running, (void)dbConnected; }
    // cbbShopList: an empty item, then one item per org id.
    virtual void showShopList(const std::vector<int32_t> &orgIds) { (void)orgIds; }
    // The settings tab shows the system parameters just loaded.
    virtual void showLoadedSettings() {}
    // The access-point list was rebuilt.
    virtual void apListBuilt() {}
    // A modal message box (the lease refusal); callers log the text themselves.
    virtual void showMessage(const std::string &caption, const std::string &text) { (void)caption, (void)text; }
};

} // namespace shell
