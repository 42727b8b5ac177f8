// The TCP server base of the device ports: one epoll set per port on the window thread.
#include "devices/socket_server_base.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QHostInfo>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/log.h"

namespace devices {

namespace {

// The epoll tag of the listening socket; clients carry their handle, never 0.
constexpr uint64_t LISTEN_TAG = 0;
// Readiness reports taken from the set per wake-up; more wake the thread again. Small enough
// that a pass in which a thousand devices connect or go at once stays a few milliseconds
// long: the event loop runs its timers and the other sockets between passes.
constexpr int EVENT_BATCH = 64;
// Connections accepted per wake-up, so that a burst of connects does not hold up the reads.
constexpr int ACCEPT_BATCH = 64;
// How long accepting pauses when the process has no descriptor left.
constexpr int ACCEPT_PAUSE_MS = 100;
// Buffers grown past this are given back once empty, so idle clients stay small.
constexpr size_t KEEP_CAPACITY = 4 * 1024;
// The socket error codes the shared error handler logs (those of Qt's QAbstractSocket).
constexpr int ERROR_REMOTE_CLOSED = 1;
constexpr int ERROR_TIMEOUT = 5;
constexpr int ERROR_NETWORK = 7;

std::string text(const QString &value)
{
    return value.toStdString();
}

// The address of a socket address, IPv4-mapped addresses as IPv4.
QHostAddress plainAddress(const sockaddr_storage &address)
{
    QHostAddress result(reinterpret_cast<const sockaddr *>(&address));
    bool isV4 = false;
    const quint32 v4 = result.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : result;
}

uint16_t portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    return 0;
}

// Callers pass 0 when the peer closed in order, which counts as closed by the remote side like a
// reset or a broken pipe. An errno not listed here, such as EHOSTUNREACH, becomes the network
// error.
int errorCode(int error)
{
    switch (error) {
    case 0:
    case ECONNRESET:
    case EPIPE:
        return ERROR_REMOTE_CLOSED;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    default:
        return ERROR_NETWORK;
    }
}

void releaseIfLarge(std::string &buffer)
{
    // clear() keeps the capacity; swapping with an empty string gives the memory back.
    if (buffer.capacity() > KEEP_CAPACITY)
        std::string().swap(buffer);
    else
        buffer.clear();
}

// A listening socket on address and port; -1 with the reason in error.
int listenOn(const QHostAddress &address, uint16_t port, std::string &error)
{
    sockaddr_storage bound{};
    socklen_t length = 0;
    int v6only = -1; // leave the system's choice
    const QAbstractSocket::NetworkLayerProtocol protocol = address.protocol();
    if (protocol == QAbstractSocket::IPv4Protocol) {
        auto &in = reinterpret_cast<sockaddr_in &>(bound);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof in;
    } else if (protocol == QAbstractSocket::IPv6Protocol || protocol == QAbstractSocket::AnyIPProtocol) {
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(bound);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        const Q_IPV6ADDR raw = address.toIPv6Address();
        std::memcpy(&in6.sin6_addr, &raw, sizeof in6.sin6_addr);
        length = sizeof in6;
        if (protocol == QAbstractSocket::AnyIPProtocol)
            v6only = 0; // one socket for IPv6 and IPv4
        else if (address == QHostAddress(QHostAddress::AnyIPv6))
            v6only = 1;
    } else {
        error = "no address to listen on: " + text(address.toString());
        return -1;
    }

    // Non-blocking, because acceptPending accepts until the call reports EAGAIN; a blocking socket
    // would stall the window thread there.
    int fd = ::socket(bound.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 && bound.ss_family == AF_INET6 && protocol == QAbstractSocket::AnyIPProtocol) {
        // No IPv6 on this computer: any IPv4 address.
        bound = {};
        auto &in = reinterpret_cast<sockaddr_in &>(bound);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(INADDR_ANY);
        length = sizeof in;
        v6only = -1;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        error = std::string("cannot create a socket: ") + std::strerror(errno);
        return -1;
    }
    // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Has to be set before bind to take effect.
    if (v6only >= 0)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&bound), length) != 0 ||
        ::listen(fd, DeviceSocketServer::LISTEN_BACKLOG) != 0) {
        // The message is built before close, which may change errno.
        error = "cannot listen on " + text(address.toString()) + " port " + std::to_string(port) + ": " +
                std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string IDeviceClient::peerText() const
{
    return text(peerAddress().toString()) + "/" + std::to_string(peerPort());
}

// One connection: its descriptor, peer, read buffer and write queue.
class DeviceSocketServer::Client final : public IDeviceClient
{
public:
    // peerKey reads the member, because the parameter of the same name has been moved from.
    // lastFrame starts at now, so the idle time of a client that sends no frame counts from its
    // connect.
    Client(DeviceSocketServer &server, uint32_t handle, int fd, QHostAddress address, uint16_t port)
        : server(server)
        , handle(handle)
        , fd(fd)
        , address(std::move(address))
        , port(port)
        , peerKey(this->address.toString())
        , lastFrame(Clock::now())
    {
    }

    // Copies from inHead on and only moves inHead, so a partial read shifts no bytes: of 10
    // buffered bytes a read of 4 leaves inHead at 4 and 6 buffered. readClient removes the
    // consumed front on its next pass. Gives 0 when nothing is buffered and never waits for the
    // socket.
    size_t read(char *into, size_t size) override
    {
        const size_t taken = std::min(size, buffered());
        if (taken == 0)
            return 0;
        std::memcpy(into, in.data() + inHead, taken);
        inHead += taken;
        if (inHead == in.size()) {
            releaseIfLarge(in);
            inHead = 0;
        }
        // Reading was switched off by a full buffer, so the set must watch for input again. The
        // descriptor is -1 when the client was closed inside its own handler.
        if (!reading && fd >= 0)
            server.watch(*this); // room again
        return taken;
    }
    size_t bytesAvailable() const override { return buffered(); }
    const QHostAddress &peerAddress() const override { return address; }
    uint16_t peerPort() const override { return port; }
    void close() override { server.dropClient(handle); }

    size_t buffered() const { return in.size() - inHead; }
    size_t unsent() const { return out.size() - outHead; }

    DeviceSocketServer &server;
    const uint32_t handle;
    int fd;
    const QHostAddress address;
    const uint16_t port;
    const QString peerKey;
    Clock::time_point lastFrame;
    std::string in;
    size_t inHead = 0;
    std::string out;
    size_t outHead = 0;
    // What the epoll set watches for it.
    bool reading = true;
    bool writing = false;
    // A handler of it runs.
    bool busy = false;
};

// Runs a port handler with the client marked busy, so that dropClient parks the object in
// m_closedBusy instead of destroying it under the handler. An exception is logged and does not
// close the connection by itself. False means that the client was closed meanwhile and is now
// destroyed: the caller must not touch its reference again.
template <typename Handler> bool DeviceSocketServer::runHandler(Client &client, Handler &&handler)
{
    // Copied, since the client is gone by the time the port is told.
    const uint32_t handle = client.handle;
    client.busy = true;
    try {
        handler();
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Main, "Client " + std::to_string(handle) + ": " + e.what());
    }
    client.busy = false;
    const auto closed = std::find_if(m_closedBusy.begin(), m_closedBusy.end(),
                                     [&client](const std::unique_ptr<Client> &c) { return c.get() == &client; });
    if (closed == m_closedBusy.end())
        return true;
    // The object is freed before the port is told, the same order as in dropClient.
    m_closedBusy.erase(closed);
    onClientGone(handle);
    emit clientGone(handle);
    return false;
}

