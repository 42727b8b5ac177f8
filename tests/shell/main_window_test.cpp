// The main window under the offscreen platform, over an Application wired to fakes: the
// controls by objectName, what the operator sees after the start and the scheduler's steps
// (tabs, status-bar panes, the device list's rows and colours), the settings tab's "应用",
// and the message boxes (exit question, lease refusal) through the scripted seam.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "core/shared_tables.h"
#include "devices/qr_download.h"
#include "lang/lang_text.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "message_boxes_fake.h"
#include "shell_fakes.h"
#include "support/test_support.h"

namespace {

using shell::MessageBoxButton;
using shell::MessageBoxKind;
using shelltest::CallLog;
using shelltest::FakeDataModule;
using shelltest::ManualTickSource;
using shelltest::ScriptedMessageBoxes;

// Runs the window inside a complete Application whose data, timer, clock and message boxes are
// fakes, so each test decides when time passes and what is answered. WindowRig writes the settings
// file, builds application and window and shows it; tests then change the shared tables or the
// fakes, tick the scheduler to a chosen MainCount and read widgets by objectName. Work queued
// through Qt reaches the widgets only when events are processed, so that must come before the
// checks. Data set after the start shows up once a step or a refresh has read it.
constexpr const char *TRADITIONAL_INI = "[Regional]\nLangID=950\n[NetworkTCP]\nTcp1FromAddr=0\n"
                                        "Tcp2FromAddr=250\nSocketGprsPort=49002\n";

// findChild matches the type as well as the name, so a label sought as a QPushButton counts as
// missing. A miss records a failure and returns null; where a test must stop at that point it adds
// its own ASSERT_NE.
template <typename Widget> Widget *control(QWidget &window, const char *name)
{
    auto *widget = window.findChild<Widget *>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

struct WindowRig
{
    explicit WindowRig(const char *ini = TRADITIONAL_INI) : data(log)
    {
        shelltest::testApplication();
        // Fixes the system language and drops a choice left by an earlier test, so the texts
        // depend on the settings file and not on the machine.
        lang::setSystemLangIdForTest(2052);
        lang::resetSelectLangKindForTest();
        // The stream is a temporary: it closes at the end of the statement, so the text is on disk
        // before the application reads the file.
        std::ofstream(dir.path() / "HznCtrl.ini") << ini;
        shell::ApplicationOptions options = shelltest::testOptions(dir.path(), data, ticks, clock);
        options.messageBoxes = &boxes;
        app = std::make_unique<shell::Application>(options);
        shelltest::recordHooks(app->hooks(), log);
        data.connected = true;
        core::TMachRec &device = app->tables().MachTable[1001];
        device.ReaderNo = "R1";
        device.ShortNoText = "0012";
        device.ReaderName = "Claw";
        device.Age = 0;
        // Slots 1002 to 2000 are marked "none" and stay out of the device list, which leaves the
        // device in 1001 as the one row. A test that wants more devices overwrites ReaderNo.
        for (int slot = 1002; slot <= 2000; ++slot)
            app->tables().MachTable[static_cast<size_t>(slot)].ReaderNo = "none";
        // The window is attached before create() runs, so what the start reports can reach its
        // controls, such as the Start line in mmRunLog.
        window = std::make_unique<shell::TfrmCtrlMain>(*app);
        app->create();
        window->show();
        QCoreApplication::processEvents(); // the queued activation
        QCoreApplication::processEvents();
    }

    std::string iniText() const
    {
        std::ifstream in(dir.path() / "HznCtrl.ini", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Ticks until the step with count c has run.
    void stepTo(uint32_t c)
    {
        // If MainCount is already at c or beyond, no tick is made and only the pending events are
        // processed.
        while (app->scheduler().state().MainCount < c)
            ticks.tick();
        QCoreApplication::processEvents();
    }

    // Order matters: members are destroyed from the bottom up, so the window goes before the
    // application, and both before the fakes they were given.
    testsupport::TempDir dir;
    ScriptedMessageBoxes boxes;
    CallLog log;
    FakeDataModule data;
    ManualTickSource ticks;
    testsupport::FakeClock clock{0};
    std::unique_ptr<shell::Application> app;
    std::unique_ptr<shell::TfrmCtrlMain> window;
};

TEST(TfrmCtrlMain, ShowsTheStartAndTheSettingsOfTheFile)
{
    WindowRig rig;
    QWidget &w = *rig.window;
    EXPECT_TRUE(w.windowTitle().startsWith(QString::fromUtf8("智能设备控制中心  Version=9.0.2.38 Start ")))
        << w.windowTitle().toStdString();
    auto *pcMain = control<QTabWidget>(w, "pcMain");
    ASSERT_NE(pcMain, nullptr);
    EXPECT_EQ(pcMain->count(), 7);
    EXPECT_FALSE(pcMain->isTabVisible(pcMain->indexOf(control<QWidget>(w, "tsPRO"))));
    EXPECT_EQ(pcMain->tabText(pcMain->indexOf(control<QWidget>(w, "tsMqttSvr"))), QString::fromUtf8("无线设备管理"));
    EXPECT_FALSE(control<QPushButton>(w, "btnStart")->isVisibleTo(&w));
    EXPECT_TRUE(control<QPlainTextEdit>(w, "mmRunLog")
                    ->toPlainText()
                    .contains(QStringLiteral("Start...Version=9.0.2.38, IP=")));
    EXPECT_NE(control<QPlainTextEdit>(w, "mmDebug"), nullptr);
    // Tcp1FromAddr=0 is shown as 000. The second address, 250 in the file, has no item in its list
    // and falls back to 000 as well.
    EXPECT_EQ(control<QComboBox>(w, "cbbTCPAddrFr1")->currentText(), QStringLiteral("000"));
    EXPECT_EQ(control<QComboBox>(w, "cbbTCPAddrFr2")->currentText(), QStringLiteral("000"))
        << "a first address without an item selects the first item";
    EXPECT_EQ(control<QLineEdit>(w, "edSocketGprsPort")->text(), QStringLiteral("49002"));
    EXPECT_EQ(control<QComboBox>(w, "cbbLangID")->currentIndex(), 3);
    EXPECT_FALSE(control<QCheckBox>(w, "cbbUseTCP2")->isVisibleTo(&w)) << "one TCP line by default";
    EXPECT_TRUE(rig.ticks.active) << "the activation switched Timer1 on";
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "LoadSystemParams"), 1);
}

TEST(TfrmCtrlMain, SchedulerStepsShowInTheWindow)
{
    WindowRig rig;
    QWidget &w = *rig.window;
    while (rig.app->scheduler().state().MainCount < 50)
        rig.ticks.tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(control<QLabel>(w, "StatusBarPanel1")->text(), QStringLiteral("50-0"));
    EXPECT_EQ(control<QPushButton>(w, "btnStartDB")->text(), QString::fromUtf8("断开数据库"));
    auto *list = control<QListView>(w, "clDeviceList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("0012_Claw"));
    EXPECT_EQ(control<QLabel>(w, "labTotal")->text(), QStringLiteral("1 / 1"));
    EXPECT_TRUE(control<QPlainTextEdit>(w, "mmRunLog")->toPlainText().contains(QStringLiteral("--Load Shop List")));
}

TEST(TfrmCtrlMain, ApplyWritesTheSettingsFile)
{
    WindowRig rig;
    QWidget &w = *rig.window;
    control<QLineEdit>(w, "edSocketCtrlPort")->setText(QStringLiteral("48011"));
    control<QCheckBox>(w, "cbbNoUseCloud")->setChecked(true);
    control<QPushButton>(w, "btnSetupApply")->click();
    const std::string text = rig.iniText();
    EXPECT_NE(text.find("SocketTcpPort=48011\n"), std::string::npos);
    // The check box says the opposite of the key: ticked means that the cloud is not used, hence
    // EnableCloud=0. The newline in the searched text pins the whole value, so EnableCloud=01
    // would not pass.
    EXPECT_NE(text.find("EnableCloud=0\n"), std::string::npos);
    // LangID was not edited; it must survive the rewriting of the file.
    EXPECT_NE(text.find("LangID=950\n"), std::string::npos);
    // Applying also writes a parameter through the data module; the fake records it as name=value.
    EXPECT_NE(std::find(rig.data.writes.begin(), rig.data.writes.end(), "DevCtrlUseCacheSvr=1"), rig.data.writes.end());
}

TEST(TfrmCtrlMain, TerminateRequestClosesWithoutTheQuestion)
{
    WindowRig rig;
    rig.app->WMTerminateRequest();
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.boxes.shown.empty());
    EXPECT_FALSE(rig.window->isVisible());
    // Unlike an exit confirmed from the tray menu, this way out does not release the run lease.
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "ReleaseRunLease"), 0);
}

