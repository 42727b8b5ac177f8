// MainScheduler: steps, the job table's remainders, the frame pump's quiet countdown, the
// run-lease renewal by the tick count, the database watchdog, the business date and the
// device reload from "MachineUpdate".
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "core/shared_tables.h"
#include "lang/lang_text.h"
#include "shell/built_in_hooks.h"
#include "shell/main_scheduler.h"
#include "shell_fakes.h"
#include "support/test_support.h"

namespace {

using shell::JobTiming;
using shell::MainScheduler;
using shell::SchedulerJob;
using shelltest::CallLog;
using shelltest::FakeDataModule;
using shelltest::ManualTickSource;

// A scheduler over fakes; the millisecond count advances 6 ms with every tick.
struct SchedulerRig
{
    // Everything handed to the scheduler is held by the rig, so a test can change hooks, data and
    // tables after construction and the next tick sees the change. The two clock callbacks capture
    // this, so a rig has to stay where it was built; a copy's callbacks would still read the first
    // rig's ms and log.
    SchedulerRig() : data(log), scheduler(*tables, data, hooks, ticks)
    {
        shelltest::recordHooks(hooks, log);
        clock.monotonic = [this] { return static_cast<int64_t>(ms); };
        // A pause adds no milliseconds; it only leaves a line in the log. The line also holds the
        // timer's state at that moment, which is how the watchdog test can tell that the timer was
        // off during each wait.
        clock.onPause = [this](std::chrono::milliseconds d) {
            log.push_back("pause " + std::to_string(d.count()) + (ticks.active ? " (timer on)" : " (timer off)"));
        };
        scheduler.setClock(clock);
        data.connected = true;
        // The tables and the data module get the same host name, so a comparison of the two finds
        // a match.
        tables->CtrlHostId = "PC-HERE";
        data.ownHost = "PC-HERE";
    }

    void tick()
    {
        // The millisecond count moves before the tick is delivered, so the handler already reads
        // the new time: the first tick runs at ms 6, not 0.
        ms += 6;
        ticks.tick();
    }
    // Ticks until the next step has run.
    void step()
    {
        // At least one tick is sent even if TickCount already stands on a multiple of 7, so two
        // calls in a row run two steps. After runningBefore this takes exactly seven ticks.
        do
            tick();
        while (scheduler.state().TickCount % 7 != 0);
    }
    // Running centre, positioned so that the next step has count c.
    void runningBefore(uint32_t c)
    {
        // The two counters must be set together, since a step falls on each TickCount divisible by
        // 7. For c = 293 they become 292 and 2044; seven ticks later TickCount is 2051 = 7 * 293
        // and the step runs with count 293. c has to be at least 1, or the unsigned subtraction
        // wraps.
        scheduler.state().Running = true;
        scheduler.state().MainCount = c - 1;
        scheduler.state().TickCount = 7 * (c - 1);
    }

