/*
 * Checks the service helpers against an in-memory service manager, and at the end against the one
 * of the host. The helpers take an IServiceControl, so the fake can fix each service's state and
 * each answer and keep a record of the requests that reach it. Name checking belongs to the
 * helpers: a bad name must be turned away before the control is called. The two mapping tests need
 * no control, as they turn systemd words and init script exit codes into the same state numbers, 0
 * for missing up to 4 for running.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/service_control.h"

namespace {

using StartResult = core::IServiceControl::StartResult;

// A name counts as installed when it is a key of states. Requests are recorded but do not change a
// state: after a successful start the service still has its old number, so one test can start it
// again with another startAnswer.
class FakeServiceControl : public core::IServiceControl
{
public:
    std::map<std::string, int32_t> states;
    StartResult startAnswer = StartResult::Started;
    bool stopAnswer = true;
    std::vector<std::string> calls;

    int32_t queryState(const std::string &name) override
    {
        calls.push_back("query " + name);
        // Looked up with find because operator[] would add the name, and a later start or stop
        // would then take it as installed.
        const auto it = states.find(name);
        return it == states.end() ? core::SERVICE_STATE_MISSING : it->second;
    }
    StartResult start(const std::string &name) override
    {
        calls.push_back("start " + name);
        if (!states.count(name))
            return StartResult::Missing;
        // The count check above has to come first; it keeps this operator[] from inserting a
        // missing name.
        if (states[name] == core::SERVICE_STATE_RUNNING)
            return StartResult::AlreadyRunning;
        return startAnswer;
    }
    bool stop(const std::string &name) override
    {
        calls.push_back("stop " + name);
        return states.count(name) && stopAnswer;
    }
};

// True only for a ServiceError with exactly this text. A normal return, whether true or false, and
// a ServiceError with other words both give false; other exception types pass through and fail the
// test.
bool startThrowsMissing(core::IServiceControl &control, const std::string &name)
{
    try {
        core::StartServiceByName(control, name);
    } catch (const core::ServiceError &error) {
        return std::string(error.what()) == "The specified service does not exist";
    }
    return false;
}

} // namespace

TEST(ServiceControl, StatePredicatesCompareTheState)
{
    FakeServiceControl fake;
    fake.states = {{"stopped", 1}, {"starting", 2}, {"stopping", 3}, {"running", 4}};
    struct Case
    {
        const char *name;
        int32_t state;
        bool missing;
        bool running;
        bool stopped;
    };
    // The states 2 and 3, between stopped and running, satisfy none of the three predicates, so
    // "not running" must not be read as "stopped".
    const Case cases[] = {
        {"stopped", 1, false, false, true}, {"starting", 2, false, false, false}, {"stopping", 3, false, false, false},
        {"running", 4, false, true, false}, {"absent", 0, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::GetServiceState(fake, c.name), c.state);
        EXPECT_EQ(core::ServiceMissing(fake, c.name), c.missing);
        EXPECT_EQ(core::ServiceRunning(fake, c.name), c.running);
        EXPECT_EQ(core::ServiceStopped(fake, c.name), c.stopped);
    }
}

TEST(ServiceControl, StartServiceByNameResults)
{
    FakeServiceControl fake;
    fake.states = {{"mosquitto", 1}, {"rabbitmq-server", 4}};
    EXPECT_TRUE(core::StartServiceByName(fake, "mosquitto"));
    EXPECT_TRUE(core::StartServiceByName(fake, "rabbitmq-server")); // already running
    // A start that fails on an installed service is reported as false; only a missing service
    // raises the exception.
    fake.startAnswer = StartResult::Failed;
    EXPECT_FALSE(core::StartServiceByName(fake, "mosquitto"));
    EXPECT_TRUE(startThrowsMissing(fake, "not-installed"));
}

TEST(ServiceControl, StopServiceByNameGivesWhetherTheRequestWasAccepted)
{
    FakeServiceControl fake;
    fake.states = {{"mosquitto", 4}};
    EXPECT_TRUE(core::StopServiceByName(fake, "mosquitto"));
    EXPECT_FALSE(core::StopServiceByName(fake, "not-installed"));
    fake.stopAnswer = false;
    EXPECT_FALSE(core::StopServiceByName(fake, "mosquitto"));
}

TEST(ServiceControl, InvalidNamesNeverReachTheServiceManager)
{
    const std::string tooLong(201, 'a');
    for (const std::string &name :
         {std::string(), std::string("-h"), std::string(".."), std::string("a b"), std::string("a;reboot"),
          std::string("../etc/x"), std::string("a$b"), std::string("a\nb"), std::string("名字"), tooLong}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(core::isValidServiceName(name));
        FakeServiceControl fake;
        // The fake would report this name as running, so the missing state expected below can only
        // come from the name check.
        fake.states[name] = core::SERVICE_STATE_RUNNING;
        EXPECT_EQ(core::GetServiceState(fake, name), core::SERVICE_STATE_MISSING);
        EXPECT_TRUE(startThrowsMissing(fake, name));
        EXPECT_FALSE(core::StopServiceByName(fake, name));
        EXPECT_TRUE(fake.calls.empty());
    }
    for (const char *name : {"mosquitto", "rabbitmq-server", "getty@tty1", "my_broker.service", "A1"})
        EXPECT_TRUE(core::isValidServiceName(name)) << name;
}

TEST(ServiceControl, SystemdStatesMapToServiceStates)
{
    struct Case
    {
        const char *load;
        const char *active;
        int32_t expected;
    };
    // The active word is decisive when it is known: a masked unit that is inactive is still
    // stopped, not missing. With "inactive", the load word separates stopped from not installed,
    // and an unknown active word gives 0.
    const Case cases[] = {
        {"not-found", "inactive", 0},   {"", "", 0},
        {"loaded", "inactive", 1},      {"loaded", "failed", 1},
        {"masked", "inactive", 1},      {"loaded", "activating", 2},
        {"loaded", "deactivating", 3},  {"loaded", "active", 4},
        {"loaded", "reloading", 4},     {"not-found", "active", 4}, // unit file removed while it still runs
        {"loaded", "something-new", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.load) + "/" + c.active);
        EXPECT_EQ(core::serviceStateFromSystemd(c.load, c.active), c.expected);
    }
}

TEST(ServiceControl, LsbStatusCodesMapToServiceStates)
{
    // Codes 1 to 3 all mean a service that exists but is not running. Code 127, the shell's
    // "command not found", and -1 give no usable status and count as missing.
    const std::pair<int, int32_t> cases[] = {{0, 4}, {1, 1}, {2, 1}, {3, 1}, {4, 0}, {127, 0}, {-1, 0}};
    for (const auto &[code, expected] : cases)
        EXPECT_EQ(core::serviceStateFromLsbStatus(code), expected) << code;
}

// Passes with systemd (LoadState not-found) and in a container without it (no init script).
TEST(ServiceControl, HostServiceManagerReportsAnUnknownServiceAsMissing)
{
    auto control = core::makeSystemServiceControl();
    // The name is made up, so the start and stop requests below leave the host's real services
    // alone.
    const std::string name = "hzn-no-such-service-7f3a";
    EXPECT_TRUE(core::ServiceMissing(*control, name));
    EXPECT_TRUE(startThrowsMissing(*control, name));
    EXPECT_FALSE(core::StopServiceByName(*control, name));
}