TEST(TfrmCtrlMain, TrayExitAsksAndFollowsTheAnswer)
{
    struct Case
    {
        MessageBoxButton answer;
        bool visibleAfter;
        bool timerAfter;
        int leaseReleases;
    };
    const Case cases[] = {{MessageBoxButton::No, true, true, 0}, {MessageBoxButton::Yes, false, false, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer == MessageBoxButton::Yes ? "Yes" : "No");
        WindowRig rig;
        // The box is answered from the script at once, so the answer must be set before the click.
        rig.boxes.answer = c.answer;
        rig.app->N4Click();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_EQ(rig.boxes.shown.size(), 1u);
        EXPECT_EQ(rig.boxes.shown[0].kind, MessageBoxKind::Question);
        EXPECT_EQ(rig.boxes.shown[0].caption, "询问");
        EXPECT_EQ(rig.boxes.shown[0].text, "是否退出 智能设备控制中心 ?");
        EXPECT_EQ(rig.ticks.active, c.timerAfter);
        // No minimises (no tray offscreen) rather than closing.
        EXPECT_EQ(rig.window->isVisible(), c.visibleAfter);
        EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "ReleaseRunLease"), c.leaseReleases);
    }
}

TEST(TfrmCtrlMain, LiveLeaseOfAnotherComputerIsShownAndEndsTheCentre)
{
    WindowRig rig;
    // Set after the start, so the start itself meets no foreign lease; the steps up to 50 find it.
    rig.data.leaseHolder = "PC-OTHER";
    rig.stepTo(50);
    QCoreApplication::processEvents();
    ASSERT_EQ(rig.boxes.shown.size(), 1u) << "the exit question is not asked on terminate";
    EXPECT_EQ(rig.boxes.shown[0].kind, MessageBoxKind::Information);
    EXPECT_EQ(rig.boxes.shown[0].caption, "提示");
    EXPECT_EQ(rig.boxes.shown[0].text, "智能设备控制中心已运行在计算机[PC-OTHER]");
    EXPECT_FALSE(rig.window->isVisible());
    EXPECT_FALSE(rig.ticks.active);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "RenewRunLease"), 0);
}

