// The main window's device page tabs (layout, network analysis, data check, dates), the log
// query tab, the test-delay fields, the font character sets of the windows and dialogs, and
// the coin-seller desk test buttons against a desk connected over loopback, under the
// offscreen platform.
#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTimeEdit>
#include <QTimer>

#include "core/shared_tables.h"
#include "devices/coin_seller.h"
#include "devices/seller_socket_server.h"
#include "lang/lang_text.h"
#include "shell/application.h"
#include "shell/font_charset.h"
#include "shell/gift_dialog.h"
#include "shell/main_window.h"
#include "message_boxes_fake.h"
#include "shell_fakes.h"
#include "support/test_support.h"
#include "window_rig.h"

namespace {

// Types into, presses and reads the controls of a whole main window, with time fixed so that dates
// and ranges have exact expected values. PageRig puts the clock in place, starts the window from a
// settings text and can bring up a page; DeskRig adds a desk server and a client socket in the
// same thread, whose frames parse takes apart. Several tests end by checking that the call log is
// still empty, so the buttons caused no recorded call. Waits on the socket have to pump the event
// loop, since client and server both depend on it.
constexpr int64_t DEC_19_2026 = 1797675630; // 2026-12-19 10:20:30

using shelltest::Caption;
using shelltest::captionOf;
using shelltest::control;
using shelltest::text;

// A base of its own rather than a member of PageRig: bases are built in the order listed, so the
// clock is there before WindowRig is constructed and goes away after it.
struct PageClock
{
    // Midnight UTC of that day is 1797638400, and 10:20:30 adds 37230 seconds. The first of the
    // month, today and tomorrow are then three different days: 1, 19 and 20.
    testsupport::FixedClock clock{DEC_19_2026};
};

// The window on the test's date (the process clock), with the settings file given.
struct PageRig : PageClock, shelltest::WindowRig
{
    // The two arguments vary independently: systemLangId decides the language of the captions,
    // while LangID in the settings text decides the font character set.
    explicit PageRig(int32_t systemLangId = 2052, const char *ini = "[Regional]\nLangID=936\n")
        : WindowRig({systemLangId, ini, "", nullptr})
    {
    }

