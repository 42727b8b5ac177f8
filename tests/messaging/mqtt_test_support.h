// Helpers of the messaging tests: waiting on the event loop and the fake monotonic clock (from
// tests/support), a raw MQTT peer that sends and expects exact bytes over loopback, and a raw
// listener that plays a broker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QByteArray>

#include "support/qt_wait.h"
#include "support/test_support.h"

class QTcpServer;
class QTcpSocket;

namespace mqtttest {

using testsupport::spin;
using testsupport::waitFor;

using FakeClock = testsupport::FakeClock;

// A TCP peer that speaks bytes: the client side of a broker test.
class RawPeer
{
public:
    RawPeer();
    ~RawPeer();
    bool connectTo(uint16_t port);
    void sendHex(const std::string &spacedHex);
    void sendBytes(const std::string &bytes);
    // Waits for count more bytes than already taken and returns them as spaced hex
    // (fewer on time-out).
    std::string takeHex(size_t count, int timeoutMs = 3000);
    // Bytes received and not taken yet, as spaced hex.
    std::string pendingHex();
    bool waitClosed(int timeoutMs = 3000);
    bool isOpen() const;
    void abort();
    // Leaves incoming bytes unread from now on, as a stuck client does.
    void stopReading();

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_received;
    bool m_reading = true;
};

// A listener that accepts one connection and lets the test read and write its bytes:
// the broker side of a client test.
class RawListener
{
public:
    RawListener();
    ~RawListener();
    uint16_t port() const;
    bool waitAccepted(int timeoutMs = 3000);
    void sendHex(const std::string &spacedHex);
    std::string takeHex(size_t count, int timeoutMs = 3000);
    bool waitClosed(int timeoutMs = 3000);

private:
    std::unique_ptr<QTcpServer> m_server;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_received;
};

} // namespace mqtttest
