// One device transaction booked end to end: TdmMySQLQY::DevCoinIn against the in-process
// cloud stand-in on loopback (inner JSON, signed envelope, HTTP post, reply, results and
// the member-cache update). No database is involved.
// Run: build/benchmarks/transaction_booking_bench
#include <memory>

#include <benchmark/benchmark.h>

#include "cloudsim/cloud_sim.h"
#include "core/cloud_http_client.h"
#include "core/shared_tables.h"
#include "storage/dm_mysql_qy.h"

namespace {

void BM_DevCoinInBooking(benchmark::State &state)
{
    cloudsim::CloudSim sim(cloudsim::Fixture::fromFile(CLOUDSIM_FIXTURE));
    if (sim.start() < 0) {
        state.SkipWithError("cloud stand-in did not start");
        return;
    }
    auto tables = std::make_unique<core::SharedTables>();
    core::TShopConfig &shop = tables->ShopConfigTable[0];
    shop.OrgId = 1001; // shop 1001 of tools/cloudsim/fixture.json
    shop.DevId = 501;
    shop.AccessToken = "tok-1001-a1b2c3";
    shop.SignKey = "SK1001-7c9e6679f1";
    core::TMachRec &device = tables->MachTable[1001];
    device.Id = 9001;
    device.Sn = 0x1A2B3C01;
    device.ReaderNo = "R001";
    device.DevGoodsId = 42;
    tables->DeviceCount = 1002;

    core::CloudHttpClient http;
    storage::TdmMySQLQY dm(*tables, core::InstallSettings());
    dm.setCloud(http, "127.0.0.1:" + std::to_string(sim.port()));

    storage::TransArgs args;
    args.MemberId = 11;
    args.CardNo = "1000000001";
    args.ReaderNo = "R001";
    args.CtrlType = "T";
    args.TransCode = "1"; // save_coin: the stand-in credits, so the balance never runs out
    args.CoinMedium = "0";
    args.Amount = 1;
    args.Num = 1;
    args.Slot = 1001;
    for (auto _ : state) {
        storage::TransOut out;
        const int32_t result = dm.DevCoinInCached(args, out);
        if (result != 0) {
            state.SkipWithError("booking failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    sim.stop();
}
BENCHMARK(BM_DevCoinInBooking)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
