/*
 * Runs an HTTP listener on its own accept thread and passes GET and POST requests of every path to
 * the request API, whose answer becomes the response. A start first stops any earlier server, then
 * checks the port, configures a new server, binds it and hands it to the thread, so a failed start
 * leaves none running. Start, stop and the two getters share one mutex; the request route does not
 * take it.
 */
#include "messaging/terminal_http_server.h"

#include <sys/socket.h>

#include <chrono>

#include <httplib.h>

#include "core/log.h"
#include "core/request_sign.h"
#include "core/utils.h"
#include "messaging/elastic_task_queue.h"
#include "messaging/terminal_http_api.h"

namespace messaging {

TerminalHttpServer::TerminalHttpServer(TerminalHttpApi &api) : m_api(api) {}

TerminalHttpServer::~TerminalHttpServer()
{
    StopHttpServer();
}

bool TerminalHttpServer::StartHttpServer(const std::string &addressText, const std::string &portText)
{
    // Before the lock is taken, because StopHttpServer() locks the same non-recursive mutex.
    StopHttpServer();
    const std::string address = core::trimmedText(addressText);
    const std::string port = core::trimmedText(portText);
    std::lock_guard<std::mutex> lock(m_lock);
    int portNumber = 0;
    try {
        size_t used = 0;
        portNumber = std::stoi(port, &used);
        // stoi stops at the first non-digit: "6220x" gives 6220 with used = 4 against a size of 5
        // and is refused. 70000 is refused by the range.
        if (used != port.size() || portNumber <= 0 || portNumber > 65535)
            throw std::invalid_argument("port");
    } catch (const std::exception &) {
        core::WriteLog(core::LogKind::Main, "Start Http Server Fail! '" + port + "' is not a port", true, true);
        return false;
    }

    auto server = std::make_unique<httplib::Server>();
    server->set_tcp_nodelay(true);
    server->set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
    server->set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
    server->set_read_timeout(0, READ_TIMEOUT_MS * 1000);
    server->set_write_timeout(5, 0);
    server->set_payload_max_length(MAX_BODY_BYTES);
    const int serverNice = threadNice() + THREAD_NICE_ABOVE;
    server->new_task_queue = [serverNice] {
        return new ElasticTaskQueue(CORE_WORKER_THREADS, MAX_WORKER_THREADS,
                                    std::chrono::seconds(IDLE_WORKER_END_SECONDS), serverNice);
    };
    int listenFd = -1;
    // Keeps the library's default options and notes the socket, whose backlog is raised after the
    // bind. The captured local is still alive then, as the bind runs inside this call.
    server->set_socket_options([&listenFd](socket_t sock) {
        httplib::default_socket_options(sock);
        listenFd = sock;
    });
    auto route = [this](const httplib::Request &req, httplib::Response &res) {
        const TerminalHttpAnswer answer = m_api.handle(req.path, req.body, req.remote_addr);
        res.status = answer.status;
        if (answer.body.empty())
            return;
        res.set_content(answer.urlEncoded ? core::UrlEncodeForm(answer.body) : answer.body,
                        "application/json; charset=utf-8");
    };
    server->Post(".*", route);
    server->Get(".*", route);

    if (!server->bind_to_port(address, portNumber)) {
        core::WriteLog(core::LogKind::Main, "Start Http Server Fail! cannot bind " + address + ":" + port, true, true);
        return false;
    }
    if (listenFd >= 0)
        ::listen(listenFd, LISTEN_BACKLOG);
    m_server = std::move(server);
    httplib::Server *running = m_server.get();
    m_thread = std::thread([running, serverNice] {
        setThreadNice(serverNice);
        running->listen_after_bind();
    });
    // Waits about five seconds at most for the accept loop, because the library's stop() closes
    // the socket only of a running server.
    for (int i = 0; i < 5000 && !running->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_ownAddress = "http://" + address + ":" + port + "/";
    core::WriteLog(core::LogKind::Main, "Start Http Server! " + address + ":" + port, true, true);
    return true;
}

void TerminalHttpServer::StopHttpServer()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_server)
        return;
    m_server->stop();
    // The accept thread works on the server through a raw pointer, so it must end before the
    // reset.
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
}

bool TerminalHttpServer::active() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_server != nullptr;
}

std::string TerminalHttpServer::ownAddress() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ownAddress;
}

} // namespace messaging
