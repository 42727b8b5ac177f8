// The service operations over an IServiceControl.
#include "core/service_control.h"

namespace core {

namespace {

// Puts a name check in front of the service manager, so that a name outside the permitted set
// never reaches an implementation. The three yes/no questions go through GetServiceState and each
// ask the manager anew, so two of them in a row can see different states. A bad name is treated
// like a missing service: a start throws, a stop returns false.
constexpr size_t MAX_SERVICE_NAME = 200;

} // namespace

bool isValidServiceName(const std::string &name)
{
    // With '/' refused below, refusing a leading '.' also rules out ".." where the name becomes a
    // file name; a leading '-' could be read as an option.
    if (name.empty() || name.size() > MAX_SERVICE_NAME || name.front() == '-' || name.front() == '.')
        return false;
    for (char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '.' || c == '@' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

int32_t GetServiceState(IServiceControl &control, const std::string &name)
{
    if (!isValidServiceName(name))
        return SERVICE_STATE_MISSING;
    return control.queryState(name);
}

bool ServiceMissing(IServiceControl &control, const std::string &name)
{
    // Also true when the query itself failed, because both cases share one state value.
    return GetServiceState(control, name) == SERVICE_STATE_MISSING;
}

bool ServiceRunning(IServiceControl &control, const std::string &name)
{
    return GetServiceState(control, name) == SERVICE_STATE_RUNNING;
}

bool ServiceStopped(IServiceControl &control, const std::string &name)
{
    return GetServiceState(control, name) == SERVICE_STATE_STOPPED;
}

bool StartServiceByName(IServiceControl &control, const std::string &name)
{
    // A name no service can have names a service that does not exist.
    const auto result = isValidServiceName(name) ? control.start(name) : IServiceControl::StartResult::Missing;
    switch (result) {
    case IServiceControl::StartResult::Started:
    case IServiceControl::StartResult::AlreadyRunning:
        return true;
    case IServiceControl::StartResult::Missing:
        throw ServiceError("The specified service does not exist");
    case IServiceControl::StartResult::Failed:
        break;
    }
    // Only Failed leaves the switch by its break.
    return false;
}

bool StopServiceByName(IServiceControl &control, const std::string &name)
{
    if (!isValidServiceName(name))
        return false;
    return control.stop(name);
}

} // namespace core
