// The broker service probe: its steps and the worker that runs them.
#include "messaging/broker_service_probe.h"

#include <chrono>
#include <exception>

#include <QMetaObject>
#include <QObject>

#include "core/clock.h"
#include "core/service_control.h"
#include "core/tsan_handoff.h"

namespace messaging {

namespace {

// An empty name counts as not installed without asking the service manager.
bool serviceInstalled(core::IServiceControl &services, const std::string &name)
{
    return !name.empty() && !core::ServiceMissing(services, name);
}

} // namespace

BrokerProbeResult probeBrokerServices(core::IServiceControl &services, const BrokerProbeRequest &request,
                                      core::Clock &clock)
{
    BrokerProbeResult result;
    result.useBuiltInServer = request.useBuiltInServer;
    result.service = request.formerService;
    // The first installed name in list order wins. When none is installed, result.service keeps
    // formerService, which the next test checks in its own right.
    for (const std::string &name : request.services) {
        if (serviceInstalled(services, name)) {
            result.service = name;
            break;
        }
    }
    // With the built-in server the service is still named in the result, but it is neither started
    // nor queried, so running stays false.
    if (request.useBuiltInServer || !serviceInstalled(services, result.service))
        return result;
    if (core::ServiceStopped(services, result.service)) {
        try {
            core::StartServiceByName(services, result.service);
        } catch (const std::exception &e) {
            // A failed start is recorded rather than passed on. The wait and the running query
            // still follow, so the result can carry an error text and running = true together.
            result.startError = e.what();
        }
        clock.pause(std::chrono::milliseconds(request.waitMs));
    }
    result.running = core::ServiceRunning(services, result.service);
    return result;
}

BrokerServiceProbe::BrokerServiceProbe(QObject *context) : m_context(context) {}

BrokerServiceProbe::~BrokerServiceProbe()
{
    if (m_worker.joinable())
        m_worker.join();
}

bool BrokerServiceProbe::start(core::IServiceControl &services, BrokerProbeRequest request, core::Clock &clock,
                               std::function<void(const BrokerProbeResult &)> done)
{
    if (m_inFlight)
        return false;
    // The former worker has posted its result already; it ends at once.
    if (m_worker.joinable())
        m_worker.join();
    m_inFlight = true;
    m_done = std::move(done);
    // The request is moved into the worker, but services and clock are captured by reference and
    // must stay alive until it ends.
    m_worker = std::thread([this, &services, request = std::move(request), &clock] {
        const BrokerProbeResult result = probeBrokerServices(services, request, clock);
        // Queued: the rest of the broker start runs on the owner's thread.
        QMetaObject::invokeMethod(m_context, core::handedOff([this, result] { finish(result); }), Qt::QueuedConnection);
    });
    return true;
}

void BrokerServiceProbe::finish(const BrokerProbeResult &result)
{
    if (m_worker.joinable())
        m_worker.join();
    m_inFlight = false;
    // The callback is moved out and m_inFlight cleared before the call, so done may call start()
    // again without its new callback being overwritten here.
    const auto done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(result);
}

} // namespace messaging
