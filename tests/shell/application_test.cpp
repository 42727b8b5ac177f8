// Application without its window: creation (settings file, start lines), the activation
// with the login, close handling by ExitKind, the orderly shutdown, and the local control
// socket that replaces the window messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <QApplication>

#include "core/shared_tables.h"
#include "shell/application.h"
#include "shell/control_server.h"
#include "shell_fakes.h"
#include "support/qt_wait.h"
#include "support/test_support.h"

namespace {

using shell::Application;
using shell::CloseAction;
using shelltest::CallLog;
using shelltest::FakeDataModule;
using shelltest::ManualTickSource;

// Joins one Application to a fake data module, manual ticks and a settable clock in a temporary
// folder. The constructor stops short of create(), so a test can first write the settings file or
// change the hook answers.
struct AppRig
{
    AppRig() : data(log)
    {
        shelltest::testApplication();
        shell::ApplicationOptions options = shelltest::testOptions(dir.path(), data, ticks, clock);
        app = std::make_unique<Application>(options);
        // The hooks report into the same log that the data module was given, so one list holds the
        // calls of both.
        shelltest::recordHooks(app->hooks(), log, answers);
    }

    // A missing file yields an empty string, so a search for a setting in it fails instead of
    // throwing.
    std::string iniText() const
    {
        std::ifstream in(dir.path() / "HznCtrl.ini", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testsupport::TempDir dir;
    CallLog log;
    FakeDataModule data;
    ManualTickSource ticks;
    // This start value comes back as StartTick in the activation test.
    testsupport::FakeClock clock{1000};
    shelltest::HookAnswers answers;
    // Declared last and so destroyed first, while the data module, ticks and clock its options
    // refer to still exist.
    std::unique_ptr<Application> app;
};

TEST(Application, CreationReadsTheSettingsFileAndLogsTheStart)
{
    AppRig rig;
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // create() reads it.
        std::ofstream(rig.dir.path() / "HznCtrl.ini") << "[SystemParam]\nEnableCloud=0\n";
    }
    shelltest::LogCapture logs;
    rig.app->create();
    // The one key in the file must reach both the settings and the scheduler's own state. The
    // values checked after these two have no key in the file.
    EXPECT_FALSE(rig.app->settings().EnableCloud);
    EXPECT_FALSE(rig.app->scheduler().state().EnableCloud);
    EXPECT_EQ(rig.data.params.UseCacheServer, 1);
    EXPECT_EQ(rig.data.params.TapCardSeconds, 3);
    EXPECT_EQ(rig.data.params.Btn2Multiple, 2);
    EXPECT_EQ(rig.data.params.PayoutType, 0);
    EXPECT_EQ(rig.app->tables().GiftParamDefaults.PlayTime, 45);
    EXPECT_EQ(rig.app->CurrentUserName(), "CtrlUser");
    EXPECT_TRUE(std::filesystem::is_directory(rig.dir.path() / "log"));
    const auto runLog = logs.texts("mmRunLog");
    // Stops the test here if the count is wrong, since the next lines index both entries.
    ASSERT_EQ(runLog.size(), 2u);
    EXPECT_EQ(runLog[0], "Start...Version=9.0.2.38, IP=");
    EXPECT_EQ(runLog[1], "Local Address= ");
    // Creation alone leaves the ticks stopped; activate() starts them after the login.
    EXPECT_FALSE(rig.ticks.active);
}

TEST(Application, ActivationLogsInOnceThenStartsTheTimer)
{
    AppRig rig;
    rig.app->create();
    ASSERT_TRUE(rig.app->firstShow());
    // The tick is read from the fake clock, which stands at 1000.
    EXPECT_EQ(rig.app->scheduler().state().StartTick, 1000u);
    EXPECT_TRUE(rig.app->activate());
    EXPECT_TRUE(rig.ticks.active);
    EXPECT_EQ(rig.ticks.interval, 6);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "ShowLogin()"), 1);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "LoadSystemParams"), 1);
    // Activated again, for example after a restore from the tray: no second login.
    rig.ticks.active = false;
    EXPECT_TRUE(rig.app->activate());
    EXPECT_TRUE(rig.ticks.active);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "ShowLogin()"), 1);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "LoadSystemParams"), 1);
}

