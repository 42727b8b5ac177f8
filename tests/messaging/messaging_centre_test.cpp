// MessagingCentre: the choice between an installed broker service and the built-in broker,
// the local client's start, login and will, the broker login check, the obituary rewrite,
// the client list, log trimming and the settings file; the broker start off the caller's
// thread. The built-in broker runs in this process on a free loopback port; the service
// manager is a fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <QElapsedTimer>
#include <QTimer>

#include "messaging/broker_server.h"
#include "messaging/mqtt_client.h"
#include "messaging/mqtt_settings.h"
#include "messaging_centre_rig.h"
#include "mqtt_test_support.h"

using namespace messaging;
using mqtttest::CentreRig;
using mqtttest::FakeServices;

namespace {

// Asks the broker's own client table instead of the client, so true means the broker has taken the
// local client's subscriptions and a message published next will reach it. Nine is the full topic
// count; a client with only some of them keeps the wait going. False on time-out, which is also
// the result when the local client is not on the built-in broker.
bool localClientSubscribed(MessagingCentre &centre)
{
    return mqtttest::waitFor([&centre] {
        for (const BrokerClientInfo &client : centre.LocalMQTTServer().clients()) {
            if (client.clientId == centre.localClient().config().ClientID && client.subscriptions.size() == 9)
                return true;
        }
        return false;
    });
}

// A client of the built-in broker that records what it receives.
struct Peer
{
    // Returns before the connection is up: the login runs in the event loop, so a test must wait
    // for isOnline() before it relies on the peer.
    Peer(uint16_t port, const std::string &id, const std::string &user, const std::string &password)
    {
        MqttClientConfig config;
        config.Port = port;
        config.ClientID = id;
        config.userName = user;
        config.password = password;
        config.MaxRetries = 1;
        client.setConfig(config);
        // Connected before start() so that no early message is missed. The handler holds this, so
        // a Peer must stay where it was built and not be copied or moved.
        QObject::connect(&client, &MqttClient::OnMsg,
                         [this](const std::string &topic, const std::string &message, mqtt::Qos, bool) {
                             received.push_back(topic + " " + message);
                         });
        client.start();
    }
    MqttClient client;
    std::vector<std::string> received;
};

// Each case gets its own rig, so calls, pauses and log lines start empty. For "rabbitmq started"
// the service is stopped and startWorks is true: one start call, one 500 ms pause, then the
// service is the broker and the built-in one stays down.
TEST(MessagingCentreBroker, ServiceChoice)
{
    using S = FakeServices::Service;
    struct Case
    {
        const char *name;
        std::map<std::string, S> services;
        bool useBuiltIn;
        // The service found, which is kept even when the built-in broker ends up running: with the
        // built-in box ticked it is still "mosquitto". Empty only when none is installed.
        const char *service;
        // True when the service is the broker in use; the built-in broker is then expected to be
        // down, and the other way round.
        bool external;
        std::vector<std::string> calls;
        std::vector<int> pauses; // the wait after a service start
    };
    const int32_t RUN = core::SERVICE_STATE_RUNNING;
    const int32_t STOP = core::SERVICE_STATE_STOPPED;
    // The second value in S is startWorks. With S{STOP, false} the start is tried once and waited
    // for, the service is still not running, and the built-in broker takes over.
    const Case cases[] = {
        {"both installed: mosquitto",
         {{"mosquitto", S{RUN}}, {"rabbitmq-server", S{RUN}}},
         false,
         "mosquitto",
         true,
         {},
         {}},
        {"rabbitmq started",
         {{"rabbitmq-server", S{STOP}}},
         false,
         "rabbitmq-server",
         true,
         {"start rabbitmq-server"},
         {500}},
        {"built-in ticked", {{"mosquitto", S{STOP}}}, true, "mosquitto", false, {}, {}},
        {"service does not start",
         {{"mosquitto", S{STOP, false}}},
         false,
         "mosquitto",
         false,
         {"start mosquitto"},
         {500}},
        {"none installed", {}, false, "", false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CentreRig rig;
        // Filled in before the start, because the worker thread reads this map without the test
        // holding a lock.
        rig.services.services = c.services;
        rig.create();
        // The form belongs to the centre, so it can be set only after create(), and it must be set
        // before the start that reads it.
        rig.centre->form().useBuiltInServer = c.useBuiltIn;
        ASSERT_TRUE(rig.startBroker());
        EXPECT_EQ(rig.centre->ExtBrokerService, c.service);
        EXPECT_EQ(rig.centre->ExtBrokerRunning, c.external);
        EXPECT_EQ(rig.centre->LocalMQTTServer().isRunning(), !c.external);
        EXPECT_EQ(rig.services.calls, c.calls);
        EXPECT_EQ(rig.pausesSeen(), c.pauses);
        EXPECT_EQ(rig.view.portText, std::to_string(rig.brokerPort));
        // Start disabled and stop enabled: one broker runs in every case.
        EXPECT_FALSE(rig.view.serverStart);
        EXPECT_TRUE(rig.view.serverStop);
        // Enabled means started, not connected: the services are fakes, so in the service cases
        // there is no real broker behind the port.
        EXPECT_TRUE(rig.centre->localClient().isEnabled());
        const std::vector<std::string> &log = rig.view.logs[MessagingLog::Server];
        ASSERT_FALSE(log.empty());
        // The text is compared letter by letter, spelling included, so a change to the log line in
        // the centre has to be made here too.
        EXPECT_EQ(log.back(), c.external ? "Runing Server ... " + std::string(c.service) : "Runing Server Local ...");
    }
}

// With an empty shop port the port comes from the [SERVER] section. The same number must then
// appear in ServerPort, in the port box and on the listening broker.
TEST(MessagingCentreBroker, PortBoxTakesShopPortElseServerPort)
{
    CentreRig rig;
    rig.mqSettings.ShopPort = "";
    // Written before create(), since the ServerPort check below comes before any start: the
    // settings file is read while the centre is being set up.
    std::ofstream(rig.options.iniPath) << "[SERVER]\nPort=" << rig.brokerPort << "\n";
    rig.create();
    EXPECT_EQ(rig.centre->ServerPort, rig.brokerPort);
    ASSERT_TRUE(rig.startBroker());
    EXPECT_EQ(rig.view.portText, std::to_string(rig.brokerPort));
    EXPECT_EQ(rig.centre->LocalMQTTServer().serverPort(), rig.brokerPort);
}

TEST(MessagingCentreBroker, LocalClientLogsInSubscribesAndIsNotStartedTwice)
{
    CentreRig rig;
    rig.create();
    ASSERT_TRUE(rig.startBroker());
    const std::string id = rig.centre->localClient().config().ClientID;
    // "SVR_" and eight upper-case hex digits: 4 + 8 = 12 characters.
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.substr(0, 4), "SVR_");
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF", 4), std::string::npos);
    ASSERT_TRUE(localClientSubscribed(*rig.centre));
    // No peer is connected in this test, so the loop sees the local client alone and each check is
    // about its login and its topics.
    for (const BrokerClientInfo &client : rig.centre->LocalMQTTServer().clients()) {
        EXPECT_EQ(client.userName, "admin");
        std::vector<std::string> filters;
        for (const BrokerSubscriptionInfo &s : client.subscriptions) {
            filters.push_back(s.filter);
            EXPECT_EQ(s.qos, mqtt::Qos::AtLeastOnce);
        }
        std::vector<std::string> expected(TopicsTxt.begin(), TopicsTxt.end());
        // Both lists are sorted because only the set of topics matters, not the order in which the
        // broker reports them.
        std::sort(expected.begin(), expected.end());
        std::sort(filters.begin(), filters.end());
        EXPECT_EQ(filters, expected);
    }

    // A second start while the broker runs must leave the client as it is: the ClientID stays the
    // same and the server log still holds the one line from the first start.
    ASSERT_TRUE(rig.startBroker());
    EXPECT_EQ(rig.centre->localClient().config().ClientID, id);
    EXPECT_EQ(rig.view.logs[MessagingLog::Server].size(), 1u);
}

// Stop has two paths. The built-in broker is stopped in this process, while a service is stopped
// through the service manager; in both cases the start button comes back.
TEST(MessagingCentreBroker, StopEndsTheBrokerInUse)
{
    CentreRig rig;
    rig.create();
    ASSERT_TRUE(rig.startBroker());
    rig.centre->btnMqSvrStopClick();
    EXPECT_FALSE(rig.centre->LocalMQTTServer().isRunning());
    EXPECT_TRUE(rig.view.serverStart);
    EXPECT_FALSE(rig.view.serverStop);

    CentreRig external;
    external.services.services["mosquitto"] = {core::SERVICE_STATE_RUNNING, true};
    external.create();
    ASSERT_TRUE(external.startBroker());
    external.centre->btnMqSvrStopClick();
    // The service was already running, so no start was asked for and the stop is the only call
    // recorded.
    EXPECT_EQ(external.services.calls, std::vector<std::string>{"stop mosquitto"});
    EXPECT_FALSE(external.centre->ExtBrokerRunning);
    EXPECT_TRUE(external.view.serverStart);
}

// Each query of the service manager takes 300 ms: the caller gets its thread back at once,
// the event loop keeps running, and the broker and the client come up afterwards.
TEST(MessagingCentreBroker, SlowServiceManagerDoesNotBlockTheCaller)
{
    CentreRig rig;
    // startWorks is false, so the probe goes the whole way: find the service, try to start it,
    // pause, look again, and fall back to the built-in broker.
    rig.services.services["mosquitto"] = {core::SERVICE_STATE_STOPPED, false};
    rig.services.queryDelayMs = 300;
    rig.create();

    QElapsedTimer call;
    call.start();
    rig.centre->btnMqSvrStartClick();
    // The limit lies well below the 300 ms of a single query, so even one query made on the
    // caller's thread would fail the check.
    EXPECT_LT(call.elapsed(), 100);
    EXPECT_TRUE(rig.centre->brokerStartPending());
    EXPECT_FALSE(rig.centre->LocalMQTTServer().isRunning());

    // A call while the services are asked changes only the port text.
    const uint16_t otherPort = mqtttest::freeLoopbackPort();
    // Changed while the probe is under way. The broker and the client must both come up on this
    // port, which shows that the port used is the latest one and not the one from the first click.
    rig.mqSettings.ShopPort = std::to_string(otherPort);
    call.restart();
    rig.centre->btnMqSvrStartClick();
    EXPECT_LT(call.elapsed(), 100);
    EXPECT_EQ(rig.view.portText, std::to_string(otherPort));

    QElapsedTimer sinceTick;
    // The longest time between two ticks of a 10 ms timer, which is how long the event loop was
    // held up. One blocking query would make it about 300 ms, above the 200 ms allowed below.
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    // Started before the ticker, because restart() in the handler needs a timer that is already
    // running.
    sinceTick.start();
    ticker.start();
    ASSERT_TRUE(rig.waitBrokerStart(10000));
    EXPECT_LT(longestGap, 200);

    // installed? mosquitto, installed? the service found, stopped?, running?: one probe.
    EXPECT_EQ(rig.services.queries, 4);
    EXPECT_EQ(rig.services.calls, std::vector<std::string>{"start mosquitto"});
    EXPECT_EQ(rig.pausesSeen(), std::vector<int>{500});
    EXPECT_FALSE(rig.centre->ExtBrokerRunning);
    EXPECT_TRUE(rig.centre->LocalMQTTServer().isRunning());
    EXPECT_EQ(rig.centre->LocalMQTTServer().serverPort(), otherPort);
    EXPECT_TRUE(rig.centre->localClient().isEnabled());
    EXPECT_EQ(rig.centre->localClient().config().Port, otherPort);
    EXPECT_EQ(rig.view.logs[MessagingLog::Server], std::vector<std::string>{"Runing Server Local ..."});
}

// The client starts 500 ms after the broker came up, not at once; it does not start when the
// broker was stopped in between or the run ended while the services were asked.
TEST(MessagingCentreBroker, ClientStartWaitsAndIsDroppedWhenTheBrokerWentAway)
{
    {
        CentreRig rig;
        rig.create();
        rig.centre->btnMqSvrStartClick();
        QElapsedTimer sinceBroker;
        // Waiting here runs the event loop, which the start needs: the worker's result is handled
        // on this thread.
        ASSERT_TRUE(mqtttest::waitFor([&] { return rig.centre->LocalMQTTServer().isRunning(); }));
        sinceBroker.start();
        EXPECT_FALSE(rig.centre->localClient().isEnabled());
        ASSERT_TRUE(mqtttest::waitFor([&] { return rig.centre->localClient().isEnabled(); }));
        // Half of the 500 ms wait. The timer starts only when the poll notices the broker,
        // somewhat after it came up, so asking for the full time would fail now and then.
        EXPECT_GE(sinceBroker.elapsed(), 250);
    }
    {
        SCOPED_TRACE("stopped during the wait");
        CentreRig rig;
        rig.create();
        rig.centre->btnMqSvrStartClick();
        ASSERT_TRUE(mqtttest::waitFor([&] { return rig.centre->LocalMQTTServer().isRunning(); }));
        rig.centre->btnMqSvrStopClick();
        // The pending start must still come to its end after the stop, otherwise this wait would
        // time out; it just ends without starting the client.
        ASSERT_TRUE(rig.waitBrokerStart());
        EXPECT_FALSE(rig.centre->localClient().isEnabled());
    }
    {
        SCOPED_TRACE("run ended during the probe");
        CentreRig rig;
        // Keeps the probe busy long enough for closeDown() to arrive in the middle of it. No
        // service is installed, so without closeDown() the built-in broker would come up.
        rig.services.queryDelayMs = 100;
        rig.create();
        rig.centre->btnMqSvrStartClick();
        rig.centre->closeDown();
        ASSERT_TRUE(rig.waitBrokerStart());
        EXPECT_FALSE(rig.centre->LocalMQTTServer().isRunning());
        EXPECT_FALSE(rig.centre->localClient().isEnabled());
        EXPECT_TRUE(rig.view.logs[MessagingLog::Server].empty());
    }
}

TEST(MessagingCentreLogin, WrongPasswordRefusedUnlessAnonymousAllowed)
{
    CentreRig rig;
    rig.create();
    ASSERT_TRUE(rig.startBroker());
    Peer wrong(rig.brokerPort, "wrong", "admin", "kovan593");
    Peer right(rig.brokerPort, "right", "admin", "kovan592");
    EXPECT_TRUE(mqtttest::waitFor([&] { return right.client.isOnline(); }));
    // A refusal leaves nothing to wait for on this side, so the wrong login gets 200 ms, after the
    // right one is already in, before it is checked to be still offline.
    mqtttest::spin(200);
    EXPECT_FALSE(wrong.client.isOnline());

    // Takes effect on the running broker without a restart. The next peer has an unknown user and
    // password, so a login that does not match is let in as well, not just an empty one.
    rig.centre->setAllowAnonymous(true);
    EXPECT_TRUE(rig.centre->AllowAnonymous());
    Peer anyone(rig.brokerPort, "anyone", "someone", "else");
    EXPECT_TRUE(mqtttest::waitFor([&] { return anyone.client.isOnline(); }));
}

TEST(MessagingCentreLogin, ConfiguredPasswordIsTheAccount)
{
    CentreRig rig;
    // One setting feeds both sides: the broker checks logins against it and the local client logs
    // in with it. If only one side used it, localClientSubscribed() would time out.
    rig.options.login.BrokerPassword = "s3cret12";
    rig.create();
    ASSERT_TRUE(rig.startBroker());
    ASSERT_TRUE(localClientSubscribed(*rig.centre));
    Peer old(rig.brokerPort, "old", "admin", "kovan592");
    mqtttest::spin(200);
    EXPECT_FALSE(old.client.isOnline());
}

TEST(MessagingCentreWill, DroppedCentreClientLeavesItsWillOnGroupDves)
{
    for (bool detail : {false, true}) {
        SCOPED_TRACE(detail);
        CentreRig rig;
        rig.create();
        // Set before the start because the will travels in the client's CONNECT; a later change
        // would not reach the will the broker already holds.
        rig.centre->form().showDetailLog = detail;
        ASSERT_TRUE(rig.startBroker());
        ASSERT_TRUE(localClientSubscribed(*rig.centre));
        Peer watcher(rig.brokerPort, "watcher", "admin", "kovan592");
        ASSERT_TRUE(mqtttest::waitFor([&] { return watcher.client.isOnline(); }));
        watcher.client.subscribe({{"GROUP/DVES", mqtt::Qos::ExactlyOnce}});
        // Gives the broker time to take the subscription; a will published before that could miss
        // the watcher.
        mqtttest::spin(100);
        const std::string id = rig.centre->localClient().config().ClientID;
        // Closes the link without a DISCONNECT, which is what makes the broker publish the will.
        rig.centre->localClient().dropConnection();
        ASSERT_TRUE(mqtttest::waitFor([&] { return !watcher.received.empty(); }));
        if (detail) {
            const std::string prefix = "GROUP/DVES " + id + " failed at ";
            EXPECT_EQ(watcher.received[0].substr(0, prefix.size()), prefix);
            // 20 is the length of the tail: 3 characters for " - " and 17 for the status word. The
            // text between prefix and tail changes from run to run and is not checked.
            EXPECT_EQ(watcher.received[0].substr(watcher.received[0].size() - 20), " - mqtt_ctrl_offline");
        } else {
            EXPECT_EQ(watcher.received[0], "GROUP/DVES mqtt_ctrl_offline");
        }
    }
}

TEST(MessagingCentreClients, ListShowsClientIdTailsOrDevicePairs)
{
    CentreRig rig;
    rig.create();
    ASSERT_TRUE(rig.startBroker());
    ASSERT_TRUE(localClientSubscribed(*rig.centre));
    Peer device(rig.brokerPort, "WIFI_12345678", "admin", "kovan592");
    ASSERT_TRUE(mqtttest::waitFor([&] { return device.client.isOnline(); }));
    // The first id is also the tail of the peer's "WIFI_12345678", so the list has to join that
    // client with the second id on one line.
    rig.centre->channel().OnlineMqttDevices() = {"12345678", "0A0B0C0D"};
    rig.centre->btnShowClientClick();
    const std::string own = rig.centre->localClient().config().ClientID.substr(4);
    std::vector<std::string> expected{"12345678  0A0B0C0D", own};
    // The local client's tail is different in each run and may sort before or after "12345678", so
    // the expected order is worked out here.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rig.view.clientList, expected);

    rig.centre->form().showDetailLog = true;
    rig.centre->btnShowClientClick();
    EXPECT_NE(std::find(rig.view.clientList.begin(), rig.view.clientList.end(), "--Client=WIFI_12345678, admin"),
              rig.view.clientList.end());
    EXPECT_NE(std::find(rig.view.clientList.begin(), rig.view.clientList.end(), "  \"SVR/SETUP\" @ AT_LEAST_ONCE"),
              rig.view.clientList.end());

    // Set by hand while the built-in broker still runs: the list must now come from the device ids
    // alone, leaving out the local client that is still connected.
    rig.centre->ExtBrokerRunning = true;
    rig.centre->btnShowClientClick();
    EXPECT_EQ(rig.view.clientList, std::vector<std::string>{"12345678 0A0B0C0D"});
    EXPECT_EQ(rig.view.connections, 1);
}

TEST(MessagingCentreClients, LogsAreClearedPast1000Lines)
{
    struct Case
    {
        int client;
        int cloud;
        bool cleared;
    };
    // One log past 1000 lines clears both, whichever it is; exactly 1000 in both clears neither.
    const Case cases[] = {{1001, 0, true}, {0, 1001, true}, {1000, 1000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.client);
        CentreRig rig;
        rig.create();
        rig.view.fakeCounts[MessagingLog::Client] = c.client;
        rig.view.fakeCounts[MessagingLog::Cloud] = c.cloud;
        rig.centre->TimerShowClientTimer();
        EXPECT_EQ(rig.view.clears[MessagingLog::Client], c.cleared ? 1 : 0);
        EXPECT_EQ(rig.view.clears[MessagingLog::Cloud], c.cleared ? 1 : 0);
    }
}

TEST(MessagingCentreSettings, SectionsAreReadAndWrittenBack)
{
    CentreRig rig;
    // The two Local Bounce values are opposite, so mixing up the sections would show. The
    // [Regional] entry is not a messaging setting and must survive the write.
    std::ofstream(rig.options.iniPath) << "[Regional]\nLangID=936\n[SERVER]\nPort=1999\nLocal Bounce=0\n"
                                          "[CLIENT]\nQos=2\nLocal Bounce=1\n";
    rig.create();
    EXPECT_EQ(rig.centre->ServerPort, 1999);
    EXPECT_EQ(rig.centre->PublishQos(), 2);
    EXPECT_FALSE(rig.centre->LocalMQTTServer().config().LocalBounce);
    EXPECT_TRUE(rig.centre->localClient().config().LocalBounce);
    ASSERT_TRUE(rig.startBroker()); // the shop port takes the broker to brokerPort
    // Destroying the centre writes the settings back, so the file is read again only after this.
    rig.centre.reset();

    MqttSettings saved;
    ASSERT_TRUE(saved.LoadMqttIni(rig.options.iniPath));
    EXPECT_EQ(saved.ServerPort, rig.brokerPort);
    // Both ports follow the port the broker really used, in place of the 1999 that was read.
    EXPECT_EQ(saved.clientPort, rig.brokerPort);
    EXPECT_EQ(saved.PublishQos, 2);
    std::ifstream in(rig.options.iniPath);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("LangID=936"), std::string::npos);
}

