// BrokerSession: one client connection of the broker: its socket (a non-blocking
// descriptor watched by a read notifier, and by a write notifier once its socket has filled
// up, with an output buffer of its own), input framer and what the broker knows of the
// client (BrokerConnection: state new -> connected -> closing, protocol level, client id,
// keep-alive, will, session state). It hands every whole packet to BrokerServer::dispatch
// and tells the server when the socket goes away.
//
// Push back: while the server holds a client's publications (a subscriber they would reach
// cannot take more), the session keeps passing on the client's acknowledgements and pings
// but holds every other packet, in order, and stops reading the socket once it holds
// READ_AHEAD bytes; the client's TCP window then closes and it slows down.
// On the broker's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "messaging/mqtt_framer.h"
#include "messaging/mqtt_packet.h"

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
    bool accepted = false; // a CONNACK 0 was sent (the will may go out)
    bool ended = false;    // the server has finished with the client
    mqtt::ProtocolLevel level = mqtt::ProtocolLevel::V311;
    std::string clientId;
    std::string userName;
    uint16_t keepAlive = 0;
    bool cleanSession = true;
    std::optional<mqtt::Will> will; // cleared by DISCONNECT
    int64_t acceptedMs = 0;         // socket accepted (monotonic)
    int64_t lastReceivedMs = 0;     // last bytes received (monotonic)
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
    // Takes the connected descriptor (closed with the session).
    BrokerSession(BrokerServer &server, int descriptor, size_t maxPacketSize, int64_t nowMs);
    ~BrokerSession() override;

    BrokerConnection &conn() { return m_conn; }
    const BrokerConnection &conn() const { return m_conn; }

    // Encodes for the client's protocol level and queues for writing; the server writes
    // what its sessions queued at the end of each socket event (flush).
    void send(const mqtt::Packet &packet);
    // Writes what the socket takes now; the rest goes when the socket is writable again.
    void flush();
    // Stops reading; closes once the written bytes are out.
    void close(int64_t nowMs);
    // Stops reading and drops the connection at once.
    void abort(int64_t nowMs);
    // The socket no longer calls back (the server is done with the session).
    void detach();

    // Bytes written and not yet taken by the peer's socket.
    size_t unsentBytes() const { return m_out.size() - m_outOffset; }
    // When the peer last took bytes, or when the output buffer last became non-empty.
    int64_t lastWriteProgressMs() const { return m_lastWriteProgressMs; }

    // Push back (see the file comment). Holding starts at once; a release passes the held
    // packets on from the event loop, in order.
    void holdPublications();
    void releasePublications();
    bool holdingPublications() const { return m_holding; }

private:
    class Notifier;

    void onReadable();
    void readInput();
    void onWritable();
    void processInput();
    bool passFrame(const mqtt::Frame &frame); // false once the session is closing
    bool waitingForWritable() const;
    void watchWritable(bool on);
    void finishClose();
    void closeDescriptor();
    void peerGone();

    BrokerServer &m_server;
    int m_fd;
    Notifier *m_readNotifier;
    Notifier *m_writeNotifier; // made when first needed
    mqtt::MqttFramer m_framer;
    std::string m_out;
    size_t m_outOffset = 0;
    int64_t m_lastWriteProgressMs = 0;
    bool m_holding = false;
    std::vector<mqtt::Frame> m_held; // from m_heldHead on
    size_t m_heldHead = 0;
    size_t m_heldBytes = 0;
    bool m_writeShut = false;
    bool m_dirty = false; // queued for the server's flush
    BrokerConnection m_conn;
};

} // namespace messaging
