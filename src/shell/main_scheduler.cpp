// MainScheduler: the job table, Timer1Timer and the periodic jobs. The centre start and
// the buttons are in centre_start.cpp.
#include "shell/main_scheduler.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "core/clock.h"
#include "core/log.h"
#include "core/mach_table.h"
#include "core/shared_tables.h"
#include "lang/lang_text.h"
#include "shell/device_list_model.h"
#include "shell/wall_time.h"
#include "storage/system_params.h"

namespace shell {

namespace {

// Runs the centre's periodic work from one timer. On each tick Timer1Timer walks m_jobs in table
// order, selected picks the rows that are due by the tick and step counters, and the jobs call the
// hooks, the data module and the view. Received data can also bring ProcessFrameQueue forward
// between ticks through the frame poster. Jobs pass work to each other through m_state: the
// watchdog sets DeviceReloadPending, for example, and jobDeviceReload acts on it. The spinner
// shows these signs in turn, one per step.
constexpr const char *SPINNER[6] = {"*", "/", "-", "+", "\\", "|"};

// Switches the timer off for the duration of a blocking job and on again afterwards,
// also when the job throws.
class TimerSuspension
{
public:
    // m_wasActive is read before the body stops the timer, so a timer that was already off stays
    // off afterwards.
    explicit TimerSuspension(MainScheduler &scheduler) : m_scheduler(scheduler), m_wasActive(scheduler.active())
    {
        m_scheduler.stop();
    }
    ~TimerSuspension()
    {
        if (m_wasActive)
            m_scheduler.start();
    }

private:
    MainScheduler &m_scheduler;
    bool m_wasActive;
};

} // namespace

// Row order is run order. Job 1 must come first, as it advances the MainCount that later rows
// test, and rows that need Running must follow those that do not, because Timer1Timer ends its
// walk at the first such row when the centre is not running. A remainder must be below its modulus
// or the row never runs: 13 and 11 give steps 11, 24, 37. Rows can still meet, as jobs 4 and 8 do
// at step 141.
MainScheduler::MainScheduler(core::SharedTables &tables, IDataModule &data, CentreHooks &hooks, ITickSource &ticks)
    : m_tables(tables), m_data(data), m_hooks(hooks), m_ticks(ticks), m_clock(&core::systemClock())
{
    using T = JobTiming;
    using S = MainScheduler;
    // number, timing, modulus, remainder or count, needs Running, ends the tick, name, job
    m_jobs = {
        {1, T::EveryStep, 0, 0, false, false, "advance step", &S::jobAdvanceStep},
        {2, T::AtCount, 0, START_COUNT, false, true, "btnStartClick", &S::jobStartCentre},
        {3, T::EveryStep, 0, 0, false, false, "QR download idle", &S::jobQrIdle},
        {4, T::OnRemainder, 13, 11, false, false, "device ageing", &S::jobAgeDevices},
        {5, T::OnRemainder, 53, 19, false, false, "title colours", &S::jobTitleColours},
        {6, T::EveryTick, 0, 0, true, false, "spinner", &S::jobSpinner},
        {7, T::EveryTick, 0, 0, true, false, "ProcessFrameQueue", &S::jobFramePump},
        {8, T::OnRemainder, 11, 9, true, false, "ProcessPushOrderQueue", &S::jobPushOrders},
        {9, T::OnRemainder, 113, 97, true, false, "ScanNextAp", &S::jobScanAp},
        {10, T::OnRemainder, 37, 33, true, false, "clock, MemberSyncTimer, CheckOrderTimeout", &S::jobClock},
        {11, T::OnRemainder, 157, 133, true, false, "btnRefeshDevClick by MQ", &S::jobRefreshByMq},
        {12, T::OnRemainder, 337, 293, true, false, "database watchdog", &S::jobDatabaseWatchdog},
        {13, T::EveryStep, 0, 0, true, false, "ReloadMachineData", &S::jobDeviceReload},
        {14, T::OnRemainder, 137, 119, true, false, "RetryPendingPosPayments", &S::jobRetryPosPayments},
        {15, T::OnRemainder, 727, 257, true, false, "ReportDevStatusTimer, UploadDataToCloud", &S::jobReportStatus},
        {16, T::OnRemainder, 193, 157, true, false, "CheckSellerLinks", &S::jobSellerLinks},
        {17, T::EveryStep, 0, 0, true, false, "SaveWebOrder", &S::jobSaveWebOrder},
        {18, T::OnRemainder, 600, 67, true, false, "cloud configuration", &S::jobCloudConfig},
        {19, T::OnRemainder, 211, 113, true, false, "SyncWebMember", &S::jobSyncWebMember},
        {20, T::OnRemainder, 2107, 1113, true, false, "cloud link restart", &S::jobRestartCloudLink},
        {21, T::OnRemainder, 1607, 913, true, false, "TestCloudApiLink", &S::jobTestCloudApi},
        {22, T::EveryTick, 0, 0, true, false, "RenewRunLease", &S::jobRenewLease},
        {23, T::OnRemainder, 3111, 1117, true, false, "UploadMembersToCloud", &S::jobUploadMembers},
    };
    // The handler captures this, so the tick source must not fire after the scheduler is gone.
    m_ticks.setHandler([this] { Timer1Timer(); });
}

// A null view is replaced by m_nullView, so the jobs can call view() without a test.
void MainScheduler::setView(ICentreView *view)
{
    m_view = view != nullptr ? view : &m_nullView;
}

// Kept by address, so the clock must outlive its use here. Both msTick and pause go through it, so
// a substitute clock also governs the waits.
void MainScheduler::setClock(core::Clock &clock)
{
    m_clock = &clock;
}

void MainScheduler::setJobObserver(JobObserver observer)
{
    m_observer = std::move(observer);
}

void MainScheduler::setTerminateRequest(std::function<void()> request)
{
    m_terminateRequest = std::move(request);
}

void MainScheduler::start()
{
    m_ticks.start(TIMER_INTERVAL_MS);
}

void MainScheduler::stop()
{
    m_ticks.stop();
}

bool MainScheduler::active() const
{
    return m_ticks.isActive();
}

uint32_t MainScheduler::msTick() const
{
    // 32 bits: the value wraps after 49.7 days, so callers compare differences.
    return static_cast<uint32_t>(m_clock->monotonicMillis());
}

void MainScheduler::pause(int milliseconds)
{
    m_clock->pause(std::chrono::milliseconds(milliseconds));
}

ICentreView &MainScheduler::view()
{
    return *m_view;
}

// Each event sets the countdown back to its full length, so the tick-driven pump waits for the
// line to fall quiet; MQTT messages use their own quiet time.
void MainScheduler::noteSocketEvent()
{
    m_state.RxCountdown = RX_QUIET_SOCKET_TICKS;
    noteReceived();
}

void MainScheduler::noteMqttMessage()
{
    m_state.RxCountdown = RX_QUIET_MQTT_TICKS;
    noteReceived();
}

void MainScheduler::setFramePoster(FramePoster poster)
{
    m_framePoster = std::move(poster);
}

void MainScheduler::noteReceived()
{
    // -1 means that nothing is waiting. Only the first event after a drain sets 0, so the wait is
    // measured from the oldest event and later ones do not restart it.
    if (m_state.RxWaitTicks < 0)
        m_state.RxWaitTicks = 0;
    // At most one pump is posted at a time, so a burst of events leads to a single call.
    if (m_framePoster && m_state.Running && !m_pumpPosted) {
        m_pumpPosted = true;
        m_framePoster([this] { pumpPosted(); });
    }
}

void MainScheduler::pumpPosted()
{
    // Cleared before the queue is processed, so data arriving meanwhile can post another pump.
    // Running is tested again because the centre may have stopped since the post.
    m_pumpPosted = false;
    if (!m_state.Running)
        return;
    m_state.RxWaitTicks = -1;
    m_hooks.ProcessFrameQueue();
}

// For AtCount rows the remainder field holds the step number itself. Rows with modulus 0 have
// other timings, so the division is never reached with 0.
bool MainScheduler::selected(const SchedulerJob &job, bool step) const
{
    switch (job.timing) {
    case JobTiming::EveryTick:
        return true;
    case JobTiming::EveryStep:
        return step;
    case JobTiming::AtCount:
        return step && m_state.MainCount == job.remainder;
    case JobTiming::OnRemainder:
        return step && m_state.MainCount % job.modulus == job.remainder;
    }
    return false;
}

void MainScheduler::Timer1Timer()
{
    ++m_state.TickCount;
    // Worked out once per tick, before the walk, so all rows agree on whether this tick is a step.
    const bool step = m_state.TickCount % TICKS_PER_STEP == 0;
    try {
        for (const SchedulerJob &job : m_jobs) {
            // Leaves the loop rather than skipping the row, which is right only while the rows
            // that need Running stand together at the end of the table.
            if (job.needsRunning && !m_state.Running)
                break;
            if (!selected(job, step))
                continue;
            if (m_observer)
                m_observer(job, m_state.MainCount);
            (this->*job.run)();
            // After btnStartClick the walk ends, so jobs that need Running first get their turn on
            // the next tick, even if the start has just set it.
            if (job.endsTick)
                break;
        }
    } catch (const std::exception &e) {
        // The application-wide handler: the rest of this tick is skipped, the timer goes on.
        core::WriteLog(core::LogKind::Main, std::string("AppEventException ") + e.what(), true, true);
    }
}

// ---- the jobs, in table order ----------------------------------------------------------

void MainScheduler::jobAdvanceStep()
{
    ++m_state.MainCount;
    ++m_state.RunCounter;
    // The test keeps the unsigned guard from wrapping below 0. jobSaveWebOrder waits for it to
    // reach 0.
    if (m_state.PushGuard > 0)
        --m_state.PushGuard;
    ++m_state.QrIdleCount;
    view().showStepCount(m_state.MainCount, m_data.LogErrorCount());
}

void MainScheduler::jobStartCentre()
{
    try {
        btnStartClick();
        view().Refresh_StatusBar();
    } catch (const std::exception &) {
        // Ignored: the centre stays as far as it got; the operator can press the buttons.
    }
}

void MainScheduler::jobQrIdle()
{
    if (m_state.QrIdleCount > QR_IDLE_LIMIT)
        m_state.resetQrDownloads();
}

void MainScheduler::jobAgeDevices()
{
    m_hooks.SellerIdleTick();
    // Fetched before dataLock is taken, so the hook is not called with the lock held; the view
    // below is likewise told only after its release.
    const std::vector<std::string> linkedDesks = m_hooks.LinkedDeskNames();
    {
        // The terminal HTTP server's threads write age fields too.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        for (int slot = core::FIRST_DEVICE_SLOT; slot <= core::LAST_DEVICE_SLOT; ++slot) {
            core::TMachRec &device = m_tables.MachTable[static_cast<size_t>(slot)];
            // Age counts runs of this job, one every 13 steps, not seconds. An age of 4 becomes 5,
            // or 0 if the device's key is among the linked desks.
            ++device.Age;
            // A device named after a connected desk is heard from through its desk; the
            // list's painting only reads the ages.
            if (!linkedDesks.empty() && device.ReaderNo != core::FREE_SLOT_READER_NO &&
                std::find(linkedDesks.begin(), linkedDesks.end(), deviceListKey(device)) != linkedDesks.end())
                device.Age = 0;
        }
    }
    view().devicesAged();
}

