// The long reply frames Frame_V3 (290 bytes), Frame_V3b (285 bytes) and Frame_QY (40 + n bytes,
// n at most 2048), over the header of FrameBytes. Each carries the CRC-32 of the bytes before
// it, big-endian, in its last four bytes. Not shared between threads.
//
//   Frame_V3   header of the V2 reply, byte 2 = 201; data 28..285; CRC 286..289
//   Frame_V3b  header of the request with the ids exchanged, byte 2 kept; JSON text from 28;
//              CRC 281..284
//   Frame_QY   header of the V2 reply, byte 2 = (n - 8) / 16 + 64 (truncated toward zero);
//              28..29 zero; 30..31 file word, 32..33 n, 34..35 block index (little-endian);
//              n data bytes from 36; CRC in 36+n..39+n. The buffer holds 2096 bytes (QYReply).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "devices/frame_v2.h"

namespace devices {

constexpr size_t FRAME_V3_SIZE = 290;
constexpr size_t FRAME_V3_CRC = 286;
constexpr uint8_t FRAME_V3_LENGTH_CODE = 201;
constexpr size_t FRAME_LONG_DATA = 28;

constexpr size_t FRAME_V3B_SIZE = 285;
constexpr size_t FRAME_V3B_CRC = 281;

constexpr size_t FRAME_QY_FILE_WORD = 30;
constexpr size_t FRAME_QY_DATA_LENGTH = 32;
constexpr size_t FRAME_QY_BLOCK_INDEX = 34;
constexpr size_t FRAME_QY_DATA = 36;
constexpr size_t FRAME_QY_MAX_DATA = 2048;
constexpr size_t FRAME_QY_OVERHEAD = 40;
constexpr size_t FRAME_QY_BUFFER_SIZE = 2096;

struct Frame_V3 : FrameBytes<FRAME_V3_SIZE>
{
    static std::optional<Frame_V3> fromBytes(ByteSpan bytes);

    // Bytes 0..27 of the prepared V2 reply, then byte 2 := 201.
    void setHeadFrom(const Frame64 &v2Reply);

    // Bytes 28..285.
    std::span<uint8_t> data()
    {
        return std::span<uint8_t>(bytes).subspan(FRAME_LONG_DATA, FRAME_V3_CRC - FRAME_LONG_DATA);
    }
    ByteSpan data() const { return ByteSpan(bytes).subspan(FRAME_LONG_DATA, FRAME_V3_CRC - FRAME_LONG_DATA); }

    uint32_t crc() const { return getBe32(bytes, FRAME_V3_CRC); }
    bool checkCrc() const { return CheckCrcTail(bytes, FRAME_V3_SIZE); }
    void stampCrc() { SetCrcTail(bytes, FRAME_V3_SIZE); }
};

struct Frame_V3b : FrameBytes<FRAME_V3B_SIZE>
{
    static std::optional<Frame_V3b> fromBytes(ByteSpan bytes);

    // Bytes 0..27 of the received frame with the ids exchanged and bit 0 of byte 17 clear;
    // byte 2 keeps the received value.
    void setHeadFromRequest(const Frame64 &request);

    // The text bytes from byte 28, cut at the CRC; the bytes after the text keep their values.
    // Returns the number of bytes written.
    size_t setJsonText(std::string_view text);

    uint32_t crc() const { return getBe32(bytes, FRAME_V3B_CRC); }
    bool checkCrc() const { return CheckCrcTail(bytes, FRAME_V3B_SIZE); }
    void stampCrc() { SetCrcTail(bytes, FRAME_V3B_SIZE); }
};

struct Frame_QY : FrameBytes<FRAME_QY_BUFFER_SIZE>
{
    // (n - 8) div 16 + 64, the division truncating toward zero: 64 for n = 0, 191 for 2048.
    static uint8_t lengthCodeFor(size_t n);
    // 40 + n.
    static size_t frameSize(size_t n) { return FRAME_QY_OVERHEAD + n; }

    // A frame whose n (bytes 32..33) is at most 2048 and whose 40 + n bytes are all given;
    // none otherwise.
    static std::optional<Frame_QY> fromBytes(ByteSpan bytes);

    // Bytes 0..27 of the prepared V2 reply, byte 2 := lengthCodeFor(n), bytes 28..29 := 0,
    // bytes 32..33 := n. Throws std::out_of_range for n above 2048.
    void setHeadFrom(const Frame64 &v2Reply, size_t n);

    uint16_t fileWord() const { return le16(FRAME_QY_FILE_WORD); }
    void setFileWord(uint16_t word) { setLe16(FRAME_QY_FILE_WORD, word); }
    uint16_t dataLength() const { return le16(FRAME_QY_DATA_LENGTH); }
    void setDataLength(uint16_t n) { setLe16(FRAME_QY_DATA_LENGTH, n); }
    uint16_t blockIndex() const { return le16(FRAME_QY_BLOCK_INDEX); }
    void setBlockIndex(uint16_t index) { setLe16(FRAME_QY_BLOCK_INDEX, index); }

    // The 2048 data bytes from 36 (a frame of n bytes uses the first n).
    std::span<uint8_t, FRAME_QY_MAX_DATA> data()
    {
        return std::span<uint8_t, FRAME_QY_MAX_DATA>(bytes.data() + FRAME_QY_DATA, FRAME_QY_MAX_DATA);
    }

    // The CRC of a frame of n data bytes (bytes 0..35+n). Throw std::out_of_range above 2048.
    uint32_t crc(size_t n) const;
    bool checkCrc(size_t n) const;
    void stampCrc(size_t n);
};

} // namespace devices
