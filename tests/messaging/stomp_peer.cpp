// ScriptedStompPeer over plain POSIX sockets on 127.0.0.1.
#include "messaging/stomp_peer.h"

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// A worker thread plays scripted steps to clients that connect on a loopback port, one script per
// accepted connection. The constructor binds and listens before it starts the thread, so a client
// may connect as soon as it knows port(). run() accepts and hands the socket to runScript(), whose
// result decides whether the next script gets a connection or the socket is held until
// destruction. Frames read are stored under m_lock, because tests copy them out while the thread
// still appends. The atomics m_done and m_quit carry the end of the scripts to the test and the
// end of the test to the thread.
ScriptedStompPeer::ScriptedStompPeer(std::vector<Step> script) : ScriptedStompPeer(Connections{{std::move(script)}}) {}

ScriptedStompPeer::ScriptedStompPeer(Connections connections) : m_scripts(std::move(connections.scripts))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so peers in parallel tests do not collide;
    // getsockname then reads the choice back.
    addr.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(m_listen, 4);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started in the body because run() uses members declared after m_thread, which are
    // initialized by now.
    m_thread = std::thread([this] { run(); });
}

ScriptedStompPeer::~ScriptedStompPeer()
{
    // Set before the join: run() holds an open socket until it sees this flag, so joining first
    // would hang. The listening socket is closed after the join because the thread polls it.
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

std::string ScriptedStompPeer::connected(const std::string &heartbeat)
{
    return std::string("CONNECTED\nversion:1.2\nheart-beat:") + heartbeat + "\n\n" + std::string(1, '\0');
}

std::vector<std::string> ScriptedStompPeer::received() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
}

std::vector<std::string> ScriptedStompPeer::frames() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
}

std::string ScriptedStompPeer::header(const std::string &frame, const std::string &name)
{
    size_t at = 0;
    // Matching starts after a newline, so the command line is never taken for a header. The colon
    // is part of the comparison: "receipt" does not match "receipt-id:7". The first match wins.
    while ((at = frame.find('\n', at)) != std::string::npos) {
        ++at;
        if (frame.compare(at, name.size() + 1, name + ":") == 0) {
            const size_t end = frame.find('\n', at);
            return frame.substr(at + name.size() + 1,
                                end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
        }
    }
    return {};
}

bool ScriptedStompPeer::waitDone(int32_t timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return m_done;
}

void ScriptedStompPeer::run()
{
    int fd = -1;
    for (const std::vector<Step> &script : m_scripts) {
        pollfd lp{m_listen, POLLIN, 0};
        // The 50 ms poll keeps the thread from blocking in accept, where it could not see m_quit.
        while (!m_quit && ::poll(&lp, 1, 50) == 0) {
        }
        if (m_quit)
            break;
        fd = ::accept(m_listen, nullptr, nullptr);
        // Only a Close step gives false. A script that ran out, lost its client or was told to
        // quit gives true, and later scripts are then not played.
        if (!runScript(script, fd))
            fd = -1; // closed by the script
        else
            break; // the last socket a script left open stays open
    }
    // Set before the holding loop, so waitDone() can return while the client still has an open
    // connection.
    m_done = true;
    // Hold the socket open until the test ends (a half-open peer reads and writes nothing).
    while (!m_quit && fd >= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd >= 0)
        ::close(fd);
}

bool ScriptedStompPeer::runScript(const std::vector<Step> &script, int fd)
{
    // Kept across steps: bytes that arrive behind the expected frame wait here for the next
    // ExpectFrame.
    std::string buffer;
    std::string lastFrame;
    auto readFrame = [&](const std::string &command) {
        for (;;) {
            // Frames end at NUL; skip heart-beat EOLs.
            size_t nul;
            while ((nul = buffer.find('\0')) != std::string::npos) {
                std::string frame = buffer.substr(0, nul);
                buffer.erase(0, nul + 1);
                size_t start = frame.find_first_not_of("\r\n");
                if (start == std::string::npos)
                    continue;
                frame.erase(0, start);
                std::string got = frame.substr(0, frame.find('\n'));
                const size_t headersEnd = frame.find("\n\n");
                // Cuts the body off: "SEND\nreceipt:3\n\nhi" is stored as "SEND\nreceipt:3", which
                // a later Receipt step searches for the receipt id.
                lastFrame = frame.substr(0, headersEnd);
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_received.push_back(got);
                    m_frames.push_back(lastFrame);
                }
                // Other frames are recorded too, but reading goes on until the expected command
                // comes.
                if (got == command)
                    return true;
            }
            pollfd pfd{fd, POLLIN, 0};
            if (m_quit)
                return false;
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    };
    for (const Step &step : script) {
        if (m_quit)
            break;
        switch (step.kind) {
        case Step::Kind::ExpectFrame:
            if (!readFrame(step.text))
                return true;
            break;
        case Step::Kind::Send:
            ::send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL);
            break;
        case Step::Kind::SendSplit:
            for (char c : step.text) {
                ::send(fd, &c, 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            break;
        case Step::Kind::Silence: {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
            while (!m_quit && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            break;
        }
        case Step::Kind::Receipt: {
            const std::string reply =
                "RECEIPT\nreceipt-id:" + header(lastFrame, "receipt") + "\n\n" + std::string(1, '\0');
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            break;
        }
        case Step::Kind::Close:
            ::close(fd);
            return false;
        }
    }
    return true;
}

} // namespace testsupport
