// StompClient: our STOMP 1.2 client over one blocking TCP socket. Used by one thread at a
// time (each STOMP worker owns its own client); it never touches Qt.
//
// - connect() sends CONNECT (accept-version 1.0..1.2, host "/", login, passcode,
//   heart-beat) and waits for CONNECTED; heart-beats are then kept as negotiated: an EOL
//   goes out whenever nothing else was written for the send interval (on every call), and
//   the link counts as lost when nothing was read for twice the receive interval.
// - send() can ask for a receipt and then returns true only when the broker's RECEIPT
//   came back: a send into a half-open socket is not taken for delivered.
// - An ERROR frame, a malformed stream, a closed or failed socket all end the connection:
//   connected() turns false and lastError() says why.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "messaging/stomp_frame.h"

namespace messaging {

enum class StompAck
{
    Auto,
    Client,
    ClientIndividual,
};

struct StompConnectOptions
{
    std::string login;
    std::string passcode;
    std::string virtualHost = "/";
    // Heart-beat offer: what we send / what we want, in ms (0 = none).
    int32_t heartbeatSendMs = 0;
    int32_t heartbeatReceiveMs = 0;
    int32_t connectTimeoutMs = 5000;
};

class StompClient
{
public:
    StompClient() = default;
    ~StompClient();
    StompClient(const StompClient &) = delete;
    StompClient &operator=(const StompClient &) = delete;

    bool connect(const std::string &host, uint16_t port, const StompConnectOptions &options);
    bool connected() const { return m_fd >= 0 && m_connected; }
    // Sends DISCONNECT with a receipt, waits up to timeoutMs for it, then closes.
    void disconnect(int32_t timeoutMs = 500);
    // Closes the socket without a word (what a crash looks like to the broker).
    void abort();

    bool subscribe(const std::string &destination, const std::string &id, StompAck ack = StompAck::Auto,
                   int32_t prefetch = 0);
    bool unsubscribe(const std::string &id);
    // With receiptTimeoutMs > 0 the frame carries a receipt and true means the broker
    // confirmed it within that time.
    bool send(const std::string &destination, const std::string &body,
              const std::vector<std::pair<std::string, std::string>> &headers = {}, int32_t receiptTimeoutMs = 0);
    // Waits up to timeoutMs more for the receipt of the last send() that asked for one and
    // did not get it in time; true once it came.
    bool awaitReceipt(int32_t timeoutMs);
    bool ack(const StompFrame &message);
    bool nack(const StompFrame &message);

    // The next MESSAGE frame, waiting up to timeoutMs; nothing on a time-out or a lost link.
    std::optional<StompFrame> receive(int32_t timeoutMs);
    // A MESSAGE frame that has arrived already (read without waiting); nothing when none.
    std::optional<StompFrame> receiveAvailable();

    // Negotiated intervals (ms, 0 = none) after connect().
    int32_t heartbeatSendMs() const { return m_sendEveryMs; }
    int32_t heartbeatReceiveMs() const { return m_expectEveryMs; }
    const std::string &lastError() const { return m_lastError; }
    // The CONNECTED frame of the current connection.
    const StompFrame &connectedFrame() const { return m_connectedFrame; }
    // A flag that, once set, ends every wait (connect, receipt) within 100 ms.
    void setCancelFlag(const std::atomic<bool> *flag) { m_cancel = flag; }
    // Heart-beats received since connect().
    uint64_t heartbeatsReceived() const { return m_heartbeatsIn; }

private:
    using Clock = std::chrono::steady_clock;

    bool writeAll(const std::string &bytes);
    bool writeFrame(const StompFrame &frame);
    // Reads what arrives within timeoutMs into the parser and moves complete frames to
    // m_inbox (RECEIPTs to m_receipts); false when the link is lost.
    bool pump(int32_t timeoutMs);
    bool waitReceipt(const std::string &id, int32_t timeoutMs);
    void keepAlive();
    void fail(const std::string &why);
    void closeSocket();

    int m_fd = -1;
    bool m_connected = false;
    StompFrameParser m_parser;
    std::deque<StompFrame> m_inbox;
    std::vector<std::string> m_receipts;
    StompFrame m_connectedFrame;
    std::string m_lastError;
    int32_t m_sendEveryMs = 0;
    int32_t m_expectEveryMs = 0;
    Clock::time_point m_lastWrite{};
    Clock::time_point m_lastRead{};
    uint64_t m_receiptSeq = 0;
    std::string m_awaitedReceipt;
    uint64_t m_heartbeatsIn = 0;
    const std::atomic<bool> *m_cancel = nullptr;
};

} // namespace messaging
