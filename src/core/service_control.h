// Control of the host's installed services (the external MQTT and STOMP brokers):
// IServiceControl, GetServiceState, ServiceMissing, ServiceRunning, ServiceStopped,
// StartServiceByName, StopServiceByName. The Linux implementation (systemctl, falling back
// to service) is in service_control_systemd.cpp; tests use a fake.
// Any thread: implementations must allow calls from several threads at once (the broker
// start asks on a worker while the window thread may stop a service). The calls block for as
// long as the service manager takes.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace core {

// Service states as GetServiceState reports them.
constexpr int32_t SERVICE_STATE_MISSING = 0; // also: unknown, or the query failed
constexpr int32_t SERVICE_STATE_STOPPED = 1;
constexpr int32_t SERVICE_STATE_START_PENDING = 2;
constexpr int32_t SERVICE_STATE_STOP_PENDING = 3;
constexpr int32_t SERVICE_STATE_RUNNING = 4;

class ServiceError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The service manager. Names reach an implementation only after isValidServiceName. Every
// method must be thread-safe.
class IServiceControl
{
public:
    enum class StartResult
    {
        Started, // the start request was accepted
        AlreadyRunning,
        Missing, // no such service
        Failed,
    };

    virtual ~IServiceControl() = default;

    // One of the SERVICE_STATE_* values; SERVICE_STATE_MISSING for a service that does not
    // exist and whenever the state cannot be learnt.
    virtual int32_t queryState(const std::string &name) = 0;
    // Asks the manager to start the service; does not wait until it runs.
    virtual StartResult start(const std::string &name) = 0;
    // Asks the manager to stop the service; true when the request was accepted. Does not wait.
    virtual bool stop(const std::string &name) = 0;
};

// Names of [A-Za-z0-9_.@-], 1..200 characters, not starting with '-' or '.'.
bool isValidServiceName(const std::string &name);

int32_t GetServiceState(IServiceControl &control, const std::string &name);
bool ServiceMissing(IServiceControl &control, const std::string &name);
bool ServiceRunning(IServiceControl &control, const std::string &name);
bool ServiceStopped(IServiceControl &control, const std::string &name);

// True when started or already running, false on other failures; a service that does not
// exist throws ServiceError("The specified service does not exist").
bool StartServiceByName(IServiceControl &control, const std::string &name);

// True when the stop request was accepted; false for every failure, a missing service too.
bool StopServiceByName(IServiceControl &control, const std::string &name);

// How the Linux implementation reads the host's answers (exposed for tests):
// systemd's LoadState/ActiveState of the unit, and the exit code of an LSB "status" call.
int32_t serviceStateFromSystemd(const std::string &loadState, const std::string &activeState);
int32_t serviceStateFromLsbStatus(int exitCode);

// The host's service manager: systemctl when systemd runs, else the service program.
std::unique_ptr<IServiceControl> makeSystemServiceControl();

} // namespace core
