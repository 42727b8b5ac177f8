// Queue, CRC check and dequeue of a 64-byte V2 frame through the receive ring, as the GPRS
// socket and the frame pump do it for every device frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "devices/crc32.h"
#include "devices/frame_ring.h"

namespace {

std::vector<devices::FrameQueue72> deviceFrames(size_t count)
{
    std::vector<devices::FrameQueue72> records(count);
    for (size_t i = 0; i < count; ++i) {
        devices::Frame64 &frame = records[i].frame;
        frame.setSync(0xEC);
        frame.set(2, 0x40);
        frame.setSeq(static_cast<uint8_t>(i));
        frame.setSourceId(0x1A2B0000u + static_cast<uint32_t>(i));
        frame.setCommand(3);
        frame.setSubCommand(1);
        frame.stampCrc();
    }
    return records;
}

void BM_QueueCheckDequeueV2Frame(benchmark::State &state)
{
    devices::InitCrc32Table();
    const std::vector<devices::FrameQueue72> records = deviceFrames(1000);
    devices::FrameRing ring(devices::FrameRingKind::V2);
    devices::FrameQueue72 out;
    size_t next = 0;
    for (auto _ : state) {
        const bool queued = ring.put(records[next], 10);
        const bool taken = ring.take(out);
        benchmark::DoNotOptimize(queued);
        benchmark::DoNotOptimize(taken);
        next = next + 1 == records.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_QueueCheckDequeueV2Frame);

} // namespace

BENCHMARK_MAIN();