    // Declaration order matters here: data is built from log, and scheduler from tables, data,
    // hooks and ticks, so each must exist first. Destruction runs the other way round and takes
    // the scheduler down before the objects it uses.
    CallLog log;
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    FakeDataModule data;
    shell::CentreHooks hooks;
    ManualTickSource ticks;
    testsupport::FakeClock clock;
    MainScheduler scheduler;
    // Unsigned and 32 bits wide so that it wraps to 0 after 0xFFFFFFFF, which the lease test uses
    // by starting it just below the wrap.
    uint32_t ms = 0;
};

// Rows keyed on remainders of C: row, modulus, remainder.
struct RemainderRow
{
    int row;
    uint32_t modulus;
    uint32_t remainder;
};
// A row is due when C % modulus equals its remainder. Row 4 (13, 11) is due at 11, 24, 37 and so
// on; row 23 (3111, 1117) at 1117 and then not before 4228. Rows that run on each step or each
// tick, and the start row 2, are not listed because the tests check them separately.
constexpr RemainderRow REMAINDER_ROWS[] = {
    {4, 13, 11},    {5, 53, 19},    {8, 11, 9},       {9, 113, 97},    {10, 37, 33},
    {11, 157, 133}, {12, 337, 293}, {14, 137, 119},   {15, 727, 257},  {16, 193, 157},
    {18, 600, 67},  {19, 211, 113}, {20, 2107, 1113}, {21, 1607, 913}, {23, 3111, 1117},
};

TEST(MainScheduler, FirstStepAtTickSevenAndCentreStartAtTick350)
{
    SchedulerRig rig;
    std::vector<std::pair<int, uint32_t>> runs; // row, TickCount
    rig.scheduler.setJobObserver(
        [&](const SchedulerJob &job, uint32_t) { runs.emplace_back(job.number, rig.scheduler.state().TickCount); });
    // Five ticks give no step and the sixth brings TickCount to 7, so the count starts at 1 and
    // the first step comes one tick sooner than the later ones, which are seven ticks apart.
    for (int i = 0; i < 5; ++i)
        rig.tick();
    EXPECT_EQ(rig.scheduler.state().MainCount, 0u);
    rig.tick(); // TickCount 7
    EXPECT_EQ(rig.scheduler.state().MainCount, 1u);
    while (rig.scheduler.state().TickCount < 350)
        rig.tick();
    EXPECT_EQ(rig.scheduler.state().MainCount, 50u);
    // Finds the first run of row 2. The assertion that follows must stay fatal, because start is
    // dereferenced right after it.
    const auto start = std::find_if(runs.begin(), runs.end(), [](const auto &run) { return run.first == 2; });
    ASSERT_NE(start, runs.end());
    EXPECT_EQ(start->second, 350u);
    // Row 2 ends its tick: it is the last row of tick 350.
    EXPECT_EQ(runs.back(), std::make_pair(2, 350u));
    EXPECT_TRUE(rig.scheduler.state().Running);
}

TEST(MainScheduler, RowsRunOnTheirRemaindersOnlyWhileRunning)
{
    SchedulerRig rig;
    std::map<int, std::set<uint32_t>> counts;
    std::map<int, int> tickRuns;
    // The set keeps the distinct counts on which a row ran, while tickRuns counts each call. Both
    // are needed: a row that runs on each tick runs seven times under one count, and the set would
    // show that as a single entry.
    rig.scheduler.setJobObserver([&](const SchedulerJob &job, uint32_t c) {
        counts[job.number].insert(c);
        ++tickRuns[job.number];
    });
    // The range starts just after count 50, where the centre start runs, so row 2 must stay
    // silent. It ends above the largest modulus, 3111, so each listed row comes due at least once;
    // row 20, for example, at 1113 and 3220.
    constexpr uint32_t FIRST = 51;
    constexpr uint32_t LAST = 3300;
    rig.runningBefore(FIRST);
    uint32_t ticks = 0;
    // Runs on for six ticks after step 3300 and stops one tick before step 3301. The last count is
    // thus seen for its whole length and no count above LAST gets into the sets.
    while (rig.scheduler.state().MainCount < LAST || rig.scheduler.state().TickCount % 7 != 6) {
        rig.tick();
        ++ticks;
    }
    for (const RemainderRow &row : REMAINDER_ROWS) {
        SCOPED_TRACE("row " + std::to_string(row.row));
        std::set<uint32_t> expected;
        // The expected counts are worked out afresh from the remainder rule and compared as a
        // whole set, so a run on a wrong count fails just as a missed one does.
        for (uint32_t c = FIRST; c <= LAST; ++c) {
            if (c % row.modulus == row.remainder)
                expected.insert(c);
        }
        EXPECT_EQ(counts[row.row], expected);
    }
    for (const int stepRow : {1, 3, 13, 17}) {
        SCOPED_TRACE("step row " + std::to_string(stepRow));
        EXPECT_EQ(counts[stepRow].size(), LAST - FIRST + 1);
    }
    for (const int tickRow : {6, 7, 22}) {
        SCOPED_TRACE("tick row " + std::to_string(tickRow));
        EXPECT_EQ(static_cast<uint32_t>(tickRuns[tickRow]), ticks);
    }
    EXPECT_TRUE(counts[2].empty());
}

TEST(MainScheduler, StepRowsAtWorkedCounts)
{
    struct Case
    {
        uint32_t count;
        bool running;
        std::vector<int> rows; // rows of the step, in order; tick rows left out
    };
    // Some counts satisfy two rules at once and so check the order within a step: 141 is 10 * 13 +
    // 11 and 12 * 11 + 9, giving rows 4 and 8; 97 is 8 * 11 + 9 and also below 113, giving rows 8
    // and 9. The stopped cases show that rows 1, 3, 4 and 5 do not need a running centre, while 8,
    // 9, 13 and 17 do.
    const Case cases[] = {
        {24, true, {1, 3, 4, 13, 17}},
        {19, true, {1, 3, 5, 13, 17}},
        {293, true, {1, 3, 12, 13, 17}},
        {1113, true, {1, 3, 13, 17, 20}},
        {141, true, {1, 3, 4, 8, 13, 17}},
        {97, true, {1, 3, 8, 9, 13, 17}},
        {67, true, {1, 3, 13, 17, 18}},
        {1117, true, {1, 3, 13, 17, 23}},
        {24, false, {1, 3, 4}},
        {97, false, {1, 3}},
        {19, false, {1, 3, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("C=" + std::to_string(c.count) + (c.running ? " running" : " stopped"));
        SchedulerRig rig;
        rig.runningBefore(c.count);
        // Has to come after runningBefore, which switches Running on.
        rig.scheduler.state().Running = c.running;
        std::vector<int> rows;
        rig.scheduler.setJobObserver([&](const SchedulerJob &job, uint32_t) {
            if (job.timing != JobTiming::EveryTick)
                rows.push_back(job.number);
        });
        rig.step();
        EXPECT_EQ(rig.scheduler.state().MainCount, c.count);
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(MainScheduler, FramePumpWaitsForTheQuietCountdown)
{
    struct Case
    {
        const char *event;
        int quietTicks; // ticks after the event up to and including the first pump
    };
    // The start case uses the countdown's initial value of 100. After a socket read the pump comes
    // on the third tick, after an MQTT message on the second. No frame poster is set in this test,
    // so the pump can come only from ticks.
    const Case cases[] = {{"start", 100}, {"socket", 3}, {"mqtt", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        SchedulerRig rig;
        rig.scheduler.state().Running = true;
        rig.scheduler.state().MainCount = 1000; // clear of the start count
        int pumps = 0;
        rig.hooks.ProcessFrameQueue.set([&pumps] { ++pumps; });
        if (std::string(c.event) == "socket") {
            // These 100 ticks use up the start countdown first. Without them the measured wait
            // could be the one left over from the start and not the one set by the event.
            for (int i = 0; i < 100; ++i)
                rig.tick();
            rig.scheduler.noteSocketEvent();
        } else if (std::string(c.event) == "mqtt") {
            for (int i = 0; i < 100; ++i)
                rig.tick();
            rig.scheduler.noteMqttMessage();
        }
        // The warm-up already pumps on its last tick, so the counter is cleared before the ticks
        // after the event are counted.
        pumps = 0;
        for (int i = 1; i < c.quietTicks; ++i)
            rig.tick();
        EXPECT_EQ(pumps, 0) << "pumped before the countdown ran out";
        rig.tick();
        EXPECT_EQ(pumps, 1);
        rig.tick();
        EXPECT_EQ(pumps, 2) << "a quiet ring is drained on every tick";
    }
}

TEST(MainScheduler, FramePumpAnswersEveryFrameWithinTheBoundUnderSteadyTraffic)
{
    struct Case
    {
        const char *name;
        int framesPerTick; // frames of different devices arriving before each tick
        bool mqtt;         // the receive event is an MQTT message, else a socket read
    };
    const Case cases[] = {{"socket, one frame a tick", 1, false},
                          {"mqtt, one frame a tick", 1, true},
                          {"mixed, five frames a tick", 5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerRig rig;
        rig.runningBefore(1000);
        // Stands in for the waiting frames: each entry is the tick before which the frame arrived,
        // so tickNo minus the entry is its age when pumped. A frame handled on the very next tick
        // has waited 0.
        std::vector<int> ring; // arrival tick of each waiting frame
        int tickNo = 0;
        int pumps = 0;
        int maxWait = 0;
        size_t pumped = 0;
        // The hook empties the ring as a real pass would, after noting the longest wait. It reads
        // tickNo by reference and so sees the tick being run.
        rig.hooks.ProcessFrameQueue.set([&] {
            ++pumps;
            for (const int arrival : ring)
                maxWait = std::max(maxWait, tickNo - arrival);
            pumped += ring.size();
            ring.clear();
        });
        size_t sent = 0;
        for (tickNo = 1; tickNo <= 2000; ++tickNo) {
            // An event precedes each tick, so the two or three quiet ticks of the countdown never
            // come about and only the upper bound on the wait can bring a pump.
            for (int f = 0; f < c.framesPerTick; ++f, ++sent) {
                ring.push_back(tickNo);
                // With several frames a tick the odd ones count as MQTT: of five, numbers 0, 2 and
                // 4 are socket reads and 1 and 3 are MQTT messages, so both events act on the
                // countdown within one tick.
                const bool mqtt = c.framesPerTick > 1 ? f % 2 == 1 : c.mqtt;
                if (mqtt)
                    rig.scheduler.noteMqttMessage();
                else
                    rig.scheduler.noteSocketEvent();
            }
            rig.tick();
        }
        EXPECT_LE(maxWait, MainScheduler::RX_MAX_WAIT_TICKS);
        // Answered promptly: at most 100 ms of 6 ms ticks.
        EXPECT_LE(maxWait * MainScheduler::TIMER_INTERVAL_MS, 100);
        // Still batched: far fewer passes than ticks.
        EXPECT_LE(pumps, 2000 / MainScheduler::RX_MAX_WAIT_TICKS + 1);
        // What was pumped and what still waits must together cover all frames sent, so a low
        // maxWait cannot come from frames that were dropped. The frames left at the end are
        // limited too, because they never entered maxWait.
        EXPECT_GE(pumped + ring.size(), sent);
        EXPECT_LE(ring.size(), static_cast<size_t>(c.framesPerTick * MainScheduler::RX_MAX_WAIT_TICKS));
    }
}

TEST(MainScheduler, WithAFramePosterFramesArePumpedOncePerTurnWithoutWaitingForATick)
{
    struct Case
    {
        const char *name;
        bool running;
        int eventsInOneTurn; // receive events before the event loop comes round
        int pumps;           // passes run by the posted calls
    };
    const Case cases[] = {{"one frame", true, 1, 1},
                          {"a burst of one turn is one pass", true, 5, 1},
                          {"nothing before the centre runs", false, 3, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerRig rig;
        if (c.running)
            rig.runningBefore(1000);
        std::vector<std::function<void()>> loop; // calls posted to the event loop
        // The poster only stores the call, as an event loop would queue it. The test can then show
        // that the receive event itself pumps nothing and that the pass runs when the stored call
        // is made, with no tick involved.
        rig.scheduler.setFramePoster([&loop](std::function<void()> call) { loop.push_back(std::move(call)); });
        int pumps = 0;
        rig.hooks.ProcessFrameQueue.set([&pumps] { ++pumps; });
        // Alternates socket and MQTT events, so the burst of five checks that both kinds share one
        // pending pass instead of posting one each.
        for (int i = 0; i < c.eventsInOneTurn; ++i)
            i % 2 ? rig.scheduler.noteMqttMessage() : rig.scheduler.noteSocketEvent();
        EXPECT_EQ(pumps, 0) << "pumped inside the receive event";
        // The calls are moved into a temporary before they run, so a call that posts again adds to
        // loop and not to the vector being walked. The clear() afterwards gives the moved-from
        // vector a known, empty state.
        for (auto &call : std::vector<std::function<void()>>(std::move(loop)))
            call();
        EXPECT_EQ(pumps, c.pumps);
        // The next turn posts again.
        loop.clear();
        rig.scheduler.noteSocketEvent();
        EXPECT_EQ(loop.size(), c.running ? 1U : 0U);
    }
}

TEST(MainScheduler, FramePumpStaysOffUntilTheCentreRuns)
{
    SchedulerRig rig;
    int pumps = 0;
    rig.hooks.ProcessFrameQueue.set([&pumps] { ++pumps; });
    for (int i = 0; i < 300; ++i) // up to count 42, before the start
        rig.tick();
    EXPECT_EQ(pumps, 0);
    // The countdown is still at its full 100 because ticks before the start do not use it up; the
    // quiet time therefore begins only once the centre runs.
    EXPECT_EQ(rig.scheduler.state().RxCountdown, 100);
}

TEST(MainScheduler, RenewsRunLeaseEvery45SecondsOfTickCount)
{
    struct Case
    {
        const char *name;
        uint32_t startTick;
    };
    // The second case crosses the wrap of the 32-bit millisecond count.
    const Case cases[] = {{"from zero", 0}, {"across the wrap", 0xFFFFFFFFu - 20000u}};
    // With 6 ms a tick, 7500 ticks make exactly 45,000 ms, which is not yet more than the limit;
    // tick 7501 gives 45,006. The second renewal falls on tick 15,002, so 15,010 ticks show two
    // renewals and leave no room for a third.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerRig rig;
        rig.runningBefore(1000);
        // ms and StartTick get the same start value, so the elapsed time begins at 0. In the
        // second case ms wraps after about 20 seconds, and the unsigned difference rig.ms -
        // c.startTick still gives the true elapsed time.
        rig.ms = c.startTick;
        rig.scheduler.state().StartTick = c.startTick;
        std::vector<uint32_t> renewedAt;
        const int before = rig.data.renewCount;
        for (int i = 0; i < 15010; ++i) {
            rig.tick();
            if (rig.data.renewCount != before + static_cast<int>(renewedAt.size()))
                renewedAt.push_back(rig.ms - c.startTick);
        }
        // More than 45,000 ms: the first tick past it at 6 ms a tick, then 45,006 ms later.
        EXPECT_EQ(renewedAt, (std::vector<uint32_t>{45006u, 90012u}));
    }
}

TEST(MainScheduler, WatchdogReconnectsLostDatabase)
{
    // The language is fixed first because the expected run-log texts are Chinese.
    lang::setSystemLangIdForTest(2052);
    lang::resetSelectLangKindForTest();
    struct Case
    {
        const char *name;
        bool connectSucceeds;
        uint8_t mqParamError;
        std::vector<std::string> calls;
        const char *logText;
    };
    // The lists fix the order: close, wait, open, wait, and only after success reset the error
    // count. The queue link is restarted only with a usable setting, mqParamError 0, while
    // MarkOfflineWifiDevices follows in all three cases, even with the database still lost.
    const Case cases[] = {
        {"reconnected, queue link restarted",
         true,
         0,
         {"CloseConnections", "pause 999 (timer off)", "OpenConnections", "pause 999 (timer off)", "ResetLogErrorCount",
          "StartCloudLink(false)", "pause 999 (timer off)", "StartCloudLink(true)", "MarkOfflineWifiDevices()"},
         "连接成功!"},
        {"reconnected, queue settings not usable",
         true,
         1,
         {"CloseConnections", "pause 999 (timer off)", "OpenConnections", "pause 999 (timer off)", "ResetLogErrorCount",
          "MarkOfflineWifiDevices()"},
         "连接成功!"},
        {"still lost",
         false,
         0,
         {"CloseConnections", "pause 999 (timer off)", "OpenConnections", "pause 999 (timer off)",
          "MarkOfflineWifiDevices()"},
         "连接失败,1分钟后重新连接!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerRig rig;
        shelltest::LogCapture logs;
        rig.data.connected = false;
        rig.data.connectSucceeds = c.connectSucceeds;
        rig.data.mqParamError = c.mqParamError;
        // 293 is row 12's remainder for modulus 337 and meets no other remainder in the table, so
        // few other jobs add calls to the log.
        rig.runningBefore(293);
        // The timer must be on beforehand, or "(timer off)" in the pause lines would prove
        // nothing. The log is cleared afterwards so that calls made by start() are not compared.
        rig.scheduler.start();
        rig.log.clear();
        rig.step();
        std::vector<std::string> calls;
        // Drops parameter reads, parameter writes and the web order save, which other work of the
        // same step may log, and keeps the rest in call order.
        for (const std::string &call : rig.log) {
            if (call.rfind("GetShopParam", 0) != 0 && call.rfind("Set ", 0) != 0 && call != "SaveWebOrder()")
                calls.push_back(call);
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(rig.ticks.active) << "the timer is switched on again";
        const auto runLog = logs.texts("mmRunLog");
        ASSERT_EQ(runLog.size(), 2u);
        EXPECT_NE(runLog[0].find("正在重新连接数据库..."), std::string::npos);
        EXPECT_NE(runLog[1].find(c.logText), std::string::npos);
    }
}

TEST(MainScheduler, WatchdogActsOnMoreThanTenDatabaseErrors)
{
    // The connection itself is up here, so only the error count can cause the reconnect. 10 is the
    // last value that is tolerated and 11 the first that acts.
    for (const int errors : {10, 11}) {
        SCOPED_TRACE(errors);
        SchedulerRig rig;
        rig.data.logErrors = errors;
        rig.runningBefore(293);
        rig.step();
        const bool reconnected = std::count(rig.log.begin(), rig.log.end(), "CloseConnections") == 1;
        EXPECT_EQ(reconnected, errors > 10);
    }
}

TEST(MainScheduler, BusinessDateRollsOverToToday)
{
    constexpr int64_t NOW = 1700000000;                              // 2023-11-14 22:13:20 on the wall clock
    // The integer division drops the time of day: 1700000000 / 86400 is 19675, and 25569, the day
    // number of 1970-01-01, brings it to 45244.
    const double today = 25569.0 + static_cast<double>(NOW / 86400); // days since 1899-12-30
    struct Case
    {
        const char *name;
        double stored;
        double expected;
        bool written;
    };
    // A stored value with a time of day, 45244.5, counts as today and is neither cut to the whole
    // day nor written back. A write is expected only where the date changes.
    const Case cases[] = {
        {"today stays", today, today, false},
        {"today with a time stays", today + 0.5, today + 0.5, false},
        {"yesterday becomes today", today - 1.0, today, true},
        {"none becomes today", 0.0, today, true},
    };
    testsupport::FixedClock clock(NOW);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerRig rig;
        rig.data.dateParams["Busydate"] = c.stored;
        rig.runningBefore(293);
        rig.step();
        EXPECT_DOUBLE_EQ(rig.data.params.BusinessDate, c.expected);
        const bool written = std::find_if(rig.data.writes.begin(), rig.data.writes.end(), [](const std::string &w) {
                                 return w.rfind("Busydate=", 0) == 0;
                             }) != rig.data.writes.end();
        EXPECT_EQ(written, c.written);
    }
}

TEST(MainScheduler, MachineUpdateGrowthReloadsDevicesOnce)
{
    SchedulerRig rig;
    rig.data.intParams["MachineUpdate"] = 5;
    rig.runningBefore(293);
    rig.step();
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "ReloadMachineData(1)"), 1);
    EXPECT_EQ(rig.scheduler.state().MachineUpdateSeen, 5);

    // The next watchdog round: unchanged, then a counter reset lower than before.
    for (const int32_t value : {5, 2}) {
        SCOPED_TRACE(value);
        rig.data.intParams["MachineUpdate"] = value;
        rig.log.clear();
        // One modulus further on, 630 % 337 is 293 again, so the same row is due.
        rig.runningBefore(293 + 337);
        rig.step();
        EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "ReloadMachineData(1)"), 0);
        EXPECT_EQ(rig.scheduler.state().MachineUpdateSeen, 5);
    }
}

TEST(MainScheduler, WebOrderSaveEveryFiftyStepsAndDelayedByAPush)
{
    SchedulerRig rig;
    rig.runningBefore(1000);
    std::vector<uint32_t> saves;
    rig.hooks.SaveWebOrder.set([&] { saves.push_back(rig.scheduler.state().MainCount); });
    // 101 steps cover counts 1000 to 1100 with both ends included, hence three saves at a distance
    // of 50. Without the push the pattern would put the next one at 1150.
    for (int i = 0; i < 101; ++i)
        rig.step();
    EXPECT_EQ(saves, (std::vector<uint32_t>{1000, 1050, 1100}));
    // A push sets the guard to 20: the next save comes 20 steps later.
    rig.scheduler.state().PushGuard = 20;
    saves.clear();
    for (int i = 0; i < 20; ++i)
        rig.step();
    EXPECT_EQ(saves, (std::vector<uint32_t>{1120}));
}

TEST(MainScheduler, PushesComingFasterThanTheGuardDoNotStarveTheWebOrderSave)
{
    SchedulerRig rig;
    rig.runningBefore(1000);
    std::vector<uint32_t> saves;
    rig.hooks.SaveWebOrder.set([&] { saves.push_back(rig.scheduler.state().MainCount); });
    rig.step(); // the save of step 1000; the next is due at 1050
    rig.scheduler.pushMade();
    EXPECT_EQ(rig.scheduler.state().PushGuard, 20);
    // A push every 5 steps: the save comes 20 steps after the first of them, and every 20
    // steps after that, not once the pushes stop.
    for (int i = 1; i <= 60; ++i) {
        rig.step();
        if (i % 5 == 0)
            rig.scheduler.pushMade();
    }
    EXPECT_EQ(saves, (std::vector<uint32_t>{1000, 1020, 1040, 1060}));
}

TEST(MainScheduler, CloudConfigurationLoadsQueueSettingsOnceThenStartsBroker)
{
    SchedulerRig rig;
    shelltest::LogCapture logs;
    // Replaces the recording hook, so it has to add its own log line. Setting the error to 0 marks
    // the queue settings as usable, which is why the second round no longer loads them.
    rig.hooks.LoadCloudParams.set([&] {
        rig.log.push_back("LoadCloudParams()");
        rig.data.setMqParamError(0);
        return true;
    });
    // 67 is row 18's remainder for modulus 600, so the same job is due again at 667.
    rig.runningBefore(67);
    rig.log.clear();
    rig.step();
    const std::vector<std::string> first = {"LoadMqSettings 0", "LoadCloudParams()", "SaveMqSettings 0",
                                            "StartCloudLink(true)", "btnMqSvrStartClick()"};
    // std::search wants the five calls next to each other and in this order, but lets other jobs
    // of the step log before and after them.
    EXPECT_TRUE(std::search(rig.log.begin(), rig.log.end(), first.begin(), first.end()) != rig.log.end());
    EXPECT_TRUE(logs.contains("Subscribe=ORG3_SHOP_QUEUE"));

    rig.runningBefore(667);
    rig.log.clear();
    rig.step();
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "LoadMqSettings 0"), 0);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "btnMqSvrStartClick()"), 1);
}

