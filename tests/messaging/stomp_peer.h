// ScriptedStompPeer: a one-connection STOMP "broker" of the tests' own for what a real
// broker will not do on demand: answer CONNECT, then stay silent, send ERROR frames, split
// a frame across reads, send bodies with NUL bytes or without content-length, stop
// reading and writing while the socket stays open (half-open), or take a client's next
// connection with a script of its own. Runs on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ScriptedStompPeer
{
public:
    // One step of the script, run after the previous one on the accepted socket.
    struct Step
    {
        enum class Kind
        {
            ExpectFrame, // read until a frame with this command arrived (text = command)
            Send,        // write text as one write
            SendSplit,   // write text one byte per write, with a short pause between
            Silence,     // do nothing for ms (the socket stays open and unread)
            Close,       // close the socket (the next script, if any, takes the next connection)
            Receipt,     // answer the receipt header of the frame read last with a RECEIPT
        };
        Kind kind;
        std::string text;
        int32_t ms = 0;
    };

    explicit ScriptedStompPeer(std::vector<Step> script);
    // One script per connection, in the order the client connects.
    struct Connections
    {
        std::vector<std::vector<Step>> scripts;
    };
    explicit ScriptedStompPeer(Connections connections);
    ~ScriptedStompPeer();

    uint16_t port() const { return m_port; }
    // Every frame command read from the client, in order.
    std::vector<std::string> received() const;
    // Every frame read (command and headers, without the body), in order.
    std::vector<std::string> frames() const;
    // The value of a header of a frame text from frames() ("" when it has none).
    static std::string header(const std::string &frame, const std::string &name);
    // Waits until the script has run to its end.
    bool waitDone(int32_t timeoutMs);

    // CONNECTED reply with an optional heart-beat header.
    static std::string connected(const std::string &heartbeat = "0,0");

private:
    void run();
    // Runs one script on an accepted socket; false when the peer is to quit.
    bool runScript(const std::vector<Step> &script, int fd);

    std::vector<std::vector<Step>> m_scripts;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_quit{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_received;
    std::vector<std::string> m_frames;
};

} // namespace testsupport
