// Base64Encode and Base64Decode.
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace core {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t PAD_INDEX = 64;
constexpr uint8_t FOREIGN_INDEX = 255;

constexpr std::array<uint8_t, 256> makeIndexTable()
{
    std::array<uint8_t, 256> table{};
    for (auto &entry : table)
        entry = FOREIGN_INDEX;
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(ALPHABET[i])] = i;
    table['='] = PAD_INDEX;
    return table;
}

constexpr auto INDEX = makeIndexTable();

} // namespace

std::string Base64Encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += ALPHABET[(v >> 18) & 0x3F];
        out += ALPHABET[(v >> 12) & 0x3F];
        out += ALPHABET[(v >> 6) & 0x3F];
        out += ALPHABET[v & 0x3F];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        out += ALPHABET[(v >> 18) & 0x3F];
        out += ALPHABET[(v >> 12) & 0x3F];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        out += ALPHABET[(v >> 18) & 0x3F];
        out += ALPHABET[(v >> 12) & 0x3F];
        out += ALPHABET[(v >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

std::string Base64Decode(std::string_view text)
{
    std::string out;
    const size_t groups = text.size() / 4;
    out.reserve(groups * 3);
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t a = INDEX[static_cast<unsigned char>(text[g * 4])];
        const uint8_t b = INDEX[static_cast<unsigned char>(text[g * 4 + 1])];
        const uint8_t c = INDEX[static_cast<unsigned char>(text[g * 4 + 2])];
        const uint8_t d = INDEX[static_cast<unsigned char>(text[g * 4 + 3])];
        // Indexes are 8-bit values and every output byte is cut to 8 bits.
        out += static_cast<char>(static_cast<uint8_t>((a << 2) | (b >> 4)));
        if (c == PAD_INDEX)
            break;
        out += static_cast<char>(static_cast<uint8_t>((b << 4) | (c >> 2)));
        if (d == PAD_INDEX)
            break;
        out += static_cast<char>(static_cast<uint8_t>((c << 6) | d));
    }
    return out;
}

} // namespace core
