// The main window under the offscreen platform, over an Application wired to fakes: the
// controls by objectName, what the operator sees after the start and the scheduler's first
// steps, the settings tab's "应用", and the close without a question.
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
#include "lang/lang_text.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "shell_fakes.h"
#include "support/test_support.h"

namespace {

using shelltest::CallLog;
using shelltest::FakeDataModule;
using shelltest::ManualTickSource;

template <typename Widget> Widget *control(QWidget &window, const char *name)
{
    auto *widget = window.findChild<Widget *>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

struct WindowRig
{
    WindowRig() : data(log)
    {
        shelltest::testApplication();
        lang::setSystemLangIdForTest(2052);
        lang::resetSelectLangKindForTest();
        std::ofstream(dir.path() / "HznCtrl.ini") << "[Regional]\nLangID=950\n[NetworkTCP]\nTcp1FromAddr=0\n"
                                                     "Tcp2FromAddr=250\nSocketGprsPort=49002\n";
        shell::ApplicationOptions options;
        options.iniFileName = dir.path() / "HznCtrl.ini";
        options.installSettingsFile = dir.path() / "HznCtrl.install.ini";
        options.logFolder = dir.path() / "log";
        options.gatherHostInfo = false;
        options.dataModule = &data;
        options.tickSource = &ticks;
        options.msTick = [] { return 0u; };
        options.pause = [](std::chrono::milliseconds) {};
        app = std::make_unique<shell::Application>(options);
        shelltest::recordHooks(app->hooks(), log);
        data.connected = true;
        core::TMachRec &device = app->tables().MachTable[1001];
        device.ReaderNo = "R1";
        device.ShortNoText = "0012";
        device.ReaderName = "Claw";
        device.Age = 0;
        for (int slot = 1002; slot <= 2000; ++slot)
            app->tables().MachTable[static_cast<size_t>(slot)].ReaderNo = "none";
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

    testsupport::TempDir dir;
    CallLog log;
    FakeDataModule data;
    ManualTickSource ticks;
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
    EXPECT_NE(text.find("EnableCloud=0\n"), std::string::npos);
    EXPECT_NE(text.find("LangID=950\n"), std::string::npos);
    EXPECT_NE(std::find(rig.data.writes.begin(), rig.data.writes.end(), "DevCtrlUseCacheSvr=1"), rig.data.writes.end());
}

TEST(TfrmCtrlMain, TerminateRequestClosesWithoutTheQuestion)
{
    WindowRig rig;
    bool asked = false;
    rig.window->setExitQuestion([&asked] {
        asked = true;
        return false;
    });
    rig.app->WMTerminateRequest();
    QCoreApplication::processEvents();
    EXPECT_FALSE(asked);
    EXPECT_FALSE(rig.window->isVisible());
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "ReleaseRunLease"), 0);
}

TEST(TfrmCtrlMain, TrayExitAnsweredNoKeepsTheCentre)
{
    WindowRig rig;
    int asked = 0;
    rig.window->setExitQuestion([&asked] {
        ++asked;
        return false;
    });
    rig.app->N4Click();
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(rig.app->ExitKind(), 0);
    EXPECT_TRUE(rig.ticks.active);
}

} // namespace
