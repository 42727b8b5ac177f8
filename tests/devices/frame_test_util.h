// Byte helpers shared by the device frame tests, and the worked frames they use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace devicestest {

inline std::vector<uint8_t> bytes(const std::string &spacedHex)
{
    const std::string raw = testsupport::fromHex(spacedHex);
    return std::vector<uint8_t>(raw.begin(), raw.end());
}

inline std::string spaced(std::span<const uint8_t> data)
{
    return testsupport::toSpacedHex(std::string(data.begin(), data.end()));
}

// A device frame: serial 12345678, seq 7, flags 03, type 5, language 2, transaction 70000,
// command 4 / 0x0A, card 123456789A, check BCDE, word37 4660, word39 65535, code tail A1..A9;
// CRC computed with Python's zlib.crc32.
inline const std::string WORKED_V2 =
    "EC EC 40 07 00 00 00 00 12 34 56 78 01 00 00 00 00 03 01 FF 00 05 02 70 11 01 04 0A 00 12 "
    "34 56 78 9A BC DE 00 34 12 FF FF 00 00 00 A1 A2 A3 A4 A5 A6 A7 A8 A9 00 00 00 00 00 00 00 "
    "0E FD 81 88";

// WORKED_V2 as its reply: ids exchanged, byte 17 03 -> 02, fresh CRC (zlib).
inline const std::string WORKED_V2_REPLY =
    "EC EC 40 07 12 34 56 78 00 00 00 00 01 00 00 00 00 02 01 FF 00 05 02 70 11 01 04 0A 00 12 "
    "34 56 78 9A BC DE 00 34 12 FF FF 00 00 00 A1 A2 A3 A4 A5 A6 A7 A8 A9 00 00 00 00 00 00 00 "
    "92 D1 89 F7";

} // namespace devicestest
