// The receive rings: marks, order, wrap-around, a full ring and the frame pump.
#include "devices/frame_ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "frame_test_util.h"

using namespace devices;

namespace {

// A frame of the given source id; tag varies the data (and so the CRC).
FrameQueue72 frameFrom(uint32_t source, uint32_t tag, bool goodCrc = true, uint32_t replyAddr = 0x0A0B0C0D,
                       uint8_t sourceByte = 0x33)
{
    FrameQueue72 rec;
    rec.frame.setSync(0xEC);
    rec.frame.setLengthCode(0x40);
    rec.frame.setSourceId(source);
    // The tag goes into bytes 40..43 and has to be written before stampCrc, or even the good
    // frames would carry a wrong CRC.
    rec.frame.setLe32(40, tag);
    rec.frame.stampCrc();
    // Byte 63 is the last CRC byte, so flipping one bit spoils the CRC and leaves source id and
    // data as they were.
    if (!goodCrc)
        rec.frame.bytes[63] ^= 0x01;
    rec.tail.setStatus(0x77); // the writer's bytes 64..66 are not taken
    rec.tail.setChannel(0x77);
    rec.tail.setMarker(0x77);
    rec.tail.setSourceByte(sourceByte);
    rec.tail.setReplyAddr(replyAddr);
    return rec;
}

// Lists the marks of the waiting frames, oldest first, without taking them out. Equal indices mean
// an empty ring, and the modulo carries the walk from the last slot to slot 0.
std::vector<uint8_t> statuses(const FrameRing &ring)
{
    std::vector<uint8_t> out;
    for (size_t i = ring.readIndex(); i != ring.writeIndex(); i = (i + 1) % FRAME_RING_SLOTS)
        out.push_back(ring.slot(i).tail.status());
    return out;
}

// putResults holds what put returned for each queued frame at that moment. statuses is read after
// the last put, so it also shows marks that a later frame set on an earlier one.
struct RingCase
{
    const char *name;
    FrameRingKind kind;
    std::vector<FrameQueue72> queued;
    std::vector<bool> putResults;
    std::vector<uint8_t> statuses;
};

} // namespace

