// TAutoRestart and the centre's restart hook: the two-day check with its 30 s retry, the
// restart script (this process only, quoted paths), the ordered stop before the restart, a
// centre that comes back up when the script does not start, and a real script that ends a
// process by its id and starts the target again.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <QProcess>

#include "core/clock.h"
#include "shell/application.h"
#include "shell/auto_restart.h"
#include "shell_fakes.h"
#include "support/test_support.h"

namespace {

using shell::TAutoRestart;

constexpr int64_t DAY = 86400;

// Wall and monotonic time in whole seconds that the test sets.
class SecondsClock : public core::Clock
{
public:
    // Both clocks are derived from this one number, so moving it back moves monotonic time back as
    // well.
    int64_t now = 1'800'000'000;
    int64_t wallMillis() override { return now * 1000; }
    int64_t monotonicMillis() override { return now * 1000; }
    // Returns at once and leaves the time unchanged; only a test moves the time.
    void pause(std::chrono::milliseconds) override {}
};

// Makes the settable clock the process clock for as long as the rig lives. The scope is declared
// after the clock and so ends before it.
struct ClockRig
{
    SecondsClock clock;
    core::ScopedProcessClock scope{clock};
    int64_t &now = clock.now;
};

// Returns an empty string when the file cannot be opened.
std::string readText(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RestartScript, EndsThisProcessByItsIdAndStartsTheSameCommandQuoted)
{
    shell::RestartTarget target;
    target.processId = 4242;
    target.executable = "/opt/hzn ctrl/HznCtrl";
    target.arguments = {"--x", "it's"};
    target.workingFolder = "/var/lib/hzn";
    const std::vector<std::string> lines = shell::restartScriptLines(target);
    // The later lines are read by index, so a wrong count must stop the test here.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "#!/bin/sh");
    EXPECT_EQ(lines[1], "kill -KILL 4242 2>/dev/null");
    // Signal 0 ends nothing; it only tells whether the process still exists.
    EXPECT_NE(lines[2].find("kill -0 4242"), std::string::npos);
    // The script removes itself before the last line, because nothing after a successful exec
    // would run.
    EXPECT_EQ(lines[4], "rm -f -- \"$0\"");
    // If the folder cannot be entered, the script stops rather than start the program somewhere
    // else.
    EXPECT_EQ(lines[5], "cd '/var/lib/hzn' || exit 1");
    // Inside single quotes a quote cannot be escaped, so it's becomes 'it' followed by \' and 's'.
    // The space in the executable's path is kept by its quotes.
    EXPECT_EQ(lines[6], "exec '/opt/hzn ctrl/HznCtrl' '--x' 'it'\\''s'");
    for (const std::string &line : lines)
        EXPECT_EQ(line.find("killall"), std::string::npos) << "no process is ended by its name";
}

TEST(TAutoRestart, ChecksHourlyAndRestartsTwoDaysAfterItsBaseTime)
{
    shelltest::testApplication();
    ClockRig clock;
    testsupport::TempDir dir;
    TAutoRestart restart;
    EXPECT_TRUE(restart.Active());
    EXPECT_EQ(restart.RestartData(), 2);
    EXPECT_EQ(restart.RestartTime(), "23:59:59");
    EXPECT_EQ(restart.timerInterval(), 3'600'000);
    EXPECT_FALSE(restart.CanRest());
    restart.setTarget(TAutoRestart::currentProcess(), dir.path());
    int hooks = 0;
    std::vector<std::filesystem::path> started;
    // The hook gives its consent through setCanRest(true), which is false until then.
    restart.OnBeforeRestart = [&] {
        ++hooks;
        restart.setCanRest(true);
    };
    // Records the path instead of running the script, which names this test process as the one to
    // kill.
    restart.setScriptRunner([&](const std::filesystem::path &path) {
        started.push_back(path);
        return true;
    });

    // One second short of the two days: 172,799 of 172,800 s.
    clock.now += 2 * DAY - 1;
    restart.CheckRestartTimer();
    EXPECT_EQ(hooks, 0);
    clock.now -= 10 * DAY; // a clock set back: the restart waits
    restart.CheckRestartTimer();
    EXPECT_EQ(hooks, 0);
    // The three moves add up to 2 - 10 + 12 = 4 days less one second after the base time, so the
    // restart is due.
    clock.now += 12 * DAY;
    restart.CheckRestartTimer();
    EXPECT_EQ(hooks, 1);
    // The timer goes from hourly checks to the short retry interval even though the script was
    // reported as started.
    EXPECT_EQ(restart.timerInterval(), TAutoRestart::RETRY_INTERVAL_MS);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], dir.path() / "OpenApp.sh");
    // The space after the id keeps a longer id with the same leading digits from matching.
    EXPECT_NE(readText(started[0]).find("kill -KILL " + std::to_string(::getpid()) + " "), std::string::npos);
}

