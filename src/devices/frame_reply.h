// The reply buffers of the frame handlers (FrameReplyBuffers: V2Reply, V3Reply, V3bReply,
// QYReply, V2Push, UxaWork, UxaPush) and the steps that start a reply from a request.
// A reply starts as the received frame with the destination and source ids exchanged and bit 0
// of byte 17 cleared; the handler writes the result (byte 28) and the bytes its command names,
// every other byte keeps its value. The buffers are never cleared between replies.
// Window thread only.
#pragma once

#include "devices/frame_long.h"
#include "devices/frame_record.h"
#include "devices/frame_v2.h"

namespace devices {

// About 3 KB; owned by whatever owns the handlers.
struct FrameReplyBuffers
{
    FrameRecord<Frame_V2> V2Reply;   // 72: the reply and the request's record bytes
    FrameRecord<Frame_V3> V3Reply;   // 298; record byte 291 is the long frame's send mark
    FrameRecord<Frame_V3b> V3bReply; // 293
    Frame_QY QYReply;                // 2096
    FrameRecord<Frame_V2> V2Push;    // 72: pushes to V2 devices (68..71 the reply address)
    FrameRecord<Frame_Uxa> UxaWork;  // 72: Uxa replies
    FrameRecord<Frame_Uxa> UxaPush;  // 72: Uxa pushes
};

// A reply record made from a request record: all 72 bytes, then the reply head.
template <class FrameT> FrameRecord<FrameT> makeReplyRecord(const FrameQueue72 &request)
{
    FrameRecord<FrameT> reply{FrameT(request.frame), request.tail};
    reply.frame.makeReplyHead();
    return reply;
}

// V2Reply := the request with the reply head.
void PrepareV2Reply(FrameReplyBuffers &buffers, const FrameQueue72 &request);

// UxaWork := the request with the reply head, and result byte 28 := 1.
void PrepareUxaReply(FrameReplyBuffers &buffers, const FrameQueue72 &request);

// V3Reply bytes 0..63 := V2Reply's frame, its record bytes := V2Reply's, byte 2 := 201; the
// bytes from 64 to 289 keep their values.
void StartV3Reply(FrameReplyBuffers &buffers);

// V3bReply bytes 0..63 := the request with the reply head, its record bytes := the request's;
// byte 2 keeps the received value; the bytes from 64 to 284 keep their values.
void StartV3bReply(FrameReplyBuffers &buffers, const FrameQueue72 &request);

// QYReply bytes 0..71 := V2Reply (frame and record bytes); the rest keeps its values.
void StartQYReply(FrameReplyBuffers &buffers);

} // namespace devices
