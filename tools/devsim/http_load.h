// The terminal HTTP load: simulated face and gate terminals on the centre's terminal HTTP
// server, each on a kept-alive HTTP/1.1 connection of its own, spread over a few threads
// with one epoll set each.
// - Heartbeat terminals post "/face/v1/heart_beat" every interval (no pacing with
//   interval 0: the next request as soon as the reply is in); a right answer is HTTP 200
//   with return_code 200 and result_code 101.
// - Gate terminals post "/face/v1/cardticket_check" with a member card's electronic QR code
//   every check interval; a right answer is HTTP 200 with return_code 200 and result_code 150.
// - A burst opens every connection at once, each posts one heartbeat with "Connection:
//   close" and waits for its answer (the server's pool and listen queue overflow on purpose).
// Every request gets one of: right answer, wrong answer, no answer (reply time-out or the
// connection ended first). runHttpLoad blocks its caller.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace devsim {

struct HttpLoadOptions
{
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    int terminals = 200;        // heartbeat terminals
    int intervalMs = 1000;      // 0: flat out
    int gates = 20;             // card-check terminals
    int checkIntervalMs = 1000; // per gate terminal
    int seconds = 60;
    int burst = 0;                         // > 0: the burst alone, this many connections
    uint32_t firstSerial = 0x4C000001;     // heartbeat terminal i: firstSerial + i % serialCount
    int serialCount = 999;                 // the devices the centre knows from firstSerial on
    uint32_t firstGateSerial = 0x4C000002; // gate terminal i: firstGateSerial + 2 i
    uint64_t firstCard = 2100000001;       // gate terminal i checks card firstCard + i
    uint32_t qrPoly = 0xA001;
    int threads = 4;
    int replyTimeoutMs = 5000;
    int connectTimeoutMs = 15000;
};

struct HttpKindFigures
{
    uint64_t sent = 0;
    uint64_t right = 0;
    uint64_t wrong = 0;
    uint64_t unanswered = 0;
    uint32_t p50Us = 0;
    uint32_t p99Us = 0;
    uint32_t maxUs = 0;
    std::vector<std::string> wrongSamples; // the first few wrong answers
};

struct HttpLoadFigures
{
    int connections = 0;
    int connected = 0;
    uint64_t reconnects = 0; // connections the server closed, opened again
    uint64_t connectFailures = 0;
    HttpKindFigures heartbeat;
    HttpKindFigures check;
    double elapsedSeconds = 0;

    bool clean() const
    {
        return connected == connections && connectFailures == 0 && heartbeat.wrong == 0 && heartbeat.unanswered == 0 &&
               check.wrong == 0 && check.unanswered == 0;
    }
};

// The request text of one post (Content-Length, Host and, when close, "Connection: close").
std::string httpPostText(const std::string &host, const std::string &path, const std::string &body, bool close);
// The electronic member-card QR code of a card: its ten digits and the reversed check digits.
std::string memberQrCode(const std::string &card, uint32_t qrPoly);

HttpLoadFigures runHttpLoad(const HttpLoadOptions &options);
void printHttpFigures(std::ostream &out, const HttpLoadOptions &options, const HttpLoadFigures &figures);

} // namespace devsim
