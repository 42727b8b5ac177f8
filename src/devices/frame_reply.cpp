// Starting the replies in the reply buffers.
#include "devices/frame_reply.h"

#include <algorithm>

namespace devices {

// Turns a received request into the starting bytes of a reply; PrepareV2Reply has to run before
// StartV3Reply and StartQYReply, because those two copy whatever V2Reply holds at that moment,
// including a result already written there.
void PrepareV2Reply(FrameReplyBuffers &buffers, const FrameQueue72 &request)
{
    buffers.V2Reply = makeReplyRecord<Frame_V2>(request);
}

void PrepareUxaReply(FrameReplyBuffers &buffers, const FrameQueue72 &request)
{
    buffers.UxaWork = makeReplyRecord<Frame_Uxa>(request);
    buffers.UxaWork.frame.setResult(1);
}

void StartV3Reply(FrameReplyBuffers &buffers)
{
    auto &v3 = buffers.V3Reply;
    const auto &v2 = buffers.V2Reply;
    std::copy(v2.frame.bytes.begin(), v2.frame.bytes.end(), v3.frame.bytes.begin());
    v3.tail = v2.tail;
    v3.frame.setLengthCode(FRAME_V3_LENGTH_CODE);
}

void StartV3bReply(FrameReplyBuffers &buffers, const FrameQueue72 &request)
{
    auto &v3b = buffers.V3bReply;
    // Works on a copy because the request is const and makeReplyHead exchanges the ids in place.
    Frame64 head = request.frame;
    head.makeReplyHead();
    std::copy(head.bytes.begin(), head.bytes.end(), v3b.frame.bytes.begin());
    v3b.tail = request.tail;
}

void StartQYReply(FrameReplyBuffers &buffers)
{
    const auto record = buffers.V2Reply.toBytes();
    std::copy(record.begin(), record.end(), buffers.QYReply.bytes.begin());
}

} // namespace devices
