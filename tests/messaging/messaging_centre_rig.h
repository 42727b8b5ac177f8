// A MessagingCentre over fakes for the unit and integration suites: a service manager with
// set states (FakeServices), a view that records what it is shown (RecordingView), the data
// module's values, a settings file in a temporary folder and waits that do not sleep.
// FakeServices and the recorded pauses are called from the broker start's worker thread too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/service_control.h"
#include "core/shared_tables.h"
#include "devices/frame_ring.h"
#include "messaging/messaging_centre.h"
#include "storage/system_params.h"
#include "support/test_support.h"

namespace mqtttest {

// A free loopback port (bound once and released).
uint16_t freeLoopbackPort();

class FakeServices : public core::IServiceControl
{
public:
    struct Service
    {
        int32_t state = core::SERVICE_STATE_STOPPED;
        bool startWorks = true; // a start makes it run
    };

    // Set before the centre asks; read after its start or stop has finished.
    std::map<std::string, Service> services;
    std::vector<std::string> calls; // "start x", "stop x"
    int queries = 0;
    int queryDelayMs = 0; // how long each query takes, as a slow service manager does

    int32_t queryState(const std::string &name) override;
    StartResult start(const std::string &name) override;
    bool stop(const std::string &name) override;

private:
    std::mutex m_lock;
};

class RecordingView : public messaging::IMessagingView
{
public:
    void addLogLine(messaging::MessagingLog log, const std::string &line) override { logs[log].push_back(line); }
    void clearLog(messaging::MessagingLog log) override { logs[log].clear(), ++clears[log]; }
    int logLineCount(messaging::MessagingLog log) const override;
    void showClientList(const std::vector<std::string> &lines) override { clientList = lines; }
    void showPortText(const std::string &text) override { portText = text; }
    void showServerState(bool startEnabled, bool stopEnabled, bool running) override
    {
        serverStart = startEnabled, serverStop = stopEnabled, serverRunning = running;
    }
    void showConnectionCount(int count) override { connections = count; }

    std::map<messaging::MessagingLog, std::vector<std::string>> logs;
    std::map<messaging::MessagingLog, int> clears;
    std::map<messaging::MessagingLog, int> fakeCounts; // when set, logLineCount answers these
    std::vector<std::string> clientList;
    std::string portText;
    bool serverStart = false;
    bool serverStop = false;
    bool serverRunning = false;
    int connections = -1;
};

struct CentreRig
{
    // port: the broker port given as mq_shop_port (0: a free one).
    explicit CentreRig(uint16_t port = 0);
    ~CentreRig();
    void create();
    // btnMqSvrStartClick, then the event loop until the start (probe and client start) is
    // over; false on time-out.
    bool startBroker(int timeoutMs = 5000);
    bool waitBrokerStart(int timeoutMs = 5000);
    std::vector<int> pausesSeen();

    testsupport::FakeClock clock; // records the pauses; outlives the centre
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    std::unique_ptr<devices::FrameRings> rings = std::make_unique<devices::FrameRings>();
    storage::ProtocolGlobals protocol;
    storage::SystemParamGlobals sysParams;
    storage::MqSettingsRec mqSettings;
    FakeServices services;
    RecordingView view;
    testsupport::TempDir dir;
    messaging::MessagingOptions options;
    std::mutex pauseLock;
    std::vector<int> pauses; // under pauseLock
    uint16_t brokerPort = 0;
    uint32_t runCounter = 31;
    std::unique_ptr<messaging::MessagingCentre> centre;
};

} // namespace mqtttest