TEST(TAutoRestart, RestartTimeMovesTheBaseTimeToTodayAndAPeriodSettingShortensIt)
{
    shelltest::testApplication();
    ClockRig clock;
    // Day 20 after the epoch at 10:00, or 1,764,000 s. Setting 03:30 moves the base time back to
    // 1,740,600 s on the same day.
    clock.now = 20 * DAY + 10 * 3600; // 10:00
    TAutoRestart restart;
    restart.setRestartTime("03:30:00");
    EXPECT_EQ(restart.baseTime(), 20 * DAY + 3 * 3600 + 1800);
    restart.setRestartTime("bad");
    // Text that is no time leaves the base time as it was.
    EXPECT_EQ(restart.baseTime(), 20 * DAY + 3 * 3600 + 1800);
    restart.setPeriodSeconds(5);
    int hooks = 0;
    // This hook only counts and gives no consent, unlike the one in the test above.
    restart.OnBeforeRestart = [&] { ++hooks; };
    restart.CheckRestartTimer();
    // The base time lies 23,400 s back: far less than two days, but more than the period of 5 s.
    EXPECT_EQ(hooks, 1) << "due after 5 s";
    restart.setActive(false);
    EXPECT_FALSE(restart.Active());
}

// Brings a whole centre to the serving state with a restart due after 60 s. The clock rig comes
// first among the members, so the process clock is in place before the Application is made and
// remains until after it is gone.
struct RestartAppRig
{
    RestartAppRig() : data(log)
    {
        shelltest::testApplication();
        shell::ApplicationOptions options;
        options.iniFileName = dir.path() / "HznCtrl.ini";
        options.installSettingsFile = dir.path() / "HznCtrl.install.ini";
        {
            // The inner block's stream is closed before the Application can read the
            // installation's settings.
            std::ofstream(options.installSettingsFile) << "[AutoRestart]\nPeriodSeconds=60\nCheckSeconds=5\n";
        }
        options.logFolder = dir.path() / "log";
        options.gatherHostInfo = false;
        options.dataModule = &data;
        options.tickSource = &ticks;
        options.clock = &clock.clock;
        app = std::make_unique<shell::Application>(options);
        shelltest::recordHooks(app->hooks(), log);
        data.ownHost = "PC1 #1";
        // The script goes into the temporary folder and names this process, so each test must set
        // a script runner before a check that falls due.
        app->autoRestart().setTarget(TAutoRestart::currentProcess(), dir.path());
        app->create();
        app->activate();
        // No ticks run in the constructor, so the connected and running states are set by hand.
        data.connected = true;
        app->scheduler().state().Running = true;
    }

    ClockRig clock;
    testsupport::TempDir dir;
    shelltest::CallLog log;
    shelltest::FakeDataModule data;
    shelltest::ManualTickSource ticks;
    std::unique_ptr<shell::Application> app;
};

