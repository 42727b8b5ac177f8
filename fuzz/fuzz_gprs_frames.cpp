// The GPRS port's byte stream: frames found must not depend on how the reads split it.
// The first input byte picks the protocol's sync byte, the next one the read size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devices/gprs_frame_assembler.h"

namespace {

bool sameFrames(const std::vector<devices::Frame64> &a, const std::vector<devices::Frame64> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].bytes != b[i].bytes)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t sync = (data[0] & 1) != 0 ? 0xFC : 0xEC;
    const size_t step = data[1] % 70 + 1;
    const devices::ByteSpan stream(data + 2, size - 2);

    devices::GprsFrameAssembler whole(sync);
    std::vector<devices::Frame64> wholeFrames;
    whole.feed(stream, wholeFrames);

    devices::GprsFrameAssembler split(sync);
    std::vector<devices::Frame64> splitFrames;
    for (size_t at = 0; at < stream.size(); at += step)
        split.feed(stream.subspan(at, std::min(step, stream.size() - at)), splitFrames);

    if (!sameFrames(wholeFrames, splitFrames) || whole.pendingBytes() != split.pendingBytes() ||
        whole.droppedBytes() != split.droppedBytes() || whole.pendingBytes() > 63)
        std::abort();
    for (const auto &frame : wholeFrames) {
        if (frame.bytes[0] != sync || frame.bytes[1] != sync)
            std::abort();
    }
    return 0;
}
