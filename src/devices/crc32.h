// CRC-32 of the device frames: Crc32Table, InitCrc32Table, CheckCrcTail, SetCrcTail, and the
// CRC block of the short controller-line frame, CheckCrcBlock and SetCrcBlock.
// The standard reflected CRC-32 (zlib, PNG): polynomial 0xEDB88320, register from 0xFFFFFFFF,
// result complemented. The table is built once, on first use; every function may run on any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "devices/frame_bytes.h"

namespace devices {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;
constexpr uint32_t CRC32_INIT = 0xFFFFFFFFu;
// The register after running over data followed by its own CRC (little-endian), not complemented.
constexpr uint32_t CRC32_RESIDUE = 0xDEBB20E3u;

// The 256-entry table, built at the first call (thread-safe).
const std::array<uint32_t, 256> &Crc32Table();

// Builds the table ahead of the first frame (the main window's creation); idempotent.
void InitCrc32Table();

// Runs the register over the bytes: no initial value and no final complement applied here.
uint32_t crc32Update(uint32_t reg, ByteSpan bytes);

// The standard CRC-32 of the bytes ("123456789" gives 0xCBF43926).
uint32_t crc32(ByteSpan bytes);

// True when the last four of the first length bytes hold, big-endian, the CRC-32 of the bytes
// before them. False when length is below 4 or beyond the buffer.
bool CheckCrcTail(ByteSpan frame, size_t length);

// Writes that CRC big-endian into bytes length-4..length-1. False (nothing written) when length
// is below 4 or beyond the buffer.
bool SetCrcTail(MutableByteSpan buffer, size_t length);

struct CrcBlockCheck
{
    bool ok = false;
    bool inverted = true; // the signal bit carried by the complemented last CRC byte
};

// The CRC block of a short controller-line frame: bytes 3..18 (12 data bytes, then their CRC
// little-endian), checked on a copy. replaceByte3 puts 0x41 ("A") into byte 3 first. The block
// passes with inverted set when it checks with byte 18 complemented, with inverted clear when
// it checks as received. A frame shorter than 19 bytes fails.
CrcBlockCheck CheckCrcBlock(ByteSpan frame, bool replaceByte3);

// Writes the CRC-32 of bytes 0..11 little-endian into bytes 12..15, its last byte complemented
// when invert is set. False (nothing written) for a buffer shorter than 16 bytes.
bool SetCrcBlock(MutableByteSpan buffer, bool invert);

} // namespace devices
