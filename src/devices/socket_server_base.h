// DeviceSocketServer: the TCP server base of the device ports (controller, GPRS, coin-seller
// desks, terminals): listen, accept, the client connections by socket handle,
// SendToClientSocket, and the handlers the ports share (ServerSocketCtrlListen,
// ServerSocketCtrlClientDisconnect, ServerSocketCtrlClientWrite, ServerSocketCtrlClientError).
// IDeviceSocketServer and IClientSocketLink: what SocketServersSetActive and the reply routing
// need of any port; IDeviceClient: what a port's handlers see of one connection.
//
// Window thread (Qt's main thread). The listening socket and every client socket are
// non-blocking descriptors of the server's own, all in one epoll set; one QSocketNotifier on
// the epoll descriptor wakes the window thread, so that a pass of its event loop polls one
// descriptor however many devices are connected. The set is level-triggered: a client is
// read up to its buffer's room on each wake-up, and what is left waits for the next one.
//
// A client's socket handle is a number of the run given at connect, never 0 and never reused
// while the client is connected, so that a reply for a client that has gone cannot reach a
// newer one (the descriptor of a closed socket is reused at once on Linux). Each client's read
// buffer is bounded: the server stops reading from the kernel while it is full and resumes once
// the handler has taken bytes from it. A handler that takes part of the bytes is run again on
// the rest at the next pass (one that takes none waits for more); one that takes nothing of a
// full buffer has its client closed (the client sends what the port does not read). Writes
// never block: what the kernel does not take at once is queued and sent as the socket drains; a
// client whose queue grows past its cap reads too slowly and is closed.
//
// Guards against clients that hold descriptors without serving a device (both off unless
// set; the GPRS port sets them from its settings):
// - the idle time-out closes a client from which no frame came for that long since its
//   connect or its last frame (bytes that make no frame do not count); one sweep timer
//   checks every eighth of the time-out (at least every 50 ms, at most every 5 s);
// - the cap per peer address closes at once a new connection from an address that already
//   has that many connections (IPv4-mapped addresses count as IPv4).
// - the allow-list closes at once a connection from an address outside it (empty: all).
// Refused connections are logged at most once a second, with the count since the last line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include "devices/frame_bytes.h"

class QSocketNotifier;

namespace devices {

// A device port that SocketServersSetActive opens and closes.
class IDeviceSocketServer
{
public:
    virtual ~IDeviceSocketServer() = default;
    // Closes it when active, then listens on port. False with the reason in error.
    virtual bool openOn(uint16_t port, std::string &error) = 0;
    virtual void closeServer() = 0;
    virtual bool isListening() const = 0;
};

// A port whose clients a reply reaches by socket handle (SendToClientSocket).
class IClientSocketLink
{
public:
    virtual ~IClientSocketLink() = default;
    // The bytes, unchanged, to the connected client of that handle; false when there is none.
    // A failure while sending is swallowed.
    virtual bool sendToClient(uint32_t handle, ByteSpan bytes) = 0;
};

// One connection as a port's handlers see it. Valid only during the handler's call.
class IDeviceClient
{
public:
    virtual ~IDeviceClient() = default;
    // Takes up to size received bytes; 0 when none wait.
    virtual size_t read(char *into, size_t size) = 0;
    virtual size_t bytesAvailable() const = 0;
    // The peer's address, IPv4-mapped addresses as IPv4.
    virtual const QHostAddress &peerAddress() const = 0;
    virtual uint16_t peerPort() const = 0;
    // Closes the connection once the handler has returned.
    virtual void close() = 0;

    // Text of the peer for the log lines: address "/" port.
    std::string peerText() const;
};

class DeviceSocketServer : public QObject, public IDeviceSocketServer, public IClientSocketLink
{
    Q_OBJECT

public:
    static constexpr size_t CLIENT_READ_BUFFER = 64 * 1024;
    // Bytes queued for a client that the kernel has not taken yet, at most; past it the client
    // is closed. Device replies are small: only a peer that stopped reading gets near it.
    static constexpr size_t CLIENT_WRITE_QUEUE = 1024 * 1024;
    // Connections the kernel holds until they are accepted: a small backlog overflows when
    // many devices reconnect at once, and each overflowed connect waits on a 1 s SYN retry.
    static constexpr int LISTEN_BACKLOG = 1024;

    explicit DeviceSocketServer(QObject *parent = nullptr);
    ~DeviceSocketServer() override;

    // The address the port listens on (any address, IPv6 and IPv4, unless set; tests use
    // loopback).
    void setListenAddress(const QHostAddress &address) { m_listenAddress = address; }

