// The member-card QR code check: CardCodeCrc16 and CheckCardQrCode.
// A code is ten hex digits of the card number followed by four decimal check digits from a
// CRC-16 whose polynomial is the low 16 bits of the shop's SetupCrc; a physical card carries
// the digits in order, an electronic card reversed.
// Stateless; any thread (the gate handler and the HTTP server's threads). CheckCardQrCode
// reads the shop table: the caller holds SharedTables::dataLock off the window thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/shop_table.h"

namespace devices {

// Messages of a refused code.
inline constexpr const char *QR_USE_PHYSICAL_CARD = "请使用实体卡二维码";
inline constexpr const char *QR_USE_ELECTRONIC_CARD = "请使用电子卡二维码";
inline constexpr const char *QR_CODE_INVALID = "卡二维码不正确";

// The check value of the first n bytes of the hex text (a missing pair reads as 0) under the
// polynomial value P (low 16 bits used), as four upper-case hex digits, low byte first.
// Per bit, lowest first: when bit 0 of the register differs from the byte's, register :=
// (register or 1) xor P, else bit 0 is cleared; then both are rotated right by one. The register
// starts at FFFF and is complemented at the end. This is the reflected CRC-16 (init FFFF, final
// xor FFFF) of the reflected polynomial ror1(P xor 1): P = 4002 gives CRC-16/USB.
// None when a pair is not hexadecimal.
std::optional<std::string> CardCodeCrc16(std::string_view hexText, size_t n, uint32_t P);

struct CardQrCheck
{
    bool ok = false;
    std::string message; // empty when none
};

// The check with the polynomial given: characters 11..14 of the code against the check digits
// of characters 1..10 (CardCodeCrc16 read as a hex number as written, modulo 10000, four
// decimal digits). Reversed digits are the electronic form and pass when electronic is not 0
// ("请使用实体卡二维码" otherwise); digits in order are the physical form and pass when
// electronic is 0 ("请使用电子卡二维码" otherwise); digits that read the same both ways count as
// reversed. Anything else, a code shorter than 14 characters and a card number that is not
// hexadecimal are refused with "卡二维码不正确".
CardQrCheck CheckCardQrCodeWithPoly(uint32_t P, std::string_view code, uint8_t electronic);

// CheckCardQrCodeWithPoly under the SetupCrc of shop slot (0..9). A slot outside 0..9 has no
// polynomial: the code is refused with "卡二维码不正确".
CardQrCheck CheckCardQrCode(const core::TShopConfigTable &shops, int32_t shopSlot, std::string_view code,
                            uint8_t electronic);

} // namespace devices