    void showDevicePage(const char *page)
    {
        // The outer tab comes first because switching to the device page puts pcDevList back on
        // its first tab; an inner page picked before that would be lost.
        auto *pcMain = control<QTabWidget>(*window, "pcMain");
        pcMain->setCurrentWidget(control<QWidget>(*window, "tsDeviceList"));
        auto *pages = control<QTabWidget>(*window, "pcDevList");
        pages->setCurrentWidget(control<QWidget>(*window, page));
        QCoreApplication::processEvents();
    }
};

// ---- captions --------------------------------------------------------------------------------

TEST(OperatorPages, NewPagesAndToolsCaptionedInAllThreeLanguages)
{
    // Object name, simplified Chinese text, English text. The traditional Chinese run has no
    // column of its own; the helpers work out what it should show from these two.
    const std::vector<Caption> captions = {
        {"tsLayout", "图形显示", "Layout"},
        {"rztbsht3", "网络状态分析", "Network Analysis"},
        {"tsDataTest", "数据检查(测试用)", "Data Check (Test)"},
        {"rztbsht4", "日期设置", "Date Setup"},
        {"TabSheet2", "数据库日志查询", "Database Log Query"},
        {"tsCheckData11", "自助提币", "Data Query"},
        {"ckbAutoRefresh", "自动刷新(5秒)", "Auto Refresh (5 s)"},
        {"labTimeTo", "到", "To"},
        {"btnRefreshData", "刷新", "Refresh"},
        {"RzButton4", "刷新", "Refresh"},
        {"btnSellerReplyHand", "回复 03", "Reply 03"},
        {"btnSellerReplyHand1", "回复 83", "Reply 83"},
        {"btnSellerReplyOK", "回复OK", "Reply OK"},
        {"btnSellerReplyERR", "回复 ERR", "Reply ERR"},
        {"btnSellerOutcoin", "出币", "Pay Out"},
        {"btnSellerTestLink", "连接", "Link"},
        {"btnSellerResend", "重发", "Resend"},
        {"chxReplaySeller", "重复单号", "Repeat Order No"},
        {"chkRandomCoin", "随机币数", "Random Coins"},
        {"cbbDelaySendRep", "仅限首发帧", "First Frame Only"},
        {"labBtn2Mulit", "按纽2倍数", "Multiple of Button 2"},
        {"labTicketSelector", "出票选择", "Out-Ticket Selector"},
    };
    // These are the Windows language ids for simplified Chinese, US English and Taiwan Chinese.
    // The settings text keeps LangID=936 in the three runs, so a caption that followed LangID
    // instead of the system language would fail for 1033.
    for (const int32_t system : {2052, 1033, 1028}) {
        SCOPED_TRACE(system);
        PageRig rig(system);
        QWidget &w = *rig.window;
        const auto expected = [system](const char *simplified, const char *english) {
            return shelltest::captionIn(system, simplified, english);
        };
        shelltest::expectCaptions(w, system, captions);
        auto *grouping = control<QComboBox>(w, "RzComboBox2");
        // Stops here if the count is off: itemText(3) returns an empty string for a missing entry,
        // and the failure would look like a wrong caption.
        ASSERT_EQ(grouping->count(), 4);
        EXPECT_EQ(text(grouping->itemText(3)), expected("按10分钟统计", "By 10 Minute"));
        EXPECT_EQ(grouping->currentIndex(), 0);
        EXPECT_EQ(text(control<QWidget>(w, "labTicketSelector")->toolTip()),
                  expected("0 自动, 1 只出电子票, 2 只出实物票, 3 刷卡存票投币实票",
                           "0 Auto, 1 E-Ticket, 2 Real Ticket, 3 By Last Trans"));
    }
}

// Collects names from a list and from patterns, then demands exactly one widget for each.
// findChildren is used instead of the control helper so that a duplicate objectName is noticed as
// well as a missing one.
TEST(OperatorPages, EveryControlOfTheLanguageSwitchExistsWithACaption)
{
    PageRig rig;
    QWidget &w = *rig.window;
    std::vector<std::string> names = {"RzPanel11",
                                      "RzPanel12",
                                      "RzPanel10",
                                      "btnRefeshDev",
                                      "plIPAddr",
                                      "plPortNo",
                                      "plSQLServer",
                                      "plDBName",
                                      "plScanEng",
                                      "plScanVer",
                                      "SpeedButton2",
                                      "SpeedButton3",
                                      "btnStart",
                                      "btnStartDB",
                                      "btnUploadToCloud",
                                      "tsCtrlStatus",
                                      "tsDeviceList",
                                      "tsLog",
                                      "tsSetup",
                                      "tsPRO",
                                      "tsMqttSvr",
                                      "tsDevConnect",
                                      "tsDevInfo",
                                      "rztbsht3",
                                      "rztbsht4",
                                      "tsLayout",
                                      "TabSheet2",
                                      "Label12",
                                      "Label14",
                                      "Label13",
                                      "Label15",
                                      "Label16",
                                      "Label17",
                                      "RzButton4",
                                      "btnInitMachCard",
                                      "btnCheckMachCard",
                                      "btnFormatMachCard",
                                      "btnIssueMachCard",
                                      "btnIssudAddrCard",
                                      "btnSetupApply",
                                      "btnSetupCancel",
                                      "gbNetwork",
                                      "GroupBoxTCP",
                                      "GroupBox1",
                                      "gbOther",
                                      "ckbUseTCP",
                                      "Label2",
                                      "Label4",
                                      "RzLabel3",
                                      "RzLabel6",
                                      "RzLabel5",
                                      "labNetwork",
                                      "labTokenBal",
                                      "labTicketBal",
                                      "labWifiSignal",
                                      "cbbUseCashSvr",
                                      "cbbNoUseCloud",
                                      "labWebsite",
                                      "RzLabel2",
                                      "RzLabel1",
                                      "labQueryTIme",
                                      "labAfterCard",
                                      "labBtn2Mulit",
                                      "labTicketSelector",
                                      "labLanguage",
                                      "labLanguageR",
                                      "RzLabel4",
                                      "labPlayTicket",
                                      "labBalance",
                                      "RzLabel9",
                                      "TabSheet3",
                                      "btnShowLog",
                                      "Panel39",
                                      "rBtnShowAllStatue",
                                      "rBtnShowOnline",
                                      "rBtnShowOffline",
                                      "Panel38",
                                      "rBtnShowAllType",
                                      "rBtnShowCOM",
                                      "rBtnShowWL",
                                      "rBtnShowLine",
                                      "Panel41",
                                      "rBtnShowAllDev",
                                      "rBtnShowGameDev",
                                      "rBtnShowAutoDev",
                                      "sbtnRefresh",
                                      "Button3",
                                      "Button4",
                                      "Label8",
                                      "Label10",
                                      "Label11",
                                      "RzButton2",
                                      "RzButton3",
                                      "TabSheet1",
                                      "tsDebug",
                                      "tsRunLog",
                                      "chxDownloadBar",
                                      "btnPushDev",
                                      "btnStopPush",
                                      "chbPushAll",
                                      "btnSellerReplyHand",
                                      "btnSellerReplyHand1",
                                      "btnSellerReplyOK",
                                      "btnSellerReplyERR",
                                      "btnSellerOutcoin",
                                      "btnSellerTestLink",
                                      "btnSellerResend",
                                      "chxReplayAuto",
                                      "chxReplaySeller",
                                      "chkRandomCoin",
                                      "btnPushCard",
                                      "btnSellCard",
                                      "btnExchgeCoin",
                                      "labTestSelfer",
                                      "labSeller",
                                      "Label5",
                                      "Label7",
                                      "Label9",
                                      "Label6",
                                      "chkPushTimer",
                                      "chxPushStop",
                                      "cbbRepeatOrderNo",
                                      "cbbDelayRece",
                                      "cbbDelaySend",
                                      "cbbDelaySendRep",
                                      "cbbDelayDB",
                                      "cbbDelayInCard",
                                      "cbbDelayInCoin",
                                      "cbbDelayOut",
                                      "cbbDelayAlarm",
                                      "cbbDelayOther",
                                      "chbShowSeller",
                                      "labShowDebug",
                                      "cbbDebugFilterFrame",
                                      "cbbDebugFilterAddr",
                                      "tsDebugAll",
                                      "lblCoinPrice",
                                      "RzBtnPayOK",
                                      "btnDownFromCloud",
                                      "tsDataTest",
                                      "labDatimeFrom",
                                      "labTimeTo",
                                      "labOrderBy",
                                      "labDeviceNo",
                                      "labDeviceSN",
                                      "labShowLine",
                                      "ckbAutoRefresh",
                                      "btnRefreshData"};
    // Adds sixteen names, four prefixes times the numbers 1 to 4, from cbbUseTCP1 to labTCPLines4.
    for (int i = 1; i <= 4; ++i)
        for (const char *prefix : {"cbbUseTCP", "labTCPaddr", "labTCPAddrFr", "labTCPLines"})
            names.push_back(prefix + std::to_string(i));
    // Numbers below 10 get a leading zero: i = 9 gives tsCheckData09 and i = 10 gives
    // tsCheckData10.
    for (int i = 1; i <= 16; ++i)
        names.push_back((i < 10 ? "tsCheckData0" : "tsCheckData") + std::to_string(i));
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const QList<QWidget *> found = w.findChildren<QWidget *>(QString::fromStdString(name));
        // Ends the whole test, not just this name, because found.front() below must not be called
        // on an empty list.
        ASSERT_EQ(found.size(), 1);
        const std::string caption = captionOf(w, found.front());
        EXPECT_NE(caption, "?");
        // plScanEng may have an empty text, but the check above still applies to it: captionOf
        // must not answer "?" for it.
        if (name != "RzButton1" && name != "plScanEng") {
            EXPECT_FALSE(caption.empty());
        }
    }
}