TEST(MessagingCentreGprs, ClientFollowsUseMqttCloudAndCustomerNo)
{
    CentreRig rig;
    rig.tables->ShopConfigTable[0].CustomerNo = "12340001";
    rig.create();
    rig.centre->StartGprsClient(true);
    EXPECT_FALSE(rig.centre->MqttGPRS().isEnabled()); // UseMqttCloud 0 until the parameters load

    // Looked at on each call, so the same centre can start the client once the parameter is set,
    // without being created again.
    rig.sysParams.UseCloudMqtt = 1;
    rig.centre->StartGprsClient(true);
    EXPECT_TRUE(rig.centre->MqttGPRS().isEnabled());
    // The last four digits of the customer number: "12340001" gives "0001", in the client id and
    // in the topic alike.
    EXPECT_EQ(rig.centre->MqttGPRS().config().ClientID, "SVR_0001");
    EXPECT_EQ(rig.centre->MqttGPRS().config().userName, rig.options.gprs.user);
    EXPECT_EQ(rig.centre->gprsTopic(), "SVR/DATA0001");

    rig.centre->StartGprsClient(false);
    EXPECT_FALSE(rig.centre->MqttGPRS().isEnabled());
}

TEST(MessagingCentreGprs, InstallSettingsGiveTheGprsBrokerAndLogin)
{
    core::IniFile file;
    file.parse("[GprsBroker]\nHost=gprs.example.net\nPort=2883\nPassword=pw\n[MessagingBroker]\nAllowAnonymous=1\n");
    // Host, port and password come from the file. The user and the broker password are not in it
    // and must keep their defaults.
    const MessagingOptions options = messagingOptionsFrom(core::InstallSettings(file));
    EXPECT_EQ(options.gprs.host, "gprs.example.net");
    EXPECT_EQ(options.gprs.port, 2883);
    EXPECT_EQ(options.gprs.user, "heclekro");
    EXPECT_EQ(options.gprs.password, "pw");
    EXPECT_TRUE(options.login.AllowAnonymous);
    EXPECT_EQ(options.login.BrokerPassword, "kovan592");

    const MessagingOptions defaults = messagingOptionsFrom(core::InstallSettings());
    EXPECT_FALSE(defaults.login.AllowAnonymous);
    EXPECT_EQ(defaults.gprs.password, "7391kbTR");
    EXPECT_EQ(defaults.gprs.port, 1883);
}

} // namespace
