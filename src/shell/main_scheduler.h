// The main scheduler MainScheduler: the handler Timer1Timer of the 6 ms timer Timer1, the
// job table keyed on the remainders of MainCount, and the centre start (btnStartClick,
// btnStartDBClick, btnRefeshDevClick, btnDownFromCloudClick, LoadShopCardKeys,
// RetryPendingPosPayments, TestCloudApiLink, ConnectDatabases, DisconnectDatabases).
// Window thread only; a plain class without widgets, driven in tests by a manual tick
// source, a fake millisecond count and a pause that does not sleep.
//
// Design note: steps and the job table.
// - Every tick adds 1 to TickCount (1 when created); a tick whose TickCount is a multiple
//   of 7 is a step. Job 1 adds 1 to MainCount on every step, and C, the count the other
//   rows are keyed on, is MainCount after that increment. The first step comes at
//   TickCount 7, C = 50 at TickCount 350.
// - Rows run in table order. Rows keyed on C and rows marked "step" run only on steps,
//   so at most once per value of C; rows marked "tick" run on every tick.
// - Row 2 (C = 50) starts the centre and ends its tick. Until the centre runs (Running),
//   a tick ends after row 5.
// - Examples: C = 24 runs rows 1, 4 (24 mod 13 = 11), 13 and 17; C = 19 runs 1 and 5;
//   C = 293 runs 1 and 12 (the database watchdog), also 13 and 17.
// - The run lease is renewed from row 22 when more than 45,000 ms of the tick count have
//   passed since StartTick, independently of the steps.
// - Row 7, the frame pump, drains the V2 ring once the receive quiet countdown (RxCountdown,
//   set by every receive event) has run out, so bursts are taken in one pass. Steady traffic
//   from many devices would keep the countdown from ever running out, so the pump also
//   drains when the oldest receive event not yet pumped is RX_MAX_WAIT_TICKS ticks old
//   (RxWaitTicks): no frame waits longer than that bound for its answer.
// - With a frame poster (setFramePoster: the window's event loop), a receive event also has
//   the pump run as soon as the event loop comes round, once for all frames queued in that
//   turn: they are marked against each other in the ring (duplicates, superseded frames)
//   before the pass, and a frame does not wait for a tick. The countdown then drains what
//   arrives while the centre is not yet started and anything a failed pass left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "devices/device_service_state.h"
#include "shell/centre_services.h"
#include "shell/tick_source.h"

namespace core {
struct SharedTables;
}

namespace shell {

class MainScheduler;

enum class JobTiming
{
    EveryTick,  // every tick (after the Running gate)
    EveryStep,  // every step
    AtCount,    // the step on which C equals the row's count
    OnRemainder // steps on which C mod modulus equals the remainder
};

struct SchedulerJob
{
    int number; // the row of the job table
    JobTiming timing;
    uint32_t modulus;   // OnRemainder
    uint32_t remainder; // OnRemainder; AtCount: the count
    bool needsRunning;  // runs only while the centre is started
    bool endsTick;      // nothing else runs in this tick after it
    const char *name;
    void (MainScheduler::*run)();
};

// The fields of TfrmCtrlMain and the module globals that the scheduler keeps; the QR download
// counters are the device service's own (the centre's device services share this object).
struct SchedulerState : devices::DeviceServiceState
{
    uint32_t TickCount = 1;
    uint32_t MainCount = 0;
    uint32_t RunCounter = 0; // copy of the step count for the MQTT receive path
    uint16_t PushGuard = 0;  // steps to the next web-order save; a push sets it to 20
    int32_t RxCountdown = 100;
    // Ticks since the oldest receive event that no pump has followed yet; -1 when none waits.
    int32_t RxWaitTicks = -1;
    uint32_t StartTick = 0; // tick count of the last run-lease renewal
    bool Running = false;   // the device servers are open
    bool DeviceReloadPending = false;
    int32_t MachineUpdateNow = 0;
    int32_t MachineUpdateSeen = 0;
    bool DevRefreshByMQ = false; // a cloud message asked for a device reload
    bool EnableCloud = true;     // settings file SystemParam/EnableCloud
    std::string LocalIp;         // binding of the terminal HTTP server
    // "order auth time" entries (time as "yymmddhhnnss") of POS payments to query again.
    std::vector<std::string> PendingPosPayments;
};

class MainScheduler
{
public:
    static constexpr int TIMER_INTERVAL_MS = 6;
    static constexpr uint32_t TICKS_PER_STEP = 7;
    static constexpr uint32_t START_COUNT = 50;
    // Up to this count a start press (re)connects; past it a press while connected disconnects.
    static constexpr uint32_t RECONNECT_COUNT_LIMIT = 120;
    static constexpr uint32_t LEASE_RENEW_MS = 45000;
    static constexpr int32_t RX_QUIET_SOCKET_TICKS = 3;
    static constexpr int32_t RX_QUIET_MQTT_TICKS = 2;
    // Longest wait of a received frame for the pump, in ticks (18 ms), whatever the countdown:
    // the socket countdown's own length, so steady traffic is pumped as soon as a burst would be.
    static constexpr int32_t RX_MAX_WAIT_TICKS = 3;
    static constexpr int32_t LOG_ERROR_LIMIT = 10;
    static constexpr int32_t QR_IDLE_LIMIT = 60;
    static constexpr uint16_t WEB_ORDER_SAVE_STEPS = 50;
    static constexpr uint16_t PUSH_GUARD_STEPS = 20;
    static constexpr const char *HTTP_SERVER_PORT = "6220";
    static constexpr const char *LEASE_REFUSED_CAPTION = "提示";
    static constexpr const char *LEASE_REFUSED_TEXT = "智能设备控制中心已运行在计算机[%s]";

