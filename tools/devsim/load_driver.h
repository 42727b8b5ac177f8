// The load driver: N simulated GPRS card readers, each on its own connection, spread over a
// few threads with one epoll set each. Paced, every device sends one frame of the chosen
// action per interval (the devices' first sends spread evenly over the first interval);
// flat out, each device sends its next frame as soon as the last one is answered or lost;
// in bursts, every device opens its connection and sends burstFrames frames at the same
// instant, once per interval. Each 64-byte reply is matched to its request by sequence,
// command and sub-command, and the driver reports sent / answered / lost / duplicates and
// send-to-reply latency percentiles.
// runLoad blocks its caller; its worker threads share nothing but the results they return.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "devsim/sim_frames.h"

namespace devsim {

enum class Pace : char
{
    Paced,
    FlatOut,
    Burst,
};
const char *paceName(Pace pace);

struct LoadOptions
{
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    int devices = 1;
    int intervalMs = 1000;
    int seconds = 10;
    Action action = Action::Echo;
    uint32_t firstSerial = 0x4C000001; // device i sends serial firstSerial + i
    uint64_t firstCard = 9100000001;   // device i taps or queries card firstCard + i (ten digits)
    int threads = 4;
    int replyTimeoutMs = 5000; // a request unanswered this long is lost
    int connectTimeoutMs = 10000;
    uint8_t sync = 0xEC;
    uint32_t firstTransNo = 1; // every device's first transaction number (a later run goes on)
    Pace pace = Pace::Paced;
    int burstFrames = 1; // frames each device writes at once in a burst
    int resends = 0;     // times an unanswered frame goes again, unchanged, before it is lost
};

// What a device was told of each request it sent: a reply with result 0 (ok), with another
// result (refused), or no reply in time (unanswered); a reply with result 0 that came after
// the reply time-out is late ok (the centre booked what the device took as unanswered).
enum class Outcome : char
{
    Unanswered = 'u',
    Ok = 'o',
    Refused = 'r',
    LateOk = 'l',
};

struct SentRequest
{
    uint32_t transNo = 0;
    Outcome outcome = Outcome::Unanswered;
};

struct DeviceFigures
{
    uint32_t serial = 0;
    std::string card;
    std::vector<SentRequest> requests; // in the order sent
};

struct SecondFigures
{
    uint64_t sent = 0;
    uint64_t answered = 0;
    uint32_t maxUs = 0;
};

struct LoadFigures
{
    int devices = 0;
    int connected = 0;
    uint64_t sent = 0;
    uint64_t answered = 0;   // first reply to a request
    uint64_t lost = 0;       // no reply within the reply time-out (or the connection ended)
    uint64_t late = 0;       // a reply to a request already counted lost
    uint64_t duplicates = 0; // a second reply to an answered request
    uint64_t unmatched = 0;  // a frame that answers nothing this device sent
    uint64_t refused = 0;    // answered with a non-zero result byte
    uint64_t closed = 0;     // connections the centre closed
    uint64_t resent = 0;     // frames sent again after the reply time-out
    uint64_t skippedBytes = 0;
    uint32_t p50Us = 0;
    uint32_t p99Us = 0;
    uint32_t maxUs = 0;
    double elapsedSeconds = 0;
    std::vector<SecondFigures> perSecond; // by second of the run, from the first send
    std::vector<DeviceFigures> perDevice; // by device index

    bool clean() const { return connected == devices && lost == 0 && late == 0 && closed == 0; }
};

// Card number of device i: firstCard + i as ten decimal digits (which the frames carry as
// hex digits).
std::string loadCardNo(uint64_t firstCard, int index);

LoadFigures runLoad(const LoadOptions &options);

// The same schedule for WiFi devices on the centre's MQTT broker (port, user, password of
// the broker): each device on a connection of its own, requests answered one at a time per
// device, threads devices at a time. Latencies and per-device figures as above.
struct MqttLoadOptions
{
    LoadOptions load;
    std::string user = "admin";
    std::string password = "kovan592";
};
LoadFigures runMqttLoad(const MqttLoadOptions &options);

// Sums of one worker's figures into all; the latency percentiles and the elapsed time.
void addFigures(LoadFigures &all, const LoadFigures &figures);
void finishFigures(LoadFigures &all, std::vector<uint32_t> &latencies, std::chrono::steady_clock::duration elapsed);

// One line per request sent: "serial card transaction-number outcome" (u, o or r).
void writeDeviceFigures(std::ostream &out, const LoadFigures &figures);

// The figures as a few lines; with timeline the per-second rows too.
void printFigures(std::ostream &out, const LoadOptions &options, const LoadFigures &figures, bool timeline);

} // namespace devsim