DeviceSocketServer::DeviceSocketServer(QObject *parent) : QObject(parent), m_scratch(CLIENT_READ_BUFFER)
{
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epollFd >= 0) {
        m_epollNotifier = new QSocketNotifier(m_epollFd, QSocketNotifier::Read, this);
        connect(m_epollNotifier, &QSocketNotifier::activated, this, &DeviceSocketServer::onEpollReady);
    } else {
        core::WriteLog(core::LogKind::Main, std::string("epoll_create1: ") + std::strerror(errno));
    }
    m_acceptPause.setSingleShot(true);
    connect(&m_acceptPause, &QTimer::timeout, this, [this] {
        // The listener may have been closed while the pause was running.
        if (m_listenFd < 0)
            return;
        epoll_event event{};
        // Undoes the empty event mask that acceptPending set when accepting failed.
        event.events = EPOLLIN;
        event.data.u64 = LISTEN_TAG;
        ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, m_listenFd, &event);
    });
    connect(&m_idleSweep, &QTimer::timeout, this, &DeviceSocketServer::sweepIdleClients);
    m_readAgainTimer.setSingleShot(true);
    connect(&m_readAgainTimer, &QTimer::timeout, this, &DeviceSocketServer::readAgain);
}

DeviceSocketServer::~DeviceSocketServer()
{
    // No gone-notices: the port's own part is destroyed already.
    closeListener();
    for (auto &[handle, client] : m_clients)
        if (client->fd >= 0)
            ::close(client->fd);
    m_clients.clear();
    // The notifier is stopped before its descriptor is closed, so that Qt does not go on watching
    // a closed one.
    if (m_epollNotifier)
        m_epollNotifier->setEnabled(false);
    if (m_epollFd >= 0)
        ::close(m_epollFd);
}

