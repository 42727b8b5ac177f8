// The member-card QR code check.
#include "devices/card_qr_check.h"

#include <cstdio>
#include <vector>

#include "core/utils.h"

namespace devices {

namespace {

// Checks a member-card code by recomputing the check digits from its card number and comparing
// them with those it carries. The shop's slot supplies the polynomial, the card digits run through
// a bitwise CRC, and the result is reduced to four decimal digits. Which order of those digits
// matches, together with the electronic flag, decides between acceptance and a message.
constexpr size_t CARD_DIGITS = 10;
constexpr size_t CARD_BYTES = CARD_DIGITS / 2;
constexpr size_t CHECK_DIGITS = 4;
constexpr uint32_t CHECK_MODULUS = 10000;

// The first n pairs as bytes; a pair cut off by the end of the text reads as 0.
std::optional<std::vector<uint8_t>> hexPairs(std::string_view text, size_t n)
{
    std::vector<uint8_t> out(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // An odd last digit is ignored with its missing partner: "123" with n = 5 gives 12 00 00
        // 00 00.
        if (2 * i + 1 >= text.size())
            break;
        const int hi = core::hexDigitValue(text[2 * i]);
        const int lo = core::hexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

uint16_t rotateRight16(uint16_t v)
{
    return static_cast<uint16_t>(v >> 1 | (v & 1u) << 15);
}

uint8_t rotateRight8(uint8_t v)
{
    return static_cast<uint8_t>(v >> 1 | (v & 1u) << 7);
}

} // namespace

std::optional<std::string> CardCodeCrc16(std::string_view hexText, size_t n, uint32_t P)
{
    const auto data = hexPairs(hexText, n);
    if (!data)
        return std::nullopt;
    const auto poly = static_cast<uint16_t>(P & 0xFFFFu);
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : *data) {
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 0 rotates into bit 15, so clearing it makes the rotation a plain right shift. In
            // the other branch P = 4002 turns the step into (crc >> 1) xor A001.
            if ((crc ^ byte) & 1u)
                crc = static_cast<uint16_t>((crc | 1u) ^ poly);
            else
                crc = static_cast<uint16_t>(crc & 0xFFFEu);
            crc = rotateRight16(crc);
            byte = rotateRight8(byte);
        }
    }
    crc = static_cast<uint16_t>(~crc);
    char text[5];
    // Low byte first: a register of 1234 is written "3412".
    std::snprintf(text, sizeof text, "%02X%02X", crc & 0xFFu, crc >> 8);
    return std::string(text);
}

CardQrCheck CheckCardQrCodeWithPoly(uint32_t P, std::string_view code, uint8_t electronic)
{
    const auto crcText = CardCodeCrc16(code.substr(0, CARD_DIGITS), CARD_BYTES, P);
    // The original raised a conversion error to the caller for a card number that is not hex.
    if (!crcText)
        return {false, QR_CODE_INVALID};
    // The text is four hex digits, so stoul cannot throw. "2733" is 10035, which leaves 35 and
    // gives the check digits "0035", reversed "5300".
    const auto value = static_cast<uint32_t>(std::stoul(*crcText, nullptr, 16)) % CHECK_MODULUS;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%-4.4u", value);
    const std::string check(digits, CHECK_DIGITS);
    const std::string reversed(check.rbegin(), check.rend());

    // Characters after the fourteenth are ignored; a shorter code gives fewer than four characters
    // here and matches neither order.
    const std::string_view given = code.size() > CARD_DIGITS ? code.substr(CARD_DIGITS, CHECK_DIGITS) : "";
    // Tested before the order as written, so with check digits "1221" a call with electronic 0 is
    // refused.
    if (given == reversed) {
        if (electronic != 0)
            return {true, ""};
        return {false, QR_USE_PHYSICAL_CARD};
    }
    if (given == check) {
        if (electronic != 0)
            return {false, QR_USE_ELECTRONIC_CARD};
        return {true, ""};
    }
    return {false, QR_CODE_INVALID};
}

CardQrCheck CheckCardQrCode(const core::TShopConfigTable &shops, int32_t shopSlot, std::string_view code,
                            uint8_t electronic)
{
    // Must come before the cast below, which would turn a negative slot into a huge index.
    if (shopSlot < 0 || shopSlot >= core::SHOP_SLOTS_USED)
        return {false, QR_CODE_INVALID};
    const auto setupCrc = static_cast<uint32_t>(shops[static_cast<size_t>(shopSlot)].SetupCrc);
    return CheckCardQrCodeWithPoly(setupCrc, code, electronic);
}

} // namespace devices
