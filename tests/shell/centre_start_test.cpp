// The centre start: the order of the database start at count 50, the run lease at start,
// the start button's toggling before and after count 120, card keys, POS payment retries
// and the cloud API link test.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/shared_tables.h"
#include "lang/lang_text.h"
#include "shell/main_scheduler.h"
#include "shell_fakes.h"
#include "support/test_support.h"

namespace {

using shell::MainScheduler;
using shelltest::CallLog;
using shelltest::FakeDataModule;
using shelltest::ManualTickSource;

// Writes the view's calls into the log shared with the hooks and the data module, so one list
// shows the order across all three. The two captions are only remembered, with the last one
// winning, and do not appear among the expected calls.
class RecordingView : public shell::ICentreView
{
public:
    explicit RecordingView(CallLog &log) : m_log(log) {}
    void RefreshDeviceList() override { m_log.push_back("view RefreshDeviceList"); }
    void showShopList(const std::vector<int32_t> &orgIds) override
    {
        // Each id gets a leading space, so shops 3 and 7 are logged as "view showShopList 3 7".
        std::string text;
        for (const int32_t id : orgIds)
            text += " " + std::to_string(id);
        m_log.push_back("view showShopList" + text);
    }
    void showLoadedSettings() override { m_log.push_back("view showLoadedSettings"); }
    void showMessage(const std::string &caption, const std::string &text) override
    {
        m_log.push_back("view showMessage " + caption + " " + text);
    }
    void showDbCaption(const std::string &caption) override { dbCaption = caption; }
    void showStartCaption(const std::string &caption) override { startCaption = caption; }

    std::string dbCaption;
    std::string startCaption;

private:
    // A reference to the rig's log, which is declared earlier and so outlives the view.
    CallLog &m_log;
};

// A scheduler with fakes around it and two shops, at indexes 0 and 2. The empty entry between them
// makes the tests show that unused places are skipped, and that calls carry the table index while
// the shop list carries the OrgId.
struct CentreRig
{
    CentreRig() : data(log), view(log), scheduler(*tables, data, hooks, ticks)
    {
        lang::setSystemLangIdForTest(2052);
        lang::resetSelectLangKindForTest();
        shelltest::recordHooks(hooks, log);
        scheduler.setView(&view);
        // The clock reads ms through this rig, so a test moves time by assigning ms, and the rig
        // must stay where it was built.
        clock.monotonic = [this] { return static_cast<int64_t>(ms); };
        scheduler.setClock(clock);
        scheduler.setTerminateRequest([this] { log.push_back("terminate request"); });
        scheduler.state().LocalIp = "10.0.0.5";
        // The tables and the data module name the same computer, so a lease taken here counts as
        // the centre's own.
        tables->CtrlHostId = "PC-HERE";
        data.ownHost = "PC-HERE";
        core::TShopConfig &shop = tables->ShopConfigTable[0];
        shop.OrgId = 3;
        shop.ShopCode = "0001";
        shop.ShopName = "Main";
        tables->ShopConfigTable[2].OrgId = 7;
        tables->ShopConfigTable[2].ShopCode = "0007";
        tables->ShopConfigTable[2].ShopName = "East";
    }

    // Ticks from creation up to and including the step of count c.
    void runTo(uint32_t c)
    {
        // Reaching the count is not enough: the ticks run on to a multiple of seven so that the
        // step's calls are in the log.
        while (scheduler.state().MainCount < c || scheduler.state().TickCount % 7 != 0)
            ticks.tick();
    }
    // The calls from the first "OpenConnections", without the periodic rows.
    std::vector<std::string> startCalls() const
    {
        std::vector<std::string> calls;
        bool started = false;
        for (const std::string &call : log) {
            // Stays true once set, so a second "OpenConnections" remains in the result. Without a
            // first one the result is empty.
            started = started || call == "OpenConnections";
            if (started && call != "SellerIdleTick()")
                calls.push_back(call);
        }
        return calls;
    }