void DeviceSocketServer::setIdleTimeout(std::chrono::milliseconds timeout)
{
    // Zero or a negative time switches the idle check off.
    m_idleTimeout = timeout.count() > 0 ? timeout : std::chrono::milliseconds(0);
    if (m_idleTimeout.count() == 0) {
        m_idleSweep.stop();
        return;
    }
    // Sweeps run at an eighth of the time-out, within 50 ms to 5 s: 2000 ms gives a sweep every
    // 250 ms, 60000 ms one every 5000 ms. A client may thus stay about one sweep longer than the
    // time-out.
    const auto sweep = std::clamp<std::chrono::milliseconds::rep>(m_idleTimeout.count() / 8, 50, 5000);
    m_idleSweep.start(static_cast<int>(sweep));
}

// Entries are separated by commas, semicolons, blanks or tabs, and repeated separators are
// harmless. The first entry that does not parse is returned in bad and ends the call with false;
// the entries before it are already in allowed then. An empty text gives an empty list, which
// peerAllowed takes as everyone.
bool DeviceSocketServer::parsePeerAllowList(const std::string &text, PeerAllowList &allowed, std::string &bad)
{
    allowed.clear();
    std::string entry;
    const auto take = [&]() {
        if (entry.empty())
            return true;
        const QString item = QString::fromStdString(entry);
        const bool hasPrefix = entry.find('/') != std::string::npos;
        const bool isV6 = entry.find(':') != std::string::npos;
        // An entry without a prefix means one host, so it gets the full length: 32 for IPv4, 128
        // for IPv6, told apart by the colon.
        const std::pair<QHostAddress, int> subnet = QHostAddress::parseSubnet(
            hasPrefix ? item : item + QStringLiteral("/") + (isV6 ? QStringLiteral("128") : QStringLiteral("32")));
        if (subnet.first.isNull()) {
            bad = entry;
            return false;
        }
        allowed.push_back(subnet);
        entry.clear();
        return true;
    };
    for (const char c : text) {
        if (c == ',' || c == ';' || c == ' ' || c == '\t') {
            if (!take())
                return false;
        } else {
            entry.push_back(c);
        }
    }
    // The last entry has no separator after it.
    return take();
}

bool DeviceSocketServer::peerAllowed(const QHostAddress &address) const
{
    if (m_allowedPeers.empty())
        return true;
    // The address comes from plainAddress, so an IPv4 peer of a dual-stack socket is compared as
    // IPv4 and matches IPv4 entries.
    for (const auto &[subnet, prefix] : m_allowedPeers)
        if (address.isInSubnet(subnet, prefix))
            return true;
    return false;
}

// Writes at most one line a second, so a flood of refused connects cannot flood the log. Refusals
// in between are only counted: after a line, 50 silent refusals and one more a second later give a
// line saying 51.
void DeviceSocketServer::logRefusal(const std::string &peer, const std::string &reason)
{
    ++m_refusedSinceLog;
    const Clock::time_point now = Clock::now();
    if (now - m_lastRefusalLog < std::chrono::seconds(1))
        return;
    core::WriteLog(core::LogKind::Main, "Refused:" + peer + reason + " (" + std::to_string(m_refusedSinceLog) +
                                            " refused since the last line)");
    m_lastRefusalLog = now;
    m_refusedSinceLog = 0;
}