void MainScheduler::jobTitleColours()
{
    view().showTitleRunning(m_state.Running);
}

void MainScheduler::jobSpinner()
{
    // The job runs on each tick but the sign changes only per step: step 8 gives 8 % 6 = 2, the
    // "-".
    view().showSpinner(SPINNER[m_state.MainCount % 6]);
}

// With no recent events the countdown is 0 and the queue is processed on each tick. Under steady
// traffic RxWaitTicks still grows by one per tick and forces a drain at RX_MAX_WAIT_TICKS.
void MainScheduler::jobFramePump()
{
    if (m_state.RxCountdown > 0)
        --m_state.RxCountdown;
    if (m_state.RxWaitTicks >= 0)
        ++m_state.RxWaitTicks;
    // Unlike the original, steady receive events cannot hold the pump off for good: past the
    // wait bound it drains even while the countdown is still running.
    if (m_state.RxCountdown == 0 || m_state.RxWaitTicks >= RX_MAX_WAIT_TICKS) {
        // Reset before the call, so data arriving during processing starts a new wait.
        m_state.RxWaitTicks = -1;
        m_hooks.ProcessFrameQueue();
    }
}

void MainScheduler::jobPushOrders()
{
    m_hooks.ProcessPushOrderQueue();
}

void MainScheduler::jobScanAp()
{
    m_hooks.ScanNextAp();
}

