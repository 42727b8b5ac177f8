// The order load: cloud orders published to the shop's queue on a STOMP broker, signed as
// the cloud signs them, for N simulated GPRS card readers that sign on to the centre, take
// every push frame it sends them, carry each order out once (a resend of the same
// transaction number is answered again, not carried out again) and report the result.
// A reader of the reply queue counts the centre's "DevCtrlHandle" replies per order; the
// cloud stand-in's request log gives the results reported over HTTP.
//
// A share of the readers (wifi of them, spread evenly over the indexes) are WiFi devices on
// the centre's MQTT broker instead: they sign on, take the pushes and report the same way
// over it, and the same counts cover them.
//
// Order i (from 0) has the number <14-digit time><i + 1 as 6 digits> and pulses i + 1, so
// that a push frame (command 3 / 7, count in bytes 35..36) names its order; it goes to
// reader i modulo the readers targeted.
// runOrderLoad blocks its caller; its threads share the per-order counters (atomics).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace devsim {

struct OrderLoadOptions
{
    std::string host = "127.0.0.1";
    uint16_t gprsPort = 0;
    uint16_t stompPort = 0;
    std::string stompUser;
    std::string stompPassword;
    std::string shopQueue;               // the centre's receive queue (without "/queue/")
    std::string replyQueue = "drovenil"; // where its replies go
    std::string signKey;                 // the shop's signing key
    int orgId = 1001;
    int devices = 999;
    uint32_t firstSerial = 0x4C000001;
    int firstReaderId = 100001; // reader i has the record id firstReaderId + i
    int targets = 0;            // orders go to the first `targets` readers; 0: all of them
    int orders = 10000;
    double rate = 0;       // orders per second; 0: as fast as the broker takes them
    int confirmEvery = 50; // a receipt asked for every so many orders (1: each one)
    int threads = 4;
    int heartbeatMs = 10000; // each reader's echo frame, so that it stays online
    int execMs = 0;          // how long a reader takes to carry an order out
    int quietSeconds = 15;   // the run ends this long after the last push or reply
    int settleSeconds = 2;   // between the sign-ons and the first order (the centre subscribes
                             // each reader's queue at its sign-on)
    int maxWaitSeconds = 300;
    std::string midCommand; // run (sh -c) once half the orders are published
    std::string cloudLog;   // the stand-in's request log (result 3 over HTTP)
    std::string timesFile;  // written at the end: per order its number, publish and first push (ns)
    int wifi = 0;           // readers that are WiFi devices on the centre's broker
    uint16_t mqttPort = 0;  // the broker's port, user and password
    std::string mqttUser = "admin";
    std::string mqttPassword = "kovan592";
};

// What one kind of reader (GPRS or WiFi) was sent and did.
struct ReaderKindFigures
{
    int readers = 0;
    int signedOn = 0;
    uint64_t orders = 0;
    uint64_t doneOnce = 0;
    uint32_t p50Us = 0, p99Us = 0, maxUs = 0;
};

struct OrderLoadFigures
{
    int devices = 0;
    int signedOn = 0;
    int orders = 0;
    uint64_t published = 0;
    uint64_t republished = 0; // sent again after a send whose receipt never came
    double publishSeconds = 0;
    // Per order (counts over all orders).
    uint64_t ackOnce = 0, ackNever = 0, ackTwice = 0;
    uint64_t doneOnce = 0, doneNever = 0, doneTwice = 0;
    uint64_t result3Once = 0, result3Never = 0, result3Twice = 0;
    uint64_t result3Http = 0, result3Queue = 0;
    uint64_t result4 = 0;
    uint64_t ackedNotDone = 0;                // acknowledged (2), never carried out
    uint64_t ackedNotDone4 = 0;               // of those, reported failed (4)
    uint64_t doneNot3 = 0;                    // carried out, no result 3
    uint64_t doneReported4 = 0;               // carried out and reported failed
    uint64_t pushFrames = 0;                  // push frames received (resends included)
    uint64_t unmatchedPushes = 0;             // push frames that name no order of this run
    uint64_t foreignReplies = 0;              // replies for other orders
    uint64_t badSignatures = 0;               // replies whose k does not sign their d
    uint64_t sameIdCopies = 0;                // replies whose amqp-message-id came before (not counted)
    uint32_t p50Us = 0, p99Us = 0, maxUs = 0; // publish to the first push frame of the order
    double lastPushSeconds = 0;               // after the first publish
    double elapsedSeconds = 0;
    ReaderKindFigures gprs, wifi;

    bool clean() const
    {
        return signedOn == devices && ackOnce == static_cast<uint64_t>(orders) &&
               doneOnce == static_cast<uint64_t>(orders) && result3Once == static_cast<uint64_t>(orders) &&
               result4 == 0 && badSignatures == 0;
    }
};

// How many readers the orders go to; the reader of order i; whether reader i is a WiFi one.
int targetReaders(const OrderLoadOptions &options);
int readerOf(const OrderLoadOptions &options, int order);
bool isWifiReader(const OrderLoadOptions &options, int reader);

OrderLoadFigures runOrderLoad(const OrderLoadOptions &options);
void printOrderFigures(std::ostream &out, const OrderLoadOptions &options, const OrderLoadFigures &figures);

} // namespace devsim