TEST(TfrmCtrlMain, TabsAndStatusBarPanesAfterTheStart)
{
    // Made before the rig so that the start already sees the fixed time.
    testsupport::FixedClock clock(1797675630); // 2026-12-19 10:20:30
    WindowRig rig("");
    QWidget &w = *rig.window;
    rig.app->tables().ShopConfigTable[0].ShopCode = "S001";
    rig.app->tables().ShopConfigTable[0].ShopName = "Demo shop";
    // Days counted from 1899-12-30: 2026-01-01 is 46023, and 19 December lies 352 days later,
    // which gives 46375.
    rig.data.params.BusinessDate = 46375.0; // 2026-12-19
    rig.stepTo(50);
    rig.ticks.tick(); // one tick of the running centre: the spinner

    // Hidden tabs are left out, so the lists below show what the operator sees. A null widget
    // gives an empty list, and the comparison then fails instead of crashing.
    const auto tabTexts = [](QTabWidget *tabs) {
        std::vector<std::string> texts;
        for (int i = 0; tabs != nullptr && i < tabs->count(); ++i) {
            if (tabs->isTabVisible(i))
                texts.push_back(tabs->tabText(i).toStdString());
        }
        return texts;
    };
    EXPECT_EQ(tabTexts(control<QTabWidget>(w, "pcMain")),
              (std::vector<std::string>{"状态", "设备", "日志", "设置", "无线设备管理", "关于"}));
    EXPECT_EQ(
        tabTexts(control<QTabWidget>(w, "pcDevList")),
        (std::vector<std::string>{"连接状态", "全部设备", "图形显示", "网络状态分析", "数据检查(测试用)", "日期设置"}));
    EXPECT_EQ(tabTexts(control<QTabWidget>(w, "pcShowLog")), (std::vector<std::string>{"运行日志", "数据库日志查询"}))
        << "the debug tab shows after 显示日志";
    EXPECT_EQ(tabTexts(control<QTabWidget>(w, "pcShowLogDebug")), (std::vector<std::string>{"1=全部", "2=IP 000"}));

    struct Pane
    {
        const char *name;
        const char *text;
    };
    const Pane panes[] = {
        {"StatusBarPanel0", "状态 MySQL-QYCache V2"},
        {"StatusBarPanel1", "50-0"},
        {"StatusBarPanel2", "营业日期"},
        {"StatusBarPanel3", "2026-12-19"},
        {"StatusBarPanel4", "登录用户"},
        {"StatusBarPanel5", "CtrlUser"},
        {"StatusBarPanel6", "-"}, // 50 mod 6 = 2
        {"lblStatus", "S001 Demo shop"},
        {"StatusBarNetctrl2", "查询 0 | 插卡 0 | 投币 0 | 存票 0 | 存币 0 | 其他 0 | 错误 0 | 缓冲 0 | 0 | 0"},
    };
    for (const Pane &pane : panes) {
        SCOPED_TRACE(pane.name);
        auto *label = control<QLabel>(w, pane.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), pane.text);
    }

    // The counters other parts keep: the dispatcher's CRC errors and the member cache's sizes.
    rig.window->setStatusCounters([] { return shell::TfrmCtrlMain::StatusCounters{3}; });
    // The last two fields count cards and members: two card numbers give 2, MemberCount gives 5,
    // and the 3 set above appears under 错误.
    rig.app->tables().MemberCache.MemberCardIndex = {"1000000001", "1000000002"};
    rig.app->tables().MemberCache.MemberCount = 5;
    rig.window->Refresh_StatusBar();
    rig.window->showStatusMessage("CRC ERR");
    EXPECT_EQ(control<QLabel>(w, "StatusBarNetctrl2")->text().toStdString(),
              "查询 0 | 插卡 0 | 投币 0 | 存票 0 | 存币 0 | 其他 0 | 错误 3 | 缓冲 0 | 2 | 5");
    EXPECT_EQ(control<QLabel>(w, "StatusBarPanel8")->text().toStdString(), "CRC ERR");
}

