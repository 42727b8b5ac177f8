// The Linux IServiceControl: systemctl while systemd runs, else the service program with the
// init scripts of /etc/init.d. Programs run by fork/exec with argument vectors, never through
// a shell; names are validated by the callers in service_control.cpp. Thread-safe: the object
// holds only the two program paths, fixed at creation, and each call has its own pipe and child.
#include "core/service_control.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace core {

namespace {

using std::chrono::milliseconds;

// Answers state queries and start or stop requests by running a host program as a child process
// and judging its exit code and output. queryState chooses between systemctl and an init script;
// start and stop call it first and send a request through control only if the state allows one.
// Whether systemd runs is looked up again at each step. The state can change between query and
// request, so the exit code of the request decides the final result.
constexpr milliseconds QUERY_TIMEOUT{10000};
// start and stop spend up to QUERY_TIMEOUT on their query before this limit begins to run.
constexpr milliseconds CONTROL_TIMEOUT{30000};

struct RunResult
{
    int exitCode = -1; // -1: not run, killed at the time-out, or ended by a signal
    std::string output;
};

// Programs are taken from the system folders only, not from PATH.
std::string findProgram(const char *name)
{
    for (const char *dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        const std::string path = std::string(dir) + '/' + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    // The empty path marks a program that is not installed; runProgram answers it with exitCode
    // -1.
    return std::string();
}

// Runs the program and collects its standard output until end of file or the time limit; args[0]
// is the name the program sees as its own. Failures come back in exitCode, -1 for a failed set-up
// and 127 for a failed exec, so callers test for 0.
RunResult runProgram(const std::string &path, const std::vector<std::string> &args, milliseconds timeout)
{
    RunResult result;
    if (path.empty())
        return result;

    std::vector<char *> argv;
    // The pointers refer to the strings in args, which outlive the call. The vector is built
    // before the fork because the child must not allocate memory.
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec matters when several threads start programs at once: a child of another thread
    // that kept this write end open would delay the end of file here.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return result;
    }

    const pid_t pid = fork();
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        dup2(devNull, STDIN_FILENO);
        // dup2 gives the copy no close-on-exec flag, so descriptors 0 to 2 survive the exec.
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        close_range(3, ~0U, 0);
        execv(path.c_str(), argv.data());
        // _exit skips the exit handlers and stream buffers copied from the parent, which must not
        // run or be written twice.
        _exit(127);
    }
    // The parent has to drop its write end; otherwise read would not see the end of file and the
    // loop would run to the time-out.
    close(pipeFds[1]);
    close(devNull);
    if (pid < 0) {
        close(pipeFds[0]);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    char buffer[4096];
    while (true) {
        // The time left is worked out anew each round, so the limit covers the whole run and a
        // slow trickle of output cannot extend it.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{pipeFds[0], POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        const ssize_t got = read(pipeFds[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        // 0 is the end of file: no process holds the write end any more.
        if (got <= 0)
            break;
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    if (timedOut)
        kill(pid, SIGKILL);

    int status = 0;
    // Collects the child, a killed one too, so that no zombie stays behind; a signal to this
    // thread only repeats the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

// "abc" becomes "abc.service" and "abc.service" stays. "abc.socket" becomes "abc.socket.service",
// so units of another type cannot be addressed.
std::string unitName(const std::string &name)
{
    const std::string suffix = ".service";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return name;
    return name + suffix;
}

// Compares the prefix at line starts only. In "LoadState=loaded\nActiveState=active\n" the second
// line starts at 17 and ends at 35; the 12 characters of "ActiveState=" are skipped and "active"
// is returned. An absent property and an empty value both give an empty text.
std::string propertyValue(const std::string &output, const std::string &property)
{
    const std::string prefix = property + '=';
    size_t pos = 0;
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        if (end == std::string::npos)
            end = output.size();
        if (output.compare(pos, prefix.size(), prefix) == 0)
            return output.substr(pos + prefix.size(), end - pos - prefix.size());
        pos = end + 1;
    }
    return std::string();
}

class SystemdServiceControl : public IServiceControl
{
public:
    int32_t queryState(const std::string &name) override
    {
        if (useSystemd()) {
            // systemctl show also succeeds for a unit it does not know, so the state comes from
            // the two properties and the exit code only tells whether the query worked.
            const RunResult shown = runProgram(m_systemctl,
                                               {"systemctl", "--no-pager", "show", "--property=LoadState",
                                                "--property=ActiveState", "--", unitName(name)},
                                               QUERY_TIMEOUT);
            if (shown.exitCode != 0)
                return SERVICE_STATE_MISSING;
            return serviceStateFromSystemd(propertyValue(shown.output, "LoadState"),
                                           propertyValue(shown.output, "ActiveState"));
        }
        // Without the script check, an error exit of 1 to 3 for an unknown name would be read as a
        // stopped service.
        if (m_service.empty() || !initScriptExists(name))
            return SERVICE_STATE_MISSING;
        return serviceStateFromLsbStatus(runProgram(m_service, {"service", name, "status"}, QUERY_TIMEOUT).exitCode);
    }

    StartResult start(const std::string &name) override
    {
        const int32_t state = queryState(name);
        if (state == SERVICE_STATE_MISSING)
            return StartResult::Missing;
        if (state == SERVICE_STATE_RUNNING)
            return StartResult::AlreadyRunning;
        // Both pending states get here, so a service that is still stopping is asked to start as
        // well.
        return control(name, "start") ? StartResult::Started : StartResult::Failed;
    }

    bool stop(const std::string &name) override
    {
        // As the service manager of the original: a stop is refused for a service that is
        // missing or not active.
        const int32_t state = queryState(name);
        if (state == SERVICE_STATE_MISSING || state == SERVICE_STATE_STOPPED)
            return false;
        return control(name, "stop");
    }

private:
    bool useSystemd() const
    {
        std::error_code error;
        // This folder exists only while systemd is the running init system; an installed systemctl
        // alone does not prove that. With the error code, a failed lookup counts as no instead of
        // throwing.
        return !m_systemctl.empty() && std::filesystem::is_directory("/run/systemd/system", error);
    }

    static bool initScriptExists(const std::string &name)
    {
        std::error_code error;
        return std::filesystem::is_regular_file(std::filesystem::path("/etc/init.d") / name, error);
    }

    bool control(const std::string &name, const char *verb)
    {
        // With --no-block systemctl returns once the job is queued, so success means accepted and
        // not yet started or stopped.
        if (useSystemd())
            return runProgram(m_systemctl, {"systemctl", "--no-block", verb, "--", unitName(name)}, CONTROL_TIMEOUT)
                       .exitCode == 0;
        return runProgram(m_service, {"service", name, verb}, CONTROL_TIMEOUT).exitCode == 0;
    }

    const std::string m_systemctl = findProgram("systemctl");
    const std::string m_service = findProgram("service");
};

} // namespace

// A unit can be active although its file is gone, so "not-found" counts as missing only together
// with an inactive state: "not-found" and "active" give running, "not-found" and "inactive" give
// missing, "masked" and "inactive" give stopped.
int32_t serviceStateFromSystemd(const std::string &loadState, const std::string &activeState)
{
    const bool inactive = activeState.empty() || activeState == "inactive" || activeState == "failed";
    if ((loadState.empty() || loadState == "not-found") && inactive)
        return SERVICE_STATE_MISSING;
    if (activeState == "active" || activeState == "reloading" || activeState == "refreshing")
        return SERVICE_STATE_RUNNING;
    if (activeState == "inactive" || activeState == "failed" || activeState == "maintenance")
        return SERVICE_STATE_STOPPED;
    if (activeState == "activating")
        return SERVICE_STATE_START_PENDING;
    if (activeState == "deactivating")
        return SERVICE_STATE_STOP_PENDING;
    // Reached by an unknown ActiveState, and by an empty one when LoadState was given.
    return SERVICE_STATE_MISSING;
}

int32_t serviceStateFromLsbStatus(int exitCode)
{
    // LSB status codes: 0 running, 1 and 2 dead with a pid or lock file left, 3 not running,
    // 4 and above unknown.
    switch (exitCode) {
    case 0:
        return SERVICE_STATE_RUNNING;
    case 1:
    case 2:
    case 3:
        return SERVICE_STATE_STOPPED;
    default:
        // Also takes the -1 of a program that did not run or timed out.
        return SERVICE_STATE_MISSING;
    }
}

std::unique_ptr<IServiceControl> makeSystemServiceControl()
{
    return std::make_unique<SystemdServiceControl>();
}

} // namespace core
