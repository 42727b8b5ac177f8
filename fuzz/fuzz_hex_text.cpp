// Hex texts from devices and the cloud: the lenient and strict readers agree with each
// other and with the writers; the URL and "\u" escape readers take any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/des.h"
#include "core/utils.h"
#include "devices/frame_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const auto strict = core::hexToBytes(text);
    if (strict.has_value() != (size % 2 == 0 && core::isHexText(text)))
        std::abort();
    std::string lenient;
    bool lenientOk = true;
    try {
        lenient = core::HexStrToStr(text);
    } catch (const core::ConvertError &) {
        lenientOk = false;
    }
    if (strict) {
        if (!lenientOk || lenient != *strict || strict->size() != size / 2)
            std::abort();
        const std::string upper = core::StrToHexStr(*strict);
        if (core::hexToBytes(upper) != strict)
            std::abort();
        const auto *bytes = reinterpret_cast<const uint8_t *>(strict->data());
        if (devices::hexText(devices::ByteSpan(bytes, strict->size())) != upper)
            std::abort();
    }

    for (auto *reader : {&core::UrlDecode, &core::UnescapeUnicode}) {
        try {
            (void)reader(text);
        } catch (const core::ConvertError &) {
        }
    }

    uint32_t value = 0;
    if (devices::parseHex8(text, value)) {
        if (size != 8 || !core::isHexText(text) || core::hexToBytes(devices::hex8(value)) != core::hexToBytes(text))
            std::abort();
    }
    return 0;
}
