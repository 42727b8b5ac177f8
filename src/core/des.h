// Single DES after FIPS 46 in ECB mode and the device-payload cipher front ends:
// DesKeySchedule, DesBlock, DesEcb, DesEcbWrapped, RandomDesKey, DesEncryptWrapped,
// DesDecryptWrapped, DesDecryptWrappedHex, DesEncrypt, DesDecrypt, DesDecryptHex, and the
// key texts DevPayloadKeyText and UxaPayloadKeyText. Thread-safe: every call works on its
// own key schedule; the random generator and the key texts are under locks.
#pragma once

// Data rules
// ----------
// Key text: byte i is the hex pair at characters 2i, 2i+1 (either case); a pair beyond
// the end gives 0, a single last digit its own value, characters after the 16th are
// ignored ("0123456789ABCD" works as "0123456789ABCD00").
// Byte data is padded with zero bytes to n, a multiple of 8. Hex data gives
// n = (digits / 2) rounded up to a multiple of 8 bytes, read pair by pair as key texts are.
// A digit that is not hexadecimal throws ConvertError("'0x0<pair>' is not a valid integer
// value"), the key text checked first. Data of any length is handled in full.
// Wrapped form: 4 random bytes, the padded data, 4 random bytes, enciphered as one; random
// bytes lie in 0..254. Wrapped decryption drops the first and last 4 deciphered bytes
// without examining them; 8 bytes or fewer give "". Deciphered results keep the padding.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace core {

// A text that is not a number where one is required (the key and hex data texts).
class ConvertError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

enum class DesMode
{
    Encrypt,
    Decrypt,
};

using DesKey = std::array<uint8_t, 8>;
using DesBlockData = std::array<uint8_t, 8>;

// The 16 subkeys of 48 bits (low bits of each entry), in encryption order.
struct DesSchedule
{
    std::array<uint64_t, 16> subkeys{};
};

// The parity bit (lowest bit) of each key byte does not enter the schedule.
DesSchedule DesKeySchedule(const DesKey &key);
DesBlockData DesBlock(const DesBlockData &block, DesMode mode, const DesSchedule &schedule);
// Each 8-byte block on its own; a partial last block is padded with zero bytes first.
std::string DesEcb(std::string_view data, DesMode mode, const DesSchedule &schedule);
// Encrypt: wraps the zero-padded data and enciphers it (n + 8 bytes).
// Decrypt: deciphers and unwraps (n - 8 bytes, "" when n <= 8).
std::string DesEcbWrapped(std::string_view data, DesMode mode, const DesSchedule &schedule);
// 8 random bytes, each 0..254.
void RandomDesKey(DesKey &key);

// The key of a key text (rules above); throws ConvertError.
DesKey desKeyFromText(std::string_view keyText);

// Front ends: key text and data in, result out; throw ConvertError on a bad digit.
std::string DesEncryptWrapped(std::string_view keyText, std::string_view data);
std::string DesDecryptWrapped(std::string_view keyText, std::string_view data);
std::string DesDecryptWrappedHex(std::string_view keyText, std::string_view hexData); // upper-case hex
std::string DesEncrypt(std::string_view keyText, std::string_view data);
std::string DesDecrypt(std::string_view keyText, std::string_view data);
std::string DesDecryptHex(std::string_view keyText, std::string_view hexData); // upper-case hex

// The key texts of the device MQTT payloads (16 hex digits each), set when the protocol
// version is chosen. Empty until set. Secrets: never logged.
void SetDevPayloadKeyText(std::string keyText);
std::string DevPayloadKeyText();
void SetUxaPayloadKeyText(std::string keyText);
std::string UxaPayloadKeyText();

} // namespace core
