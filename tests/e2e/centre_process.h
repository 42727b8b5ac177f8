// Helpers of the end-to-end suite: CentreProcess (the real HznCtrl started from a private
// folder, in a process group of its own, never outliving the test) and plain POSIX
// sockets towards it (free loopback ports, a TCP client with deadlines, the control
// socket's one-line commands).
// Test thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace e2etest {

using Clock = std::chrono::steady_clock;

// count different loopback TCP ports that nothing listened on when asked; 0 for any that
// could not be had.
std::vector<uint16_t> freeLoopbackPorts(size_t count);

class CentreProcess
{
public:
    CentreProcess() = default;
    // Kills the process group when the program still runs.
    ~CentreProcess();
    CentreProcess(const CentreProcess &) = delete;
    CentreProcess &operator=(const CentreProcess &) = delete;

    // Starts binary in workDir with the environment of the test plus env (overrides);
    // stdout and stderr go to outputFile. The child dies with the test process.
    bool start(const std::filesystem::path &binary, const std::filesystem::path &workDir,
               const std::map<std::string, std::string> &env, const std::filesystem::path &outputFile);
    bool running();
    // Waits for the program to end; its exit code (128 + signal when killed), none on time-out.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // SIGTERM to the group, then SIGKILL after grace; reaps the program.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
    pid_t pid() const { return m_pid; }

private:
    bool reap(bool block);

    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
};

// A connected TCP client socket; closed on destruction.
class TcpClient
{
public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;

    // One attempt to connect to 127.0.0.1:port.
    bool connectTo(uint16_t port);
    bool sendAll(const std::string &bytes);
    // Exactly count bytes, or what came before the deadline or the peer's close.
    std::string receive(size_t count, std::chrono::milliseconds timeout);
    void close();

private:
    int m_fd = -1;
};

// One command line to a QLocalServer socket at path; the reply line, empty when none came.
std::string sendControlCommand(const std::filesystem::path &socketPath, const std::string &command,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// The text a shell command prints on stdout; none when it fails.
std::optional<std::string> commandOutput(const std::string &command);

} // namespace e2etest
