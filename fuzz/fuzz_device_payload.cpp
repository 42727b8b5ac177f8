// A device's MQTT message: the payload decoded under the head byte the first input byte
// picks, its ciphertext deciphered in both forms, and the POS texts read from the same
// bytes. The plain form enciphers back to the same ciphertext.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utils.h"
#include "messaging/device_channel_payload.h"

using namespace messaging;

namespace {

constexpr std::string_view KEY_TEXT = "DAAB10552B53434A"; // the version 0 device key

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t headByte = data[0];
    const std::string_view message(reinterpret_cast<const char *>(data) + 1, size - 1);

    const MqttDevicePayload payload = MqttDevicePayload::decode(message, headByte);
    if (payload.payload.size() > MQTT_MAX_PAYLOAD || payload.cipher.size() % 8 != 0 ||
        (!payload.deviceId.empty() && payload.deviceId.size() != 8) || payload.sourceByte > MQTT_NO_SOURCE_BYTE)
        std::abort();
    if (!payload.headFound && !payload.payload.empty())
        std::abort();

    const std::string plainHex = decipherDeviceFrame(KEY_TEXT, payload.cipher, false);
    (void)decipherDeviceFrame(KEY_TEXT, payload.cipher, true);
    const auto plain = core::hexToBytes(plainHex);
    if (!plain || encodeDeviceMessage("", KEY_TEXT, *plain, false) != payload.cipher)
        std::abort();

    (void)setupRecordDeviceId(payload.payload);
    (void)splitMemberFields(message);
    const std::string seller = sellerFrameText(message);
    if (seller.size() > 16)
        std::abort();
    (void)isPosSellerCommand(message, headByte);
    const size_t at = findHexBytes(message, "FAFA");
    if (at != std::string::npos && (at % 2 != 0 || message.substr(at, 4) != "FAFA"))
        std::abort();
    return 0;
}
