// WifiDevice: one simulated WiFi device on the centre's MQTT broker (libmosquitto, on the
// library's own network thread). It publishes its V2 frames enciphered (DES-ECB, 4 random
// bytes before and after the frame) behind the head bytes on "SVR/DATA2/<id>", and reads
// what the centre sends on its own topic "DVES/<id>", deciphered with its version's key.
// The methods are called from one thread; received messages are queued under a lock, and
// the arrival hook, when set, is called on the library's thread after each one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "devsim/sim_frames.h"

struct mosquitto;
struct mosquitto_message;

namespace devsim {

struct WifiDeviceOptions
{
    std::string host = "127.0.0.1";
    uint16_t port = 1883;
    std::string user = "admin";
    std::string password = "kovan592";
    std::string keyHex = "DAAB10552B53434A"; // key 0 of the device's protocol version
    uint8_t headByte = 0xEB;                 // 0xFB under protocol version 1
    std::optional<uint8_t> sourceByte;       // trailing byte of each message
    int keepAlive = 10;
    std::string clientId; // empty: "dev-" + the id text
};

struct MqttDelivery
{
    std::string topic;
    std::string payload;
};

class WifiDevice
{
public:
    WifiDevice(DeviceIdentity id, WifiDeviceOptions options);
    ~WifiDevice();
    WifiDevice(const WifiDevice &) = delete;
    WifiDevice &operator=(const WifiDevice &) = delete;

    // The id text "AABBCCDD" of the serial; client id "dev-" + it.
    std::string idText() const;
    // Connects and, with the device's own client id, subscribes "DVES/<id>"; false with
    // error() set. A lost connection is made again by the library (every second), and the
    // device's own subscription with it.
    bool connect(std::chrono::milliseconds timeout);
    // One more subscription (a POS program's "POS/#"); the granted code, 0x80 refused, -1 none.
    int subscribe(const std::string &filter, std::chrono::milliseconds timeout);
    const std::string &error() const { return m_error; }

    // Head, id (least significant byte first), the frame enciphered, the source byte.
    std::string deviceMessage(const std::string &frame) const;
    bool publish(const std::string &topic, const std::string &payload);
    // The frame on "SVR/DATA2/<id>".
    bool sendFrame(const Frame_V2 &frame);
    // The next message on "DVES/<id>" as it came.
    std::optional<std::string> nextMessage(std::chrono::milliseconds timeout);
    // The next message on any subscribed topic.
    std::optional<MqttDelivery> nextDelivery(std::chrono::milliseconds timeout);
    // Sends the request and waits for the deciphered 64-byte frame that answers it.
    std::optional<Frame_V2> exchange(const Frame_V2 &request, std::chrono::milliseconds timeout);
    // The next message on "DVES/<id>" deciphered to its 64-byte frame, without waiting;
    // messages that are no frame are passed over.
    std::optional<Frame_V2> nextFrame();
    // Sign-on (command 1 sub-command 0, sequence seq, transaction number transNo) and, when
    // the centre took it (result 0), the meter report (seq + 1, transNo + 1); true when both
    // were answered, else false with error() set.
    bool signOn(uint8_t seq, uint32_t transNo, const uint32_t (&meters)[4], std::chrono::milliseconds timeout);
    // Called on the library's thread after each message is queued; set before connect().
    void setArrivalHook(std::function<void()> hook) { m_arrivalHook = std::move(hook); }

    // A centre message deciphered: the head bytes dropped, DES-ECB under keyHex, the 4 bytes
    // at each end dropped. None when the message is no whole number of blocks after its head.
    static std::optional<std::string> decipherMessage(const std::string &message, const std::string &keyHex,
                                                      uint8_t headByte);
    static std::string encipher(const std::string &plain, const std::string &keyHex);

private:
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    std::optional<Frame_V2> frameOf(const std::string &message) const;

    DeviceIdentity m_id;
    WifiDeviceOptions m_options;
    mosquitto *m_mosq = nullptr;
    std::string m_error;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<MqttDelivery> m_inbox;
    std::function<void()> m_arrivalHook;
    int m_granted = -1;
    bool m_connected = false;
    bool m_ownSubscribed = false; // made again on each reconnect
};

} // namespace devsim