TEST(FrameRing, MarksDuplicatesCrcErrorsAndSupersededFrames)
{
    // The names give the device and the data: a1 and a2 share a source id but differ in tag and
    // CRC, while b1 comes from another device.
    const auto a1 = frameFrom(0x1001, 1);
    const auto a2 = frameFrom(0x1001, 2);
    const auto b1 = frameFrom(0x2002, 1);
    const auto a1Bad = frameFrom(0x1001, 1, false);
    const auto a3Bad = frameFrom(0x1001, 3, false);
    // Bytes 60..63 of a1 under other data: a duplicate whose CRC is wrong.
    auto sameCrcOtherSource = frameFrom(0x3003, 9);
    for (size_t i = 60; i < 64; ++i)
        sameCrcOtherSource.frame.bytes[i] = a1.frame.bytes[i];
    // a1 with a data byte damaged on the way: CRC bytes and source id intact, CRC wrong.
    auto a1Damaged = a1;
    a1Damaged.frame.bytes[45] ^= 0x10;

    // Status 0 is a new frame, 2 a duplicate, 3 a CRC error and 4 a frame superseded by a newer
    // one of the same source. The CRC is judged first, so a bad frame gets 3 even when it matches
    // a waiting one, and it neither supersedes others nor makes a later good copy a duplicate. In
    // a1, a2, a1 the last frame matches slot 0, although that is already marked 4, and a2 keeps
    // its 0.
    const RingCase cases[] = {
        {"one frame", FrameRingKind::V2, {a1}, {true}, {0}},
        {"two devices", FrameRingKind::V2, {a1, b1}, {true, true}, {0, 0}},
        {"duplicate of a waiting frame", FrameRingKind::V2, {a1, a1}, {true, false}, {0, 2}},
        {"crc error", FrameRingKind::V2, {a1Bad}, {false}, {3}},
        {"crc error over a duplicate", FrameRingKind::V2, {a1, sameCrcOtherSource}, {true, false}, {0, 3}},
        {"bad frame duplicating a waiting one is a crc error",
         FrameRingKind::V2,
         {a1Bad, a1Bad},
         {false, false},
         {3, 3}},
        {"newer frame supersedes the older", FrameRingKind::V2, {a1, b1, a2}, {true, true, true}, {4, 0, 0}},
        {"crc error supersedes nothing", FrameRingKind::V2, {a1, a3Bad}, {true, false}, {0, 3}},
        {"damaged copy of a waiting frame", FrameRingKind::V2, {a1, a1Damaged}, {true, false}, {0, 3}},
        {"good copy after a damaged one is new", FrameRingKind::V2, {a1Damaged, a1}, {false, true}, {3, 0}},
        {"newer frame leaves a waiting crc error", FrameRingKind::V2, {a3Bad, a2}, {false, true}, {3, 0}},
        {"newer frame supersedes past a crc error", FrameRingKind::V2, {a1, a3Bad, a2}, {true, false, true}, {4, 3, 0}},
        {"duplicate after a crc error", FrameRingKind::V2, {a1, a3Bad, a1}, {true, false, false}, {0, 3, 2}},
        {"scan stops at the duplicate", FrameRingKind::V2, {a1, a2, a1}, {true, true, false}, {4, 0, 2}},
        {"uxa ring marks no superseded frames", FrameRingKind::Uxa, {a1, a2}, {true, true}, {0, 0}},
        {"uxa ring marks duplicates", FrameRingKind::Uxa, {a1, a1}, {true, false}, {0, 2}},
        {"uxa ring marks crc errors", FrameRingKind::Uxa, {a1Bad}, {false}, {3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new ring for each case keeps frames of one case from being marked against those of
        // another.
        auto ring = std::make_unique<FrameRing>(c.kind);
        std::vector<bool> results;
        for (const auto &rec : c.queued)
            results.push_back(ring->put(rec, 10));
        // A false result does not mean that the frame was dropped. Duplicates and CRC errors still
        // take a slot, which is why statuses has an entry for them.
        EXPECT_EQ(results, c.putResults);
        EXPECT_EQ(statuses(*ring), c.statuses);
    }
}

// Marking looks only at slots between the read and write index. A repeat that arrives after its
// first copy was taken is therefore new again, and a reader that must not act twice has to
// remember past frames itself.
TEST(FrameRing, MarksOnlyWaitingFrames)
{
    auto ring = std::make_unique<FrameRing>(FrameRingKind::V2);
    FrameQueue72 out;
    ASSERT_TRUE(ring->put(frameFrom(0x1001, 1), 10));
    ASSERT_TRUE(ring->take(out));
    EXPECT_EQ(out.tail.status(), 0);
    // The same frame again after the first copy was taken out: not a duplicate here.
    EXPECT_TRUE(ring->put(frameFrom(0x1001, 1), 10));
    EXPECT_TRUE(ring->put(frameFrom(0x2002, 1), 10));
    EXPECT_EQ(statuses(*ring), (std::vector<uint8_t>{0, 0}));
}

TEST(FrameRing, StoresTheRecordBytes)
{
    auto v2 = std::make_unique<FrameRing>(FrameRingKind::V2);
    const auto rec = frameFrom(0x1001, 1, true, 0x12345678, 0x5A);
    ASSERT_TRUE(v2->put(rec, 9));
    FrameQueue72 out;
    ASSERT_TRUE(v2->take(out));
    const auto raw = out.toBytes();
    // put writes status, channel and marker itself: 00, the 9 passed in, and 01 in place of the
    // writer's 0x77. Source byte and reply address come from the writer's record.
    EXPECT_EQ(devicestest::spaced(std::span(raw).subspan(64)), "00 09 01 5A 78 56 34 12");
    EXPECT_EQ(out.frame.bytes, rec.frame.bytes);

    // The Uxa ring keeps no source byte and leaves the reader's byte 67.
    auto uxa = std::make_unique<FrameRing>(FrameRingKind::Uxa);
    ASSERT_TRUE(uxa->put(rec, 9));
    EXPECT_EQ(uxa->slot(0).tail.sourceByte(), 0);
    FrameQueue72 uxaOut;
    // 0xC3 is set before the take to show that it survives. A reader that reuses one record for
    // this ring must not treat byte 67 as part of the frame just taken.
    uxaOut.tail.setSourceByte(0xC3);
    ASSERT_TRUE(uxa->take(uxaOut));
    const auto uxaRaw = uxaOut.toBytes();
    EXPECT_EQ(devicestest::spaced(std::span(uxaRaw).subspan(64)), "00 09 01 C3 78 56 34 12");
}

// The record still holds its earlier content after a failed take, so a caller has to test the
// result before using it, or it would handle an old frame again.
TEST(FrameRing, TakeFromAnEmptyRingLeavesTheRecord)
{
    auto ring = std::make_unique<FrameRing>(FrameRingKind::V2);
    FrameQueue72 out = frameFrom(0x1001, 5);
    const auto before = out.toBytes();
    EXPECT_FALSE(ring->take(out));
    EXPECT_EQ(out.toBytes(), before);
}

// One of the 1024 slots stays free, because with all of them filled the read and write index would
// be equal, which is how an empty ring looks. Each frame has its own source id here, so none is
// superseded and all come out with status 0.
TEST(FrameRing, Holds1023FramesInOrderAndRefusesTheNext)
{
    auto ring = std::make_unique<FrameRing>(FrameRingKind::V2);
    for (uint32_t i = 0; i < 1023; ++i)
        ASSERT_TRUE(ring->put(frameFrom(i, i), 10)) << i;
    EXPECT_EQ(ring->waiting(), 1023u);

    const auto lastSlotBefore = ring->slot(1022).toBytes();
    const auto firstSlotBefore = ring->slot(0).toBytes();
    // Same source as the oldest: refused before anything is marked.
    EXPECT_FALSE(ring->put(frameFrom(0, 5000), 10));
    // Had the refused frame been scanned first, slot 0 would now be marked 4 in favour of a frame
    // that was never stored. The unchanged bytes of the oldest and newest slot rule that out.
    EXPECT_EQ(ring->refusedCount(), 1u);
    EXPECT_EQ(ring->waiting(), 1023u);
    EXPECT_EQ(ring->slot(0).toBytes(), firstSlotBefore);
    EXPECT_EQ(ring->slot(1022).toBytes(), lastSlotBefore);

    FrameQueue72 out;
    for (uint32_t i = 0; i < 1023; ++i) {
        ASSERT_TRUE(ring->take(out));
        ASSERT_EQ(out.frame.sourceId(), i);
        ASSERT_EQ(out.tail.status(), 0);
    }
    EXPECT_FALSE(ring->take(out));
    EXPECT_TRUE(ring->empty());

    // Room again after the pass.
    EXPECT_TRUE(ring->put(frameFrom(7, 7), 10));
}

// The ring gains one frame a round until 1021 are left after a round, and from then on two go in
// and two come out. That makes 1021 * 3 + 479 * 2 = 4021 frames, so the write index passes the end
// three times.
TEST(FrameRing, WrapsAroundAt1024)
{
    auto ring = std::make_unique<FrameRing>(FrameRingKind::V2);
    FrameQueue72 out;
    uint32_t next = 0;
    uint32_t expected = 0;
    // Three frames in, two out, until the indices have wrapped several times.
    for (int round = 0; round < 1500; ++round) {
        // The check on waiting keeps put from being called on a full ring, so refusedCount must
        // still be 0 at the end.
        for (int k = 0; k < 3 && ring->waiting() < 1023; ++k, ++next)
            ASSERT_TRUE(ring->put(frameFrom(next, next), 10));
        // take stands in the loop condition, so expected moves on only after a frame was really
        // taken.
        for (int k = 0; k < 2 && ring->take(out); ++k, ++expected)
            ASSERT_EQ(out.frame.sourceId(), expected);
    }
    while (ring->take(out))
        ASSERT_EQ(out.frame.sourceId(), expected++);
    EXPECT_EQ(expected, next);
    EXPECT_GT(next, 3u * FRAME_RING_SLOTS);
    EXPECT_EQ(ring->refusedCount(), 0u);
}

TEST(FrameRing, DuplicateScanCrossesTheWrap)
{
    auto ring = std::make_unique<FrameRing>(FrameRingKind::V2);
    FrameQueue72 out;
    // Putting and taking 1020 frames moves both indices to 1020 and leaves the ring empty, so the
    // next six frames lie across the end of the slots.
    for (uint32_t i = 0; i < 1020; ++i) {
        ASSERT_TRUE(ring->put(frameFrom(i, i), 10));
        ASSERT_TRUE(ring->take(out));
    }
    // Waiting frames in slots 1020..1023 and 0..1.
    for (uint32_t i = 0; i < 6; ++i)
        ASSERT_TRUE(ring->put(frameFrom(0x9000 + i, i), 10));
    // 1020 + 6 = 1026 puts, and 1026 - 1024 = 2.
    EXPECT_EQ(ring->writeIndex(), 2u);
    EXPECT_FALSE(ring->put(frameFrom(0x9001, 1), 10)); // duplicate of slot 1021
    EXPECT_TRUE(ring->put(frameFrom(0x9005, 77), 10)); // supersedes slot 1 (after the wrap)
    EXPECT_EQ(ring->slot(1).tail.status(), 4);
    // The duplicate was stored in slot 2 although put returned false. The frame that supersedes
    // slot 1 went into slot 3.
    EXPECT_EQ(ring->slot(2).tail.status(), 2);
}

// The pump hands over duplicates as well, so the handler has to look at the status. What it gets
// is FrameRecBuf itself, which is filled again for the next frame, so anything needed later must
// be copied, as seen does here.
TEST(FrameRings, PumpHandsEveryFrameInOrderThroughFrameRecBuf)
{
    auto rings = std::make_unique<FrameRings>();
    ASSERT_TRUE(rings->QueueFrame72(frameFrom(1, 1), 10));
    ASSERT_TRUE(rings->QueueFrame72(frameFrom(2, 1), 9));
    ASSERT_FALSE(rings->QueueFrame72(frameFrom(2, 1), 9));
    std::vector<std::pair<uint32_t, uint8_t>> seen;
    rings->ProcessFrameQueue([&](const FrameQueue72 &rec) {
        EXPECT_EQ(&rec, &rings->FrameRecBuf);
        seen.emplace_back(rec.frame.sourceId(), rec.tail.status());
    });
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint8_t>>{{1, 0}, {2, 0}, {2, 2}}));
    EXPECT_TRUE(rings->V2FrameRing.empty());
}

