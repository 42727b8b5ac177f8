// DeviceSocketServer: the QTcpServer base of the device ports (controller, GPRS): listen,
// accept, the client connections by socket handle, SendToClientSocket, and the handlers the
// ports share (ServerSocketCtrlListen, ServerSocketCtrlClientDisconnect,
// ServerSocketCtrlClientWrite, ServerSocketCtrlClientError). IDeviceSocketServer and
// IClientSocketLink: what SocketServersSetActive and the reply routing need of any port.
// Window thread (Qt's main thread): sockets are non-blocking and report through its loop.
//
// A client's socket handle is a number of the run given at connect, never 0 and never reused
// while the client is connected, so that a reply for a client that has gone cannot reach a
// newer one (the descriptor of a closed socket is reused at once on Linux). Each client's read
// buffer is bounded: Qt stops reading from the kernel while it is full.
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
#include <string>
#include <utility>
#include <vector>

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include "devices/frame_bytes.h"

class QTcpSocket;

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

class DeviceSocketServer : public QObject, public IDeviceSocketServer, public IClientSocketLink
{
    Q_OBJECT

public:
    static constexpr qint64 CLIENT_READ_BUFFER = 64 * 1024;
    // Connections the kernel holds until they are accepted: Qt's default of 50 overflows when
    // many devices reconnect at once, and each overflowed connect waits on a 1 s SYN retry.
    static constexpr int LISTEN_BACKLOG = 1024;

    explicit DeviceSocketServer(QObject *parent = nullptr);
    ~DeviceSocketServer() override;

    // The address the port listens on (any address unless set; tests use loopback).
    void setListenAddress(const QHostAddress &address) { m_listenAddress = address; }

    bool openOn(uint16_t port, std::string &error) override;
    // Stops listening and closes every client.
    void closeServer() override;
    bool isListening() const override { return m_server.isListening(); }
    uint16_t serverPort() const { return m_server.serverPort(); }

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

signals:
    // After a client's read was handled (tests wait on it).
    void clientReadDone(quint32 handle);
    // After a client has gone (closed by either side).
    void clientGone(quint32 handle);

protected:
    // A new connection; false closes it at once.
    virtual bool onClientConnect(uint32_t handle, QTcpSocket &socket) = 0;
    // Bytes wait on the client's socket.
    virtual void onClientRead(uint32_t handle, QTcpSocket &socket) = 0;
    // The client has gone; drop what is kept for it.
    virtual void onClientGone(uint32_t handle) { (void)handle; }

    // The shared handlers of the device ports.
    void ServerSocketCtrlListen();
    void ServerSocketCtrlClientDisconnect(uint32_t handle, QTcpSocket &socket);
    void ServerSocketCtrlClientWrite(uint32_t) {}
    void ServerSocketCtrlClientError(QTcpSocket &socket, int code);

    // A whole frame came from the client: its idle time starts again.
    void noteFrame(uint32_t handle);

    // Text of a peer for the log lines: address "/" port, IPv4-mapped addresses as IPv4.
    static std::string peerText(const QTcpSocket &socket);
    static QHostAddress peerAddress(const QTcpSocket &socket);

private:
    using Clock = std::chrono::steady_clock;

    void acceptPending();
    void dropClient(uint32_t handle);
    uint32_t nextHandle();
    void sweepIdleClients();
    void logRefusal(const std::string &peer, const std::string &reason);

    QTcpServer m_server;
    QHostAddress m_listenAddress{QHostAddress::Any};
    std::map<uint32_t, QTcpSocket *> m_clients;
    uint32_t m_lastHandle = 0;

    std::chrono::milliseconds m_idleTimeout{0};
    QTimer m_idleSweep;
    std::map<uint32_t, Clock::time_point> m_lastFrame;
    int m_maxClientsPerPeer = 0;
    PeerAllowList m_allowedPeers;
    std::map<uint32_t, QString> m_clientPeer;
    std::map<QString, int> m_peerClients;
    Clock::time_point m_lastRefusalLog{};
    uint64_t m_refusedSinceLog = 0;
};

} // namespace devices
