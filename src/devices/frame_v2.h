// The 64-byte device frames Frame_V2 and Frame_Uxa over the shared header of every device
// frame (FrameBytes), and the protocol version's head bytes (ProtocolHeads).
// Plain byte arrays with named accessors; multi-byte numbers are little-endian except the two
// identifiers and the CRC, which are big-endian. Not shared between threads.
//
// Header (all frame kinds):      Frame_V2 / Frame_Uxa body:
//   0, 1   sync (head byte twice)  28      result
//   2      length code             29..59  data (card number 29..33, check digits 34..35)
//   3      frame sequence          60..63  CRC-32 of 0..59, big-endian
//   4..7   destination id
//   8..11  source id (a device's serial, TMachRec.Sn; FF FF FF FF in a push)
//   12..20 header bytes, 17 the flags (a reply clears bit 0)
//   21 device type, 22 language, 23..25 transaction number (24-bit), 26 command, 27 sub-command
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "devices/crc32.h"
#include "devices/frame_bytes.h"

namespace devices {

// Head bytes of the protocol version (the parameter DevCtrlUseVersion1, applied by the data
// module): V2SyncByte and UxaSyncByte.
struct ProtocolHeads
{
    uint8_t V2SyncByte = 0xEC;
    uint8_t UxaSyncByte = 0xEE;

    // Version 0: EC, EE; version 1: FC, FE.
    static ProtocolHeads forVersion(bool version1);
};

constexpr size_t FRAME_SYNC = 0;
constexpr size_t FRAME_LENGTH_CODE = 2;
constexpr size_t FRAME_SEQ = 3;
constexpr size_t FRAME_DEST_ID = 4;
constexpr size_t FRAME_SOURCE_ID = 8;
constexpr size_t FRAME_HEADER_BYTES = 12;
constexpr size_t FRAME_HEADER_BYTE_COUNT = 9;
constexpr size_t FRAME_FLAGS = 17;
constexpr size_t FRAME_DEVICE_TYPE = 21;
constexpr size_t FRAME_LANGUAGE = 22;
constexpr size_t FRAME_TRANS_NO = 23;
constexpr size_t FRAME_COMMAND = 26;
constexpr size_t FRAME_SUB_COMMAND = 27;
constexpr size_t FRAME_RESULT = 28;
constexpr size_t FRAME_DATA = 29;
constexpr size_t FRAME_CARD_NO = 29;
constexpr size_t FRAME_CARD_NO_BYTES = 5;
constexpr size_t FRAME_CARD_CHECK = 34;
constexpr size_t FRAME_CODE_TAIL = 44;
constexpr size_t FRAME_CODE_TAIL_BYTES = 9;

constexpr size_t FRAME_V2_SIZE = 64;
constexpr size_t FRAME_V2_CRC = 60;
constexpr size_t FRAME_V2_DATA_BYTES = FRAME_V2_CRC - FRAME_DATA;
constexpr uint8_t FRAME_V2_LENGTH_CODE = 0x40;
constexpr uint8_t FRAME_REPLY_FLAG = 0x01; // bit 0 of byte 17
constexpr uint32_t PUSH_SOURCE_ID = 0xFFFFFFFFu;
// Bytes 12..20 of a push from the centre.
constexpr std::array<uint8_t, FRAME_HEADER_BYTE_COUNT> PUSH_HEADER_BYTES = {1, 0, 0, 0, 0, 3, 0, 0xFF, 0};
constexpr uint8_t V2_PUSH_DEVICE_TYPE = 1;
constexpr uint8_t UXA_PUSH_DEVICE_TYPE = 8;

// The bytes of a frame of N bytes with the accessors of the header that every device frame
// shares. Offsets beyond N throw std::out_of_range.
template <size_t N> struct FrameBytes
{
    static constexpr size_t SIZE = N;
    std::array<uint8_t, N> bytes{};

    ByteSpan span() const { return bytes; }
    MutableByteSpan span() { return bytes; }

    uint8_t at(size_t offset) const
    {
        checkFrameRange(N, offset, 1);
        return bytes[offset];
    }
    void set(size_t offset, uint8_t value)
    {
        checkFrameRange(N, offset, 1);
        bytes[offset] = value;
    }
    uint16_t le16(size_t offset) const { return getLe16(bytes, offset); }
    uint32_t le24(size_t offset) const { return getLe24(bytes, offset); }
    void setLe16(size_t offset, int64_t value) { putLe16(bytes, offset, value); }
    void setLe24(size_t offset, int64_t value) { putLe24(bytes, offset, value); }
    void setLe32(size_t offset, int64_t value) { putLe32(bytes, offset, value); }
    // Amounts travel truncated toward zero.
    void setAmount16(size_t offset, double amount) { putLe16(bytes, offset, amountToInt(amount)); }
    void setAmount24(size_t offset, double amount) { putLe24(bytes, offset, amountToInt(amount)); }
    // Display text bytes (code page 936 or Big5) cut or blank-padded to the field.
    void setText(size_t offset, size_t length, std::string_view text) { putTextField(bytes, offset, length, text); }
    void fill(size_t offset, size_t length, uint8_t value)
    {
        checkFrameRange(N, offset, length);
        for (size_t i = 0; i < length; ++i)
            bytes[offset + i] = value;
    }

    uint8_t syncByte(size_t index) const { return at(FRAME_SYNC + index); }
    bool hasSync(uint8_t head) const { return bytes[0] == head && bytes[1] == head; }
    void setSync(uint8_t head) { bytes[0] = bytes[1] = head; }

    uint8_t lengthCode() const { return bytes[FRAME_LENGTH_CODE]; }
    void setLengthCode(uint8_t code) { bytes[FRAME_LENGTH_CODE] = code; }

    uint8_t seq() const { return bytes[FRAME_SEQ]; }
    void setSeq(uint8_t seq) { bytes[FRAME_SEQ] = seq; }

    uint32_t destId() const { return getBe32(bytes, FRAME_DEST_ID); }
    void setDestId(uint32_t id) { putBe32(bytes, FRAME_DEST_ID, id); }

    // In a device frame the device's serial (TMachRec.Sn).
    uint32_t sourceId() const { return getBe32(bytes, FRAME_SOURCE_ID); }
    void setSourceId(uint32_t id) { putBe32(bytes, FRAME_SOURCE_ID, id); }

    std::array<uint8_t, FRAME_HEADER_BYTE_COUNT> headerBytes() const
    {
        std::array<uint8_t, FRAME_HEADER_BYTE_COUNT> head{};
        for (size_t i = 0; i < head.size(); ++i)
            head[i] = bytes[FRAME_HEADER_BYTES + i];
        return head;
    }
    void setHeaderBytes(const std::array<uint8_t, FRAME_HEADER_BYTE_COUNT> &head)
    {
        for (size_t i = 0; i < head.size(); ++i)
            bytes[FRAME_HEADER_BYTES + i] = head[i];
    }

    uint8_t flags() const { return bytes[FRAME_FLAGS]; }
    void setFlags(uint8_t flags) { bytes[FRAME_FLAGS] = flags; }

    uint8_t deviceType() const { return bytes[FRAME_DEVICE_TYPE]; }
    void setDeviceType(uint8_t type) { bytes[FRAME_DEVICE_TYPE] = type; }

    uint8_t language() const { return bytes[FRAME_LANGUAGE]; }
    void setLanguage(uint8_t language) { bytes[FRAME_LANGUAGE] = language; }

    uint32_t transNo() const { return getLe24(bytes, FRAME_TRANS_NO); }
    void setTransNo(int64_t transNo) { putLe24(bytes, FRAME_TRANS_NO, transNo); }

    uint8_t command() const { return bytes[FRAME_COMMAND]; }
    void setCommand(uint8_t command) { bytes[FRAME_COMMAND] = command; }

    uint8_t subCommand() const { return bytes[FRAME_SUB_COMMAND]; }
    void setSubCommand(uint8_t sub) { bytes[FRAME_SUB_COMMAND] = sub; }

    uint8_t result() const { return bytes[FRAME_RESULT]; }
    void setResult(uint8_t result) { bytes[FRAME_RESULT] = result; }

    // A reply goes to the device's id from the centre's: exchange bytes 4..7 and 8..11.
    void swapIds()
    {
        for (size_t i = 0; i < 4; ++i)
            std::swap(bytes[FRAME_DEST_ID + i], bytes[FRAME_SOURCE_ID + i]);
    }
    void clearReplyFlag() { bytes[FRAME_FLAGS] &= uint8_t(~FRAME_REPLY_FLAG); }
    // The head of a reply made from the received frame: ids exchanged, bit 0 of byte 17 clear.
    void makeReplyHead()
    {
        swapIds();
        clearReplyFlag();
    }

    // Bytes 0..27 of another frame (the long replies take their header from the V2 reply).
    template <size_t M> void copyHeadFrom(const FrameBytes<M> &other)
    {
        static_assert(M > FRAME_RESULT);
        for (size_t i = 0; i < FRAME_RESULT; ++i)
            bytes[i] = other.bytes[i];
    }
};

// A 64-byte frame of either family: the layout shared by Frame_V2 and Frame_Uxa.
struct Frame64 : FrameBytes<FRAME_V2_SIZE>
{
    // The first 64 bytes; none when fewer are given.
    static std::optional<Frame64> fromBytes(ByteSpan bytes);