void MainScheduler::jobClock()
{
    view().showClock(m_state.QrDownloadsActive);
    m_hooks.MemberSyncTimer();
    m_hooks.CheckOrderTimeout();
}

void MainScheduler::jobRefreshByMq()
{
    if (m_state.DevRefreshByMQ)
        btnRefeshDevClick();
}

void MainScheduler::jobDatabaseWatchdog()
{
    if (!m_data.DbConnected() || m_data.LogErrorCount() > LOG_ERROR_LIMIT) {
        // Keeps ticks from starting while the reconnection blocks in its pauses; the timer resumes
        // at the end of this block, before the checks below.
        TimerSuspension suspension(*this);
        core::WriteLog(core::LogKind::Main, runLogStamp() + lang::SelectLangText("正在重新连接数据库...", ""), true,
                       false, "mmRunLog");
        DisconnectDatabases();
        pause(999);
        ConnectDatabases();
        pause(999);
        if (m_data.DbConnected()) {
            // Without the reset the old count would still exceed the limit and force another
            // reconnection at the next watchdog run.
            m_data.ResetLogErrorCount();
            core::WriteLog(core::LogKind::Main, runLogStamp() + lang::SelectLangText("连接成功!", ""), true, false,
                           "mmRunLog");
            if (m_data.MqParamError() == 0)
                restartCloudLink(999);
        } else {
            core::WriteLog(core::LogKind::Main, runLogStamp() + lang::SelectLangText("连接失败,1分钟后重新连接!", ""),
                           true, true, "mmRunLog");
        }
    }
    // These checks follow every watchdog run, including one whose reconnection failed.
    m_hooks.MarkOfflineWifiDevices();
    rollBusinessDate();
    checkMachineUpdate();
}

