// The frames a simulated GPRS card reader sends (echo, card query, sign-on and meter report,
// coins inserted, card tap), the test that a 64-byte frame answers a request, a stream
// splitter for the replies and a decoded description of a reply for people.
// Plain functions and values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/frame_v2.h"

namespace devsim {

using devices::Frame_V2;

constexpr uint32_t CENTRE_ID = 0x00000001;
constexpr uint8_t DEVICE_FLAGS = 0x03; // byte 17 of a device's frame: bit 0 set (a request)

enum class Action
{
    Echo,   // command 0
    Query,  // command 2, sub-command 0 (balance with display texts)
    SignOn, // command 1, sub-command 0, then sub-command 1 (meters)
    Coin,   // command 3, sub-command 0 (coins inserted)
    Tap,    // command 3, sub-command 1 (member card to play)
    // Self-service machines and gates, command 4:
    Withdraw,   // sub-command 1: coins withdrawn from the card
    Save,       // sub-command 2: coins saved into the card
    Gate,       // sub-command 0x0E: entry with the member card's QR code
    SelfService // load only: even devices withdraw, odd devices pass a gate
};

// The demo shop's member-card QR polynomial (the low 16 bits of its SetupCRC).
constexpr uint32_t DEFAULT_QR_POLY = 0xA001;

// "echo", "query", "signon", "coin", "tap", "withdraw", "save", "gate", "selfservice"; none
// for any other text.
std::optional<Action> parseAction(std::string_view text);
const char *actionName(Action action);

// Who sends: the reader's serial (TMachRec.Sn, bytes 8..11) and the bytes of its header.
struct DeviceIdentity
{
    uint32_t serial = 0;
    uint8_t deviceType = 1;
    uint8_t language = 0;
    uint8_t sync = 0xEC; // 0xFC under protocol version 1
};

// A member card as it travels in bytes 29..33: ten hex digits (the card number "1000000001"
// is 10 00 00 00 01). False for any other text.
bool parseCardNo(std::string_view text, uint8_t (&bytes)[5]);

// The head of every request: sync, length code, sequence, centre id, serial, flags, type,
// language, transaction number, command and sub-command; data zero; CRC stamped.
Frame_V2 requestFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, uint8_t command, uint8_t sub);

Frame_V2 echoFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo);
// Command 2: sub 0 with texts, 2 numbers only. The card must be ten hex digits.
Frame_V2 cardQueryFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card,
                        uint8_t sub = 0);
// Command 1 sub 0; byte 29 0 tells the centre the device lost its output settings.
Frame_V2 signOnFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, bool keptOutputs = false);
// Command 1 sub 1: the four 24-bit meters (coins in, e-coins in, tickets out, e-tickets out).
Frame_V2 meterFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const uint32_t (&meters)[4]);
// Command 3 sub 0: count coins inserted at the machine (bytes 37..38), reason 0.
Frame_V2 coinFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, uint16_t count);
// Command 3 sub 1: the card tapped to play, the button in byte 36.
Frame_V2 tapFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card, uint8_t button = 0);

// Command 4 sub 1 (withdraw) or 2 (save): the card and the count at 37..38 (37..39 for a
// save), reason 0.
Frame_V2 withdrawFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card,
                       uint16_t count);
Frame_V2 saveFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card, uint32_t count);
// Command 4 sub 0x0E: the card's electronic QR code (card and four check digits, 29..35).
Frame_V2 gateFrame(const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card,
                   uint32_t qrPoly = DEFAULT_QR_POLY);
// The four check digits of an electronic QR code under the polynomial ("0000" for a card
// that is not hexadecimal).
std::string qrCheckDigits(const std::string &card, uint32_t qrPoly);

// The frame one action sends first (sign-on: the sub-command 0 frame; self-service: the
// withdrawal).
Frame_V2 actionFrame(Action action, const DeviceIdentity &id, uint8_t seq, uint32_t transNo, const std::string &card);

// A reply answers the request when its CRC holds, its sync, sequence, command and
// sub-command are the request's, it goes to the request's source and bit 0 of byte 17 is
// clear.
bool answers(const Frame_V2 &reply, const Frame_V2 &request);

// Splits a byte stream of 64-byte frames: bytes before a sync pair, and a pair whose 64
// bytes fail the CRC, are skipped one byte at a time (counted).
class ReplyStream
{
public:
    explicit ReplyStream(uint8_t sync = 0xEC) : m_sync(sync) {}
    void append(const uint8_t *data, size_t size);
    std::optional<Frame_V2> next();
    uint64_t skippedBytes() const { return m_skipped; }

private:
    uint8_t m_sync;
    std::vector<uint8_t> m_bytes;
    size_t m_start = 0;
    uint64_t m_skipped = 0;
};

// Lines "name: value" of the reply's fields for its command and sub-command; display texts
// (code page 936) shown as UTF-8.
std::string describeReply(const Frame_V2 &reply);
// 64 bytes as spaced upper-case hex.
std::string spacedHex(const Frame_V2 &frame);

} // namespace devsim
