// The scheduler's per-tick work: MainScheduler::Timer1Timer on a running centre with 999
// devices loaded in the shared tables, the device list model as the view's ageing repaint,
// an in-memory data module and service hooks that do nothing (their own costs are measured
// by their own benchmarks). Single thread, no event loop: the tick source is stepped by hand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/mach_table.h"
#include "core/shared_tables.h"
#include "shell/centre_services.h"
#include "shell/device_list_model.h"
#include "shell/main_scheduler.h"
#include "shell/tick_source.h"
#include "storage/system_params.h"

#include "shell_bench_rig.h"

namespace {

using benchrig::HandTickSource;
using benchrig::loadDevices;
using benchrig::MemoryDataModule;
constexpr int DEVICES = benchrig::BENCH_DEVICES;

// The main window's share of the jobs: the device list snapshot and its ageing repaint.
// Milliseconds moved by hand; pauses return at once.
class TickClock : public core::Clock
{
public:
    int64_t wallMillis() override { return core::systemClock().wallMillis(); }
    int64_t monotonicMillis() override { return ms; }
    void pause(std::chrono::milliseconds) override {}

    uint32_t ms = 0;
};

class ListView : public shell::ICentreView
{
public:
    explicit ListView(core::SharedTables &tables) : m_tables(tables) {}
    void devicesAged() override { m_model.refreshAges(m_tables); }
    void RefreshDeviceList() override { m_model.refresh(m_tables, shell::DeviceListFilter{}); }

private:
    core::SharedTables &m_tables;
    shell::DeviceListModel m_model;
};

struct Rig
{
    Rig() : view(*tables), scheduler(*tables, data, hooks, ticks)
    {
        loadDevices(*tables);
        hooks.ProcessFrameQueue.set([] {});
        hooks.SellerIdleTick.set([] {});
        hooks.CheckSellerLinks.set([] {});
        hooks.MarkOfflineWifiDevices.set([] {});
        hooks.ProcessPushOrderQueue.set([] {});
        hooks.SaveWebOrder.set([] {});
        hooks.CheckOrderTimeout.set([] {});
        hooks.MemberSyncTimer.set([] {});
        hooks.SyncWebMember.set([] {});
        hooks.UploadMembersToCloud.set([] {});
        hooks.ReportDevStatusTimer.set([] {});
        hooks.UploadDataToCloud.set([] {});
        hooks.ReloadMachineData.set([](int32_t) {});
        hooks.StartCloudLink.set([](bool) {});
        hooks.MqSvrStart.set([] {});
        hooks.LinkMissCount.set([] { return 0; });
        hooks.HttpFailCount.set([] { return 0; });
        hooks.IsCloudApiAlive.set([] { return true; });
        hooks.ScanNextAp.set([] {});
        scheduler.setView(&view);
        scheduler.setClock(clock);
        view.RefreshDeviceList();
        shell::SchedulerState &state = scheduler.state();
        state.Running = true;
        state.MainCount = 200; // past the centre start
        state.TickCount = 7 * 200;
        state.RxCountdown = 0;
    }

    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    MemoryDataModule data;
    shell::CentreHooks hooks;
    HandTickSource ticks;
    ListView view;
    TickClock clock;
    shell::MainScheduler scheduler;
};

// The mean tick over the whole job table: ticks run on through every remainder of C.
void BM_Timer1TimerRunningCentre(benchmark::State &state)
{
    Rig rig;
    for (auto _ : state) {
        rig.clock.ms += shell::MainScheduler::TIMER_INTERVAL_MS;
        rig.ticks.tick();
    }
}
BENCHMARK(BM_Timer1TimerRunningCentre);

// The heaviest tick: a step on which every row of the table runs (the centre start, row 2,
// left out: it runs once), with the lease renewal and the device reload due as well.
void BM_EveryRowInOneTick(benchmark::State &state)
{
    Rig rig;
    for (auto _ : state) {
        rig.clock.ms += shell::MainScheduler::LEASE_RENEW_MS + 1;
        rig.scheduler.state().DeviceReloadPending = true;
        rig.scheduler.state().PushGuard = 0;
        for (const shell::SchedulerJob &job : rig.scheduler.jobs()) {
            if (job.number != 2)
                (rig.scheduler.*job.run)();
        }
    }
}
BENCHMARK(BM_EveryRowInOneTick);

} // namespace

BENCHMARK_MAIN();
