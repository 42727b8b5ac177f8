// Terminal-port and desk-port simulators: a battery cabinet, a kiosk, a gate terminal (JSON
// objects in code page 936 on the terminal port) and a coin-seller desk (8-byte frames on the
// desk port), each a blocking loopback client; and the terminal load driver (N terminals at
// one message per interval and D desks on their three-second handshake, poll() loops over a
// few threads). Replies are printed as UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "devsim/load_driver.h"

namespace devsim {

class JsonLink
{
public:
    JsonLink() = default;
    ~JsonLink();
    JsonLink(const JsonLink &) = delete;
    JsonLink &operator=(const JsonLink &) = delete;

    bool connect(const std::string &host, uint16_t port, std::chrono::milliseconds timeout);
    // UTF-8 text sent as code page 936.
    bool send(const std::string &utf8);
    bool sendRaw(const std::string &bytes);
    // The next JSON object, as UTF-8; empty when none came in time.
    std::string receive(std::chrono::milliseconds timeout);
    // Exactly count bytes, or fewer at the deadline.
    std::string receiveBytes(size_t count, std::chrono::milliseconds timeout);
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_pending;
};

struct TerminalSimOptions
{
    std::string host = "127.0.0.1";
    uint16_t port = 23462;
    std::string dev = "1A2B3C05";    // kiosk and gate: the device serial
    std::string cabinet = "CAB0001"; // cabinet: its devId
    std::string code;                // kiosk: payment code; gate: the scanned code
    int comboId = 0;                 // kiosk: goods id (0: the first of LoadCombo123)
    int quantity = 1;
    int fileType = 0; // cabinet: download this firmware file (1, 2) when not 0
    int blockSize = 1024;
    std::string out;                 // cabinet: where the downloaded file goes
    bool exitGate = false;           // gate: ScanCodeExit instead of ScanCode
    std::string deskId = "0A0B0C0D"; // desk: its id (8 hex digits)
    int waitSeconds = 30;            // desk: how long to wait for a pay-out
    std::chrono::milliseconds timeout{10000};
};

// Each prints its exchanges to out; 0 when every request was answered.
int runCabinet(const TerminalSimOptions &options, std::ostream &out);
int runKiosk(const TerminalSimOptions &options, std::ostream &out);
int runGate(const TerminalSimOptions &options, std::ostream &out);
int runDesk(const TerminalSimOptions &options, std::ostream &out);

struct TerminalLoadOptions
{
    std::string host = "127.0.0.1";
    uint16_t terminalPort = 23462;
    uint16_t deskPort = 48003;
    int terminals = 500;
    int desks = 100;
    int intervalMs = 1000;
    int deskIntervalMs = 3000;
    int seconds = 60;
    int threads = 4;
    std::string dev = "1A2B3C05"; // the device serial the terminals' Heartbeat names
    uint32_t firstDeskId = 0x0D000001;
    int replyTimeoutMs = 5000;
    Pace pace = Pace::Paced; // flat out: the next message as soon as the last is answered or lost
    int burstFrames = 1;     // in bursts: messages each link writes at once, all links together
};

struct TerminalLoadFigures
{
    int connected = 0;
    int wanted = 0;
    uint64_t sent = 0;
    uint64_t answered = 0;
    uint64_t lost = 0;
    uint64_t duplicates = 0; // replies beyond the messages sent
    uint64_t deskSent = 0;
    uint64_t deskAnswered = 0;
    uint64_t deskLost = 0;
    uint64_t deskDuplicates = 0;
    uint32_t p50Us = 0, p99Us = 0, maxUs = 0;
    uint32_t deskP99Us = 0;
    double elapsedSeconds = 0;
    bool clean() const
    {
        return connected == wanted && lost == 0 && deskLost == 0 && duplicates == 0 && deskDuplicates == 0;
    }
};

TerminalLoadFigures runTerminalLoad(const TerminalLoadOptions &options);
void printTerminalFigures(std::ostream &out, const TerminalLoadOptions &options, const TerminalLoadFigures &f);
// The [SellerDesks] lines of the load's desks (all at 127.0.0.1).
std::string loadDeskSettings(const TerminalLoadOptions &options);

} // namespace devsim