void MainScheduler::jobDeviceReload()
{
    if (!m_state.DeviceReloadPending)
        return;
    // Cleared first, so a request raised during the reload is kept for the next step. When the
    // watchdog raises it, this job comes next in the table and reloads in the same tick.
    m_state.DeviceReloadPending = false;
    m_hooks.ReloadMachineData(1);
    view().RefreshDeviceList();
}

void MainScheduler::jobRetryPosPayments()
{
    RetryPendingPosPayments();
}

void MainScheduler::jobReportStatus()
{
    m_hooks.ReportDevStatusTimer();
    m_hooks.UploadDataToCloud();
}

void MainScheduler::jobSellerLinks()
{
    m_hooks.CheckSellerLinks();
}

// A push can start the guard or shorten it, never lengthen it: 0 becomes PUSH_GUARD_STEPS, 1 stays
// 1, and a larger value is cut to PUSH_GUARD_STEPS. Frequent pushes therefore cannot hold
// SaveWebOrder off for good.
void MainScheduler::pushMade()
{
    uint16_t &guard = m_state.PushGuard;
    guard = guard == 0 ? PUSH_GUARD_STEPS : std::min(guard, PUSH_GUARD_STEPS);
}

void MainScheduler::jobSaveWebOrder()
{
    if (m_state.PushGuard != 0)
        return;
    // Set before the hook runs, so a pushMade during the save can still shorten the wait. Without
    // pushes the next save comes WEB_ORDER_SAVE_STEPS steps later.
    m_state.PushGuard = WEB_ORDER_SAVE_STEPS;
    m_hooks.SaveWebOrder();
}