    uint32_t ms = 0;
    CallLog log;
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    FakeDataModule data;
    shell::CentreHooks hooks;
    ManualTickSource ticks;
    testsupport::FakeClock clock{0};
    RecordingView view;
    // Declared last, as it is built from references to the members above and must be destroyed
    // before them.
    MainScheduler scheduler;
};

TEST(CentreStart, CountFiftyStartsDatabaseThenServersInOrder)
{
    CentreRig rig;
    shelltest::LogCapture logs;
    rig.runTo(50);
    // The shops are listed before their keys are read, and the tables are loaded before the
    // machines. The lease comes after all loading and before the first server opens, so a refused
    // centre has nothing to close. Member and device tables are downloaded for index 0 only.
    const std::vector<std::string> expected = {
        "OpenConnections",
        "view showShopList 3 7",
        "GetCardKeysFromDB 0",
        "GetCardKeysFromDB 2",
        "DownloadMemberTables(0, all)",
        "RefreshMemberFile(, full)",
        "DownloadShopTables(0, devices)",
        "ReloadMachineData(0)",
        "view RefreshDeviceList",
        "view showLoadedSettings",
        "TakeRunLease",
        "CommSetActive(true)",
        "SocketServersSetActive(true)",
        "StartHttpServer(10.0.0.5, 6220)",
    };
    EXPECT_EQ(rig.startCalls(), expected);
    EXPECT_TRUE(rig.scheduler.state().Running);
    EXPECT_TRUE(rig.scheduler.leaseTaken());
    // The ids are kept as text with a comma and a space between them, without the empty entry.
    EXPECT_EQ(rig.tables->ShopOrgIdList, "3, 7");
    EXPECT_EQ(rig.view.dbCaption, "断开数据库");
    EXPECT_EQ(rig.view.startCaption, "停止");
    const auto runLog = logs.texts("mmRunLog");
    // The lines are read by index next; more may follow, so only the minimum is required.
    ASSERT_GE(runLog.size(), 5u);
    EXPECT_EQ(runLog[0], "--Load Shop List");
    EXPECT_EQ(runLog[1], "3 | 0001 | Main");
    EXPECT_EQ(runLog[2], "7 | 0007 | East");
    // Only part of this line is compared, because it may hold more than the success text.
    EXPECT_NE(runLog[3].find("连接成功!"), std::string::npos);
    EXPECT_EQ(runLog[4], "upload_http_gamedata=0");
    // The access-point list is built with the start.
    EXPECT_EQ(rig.tables->APTable[0].Name, "AP01");
}

// The other computer holds the lease before the first attempt. The refusal comes after the
// database start, so the message and the terminate request appear, but no server call does.
TEST(CentreStart, AnotherComputersLeaseEndsTheCentreWithoutServers)
{
    CentreRig rig;
    rig.data.leaseHolder = "PC-OTHER";
    rig.scheduler.start();
    rig.runTo(50);
    const auto calls = rig.startCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "view showMessage 提示 智能设备控制中心已运行在计算机[PC-OTHER]"),
              calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "terminate request"), calls.end());
    for (const char *never : {"CommSetActive(true)", "SocketServersSetActive(true)"})
        EXPECT_EQ(std::find(calls.begin(), calls.end(), never), calls.end()) << never;
    // Compared by its beginning, because the logged call also carries the address and port.
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                             [](const std::string &c) { return c.rfind("StartHttpServer", 0) == 0; }));
    EXPECT_FALSE(rig.scheduler.state().Running);
    EXPECT_FALSE(rig.ticks.active) << "no tick runs while the program ends";
}

TEST(CentreStart, LeaseLostToAnotherCentreAtRenewalEndsTheCentre)
{
    CentreRig rig;
    rig.runTo(50);
    ASSERT_TRUE(rig.scheduler.state().Running);
    // This centre's lease lapsed and another took it: the next renewal is refused.
    rig.data.leaseHolder = "PC-OTHER";
    rig.log.clear();
    // Just over 45 s after the start the renewal is due, and a single tick carries it out.
    rig.ms = 45001;
    rig.ticks.tick();
    // Each call only has to be present; their order is not checked here.
    for (const char *call : {"TakeRunLease", "SocketServersSetActive(false)", "CommSetActive(false)",
                             "view showMessage 提示 智能设备控制中心已运行在计算机[PC-OTHER]", "terminate request"})
        EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), call), rig.log.end()) << call;
    EXPECT_FALSE(rig.scheduler.state().Running);
    EXPECT_FALSE(rig.ticks.active);
}

TEST(CentreStart, LeaseThatCannotBeTakenIsTriedAgainByTheRenewal)
{
    CentreRig rig;
    // The lease attempt fails without naming another holder, which sets this case apart from a
    // refusal.
    rig.data.renewSucceeds = false;
    rig.runTo(50);
    // A failed statement is no refusal: the centre serves and takes the lease later.
    EXPECT_TRUE(rig.scheduler.state().Running);
    EXPECT_FALSE(rig.scheduler.leaseTaken());
    rig.data.renewSucceeds = true;
    // The same renewal that normally extends the lease now takes it for the first time.
    rig.ms = 45001;
    rig.ticks.tick();
    EXPECT_EQ(rig.data.leaseHolder, "PC-HERE");
    EXPECT_TRUE(rig.scheduler.state().Running);
}

