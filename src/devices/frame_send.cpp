// The send routines of the reply buffers.
#include "devices/frame_send.h"

#include <exception>

#include "core/log.h"
#include "devices/channel_code.h"

namespace devices {

namespace {

// Finishes a reply or push already built in the buffers and passes it to the link its channel
// names. Each public routine stamps the CRC into its own buffer and calls route, which picks the
// sink call; the address comes from that buffer's record bytes, except for the QY reply, where the
// caller supplies it. The handler must have written its last byte before the send, since the CRC
// covers the frame as it stands then. Link failures end in the log and are not reported to the
// caller.
constexpr uint8_t LAST_SERIAL_CHANNEL = 4;
constexpr uint8_t LAST_CTRL_LINE_CHANNEL = 8;
constexpr uint8_t LAST_LONG_CHANNEL = 10; // long replies and Uxa frames have no route on 11

void logSendFailure(const char *logName, const std::string &message)
{
    core::WriteLog(core::LogKind::Data, std::string(logName) + " " + message);
}

} // namespace

FrameSender::FrameSender(FrameReplyBuffers &buffers, IFrameReplySink &sink) : m_buffers(buffers), m_sink(sink) {}

void FrameSender::route(ByteSpan frame, const std::string &addrText, uint8_t channel, uint8_t lastChannel,
                        std::string_view wifiKind, const char *logName)
{
    // lastChannel is the caller's limit: with 10, a V3 reply on channel 11 stops here, while a V2
    // reply passes and reaches the MqttGprs case.
    if (channel == 0 || channel > lastChannel)
        return;
    try {
        if (channel <= LAST_SERIAL_CHANNEL)
            return;
        if (channel <= LAST_CTRL_LINE_CHANNEL) {
            m_sink.sendToControllerLine(channel - LAST_SERIAL_CHANNEL, frame);
            return;
        }
        switch (static_cast<ChannelCode>(channel)) {
        case ChannelCode::TcpWifi:
            m_sink.sendToDevice(hexText(frame), addrText, wifiKind);
            break;
        case ChannelCode::TcpGprs: {
            uint32_t handle = 0;
            // The sink finds a socket by its numeric handle, so the hex text is turned back into
            // the number; text that does not parse is logged and nothing is sent.
            if (!parseHex8(addrText, handle)) {
                logSendFailure(logName, "'" + addrText + "' is not a valid reply address");
                return;
            }
            m_sink.sendToClientSocket(SOCKET_SERVER_GPRS, handle, frame);
            break;
        }
        case ChannelCode::MqttGprs:
            m_sink.sendToDevice(hexText(frame), addrText, SEND_KIND_DATA1);
            break;
        default:
            break;
        }
    } catch (const std::exception &e) {
        logSendFailure(logName, e.what());
    } catch (...) {
        logSendFailure(logName, "unknown error");
    }
}

void FrameSender::Send_Frame_V2(int32_t /*slot*/, uint8_t /*command*/, bool /*repeat*/, uint8_t channel)
{
    auto &reply = m_buffers.V2Reply;
    reply.frame.stampCrc();
    // Only the frame's span is passed on; the record bytes behind it supply the address and are
    // not transmitted.
    route(reply.frame.span(), reply.tail.replyAddrText(), channel, channelByte(ChannelCode::MqttGprs), SEND_KIND_DATA2,
          "Send_Frame_V2");
}

void FrameSender::Send_Frame_V3(uint8_t channel)
{
    auto &reply = m_buffers.V3Reply;
    reply.frame.stampCrc();
    route(reply.frame.span(), reply.tail.replyAddrText(), channel, LAST_LONG_CHANNEL, SEND_KIND_DATA2, "Send_Frame_V3");
}

void FrameSender::Send_Frame_V3b(uint8_t channel)
{
    auto &reply = m_buffers.V3bReply;
    reply.frame.stampCrc();
    // V3b failures are logged under the V3 name.
    route(reply.frame.span(), reply.tail.replyAddrText(), channel, LAST_LONG_CHANNEL, SEND_KIND_DATA2, "Send_Frame_V3");
}

void FrameSender::Send_Frame_QY(const std::string &addrText, size_t n, uint8_t channel)
{
    // Checked before stamping, because n decides where the CRC is written; a refused block leaves
    // QYReply unchanged.
    if (n > FRAME_QY_MAX_DATA) {
        logSendFailure("Send_Frame_QY", "block of " + std::to_string(n) + " bytes above 2048");
        return;
    }
    auto &reply = m_buffers.QYReply;
    reply.stampCrc(n);
    // Sends just the used part of the buffer: n = 100 gives 140 bytes, CRC included.
    route(reply.span().first(Frame_QY::frameSize(n)), addrText, channel, LAST_LONG_CHANNEL, SEND_KIND_DATA2,
          "Send_Frame_QY");
}

void FrameSender::Send_Frame_Uxa(uint8_t channel)
{
    auto &reply = m_buffers.UxaWork;
    reply.frame.stampCrc();
    route(reply.frame.span(), reply.tail.replyAddrText(), channel, LAST_LONG_CHANNEL, SEND_KIND_UXA, "Send_Frame_Uxa");
}

void FrameSender::Push_Frame_Uxa(uint8_t channel)
{
    auto &push = m_buffers.UxaPush;
    push.frame.stampCrc();
    route(push.frame.span(), push.tail.replyAddrText(), channel, LAST_LONG_CHANNEL, SEND_KIND_UXA, "Push_Frame_Uxa");
}

void FrameSender::Push_Frame_V2(uint8_t channel)
{
    auto &push = m_buffers.V2Push;
    push.frame.stampCrc();
    route(push.frame.span(), push.tail.replyAddrText(), channel, channelByte(ChannelCode::MqttGprs), SEND_KIND_DATA2,
          "Push_Frame_V2");
}

} // namespace devices