// Operators' screens are often 1366 x 768: the window's least size must fit there.
// Controls kept hidden on the settings page are the window's children: found by name, and
// deleted with it (parentless ones leaked and were top-level windows of their own).
TEST(TfrmCtrlMain, HiddenSettingsControlsBelongToTheWindow)
{
    WindowRig rig;
    QWidget &w = *rig.window;
    for (const char *name : {"edtWifiSign", "UpDownBtn2Muilt", "cbbPayoutType"}) {
        SCOPED_TRACE(name);
        QWidget *control = w.findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->isWindow());
    }
}

TEST(TfrmCtrlMain, WindowFitsASmallScreen)
{
    WindowRig rig("");
    // The hint is the smallest size that the layouts allow, so a longer row of controls can push
    // it over the limit.
    const QSize least = rig.window->minimumSizeHint();
    EXPECT_LE(least.height(), 768);
    EXPECT_LE(least.width(), 1366);
}

TEST(TfrmCtrlMain, DeviceListRowsFollowTheAgeingSteps)
{
    WindowRig rig("");
    QWidget &w = *rig.window;
    struct Device
    {
        const char *shortNo;
        const char *name;
        uint32_t sn;
        int32_t ageBefore; // set before the ageing step of count 63
    };
    // Each age is one below the value to be checked: the step of count 63 makes 2 into 3, 19 into
    // 20, 59 into 60, 115 into 116 and 119 into 120.
    const Device devices[] = {
        {"0001", "Fresh", 0x62000001, 2},    {"0002", "Quiet", 0x62000002, 19}, {"0003", "Silent", 0x62000003, 59},
        {"0004", "Fading", 0x62000004, 115}, {"0005", "Lost", 0x62000005, 119}, {"0000", "Gate", 0x62000012, 0},
        {"9999", "NoSerial", 0, 0},
    };
    for (size_t i = 0; i < std::size(devices); ++i) {
        core::TMachRec &rec = rig.app->tables().MachTable[1001 + i];
        rec.ReaderNo = "R" + std::to_string(i);
        rec.ShortNoText = devices[i].shortNo;
        rec.ReaderName = devices[i].name;
        rec.Sn = devices[i].sn;
    }
    rig.stepTo(50); // the start lists the devices
    // Ages are set only now because the step of count 50 ages the devices too (50 mod 13 = 11);
    // set earlier, they would be one too high at 63.
    for (size_t i = 0; i < std::size(devices); ++i)
        rig.app->tables().MachTable[1001 + i].Age = devices[i].ageBefore;
    rig.stepTo(63); // 63 mod 13 = 11: every device ages by one

    struct Row
    {
        const char *text;
        QColor background;
        QColor foreground;
        Qt::CheckState check;
    };
    const QColor blue(0, 0, 240);
    const QColor tooltip(255, 255, 220); // the tooltip background colour of the palette
    // A fresh device has a fixed green: age 3 gives (0, 250, 0), where the formula would give (6,
    // 249, 0). For the older online rows, 2a and 255 - 2a give 40 and 215 at age 20, 120 and 135
    // at 60, 232 and 23 at 116.
    const Row rows[] = {
        {"0001_Fresh", QColor(0, 250, 0), blue, Qt::Checked},             // age 3: green
        {"0002_Quiet", QColor(40, 215, 0), blue, Qt::Checked},            // age 20: (2a, 255-2a, 0)
        {"0003_Silent", QColor(120, 135, 0), blue, Qt::PartiallyChecked}, // age 60: grayed
        {"0004_Fading", QColor(232, 23, 0), blue, Qt::Unchecked},         // age 116: online, unchecked
        {"0005_Lost", QColor(240, 0, 0), tooltip, Qt::Unchecked},         // age 120: offline
        {"62000012_Gate", QColor(0, 250, 0), blue, Qt::Checked},          // "0000": named by its serial
    };
    auto *list = control<QListView>(w, "clDeviceList");
    ASSERT_NE(list, nullptr);
    QAbstractItemModel *model = list->model();
    ASSERT_EQ(model->rowCount(), static_cast<int>(std::size(rows))) << "a 9999 device without a serial is left out";
    for (int r = 0; r < model->rowCount(); ++r) {
        const Row &row = rows[r];
        SCOPED_TRACE(row.text);
        const QModelIndex index = model->index(r, 0);
        EXPECT_EQ(index.data().toString().toStdString(), row.text);
        EXPECT_EQ(index.data(Qt::BackgroundRole).value<QBrush>().color(), row.background);
        EXPECT_EQ(index.data(Qt::ForegroundRole).value<QBrush>().color(), row.foreground);
        EXPECT_EQ(index.data(Qt::CheckStateRole).value<Qt::CheckState>(), row.check);
    }
    // Fresh, Quiet and Gate are ticked; the grayed Silent does not count, so three of six.
    EXPECT_EQ(control<QLabel>(w, "labTotal")->text(), QStringLiteral("3 / 6"));

    // A frame from the lost device (Age 0): green again at the next ageing step.
    rig.app->tables().MachTable[1005].Age = 0;
    // 76 is the next count with remainder 11 after 63; Lost goes from 0 to 1 and becomes the
    // fourth ticked device.
    rig.stepTo(76);
    EXPECT_EQ(model->index(4, 0).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0, 250, 0));
    EXPECT_EQ(control<QLabel>(w, "labTotal")->text(), QStringLiteral("4 / 6"));
}

} // namespace