// Restarts the client's idle time. It is the port that calls this for what it accepts as a frame;
// received bytes alone do not keep a connection open.
void DeviceSocketServer::noteFrame(uint32_t handle)
{
    const auto it = m_clients.find(handle);
    if (it != m_clients.end())
        it->second->lastFrame = Clock::now();
}

void DeviceSocketServer::sweepIdleClients()
{
    if (m_idleTimeout.count() == 0)
        return;
    const Clock::time_point limit = Clock::now() - m_idleTimeout;
    // The handles are collected first, because dropClient erases from m_clients and would upset
    // the loop over it.
    std::vector<uint32_t> idle;
    for (const auto &[handle, client] : m_clients)
        if (client->lastFrame <= limit)
            idle.push_back(handle);
    for (const uint32_t handle : idle) {
        const auto it = m_clients.find(handle);
        // Telling the port about one closed client may have closed another of the list.
        if (it == m_clients.end())
            continue;
        core::WriteLog(core::LogKind::Main, "Idle:" + it->second->peerText() + " closed, no frame for " +
                                                std::to_string(m_idleTimeout.count() / 1000) + " s");
        dropClient(handle);
    }
}

bool DeviceSocketServer::openOn(uint16_t port, std::string &error)
{
    // Opening again closes the old listener and its clients first, so a failure below leaves the
    // server closed.
    if (isListening())
        closeServer();
    if (m_epollFd < 0) {
        error = "no epoll set";
        return false;
    }
    const int fd = listenOn(m_listenAddress, port, error);
    if (fd < 0)
        return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = LISTEN_TAG;
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        error = std::string("epoll_ctl: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Asks for the address really bound: with port 0 the system picks the port.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    m_listenFd = fd;
    m_boundPort = portOf(bound);
    m_boundAddress = QHostAddress(reinterpret_cast<const sockaddr *>(&bound));
    ServerSocketCtrlListen();
    return true;
}

// Stops accepting but leaves the connected clients alone; closeServer drops those as well.
void DeviceSocketServer::closeListener()
{
    m_acceptPause.stop();
    if (m_listenFd < 0)
        return;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
    ::close(m_listenFd);
    m_listenFd = -1;
    m_boundPort = 0;
}

void DeviceSocketServer::closeServer()
{
    closeListener();
    // Starts from the first client each time, since the notices sent by dropClient may change the
    // map.
    while (!m_clients.empty())
        dropClient(m_clients.begin()->first);
}

// Sends what the socket takes at once and queues the rest: of 100 bytes with 60 taken, 40 wait for
// EPOLLOUT. True means sent or queued, not received by the peer. False means that the handle is
// unknown or that the connection was closed during the call.
bool DeviceSocketServer::sendToClient(uint32_t handle, ByteSpan bytes)
{
    const auto it = m_clients.find(handle);
    if (it == m_clients.end())
        return false;
    Client &client = *it->second;
    const auto *data = reinterpret_cast<const char *>(bytes.data());
    size_t sent = 0;
    // Bytes already queued must leave first, so new ones go straight to the socket only when the
    // queue is empty.
    if (client.unsent() == 0) {
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE
            // would end the process.
            const ssize_t put = ::send(client.fd, data + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (put > 0) {
                sent += static_cast<size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // May destroy the client, so nothing after it may use the reference.
            clientFailed(client, put < 0 ? errno : 0);
            return false;
        }
        if (sent == bytes.size())
            return true;
    }
    // A peer that does not take its data is closed rather than letting the queue grow past the
    // limit.
    if (client.unsent() + (bytes.size() - sent) > CLIENT_WRITE_QUEUE) {
        core::WriteLog(core::LogKind::Main, "Slow:" + client.peerText() + " closed, " +
                                                std::to_string(client.unsent() + bytes.size() - sent) +
                                                " bytes not taken");
        dropClient(handle);
        return false;
    }
    client.out.append(data + sent, bytes.size() - sent);
    if (!client.writing)
        watch(client);
    return true;
}

// Sends the queue when the set reports room. False means the connection failed and was closed, so
// the caller must stop using the client.
bool DeviceSocketServer::flushClient(Client &client)
{
    bool wrote = false;
    while (client.unsent() > 0) {
        const ssize_t put = ::send(client.fd, client.out.data() + client.outHead, client.unsent(), MSG_NOSIGNAL);
        if (put > 0) {
            client.outHead += static_cast<size_t>(put);
            wrote = true;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        clientFailed(client, put < 0 ? errno : 0);
        return false;
    }
    if (client.unsent() == 0) {
        releaseIfLarge(client.out);
        client.outHead = 0;
    } else if (client.outHead > client.out.size() / 2) {
        client.out.erase(0, client.outHead);
        client.outHead = 0;
    }
    // Stops watching for EPOLLOUT once the queue is empty; a writable socket would otherwise wake
    // the thread without end.
    watch(client);
    if (wrote)
        ServerSocketCtrlClientWrite(client.handle);
    return true;
}

// Derives both flags from the buffers and hands them to the set. A full read buffer switches
// EPOLLIN off, so further data waits in the kernel and TCP slows the sender down. Call it after a
// change that fills or frees either buffer.
void DeviceSocketServer::watch(Client &client)
{
    if (client.fd < 0)
        return;
    client.reading = client.buffered() < CLIENT_READ_BUFFER;
    client.writing = client.unsent() > 0;
    epoll_event event{};
    event.events = (client.reading ? EPOLLIN : 0u) | (client.writing ? EPOLLOUT : 0u);
    event.data.u64 = client.handle;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, client.fd, &event);
}

std::vector<uint32_t> DeviceSocketServer::clientHandles() const
{
    std::vector<uint32_t> handles;
    handles.reserve(m_clients.size());
    for (const auto &[handle, client] : m_clients)
        handles.push_back(handle);
    return handles;
}

size_t DeviceSocketServer::unsentBytes(uint32_t handle) const
{
    const auto it = m_clients.find(handle);
    return it == m_clients.end() ? 0 : it->second->unsent();
}

uint32_t DeviceSocketServer::nextHandle()
{
    // After 4294967295 the counter wraps to 0, which is the listener's tag and is skipped, as is a
    // handle still in use.
    do {
        ++m_lastHandle;
    } while (m_lastHandle == 0 || m_clients.count(m_lastHandle) != 0);
    return m_lastHandle;
}

void DeviceSocketServer::onEpollReady()
{
    epoll_event events[EVENT_BATCH];
    // A time-out of 0 only collects what is ready and never blocks the event loop.
    const int ready = ::epoll_wait(m_epollFd, events, EVENT_BATCH, 0);
    for (int i = 0; i < ready; ++i) {
        const uint64_t tag = events[i].data.u64;
        if (tag == LISTEN_TAG) {
            // A handler run earlier in this batch may have closed the listener.
            if (m_listenFd >= 0)
                acceptPending();
            continue;
        }
        // A client closed earlier in this batch is no longer found: handles are not reused.
        const auto it = m_clients.find(static_cast<uint32_t>(tag));
        if (it != m_clients.end())
            onClientEvents(*it->second, events[i].events);
    }
}

void DeviceSocketServer::acceptPending()
{
    // m_listenFd is tested each round because onClientConnect may close the server.
    for (int n = 0; n < ACCEPT_BATCH && m_listenFd >= 0; ++n) {
        sockaddr_storage peerAddr{};
        socklen_t length = sizeof peerAddr;
        const int fd =
            ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peerAddr), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // These concern the one call or connection, so the next one is tried.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            // Out of descriptors or memory: the kernel keeps the connections waiting; try again
            // a little later instead of waking up at once for the same failure.
            const Clock::time_point now = Clock::now();
            if (now - m_lastAcceptFailLog >= std::chrono::seconds(1)) {
                core::WriteLog(core::LogKind::Main, std::string("Accept failed: ") + std::strerror(errno));
                m_lastAcceptFailLog = now;
            }
            // The event mask stays 0: the listener remains in the set but reports no connects
            // until m_acceptPause restores EPOLLIN.
            epoll_event event{};
            event.data.u64 = LISTEN_TAG;
            ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, m_listenFd, &event);
            m_acceptPause.start(ACCEPT_PAUSE_MS);
            return;
        }
        const QHostAddress address = plainAddress(peerAddr);
        const QString peer = address.toString();
        // Refused peers are closed before they get a handle, so the port never hears of them.
        if (!peerAllowed(address)) {
            logRefusal(peer.toStdString(), " is not on the allow-list");
            ::close(fd);
            continue;
        }
        // 0 means no limit. Connections are counted by address without the port, so devices behind
        // one shared address count together.
        if (m_maxClientsPerPeer > 0) {
            const auto count = m_peerClients.find(peer);
            if (count != m_peerClients.end() && count->second >= m_maxClientsPerPeer) {
                logRefusal(peer.toStdString(), " has " + std::to_string(m_maxClientsPerPeer) + " connections already");
                ::close(fd);
                continue;
            }
        }
        // Small replies leave at once instead of waiting to be merged with later ones.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const uint32_t handle = nextHandle();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = handle;
        if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            core::WriteLog(core::LogKind::Main, std::string("epoll_ctl: ") + std::strerror(errno));
            ::close(fd);
            continue;
        }
        auto owned = std::make_unique<Client>(*this, handle, fd, address, portOf(peerAddr));
        Client &client = *owned;
        // Registered and counted before the port is told, so that onClientConnect can already send
        // to the handle or close it.
        m_clients.emplace(handle, std::move(owned));
        ++m_peerClients[client.peerKey];

        bool keep = false;
        // False means that the handler closed the client itself; it is destroyed and must not be
        // dropped again.
        if (!runHandler(client, [&] { keep = onClientConnect(handle, client); }))
            continue;
        // keep is also false when onClientConnect threw. The port gets onClientGone for a client
        // it declined, too.
        if (!keep)
            dropClient(handle);
        // Bytes that came with the connection are reported by the set at once.
    }
}

