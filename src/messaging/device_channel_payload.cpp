// MqttDevicePayload, DeviceConfigBlock and the POS text helpers.
#include "messaging/device_channel_payload.h"

#include <algorithm>

#include "core/des.h"
#include "core/utils.h"

namespace messaging {

namespace {

constexpr size_t DES_BLOCK = 8;
constexpr size_t MIN_HEAD_MATCHES = 2;

struct ConfigField
{
    std::string DeviceConfigFields::*text;
    size_t offset;
    size_t width;
};

// The slots follow each other without a gap and end at 56 + 8 = 64, the size of the block. A
// changed width moves each later offset, and the row order must stay that of NAMES in
// checkDeviceConfigFields.
constexpr ConfigField CONFIG_FIELDS[] = {
    {&DeviceConfigFields::Head, 0, 4},       {&DeviceConfigFields::Wifi_SSID, 4, 8},
    {&DeviceConfigFields::Wifi_Psw, 12, 12}, {&DeviceConfigFields::Mqtt_Server, 24, 20},
    {&DeviceConfigFields::Mqtt_Port, 44, 4}, {&DeviceConfigFields::Mqtt_User, 48, 8},
    {&DeviceConfigFields::Mqtt_Psw, 56, 8},
};

// Reads four bytes unchecked, so callers make sure they are there. The bytes 78 56 34 12 give
// "12345678".
std::string reversedIdHex(std::string_view bytes)
{
    std::string id;
    id.push_back(bytes[3]);
    id.push_back(bytes[2]);
    id.push_back(bytes[1]);
    id.push_back(bytes[0]);
    return core::StrToHexStr(id);
}

} // namespace

MqttDevicePayload MqttDevicePayload::decode(std::string_view message, uint8_t headByte)
{
    MqttDevicePayload out;
    // The last byte is left out of the comparison, so a message of four head bytes alone has three
    // compared, passes as a head and yields an empty payload. An empty message must not reach
    // size() - 1, which would wrap round.
    const size_t compared = message.empty() ? 0 : std::min(MQTT_HEAD_SIZE, message.size() - 1);
    size_t matches = 0;
    size_t start = MQTT_HEAD_SIZE;
    for (size_t i = 0; i < compared; ++i) {
        if (static_cast<uint8_t>(message[i]) != headByte) {
            // A short head ends here: with two head bytes and then another value, start is 2 and
            // the id is read from there. If no byte differs, start keeps its value of 4.
            start = i;
            break;
        }
        ++matches;
    }
    if (matches < MIN_HEAD_MATCHES)
        return out;
    out.headFound = true;
    if (start < message.size())
        out.payload = std::string(message.substr(start, MQTT_MAX_PAYLOAD));
    // The mask keeps real source bytes in 0..127; a payload of 76 bytes or fewer keeps the default
    // of 127.
    if (out.payload.size() > MQTT_SOURCE_BYTE_INDEX)
        out.sourceByte = static_cast<uint8_t>(out.payload[MQTT_SOURCE_BYTE_INDEX]) & 0x7F;
    if (out.payload.size() >= MQTT_ID_SIZE) {
        out.deviceId = reversedIdHex(out.payload);
        const size_t rest = out.payload.size() - MQTT_ID_SIZE;
        // DES works on whole blocks, so an odd remainder is cut off. A payload of 77 bytes leaves
        // 73 after the id; 73 % 8 is 1, so 72 bytes are ciphertext and the source byte stays out
        // of it.
        out.cipher = out.payload.substr(MQTT_ID_SIZE, rest - rest % DES_BLOCK);
    }
    return out;
}

std::string decipherDeviceFrame(std::string_view keyText, std::string_view cipher, bool wrapped)
{
    // The form has to match the one the sender used: the wrapped call drops four bytes at each
    // end, which in a plain frame would be data.
    const std::string plain = wrapped ? core::DesDecryptWrapped(keyText, cipher) : core::DesDecrypt(keyText, cipher);
    return core::StrToHexStr(plain);
}

std::string encodeDeviceMessage(std::string_view headText, std::string_view keyText, std::string_view frame,
                                bool wrapped)
{
    std::string out(headText);
    out += wrapped ? core::DesEncryptWrapped(keyText, frame) : core::DesEncrypt(keyText, frame);
    return out;
}

DeviceConfigBlock BuildDeviceConfigBlock(const DeviceConfigFields &fields)
{
    // Zeroed first, because the loop writes only the text bytes; the zeros left over are the
    // padding. A text that fills its slot has no zero after it.
    DeviceConfigBlock block{};
    for (const ConfigField &field : CONFIG_FIELDS) {
        const std::string &text = fields.*field.text;
        const size_t n = std::min(text.size(), field.width);
        std::copy_n(text.begin(), n, block.begin() + static_cast<std::ptrdiff_t>(field.offset));
    }
    return block;
}

std::string checkDeviceConfigFields(const DeviceConfigFields &fields)
{
    static constexpr const char *NAMES[] = {"Head",      "Wifi_SSID", "Wifi_Psw", "Mqtt_Server",
                                            "Mqtt_Port", "Mqtt_User", "Mqtt_Psw"};
    size_t i = 0;
    // Index i advances in step with the table, so NAMES[i] names the field under test; the return
    // at the first misfit leaves later ones unreported.
    for (const ConfigField &field : CONFIG_FIELDS) {
        const std::string &text = fields.*field.text;
        if (text.size() > field.width)
            return std::string(NAMES[i]) + " (" + std::to_string(text.size()) + " > " + std::to_string(field.width) +
                   ")";
        ++i;
    }
    return {};
}

bool isPosSellerCommand(std::string_view hex, uint8_t sellerHead)
{
    constexpr size_t SELLER_FRAME_DIGITS = 16;
    if (hex.size() != SELLER_FRAME_DIGITS)
        return false;
    uint8_t bytes[SELLER_FRAME_DIGITS / 2];
    // All 16 digits are converted before the head is looked at, so a bad digit in the last byte
    // refuses the command too.
    for (size_t i = 0; i < SELLER_FRAME_DIGITS; i += 2) {
        const int high = core::hexDigitValue(hex[i]);
        const int low = core::hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i / 2] = static_cast<uint8_t>(high * 16 + low);
    }
    // Both head bytes must be the same value; FA followed by sellerHead is refused unless the two
    // are equal.
    const bool head = bytes[0] == bytes[1] && (bytes[0] == 0xFA || bytes[0] == sellerHead);
    const uint8_t command = bytes[2];
    return head && (command == 0x00 || command == 0x02 || command == 0x82);
}

