// The receive rings V2FrameRing and UxaFrameRing (FrameRing, 1024 FrameQueue72 slots each),
// QueueFrame72, DequeueFrame72, QueueUxaFrame72, DequeueUxaFrame72, the pump's record
// FrameRecBuf and the frame pump ProcessFrameQueue (FrameRings).
// Window thread only: the GPRS socket and the MQTT receive events write the rings, the
// scheduler's pump and the Uxa handler empty them; nothing is locked.
//
// The waiting frames are the slots from the read index up to the write index. The CRC is
// tested first: a frame with a bad CRC is stored with status 3 and marks nothing. A good frame
// scans the waiting ones once: a waiting frame with the same CRC (bytes 60..63) makes the new
// one a duplicate (status 2) and ends the scan; before that, each waiting V2 frame of the same
// source id (bytes 8..11) becomes superseded (status 4). Waiting frames with a CRC error are
// neither matched nor marked, so they are still counted when taken out. Marked frames stay in
// the ring and are skipped when taken out. The Uxa ring marks no superseded frames and keeps
// no source byte.
// Unlike the original, a corrupted frame can no longer knock out a good frame of its device
// (by superseding it or by sharing its CRC bytes): the CRC test comes before the marking.
// At most 1023 frames wait (the write index never reaches the read index from behind); a
// frame that arrives while 1023 wait is refused, counted, and changes nothing in the ring.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "devices/frame_record.h"

namespace devices {

constexpr size_t FRAME_RING_SLOTS = 1024;

enum class FrameRingKind
{
    V2,
    Uxa,
};

class FrameRing
{
public:
    explicit FrameRing(FrameRingKind kind);

    // Stores the record's frame (bytes 0..63) with the status found, the channel, the marker 1,
    // the source byte (V2 ring only) and the reply address. True when the stored status is 0;
    // false also when the ring is full and the frame was refused.
    bool put(const FrameQueue72 &record, uint8_t channel);

    // Copies the oldest waiting record into out and frees its slot; false when none waits. The
    // Uxa ring leaves byte 67 of out as it was.
    bool take(FrameQueue72 &out);

    size_t waiting() const;
    bool empty() const { return m_read == m_write; }
    // Frames refused because 1023 were waiting.
    uint32_t refusedCount() const { return m_refused; }

    // The record in slot index (0..1023), for views and tests.
    const FrameQueue72 &slot(size_t index) const { return m_slots.at(index); }
    size_t readIndex() const { return m_read; }
    size_t writeIndex() const { return m_write; }

private:
    FrameRingKind m_kind;
    std::array<FrameQueue72, FRAME_RING_SLOTS> m_slots{};
    size_t m_write = 0;
    size_t m_read = 0;
    uint32_t m_refused = 0;
};

// Both receive rings and the pump's record: about 150 KB, keep it on the heap.
struct FrameRings
{
    FrameRing V2FrameRing{FrameRingKind::V2};
    FrameRing UxaFrameRing{FrameRingKind::Uxa};
    FrameQueue72 FrameRecBuf;

    bool QueueFrame72(const FrameQueue72 &record, uint8_t channel) { return V2FrameRing.put(record, channel); }
    bool DequeueFrame72(FrameQueue72 &out) { return V2FrameRing.take(out); }
    bool QueueUxaFrame72(const FrameQueue72 &record, uint8_t channel) { return UxaFrameRing.put(record, channel); }
    bool DequeueUxaFrame72(FrameQueue72 &out) { return UxaFrameRing.take(out); }

    // The frame pump: takes the V2 records one by one into FrameRecBuf and hands each to the
    // dispatcher (Handle_One_V2_Frame) until the ring is empty. An exception that escapes the
    // dispatcher ends the pass quietly; the frames behind it wait for the next pass.
    void ProcessFrameQueue(const std::function<void(const FrameQueue72 &)> &handleOneFrame);
};

} // namespace devices