    bool openOn(uint16_t port, std::string &error) override;
    // Stops listening and closes every client.
    void closeServer() override;
    bool isListening() const override { return m_listenFd >= 0; }
    uint16_t serverPort() const { return m_boundPort; }

    bool sendToClient(uint32_t handle, ByteSpan bytes) override;

    // 0 switches the idle time-out off.
    void setIdleTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds idleTimeout() const { return m_idleTimeout; }
    // 0: no cap.
    void setMaxClientsPerPeer(int maxClients) { m_maxClientsPerPeer = maxClients; }
    int maxClientsPerPeer() const { return m_maxClientsPerPeer; }

    // Addresses and subnets ("192.168.1.0/24", "10.0.0.7", "::1") allowed to connect; empty
    // allows every peer.
    using PeerAllowList = std::vector<std::pair<QHostAddress, int>>;
    void setAllowedPeers(PeerAllowList allowed) { m_allowedPeers = std::move(allowed); }
    // A list of addresses and subnets separated by commas, blanks or semicolons; false with
    // the first entry that is neither.
    static bool parsePeerAllowList(const std::string &text, PeerAllowList &allowed, std::string &bad);
    bool peerAllowed(const QHostAddress &address) const;

    // Handles of the connected clients, in connect order.
    std::vector<uint32_t> clientHandles() const;
    size_t clientCount() const { return m_clients.size(); }
    // Bytes queued for a client and not yet taken by the kernel; 0 when it has none or is gone.
    size_t unsentBytes(uint32_t handle) const;

signals:
    // After a client's read was handled (tests wait on it).
    void clientReadDone(quint32 handle);
    // After a client has gone (closed by either side).
    void clientGone(quint32 handle);

protected:
    // A new connection; false closes it at once.
    virtual bool onClientConnect(uint32_t handle, IDeviceClient &client) = 0;
    // Bytes wait in the client's buffer.
    virtual void onClientRead(uint32_t handle, IDeviceClient &client) = 0;
    // The client has gone; drop what is kept for it.
    virtual void onClientGone(uint32_t handle) { (void)handle; }

    // The shared handlers of the device ports.
    void ServerSocketCtrlListen();
    void ServerSocketCtrlClientDisconnect(uint32_t handle, const IDeviceClient &client);
    void ServerSocketCtrlClientWrite(uint32_t) {}
    void ServerSocketCtrlClientError(const IDeviceClient &client, int code);

    // A whole frame came from the client: its idle time starts again.
    void noteFrame(uint32_t handle);

private:
    using Clock = std::chrono::steady_clock;
    class Client;

    void onEpollReady();
    void acceptPending();
    void onClientEvents(Client &client, uint32_t events);
    // Reads what the socket holds, up to the buffer's room, and runs the port's handler; again:
    // only the handler, on what it left.
    void readClient(Client &client, bool again = false);
    void readAgain();
    // Sends what is queued; false when the client was closed for an error.
    bool flushClient(Client &client);
    void clientFailed(Client &client, int error);
    void watch(Client &client);
    void dropClient(uint32_t handle);
    // Runs a handler of the client; false when the client was closed during it (the port is
    // told of it then).
    template <typename Handler> bool runHandler(Client &client, Handler &&handler);
    uint32_t nextHandle();
    void sweepIdleClients();
    void logRefusal(const std::string &peer, const std::string &reason);
    void closeListener();

    int m_epollFd = -1;
    QSocketNotifier *m_epollNotifier = nullptr;
    int m_listenFd = -1;
    uint16_t m_boundPort = 0;
    QHostAddress m_boundAddress;
    QHostAddress m_listenAddress{QHostAddress::Any};
    QTimer m_acceptPause;
    std::map<uint32_t, std::unique_ptr<Client>> m_clients;
    uint32_t m_lastHandle = 0;
    // Clients closed while a handler of theirs ran: kept until it returns.
    std::vector<std::unique_ptr<Client>> m_closedBusy;
    std::vector<char> m_scratch;
    // Clients whose handler took part of their bytes: run again at the next pass.
    std::vector<uint32_t> m_readAgain;
    QTimer m_readAgainTimer;

    std::chrono::milliseconds m_idleTimeout{0};
    QTimer m_idleSweep;
    int m_maxClientsPerPeer = 0;
    PeerAllowList m_allowedPeers;
    std::map<QString, int> m_peerClients;
    Clock::time_point m_lastRefusalLog{};
    uint64_t m_refusedSinceLog = 0;
    Clock::time_point m_lastAcceptFailLog{};
};

} // namespace devices