TEST(CentreStart, StartPressUpToCount120RestartsDatabaseAndClosesServers)
{
    CentreRig rig;
    rig.runTo(50);
    // Count 100 is still within the limit of 120, so the press goes through the database start
    // again instead of disconnecting.
    rig.runTo(100);
    rig.log.clear();
    rig.scheduler.btnStartClick();
    const auto calls = rig.startCalls();
    // Our own live lease does not refuse the second start of this run.
    for (const char *call :
         {"OpenConnections", "TakeRunLease", "SocketServersSetActive(false)", "CommSetActive(false)"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "terminate request"), calls.end());
    EXPECT_FALSE(rig.scheduler.state().Running);
}

TEST(CentreStart, StartPressPastCount120WhileConnectedDisconnects)
{
    CentreRig rig;
    rig.runTo(50);
    // 121 is the first count past the limit, where a press while connected means disconnect.
    rig.runTo(121);
    rig.log.clear();
    rig.scheduler.btnStartClick();
    // The log was cleared just before the press, so its first entry is the first thing the press
    // did.
    EXPECT_EQ(rig.log.front(), "CloseConnections");
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "OpenConnections"), 0);
    EXPECT_FALSE(rig.scheduler.state().Running);
    // Both captions now name what the next press will do: connect and start.
    EXPECT_EQ(rig.view.dbCaption, "连接数据库");
    EXPECT_EQ(rig.view.startCaption, "启动");

    // The next press connects and loads again, and opens the servers.
    rig.log.clear();
    rig.scheduler.btnStartClick();
    EXPECT_EQ(rig.log.front(), "OpenConnections");
    EXPECT_TRUE(rig.scheduler.state().Running);
}

TEST(CentreStart, FailedConnectLogsAndTakesNoLease)
{
    CentreRig rig;
    shelltest::LogCapture logs;
    rig.data.connectSucceeds = false;
    rig.runTo(50);
    const auto calls = rig.startCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "TakeRunLease"), 0);
    // Nothing is loaded from a database that did not open, and no lease is tried.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ReloadMachineData(0)"), 0);
    EXPECT_TRUE(logs.contains("连接失败,1分钟后重新连接!"));
    EXPECT_EQ(rig.view.dbCaption, "连接数据库");
    // The device servers open without the database; the watchdog reconnects later.
    EXPECT_TRUE(rig.scheduler.state().Running);
}

