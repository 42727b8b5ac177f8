// CentreWiring: the running centre's services below the shell, created once after the
// Application and connected to its CentreHooks: the one cloud HTTP client, the data
// module's cloud link and card-number look-up, the member sync, the receive rings, the
// reply buffers and send routing, the device socket servers, the V2 dispatcher and the
// table download, the order push and the cloud command link. It also gives the operator login (TFrmLogin) the shared
// HTTP client. Window thread. Destroyed before the Application: it unsets the hooks it filled and closes the device
// servers first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QThreadPool>

namespace core {
class CloudHttpClient;
class MemberSync;
class OpenApiClient;
} // namespace core

namespace devices {
class CabinetService;
class CashierLink;
class CoinSellerDesks;
class DmCabinetStore;
class DmTerminalCloud;
class GateKioskService;
class SellerSocketServer;
class TerminalSocketServer;
class Command1Service;
class Command3Service;
class Command4Service;
class CtrlSocketServer;
class DmCommand3Bookings;
class DmCommand4Bookings;
class FirmwareService;
class FirmwareStore;
class QrDownloadControls;
class QrDownloadService;
class UxaFrameService;
class IDeviceMeterStore;
class DeviceChecks;
class FrameSender;
class GprsSocketServer;
class SocketReplySink;
class SocketServers;
class StorageMemberCardQuery;
class V2Dispatcher;

struct FrameReplyBuffers;
struct FrameRings;
} // namespace devices

namespace messaging {
class CloudCommandLink;
class OrderJournal;
class OrderPush;
} // namespace messaging

namespace storage {
class TableDownload;
class TdmMySQLQY;
} // namespace storage

namespace shell {

class Application;
struct IniSettings;

class CentreWiring
{
public:
    // The centre must run on the storage data module (not a test's IDataModule): throws
    // std::logic_error otherwise.
    explicit CentreWiring(Application &centre);
    ~CentreWiring();
    CentreWiring(const CentreWiring &) = delete;
    CentreWiring &operator=(const CentreWiring &) = delete;

    // Shared with the wiring of the messaging window.
    core::CloudHttpClient &cloudHttp() { return *m_http; }
    devices::FrameRings &rings() { return *m_rings; }
    devices::SocketReplySink &replySink() { return *m_replySink; }
    devices::V2Dispatcher &dispatcher() { return *m_dispatcher; }
    devices::GprsSocketServer &gprsServer() { return *m_gprs; }
    core::MemberSync &memberSync() { return *m_memberSync; }
    // The order push (ReportOrderResult for the device result handlers) and the cloud link.
    messaging::OrderPush &orderPush() { return *m_orderPush; }
    messaging::CloudCommandLink &cloudLink() { return *m_cloudLink; }
    devices::UxaFrameService &uxaFrames() { return *m_uxa; }
    devices::QrDownloadService &qrDownloads() { return *m_qr; }
    devices::QrDownloadControls &qrControls() { return *m_qrControls; }
    // The coin-seller desks (their MQTT commands and forwards) and the terminal port.
    devices::CoinSellerDesks &coinSellers() { return *m_desks; }
    devices::TerminalSocketServer &terminalServer() { return *m_terminal; }
    // The list that the status report rebuilds (OnlineMqttDevices of the device MQTT
    // channel); until set, a list of the wiring's own.
    void setOnlineMqttDevices(std::vector<std::string> *list);

private:
    void fillHooks();
    void clearHooks();
    // SocketServersSetActive: ports, controller lines and the GPRS sync byte of this start.
    void setServersActive(bool open);
    // The allow-list, caps, download host, desk identities and desk head byte of this start.
    void applyTerminalAndDeskSettings(const IniSettings &settings);

    Application &m_centre;
    storage::TdmMySQLQY &m_db;
    std::unique_ptr<core::CloudHttpClient> m_http;
    std::unique_ptr<core::OpenApiClient> m_openApi;
    std::unique_ptr<core::MemberSync> m_memberSync;
    std::unique_ptr<devices::FrameRings> m_rings;
    std::unique_ptr<devices::FrameReplyBuffers> m_buffers;
    std::unique_ptr<devices::CtrlSocketServer> m_ctrl;
    std::unique_ptr<devices::GprsSocketServer> m_gprs;
    std::unique_ptr<devices::SocketServers> m_servers;
    std::unique_ptr<devices::SocketReplySink> m_replySink;
    std::unique_ptr<devices::FrameSender> m_sender;
    std::unique_ptr<devices::DeviceChecks> m_checks;
    std::unique_ptr<devices::StorageMemberCardQuery> m_cards;
    std::unique_ptr<devices::V2Dispatcher> m_dispatcher;
    std::unique_ptr<storage::TableDownload> m_tableDownload;
    // Commands 1 and 3, registered with the dispatcher.
    std::unique_ptr<devices::IDeviceMeterStore> m_meterStore;
    std::unique_ptr<devices::DmCommand3Bookings> m_bookings;
    std::unique_ptr<devices::Command1Service> m_command1;
    std::unique_ptr<devices::Command3Service> m_command3;
    std::unique_ptr<devices::DmCommand4Bookings> m_bookings4;
    std::unique_ptr<devices::Command4Service> m_command4;
    std::unique_ptr<messaging::OrderJournal> m_orderJournal;
    std::unique_ptr<messaging::OrderPush> m_orderPush;
    std::unique_ptr<messaging::CloudCommandLink> m_cloudLink;
    // QR images and firmware of command 1; the Uxa frame family.
    std::unique_ptr<devices::QrDownloadService> m_qr;
    std::unique_ptr<devices::QrDownloadControls> m_qrControls;
    std::unique_ptr<devices::FirmwareStore> m_firmwareStore;
    std::unique_ptr<devices::FirmwareService> m_firmware;
    std::unique_ptr<devices::UxaFrameService> m_uxa;
    // The terminal port (battery cabinets, gates, kiosks), the coin-seller desks and the
    // cashier link (never opened).
    std::unique_ptr<devices::DmCabinetStore> m_cabinetStore;
    std::unique_ptr<devices::CabinetService> m_cabinets;
    std::unique_ptr<devices::DmTerminalCloud> m_terminalCloud;
    std::unique_ptr<devices::GateKioskService> m_gates;
    std::unique_ptr<devices::TerminalSocketServer> m_terminal;
    std::unique_ptr<devices::CoinSellerDesks> m_desks;
    std::unique_ptr<devices::SellerSocketServer> m_seller;
    std::unique_ptr<devices::CashierLink> m_cashier;
    std::vector<std::string> m_ownOnlineMqttDevices;
    std::vector<std::string> *m_onlineMqttDevices = &m_ownOnlineMqttDevices;
    // The cloud link's result posts; first to go, so that no post outlives what it uses.
    std::unique_ptr<QThreadPool> m_cloudPosts;
};

} // namespace shell