// ---- device page tabs ------------------------------------------------------------------------

TEST(OperatorPages, DatePickersStartOnTheMonthTodayAndTomorrow)
{
    PageRig rig;
    QWidget &w = *rig.window;
    const QDate today(2026, 12, 19);
    EXPECT_EQ(control<QDateEdit>(w, "DateTimePicker5")->date(), QDate(2026, 12, 1));
    for (const char *name : {"DateTimePicker1", "DateTimePicker3", "dpDateFrom"})
        EXPECT_EQ(control<QDateEdit>(w, name)->date(), today) << name;
    // The end dates lie one day after the start dates. With both times at 00:00, the range of
    // dpDateFrom and dpDateTo runs from midnight to midnight and covers the whole current day.
    for (const char *name : {"DateTimePicker2", "DateTimePicker4", "dpDateTo"})
        EXPECT_EQ(control<QDateEdit>(w, name)->date(), today.addDays(1)) << name;
    EXPECT_EQ(control<QTimeEdit>(w, "dpTimeFrom")->time(), QTime(0, 0));
    EXPECT_EQ(control<QTimeEdit>(w, "dpTimeTo")->time(), QTime(0, 0));

    // A double click on "到" brings the data check's range back to today and tomorrow.
    control<QDateEdit>(w, "DateTimePicker3")->setDate(QDate(2026, 1, 5));
    // Both pickers are moved well away from their defaults, so a double click that did nothing
    // would be noticed.
    control<QDateEdit>(w, "DateTimePicker4")->setDate(QDate(2026, 1, 6));
    rig.showDevicePage("tsDataTest");
    QWidget *timeTo = control<QWidget>(w, "labTimeTo");
    // The event is built by hand, at a point just inside the label, and sent straight to it.
    // sendEvent returns after the handler has run, so the pickers can be read at once.
    QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(2, 2), timeTo->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(timeTo, &press);
    EXPECT_EQ(control<QDateEdit>(w, "DateTimePicker3")->date(), today);
    EXPECT_EQ(control<QDateEdit>(w, "DateTimePicker4")->date(), today.addDays(1));
}

