// The GPRS port.
#include "devices/socket_server_gprs.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/order_trace.h"
#include "devices/channel_code.h"

namespace devices {

namespace {

// Cuts the byte stream of each GPRS client into 64-byte frames and queues them in the receive
// ring. Connecting creates an assembler under the client's handle, each read feeds it, and the
// client's going erases it, so a frame split over several reads is completed by a later one. After
// a read the refused frames are counted and logged, and the notify callback runs once for the
// whole batch.
constexpr size_t READ_CHUNK = 4096;

} // namespace

GprsSocketServer::GprsSocketServer(FrameRings &rings, QObject *parent) : DeviceSocketServer(parent), m_rings(rings) {}

void GprsSocketServer::setV2SyncByte(uint8_t v2SyncByte)
{
    m_sync = v2SyncByte;
    // m_sync reaches only assemblers made later, so those already in the map are set one by one.
    for (auto &[handle, stream] : m_streams)
        stream.setSyncByte(v2SyncByte);
}

bool GprsSocketServer::onClientConnect(uint32_t handle, IDeviceClient &client)
{
    ServerSocketGPRSAccept(client);
    ServerSocketGPRSClientConnect(handle, client);
    return true;
}

void GprsSocketServer::onClientRead(uint32_t handle, IDeviceClient &client)
{
    ServerSocketGPRSClientRead(handle, client);
}

void GprsSocketServer::onClientGone(uint32_t handle)
{
    // A frame begun by a client that has gone is dropped with its stream; what of its bytes
    // was never a frame is logged.
    const auto stream = m_streams.find(handle);
    if (stream == m_streams.end())
        return;
    const uint64_t dropped = stream->second.droppedBytes();
    const size_t unfinished = stream->second.pendingBytes();
    if (dropped != 0 || unfinished != 0)
        core::WriteLog(core::LogKind::Main, "GPRS " + hex8(handle) + " gone: " + std::to_string(dropped) +
                                                " bytes outside frames, " + std::to_string(unfinished) +
                                                " bytes of an unfinished frame");
    m_streams.erase(stream);
}

void GprsSocketServer::ServerSocketGPRSAccept(IDeviceClient &client)
{
    core::WriteLog(core::LogKind::Main, "Accept:" + client.peerText() + " TCP GPRS");
}

void GprsSocketServer::ServerSocketGPRSClientConnect(uint32_t handle, IDeviceClient &client)
{
    // Replaces a stream left under a reused handle, so that its half frame is not joined to the
    // new client's bytes.
    m_streams.insert_or_assign(handle, GprsFrameAssembler(m_sync));
    core::WriteLog(core::LogKind::Main, "Connect:" + client.peerText());
}

void GprsSocketServer::ServerSocketGPRSClientRead(uint32_t handle, IDeviceClient &client)
{
    auto stream = m_streams.find(handle);
    if (stream == m_streams.end())
        stream = m_streams.emplace(handle, GprsFrameAssembler(m_sync)).first;

    std::vector<Frame64> frames;
    uint8_t chunk[READ_CHUNK];
    size_t got = 0;
    // Reads until the client has nothing more. Of 150 raw bytes of valid frames, two frames come
    // out and 22 bytes wait in the stream for the next read.
    while ((got = client.read(reinterpret_cast<char *>(chunk), READ_CHUNK)) > 0)
        stream->second.feed(ByteSpan(chunk, static_cast<size_t>(got)), frames);

    const uint32_t refusedBefore = m_rings.V2FrameRing.refusedCount();
    for (const Frame64 &frame : frames) {
        FrameQueue72 record;
        record.frame = frame;
        record.tail.setSourceByte(0);
        record.tail.setReplyAddr(handle);
        if (frame.bytes[26] == 3 && core::orderTraceOn()) {
            char serial[12];
            std::snprintf(serial, sizeof serial, "%08X", frame.sourceId());
            core::orderTrace("devin", serial);
        }
        m_rings.QueueFrame72(record, channelByte(ChannelCode::TcpGprs));
        ++m_framesQueued;
    }
    logRefusals(refusedBefore);
    if (!frames.empty())
        noteFrame(handle);
    // Runs after the loop, so the receiver finds the whole batch already handed to the ring.
    if (!frames.empty() && m_rxNotify)
        m_rxNotify();
}

void GprsSocketServer::logRefusals(uint32_t refusedBefore)
{
    // Unsigned subtraction stays right when the counter wraps: from 4294967295 to 1 is 2.
    const uint32_t refused = m_rings.V2FrameRing.refusedCount() - refusedBefore;
    if (refused == 0)
        return;
    m_refusedUnlogged += refused;
    const auto now = std::chrono::steady_clock::now();
    // A zero time means nothing was logged yet, so the first refusal is logged at once. If 5 are
    // refused at 0 s, 3 at 0.4 s and 2 at 1.2 s, the lines say 5 and then 5. A count held back
    // waits for the next refusal, as no timer writes it.
    if (m_refusedLogged != std::chrono::steady_clock::time_point{} && now - m_refusedLogged < std::chrono::seconds(1))
        return;
    core::WriteLog(core::LogKind::Main, "V2 receive ring full: " + std::to_string(m_refusedUnlogged) +
                                            " frames refused (" + std::to_string(m_rings.V2FrameRing.refusedCount()) +
                                            " in all)");
    m_refusedUnlogged = 0;
    m_refusedLogged = now;
}

} // namespace devices