void MainScheduler::jobCloudConfig()
{
    // The cloud's parameters are loaded over the stored ones and saved before the link starts.
    // Otherwise only MqSvrStart is called, again and again every 600 steps, so that hook must cope
    // with repeated calls.
    if (m_data.MqParamError() != 0 && m_state.EnableCloud && m_data.DbConnected()) {
        m_data.LoadMqSettings(0);
        m_hooks.LoadCloudParams();
        m_data.SaveMqSettings(0);
        m_hooks.StartCloudLink(true);
        m_hooks.MqSvrStart();
        core::WriteLog(core::LogKind::Main, "Load config from Cloud Service!", true, false, "mmRunLog");
        core::WriteLog(core::LogKind::Main, "Subscribe=" + m_data.MqQueueShop(), true, false, "mmRunLog");
    } else if (m_data.DbConnected()) {
        m_hooks.MqSvrStart();
    }
}

void MainScheduler::jobSyncWebMember()
{
    m_hooks.SyncWebMember();
}

void MainScheduler::jobRestartCloudLink()
{
    // Four misses leave the link alone; the fifth allows a restart, at this job's next turn.
    if (m_data.MqParamError() == 0 && m_hooks.LinkMissCount() >= 5)
        restartCloudLink(3999);
}

void MainScheduler::jobTestCloudApi()
{
    TestCloudApiLink();
}

void MainScheduler::jobRenewLease()
{
    const uint32_t now = msTick();
    // Unsigned subtraction stays right across the wrap: from 4294967000 to 704 it gives 1000.
    if (static_cast<uint32_t>(now - m_state.StartTick) > LEASE_RENEW_MS) {
        // Moved on before the attempt, so the next one waits a full interval whatever the result.
        m_state.StartTick = now;
        // A renewal refused means another centre holds a live lease (this one's lapsed,
        // or its start could not take it): this centre ends as a refused start does.
        std::string holder;
        if (m_data.TakeRunLease(holder) == IDataModule::LeaseTake::Refused)
            refuseForLease(holder);
    }
}

void MainScheduler::jobUploadMembers()
{
    m_hooks.UploadMembersToCloud();
}

// ---- parts of the watchdog ---------------------------------------------------------------

void MainScheduler::restartCloudLink(int pauseMs)
{
    m_hooks.StartCloudLink(false);
    pause(pauseMs);
    m_hooks.StartCloudLink(true);
}

void MainScheduler::rollBusinessDate()
{
    // The cast drops the time of day: 45000.75 becomes 45000.
    const double today = static_cast<double>(static_cast<int64_t>(core::NowDateTime()));
    // A reference into SysParams, so the shared business date changes with each assignment below.
    double &business = m_data.SysParams().BusinessDate;
    business = m_data.GetShopParamDate(0, "Busydate", 0.0);
    // Rolls when no date is stored or a day has begun: 45001 against 45000 gives 1. A stored date
    // ahead of today gives a negative difference and is kept.
    if (business == 0.0 || today - business >= 1.0) {
        business = today;
        m_data.SetShopParamDate(0, "Busydate", today);
    }
}

void MainScheduler::checkMachineUpdate()
{
    m_state.MachineUpdateNow = m_data.GetShopParamInt(0, "MachineUpdate", 0);
    // Only a rise counts, and several at once cause one reload: seen 3, now 5 sets the flag once
    // and remembers 5.
    if (m_state.MachineUpdateNow > m_state.MachineUpdateSeen) {
        m_state.DeviceReloadPending = true;
        m_state.MachineUpdateSeen = m_state.MachineUpdateNow;
    }
}

} // namespace shell