TEST(AutoRestartHook, StopsServersLeaseAndDatabasesInOrderBeforeTheScript)
{
    RestartAppRig rig;
    EXPECT_EQ(rig.app->autoRestart().timerInterval(), 5000) << "the installation's check interval";
    bool started = false;
    rig.app->autoRestart().setScriptRunner([&](const std::filesystem::path &) {
        started = true;
        // When the script runs, nothing of the centre is left open.
        EXPECT_FALSE(rig.ticks.active);
        EXPECT_FALSE(rig.data.connected);
        EXPECT_TRUE(rig.data.leaseHolder.empty());
        return true;
    });
    // 59 s is one second under the installation's period of 60 s; the next second makes the
    // restart due.
    rig.clock.now += 59;
    rig.app->autoRestart().CheckRestartTimer();
    EXPECT_FALSE(started);
    rig.clock.now += 1;
    rig.log.clear();
    rig.app->autoRestart().CheckRestartTimer();
    EXPECT_TRUE(started);
    // Comparing the whole log fixes the order and excludes other calls. The lease is released
    // before the connections close, because the release itself needs the database.
    EXPECT_EQ(rig.log, (shelltest::CallLog{"SocketServersSetActive(false)", "CommSetActive(false)", "ReleaseRunLease",
                                           "CloseConnections"}));
    EXPECT_FALSE(rig.app->scheduler().state().Running);
    EXPECT_TRUE(rig.app->autoRestart().CanRest());
    // Neither the settings file nor "BarcodeDownload": the script ends the process.
    EXPECT_TRUE(rig.data.writes.empty());
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "HznCtrl.ini"));
}

TEST(AutoRestartHook, AScriptThatDoesNotStartBringsTheCentreBackAndRetriesIn30s)
{
    RestartAppRig rig;
    rig.data.connectSucceeds = true;
    int attempts = 0;
    // Answering false reports a script that did not start, after the hook has already stopped the
    // centre.
    rig.app->autoRestart().setScriptRunner([&](const std::filesystem::path &) {
        ++attempts;
        return false;
    });
    rig.clock.now += 60;
    rig.log.clear();
    rig.app->autoRestart().CheckRestartTimer();
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(rig.data.connected);
    EXPECT_FALSE(rig.data.leaseHolder.empty()) << "the lease is taken again";
    EXPECT_TRUE(rig.app->scheduler().state().Running);
    EXPECT_TRUE(rig.ticks.active);
    // The consent is withdrawn, so the next attempt has to go through the hook again.
    EXPECT_FALSE(rig.app->autoRestart().CanRest());
    EXPECT_EQ(rig.app->autoRestart().timerInterval(), TAutoRestart::RETRY_INTERVAL_MS);
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "SocketServersSetActive(true)"), rig.log.end());
    // The next check tries again.
    rig.app->autoRestart().CheckRestartTimer();
    // The clock has not moved since the first attempt: the restart is still due and is not put off
    // by another period.
    EXPECT_EQ(attempts, 2);
}

TEST(RestartScript, ARealScriptEndsOnlyItsTargetAndStartsItAgain)
{
    shelltest::testApplication();
    testsupport::TempDir dir;
    // The target and a bystander of the same program: only the target is ended.
    qint64 target = 0;
    qint64 bystander = 0;
    // Detached processes are not children of this test. A killed child that nobody has waited for
    // would still answer signal 0 and look alive below.
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("30")}, QString(), &target));
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("30")}, QString(), &bystander));
    shell::RestartTarget restartTarget;
    restartTarget.processId = target;
    restartTarget.executable = "/bin/sh";
    const auto marker = dir.path() / "started in";
    // The argument has spaces and single quotes of its own, so it survives only if the script
    // quotes it correctly.
    restartTarget.arguments = {"-c", "pwd > '" + marker.string() + "'"};
    restartTarget.workingFolder = dir.path() / "work dir";
    std::filesystem::create_directories(restartTarget.workingFolder);

    TAutoRestart restart;
    restart.setTarget(restartTarget, dir.path());
    restart.OnBeforeRestart = [&] { restart.setCanRest(true); };
    // No script runner is set here, so the script is really started and kills the first sleep.
    ASSERT_TRUE(restart.DoRestart());
    // Waits at most 200 times 50 ms, or 10 s, for the restarted command to create its file.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(marker));
    // The shell creates the file before pwd writes to it, so the content may arrive a moment after
    // the file exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(readText(marker), restartTarget.workingFolder.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "OpenApp.sh")) << "the script deletes itself";
    EXPECT_NE(::kill(static_cast<pid_t>(target), 0), 0) << "the target is gone";
    EXPECT_EQ(::kill(static_cast<pid_t>(bystander), 0), 0) << "the bystander runs on";
    ::kill(static_cast<pid_t>(bystander), SIGKILL);
}

} // namespace
