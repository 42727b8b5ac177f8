// DES after FIPS 46 (bits numbered from the most significant bit of the first byte), the
// wrapped form, the key and hex data texts, and the payload key texts.
#include "core/des.h"

#include <chrono>
#include <mutex>
#include <random>

#include "core/utils.h"

namespace core {

namespace {

// Entry i names the input bit that lands at output position i. The first entry, 58, puts the
// second highest bit of the eighth byte at the top.
constexpr uint8_t IP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, //
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8, //
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3, //
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

// The inverse of IP, so the two tables must change together: IP moves bit 58 to position 1, and
// entry 58 here is 1, which moves it back.
constexpr uint8_t FP[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31, //
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29, //
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27, //
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25,
};

// Widens 32 bits to 48 by using the bits at the edges of each group of four twice (4 and 5, 8 and
// 9, and so on), so neighbouring S-boxes share input bits.
constexpr uint8_t E[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, //
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21, //
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

constexpr uint8_t P[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10, //
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

// Leaves out bits 8, 16, ... 64, the lowest bit of each key byte. Keys that differ only in those
// bits give the same schedule.
constexpr uint8_t PC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, //
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36, //
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22, //
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

// The first 24 entries draw on the C half (1 to 28), the last 24 on the D half (29 to 56); eight
// of the 56 bits are left out each round.
constexpr uint8_t PC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  //
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40, //
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

// The shifts add up to 28, so both halves are back at their starting position after round 16.
constexpr uint8_t SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is four rows of 16 stored flat, so an entry is found at row * 16 + column.
constexpr uint8_t SBOX[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7, //
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8, //
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0, //
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, //
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,  //
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15, //
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8, //
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1, //
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7, //
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, //
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,  //
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,  //
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  //
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  //
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14, //
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, //
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  //
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,  //
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1, //
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6, //
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2, //
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7, //
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2, //
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8, //
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Output bit i (from the top) is input bit table[i], input bits numbered 1 from the top.
template <size_t N> uint64_t permute(uint64_t in, int inBits, const uint8_t (&table)[N])
{
    // Entries must lie in 1..inBits: entry 1 shifts by inBits - 1 and takes the top bit, entry
    // inBits shifts by 0. The result has N bits, right-aligned, so N may be at most 64.
    uint64_t out = 0;
    for (const uint8_t from : table)
        out = (out << 1) | ((in >> (inBits - from)) & 1u);
    return out;
}

uint32_t feistel(uint32_t right, uint64_t subkey)
{
    const uint64_t x = permute(right, 32, E) ^ subkey;
    uint64_t s = 0;
    for (int box = 0; box < 8; ++box) {
        // Box 0 takes the top six of the 48 bits (shift 42), box 7 the lowest six (shift 0).
        const auto six = static_cast<unsigned>((x >> (42 - 6 * box)) & 0x3F);
        // The outer two bits choose the row and the inner four the column. For six = 101101 in
        // binary, row is 3 and col is 6, so box 0 gives entry 54, which is 1.
        const unsigned row = ((six >> 4) & 2u) | (six & 1u);
        const unsigned col = (six >> 1) & 0xFu;
        s = (s << 4) | SBOX[box][row * 16 + col];
    }
    return static_cast<uint32_t>(permute(s, 32, P));
}

uint64_t load64(const uint8_t *bytes)
{
    uint64_t v = 0;
    // The first byte ends up in the top eight bits whatever the machine's byte order, which is
    // what the 1-from-the-top numbering of the tables relies on.
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | bytes[i];
    return v;
}

void store64(uint64_t v, uint8_t *bytes)
{
    // Writes from the last byte backwards, since the lowest eight bits of v belong there; this
    // mirrors load64.
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Seeded once per process; a new seed per call would repeat within one clock tick.
uint8_t randomByte()
{
    static std::mutex lock;
    static std::mt19937 engine = [] {
        std::random_device device;
        const auto now = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::seed_seq seed{device(), device(), device(), device(), now};
        return std::mt19937(seed);
    }();
    std::uniform_int_distribution<int> range(0, 254);
    // The language makes the initialisation of the static engine thread-safe, but not the draws
    // from it: each one changes the engine's state, so they go one at a time.
    std::lock_guard guard(lock);
    return static_cast<uint8_t>(range(engine));
}

// Byte i of a hex text: 0 beyond the end, a single last digit its own value.
uint8_t hexPairAt(std::string_view text, size_t i)
{
    const size_t at = 2 * i;
    if (at >= text.size())
        return 0;
    // substr stops at the end of the text, so an odd last digit makes a pair of one character.
    // "1F5" gives 31 for byte 0, 5 for byte 1 and 0 from byte 2 on.
    const std::string_view pair = text.substr(at, 2);
    int value = 0;
    for (const char c : pair) {
        const int digit = hexDigitValue(c);
        // Any character that is not a hex digit, a space included, ends the whole conversion with
        // a ConvertError that quotes the pair.
        if (digit < 0)
            throw ConvertError("'0x0" + std::string(pair) + "' is not a valid integer value");
        value = value * 16 + digit;
    }
    return static_cast<uint8_t>(value);
}

size_t roundUp8(size_t n)
{
    // 0 stays 0, 1 becomes 8, 8 stays 8 and 9 becomes 16.
    return (n + 7) / 8 * 8;
}

// Fills with zero bytes up to a whole block. The original length is not recorded, so decryption
// returns the fill as well. Data that already fills whole blocks is unchanged, which is why
// padding twice on the way to DesEcb adds nothing.
std::string padded(std::string_view data)
{
    std::string out(data);
    out.resize(roundUp8(data.size()), '\0');
    return out;
}

std::string hexInput(std::string_view hexData)
{
    // The size comes from whole pairs only, then is rounded up to blocks. 15 digits give 8 bytes,
    // the last one holding the single digit's value; 17 digits also give 8 bytes, and the last
    // digit is not read.
    std::string out(roundUp8(hexData.size() / 2), '\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(hexPairAt(hexData, i));
    return out;
}

std::string toUpperHex(std::string_view bytes)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // char may be signed; without the cast a byte from 0x80 up would become a negative index
        // into DIGITS.
        const auto b = static_cast<uint8_t>(c);
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0xF];
    }
    return out;
}

DesSchedule scheduleOfText(std::string_view keyText)
{
    return DesKeySchedule(desKeyFromText(keyText));
}

// Guards both key texts below. They are empty until set and are reached only through the setters
// and getters at the end, which take this lock.
std::mutex keyTextLock;
std::string devPayloadKeyText;
std::string uxaPayloadKeyText;

} // namespace

DesSchedule DesKeySchedule(const DesKey &key)
{
    const uint64_t cd = permute(load64(key.data()), 64, PC1);
    // The 56 selected bits split into two 28-bit halves, each kept in the low bits of a 32-bit
    // word.
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFF;
    DesSchedule schedule;
    for (int round = 0; round < 16; ++round) {
        const int shift = SHIFTS[round];
        // A rotation within 28 bits: the mask drops what the left shift pushes above bit 27, and
        // the right shift brings it in at the bottom. With shift 1, 0x8000000 becomes 1. The
        // rotations build up from round to round, so the subkeys must be made in this order.
        c = ((c << shift) | (c >> (28 - shift))) & 0x0FFFFFFF;
        d = ((d << shift) | (d >> (28 - shift))) & 0x0FFFFFFF;
        schedule.subkeys[round] = permute((static_cast<uint64_t>(c) << 28) | d, 56, PC2);
    }
    return schedule;
}

DesBlockData DesBlock(const DesBlockData &block, DesMode mode, const DesSchedule &schedule)
{
    const uint64_t x = permute(load64(block.data()), 64, IP);
    uint32_t left = static_cast<uint32_t>(x >> 32);
    uint32_t right = static_cast<uint32_t>(x);
    for (int round = 0; round < 16; ++round) {
        // Decryption is the same network with the subkeys taken from last to first; nothing else
        // differs between the modes.
        const uint64_t subkey = schedule.subkeys[mode == DesMode::Encrypt ? round : 15 - round];
        const uint32_t next = left ^ feistel(right, subkey);
        left = right;
        right = next;
    }
    DesBlockData out;
    // The halves are joined with right on top, which undoes the swap of the last round. Without
    // that, running the rounds with reversed subkeys would not restore the block.
    store64(permute((static_cast<uint64_t>(right) << 32) | left, 64, FP), out.data());
    return out;
}

// Each block is processed on its own, with no chaining. The result is as long as the padded input,
// and empty data gives an empty result.
std::string DesEcb(std::string_view data, DesMode mode, const DesSchedule &schedule)
{
    std::string out = padded(data);
    for (size_t at = 0; at < out.size(); at += 8) {
        DesBlockData block;
        for (size_t i = 0; i < 8; ++i)
            block[i] = static_cast<uint8_t>(out[at + i]);
        const DesBlockData result = DesBlock(block, mode, schedule);
        for (size_t i = 0; i < 8; ++i)
            out[at + i] = static_cast<char>(result[i]);
    }
    return out;
}

std::string DesEcbWrapped(std::string_view data, DesMode mode, const DesSchedule &schedule)
{
    // The layout is four random bytes, the padded data, four random bytes. The eight extra bytes
    // keep the total a multiple of 8: 5 data bytes are padded to 8 and give 16 bytes of output.
    if (mode == DesMode::Encrypt) {
        std::string wrapped;
        wrapped.reserve(roundUp8(data.size()) + 8);
        for (int i = 0; i < 4; ++i)
            wrapped += static_cast<char>(randomByte());
        wrapped += padded(data);
        for (int i = 0; i < 4; ++i)
            wrapped += static_cast<char>(randomByte());
        return DesEcb(wrapped, mode, schedule);
    }
    const std::string plain = DesEcb(data, mode, schedule);
    // Up to 8 bytes hold no data between the two random parts; returning here also keeps size() -
    // 8 below from wrapping around.
    if (plain.size() <= 8)
        return std::string();
    // Drops four bytes at each end. The zero fill of the data stays, so 5 bytes that were wrapped
    // come back as 8.
    return plain.substr(4, plain.size() - 8);
}

void RandomDesKey(DesKey &key)
{
    for (auto &b : key)
        b = randomByte();
}

DesKey desKeyFromText(std::string_view keyText)
{
    // Reads the first 16 hex digits and ignores the rest; a shorter text leaves the remaining
    // bytes 0. "12" gives 0x12 followed by seven zero bytes, and an empty text an all-zero key.
    DesKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = hexPairAt(keyText, i);
    return key;
}

std::string DesEncryptWrapped(std::string_view keyText, std::string_view data)
{
    return DesEcbWrapped(padded(data), DesMode::Encrypt, scheduleOfText(keyText));
}

std::string DesDecryptWrapped(std::string_view keyText, std::string_view data)
{
    // Input that does not fill whole blocks is zero-filled before decryption, not rejected.
    return DesEcbWrapped(padded(data), DesMode::Decrypt, scheduleOfText(keyText));
}

std::string DesDecryptWrappedHex(std::string_view keyText, std::string_view hexData)
{
    // The key is converted before the data, so when both texts hold a bad digit the ConvertError
    // is about the key.
    const DesSchedule schedule = scheduleOfText(keyText);
    return toUpperHex(DesEcbWrapped(hexInput(hexData), DesMode::Decrypt, schedule));
}

std::string DesEncrypt(std::string_view keyText, std::string_view data)
{
    return DesEcb(padded(data), DesMode::Encrypt, scheduleOfText(keyText));
}

std::string DesDecrypt(std::string_view keyText, std::string_view data)
{
    // The zero bytes that DesEncrypt added to fill the last block are still at the end of the
    // result.
    return DesEcb(padded(data), DesMode::Decrypt, scheduleOfText(keyText));
}

std::string DesDecryptHex(std::string_view keyText, std::string_view hexData)
{
    const DesSchedule schedule = scheduleOfText(keyText);
    // The result covers whole blocks, two digits per byte: 16 digits in give 16 out, and 18 digits
    // in give 32.
    return toUpperHex(DesEcb(hexInput(hexData), DesMode::Decrypt, schedule));
}

void SetDevPayloadKeyText(std::string keyText)
{
    // The text is stored unchecked; a digit that is not hex shows up only when a key is made from
    // it.
    std::lock_guard guard(keyTextLock);
    devPayloadKeyText = std::move(keyText);
}

std::string DevPayloadKeyText()
{
    std::lock_guard guard(keyTextLock);
    // The return value is a copy made while the lock is still held, so a later set cannot change
    // the text a caller is using.
    return devPayloadKeyText;
}

void SetUxaPayloadKeyText(std::string keyText)
{
    std::lock_guard guard(keyTextLock);
    uxaPayloadKeyText = std::move(keyText);
}

std::string UxaPayloadKeyText()
{
    std::lock_guard guard(keyTextLock);
    return uxaPayloadKeyText;
}

} // namespace core
