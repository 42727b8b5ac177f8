// CentreProcess and the socket helpers of the end-to-end suite.
#include "centre_process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the program under test as a child process and gives the suite its means to talk to it:
// free TCP ports, a TCP client, a one-line control command over a Unix socket and the output of
// shell commands. The ports are chosen first, then start() launches the child, and running(),
// waitExit() and stop() follow it through m_pid and m_exitCode. A child's status can be collected
// only once, so reap() stores it for the others. Waits on sockets and on the child use a deadline
// fixed at the start, so interruptions do not lengthen them.
extern char **environ;

namespace e2etest {

namespace {

// Never negative, because poll() takes a negative time-out as "wait for ever". Past the deadline
// it gives 0, and poll() then only looks at what is ready.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Port 0 is allowed and lets the system pick one at bind.
sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

namespace {

// Whether a server could listen on the port now (as Qt's do: SO_REUSEADDR).
bool canListenOn(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    // The answer holds only for this moment, as the socket is closed again before returning.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// Ports the system hands out: all bound at once, so that they differ.
std::vector<uint16_t> systemPorts(size_t count)
{
    std::vector<int> sockets;
    std::vector<uint16_t> ports;
    for (size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        uint16_t port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        // A failed socket still adds an entry, port 0, so the result has count entries in any
        // case.
        ports.push_back(port);
        sockets.push_back(fd);
    }
    for (const int fd : sockets)
        if (fd >= 0)
            ::close(fd);
    return ports;
}

} // namespace

std::vector<uint16_t> freeLoopbackPorts(size_t count)
{
    // The centre binds its ports seconds after they were chosen, and the cases run side by
    // side. Ports of the system's ephemeral range (from 32768) could meanwhile become the
    // local end of any connection, and another case could choose them too; so the ports
    // come from below that range, in turn, through a counter that every test process on
    // this computer shares (a file under a lock).
    constexpr unsigned FIRST = 20000;
    // Gives ports 20000 to 31999, which stay below 32768.
    constexpr unsigned SPAN = 12000;
    const int lock = ::open("/tmp/hzn-test-ports", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Waits until no other process holds the lock. Length 0 locks from the file offset to the end,
    // which is the whole file here; pread and pwrite do not move the offset, so the unlock below
    // covers the same range.
    if (lock < 0 || ::lockf(lock, F_LOCK, 0) != 0) {
        if (lock >= 0)
            ::close(lock);
        // Without the shared counter the ports differ only among themselves, not from those of
        // other test processes.
        return systemPorts(count);
    }
    char text[16] = {};
    const ssize_t n = ::pread(lock, text, sizeof text - 1, 0);
    unsigned next = n > 0 ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
    if (n <= 0) // the first use starts anywhere
        next = static_cast<unsigned>(::getpid());
    std::vector<uint16_t> ports;
    // At most one round through the range, so the loop ends even when too few ports are free.
    for (unsigned tries = 0; ports.size() < count && tries < SPAN; ++tries) {
        // The remainder is taken before the sum: a counter of 11999 gives port 31999, and the next
        // one wraps to 20000.
        const auto port = static_cast<uint16_t>(FIRST + next++ % SPAN);
        if (canListenOn(port))
            ports.push_back(port);
    }
    const std::string written = std::to_string(next % SPAN) + "\n";
    // A failed write is only reported, since the ports found are usable; the next caller may then
    // begin at the same place.
    if (::ftruncate(lock, 0) != 0 || ::pwrite(lock, written.data(), written.size(), 0) < 0)
        std::fprintf(stderr, "freeLoopbackPorts: cannot write /tmp/hzn-test-ports\n");
    ::lockf(lock, F_ULOCK, 0);
    ::close(lock);
    // Fills up with 0 when too few were found, so callers must check for port 0.
    ports.resize(count, 0);
    return ports;
}

// ---- CentreProcess -------------------------------------------------------------------------

CentreProcess::~CentreProcess()
{
    // A test that fails midway leaves no program behind; it gets one second to end by itself.
    stop(std::chrono::milliseconds(1000));
}

// True means only that the fork worked. A child that cannot change directory or run the program
// shows up later as exit code 127. One object follows one child, so stop an earlier one first.
bool CentreProcess::start(const std::filesystem::path &binary, const std::filesystem::path &workDir,
                          const std::map<std::string, std::string> &env, const std::filesystem::path &outputFile)
{
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<std::string> entries;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Inherited variables that env sets again are left out, or the child would see the name
        // twice.
        if (env.count(name) == 0)
            entries.push_back(entry);
    }
    for (const auto &[name, value] : env)
        entries.push_back(name + "=" + value);
    // These pointers lead into the strings of entries, which must not change or move until execve
    // has run.
    std::vector<char *> envp;
    for (std::string &entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = binary.string();
    std::array<char *, 2> argv{program.data(), nullptr};
    const std::string dir = workDir.string();
    // The close-on-exec flag does not pass to the copies made by dup2, so the program keeps only
    // its standard output and error.
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out);
        return false;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        // The centre must not outlive a test that is killed (a ctest time-out).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come; a
        // changed parent id reveals that.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // _exit skips exit handlers and the flushing of output buffers copied from the parent.
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::setpgid(pid, pid); // also here, so that the group exists before the first kill
    m_pid = pid;
    // An exit code left from an earlier run would make running() report the new child as ended.
    m_exitCode.reset();
    return true;
}

// Collects the child if it has ended, and waits for that when block is set. False means nothing
// was collected.
bool CentreProcess::reap(bool block)
{
    if (m_pid <= 0)
        return true;
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    if (done != m_pid)
        return false;
    // Death by a signal is reported as shells do: SIGKILL, number 9, gives 137.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool CentreProcess::running()
{
    // The stored exit code is checked before reap(), because a second waitpid for a collected
    // child fails and would look like a running one.
    return m_pid > 0 && !m_exitCode && !reap(false);
}

// Looks every 50 ms. Empty means the child was still running at the deadline; a child that ended
// earlier gives its stored code at once.
std::optional<int> CentreProcess::waitExit(std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    while (running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return m_exitCode;
}

void CentreProcess::stop(std::chrono::milliseconds grace)
{
    // Needed before the kills: with m_pid at 0 or -1, the negated id would address the test's own
    // group or process 1.
    if (m_pid <= 0)
        return;
    if (running()) {
        ::kill(-m_pid, SIGTERM);
        if (!waitExit(grace)) {
            ::kill(-m_pid, SIGKILL);
            // Waits for the killed child, so that no zombie stays and the exit code is known.
            reap(true);
        }
    }
    // Whatever the program started in its group goes with it.
    ::kill(-m_pid, SIGKILL);
    // The exit code is kept, so waitExit() can still deliver it after stop().
    m_pid = -1;
}

// ---- TcpClient -----------------------------------------------------------------------------

TcpClient::~TcpClient()
{
    close();
}

bool TcpClient::connectTo(uint16_t port)
{
    close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    const sockaddr_in address = loopback(port);
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close();
        return false;
    }
    return true;
}

bool TcpClient::sendAll(const std::string &bytes)
{
    size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a signal that would end the test.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return sent == bytes.size();
}

// Returns fewer than count bytes when the time runs out, the peer closes or an error occurs; the
// caller sees this by the length.
std::string TcpClient::receive(size_t count, std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string received;
    while (m_fd >= 0 && received.size() < count) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        std::array<char, 512> buffer{};
        // Never reads past count, so later bytes stay in the socket for the next call.
        const ssize_t n = ::recv(m_fd, buffer.data(), std::min(buffer.size(), count - received.size()), 0);
        if (n <= 0)
            break;
        received.append(buffer.data(), static_cast<size_t>(n));
    }
    return received;
}

void TcpClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Marks the client as unconnected, which makes a second close() harmless.
    m_fd = -1;
}

// ---- control socket and shell commands -----------------------------------------------------

std::string sendControlCommand(const std::filesystem::path &socketPath, const std::string &command,
                               std::chrono::milliseconds timeout)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // The path needs room for its closing zero, so a length equal to the field is already too
    // long.
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return {};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string line = command + "\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            const Clock::time_point deadline = Clock::now() + timeout;
            while (reply.find('\n') == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, remainingMs(deadline)) <= 0)
                    break;
                char c = 0;
                // Reads single bytes, to stop right at the end of the reply line.
                if (::recv(fd, &c, 1, 0) != 1)
                    break;
                reply.push_back(c);
            }
        }
    }
    ::close(fd);
    // Cuts off the line end. After a time-out or a closed connection the part received so far is
    // returned, possibly empty.
    if (const size_t end = reply.find('\n'); end != std::string::npos)
        reply.resize(end);
    return reply;
}

// Returns standard output only, and nothing at all if the command fails, even if it printed
// something before.
std::optional<std::string> commandOutput(const std::string &command)
{
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string output;
    std::array<char, 1024> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (status != 0)
        return std::nullopt;
    return output;
}

} // namespace e2etest