// A refused login must end the start at once: one quit request, no ticks, no parameters loaded and
// no lease taken.
TEST(Application, CancelledLoginEndsWithoutTheScheduler)
{
    AppRig rig;
    rig.answers.login = false;
    // Run again after the answer changes, because the rig's constructor already set the hooks up
    // with the earlier answers.
    shelltest::recordHooks(rig.app->hooks(), rig.log, rig.answers);
    rig.app->create();
    int quit = 0;
    // Connected before activate(), since a signal sent earlier would not be counted.
    QObject::connect(rig.app.get(), &Application::quitRequested, [&quit] { ++quit; });
    EXPECT_FALSE(rig.app->activate());
    EXPECT_EQ(quit, 1);
    EXPECT_FALSE(rig.ticks.active);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "LoadSystemParams"), 0);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "TakeRunLease"), 0);
}

// The terminate request comes after creation but before the window is shown, and firstShow() then
// answers false so that the caller does not show it.
TEST(Application, TerminateBeforeTheFirstShowSkipsTheShow)
{
    AppRig rig;
    rig.app->create();
    rig.app->WMTerminateRequest();
    EXPECT_FALSE(rig.app->firstShow());
}

// Kinds 3 and 4 both close without a question, but only 3 gives the lease back. Kind 4 is the one
// set after a refused lease, where the lease belongs to another centre. Kinds 1 and 9 keep the
// window open.
TEST(Application, CloseHandlingByExitKind)
{
    struct Case
    {
        int32_t kind;
        CloseAction action;
        bool leaseReleased;
    };
    const Case cases[] = {
        {0, CloseAction::Ask, false},   {2, CloseAction::Ask, false},  {3, CloseAction::Close, true},
        {4, CloseAction::Close, false}, {1, CloseAction::Keep, false}, {9, CloseAction::Keep, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // A new rig for each kind starts with an empty log, so a release counted here belongs to
        // this case.
        AppRig rig;
        rig.app->setExitKind(c.kind);
        EXPECT_EQ(rig.app->FormClose(), c.action);
        EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "ReleaseRunLease"), c.leaseReleased ? 1 : 0);
    }
}

TEST(Application, ExitQuestionNoKeepsRunningAndAsksAgain)
{
    AppRig rig;
    rig.app->create();
    rig.app->activate();
    rig.app->N4Click();
    EXPECT_EQ(rig.app->FormClose(), CloseAction::Ask);
    rig.app->exitQuestionAnswered(false);
    // The answer "no" returns to kind 0, for which FormClose() asks, so the next close puts the
    // question again while the ticks run on.
    EXPECT_EQ(rig.app->ExitKind(), 0);
    EXPECT_TRUE(rig.ticks.active);
    EXPECT_EQ(rig.app->FormClose(), CloseAction::Ask);
}

TEST(Application, ExitQuestionYesShutsDownSavesSettingsAndReleasesTheLease)
{
    AppRig rig;
    rig.app->create();
    rig.app->activate();
    // No tick has run, so the database start has not happened and the connection is marked by
    // hand.
    rig.data.connected = true;
    rig.data.params.QrDownloadCount = 12;
    rig.app->settings().SocketTcpPort = 48111;
    int close = 0;
    QObject::connect(rig.app.get(), &Application::closeWindowRequested, [&close] { ++close; });
    // Drops the calls of creation and activation, so the counts below cover the shutdown alone.
    rig.log.clear();
    rig.app->exitQuestionAnswered(true);
    EXPECT_FALSE(rig.ticks.active);
    // The count is stored as the text of a double: std::to_string(12.0) gives "12.000000".
    EXPECT_EQ(rig.data.writes, (std::vector<std::string>{"BarcodeDownload=" + std::to_string(12.0)}));
    // The newline in the search ends the value, so a longer number that begins with 48111 would
    // not match.
    EXPECT_NE(rig.iniText().find("SocketTcpPort=48111\n"), std::string::npos);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "StopHttpServer()"), 1);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "CloseMessagingWindow()"), 1);
    // The shutdown asks the window to close once and leaves kind 3 behind, which lets the
    // following FormClose() pass without a second question.
    EXPECT_EQ(close, 1);
    EXPECT_EQ(rig.app->ExitKind(), 3);
    // The window closes again: kind 3 releases the lease.
    EXPECT_EQ(rig.app->FormClose(), CloseAction::Close);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "ReleaseRunLease"), 1);
    // No timer restart after the shutdown, whatever activates the window.
    rig.app->activate();
    EXPECT_FALSE(rig.ticks.active);
}

