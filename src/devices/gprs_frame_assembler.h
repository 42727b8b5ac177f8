// GprsFrameAssembler: the byte stream of one GPRS port client cut into 64-byte Frame_V2
// frames, sent as bytes or as hex text, across any split of the TCP reads.
// One per client connection; window thread only.
//
// The stream is read one byte at a time, so the frames found never depend on where the reads
// split it:
// - Between frames, a frame starts at the first pair of sync bytes (V2SyncByte twice); the
//   sync pair and the 62 bytes after it are the frame, whatever they hold (a bad CRC is the
//   ring's to mark). Bytes before a sync pair are dropped.
// - Between frames, the four characters of the sync pair in upper-case hex ("ECEC", "FCFC"
//   under protocol version 1), exactly and without blanks, start hex text. In hex text blanks,
//   tabs, CR and LF are skipped and each pair of hex digits (either case) is one byte of the
//   stream, framed as above, so several hex frames may follow one another. Any other character
//   ends the hex text: a frame or digit begun in it is dropped, and the character is read again
//   as a plain byte. "EC EC" is no hex head; 0xEC (not a hex character) ends hex text.
// - Inside a binary frame nothing is interpreted, so frame data holding "ECEC" is safe.
// At most 63 bytes wait for the rest of a frame (plus one hex digit), whatever the input size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/frame_bytes.h"
#include "devices/frame_v2.h"

namespace devices {

class GprsFrameAssembler
{
public:
    explicit GprsFrameAssembler(uint8_t v2SyncByte = 0xEC);

    // A new protocol version: the sync byte and hex head change, and whatever waits is dropped.
    void setSyncByte(uint8_t v2SyncByte);
    uint8_t syncByte() const { return m_sync; }

    // Reads the bytes; every frame completed by them is appended to frames, in stream order.
    void feed(ByteSpan data, std::vector<Frame64> &frames);

    // Drops a frame begun, a hex text and any half-matched head.
    void reset();

    // Bytes of a frame begun and not complete (0..63).
    size_t pendingBytes() const { return m_fill; }
    bool inHexText() const { return m_hex; }
    // Bytes dropped: before a sync pair, and of frames begun in hex text that was broken off.
    uint64_t droppedBytes() const { return m_dropped; }
    // Hex texts broken off by a character that is neither a hex digit nor a blank.
    uint32_t brokenHexTexts() const { return m_brokenHex; }

private:
    void readPlain(uint8_t c, std::vector<Frame64> &frames);
    void readHex(uint8_t c, std::vector<Frame64> &frames);
    void readStreamByte(uint8_t b, std::vector<Frame64> &frames);
    bool betweenFrames() const { return m_fill == 0; }
    void dropHalfSync();

    uint8_t m_sync;
    std::array<char, 4> m_hexHead{};
    size_t m_headMatched = 0; // characters of the hex head seen so far
    bool m_hex = false;
    int m_nibble = -1;       // the first digit of a hex pair, -1 when none
    bool m_halfSync = false; // one sync byte seen between frames
    Frame64 m_frame;
    size_t m_fill = 0; // bytes of m_frame filled; 0 between frames
    uint64_t m_dropped = 0;
    uint32_t m_brokenHex = 0;
};

} // namespace devices
