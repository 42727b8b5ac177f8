// MessagingCentre: broker start and stop (built-in or an installed service), the local client
// with its will and subscriptions, and the GPRS client to the operator's broker.
#include "messaging/messaging_centre.h"

#include <cstdio>
#include <mutex>

#include <QTimer>

#include "core/log.h"
#include "core/service_control.h"
#include "core/shared_tables.h"
#include "messaging/broker_thread.h"
#include "messaging/messaging_time.h"
#include "messaging/mqtt_client.h"
#include "storage/system_params.h"

namespace messaging {

namespace {

// Carries a broker start through to running clients without blocking the window thread.
// btnMqSvrStartClick launches the probe, brokerProbeDone takes its result and starts the built-in
// broker if needed, and a single-shot timer leads through startClientAfterWait to
// btnClientStartClick, which also starts the GPRS client. Since time passes between these steps,
// the later ones check again whether the centre was closed down or a broker is still in use. The
// wire methods run once, from the constructor; their handlers read the configuration current when
// a signal arrives.
constexpr uint16_t DEFAULT_PORT = 1883;
constexpr const char *LOCAL_HOST = "127.0.0.1";
const char *const GPRS_TOPICS_OF_0001[] = {"SVR/DATA0002", "SVR/DATA0003", "SVR/DATA0051"};

// For " 1883\r\n" begin is 1 and the last kept character is at 4, so 4 - 1 + 1 = 4 characters
// remain. Text of blanks alone gives an empty string.
std::string trimmed(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// A port box text as a port; 1883 when it is no number or out of range.
uint16_t portNumber(const std::string &text)
{
    const std::string digits = trimmed(text);
    // With at most five digits and nothing else, std::stoi below can neither throw nor overflow.
    // "1883x", "-1" and "123456" end here; "70000" passes and fails the range check instead.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return DEFAULT_PORT;
    const int port = std::stoi(digits);
    return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : DEFAULT_PORT;
}

} // namespace

bool MessagingCentre::brokerInUse() const
{
    return ExtBrokerRunning || m_broker->isRunning();
}

void MessagingCentre::updateServerControls()
{
    const bool running = brokerInUse();
    view().showServerState(!running, running, running);
    // The broker's own OnEnableChange comes queued from its thread; show the state now.
    view().showBrokerEnabled(m_broker->isRunning());
}

void MessagingCentre::updateClientControls()
{
    const bool enabled = m_client->isEnabled();
    view().showClientState(!enabled, enabled, enabled);
}

// ---- broker --------------------------------------------------------------------------------

bool MessagingCentre::brokerStartPending() const
{
    return m_probe.inFlight() || m_clientStartTimer->isActive();
}

// The service manager answers slowly (a fork/exec per query, the wait after a start), so it is
// asked on the probe's worker; device frames keep being handled on this thread meanwhile.
void MessagingCentre::btnMqSvrStartClick()
{
    // The shop's port wins over the one from the settings file: " 1884 " puts "1884" in the box, a
    // blank value puts ServerPort there.
    const std::string shopPort = trimmed(m_sources.mqSettings.ShopPort);
    m_form.portText = !shopPort.empty() ? shopPort : std::to_string(ServerPort);
    view().showPortText(m_form.portText);

    // The request carries copies of the option and form values, so the worker does not read
    // members that the window thread may change meanwhile.
    BrokerProbeRequest request;
    request.services = m_options.brokerServices;
    request.formerService = ExtBrokerService;
    request.useBuiltInServer = m_form.useBuiltInServer;
    request.waitMs = WAIT_MS;
    // The callback comes back as a queued call on the window thread, which is why brokerProbeDone
    // may use the view and the members without a lock.
    m_probe.start(m_services, std::move(request), clock(),
                  [this](const BrokerProbeResult &result) { brokerProbeDone(result); });
}

void MessagingCentre::brokerProbeDone(const BrokerProbeResult &result)
{
    ExtBrokerService = result.service;
    // Kept so that the log line below appears when the service is newly found running, not on each
    // further click.
    const bool wasRunning = ExtBrokerRunning;
    ExtBrokerRunning = result.running;
    if (!result.startError.empty())
        core::WriteLog(core::LogKind::Mqtt, "Start of service " + ExtBrokerService + ": " + result.startError);
    // The end of the run came while the service manager was asked: nothing starts any more.
    if (m_closedDown)
        return;
    if (ExtBrokerRunning && !wasRunning)
        log(MessagingLog::Server, "Runing Server ... " + ExtBrokerService);
    // The built-in broker starts when no service runs, or beside a running service when the
    // built-in one was asked for. One that is already running keeps its config and is not started
    // again.
    if ((!ExtBrokerRunning || result.useBuiltInServer) && !m_broker->isRunning()) {
        BrokerConfig config = m_broker->config();
        // Read now and not when the probe began, so a port text set during the probe still counts.
        config.Port = portNumber(m_form.portText);
        m_broker->setConfig(config);
        if (m_broker->start())
            log(MessagingLog::Server, "Runing Server Local ...");
    }
    updateServerControls();
    // With neither broker up there is nothing for the client to connect to, so the wait is not
    // armed.
    if (!brokerInUse())
        return;
    // A wait already under way is not restarted, so repeated clicks cannot keep pushing the client
    // start back.
    if (!m_client->isEnabled() && !m_clientStartTimer->isActive())
        m_clientStartTimer->start();
}

// The wait's end: the client starts when it is still stopped, and (unlike a blocking wait,
// during which nothing else could happen) only while a broker is still in use.
void MessagingCentre::startClientAfterWait()
{
    if (m_closedDown || !brokerInUse() || m_client->isEnabled())
        return;
    btnClientStartClick();
}

void MessagingCentre::btnMqSvrStopClick()
{
    // An installed service takes precedence; the built-in broker is stopped only when no service
    // is marked as running.
    if (ExtBrokerRunning) {
        core::StopServiceByName(m_services, ExtBrokerService);
        pause(WAIT_MS);
        // Asks again instead of assuming success: a service that did not stop within the wait
        // stays marked as running, and the buttons show it as such.
        ExtBrokerRunning = core::ServiceRunning(m_services, ExtBrokerService);
    } else {
        m_broker->stop();
    }
    updateServerControls();
}

// ---- local client --------------------------------------------------------------------------

void MessagingCentre::btnClientStartClick()
{
    std::uniform_int_distribution<uint32_t> below(0, CLIENT_ID_RANGE - 1);
    char id[16];
    // The number is below 99,999,999 and is printed as eight hex digits, so the highest id is
    // "SVR_05F5E0FE". That is 12 characters plus the end mark, which fits the 16 bytes. The eight
    // digits are also the tail that btnShowClientClick lists.
    std::snprintf(id, sizeof id, "SVR_%08X", below(m_random));

    MqttClientConfig config = m_client->config();
    config.ClientID = id;
    config.KeepAlive = 10;
    config.MaxRetries = 8;
    config.RetryTime = 60;
    // With a clean session the broker keeps no subscriptions from an earlier connection, and
    // AutoSubscribe is off, so the OnOnline handler has to subscribe each time.
    config.Clean = true;
    config.AutoSubscribe = false;
    // Local mode connects to this machine on the port in the port box with the broker's own login;
    // otherwise address and login come from the device parameters. An unusable port text gives
    // 1883 in both cases.
    if (m_form.localMode) {
        config.Host = LOCAL_HOST;
        config.Port = portNumber(m_form.portText);
        config.userName = m_options.login.BrokerUser;
        config.password = m_options.login.BrokerPassword;
    } else {
        const storage::ZrqtSettingsRec &device = m_sources.sysParams.ZrqtSettings;
        config.Host = device.BrokerHost;
        config.Port = portNumber(device.BrokerPort);
        config.userName = device.BrokerLogin;
        config.password = device.BrokerPassword;
    }
    m_client->setConfig(config);
    BrokerConfig broker = m_broker->config();
    // The id is new at each start, so the broker's access rules must learn it before
    // m_client->start() below, or they would still name the former one. In remote mode the client
    // connects elsewhere and the field is emptied.
    broker.access.centreClientId = m_form.localMode ? config.ClientID : std::string();
    m_broker->setConfig(broker);
    // The configuration block follows the device parameters loaded since the window was shown.
    m_channel.loadConfigFields(m_sources.sysParams.ZrqtSettings);
    m_channel.btnApplyCFGClick(&m_sources.sysParams.ZrqtSettings);
    m_client->start();
    updateClientControls();
    StartGprsClient(true);
}

// Stops just the local client; the GPRS client that was started with it goes on until
// StartGprsClient(false) or closeDown.
void MessagingCentre::btnClientStopClick()
{
    m_client->stop();
    updateClientControls();
}

void MessagingCentre::wireLocalClient()
{
    connect(m_client, &MqttClient::OnClientID, this, [this] {
        // MQTT sends the will inside the connect packet, so it has to be set before the connection
        // is opened; setting it once online would come too late for that connection.
        m_client->setWill(mqtt::Will{TOPIC_GROUP_DEVICES, CENTRE_WILL_MESSAGE, mqtt::Qos::ExactlyOnce, false});
    });
    connect(m_client, &MqttClient::OnOnline, this, [this] {
        view().showClientOnline(true);
        log(MessagingLog::ClientState, "--" + TimeText() + " Client is online.");
        view().showClientId(m_client->config().ClientID);
        std::vector<mqtt::TopicRequest> topics;
        // PublishQos() is read at each connect, so a level changed by setPublishQos applies from
        // the next time the client comes online.
        for (const char *topic : TopicsTxt)
            topics.push_back({topic, static_cast<mqtt::Qos>(PublishQos())});
        m_client->subscribe(topics);
    });
    connect(m_client, &MqttClient::OnOffline, this, [this](bool graceful) {
        view().showClientOnline(false);
        view().showClientId("");
        log(MessagingLog::ClientState,
            "--" + TimeText() + (graceful ? " Client Gracefully Disconnected." : " Client Terminated Unexpectedly."));
    });
    connect(m_client, &MqttClient::OnEnableChange, this, [this](bool enabled) {
        view().showClientOnline(enabled);
        log(MessagingLog::ClientState, "--" + TimeText() + (enabled ? " Client is enabled." : " Client is disabled."));
        updateClientControls();
    });
    connect(m_client, &MqttClient::OnFailure, this, [this](const std::string &reason) {
        log(MessagingLog::ClientState, "--" + TimeText() + " Failure Reported " + reason);
    });
    connect(m_client, &MqttClient::OnMon, this, [this](const std::string &text) {
        if (m_form.showDetailLog)
            log(MessagingLog::ClientState, text);
    });
    connect(m_client, &MqttClient::OnHeader, this, [this](mqtt::PacketType type, uint8_t qos) {
        view().showLastMessage(mqtt::packetTypeName(type), mqtt::qosName(qos));
    });
    connect(m_client, &MqttClient::OnMsg, this,
            [this](const std::string &topic, const std::string &message, mqtt::Qos qos, bool retained) {
                m_channel.MqttClientMsg(topic, message, qos, retained);
            });
}

// ---- GPRS client ---------------------------------------------------------------------------

void MessagingCentre::StartGprsClient(bool on)
{
    std::string customerNo;
    {
        // The lock covers just the copy of the string, so other users of the shared tables are not
        // held up while the client is stopped and started.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        customerNo = m_tables.ShopConfigTable[0].CustomerNo;
    }
    // Characters 5 to 8: "12340001" gives "0001" and "123456" gives "56". With four characters or
    // fewer the part is empty; the size test spares substr a start beyond the end, where it
    // throws.
    const std::string four = customerNo.size() > 4 ? customerNo.substr(4, 4) : std::string();
    MqttClientConfig config = m_gprs->config();
    config.ClientID = "SVR_" + four;
    if (!on) {
        m_gprs->stop();
        return;
    }
    if (m_sources.sysParams.UseCloudMqtt == 0)
        return;
    // A client still running from an earlier call is stopped first, so the new id, login and topic
    // apply to a fresh connection.
    m_gprs->stop();
    config.Host = m_options.gprs.host;
    config.Port = m_options.gprs.port;
    config.userName = m_options.gprs.user;
    config.password = m_options.gprs.password;
    config.KeepAlive = 10;
    config.MaxRetries = 8;
    config.RetryTime = 60;
    config.Clean = true;
    config.AutoSubscribe = false;
    m_gprs->setConfig(config);
    // Set before start() because MqttGPRSOnline reads it to subscribe and publish. "12340001"
    // gives "SVR/DATA0001".
    m_gprsTopic = TOPIC_GPRS_PREFIX + four;
    m_gprs->start();
}

void MessagingCentre::wireGprsClient()
{
    connect(m_gprs, &MqttClient::OnOnline, this, &MessagingCentre::MqttGPRSOnline);
    connect(m_gprs, &MqttClient::OnOffline, this, &MessagingCentre::MqttGPRSOffline);
    connect(m_gprs, &MqttClient::OnFailure, this, [this](const std::string &reason) {
        log(MessagingLog::Cloud, "--" + TimeText() + " MQTT_GPRS Failure Reported " + reason);
    });
    // Unlike the local client's monitor text, this is logged whatever showDetailLog says;
    // TimerShowClientTimer keeps the cloud log from growing without end.
    connect(m_gprs, &MqttClient::OnMon, this, [this](const std::string &text) { log(MessagingLog::Cloud, text); });
    connect(m_gprs, &MqttClient::OnMsg, this,
            [this](const std::string &topic, const std::string &message, mqtt::Qos, bool) {
                m_channel.MqttGPRSMsg(topic, message);
            });
}

void MessagingCentre::MqttGPRSOnline()
{
    std::vector<std::string> topics{m_gprsTopic};
    // The shop with number 0001 also listens on the three extra topics, four in all; any other
    // shop subscribes to its own topic alone.
    if (m_gprsTopic == "SVR/DATA0001")
        topics.insert(topics.end(), std::begin(GPRS_TOPICS_OF_0001), std::end(GPRS_TOPICS_OF_0001));
    std::vector<mqtt::TopicRequest> requests;
    std::string joined;
    for (const std::string &topic : topics) {
        requests.push_back({topic, mqtt::Qos::ExactlyOnce});
        // The comma goes before each topic but the first, so the log line reads
        // "SVR/DATA0001,SVR/DATA0002" with no comma at either end.
        joined += (joined.empty() ? "" : ",") + topic;
    }
    m_gprs->subscribe(requests);
    log(MessagingLog::Cloud, "");
    log(MessagingLog::Cloud, "MQTT连接成功.  MqttGPRS 订阅=" + joined);
    // Sent after the subscribe request, on the shop's own topic and not retained, so the broker
    // does not keep it for later subscribers.
    m_gprs->publish(m_gprsTopic, GPRS_TEST_MESSAGE, mqtt::Qos::ExactlyOnce, false);
}

void MessagingCentre::MqttGPRSOffline(bool graceful)
{
    log(MessagingLog::Cloud,
        "--" + TimeText() + (graceful ? " Mqtt GPRS Gracefully Disconnected." : " Mqtt GPRS Terminated Unexpectedly."));
}

} // namespace messaging