// The tag is read back from bytes 40..43, where frameFrom put it. If the bad frame could
// supersede, the good one with tag 1 would arrive with status 4 instead of 0.
TEST(FrameRings, BadCrcFrameLeavesTheWaitingFrameOfItsDeviceDeliverable)
{
    auto rings = std::make_unique<FrameRings>();
    ASSERT_TRUE(rings->QueueFrame72(frameFrom(0x1001, 1), 10));
    ASSERT_FALSE(rings->QueueFrame72(frameFrom(0x1001, 2, false), 10));
    std::vector<std::pair<uint32_t, uint8_t>> seen;
    rings->ProcessFrameQueue(
        [&](const FrameQueue72 &rec) { seen.emplace_back(getLe32(rec.frame.bytes, 40), rec.tail.status()); });
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint8_t>>{{1, 0}, {2, 3}}));
}

// A frame leaves the ring before its handler runs. When the handler throws on frame 2, that frame
// is gone and is not offered again, frame 3 stays waiting, and the next pass goes on from there.
TEST(FrameRings, PumpEndsThePassOnAnEscapedException)
{
    auto rings = std::make_unique<FrameRings>();
    for (uint32_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(rings->QueueFrame72(frameFrom(i, i), 10));
    std::vector<uint32_t> seen;
    auto handler = [&](const FrameQueue72 &rec) {
        seen.push_back(rec.frame.sourceId());
        // The size test limits the throw to the first meeting with frame 2. If the pump delivered
        // it a second time, seen would show the extra 2 instead of another exception.
        if (rec.frame.sourceId() == 2 && seen.size() == 2)
            throw std::runtime_error("dispatcher fault");
    };
    EXPECT_NO_THROW(rings->ProcessFrameQueue(handler));
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(rings->V2FrameRing.waiting(), 1u);
    rings->ProcessFrameQueue(handler);
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(FrameRings, UxaRingIsSeparate)
{
    auto rings = std::make_unique<FrameRings>();
    ASSERT_TRUE(rings->QueueUxaFrame72(frameFrom(1, 1), 9));
    FrameQueue72 out;
    // A frame queued for one ring must not come out of the other, so the V2 side finds nothing
    // although a frame is waiting.
    EXPECT_FALSE(rings->DequeueFrame72(out));
    ASSERT_TRUE(rings->DequeueUxaFrame72(out));
    EXPECT_EQ(out.frame.sourceId(), 1u);
    EXPECT_EQ(out.tail.channel(), 9);
}
