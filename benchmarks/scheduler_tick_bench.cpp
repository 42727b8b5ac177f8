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

namespace {

constexpr int DEVICES = 999;

// The data module's answers from memory: connected, no errors, usable queue settings.
class MemoryDataModule : public shell::IDataModule
{
public:
    void OpenConnections() override { m_connected = true; }
    void CloseConnections() override { m_connected = false; }
    bool DbConnected() const override { return m_connected; }
    int32_t LogErrorCount() const override { return 0; }
    void ResetLogErrorCount() override {}
    int32_t GetShopParamInt(int32_t, const std::string &, int32_t defaultValue) override { return defaultValue; }
    double GetShopParamDate(int32_t, const std::string &, double) override { return m_busyDate; }
    bool SetShopParamInt(int32_t, const std::string &, int32_t) override { return true; }
    bool SetShopParamFloat(int32_t, const std::string &, double) override { return true; }
    bool SetShopParamStr(int32_t, const std::string &, const std::string &) override { return true; }
    bool SetShopParamDate(int32_t, const std::string &, double dateTime) override
    {
        m_busyDate = dateTime;
        return true;
    }
    shell::CardKeyTexts GetCardKeysFromDB(int32_t) override { return {}; }
    bool GetRunLeaseHolder(std::string &) override { return false; }
    bool RenewRunLease() override { return true; }
    void ReleaseRunLease() override {}
    void LoadSystemParams() override {}
    bool LoadMqSettings(int32_t) override { return true; }
    int32_t SaveMqSettings(int32_t) override { return 1; }
    uint8_t MqParamError() const override { return 0; }
    void setMqParamError(uint8_t) override {}
    std::string MqQueueShop() const override { return "SHOP_QUEUE"; }
    storage::SystemParamGlobals &SysParams() override { return m_params; }

private:
    bool m_connected = true;
    double m_busyDate = 0.0;
    storage::SystemParamGlobals m_params;
};

class HandTickSource : public shell::ITickSource
{
public:
    void setHandler(std::function<void()> handler) override { m_handler = std::move(handler); }
    void start(int) override { m_active = true; }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    void tick() { m_handler(); }

private:
    std::function<void()> m_handler;
    bool m_active = true;
};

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

void loadDevices(core::SharedTables &tables)
{
    for (int i = 0; i < DEVICES; ++i) {
        core::TMachRec &rec = tables.MachTable[static_cast<size_t>(core::FIRST_DEVICE_SLOT + i)];
        char shortNo[8];
        std::snprintf(shortNo, sizeof shortNo, "%04d", i + 1);
        rec.ReaderNo = shortNo;
        rec.ShortNoText = shortNo;
        rec.ReaderName = "机台" + std::to_string(i + 1);
        rec.Sn = 0x62000000u + static_cast<uint32_t>(i);
        rec.KindCode = i % 10 == 0 ? "1" : "0";
        rec.Channel = i % 2 == 0 ? 9 : 10;
        rec.Age = i % 150;
    }
    tables.DeviceCount = core::FIRST_DEVICE_SLOT + DEVICES;
}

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
