// BrokerServiceProbe: the service-manager half of the broker start (btnMqSvrStartClick): which
// installed broker service to use, its start and the wait after it, whether it runs.
// Thread notes: start() and the result callback run on the owner's (window) thread; the
// queries run on a worker thread of the probe's own, one probe at a time, over the
// IServiceControl (thread-safe) and copies of everything else they read.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

class QObject;

namespace core {
class Clock;
class IServiceControl;
} // namespace core

namespace messaging {

struct BrokerProbeRequest
{
    std::vector<std::string> services; // installed broker services, in the order looked for
    std::string formerService;         // ExtBrokerService before the probe
    bool useBuiltInServer = false;     // "使用内置服务器" when the start was asked for
    int waitMs = 500;                  // the wait after a service start
};

struct BrokerProbeResult
{
    std::string service;           // ExtBrokerService
    bool running = false;          // ExtBrokerRunning
    bool useBuiltInServer = false; // as requested
    std::string startError;        // why a service start threw; empty when it did not
};

// The probe itself; blocks for as long as the service manager takes and for the wait (the
// clock's pause). Any thread.
BrokerProbeResult probeBrokerServices(core::IServiceControl &services, const BrokerProbeRequest &request,
                                      core::Clock &clock);

class BrokerServiceProbe
{
public:
    // Results are delivered by queued calls on context's thread; none arrives once context is gone.
    explicit BrokerServiceProbe(QObject *context);
    // Waits for a probe in flight; its result is dropped.
    ~BrokerServiceProbe();

    BrokerServiceProbe(const BrokerServiceProbe &) = delete;
    BrokerServiceProbe &operator=(const BrokerServiceProbe &) = delete;

    // From start() until done has been called.
    bool inFlight() const { return m_inFlight; }
    // Starts a probe on the worker; false (and nothing happens) while one is in flight.
    // clock: the wait's pause; not owned, must outlive the probe.
    bool start(core::IServiceControl &services, BrokerProbeRequest request, core::Clock &clock,
               std::function<void(const BrokerProbeResult &)> done);

private:
    void finish(const BrokerProbeResult &result);

    QObject *m_context;
    std::thread m_worker;
    bool m_inFlight = false;
    std::function<void(const BrokerProbeResult &)> m_done;
};

} // namespace messaging
