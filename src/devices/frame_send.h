// FrameSender: the send routines Send_Frame_V2, Send_Frame_V3, Send_Frame_V3b, Send_Frame_QY,
// Send_Frame_Uxa, Push_Frame_Uxa and Push_Frame_V2 over the reply buffers. Each stamps the CRC
// into its buffer and routes the frame by channel code through an IFrameReplySink:
//   1..4   serial ports: none is opened, nothing is sent
//   5..8   controller line 1..4, raw bytes
//   9      SendToDevice, hex text, kind "DATA2" ("UXA" for the Uxa frames)
//   10     the GPRS port's client whose socket handle is the reply address
//   11     SendToDevice, kind "DATA1": Frame_V2 only (replies and pushes)
//   other  nothing
// A failure of the link is logged (log kind 2, "Send_Frame_V2 " + message) and ends the send.
// Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/frame_reply.h"
#include "devices/frame_reply_sink.h"

namespace devices {

class FrameSender
{
public:
    FrameSender(FrameReplyBuffers &buffers, IFrameReplySink &sink);

    // V2Reply, 64 bytes, address from its record bytes. Only the channel decides anything.
    void Send_Frame_V2(int32_t slot, uint8_t command, bool repeat, uint8_t channel);
    // V3Reply (290 bytes) and V3bReply (285 bytes), channels 1..10, address from their record
    // bytes.
    void Send_Frame_V3(uint8_t channel);
    void Send_Frame_V3b(uint8_t channel);
    // The first 40 + n bytes of QYReply (CRC over 0..35+n), channels 1..10, to the address
    // text given. n above 2048, or an address that is not eight hex digits, sends nothing.
    void Send_Frame_QY(const std::string &addrText, size_t n, uint8_t channel);
    // UxaWork and UxaPush, 64 bytes, channels 1..10, kind "UXA" on channel 9.
    void Send_Frame_Uxa(uint8_t channel);
    void Push_Frame_Uxa(uint8_t channel);
    // V2Push, 64 bytes, routed as Send_Frame_V2.
    void Push_Frame_V2(uint8_t channel);

private:
    void route(ByteSpan frame, const std::string &addrText, uint8_t channel, uint8_t lastChannel,
               std::string_view wifiKind, const char *logName);

    FrameReplyBuffers &m_buffers;
    IFrameReplySink &m_sink;
};

} // namespace devices
