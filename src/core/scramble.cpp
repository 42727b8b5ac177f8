// ScrambleHex2, UnscrambleHex2 and the scrambler key.
#include "core/scramble.h"

#include "core/log.h"
#include "core/startup_params.h"
#include "core/utils.h"

namespace core {

namespace {

// Hides a text by XOR with a repeating key and writes the result as hexadecimal twice, so each
// byte becomes four characters. UnscrambleHex2 undoes the two hex layers and applies the same XOR.
// The key is passed in by the caller; scrambleKeyFromSettings obtains it from the installation
// settings or falls back to the built-in one.
const char HEX_DIGITS[] = "0123456789ABCDEF";

void appendHex(std::string &out, uint8_t byte)
{
    out.push_back(HEX_DIGITS[byte >> 4]);
    out.push_back(HEX_DIGITS[byte & 15]);
}

// One pair of characters with its blanks trimmed, as a hexadecimal byte of one or two
// digits; no value for anything else.
std::optional<uint8_t> pairValue(std::string_view pair)
{
    while (!pair.empty() && pair.front() == ' ')
        pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ')
        pair.remove_suffix(1);
    if (pair.empty())
        return std::nullopt;
    int value = 0;
    for (const char c : pair) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        // Two digits at most, so the value stays within 255. "A " gives 10, while a pair of two
        // blanks gives no value.
        value = value * 16 + digit;
    }
    return static_cast<uint8_t>(value);
}

// Pairs to bytes, up to the first bad or incomplete pair.
std::string decodePairs(std::string_view text)
{
    std::string out;
    // A single character left at the end is ignored: "414" decodes to the one byte 0x41.
    for (size_t i = 0; i + 2 <= text.size(); i += 2) {
        const auto value = pairValue(text.substr(i, 2));
        if (!value)
            break;
        out.push_back(static_cast<char>(*value));
    }
    return out;
}

} // namespace

std::optional<ScrambleKey> scrambleKeyFromText(std::string_view hex)
{
    // Length and digits are checked first, so the loop below needs no test for a negative digit
    // value.
    if (hex.size() != 2 * ScrambleKey{}.size() || !isHexText(hex))
        return std::nullopt;
    ScrambleKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(hexDigitValue(hex[2 * i]) * 16 + hexDigitValue(hex[2 * i + 1]));
    return key;
}

ScrambleKey scrambleKeyFromSettings(const InstallSettings &settings)
{
    if (const auto key = scrambleKeyFromText(settings.get(installkey::SCRAMBLE_KEY)))
        return *key;
    // The key itself stays out of the log.
    WriteLog(LogKind::Data, "ScrambleKey setting is not 16 hex digits; the built-in key is used", true, true);
    return DEFAULT_SCRAMBLE_KEY;
}

std::string ScrambleHex2(std::string_view value, const ScrambleKey &key)
{
    std::string inner;
    inner.reserve(value.size() * 2);
    // The key index restarts at 0 for each text. "A" (0x41) with key byte 0x01 gives 0x40, written
    // "40" here and "3430" by the second pass.
    for (size_t i = 0; i < value.size(); ++i)
        appendHex(inner, static_cast<uint8_t>(value[i]) ^ key[i % key.size()]);
    std::string out;
    out.reserve(inner.size() * 2);
    for (const char c : inner)
        appendHex(out, static_cast<uint8_t>(c));
    return out;
}

std::string UnscrambleHex2(std::string_view text, const ScrambleKey &key)
{
    // Neither pass reports bad input: decoding stops at the first bad pair and the bytes before it
    // are still returned, so a damaged text gives a shortened or empty result.
    const std::string inner = decodePairs(text);
    std::string out = decodePairs(inner);
    // XOR with the same key bytes restores the value. Positions count from the start, so a
    // shortened text still yields the right leading characters.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(static_cast<uint8_t>(out[i]) ^ key[i % key.size()]);
    return out;
}

} // namespace core