// With a machine number typed in, the refresh leaves the grouping at entry 0; with the field empty
// it moves to entry 1. Neither press may add an entry to the call log.
TEST(OperatorPages, NetworkRefreshWithoutMachineGroupsByDayAndQueriesNothing)
{
    PageRig rig;
    QWidget &w = *rig.window;
    rig.showDevicePage("rztbsht3");
    auto *grouping = control<QComboBox>(w, "RzComboBox2");
    auto *machine = control<QLineEdit>(w, "edMachNo");
    machine->setText(QStringLiteral("0012"));
    control<QPushButton>(w, "RzButton4")->click();
    EXPECT_EQ(grouping->currentIndex(), 0) << "a machine keeps the grouping";
    machine->clear();
    control<QPushButton>(w, "RzButton4")->click();
    EXPECT_EQ(grouping->currentIndex(), 1);
    // The text after << is evaluated only when the check fails, that is, when the log has an
    // entry, so front() is not called on an empty log.
    EXPECT_TRUE(rig.log.empty()) << rig.log.front();
}

// TimerRefreshTimer returns whether a tick met both conditions, the box ticked and the data check
// tab current. The timer runs from the start whatever the box says, so the handler has to do the
// filtering. The test calls the handler directly instead of waiting five seconds for a tick.
TEST(OperatorPages, AutoRefreshRunsOnlyOnTheDataCheckTabAndDoesNothing)
{
    PageRig rig;
    QWidget &w = *rig.window;
    auto *timer = w.findChild<QTimer *>(QStringLiteral("TimerRefresh"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 5000);
    EXPECT_TRUE(timer->isActive());

    auto *automatic = control<QCheckBox>(w, "ckbAutoRefresh");
    EXPECT_FALSE(automatic->isChecked());
    rig.showDevicePage("tsDataTest");
    EXPECT_FALSE(rig.window->TimerRefreshTimer()) << "not checked";
    automatic->setChecked(true);
    EXPECT_TRUE(rig.window->TimerRefreshTimer());
    rig.showDevicePage("rztbsht3");
    EXPECT_FALSE(rig.window->TimerRefreshTimer()) << "another tab";

    // Taken before the presses, so the comparison below holds whatever the window has already
    // written to the memo.
    const std::string debugBefore = text(control<QPlainTextEdit>(w, "mmDebug")->toPlainText());
    rig.showDevicePage("tsDataTest");
    EXPECT_TRUE(rig.window->TimerRefreshTimer());
    // click() also works on a hidden button as long as it is enabled, which matters for
    // btnUpScore.
    for (const char *name : {"btnRefreshData", "btnUpScore", "btnSyncStock", "BitBtn1", "BitBtn2"})
        control<QPushButton>(w, name)->click();
    EXPECT_EQ(text(control<QPlainTextEdit>(w, "mmDebug")->toPlainText()), debugBefore);
    EXPECT_TRUE(rig.log.empty()) << rig.log.front();
    EXPECT_EQ(control<QDateEdit>(w, "DateTimePicker5")->date(), QDate(2026, 12, 1)) << "上月 and 下月 do nothing";

    // Showing the device page again opens its first tab.
    control<QTabWidget>(w, "pcMain")->setCurrentIndex(0);
    // The step to index 0 left the device page with tsDataTest open inside it; coming back must
    // put the inner control on its first tab.
    control<QTabWidget>(w, "pcMain")->setCurrentWidget(control<QWidget>(w, "tsDeviceList"));
    EXPECT_EQ(control<QTabWidget>(w, "pcDevList")->currentIndex(), 0);
    EXPECT_EQ(control<QTabWidget>(w, "pcCheckData")->count(), 16);
}

TEST(OperatorPages, LogQueryTakesTheFirstPushDeviceIntoAnEmptyDeviceField)
{
    PageRig rig;
    QWidget &w = *rig.window;
    auto *device = control<QLineEdit>(w, "edQueryDev");
    // The entry has blanks around it and the list ends in a comma. Cutting at the first comma and
    // trimming gives 00000007, which goes into the device field because that is still empty.
    control<QLineEdit>(w, "edPushDevList")->setText(QStringLiteral(" 00000007 ,00000008,"));
    control<QPushButton>(w, "Button3")->click();
    EXPECT_EQ(text(device->text()), "00000007");
    // A filled field wins: the push list still begins with 00000007, yet the second button leaves
    // 62000012 as typed.
    device->setText(QStringLiteral("62000012"));
    control<QPushButton>(w, "Button4")->click();
    EXPECT_EQ(text(device->text()), "62000012");
    // The pair comes back as full date-times, here 19 December 00:00 to 20 December 00:00, so the
    // untouched fields ask for one whole day.
    const auto [from, to] = rig.window->logQueryClick();
    EXPECT_EQ(from, QDateTime(QDate(2026, 12, 19), QTime(0, 0)));
    EXPECT_EQ(to, QDateTime(QDate(2026, 12, 20), QTime(0, 0)));
    EXPECT_TRUE(rig.log.empty()) << rig.log.front();
}

TEST(OperatorPages, TestDelaysAreKeptAndTheDeviceFilterFollows)
{
    PageRig rig;
    QWidget &w = *rig.window;
    auto *debug = control<QPlainTextEdit>(w, "mmDebug");
    // The two lines differ in the first byte after "R:", 62 against 63, and are in the memo before
    // the filter is switched on. The filter therefore has to go through text that is already there
    // and bring just the 62 line into mmDebug2.
    debug->appendPlainText(QStringLiteral("12-19 10:20:30.123 R: 62 00 00 12 EC 01"));
    debug->appendPlainText(QStringLiteral("12-19 10:20:30.456 R: 63 00 00 12 EC 01"));
    control<QCheckBox>(w, "cbbDebugFilterAddr")->setChecked(true);
    control<QLineEdit>(w, "edDelayRece")->setText(QStringLiteral("120"));
    control<QLineEdit>(w, "edDelaySend")->setText(QStringLiteral("30"));
    // Text that does not convert to a number counts as a delay of 0; the two valid fields above
    // are unaffected.
    control<QLineEdit>(w, "edDelayDB")->setText(QStringLiteral("x"));
    control<QCheckBox>(w, "cbbDelayInCoin")->click();
    control<QLineEdit>(w, "edDebugFrame")->setText(QStringLiteral("04"));
    const shell::TfrmCtrlMain::DebugDelays &delays = rig.window->debugDelays();
    EXPECT_EQ(delays.receiveMs, 120);
    EXPECT_EQ(delays.sendMs, 30);
    EXPECT_EQ(delays.databaseMs, 0) << "not a number";
    // The outer parentheses keep the commas of the initializer from splitting the macro's
    // arguments. The ticked cbbDelayInCoin is entry 2, counted from 0.
    EXPECT_EQ(delays.boxes, (std::array<bool, 6>{false, false, true, false, false, false}));
    EXPECT_EQ(delays.frameFilter, "04");
    EXPECT_EQ(control<QTabWidget>(w, "pcShowLogDebug")->currentIndex(), 1);
    EXPECT_EQ(text(control<QPlainTextEdit>(w, "mmDebug2")->toPlainText()), "12-19 10:20:30.123 R: 62 00 00 12 EC 01");
}

// ---- font character sets -----------------------------------------------------------------------

TEST(FontCharset, CodePagesMapToTheirSetsAndOthersKeepTheSet)
{
    // A result of 0 means that no set is given and the font is left as it is. An unlisted page
    // such as 1252 ends there, and so does an unset page of 0.
    EXPECT_EQ(shell::fontCharsetOfCodePage(437), 1);
    EXPECT_EQ(shell::fontCharsetOfCodePage(936), 134);
    EXPECT_EQ(shell::fontCharsetOfCodePage(950), 136);
    EXPECT_EQ(shell::fontCharsetOfCodePage(1252), 0);
    EXPECT_EQ(shell::fontCharsetOfCodePage(0), 0);
}

TEST(FontCharset, WindowListedControlsBalanceNamesAndDialogsFollowTheirCodePages)
{
    // One settings text with the two results it must give: LangID decides the set of the window,
    // ReaderLangID that of the balance-name edits. The first three rows give the two different
    // values, so a mix-up shows: 437 with 936 must yield 1 and 134, not 134 and 1.
    struct Case
    {
        const char *ini;
        int window;  // expected set of the window and its listed controls, 0 none given
        int balance; // of the balance-name edits
    };
    const Case cases[] = {
        {"[Regional]\nLangID=437\nReaderLangID=936\n", 1, 134},
        {"[Regional]\nLangID=936\nReaderLangID=950\n", 134, 136},
        {"[Regional]\nLangID=950\nReaderLangID=437\n", 136, 1},
        {"[Regional]\nLangID=1252\nReaderLangID=0\n", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        // The system language is English in each row, so a different set can come only from the
        // settings text.
        PageRig rig(1033, c.ini);
        QWidget &w = *rig.window;
        EXPECT_EQ(shell::fontCharsetOf(&w), c.window);
        for (const char *name : {"StatusBar1", "plTitle", "btnRefeshDev", "chxDownloadBar", "StatusBarNetctrl2",
                                 "btnUploadToCloud", "cbbLangID", "btnDownFromCloud", "btnStart", "btnStartDB"})
            EXPECT_EQ(shell::fontCharsetOf(control<QWidget>(w, name)), c.window) << name;
        for (int i = 1; i <= 5; ++i) {
            // Builds edBal1Name to edBal5Name. The temporary string lives until the end of the
            // statement, so the pointer from c_str() holds for the call.
            QWidget *edit = control<QWidget>(w, ("edBal" + std::to_string(i) + "Name").c_str());
            EXPECT_EQ(shell::fontCharsetOf(edit), c.balance);
            // With set 0 the edit's family list must equal the application's, with no script fonts
            // added.
            if (c.balance == 0) {
                EXPECT_EQ(edit->font().families(), QApplication::font().families()) << "kept";
            }
        }
        if (c.window != 0) {
            // The set's script comes first after the window's own family.
            const QStringList families = w.font().families();
            // Qt tries the families in order, so the application's font stays the first choice and
            // the set's fonts fill in the characters it lacks.
            EXPECT_EQ(families.front(), QApplication::font().family());
            for (const QString &family : shell::charsetFamilies(c.window))
                EXPECT_TRUE(families.contains(family)) << text(family);
        }
        // The English captions in the font of the set: the language does not follow it.
        EXPECT_EQ(text(control<QPushButton>(w, "btnStart")->text()), "Start");

        // The dialog is made inside the loop, while this row's settings are in effect. Its set
        // must match the window's, not that of the balance-name edits.
        shell::TfrmDevParam_Gift gift;
        gift.SetLanguageTexts();
        EXPECT_EQ(shell::fontCharsetOf(&gift), c.window);
    }
}

TEST(FontCharset, ChineseSetsPreferTheirScriptsFonts)
{
    shelltest::testApplication();
    const QFont gb = shell::fontForCharset(QApplication::font(), shell::CHARSET_GB2312);
    const QFont big5 = shell::fontForCharset(QApplication::font(), shell::CHARSET_BIG5);
    // One entry for the application's own family plus those of the set, less the application's
    // family if the set names it too, since it must not appear twice. With three names in the set,
    // one of them the application's, the list has 1 + 3 - 1 = 3 entries.
    EXPECT_EQ(gb.families().size(),
              1 + shell::charsetFamilies(shell::CHARSET_GB2312).size() -
                  shell::charsetFamilies(shell::CHARSET_GB2312).count(QApplication::font().family()));
    EXPECT_EQ(big5.families().front(), QApplication::font().family());
    // The default set adds no families, so the list holds just the application's own.
    EXPECT_EQ(shell::fontForCharset(QApplication::font(), shell::CHARSET_DEFAULT).families(),
              QStringList{QApplication::font().family()});
}

// ---- coin-seller desks ---------------------------------------------------------------------------

// A desk connected to the desk port on loopback.
struct DeskRig
{
    // server is built from desks, so desks has to stay declared above it: members are built in
    // that order and destroyed in reverse, the client first.
    DeskRig() : server(desks)
    {
        // The first desk has the loopback address the client connects from, the second a different
        // one. The connection is thereby taken for desk 0, and S2 stays unlinked, which the
        // pay-out test needs for its second refusal.
        desks.setDesks({{"S1", "front", "127.0.0.1", "0A0B0C0D"}, {"S2", "back", "127.0.0.9", "01020304"}});
        server.setListenAddress(QHostAddress::LocalHost);
        std::string error;
        // Port 0 lets the system pick a free port, which serverPort() reports later, so parallel
        // runs do not collide. This is EXPECT because ASSERT returns from the function, which is
        // not allowed in a constructor.
        EXPECT_TRUE(server.openOn(0, error)) << error;
    }

    void connect()
    {
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        ASSERT_TRUE(waitFor([this] { return client.state() == QAbstractSocket::ConnectedState; }));
        // The client can report a connection before the server has accepted it, so the accept and
        // the link to desk 0 are waited for separately. A failed ASSERT leaves just this function;
        // the calling test carries on.
        ASSERT_TRUE(waitFor([this] { return server.clientCount() == 1 && desks.desk(0).Linked == 1; }));
    }

    static bool waitFor(const std::function<bool()> &done)
    {
        QElapsedTimer timer;
        timer.start();
        // Both ends live in this thread, so nothing moves unless events are processed; a plain
        // sleep would stall the connection. After 5000 ms the loop gives up, and the condition is
        // asked once more so that a success in the last round still counts.
        while (!done() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    // The next 8-byte frame the desk receives; empty when none comes within the wait.
    std::vector<uint8_t> nextFrame(int waitMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        // Waits for a full frame before reading anything, so when time runs out the bytes of a
        // partial frame stay in the socket for a later call.
        while (client.bytesAvailable() < 8 && timer.elapsed() < waitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (client.bytesAvailable() < 8)
            return {};
        // TCP keeps no message borders and two frames may arrive together; reading exactly 8 bytes
        // leaves the second for the next call.
        const QByteArray bytes = client.read(8);
        return {bytes.begin(), bytes.end()};
    }

    devices::CoinSellerDesks desks;
    devices::SellerSocketServer server;
    QTcpSocket client;
};

// The frame's command, 16-bit value and whether its checksum (bytes 2..6) holds.
struct DeskFrame
{
    // These defaults mark a frame that could not be parsed. 0 would not do, because 0x00 is the
    // command of btnSellerReplyOK and 0 a normal value, whereas -1 lies outside the 16-bit range.
    uint8_t cmd = 0xFF;
    int value = -1;
    bool sumOk = false;
};
// Expects two 0xEA bytes, the command, the value with its high byte first, two more bytes that
// enter just the sum, and the checksum. The length is tested first, so a missing frame, which
// arrives as an empty vector, is not indexed. Value bytes 0x00 0x14 give 0 * 256 + 20 = 20.
DeskFrame parse(const std::vector<uint8_t> &f)
{
    if (f.size() != 8 || f[0] != 0xEA || f[1] != 0xEA)
        return {};
    // The bytes are added as int and the cast keeps the low 8 bits. For command 0x82 and value 20,
    // with bytes 5 and 6 at zero, the sum is 0x82 + 0x14 = 0x96.
    const auto sum = static_cast<uint8_t>(f[2] + f[3] + f[4] + f[5] + f[6]);
    return {f[2], f[3] * 256 + f[4], sum == f[7]};
}

TEST(OperatorPages, SellerButtonsSendTheirFramesToTheSelectedDesk)
{
    PageRig rig;
    QWidget &w = *rig.window;
    DeskRig desk;
    rig.window->setCoinSellers(&desk.desks);
    auto *list = control<QComboBox>(w, "cbbSellerList");
    ASSERT_EQ(list->count(), 2);
    // The last field of the entry is the link flag, which turns from 0 to 1 once the client is
    // connected.
    EXPECT_EQ(text(list->itemText(0)), "S1 front 0A0B0C0D 0");
    list->setCurrentIndex(0);

    desk.connect();
    EXPECT_EQ(text(list->itemText(0)), "S1 front 0A0B0C0D 1") << "the list follows the accept";
    EXPECT_EQ(list->currentIndex(), 0) << "the selection is kept";
    // Has to be read although no button caused it: left in the socket, it would be taken for the
    // answer to the first press and shift the following frames by one.
    const DeskFrame query = parse(desk.nextFrame());
    EXPECT_EQ(query.cmd, 0x02) << "the link query on accept";
    EXPECT_EQ(query.value, 0);
    desk.desks.desk(0).Busy = 0; // the desk's answer would free it

    struct Press
    {
        const char *button;
        uint8_t cmd;
    };
    // The order of the rows matters for btnSellerResend: it repeats the command sent just before
    // it with the top bit set. After 0x83 that changes nothing, as 0x83 | 0x80 is still 0x83.
    const Press presses[] = {
        {"btnSellerReplyOK", 0x00},    {"btnSellerReplyERR", 0x01},      {"btnSellerReplyHand", 0x03},
        {"btnSellerReplyHand1", 0x83}, {"btnSellerResend", 0x83 | 0x80}, {"btnSellerTestLink", 0x02},
    };
    for (const Press &press : presses) {
        SCOPED_TRACE(press.button);
        control<QPushButton>(w, press.button)->click();
        const DeskFrame frame = parse(desk.nextFrame());
        EXPECT_EQ(frame.cmd, press.cmd);
        EXPECT_EQ(frame.value, 0);
        EXPECT_TRUE(frame.sumOk);
    }

    // Pay-out: the coins of the field, the variant by "重复单号", the field raised by 3.
    desk.desks.desk(0).Busy = 0;
    control<QCheckBox>(w, "chkRandomCoin")->setChecked(true);
    control<QCheckBox>(w, "chxReplaySeller")->setChecked(true);
    control<QPushButton>(w, "btnSellerOutcoin")->click();
    const DeskFrame payout = parse(desk.nextFrame());
    EXPECT_EQ(payout.cmd, 0x82);
    // The field starts at 20 and that value goes out first; the step of 3 follows, so the frame
    // carries 20 while the field already shows 23.
    EXPECT_EQ(payout.value, 20);
    EXPECT_TRUE(payout.sumOk);
    EXPECT_EQ(control<QSpinBox>(w, "edtSellCoin")->value(), 23);

    // Busy, then not linked: nothing sent, the debug log says why.
    auto *debug = control<QPlainTextEdit>(w, "mmDebug");
    // The pay-out left desk 0 busy and nothing resets it here, so the second press is refused.
    // endsWith looks at the tail of the memo, which makes earlier lines irrelevant.
    control<QPushButton>(w, "btnSellerOutcoin")->click();
    EXPECT_TRUE(debug->toPlainText().endsWith(QString::fromUtf8("售币机正繁忙! S1 0A0B0C0D")));
    list->setCurrentIndex(1);
    control<QPushButton>(w, "btnSellerOutcoin")->click();
    EXPECT_TRUE(debug->toPlainText().endsWith(QString::fromUtf8("售币机没连接! S2 01020304")));
    // One wait covers both refused presses. It is cut to 300 ms because silence is the expected
    // outcome and the full time is spent.
    EXPECT_TRUE(desk.nextFrame(300).empty());
}

// setCoinSellers is not called here, so there is no desk to select, and the press must end in a
// log line in the system's language.
TEST(OperatorPages, SellerButtonsWithoutADeskAskForOne)
{
    for (const int32_t system : {2052, 1033}) {
        PageRig rig(system);
        QWidget &w = *rig.window;
        auto *debug = control<QPlainTextEdit>(w, "mmDebug");
        // Empties the memo of start-up lines, since the whole text is compared below.
        debug->clear();
        control<QPushButton>(w, "btnSellerReplyOK")->click();
        // No English text: an empty line in English.
        EXPECT_EQ(text(debug->toPlainText()), system == 2052 ? "请选择币机!" : "");
        // An empty document also counts one block, so 1 means that the message took the first line
        // and no further line was added.
        EXPECT_EQ(debug->document()->blockCount(), 1);
    }
}

// isHidden() tells whether the control itself was hidden, whatever page is current, so no page has
// to be brought up first. The seller tests can still press these buttons, because click() needs an
// enabled button, not a visible one.
TEST(OperatorPages, DeskAndPushTestControlsStayHidden)
{
    PageRig rig;
    QWidget &w = *rig.window;
    for (const char *name : {"CheckBox1",
                             "chbPushAll",
                             "Label5",
                             "Label6",
                             "Label7",
                             "edPushCoinNum",
                             "edPushPlayTimes",
                             "chxPushStop",
                             "cbbRepeatOrderNo",
                             "chkPushTimer",
                             "rbPayType0",
                             "edPushTImer",
                             "edExchgeCoin",
                             "btnExchgeCoin",
                             "btnSellCard",
                             "labSeller",
                             "cbbSellerList",
                             "edtSellCoin",
                             "chkRandomCoin",
                             "chxReplaySeller",
                             "btnSellerOutcoin",
                             "btnSellerTestLink",
                             "btnSellerResend",
                             "btnSellerReplyHand",
                             "btnSellerReplyHand1",
                             "btnSellerReplyOK",
                             "btnSellerReplyERR",
                             "btnStopPush",
                             "btnPushCard",
                             "btnUpScore"})
        EXPECT_TRUE(control<QWidget>(w, name)->isHidden()) << name;
    // The counterpart: these stay available, which shows that the hiding is limited to chosen
    // controls and does not cover whole pages.
    for (const char *name : {"ckbAutoRefresh", "btnRefreshData", "RzButton4", "Button3", "edDelayRece"})
        EXPECT_FALSE(control<QWidget>(w, name)->isHidden()) << name;
}

} // namespace
