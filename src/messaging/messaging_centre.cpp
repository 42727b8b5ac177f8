// MessagingCentre: creation, settings file, broker events, client list and log trimming.
// The broker and client start and stop are in messaging_centre_start.cpp.
#include "messaging/messaging_centre.h"

#include <algorithm>
#include <chrono>

#include <QTimer>

#include "core/log.h"
#include "core/service_control.h"
#include "messaging/broker_thread.h"
#include "messaging/messaging_time.h"
#include "messaging/mqtt_client.h"
#include "messaging/mqtt_settings.h"
#include "storage/dm_mysql_qy.h"
#include "storage/system_params.h"

namespace messaging {

namespace {

// Ties the broker, the local client, the GPRS client and the device channel together and keeps
// their settings in step with the options and the settings file. The constructor gives the options
// to the broker, fills the channel's configuration boxes, wires links and signals, then loads the
// settings file and starts the list timer. A part's settings are changed by copying its config,
// altering fields and setting it back, so the other fields survive. What there is to show goes
// through view(), a do-nothing view until setView supplies a window. closeDown or the destructor
// saves the settings.
constexpr size_t CLIENT_ID_TAIL = 8;

// std::stoi throws on text without a leading number or beyond int, so "" and "abc" reach the catch
// and give the fallback. "8883" gives 8883; "0", "-5" and "70000" parse but fail the range check
// and give the fallback too.
uint16_t portFromSetting(const std::string &text, uint16_t fallback)
{
    try {
        const int port = std::stoi(text);
        return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : fallback;
    } catch (const std::exception &) {
        return fallback;
    }
}

} // namespace

// The result holds references into data, not copies, so data must outlive a centre built from it.
MessagingSources messagingSourcesOf(storage::TdmMySQLQY &data)
{
    return MessagingSources{data.Protocol, data.SysParams, data.MqSettings};
}

MessagingOptions messagingOptionsFrom(const core::InstallSettings &install)
{
    MessagingOptions options;
    options.login.BrokerPassword = install.get(installkey::BROKER_PASSWORD);
    // Exactly "1" allows anonymous login; "true", "yes" or an empty value leave it off.
    options.login.AllowAnonymous = install.get(installkey::BROKER_ALLOW_ANONYMOUS) == "1";
    options.posClientIds = splitClientIdList(install.get(installkey::BROKER_POS_CLIENTS));
    options.gprs.host = install.get(installkey::GPRS_BROKER_HOST);
    options.gprs.port = portFromSetting(install.get(installkey::GPRS_BROKER_PORT), 1883);
    options.gprs.user = install.get(installkey::GPRS_BROKER_USER);
    options.gprs.password = install.get(installkey::GPRS_BROKER_PASSWORD);
    options.deviceWifiPassword = install.get(core::installkey::DEVICE_WIFI_PASSWORD);
    options.deviceBrokerPassword = install.get(core::installkey::SHOP_BROKER_PASSWORD);
    // The address box for the devices starts with the GPRS host, so a change of that one setting
    // moves both.
    options.deviceBrokerHost = options.gprs.host;
    return options;
}

// The options are moved into m_options, so the body has to read m_options and not the parameter.
MessagingCentre::MessagingCentre(core::SharedTables &tables, devices::FrameRings &rings, MessagingSources sources,
                                 core::IServiceControl &services, MessagingOptions options, QObject *parent)
    : QObject(parent)
    , m_tables(tables)
    , m_sources(sources)
    , m_services(services)
    , m_options(std::move(options))
    , m_channel(tables, rings, sources.protocol)
    , m_broker(new BrokerThread(this))
    , m_client(new MqttClient(this))
    , m_gprs(new MqttClient(this))
    , m_timerShowClient(new QTimer(this))
    , m_clientStartTimer(new QTimer(this))
    , m_probe(this)
    , m_random(std::random_device{}())
{
    BrokerConfig broker;
    broker.login = m_options.login;
    // Broker clients drive devices only as far as the channel's topic rules let them.
    broker.access.enforce = true;
    // The centre's own client id does not exist yet; btnClientStartClick adds it to this access
    // block before the client starts.
    broker.access.posClientIds = m_options.posClientIds;
    if (m_options.listenOnLoopbackOnly)
        broker.listenAddress = QHostAddress::LocalHost;
    m_broker->setConfig(broker);
    m_broker->setEvents(this);

    // The hidden configuration boxes: their own defaults, then the device parameters.
    DeviceConfigFields &boxes = m_channel.ConfigFields();
    boxes.Wifi_SSID = "UXSPODEE";
    boxes.Wifi_Psw = m_options.deviceWifiPassword;
    boxes.Mqtt_Server = m_options.deviceBrokerHost;
    boxes.Mqtt_Port = "1883";
    boxes.Mqtt_User = "heclekro";
    boxes.Mqtt_Psw = m_options.deviceBrokerPassword;
    m_channel.loadConfigFields(m_sources.sysParams.ZrqtSettings);
    // The links look up the client at each call, so stopping, reconfiguring or restarting a client
    // needs no new links.
    m_channel.setLinks({
        [this](const std::string &topic, const std::string &message, mqtt::Qos qos, bool retain) {
            return m_client->publish(topic, message, qos, retain);
        },
        [this](const std::string &topic, const std::string &message, mqtt::Qos qos, bool retain) {
            return m_gprs->publish(topic, message, qos, retain);
        },
    });
    // An empty hook set already wires the cloud log to view(), so those lines arrive even if
    // setChannelHooks is not called again.
    setChannelHooks({});

    wireLocalClient();
    wireGprsClient();
    // Must follow the setConfig above: it copies that config and replaces the port and
    // LocalBounce. Run earlier, both would be overwritten by the fresh BrokerConfig.
    LoadMqttIni();

    m_timerShowClient->setInterval(CLIENT_LIST_INTERVAL_MS);
    connect(m_timerShowClient, &QTimer::timeout, this, &MessagingCentre::TimerShowClientTimer);
    m_timerShowClient->start();

    m_clientStartTimer->setSingleShot(true);
    m_clientStartTimer->setInterval(WAIT_MS);
    connect(m_clientStartTimer, &QTimer::timeout, this, &MessagingCentre::startClientAfterWait);
}

MessagingCentre::~MessagingCentre()
{
    // After closeDown the file has been written already, so it is not saved a second time.
    if (m_options.saveSettingsAtEnd && !m_closedDown)
        SaveMqttIni();
    // The broker is a child object and is deleted by the QObject base, after the members of this
    // class are gone. Clearing the pointer first keeps its events from reaching a half-destroyed
    // centre.
    m_broker->setEvents(nullptr);
}

void MessagingCentre::closeDown()
{
    if (m_closedDown)
        return;
    if (m_options.saveSettingsAtEnd)
        SaveMqttIni();
    // Set before the stops: a probe result or timer call that arrives later sees the flag and
    // starts nothing.
    m_closedDown = true;
    m_clientStartTimer->stop();
    m_client->stop();
    m_gprs->stop();
    m_broker->stop();
    updateServerControls();
    updateClientControls();
}

// Just the pointer is kept, so a window must call setView(nullptr) before it is destroyed. Nothing
// is replayed to a new view; FormShow sends it the port and the button states.
void MessagingCentre::setView(IMessagingView *view)
{
    m_view = view != nullptr ? view : &m_nullView;
}

// Replaces the whole hook set, so a caller has to pass every hook it needs at once; a cloudLog
// among them is overwritten.
void MessagingCentre::setChannelHooks(DeviceChannelHooks hooks)
{
    hooks.cloudLog = [this](const std::string &line) { log(MessagingLog::Cloud, line); };
    m_channel.setHooks(std::move(hooks));
}

void MessagingCentre::FormShow()
{
    m_form.portText = std::to_string(m_broker->config().Port);
    view().showPortText(m_form.portText);
    m_channel.btnApplyCFGClick(&m_sources.sysParams.ZrqtSettings);
    updateServerControls();
    updateClientControls();
}

void MessagingCentre::setAllowAnonymous(bool allow)
{
    // AllowAnonymous() reports the value in m_options while the broker works from its own config,
    // so both have to change together.
    m_options.login.AllowAnonymous = allow;
    BrokerConfig config = m_broker->config();
    config.login.AllowAnonymous = allow;
    m_broker->setConfig(config);
}

// MQTT has the levels 0 to 2, so a 3 is ignored and the old level stays. Subscriptions already
// made keep theirs: wireLocalClient reads this value when the client comes online.
void MessagingCentre::setPublishQos(uint8_t qos)
{
    if (qos <= 2)
        m_channel.settings().PublishQos = qos;
}

void MessagingCentre::setPublishRetain(bool retain)
{
    m_channel.settings().PublishRetain = retain;
}

// ---- settings file -------------------------------------------------------------------------

std::filesystem::path MessagingCentre::iniPath() const
{
    return m_options.iniPath.empty() ? MqttSettings::defaultPath() : m_options.iniPath;
}

// The settings are applied whatever the read returns; the result just passes on whether it
// succeeded. The client's port is not taken over here because btnClientStartClick sets it at each
// start.
bool MessagingCentre::LoadMqttIni()
{
    MqttSettings settings;
    const bool read = settings.LoadMqttIni(iniPath());
    ServerPort = settings.ServerPort;
    BrokerConfig broker = m_broker->config();
    // The broker keeps the configured port until a start takes the port box.
    broker.Port = static_cast<uint16_t>(settings.ServerPort);
    broker.LocalBounce = settings.serverLocalBounce;
    m_broker->setConfig(broker);
    MqttClientConfig client = m_client->config();
    client.LocalBounce = settings.clientLocalBounce;
    m_client->setConfig(client);
    m_channel.settings().PublishQos = settings.PublishQos;
    return read;
}

bool MessagingCentre::SaveMqttIni() const
{
    MqttSettings settings;
    // Reading the file first lets entries that are not set below be written back as they were
    // read.
    settings.LoadMqttIni(iniPath());
    // This is the broker's configured port, not ServerPort, so a port taken from the port box at a
    // start is what gets saved.
    settings.ServerPort = m_broker->config().Port;
    settings.serverLocalBounce = m_broker->config().LocalBounce;
    settings.clientPort = m_client->config().Port;
    settings.clientLocalBounce = m_client->config().LocalBounce;
    settings.PublishQos = m_channel.settings().PublishQos;
    return settings.SaveMqttIni(iniPath());
}

// ---- broker events -------------------------------------------------------------------------

void MessagingCentre::OnClientsChange(int count)
{
    view().showConnectionCount(count);
}

void MessagingCentre::OnEnableChange(bool enabled)
{
    view().showBrokerEnabled(enabled);
}

void MessagingCentre::OnMon(const std::string &text)
{
    if (m_form.showDetailLog)
        log(MessagingLog::Server, text);
}

void MessagingCentre::OnFailure(const std::string &reason)
{
    core::WriteLog(core::LogKind::Mqtt, "MQTT broker failure: " + reason);
    log(MessagingLog::Server, "--" + TimeText() + " Failure Reported " + reason);
}

void MessagingCentre::OnObituary(const std::string &clientId, mqtt::Will &will)
{
    // Changes the will in place through the reference: with client "SVR_0012ABCD" the message "x"
    // becomes "SVR_0012ABCD failed at ... - x". This is the broker's thread, so view() must not be
    // called here.
    if (m_form.showDetailLog)
        will.message = clientId + " failed at " + DateTimeText() + " - " + will.message;
}

void MessagingCentre::OnSubscription(const std::string &clientId, const std::string &filter, mqtt::Qos requested,
                                     mqtt::Qos &granted)
{
    // The requested level is granted unchanged. This also runs on the broker's thread, so the line
    // goes to the log file and not to the view.
    granted = requested;
    core::WriteLog(core::LogKind::Mqtt,
                   "Subscription of " + clientId + " to " + filter + " @ " + mqtt::qosName(requested));
}

void MessagingCentre::OnStoreSession(const std::string &clientId)
{
    core::WriteLog(core::LogKind::Mqtt, "Store session " + clientId);
}

void MessagingCentre::OnRestoreSession(const std::string &clientId)
{
    core::WriteLog(core::LogKind::Mqtt, "Restore session " + clientId);
}

void MessagingCentre::OnDeleteSession(const std::string &clientId)
{
    core::WriteLog(core::LogKind::Mqtt, "Delete session " + clientId);
}

void MessagingCentre::OnHeader(mqtt::PacketType type, uint8_t qos)
{
    view().showLastMessage(mqtt::packetTypeName(type), mqtt::qosName(qos));
}

// ---- client list ---------------------------------------------------------------------------

void MessagingCentre::btnShowClientClick()
{
    std::vector<std::string> lines;
    const std::vector<std::string> &online = m_channel.OnlineMqttDevices();
    if (ExtBrokerRunning) {
        // The channel's list is flat, two entries per device: {"a", "b", "c", "d"} gives the lines
        // "a b" and "c d" and a count of 2. Testing i + 1 keeps an odd last entry from reading
        // past the end.
        for (size_t i = 0; i + 1 < online.size(); i += 2)
            lines.push_back(online[i] + " " + online[i + 1]);
        view().showClientList(lines);
        view().showConnectionCount(static_cast<int>(online.size() / 2));
        return;
    }
    // A reference to the channel's own list: it is rebuilt here on each click and each timer tick,
    // in both detail modes.
    std::vector<std::string> &seen = m_channel.SeenDataIdsRef();
    seen.clear();
    for (const BrokerClientInfo &client : m_broker->clients()) {
        const std::string &id = client.clientId;
        // "SVR_0012ABCD" has 12 characters, so substr(4) gives "0012ABCD". The size test matters
        // because for a shorter id the unsigned subtraction would wrap around and substr would
        // throw.
        seen.push_back(id.size() > CLIENT_ID_TAIL ? id.substr(id.size() - CLIENT_ID_TAIL) : id);
        if (!m_form.showDetailLog)
            continue;
        lines.push_back("--Client=" + id + ", " + client.userName);
        lines.push_back("Keep Alive \"" + std::to_string(client.keepAlive) + "\", Retry Time \"" +
                        std::to_string(client.retryTime) + "\", Max Retries \"" + std::to_string(client.maxRetries) +
                        "\"");
        lines.push_back("Subscriptions ----");
        for (const BrokerSubscriptionInfo &subscription : client.subscriptions)
            lines.push_back("  \"" + subscription.filter + "\" @ " + mqtt::qosName(subscription.qos));
        lines.push_back("");
    }
    // std::unique drops equal neighbours only, hence the sort. Two clients whose ids end in the
    // same 8 characters become one entry.
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    if (!m_form.showDetailLog) {
        for (const std::string &id : seen) {
            // A null source means the channel has none for this id, and the id is then listed
            // alone.
            const std::string *source = m_channel.onlineSourceOf(id);
            lines.push_back(source != nullptr ? id + "  " + *source : id);
        }
    }
    view().showClientList(lines);
}

void MessagingCentre::TimerShowClientTimer()
{
    btnShowClientClick();
    // The do-nothing view reports 0 lines, so no log is cleared while no window is attached.
    if (view().logLineCount(MessagingLog::Client) > LOG_TRIM_LINES ||
        view().logLineCount(MessagingLog::Cloud) > LOG_TRIM_LINES) {
        view().clearLog(MessagingLog::Client);
        view().clearLog(MessagingLog::Cloud);
    }
}

void MessagingCentre::log(MessagingLog which, const std::string &line)
{
    view().addLogLine(which, line);
}

void MessagingCentre::pause(int ms)
{
    clock().pause(std::chrono::milliseconds(ms));
}

} // namespace messaging
