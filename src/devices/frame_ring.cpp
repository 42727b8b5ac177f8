// The receive rings and the frame pump.
#include "devices/frame_ring.h"

#include <algorithm>

#include "devices/crc32.h"

namespace devices {

namespace {

// Queues incoming frames in a fixed ring and hands them out oldest first. put classifies a frame
// against those still waiting and stores it even with a bad status; take copies it out with that
// status, and ProcessFrameQueue repeats this for the V2 ring until it is empty. put moves only the
// write index and take only the read index, so equal indexes mean empty and one slot stays unused
// to tell full from empty.
size_t nextSlot(size_t index)
{
    return (index + 1) % FRAME_RING_SLOTS;
}

bool sameBytes(const Frame64 &a, const Frame64 &b, size_t offset)
{
    return std::equal(a.bytes.begin() + offset, a.bytes.begin() + offset + 4, b.bytes.begin() + offset);
}

} // namespace

FrameRing::FrameRing(FrameRingKind kind) : m_kind(kind) {}

bool FrameRing::put(const FrameQueue72 &record, uint8_t channel)
{
    if (nextSlot(m_write) == m_read) {
        ++m_refused;
        return false;
    }

    // A frame with a bad CRC has no trustworthy source id or CRC bytes: it marks nothing.
    uint8_t status = record.frame.checkCrc() ? FRAME_STATUS_NEW : FRAME_STATUS_CRC_ERROR;
    for (size_t i = m_read; status == FRAME_STATUS_NEW && i != m_write; i = nextSlot(i)) {
        FrameQueue72 &waiting = m_slots[i];
        if (waiting.tail.status() == FRAME_STATUS_CRC_ERROR)
            continue;
        if (sameBytes(waiting.frame, record.frame, FRAME_V2_CRC)) {
            status = FRAME_STATUS_DUPLICATE;
            break;
        }
        // Marks set before a duplicate is found stay: with A and B waiting from one source, a
        // repeat of B supersedes A and is itself stored as a duplicate.
        if (m_kind == FrameRingKind::V2 && sameBytes(waiting.frame, record.frame, FRAME_SOURCE_ID))
            waiting.tail.setStatus(FRAME_STATUS_SUPERSEDED);
    }

    FrameQueue72 &slot = m_slots[m_write];
    slot.frame = record.frame;
    slot.tail.setStatus(status);
    slot.tail.setChannel(channel);
    slot.tail.setMarker(RECORD_MARKER);
    if (m_kind == FrameRingKind::V2)
        slot.tail.setSourceByte(record.tail.sourceByte());
    slot.tail.setReplyAddr(record.tail.replyAddr());
    m_write = nextSlot(m_write);
    return status == FRAME_STATUS_NEW;
}

bool FrameRing::take(FrameQueue72 &out)
{
    if (m_read == m_write)
        return false;
    const FrameQueue72 &slot = m_slots[m_read];
    if (m_kind == FrameRingKind::V2) {
        out = slot;
    } else {
        const uint8_t keptSourceByte = out.tail.sourceByte();
        out = slot;
        out.tail.setSourceByte(keptSourceByte);
    }
    m_read = nextSlot(m_read);
    return true;
}

size_t FrameRing::waiting() const
{
    // Adding the slot count first keeps the unsigned difference from going below zero after the
    // write index has wrapped: write 2 and read 1020 give (2 + 1024 - 1020) % 1024 = 6.
    return (m_write + FRAME_RING_SLOTS - m_read) % FRAME_RING_SLOTS;
}

void FrameRings::ProcessFrameQueue(const std::function<void(const FrameQueue72 &)> &handleOneFrame)
{
    try {
        while (DequeueFrame72(FrameRecBuf))
            handleOneFrame(FrameRecBuf);
    } catch (...) {
        // The dispatcher catches per frame; whatever still escapes ends this pass only.
    }
}

} // namespace devices
