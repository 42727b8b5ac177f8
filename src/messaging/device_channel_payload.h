// The device MQTT channel's byte forms: MqttDevicePayload (head bytes, device id, DES
// ciphertext, source byte), DeviceConfigBlock (the 64-byte WiFi and broker set-up of a
// device), the topic table of the channel and the ";" fields of POS member messages.
// Pure code; any thread.
//
// A device message: 2..4 head bytes (MqttHeadByte), the device id least significant byte
// first, the frame enciphered with DES-ECB under the version's key (wrapped form: 4 random
// bytes, the frame, 4 random bytes), and an optional source byte. The centre's messages to
// a device carry 4 head bytes and the ciphertext; the id is the topic's last level.
// Ciphertext of any length is handled in full: a 290-byte long reply travels whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace messaging {

// ---- topics ----------------------------------------------------------------------------

inline constexpr const char *TOPIC_SVR = "SVR";
inline constexpr const char *TOPIC_DEVICE_PREFIX = "DVES/";             // + device id
inline constexpr const char *TOPIC_POS_SELLRES_PREFIX = "POS/SELLRES/"; // + device or desk id
inline constexpr const char *TOPIC_POS_CTRLSET_PREFIX = "POS/CTRLSET/"; // + POS name
inline constexpr const char *TOPIC_GROUP_DEVICES = "GROUP/DVES";        // public topic, the centre's will
inline constexpr const char *TOPIC_GPRS_PREFIX = "SVR/DATA";            // + 4 characters of CustomerNo
inline constexpr const char *CENTRE_WILL_MESSAGE = "mqtt_ctrl_offline";
inline constexpr const char *GPRS_TEST_MESSAGE = "Test_Subs";
inline constexpr const char *GPRS_REPLY_HEAD = "EBEBEBEB";

// Kinds (second topic level of "SVR/" messages).
inline constexpr std::string_view KIND_SETUP = "SETUP";
inline constexpr std::string_view KIND_DATA = "DATA";
inline constexpr std::string_view KIND_DATA2 = "DATA2";
inline constexpr std::string_view KIND_UXA = "UXA";
inline constexpr std::string_view KIND_SELL = "SELL";
inline constexpr std::string_view KIND_SELLRES = "SELLRES";
inline constexpr std::string_view KIND_MEMBER = "MEMBER";
inline constexpr std::string_view KIND_POSORDER = "POSORDER";
inline constexpr std::string_view KIND_CTRLSET = "CTRLSET";

// The local client's subscriptions (TopicsTxt), each with PublishQos.
inline constexpr std::array<const char *, 9> TopicsTxt = {
    "SVR/SETUP",     "SVR/DATA/#",   "SVR/DATA2/#",    "SVR/UXA/#",     "SVR/SELL/#",
    "SVR/SELLRES/#", "SVR/MEMBER/#", "SVR/POSORDER/#", "SVR/CTRLSET/#",
};

// ---- MqttDevicePayload -------------------------------------------------------------------

constexpr size_t MQTT_HEAD_SIZE = 4;
constexpr size_t MQTT_ID_SIZE = 4;
constexpr size_t MQTT_MAX_PAYLOAD = 1024;
constexpr size_t MQTT_SOURCE_BYTE_INDEX = 76; // after the id and a 72-byte ciphertext
constexpr uint8_t MQTT_NO_SOURCE_BYTE = 127;

struct MqttDevicePayload
{
    bool headFound = false;                   // the message began with at least two head bytes
    std::string payload;                      // the bytes after the head, at most 1024
    std::string deviceId;                     // payload bytes 3, 2, 1, 0 as 8 upper-case hex digits; "" when shorter
    std::string cipher;                       // the whole 8-byte blocks after the id
    uint8_t sourceByte = MQTT_NO_SOURCE_BYTE; // payload byte 76 without its top bit

    // Head: the message's bytes 1..4 (of those before its last byte) are compared with
    // headByte up to the first that differs; with two or more matches the payload starts at
    // that byte, or after the fourth. Fewer matches: no payload.
    static MqttDevicePayload decode(std::string_view message, uint8_t headByte);
};

// The frame of a device message as upper-case hex: cipher deciphered under keyText (16 hex
// digits), in the wrapped form (the 4 bytes at each end dropped) or the plain one. Throws
// core::ConvertError for a bad key text.
std::string decipherDeviceFrame(std::string_view keyText, std::string_view cipher, bool wrapped);

// A message to a device: headText followed by frame enciphered under keyText. Throws
// core::ConvertError for a bad key text.
std::string encodeDeviceMessage(std::string_view headText, std::string_view keyText, std::string_view frame,
                                bool wrapped);

// ---- DeviceConfigBlock ---------------------------------------------------------------------

constexpr size_t DEVICE_CONFIG_BLOCK_SIZE = 64;

// The texts of the block, in the order of their fields (ASCII; each cut at its width).
struct DeviceConfigFields
{
    std::string Head = "EEEE";      // offset 0, 4 bytes
    std::string Wifi_SSID;          // 4, 8
    std::string Wifi_Psw;           // 12, 12
    std::string Mqtt_Server;        // 24, 20
    std::string Mqtt_Port = "1883"; // 44, 4, decimal text
    std::string Mqtt_User;          // 48, 8
    std::string Mqtt_Psw;           // 56, 8
};

using DeviceConfigBlock = std::array<uint8_t, DEVICE_CONFIG_BLOCK_SIZE>;

// Each text zero-padded to its field and cut at it; checkDeviceConfigFields first, so that
// nothing is cut.
DeviceConfigBlock BuildDeviceConfigBlock(const DeviceConfigFields &fields);

// The first field whose text is wider than its slot, as "Mqtt_Port (5 > 4)"; "" when all fit.
std::string checkDeviceConfigFields(const DeviceConfigFields &fields);

// ---- POS texts -----------------------------------------------------------------------------

// The four fields of a member message: field i ends at the i-th ";" and is empty when there
// is no such ";" ("a;0;c" gives "a", "0", "", "").
std::array<std::string, 4> splitMemberFields(std::string_view text);

// The set-up record of "SVR/SETUP": bytes FE FE first, the device id (least significant byte
// first) right before eight zero bytes and FE FE. The id as 8 upper-case hex digits, or "".
std::string setupRecordDeviceId(std::string_view payload);

// The 16 characters of a seller frame's hex text from its first byte-aligned "FAFA" (from its
// start when there is none).
std::string sellerFrameText(std::string_view frameHex);

// A seller command that a POS may send through "SVR/SELLRES/": exactly one 8-byte seller frame
// (16 hex digits) with the head bytes FA FA or sellerHead twice, and command 0x00
// (acknowledgement), 0x02 (pay out; value 0: link query) or 0x82 (pay-out variant).
bool isPosSellerCommand(std::string_view hex, uint8_t sellerHead);

// The byte-aligned position of pattern (hex digits) in hex text, or npos.
size_t findHexBytes(std::string_view hex, std::string_view pattern);

} // namespace messaging