TEST(MainScheduler, MissingServiceIsReportedOnceAndTheTableGoesOn)
{
    CallLog log;
    auto tables = std::make_unique<core::SharedTables>();
    FakeDataModule data(log);
    // The shared rig is not used because it fills the hooks with recorders, and this test needs
    // them empty.
    shell::CentreHooks hooks; // nothing filled
    ManualTickSource ticks;
    MainScheduler scheduler(*tables, data, hooks, ticks);
    shelltest::LogCapture logs;
    scheduler.state().Running = true;
    scheduler.state().MainCount = 2000;
    // With no countdown left the pump is due from the first tick on, so the missing hook is met
    // again and again, yet it may be logged once only. The ten further counts from 70 ticks show
    // that the table is not stopped by it.
    scheduler.state().RxCountdown = 0;
    for (int i = 0; i < 70; ++i)
        scheduler.Timer1Timer();
    int missingPump = 0;
    for (const core::LogLine &line : logs.lines())
        missingPump += line.text == "ProcessFrameQueue is not available yet" ? 1 : 0;
    EXPECT_EQ(missingPump, 1);
    EXPECT_EQ(scheduler.state().MainCount, 2010u);
}

// The hooks of the running centre that are fixed rather than missing: the cloud configuration
// job loads the queue settings once (LoadCloudParams marks them usable), and none of the
// do-nothing jobs or switched-off calls reports a missing service.
TEST(MainScheduler, BuiltInHooksRunTheCloudConfigurationOnceAndReportNothingMissing)
{
    CallLog log;
    auto tables = std::make_unique<core::SharedTables>();
    FakeDataModule data(log);
    // Keeps the watchdog, which comes due several times in this range, from taking the database
    // for lost and starting a reconnect with its pauses.
    data.connected = true;
    shell::CentreHooks hooks;
    shell::fillBuiltInHooks(hooks, data);
    ManualTickSource ticks;
    MainScheduler scheduler(*tables, data, hooks, ticks);
    shelltest::LogCapture logs;
    scheduler.state().Running = true;
    scheduler.state().MainCount = 2000;
    scheduler.state().RxCountdown = 0;
    // Counts 2001 .. 5200: job 18 at 2467, 3067, ...; jobs 10, 12, 14, 15, 21 and 23 on the way.
    for (uint32_t i = 0; i < 3200 * MainScheduler::TICKS_PER_STEP; ++i)
        scheduler.Timer1Timer();
    EXPECT_EQ(std::count(log.begin(), log.end(), "LoadMqSettings 0"), 1);
    EXPECT_EQ(data.mqParamError, 0);
    for (const char *name : {"MarkOfflineWifiDevices", "MemberSyncTimer", "UploadMembersToCloud", "UploadDataToCloud",
                             "QueryPosOrder", "IsCloudApiAlive", "LoadCloudParams"})
        EXPECT_FALSE(logs.contains(std::string(name) + " is not available yet")) << name;

    // The built-in answer is "no" and must leave the caller's payType alone, so the variable
    // starts with a value whose loss would show.
    std::string payType = "kept";
    EXPECT_FALSE(hooks.QueryPosOrder("O1", "A1", payType));
    EXPECT_EQ(payType, "kept");
    EXPECT_FALSE(hooks.IsCloudApiAlive());
}