void DeviceSocketServer::onClientEvents(Client &client, uint32_t events)
{
    // Writing comes first; when it fails, the client is gone and its read events with it.
    if ((events & EPOLLOUT) != 0 && !flushClient(client))
        return;
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0)
        return;
    if (!client.reading) {
        // A full buffer is not read, but a failed connection still ends.
        if ((events & (EPOLLHUP | EPOLLERR)) != 0) {
            int error = 0;
            // No recv is made here that could tell the cause, so the pending error is fetched from
            // the socket.
            socklen_t length = sizeof error;
            ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            clientFailed(client, error);
        }
        return;
    }
    readClient(client);
}

// Fills the buffer from the socket and runs the port's handler over it. With again set nothing is
// received: the handler only gets another turn at bytes it left. The client may be destroyed
// during the call, so callers must not use it afterwards.
void DeviceSocketServer::readClient(Client &client, bool again)
{
    if (client.busy)
        return; // a nested event loop inside its own handler: read once that has returned
    const uint32_t handle = client.handle;
    // Removes the part already taken by Client::read, so that the buffer's size is again what is
    // unread.
    if (client.inHead > 0) {
        client.in.erase(0, client.inHead);
        client.inHead = 0;
    }
    bool ended = false;
    int error = 0;
    size_t got = 0;
    while (!again && client.buffered() < CLIENT_READ_BUFFER) {
        // Never receives more than the buffer has room for, so the limit holds exactly.
        const size_t room = std::min(m_scratch.size(), CLIENT_READ_BUFFER - client.buffered());
        const ssize_t n = ::recv(client.fd, m_scratch.data(), room, 0);
        if (n > 0) {
            client.in.append(m_scratch.data(), static_cast<size_t>(n));
            got += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < room)
                break; // drained for now; the level-triggered set reports what comes next
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // Only noted here: bytes received before the end still go to the handler, and the
        // connection is closed after that.
        ended = true;
        error = n < 0 ? errno : 0;
        break;
    }

    if (got > 0 || (again && client.buffered() > 0)) {
        // Compared after the handler to tell whether it took anything.
        const size_t before = client.buffered();
        const bool open = runHandler(client, [&] {
            onClientRead(handle, client);
            emit clientReadDone(handle);
        });
        if (!open)
            return;
        if (client.buffered() >= CLIENT_READ_BUFFER && client.buffered() == before) {
            // Its port takes nothing more of a full buffer: the client sends what no handler
            // of the port reads.
            core::WriteLog(core::LogKind::Main, "Overflow:" + client.peerText() + " closed, " +
                                                    std::to_string(client.buffered()) + " bytes unread");
            dropClient(handle);
            return;
        }
        // The set reports only what is in the kernel, not bytes already in this buffer, so a timer
        // of 0 ms brings the handler back. A handler that took nothing is waiting for more data
        // and is not called again until some arrives.
        if (client.buffered() > 0 && client.buffered() < before) {
            // The handler takes the rest on later passes.
            m_readAgain.push_back(handle);
            if (!m_readAgainTimer.isActive())
                m_readAgainTimer.start(0);
        }
    }
    if (ended) {
        clientFailed(client, error);
        return;
    }
    // The set is told only when the buffer became full or got room again, which saves a system
    // call on most passes.
    if (client.reading != (client.buffered() < CLIENT_READ_BUFFER))
        watch(client);
}