TEST(LoadShopCardKeys, TakesTheKeysOfEveryShopInUse)
{
    struct Case
    {
        const char *name;
        shell::CardKeyTexts keys;
        int32_t setupCrc;
        int32_t checkCrc;
        std::array<uint8_t, 7> cardKey;
    };
    // Keys are hex text in either case. Twelve digits fill six of the seven bytes and the last
    // stays 0. A checksum with a wrong digit gives 0 as a whole, so "80G5" does not become 0x80,
    // while the short key "A1B2" fills two bytes and leaves the rest 0.
    const Case cases[] = {
        {"well formed",
         {"1021", "8005", "A1B2C3D4E5F6", "", "F78D", ""},
         0x1021,
         0x8005,
         {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x00}},
        {"lower case",
         {"ffff", "0001", "a1b2c3d4e5f6", "", "", ""},
         0xFFFF,
         0x0001,
         {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x00}},
        {"no key stored", {}, 0, 0, {0, 0, 0, 0, 0, 0, 0}},
        {"malformed", {"XY21", "80G5", "A1B2", "", "", ""}, 0, 0, {0xA1, 0xB2, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CentreRig rig;
        rig.data.cardKeys[0] = c.keys;
        // Filled with a pattern beforehand, so the zeros expected below must have been written by
        // the load.
        rig.tables->ShopConfigTable[0].CardKey.fill(0x55);
        rig.scheduler.LoadShopCardKeys();
        const core::TShopConfig &shop = rig.tables->ShopConfigTable[0];
        EXPECT_EQ(shop.SetupCrc, c.setupCrc);
        EXPECT_EQ(shop.CheckCrc, c.checkCrc);
        EXPECT_EQ(shop.CardKey, c.cardKey);
        // The text is kept as stored, even where the bytes made from it are incomplete.
        EXPECT_EQ(shop.CardKeyText, c.keys.cardKey);
        EXPECT_EQ(shop.ReadKeyText, c.keys.readKey);
    }
}

TEST(RetryPendingPosPayments, DropsEntriesOlderThanFiveHoursAndPaidOrders)
{
    // 2023-11-14 22:13:20 on the wall clock; five hours earlier is 231114171320.
    testsupport::FixedClock clock(1700000000);
    CentreRig rig;
    std::vector<std::string> queried;
    // Only the return value marks an order as paid; payType is filled for the unpaid ones too.
    rig.hooks.QueryPosOrder.set([&](const std::string &order, const std::string &auth, std::string &payType) {
        queried.push_back(order + "/" + auth);
        payType = "1";
        return order == "PAID";
    });
    // An entry is order, auth code and time, separated by spaces. EDGE is exactly five hours old
    // and stays, while OLD is one second older and goes. BROKEN has neither code nor time.
    rig.scheduler.state().PendingPosPayments = {
        "OLD 134567 231114171319",
        "EDGE 234567 231114171320",
        "PAID 334567 231114220000",
        "WAIT 434567 231114221000",
        "BROKEN",
    };
    rig.scheduler.RetryPendingPosPayments();
    // Visited from last to first; old and malformed entries leave without a query.
    EXPECT_EQ(queried, (std::vector<std::string>{"WAIT/434567", "PAID/334567", "EDGE/234567"}));
    // The unpaid entries keep their original order. Because the walk runs backwards, taking one
    // out moves only entries already visited.
    EXPECT_EQ(rig.scheduler.state().PendingPosPayments,
              (std::vector<std::string>{"EDGE 234567 231114171320", "WAIT 434567 231114221000"}));
}

TEST(RetryPendingPosPayments, WithoutOrderQueryEntriesLeaveOnlyByAge)
{
    testsupport::FixedClock clock(1700000000);
    CallLog log;
    auto tables = std::make_unique<core::SharedTables>();
    FakeDataModule data(log);
    // Built without CentreRig, whose constructor fills the hooks; here the order query has to
    // remain unset.
    shell::CentreHooks hooks;
    ManualTickSource ticks;
    MainScheduler scheduler(*tables, data, hooks, ticks);
    scheduler.state().PendingPosPayments = {"OLD 1 231114000000", "NEW 2 231114220000"};
    scheduler.RetryPendingPosPayments();
    // NEW, from 22:00:00, is about 13 minutes old and stays even though nobody can ask whether it
    // was paid.
    EXPECT_EQ(scheduler.state().PendingPosPayments, (std::vector<std::string>{"NEW 2 231114220000"}));
}

TEST(TestCloudApiLink, FailsWhileHttpFailuresAreCounted)
{
    for (const int32_t failures : {0, 2}) {
        SCOPED_TRACE(failures);
        CentreRig rig;
        shelltest::LogCapture logs;
        shelltest::HookAnswers answers;
        answers.httpFailCount = failures;
        // Recorded again, because the rig's constructor set the hooks up without this failure
        // count.
        shelltest::recordHooks(rig.hooks, rig.log, answers);
        EXPECT_EQ(rig.scheduler.TestCloudApiLink(), failures == 0);
        EXPECT_EQ(logs.contains("Test_CloudAPI_Linked fail!"), failures != 0);
        // The link is tried exactly once, whether the test passes or fails.
        EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "IsCloudApiAlive()"), 1);
    }
}

TEST(CentreStart, RefreshButtonsReloadFromMachineUpdate)
{
    CentreRig rig;
    // The number read from the shop's parameters must end up in MachineUpdateSeen.
    rig.data.intParams["MachineUpdate"] = 9;
    // Set beforehand so that the check below can see the button clear it.
    rig.scheduler.state().DevRefreshByMQ = true;
    rig.scheduler.btnRefeshDevClick();
    EXPECT_FALSE(rig.scheduler.state().DevRefreshByMQ);
    EXPECT_EQ(rig.scheduler.state().MachineUpdateSeen, 9);
    // This button fetches only the device tables of index 0. The update number is read after the
    // downloads and before the reload.
    const std::vector<std::string> refresh = {"DownloadShopTables(0, devices)", "DownloadMemberTables(0, devices)",
                                              "GetShopParamInt 0 MachineUpdate", "ReloadMachineData(1)",
                                              "view RefreshDeviceList"};
    EXPECT_EQ(rig.log, refresh);

    rig.log.clear();
    rig.scheduler.btnDownFromCloudClick();
    // The cloud button fetches every table for both shops in use, index by index, and then ends
    // with the same three calls as the refresh. Index 1 is empty and is skipped.
    const std::vector<std::string> download = {"DownloadShopTables(0, all)",      "DownloadMemberTables(0, all)",
                                               "DownloadShopTables(2, all)",      "DownloadMemberTables(2, all)",
                                               "GetShopParamInt 0 MachineUpdate", "ReloadMachineData(1)",
                                               "view RefreshDeviceList"};
    EXPECT_EQ(rig.log, download);
}

} // namespace