    // Bytes 29..59.
    std::span<const uint8_t, FRAME_V2_DATA_BYTES> data() const
    {
        return std::span<const uint8_t, FRAME_V2_DATA_BYTES>(bytes.data() + FRAME_DATA, FRAME_V2_DATA_BYTES);
    }
    std::span<uint8_t, FRAME_V2_DATA_BYTES> data()
    {
        return std::span<uint8_t, FRAME_V2_DATA_BYTES>(bytes.data() + FRAME_DATA, FRAME_V2_DATA_BYTES);
    }

    uint32_t crc() const { return getBe32(bytes, FRAME_V2_CRC); }
    // CheckCrcTail and SetCrcTail with length 64.
    bool checkCrc() const { return CheckCrcTail(bytes, FRAME_V2_SIZE); }
    void stampCrc() { SetCrcTail(bytes, FRAME_V2_SIZE); }

    // 128 upper-case hex digits.
    std::string hexText() const { return devices::hexText(bytes); }
};

// A frame of the V2 family (sync V2SyncByte).
struct Frame_V2 : Frame64
{
    Frame_V2() = default;
    explicit Frame_V2(const Frame64 &frame) : Frame64(frame) {}

    // The head of a push from the centre: sync, length code 0x40, seq, destination the device's
    // id, source FF FF FF FF, bytes 12..20 the push header, device type 1, language 0.
    void setPushHead(uint8_t v2Sync, uint32_t deviceId, uint8_t seq);
};

// A frame of the Uxa family (sync UxaSyncByte); commands and fields are the Uxa handlers'.
struct Frame_Uxa : Frame64
{
    Frame_Uxa() = default;
    explicit Frame_Uxa(const Frame64 &frame) : Frame64(frame) {}

    // As Frame_V2's push head with sequence 0 and device type 8.
    void setPushHead(uint8_t uxaSync, uint32_t deviceId);
};

} // namespace devices
