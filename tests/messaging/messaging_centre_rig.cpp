// FakeServices, RecordingView and CentreRig.
#include "messaging_centre_rig.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>

#include "support/qt_wait.h"

namespace mqtttest {

// Binds to port 0 so that the system picks an unused port, then closes the socket so the caller
// can bind that port itself. Returns 0 when the listen fails.
uint16_t freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const uint16_t port = probe.serverPort();
    probe.close();
    return port;
}

int32_t FakeServices::queryState(const std::string &name)
{
    // The delay is copied under the lock but slept without it, so start() and stop() can run
    // meanwhile. The state is looked up after the sleep, so a change made during it is reported.
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++queries;
        delayMs = queryDelayMs;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::lock_guard<std::mutex> lock(m_lock);
    const auto at = services.find(name);
    return at == services.end() ? core::SERVICE_STATE_MISSING : at->second.state;
}

core::IServiceControl::StartResult FakeServices::start(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Recorded before the outcome is known, so calls for missing or failing services are listed
    // too.
    calls.push_back("start " + name);
    const auto at = services.find(name);
    if (at == services.end())
        return StartResult::Missing;
    // Checked before startWorks: a running service answers AlreadyRunning even if its starts are
    // set to fail.
    if (at->second.state == core::SERVICE_STATE_RUNNING)
        return StartResult::AlreadyRunning;
    if (!at->second.startWorks)
        return StartResult::Failed;
    at->second.state = core::SERVICE_STATE_RUNNING;
    return StartResult::Started;
}

// True for a known service even if it was already stopped.
bool FakeServices::stop(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    calls.push_back("stop " + name);
    const auto at = services.find(name);
    if (at == services.end())
        return false;
    at->second.state = core::SERVICE_STATE_STOPPED;
    return true;
}

int RecordingView::logLineCount(messaging::MessagingLog log) const
{
    // A count set in fakeCounts wins over the lines really recorded.
    const auto fake = fakeCounts.find(log);
    if (fake != fakeCounts.end())
        return fake->second;
    const auto at = logs.find(log);
    return at == logs.end() ? 0 : static_cast<int>(at->second.size());
}

CentreRig::CentreRig(uint16_t port)
{
    brokerPort = port != 0 ? port : freeLoopbackPort();
    mqSettings.ShopPort = std::to_string(brokerPort);
    protocol.DevPayloadKeyText = "DAAB10552B53434A";
    protocol.UxaPayloadKeyText = "DAAB10552B53434A";
    options.iniPath = dir.path() / "HznCtrl.ini";
    // Pauses are noted under pauseLock, which pausesSeen() also takes to copy them.
    clock.onPause = [this](std::chrono::milliseconds ms) {
        std::lock_guard<std::mutex> lock(pauseLock);
        pauses.push_back(static_cast<int>(ms.count()));
    };
    options.clock = &clock;
    options.listenOnLoopbackOnly = true;
    options.gprs.host = "127.0.0.1";
    options.gprs.port = freeLoopbackPort();
}

CentreRig::~CentreRig()
{
    // The centre was handed pointers to the clock and view, so it is destroyed while they still
    // exist.
    centre.reset();
}

void CentreRig::create()
{
    centre = std::make_unique<messaging::MessagingCentre>(
        *tables, *rings, messaging::MessagingSources{protocol, sysParams, mqSettings}, services, options);
    centre->setView(&view);
    messaging::DeviceChannelHooks hooks;
    // Reads runCounter at each call, so a test can change it after create().
    hooks.RunCounter = [this] { return runCounter; };
    centre->setChannelHooks(hooks);
}

bool CentreRig::startBroker(int timeoutMs)
{
    centre->btnMqSvrStartClick();
    return waitBrokerStart(timeoutMs);
}

// True means only that the start is no longer pending, not that the broker runs.
bool CentreRig::waitBrokerStart(int timeoutMs)
{
    if (!testsupport::waitFor([this] { return !centre->brokerStartPending(); }, timeoutMs))
        return false;
    // Events the last step queued (the broker's own state changes) are shown too.
    QCoreApplication::processEvents();
    return true;
}

std::vector<int> CentreRig::pausesSeen()
{
    std::lock_guard<std::mutex> lock(pauseLock);
    return pauses;
}

} // namespace mqtttest