TEST(MainScheduler, AgeingAddsOneToLoadedSlots)
{
    SchedulerRig rig;
    rig.tables->MachTable[1001].Age = 0;
    rig.tables->MachTable[1999].Age = 119;
    rig.tables->MachTable[1000].Age = 7;
    // Count 24 is 13 + 11, so row 4, the ageing job, is due in the next step.
    rig.runningBefore(24);
    rig.step();
    EXPECT_EQ(rig.tables->MachTable[1001].Age, 1);
    EXPECT_EQ(rig.tables->MachTable[1999].Age, 120);
    EXPECT_EQ(rig.tables->MachTable[1000].Age, 7);
}

TEST(MainScheduler, AgeingHoldsDevicesNamedAfterAConnectedDesk)
{
    SchedulerRig rig;
    core::TMachRec &byNumber = rig.tables->MachTable[1001];
    byNumber.ReaderNo = "R1";
    byNumber.ShortNoText = "0012";
    byNumber.Age = 50;
    // Can match only through its serial number: its short number "0000" is not among the linked
    // names, but Sn written in hex, 62000012, is.
    core::TMachRec &bySerial = rig.tables->MachTable[1002];
    bySerial.ReaderNo = "R2";
    bySerial.ShortNoText = "0000";
    bySerial.Sn = 0x62000012;
    bySerial.Age = 80;
    core::TMachRec &other = rig.tables->MachTable[1003];
    other.ReaderNo = "R3";
    other.ShortNoText = "0013";
    other.Age = 5;
    std::vector<std::string> linked = {"0012", "62000012"};
    // Captures linked by reference, so the clear() further down changes what the hook returns
    // without setting it again.
    rig.hooks.LinkedDeskNames.set([&linked] { return linked; });
    rig.runningBefore(24);
    rig.step();
    // A held device is put back to 0 and not merely kept at its old age: 50 and 80 both become 0,
    // while the third, unlinked device goes from 5 to 6.
    EXPECT_EQ(byNumber.Age, 0);
    EXPECT_EQ(bySerial.Age, 0);
    EXPECT_EQ(other.Age, 6);

    // The desk gone: the device ages again from there.
    linked.clear();
    // The ageing job is next due at count 37, 13 steps on. The limit of 100 steps only ends the
    // loop should the age never move; the check after it then fails instead of the test hanging.
    for (int i = 0; i < 100 && byNumber.Age == 0; ++i)
        rig.step();
    EXPECT_EQ(byNumber.Age, 1);
}

} // namespace