    using JobObserver = std::function<void(const SchedulerJob &job, uint32_t count)>;

    MainScheduler(core::SharedTables &tables, IDataModule &data, CentreHooks &hooks, ITickSource &ticks);
    MainScheduler(const MainScheduler &) = delete;
    MainScheduler &operator=(const MainScheduler &) = delete;

    void setView(ICentreView *view);
    // The millisecond tick count and the reconnect pauses; not owned, must outlive the
    // scheduler. The system clock until set.
    void setClock(core::Clock &clock);
    // Called for every row that its timing selects, just before it runs.
    void setJobObserver(JobObserver observer);
    // The window's terminate request (message 1127): sent when another centre holds the lease.
    void setTerminateRequest(std::function<void()> request);

    const std::vector<SchedulerJob> &jobs() const { return m_jobs; }
    // A push was made: the resend job waits PUSH_GUARD_STEPS from here, unless it is due
    // sooner already. (A push that put the job off again each time would starve it while
    // pushes come faster than one every PUSH_GUARD_STEPS steps.)
    void pushMade();

    SchedulerState &state() { return m_state; }
    const SchedulerState &state() const { return m_state; }

    // Timer1 on and off.
    void start();
    void stop();
    bool active() const;

    // One tick of Timer1.
    void Timer1Timer();

    // Runs a call from the event loop soon (after the receive event that asks for it).
    using FramePoster = std::function<void(std::function<void()>)>;
    void setFramePoster(FramePoster poster);

    // Receive events set the quiet countdown of the frame pump and start the wait bound.
    void noteSocketEvent();
    void noteMqttMessage();

    // ---- centre start (centre_start.cpp) ----
    void ConnectDatabases();
    void DisconnectDatabases();
    void btnStartClick();
    void btnStartDBClick();
    void btnRefeshDevClick();
    void btnDownFromCloudClick();
    void LoadShopCardKeys();
    void RetryPendingPosPayments();
    bool TestCloudApiLink();
    // The device servers and serial lines closed, Running false: the stop step that exit,
    // automatic restart and the start/stop button share (Application::StopCentre).
    void StopDeviceServers();
    // After a restart that did not happen: databases connected, the lease taken, the
    // servers opened and Timer1 on again. False when the database or the lease failed
    // (the watchdog and the renewal job keep trying while the timer runs).
    bool ResumeCentre();
    // True after this run took the lease; false again after a refusal.
    bool leaseTaken() const { return m_leaseTaken; }
    bool leaseRefused() const { return m_leaseRefused; }

private:
    bool selected(const SchedulerJob &job, bool step) const;
    uint32_t msTick() const;
    void pause(int milliseconds);
    ICentreView &view();

    // Rows of the job table, in order.
    void jobAdvanceStep();
    void jobStartCentre();
    void jobQrIdle();
    void jobAgeDevices();
    void jobTitleColours();
    void jobSpinner();
    void jobFramePump();
    void jobPushOrders();
    void jobScanAp();
    void jobClock();
    void jobRefreshByMq();
    void jobDatabaseWatchdog();
    void jobDeviceReload();
    void jobRetryPosPayments();
    void jobReportStatus();
    void jobSellerLinks();
    void jobSaveWebOrder();
    void jobCloudConfig();
    void jobSyncWebMember();
    void jobRestartCloudLink();
    void jobTestCloudApi();
    void jobRenewLease();
    void jobUploadMembers();

    // Parts of the centre start and the watchdog.
    void takeRunLease();
    // Another instance's live lease: the log line, the servers closed, the message box and
    // the terminate request.
    void refuseForLease(const std::string &holder);
    void reloadDevicesFromMachineUpdate();
    void rollBusinessDate();
    void checkMachineUpdate();
    void restartCloudLink(int pauseMs);
    void noteReceived();
    void pumpPosted();

    core::SharedTables &m_tables;
    IDataModule &m_data;
    CentreHooks &m_hooks;
    ITickSource &m_ticks;
    ICentreView m_nullView;
    ICentreView *m_view = &m_nullView;
    core::Clock *m_clock;
    JobObserver m_observer;
    FramePoster m_framePoster;
    bool m_pumpPosted = false;
    std::function<void()> m_terminateRequest;
    SchedulerState m_state;
    std::vector<SchedulerJob> m_jobs;
    bool m_leaseTaken = false;
    bool m_leaseRefused = false;
};

} // namespace shell
