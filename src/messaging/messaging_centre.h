// MessagingCentre: the logic of the messaging window TFMqttServer without its widgets. The
// built-in broker LocalMQTTServer or an installed broker service ("mosquitto", else
// "rabbitmq-server"), the centre's own client MqttClient (will on "GROUP/DVES"), the GPRS
// client MqttGPRS to the operator's broker, the device channel, the client list and the
// settings sections SERVER and CLIENT (LoadMqttIni, SaveMqttIni). The window shows what
// IMessagingView receives and writes its controls into MessagingForm.
// Window thread, except the broker: it runs on a thread of its own (BrokerThread) and its
// events arrive queued; OnObituary and OnSubscription run on the broker thread and read
// only MessagingForm::showDetailLog (atomic). The clients report through the window's
// event loop. The broker start asks the service manager on a worker (BrokerServiceProbe) and
// goes on by a queued call; its wait before the client start is a timer. Only the operator's
// stop button still waits 500 ms on the window thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QObject>

#include "core/clock.h"
#include "core/startup_params.h"
#include "messaging/broker_events.h"
#include "messaging/broker_service_probe.h"
#include "messaging/broker_thread.h"
#include "messaging/device_channel.h"

class QTimer;

namespace core {
class IServiceControl;
struct SharedTables;
} // namespace core
namespace devices {
struct FrameRings;
}
namespace storage {
struct MqSettingsRec;
struct ProtocolGlobals;
struct SystemParamGlobals;
class TdmMySQLQY;
} // namespace storage

namespace messaging {

class MqttClient;

// Installation settings of the messaging window (file HznCtrl.install.ini). Secrets.
namespace installkey {
inline constexpr core::InstallKey BROKER_PASSWORD{"MessagingBroker", "Password", "kovan592"};       // BrokerPassword
inline constexpr core::InstallKey BROKER_ALLOW_ANONYMOUS{"MessagingBroker", "AllowAnonymous", "0"}; // 1: any login
// Client ids of the shop's POS programs, separated by ",": only they (and the centre) may
// publish on "SVR/SELLRES", "SVR/MEMBER", "SVR/POSORDER", "SVR/CTRLSET" and read "POS/".
inline constexpr core::InstallKey BROKER_POS_CLIENTS{"MessagingBroker", "PosClients", ""};
inline constexpr core::InstallKey GPRS_BROKER_HOST{"GprsBroker", "Host", "127.0.0.1"}; // the operator's broker
inline constexpr core::InstallKey GPRS_BROKER_PORT{"GprsBroker", "Port", "1883"};
inline constexpr core::InstallKey GPRS_BROKER_USER{"GprsBroker", "User", "heclekro"};
inline constexpr core::InstallKey GPRS_BROKER_PASSWORD{"GprsBroker", "Password", "7391kbTR"};
} // namespace installkey

// The window's memos.
enum class MessagingLog
{
    Server,      // mmoLogServer: broker start texts, broker monitor text
    ClientList,  // mmoClientList
    ClientState, // mmoLogClient: the local client's state lines
    Client,      // mmMqttClientLog
    Cloud,       // mmMQCloudLog: GPRS client and cloud link lines
};

// What the window shows; every method has an empty default so that the centre runs
// without a window.
class IMessagingView
{
public:
    virtual ~IMessagingView() = default;

    virtual void addLogLine(MessagingLog log, const std::string &line) { (void)log, (void)line; }
    virtual void clearLog(MessagingLog log) { (void)log; }
    virtual int logLineCount(MessagingLog log) const { return (void)log, 0; }
    virtual void showClientList(const std::vector<std::string> &lines) { (void)lines; }
    virtual void showPortText(const std::string &text) { (void)text; }
    // The broker panel: start enabled exactly when no broker runs; green while one runs.
    virtual void showServerState(bool startEnabled, bool stopEnabled, bool running)
    {
        (void)startEnabled, (void)stopEnabled, (void)running;
    }
    virtual void showClientState(bool startEnabled, bool stopEnabled, bool enabled)
    {
        (void)startEnabled, (void)stopEnabled, (void)enabled;
    }
    virtual void showConnectionCount(int count) { (void)count; }
    virtual void showBrokerEnabled(bool enabled) { (void)enabled; }
    virtual void showLastMessage(const std::string &typeName, const std::string &qosName)
    {
        (void)typeName, (void)qosName;
    }
    virtual void showClientOnline(bool online) { (void)online; }
    virtual void showClientId(const std::string &id) { (void)id; }
};

// The controls the centre reads.
struct MessagingForm
{
    std::string portText;                    // the broker port box
    bool useBuiltInServer = false;           // cbbInnServer "使用内置服务器"
    std::atomic<bool> showDetailLog = false; // chkShowSvrLog "显示详细日志"; read by the broker thread
    bool localMode = true;                   // chkLocal "本地" (chkRemote "远程": the device broker)
};

// The data module's values the centre reads (owned by storage::TdmMySQLQY).
struct MessagingSources
{
    const storage::ProtocolGlobals &protocol;
    storage::SystemParamGlobals &sysParams;   // UseCloudMqtt, ZrqtSettings
    const storage::MqSettingsRec &mqSettings; // mq_shop_port
};

// The sources of the program's data module.
MessagingSources messagingSourcesOf(storage::TdmMySQLQY &data);

struct GprsBrokerSettings
{
    std::string host;
    uint16_t port = 1883;
    std::string user;
    std::string password;
};

struct MessagingOptions
{
    std::filesystem::path iniPath; // the settings file; empty: MqttSettings::defaultPath()
    bool saveSettingsAtEnd = true; // SaveMqttIni when the centre is destroyed
    // Installed broker services, in the order they are looked for.
    std::vector<std::string> brokerServices = {"mosquitto", "rabbitmq-server"};
    // The 500 ms waits after a service start or stop (its pause; not owned, must outlive the
    // centre); null: the system clock. After a start it runs on the probe's worker thread.
    core::Clock *clock = nullptr;
    BrokerLogin login;                     // BrokerUser, BrokerPassword, AllowAnonymous
    std::vector<std::string> posClientIds; // BrokerAccess: the POS programs
    GprsBrokerSettings gprs;
    std::string deviceWifiPassword; // defaults of the configuration boxes
    std::string deviceBrokerPassword;
    std::string deviceBrokerHost;      // the address box: the operator's broker
    bool listenOnLoopbackOnly = false; // tests
};

// The options with the installation settings' values.
MessagingOptions messagingOptionsFrom(const core::InstallSettings &install);

class MessagingCentre : public QObject, private IBrokerEvents
{
    Q_OBJECT

public:
    static constexpr int WAIT_MS = 500;
    static constexpr int CLIENT_LIST_INTERVAL_MS = 60'000;
    static constexpr int LOG_TRIM_LINES = 1000;
    static constexpr uint32_t CLIENT_ID_RANGE = 99'999'999;

