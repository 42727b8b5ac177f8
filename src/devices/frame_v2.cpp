// The 64-byte device frames.
#include "devices/frame_v2.h"

#include <algorithm>

namespace devices {

// Holds the parts of the 64-byte frames that need more than a plain accessor: the sync bytes of
// the protocol version, the copy from a received byte block, and the push head, which both frame
// families build through setPushHeadBytes.
ProtocolHeads ProtocolHeads::forVersion(bool version1)
{
    ProtocolHeads heads;
    if (version1) {
        heads.V2SyncByte = 0xFC;
        heads.UxaSyncByte = 0xFE;
    }
    return heads;
}

std::optional<Frame64> Frame64::fromBytes(ByteSpan bytes)
{
    if (bytes.size() < FRAME_V2_SIZE)
        return std::nullopt;
    Frame64 frame;
    std::copy_n(bytes.begin(), FRAME_V2_SIZE, frame.bytes.begin());
    return frame;
}

namespace {

void setPushHeadBytes(Frame64 &frame, uint8_t sync, uint32_t deviceId, uint8_t seq, uint8_t deviceType)
{
    // Bytes from 23 on keep their values, so the command and data of an earlier push remain until
    // the caller overwrites them.
    frame.setSync(sync);
    frame.setLengthCode(FRAME_V2_LENGTH_CODE);
    frame.setSeq(seq);
    frame.setDestId(deviceId);
    frame.setSourceId(PUSH_SOURCE_ID);
    frame.setHeaderBytes(PUSH_HEADER_BYTES);
    frame.setDeviceType(deviceType);
    frame.setLanguage(0);
}

} // namespace

void Frame_V2::setPushHead(uint8_t v2Sync, uint32_t deviceId, uint8_t seq)
{
    setPushHeadBytes(*this, v2Sync, deviceId, seq, V2_PUSH_DEVICE_TYPE);
}

void Frame_Uxa::setPushHead(uint8_t uxaSync, uint32_t deviceId)
{
    setPushHeadBytes(*this, uxaSync, deviceId, 0, UXA_PUSH_DEVICE_TYPE);
}

} // namespace devices