// A close request skips the question and the shutdown that saves the settings. No file existed
// before, so its absence shows that neither create() nor this path writes one.
TEST(Application, CloseRequestReleasesLeaseWithoutRewritingTheSettingsFile)
{
    AppRig rig;
    rig.app->create();
    rig.app->WMCloseRequest();
    EXPECT_EQ(rig.app->FormClose(), CloseAction::Close);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "ReleaseRunLease"), 1);
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "HznCtrl.ini"));
}

TEST(Application, LeaseRefusalAtStartTerminatesLeavingTheLease)
{
    AppRig rig;
    rig.app->create();
    rig.app->activate();
    // Set after the activation but before count 50, the step at which the scheduler tries to take
    // the lease.
    rig.data.leaseHolder = "PC-OTHER";
    int quit = 0;
    QObject::connect(rig.app.get(), &Application::quitRequested, [&quit] { ++quit; });
    while (rig.app->scheduler().state().MainCount < 50)
        rig.ticks.tick();
    QCoreApplication::processEvents(); // the queued terminate request
    EXPECT_EQ(quit, 1);
    EXPECT_EQ(rig.app->ExitKind(), 4);
    EXPECT_EQ(rig.app->FormClose(), CloseAction::Close);
    // Closing with kind 4 must not release anything: the lease row names the other computer, which
    // is still serving.
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "ReleaseRunLease"), 0);
    EXPECT_EQ(rig.data.leaseHolder, "PC-OTHER");
}

TEST(ControlServer, CommandsStandInForTheWindowMessages)
{
    shelltest::testApplication();
    testsupport::TempDir dir;
    shell::ControlServer server;
    const QString path = QString::fromStdString((dir.path() / "HznCtrl.ctl").string());
    ASSERT_TRUE(server.listen(path));
    int show = 0;
    QObject::connect(&server, &shell::ControlServer::showRequested, [&show] { ++show; });
    int close = 0;
    QObject::connect(&server, &shell::ControlServer::closeRequested, [&close] { ++close; });
    int terminate = 0;
    QObject::connect(&server, &shell::ControlServer::terminateRequested, [&terminate] { ++terminate; });
    struct Case
    {
        const char *command;
        const char *reply;
    };
    int brokerStop = 0;
    QObject::connect(&server, &shell::ControlServer::brokerStopRequested, [&brokerStop] { ++brokerStop; });
    // The order matters for "broker-stop": it is first sent while test commands are off and must
    // be unknown, then sent again after they are switched on. It therefore raises its signal once,
    // although it appears twice.
    const Case cases[] = {
        {"show", "ok"},       {"close", "ok"}, {"terminate", "ok"}, {"reboot", "unknown"}, {"broker-stop", "unknown"},
        {"broker-stop", "ok"}};
    for (const Case &c : cases) {
        // The test command is known only once test commands are on.
        if (std::strcmp(c.reply, "ok") == 0 && std::strcmp(c.command, "broker-stop") == 0)
            server.setTestCommands(true);
        SCOPED_TRACE(c.command);
        QString reply;
        std::atomic<bool> done{false};
        // The client waits for its reply, and the server answers from this thread's event loop, so
        // sending from this thread could block both.
        std::thread client([&] {
            reply = shell::ControlServer::sendCommand(path, QString::fromLatin1(c.command));
            done = true;
        });
        // Keeps the server served for up to 3 s. The join that follows makes the client's write to
        // reply visible here.
        testsupport::waitFor([&done] { return done.load(); }, 3000);
        client.join();
        EXPECT_EQ(reply, QString::fromLatin1(c.reply));
    }
    // Delivers events that are still queued before the counters are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(show, 1);
    EXPECT_EQ(close, 1);
    EXPECT_EQ(terminate, 1);
    EXPECT_EQ(brokerStop, 1);
}

} // namespace
