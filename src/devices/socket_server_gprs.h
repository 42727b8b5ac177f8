// GprsSocketServer: the GPRS port ServerSocketGPRS (SocketGprsPort, 48002): each client's
// stream of 64-byte Frame_V2 frames, as bytes or as hex text, cut into frames across its TCP
// reads (GprsFrameAssembler) and every frame queued into the V2 ring with channel 10
// ("TCP_GPRS"), source byte 0 and the client's socket handle as reply address. Replies come
// back by handle through sendToClient (SendToClientSocket, server 2).
// Window thread; the ring is the window thread's too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "devices/frame_ring.h"
#include "devices/gprs_frame_assembler.h"
#include "devices/socket_server_base.h"

namespace devices {

class GprsSocketServer : public DeviceSocketServer
{
    Q_OBJECT

public:
    explicit GprsSocketServer(FrameRings &rings, QObject *parent = nullptr);

    // V2SyncByte of the protocol version; the streams of connected clients start afresh.
    void setV2SyncByte(uint8_t v2SyncByte);

    // Called after a read that queued frames (the scheduler's RxCountdown := 3).
    void setRxNotify(std::function<void()> notify) { m_rxNotify = std::move(notify); }

    // Frames queued since start (whatever status the ring gave them).
    uint64_t framesQueued() const { return m_framesQueued; }
    // Clients with a frame stream (bytes of an unfinished frame): none once all have gone.
    size_t streamCount() const { return m_streams.size(); }

protected:
    bool onClientConnect(uint32_t handle, IDeviceClient &client) override;
    void onClientRead(uint32_t handle, IDeviceClient &client) override;
    void onClientGone(uint32_t handle) override;

private:
    void ServerSocketGPRSAccept(IDeviceClient &client);
    void ServerSocketGPRSClientConnect(uint32_t handle, IDeviceClient &client);
    void ServerSocketGPRSClientRead(uint32_t handle, IDeviceClient &client);
    // A full ring refuses frames: one log line a second at most, with the count since the last.
    void logRefusals(uint32_t refusedBefore);

    FrameRings &m_rings;
    uint8_t m_sync = 0xEC;
    std::unordered_map<uint32_t, GprsFrameAssembler> m_streams;
    std::function<void()> m_rxNotify;
    uint64_t m_framesQueued = 0;
    uint32_t m_refusedUnlogged = 0;
    std::chrono::steady_clock::time_point m_refusedLogged{};
};

} // namespace devices
