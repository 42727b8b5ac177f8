// The stored form of the message-queue logins and passwords: ScrambleHex2 and
// UnscrambleHex2, with the scrambler key ScrambleKey (an installation setting).
// Pure functions; any thread.
#pragma once

// Stored form: each byte of the value XOR the key byte at its position modulo 8, as two
// upper-case hex digits; then each character of that hex text as the two upper-case hex
// digits of its code. Four digits per byte: with key 5A 3C ..., "ab" -> 3B 5E -> "33423545".
// Unscrambling reads pairs (blanks in a pair trimmed) back through both levels and stops
// at the first pair that is not hexadecimal, or at an incomplete last pair, keeping the
// bytes decoded before it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

class InstallSettings;

using ScrambleKey = std::array<uint8_t, 8>;

// Our own key; installations may set another ("Cloud"/"ScrambleKey", 16 hex digits).
constexpr ScrambleKey DEFAULT_SCRAMBLE_KEY{0x5A, 0x3C, 0x96, 0xE1, 0xB7, 0x4D, 0x2F, 0x08};

// 16 hex digits (either case) -> key; anything else gives no key.
std::optional<ScrambleKey> scrambleKeyFromText(std::string_view hex);

// The installation's key; a malformed setting logs one line and gives the default key.
ScrambleKey scrambleKeyFromSettings(const InstallSettings &settings);

std::string ScrambleHex2(std::string_view value, const ScrambleKey &key);
std::string UnscrambleHex2(std::string_view text, const ScrambleKey &key);

} // namespace core
