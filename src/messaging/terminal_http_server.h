// TerminalHttpServer: the terminal HTTP server (StartHttpServer, StopHttpServer) on
// cpp-httplib, serving TerminalHttpApi on a pool of connection threads of its own.
// Start and stop: the window thread (the scheduler's hooks); requests: the pool's threads.
#pragma once

// Limits: bodies above MAX_BODY_BYTES are refused (413) before the handler runs; a client
// that stalls for more than READ_TIMEOUT_MS inside a request is dropped; an idle
// keep-alive connection is closed after KEEP_ALIVE_SECONDS. The listen backlog is raised
// to LISTEN_BACKLOG (the library's own is 5). A kept-alive connection holds its thread, so
// the connections run on an ElasticTaskQueue: CORE_WORKER_THREADS always, one more for every
// connection that finds none idle, up to MAX_WORKER_THREADS terminals served at once.
// The accept thread and the connection threads run THREAD_NICE_ABOVE nicer than the thread
// that starts the server (the window thread), so that terminals sending flat out leave the
// CPUs to the device frames first.

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace messaging {

class TerminalHttpApi;

class TerminalHttpServer
{
public:
    static constexpr size_t MAX_BODY_BYTES = 64 * 1024;
    static constexpr int READ_TIMEOUT_MS = 500;
    static constexpr int KEEP_ALIVE_SECONDS = 5;
    static constexpr size_t KEEP_ALIVE_MAX_REQUESTS = 1000000;
    static constexpr int LISTEN_BACKLOG = 1024;
    static constexpr size_t CORE_WORKER_THREADS = 64;
    static constexpr size_t MAX_WORKER_THREADS = 1024;
    static constexpr int IDLE_WORKER_END_SECONDS = 30;
    static constexpr int THREAD_NICE_ABOVE = 10;

    explicit TerminalHttpServer(TerminalHttpApi &api);
    ~TerminalHttpServer();
    TerminalHttpServer(const TerminalHttpServer &) = delete;
    TerminalHttpServer &operator=(const TerminalHttpServer &) = delete;

    // Binds address:port (both trimmed) and serves; logs "Start Http Server! " + address +
    // ":" + port, or "Start Http Server Fail! " + the reason and stays inactive.
    bool StartHttpServer(const std::string &address, const std::string &port);
    void StopHttpServer();
    bool active() const;
    // "http://" + address + ":" + port + "/" of the last start; empty before.
    std::string ownAddress() const;

private:
    TerminalHttpApi &m_api;
    mutable std::mutex m_lock;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::string m_ownAddress;
};

} // namespace messaging
