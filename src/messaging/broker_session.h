// BrokerSession: one client connection of the broker: its socket, input framer and what
// the broker knows of the client (BrokerConnection: state new -> connected -> closing,
// protocol level, client id, keep-alive, will, session state). It hands every whole packet
// to BrokerServer::dispatch and tells the server when the socket goes away.
// On the broker's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "messaging/mqtt_framer.h"
#include "messaging/mqtt_packet.h"

class QTcpSocket;

namespace messaging {

class BrokerServer;
struct SessionState;

struct BrokerConnection
{
    enum class State
    {
        New,       // accepted, no CONNECT yet
        Connected, // CONNECT accepted
        Closing,   // no more input is read; the socket is being closed
    };

    State state = State::New;
    bool accepted = false;   // a CONNACK 0 was sent (the will may go out)
    bool ended = false;      // the server has finished with the client
    bool overloaded = false; // leaves what it is sent unread; the sweep drops it
    mqtt::ProtocolLevel level = mqtt::ProtocolLevel::V311;
    std::string clientId;
    std::string userName;
    uint16_t keepAlive = 0;
    bool cleanSession = true;
    std::optional<mqtt::Will> will; // cleared by DISCONNECT
    int64_t acceptedMs = 0;         // socket accepted (monotonic)
    int64_t lastReceivedMs = 0;     // last packet received (monotonic)
    int64_t closingSinceMs = 0;
    int64_t connectedAt = 0; // core::UnixNow() at CONNACK
    std::string address;
    uint16_t port = 0;
    bool loopback = false; // the peer address is a loopback address
    std::shared_ptr<SessionState> session;
};

class BrokerSession : public QObject
{
    Q_OBJECT

public:
    BrokerSession(BrokerServer &server, QTcpSocket *socket, size_t maxPacketSize, int64_t nowMs);
    ~BrokerSession() override;

    BrokerConnection &conn() { return m_conn; }
    const BrokerConnection &conn() const { return m_conn; }

    // Encodes for the client's protocol level and writes.
    void send(const mqtt::Packet &packet);
    // Stops reading; closes once the written bytes are out.
    void close(int64_t nowMs);
    // Stops reading and drops the connection at once.
    void abort(int64_t nowMs);
    // The socket no longer calls back (the server is done with the session).
    void detach();

private:
    void onReadyRead();
    void onDisconnected();

    BrokerServer &m_server;
    QTcpSocket *m_socket;
    mqtt::MqttFramer m_framer;
    BrokerConnection m_conn;
};

} // namespace messaging
