// The GPRS client stream cut into frames.
#include "devices/gprs_frame_assembler.h"

#include "core/utils.h"

namespace devices {

namespace {

// Turns a byte stream into 64-byte frames one byte at a time. feed gives each byte to readPlain,
// or to readHex once a hex head has been seen; readHex joins digits into bytes, and both pass
// stream bytes to readStreamByte, which looks for the sync pair and fills m_frame. All progress
// sits in members, so a frame may span several calls of feed. Leaving hex text hands the offending
// character back to readPlain.
bool isBlank(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char upperHex(unsigned nibble)
{
    return "0123456789ABCDEF"[nibble & 0xFu];
}

} // namespace

GprsFrameAssembler::GprsFrameAssembler(uint8_t v2SyncByte) : m_sync(v2SyncByte)
{
    setSyncByte(v2SyncByte);
}

void GprsFrameAssembler::setSyncByte(uint8_t v2SyncByte)
{
    m_sync = v2SyncByte;
    const char hi = upperHex(v2SyncByte >> 4);
    const char lo = upperHex(v2SyncByte);
    // The sync byte's two digits, twice: 0xEC gives "ECEC".
    m_hexHead = {hi, lo, hi, lo};
    reset();
}

void GprsFrameAssembler::reset()
{
    m_headMatched = 0;
    m_hex = false;
    m_nibble = -1;
    m_halfSync = false;
    m_fill = 0;
}

void GprsFrameAssembler::feed(ByteSpan data, std::vector<Frame64> &frames)
{
    for (const uint8_t c : data) {
        if (m_hex)
            readHex(c, frames);
        else
            readPlain(c, frames);
    }
}

void GprsFrameAssembler::dropHalfSync()
{
    if (m_halfSync) {
        m_halfSync = false;
        ++m_dropped;
    }
}

void GprsFrameAssembler::readPlain(uint8_t c, std::vector<Frame64> &frames)
{
    if (!betweenFrames()) {
        readStreamByte(c, frames);
        return;
    }
    // The head's characters are ASCII and the sync byte is not, so the characters of a broken
    // head can never belong to a frame: they are dropped and c is judged on its own.
    if (m_headMatched > 0 && static_cast<char>(c) != m_hexHead[m_headMatched]) {
        m_dropped += m_headMatched;
        m_headMatched = 0;
    }
    // m_headMatched is 0..3 here. After a mismatch c may itself open a new head: in "EECEC" the
    // first E is dropped and the rest matches.
    if (static_cast<char>(c) == m_hexHead[m_headMatched]) {
        dropHalfSync();
        if (++m_headMatched < m_hexHead.size())
            return;
        m_headMatched = 0;
        m_hex = true;
        // The head stands for the sync pair: the first call sets m_halfSync, the second turns it
        // into m_fill = 2, so 62 more bytes complete the frame.
        readStreamByte(m_sync, frames);
        readStreamByte(m_sync, frames);
        return;
    }
    readStreamByte(c, frames);
}

void GprsFrameAssembler::readHex(uint8_t c, std::vector<Frame64> &frames)
{
    if (isBlank(c))
        return;
    const int digit = core::hexDigitValue(static_cast<char>(c));
    if (digit < 0) {
        if (m_fill > 0 || m_nibble >= 0 || m_halfSync) {
            ++m_brokenHex;
            // A lone digit makes the text broken but is not counted as a byte: "ECECAx" adds 2
            // here.
            m_dropped += m_fill + (m_halfSync ? 1 : 0);
        }
        m_hex = false;
        m_nibble = -1;
        m_halfSync = false;
        m_fill = 0;
        readPlain(c, frames);
        return;
    }
    if (m_nibble < 0) {
        m_nibble = digit;
        return;
    }
    const auto byte = static_cast<uint8_t>(m_nibble << 4 | digit);
    m_nibble = -1;
    readStreamByte(byte, frames);
}

void GprsFrameAssembler::readStreamByte(uint8_t b, std::vector<Frame64> &frames)
{
    if (m_fill > 0) {
        m_frame.bytes[m_fill++] = b;
        if (m_fill == FRAME_V2_SIZE) {
            frames.push_back(m_frame);
            m_fill = 0;
        }
        return;
    }
    if (b != m_sync) {
        dropHalfSync();
        ++m_dropped;
        return;
    }
    if (!m_halfSync) {
        m_halfSync = true;
        return;
    }
    m_halfSync = false;
    m_frame.bytes[0] = m_sync;
    m_frame.bytes[1] = m_sync;
    m_fill = 2;
}

} // namespace devices