TEST(TfrmCtrlMain, QrDownloadPanelDrivesTheDownloads)
{
    WindowRig rig;
    QWidget &w = *rig.window;
    auto &tables = rig.app->tables();
    tables.DeviceCount = 1002;
    tables.MachTable[1001].Sn = 0x1A2B3C01;
    // 1 marks the code as already sent, so the drop to 0 shows that the click asked for it again.
    tables.MachTable[1001].QrSent = 1;
    storage::SystemParamGlobals params;
    devices::QrDownloadControls controls(tables, params);
    rig.window->setQrDownloadControls(&controls);

    auto *list = control<QLineEdit>(w, "edtDownloadList");
    // The list takes serial numbers in hex, matching Sn 0x1A2B3C01 above.
    list->setText(QString::fromLatin1("1A2B3C01"));
    control<QPushButton>(w, "RzButton2")->click();
    EXPECT_EQ(tables.MachTable[1001].QrSent, 0);
    EXPECT_EQ(params.QrDownloadEnabled, 1);
    EXPECT_TRUE(control<QCheckBox>(w, "chxDownloadBar")->isChecked());

    // click() is used because, unlike setChecked(), it also emits clicked().
    control<QCheckBox>(w, "chxDownloadBar")->click(); // off
    EXPECT_EQ(params.QrDownloadEnabled, 0);
    // Back to sent, so the second button has something to reset; it also switches the downloads on
    // again after the box turned them off.
    tables.MachTable[1001].QrSent = 1;
    control<QPushButton>(w, "RzButton3")->click();
    EXPECT_EQ(tables.MachTable[1001].QrSent, 0);
    EXPECT_EQ(params.QrDownloadEnabled, 1);
    EXPECT_EQ(control<QPushButton>(w, "RzButton3")->text(), QString::fromUtf8("全部下载"));
}