std::array<std::string, 4> splitMemberFields(std::string_view text)
{
    std::array<std::string, 4> fields;
    size_t begin = 0;
    for (std::string &field : fields) {
        const size_t end = text.find(';', begin);
        // A field counts only once its ";" is found, so "a;b;c;d" leaves the fourth empty while
        // "a;b;c;d;" fills it. Text after the fourth ";" is ignored.
        if (end == std::string_view::npos)
            break;
        field = std::string(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return fields;
}

std::string setupRecordDeviceId(std::string_view payload)
{
    // The length is given because the text starts with a zero byte; without it the view would be
    // empty and match anywhere. The closing FE FE also fixes the position when the id ends in a
    // zero byte: of nine zeros in front of it, only the last eight match.
    static constexpr std::string_view TAIL("\0\0\0\0\0\0\0\0\xFE\xFE", 10);
    if (payload.size() < 2 || static_cast<uint8_t>(payload[0]) != 0xFE || static_cast<uint8_t>(payload[1]) != 0xFE)
        return {};
    // The id needs four bytes in front of the tail.
    const size_t at = payload.find(TAIL, MQTT_ID_SIZE);
    if (at == std::string_view::npos)
        return {};
    return reversedIdHex(payload.substr(at - MQTT_ID_SIZE, MQTT_ID_SIZE));
}

size_t findHexBytes(std::string_view hex, std::string_view pattern)
{
    // A match at an odd position straddles two bytes, so the search resumes one digit on. In
    // "0FAFA0FAFA" the match at 1 is passed over and 6 is returned. The comparison is
    // case-sensitive.
    for (size_t at = hex.find(pattern); at != std::string_view::npos; at = hex.find(pattern, at + 1)) {
        if (at % 2 == 0)
            return at;
    }
    return std::string_view::npos;
}

std::string sellerFrameText(std::string_view frameHex)
{
    const size_t at = findHexBytes(frameHex, "FAFA");
    return std::string(frameHex.substr(at == std::string_view::npos ? 0 : at, 16));
}

} // namespace messaging
