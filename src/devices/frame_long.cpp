// The long reply frames.
#include "devices/frame_long.h"

#include <algorithm>
#include <stdexcept>

namespace devices {

namespace {

// Builds, copies and checks the long reply frames. A frame is taken from raw bytes or gets its
// head from a 64-byte frame, then its data, and the CRC last, since it covers all bytes before it.
// The Frame_QY methods that take n pass through this check first, because n decides where the CRC
// lies in the fixed buffer.
void checkQyLength(size_t n)
{
    if (n > FRAME_QY_MAX_DATA)
        throw std::out_of_range("Frame_QY data of " + std::to_string(n) + " bytes");
}

template <class FrameT> std::optional<FrameT> copyFrame(ByteSpan bytes)
{
    // Longer input is accepted and the surplus ignored.
    if (bytes.size() < FrameT::SIZE)
        return std::nullopt;
    FrameT frame;
    std::copy_n(bytes.begin(), FrameT::SIZE, frame.bytes.begin());
    return frame;
}

} // namespace

std::optional<Frame_V3> Frame_V3::fromBytes(ByteSpan bytes)
{
    return copyFrame<Frame_V3>(bytes);
}

void Frame_V3::setHeadFrom(const Frame64 &v2Reply)
{
    copyHeadFrom(v2Reply);
    // Must follow the head copy, which would otherwise overwrite byte 2.
    setLengthCode(FRAME_V3_LENGTH_CODE);
}

std::optional<Frame_V3b> Frame_V3b::fromBytes(ByteSpan bytes)
{
    return copyFrame<Frame_V3b>(bytes);
}

void Frame_V3b::setHeadFromRequest(const Frame64 &request)
{
    copyHeadFrom(request);
    makeReplyHead();
}

size_t Frame_V3b::setJsonText(std::string_view text)
{
    // There is room for 281 - 28 = 253 bytes; longer text is cut there.
    const size_t count = std::min(text.size(), FRAME_V3B_CRC - FRAME_LONG_DATA);
    for (size_t i = 0; i < count; ++i)
        bytes[FRAME_LONG_DATA + i] = static_cast<uint8_t>(text[i]);
    return count;
}

uint8_t Frame_QY::lengthCodeFor(size_t n)
{
    // C++ division truncates toward zero like the device's: n below 8 still gives 64.
    const long code = (static_cast<long>(n) - 8) / 16 + 64;
    // For n = 100 this is 92 / 16 = 5, plus 64 gives 69.
    return static_cast<uint8_t>(code);
}

std::optional<Frame_QY> Frame_QY::fromBytes(ByteSpan bytes)
{
    // Makes sure that the length field at 32..33 can be read.
    if (bytes.size() < FRAME_QY_OVERHEAD)
        return std::nullopt;
    const size_t n = getLe16(bytes, FRAME_QY_DATA_LENGTH);
    if (n > FRAME_QY_MAX_DATA || bytes.size() < frameSize(n))
        return std::nullopt;
    Frame_QY frame;
    std::copy_n(bytes.begin(), frameSize(n), frame.bytes.begin());
    return frame;
}

void Frame_QY::setHeadFrom(const Frame64 &v2Reply, size_t n)
{
    checkQyLength(n);
    copyHeadFrom(v2Reply);
    setLengthCode(lengthCodeFor(n));
    bytes[FRAME_LONG_DATA] = 0;
    bytes[FRAME_LONG_DATA + 1] = 0;
    setDataLength(static_cast<uint16_t>(n));
}

uint32_t Frame_QY::crc(size_t n) const
{
    checkQyLength(n);
    // The CRC moves with the data: for n = 100 it starts at byte 136.
    return getBe32(bytes, FRAME_QY_DATA + n);
}

bool Frame_QY::checkCrc(size_t n) const
{
    checkQyLength(n);
    return CheckCrcTail(bytes, frameSize(n));
}

void Frame_QY::stampCrc(size_t n)
{
    checkQyLength(n);
    SetCrcTail(bytes, frameSize(n));
}

} // namespace devices
