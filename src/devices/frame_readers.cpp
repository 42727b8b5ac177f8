// The field readers of received frames.
#include "devices/frame_readers.h"

#include <utility>

namespace devices {

namespace {

// The byte forms read only whole frames.
std::optional<Frame64> wholeFrame(ByteSpan bytes)
{
    return Frame64::fromBytes(bytes);
}

// Gives the raw-byte overloads their common shape: copy a whole frame, or return no value when the
// bytes are too few, then run the typed reader on the copy. The result type follows from what the
// reader returns.
template <class Reader>
auto readWhole(ByteSpan bytes, Reader reader) -> std::optional<decltype(reader(std::declval<const Frame64 &>()))>
{
    const auto frame = wholeFrame(bytes);
    if (!frame)
        return std::nullopt;
    return reader(*frame);
}

} // namespace

uint8_t GetFrameSeq(const Frame64 &frame)
{
    return frame.seq();
}

std::optional<uint8_t> GetFrameSeq(ByteSpan frame)
{
    // The lambda is needed because GetFrameSeq is overloaded: its bare name could not be passed as
    // the reader. Inside, the Frame64 argument selects the typed form, so the call does not come
    // back here.
    return readWhole(frame, [](const Frame64 &f) { return GetFrameSeq(f); });
}

uint32_t GetFrameDevId(const Frame64 &frame)
{
    return frame.sourceId();
}

std::optional<uint32_t> GetFrameDevId(ByteSpan frame)
{
    return readWhole(frame, [](const Frame64 &f) { return GetFrameDevId(f); });
}

uint32_t GetFrameTransNo(const Frame64 &frame)
{
    return frame.transNo();
}

std::optional<uint32_t> GetFrameTransNo(ByteSpan frame)
{
    return readWhole(frame, [](const Frame64 &f) { return GetFrameTransNo(f); });
}

std::string GetFrameCardNo(const Frame64 &frame)
{
    // The digits follow the byte order of the frame and keep leading zeros: 01 23 45 67 89 gives
    // "0123456789".
    return hexText(frame.span().subspan(FRAME_CARD_NO, FRAME_CARD_NO_BYTES));
}

std::optional<std::string> GetFrameCardNo(ByteSpan frame)
{
    return readWhole(frame, [](const Frame64 &f) { return GetFrameCardNo(f); });
}

std::string GetFrameCardCheck(const Frame64 &frame)
{
    // Not swapped like the little-endian words: bytes 12 34 give "1234", while GetFrameWord37
    // would read the same pair as 0x3412.
    return hexText(frame.span().subspan(FRAME_CARD_CHECK, 2));
}

std::optional<std::string> GetFrameCardCheck(ByteSpan frame)
{
    return readWhole(frame, [](const Frame64 &f) { return GetFrameCardCheck(f); });
}

uint16_t GetFrameWord37(const Frame64 &frame)
{
    return frame.le16(37);
}

std::optional<uint16_t> GetFrameWord37(ByteSpan frame)
{
    return readWhole(frame, [](const Frame64 &f) { return GetFrameWord37(f); });
}

uint16_t GetFrameWord39(const Frame64 &frame)
{
    return frame.le16(39);
}

std::optional<uint16_t> GetFrameWord39(ByteSpan frame)
{
    return readWhole(frame, [](const Frame64 &f) { return GetFrameWord39(f); });
}

std::string GetFrameCodeTail(const Frame64 &frame)
{
    return hexText(frame.span().subspan(FRAME_CODE_TAIL, FRAME_CODE_TAIL_BYTES));
}

std::optional<std::string> GetFrameCodeTail(ByteSpan frame)
{
    return readWhole(frame, [](const Frame64 &f) { return GetFrameCodeTail(f); });
}

std::string GetReplyAddrText(const RecordTail &tail)
{
    return tail.replyAddrText();
}

std::optional<std::string> GetReplyAddrText(ByteSpan record)
{
    // The address lies behind the 64 frame bytes, so readWhole does not serve here; a bare frame
    // without its tail gives no value.
    const auto whole = FrameQueue72::fromBytes(record);
    if (!whole)
        return std::nullopt;
    return GetReplyAddrText(*whole);
}

} // namespace devices