    // Runs FormCreate: broker login, configuration boxes, settings file.
    MessagingCentre(core::SharedTables &tables, devices::FrameRings &rings, MessagingSources sources,
                    core::IServiceControl &services, MessagingOptions options, QObject *parent = nullptr);
    ~MessagingCentre() override;

    void setView(IMessagingView *view);
    // The operations the channel calls elsewhere; its cloud log stays wired to the view.
    void setChannelHooks(DeviceChannelHooks hooks);
    MessagingForm &form() { return m_form; }
    DeviceChannel &channel() { return m_channel; }
    BrokerThread &LocalMQTTServer() { return *m_broker; }
    MqttClient &localClient() { return *m_client; }
    MqttClient &MqttGPRS() { return *m_gprs; }

    // ---- the window's operations ----
    // FormShow: the broker's port in the port box, the configuration block.
    void FormShow();
    // Returns at once: the service queries run on a worker and the start goes on when their
    // result arrives (one probe at a time; a call meanwhile only sets the port text).
    void btnMqSvrStartClick();
    void btnMqSvrStopClick();
    void btnClientStartClick();
    void btnClientStopClick();
    void StartGprsClient(bool on);
    void btnShowClientClick();
    // TimerShowClient (60 s): the client list, then both logs cleared when either holds
    // more than 1000 lines.
    void TimerShowClientTimer();
    bool LoadMqttIni();
    bool SaveMqttIni() const;
    // The end of the run: the settings file, then both clients and the built-in broker stop.
    void closeDown();
    void setAllowAnonymous(bool allow);
    void setPublishQos(uint8_t qos);
    void setPublishRetain(bool retain);

    // ---- state ----
    const std::string &BrokerUser() const { return m_options.login.BrokerUser; }
    bool AllowAnonymous() const { return m_options.login.AllowAnonymous; }
    int ServerPort = 1883;
    bool ExtBrokerRunning = false;
    std::string ExtBrokerService;
    bool Docked = false;
    bool CanClose = true;
    uint8_t PublishQos() const { return m_channel.settings().PublishQos; }
    bool PublishRetain() const { return m_channel.settings().PublishRetain; }
    // "SVR/DATA" + characters 5..8 of shop slot 0's CustomerNo, set by StartGprsClient.
    const std::string &gprsTopic() const { return m_gprsTopic; }
    bool brokerInUse() const;
    // A broker start is under way: the probe is in flight or the client start is due.
    bool brokerStartPending() const;

private:
    // IBrokerEvents
    void OnClientsChange(int count) override;
    void OnEnableChange(bool enabled) override;
    void OnMon(const std::string &text) override;
    void OnFailure(const std::string &reason) override;
    void OnObituary(const std::string &clientId, mqtt::Will &will) override;
    void OnSubscription(const std::string &clientId, const std::string &filter, mqtt::Qos requested,
                        mqtt::Qos &granted) override;
    void OnStoreSession(const std::string &clientId) override;
    void OnRestoreSession(const std::string &clientId) override;
    void OnDeleteSession(const std::string &clientId) override;
    void OnHeader(mqtt::PacketType type, uint8_t qos) override;

    void wireLocalClient();
    void wireGprsClient();
    void MqttGPRSOnline();
    void MqttGPRSOffline(bool graceful);
    void brokerProbeDone(const BrokerProbeResult &result);
    void startClientAfterWait();
    void updateServerControls();
    void updateClientControls();
    void log(MessagingLog which, const std::string &line);
    void pause(int ms);
    core::Clock &clock() const { return m_options.clock != nullptr ? *m_options.clock : core::systemClock(); }
    std::filesystem::path iniPath() const;
    IMessagingView &view() { return *m_view; }

    core::SharedTables &m_tables;
    MessagingSources m_sources;
    core::IServiceControl &m_services;
    MessagingOptions m_options;
    DeviceChannel m_channel;
    DeviceChannelHooks m_channelHooks;
    BrokerThread *m_broker;
    MqttClient *m_client;
    MqttClient *m_gprs;
    QTimer *m_timerShowClient;
    QTimer *m_clientStartTimer; // the wait between a broker start and the client start
    BrokerServiceProbe m_probe;
    IMessagingView m_nullView;
    IMessagingView *m_view = &m_nullView;
    MessagingForm m_form;
    std::string m_gprsTopic;
    std::mt19937 m_random;
    bool m_closedDown = false;
};

} // namespace messaging