void DeviceSocketServer::readAgain()
{
    std::vector<uint32_t> handles;
    // Swapped out first, since readClient may queue a handle again; that one then waits for the
    // next timer run and cannot keep this loop going.
    handles.swap(m_readAgain);
    for (const uint32_t handle : handles) {
        // A client closed since it was queued is skipped.
        const auto it = m_clients.find(handle);
        if (it != m_clients.end())
            readClient(*it->second, true);
    }
}

// The error and disconnect hooks run while the client still exists, because they read its peer
// address. dropClient comes last and may destroy it.
void DeviceSocketServer::clientFailed(Client &client, int error)
{
    const uint32_t handle = client.handle;
    ServerSocketCtrlClientError(client, errorCode(error));
    ServerSocketCtrlClientDisconnect(handle, client);
    dropClient(handle);
}

// Ends a connection, whatever the cause: the idle sweep, a failure, a full queue or the port's own
// close. A handle no longer present is ignored, so a second call does no harm and the port is told
// once.
void DeviceSocketServer::dropClient(uint32_t handle)
{
    const auto it = m_clients.find(handle);
    if (it == m_clients.end())
        return;
    std::unique_ptr<Client> client = std::move(it->second);
    // Taken out of the map before the port is told, so a send to this handle from its notice
    // returns false.
    m_clients.erase(it);
    if (client->fd >= 0) {
        ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, client->fd, nullptr);
        ::close(client->fd);
        client->fd = -1;
    }
    // The entry is removed at zero, so the map holds only peers with a live connection.
    if (const auto peer = m_peerClients.find(client->peerKey); peer != m_peerClients.end())
        if (--peer->second <= 0)
            m_peerClients.erase(peer);
    if (client->busy) {
        // Its handler still holds it: kept, and the port told, once the handler returns.
        m_closedBusy.push_back(std::move(client));
        return;
    }
    // Freed before the notices, which therefore carry only the handle.
    client.reset();
    onClientGone(handle);
    emit clientGone(handle);
}

void DeviceSocketServer::ServerSocketCtrlListen()
{
    core::WriteLog(core::LogKind::Main, "Listen:" + text(QHostInfo::localHostName()) + "(" +
                                            text(m_boundAddress.toString()) + ")/" + std::to_string(m_boundPort));
}

void DeviceSocketServer::ServerSocketCtrlClientDisconnect(uint32_t, const IDeviceClient &client)
{
    core::WriteLog(core::LogKind::Main, "Disonnect:" + client.peerText());
}

void DeviceSocketServer::ServerSocketCtrlClientError(const IDeviceClient &client, int code)
{
    // The error ends here; the connection is closed after it.
    core::WriteLog(core::LogKind::Main,
                   "Error:" + text(client.peerAddress().toString()) + " Code: " + std::to_string(code));
}

} // namespace devices
