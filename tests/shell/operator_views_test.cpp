// The operator views and test tools of the main window under the offscreen platform: the
// captions in simplified Chinese, English and traditional Chinese, the debug log's device
// filter, the access-point monitor with and without ICMP, the grids' title sort, the
// gift-machine dialog, and the CRC, push and download tools; and their rules without widgets.
#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>

#include "core/shared_tables.h"
#include "devices/crc32.h"
#include "lang/lang_text.h"
#include "shell/application.h"
#include "shell/gift_dialog.h"
#include "shell/main_window.h"
#include "shell/operator_views.h"
#include "shell/test_tools.h"
#include "message_boxes_fake.h"
#include "shell_fakes.h"
#include "support/test_support.h"
#include "window_rig.h"

namespace {

using shelltest::control;
using shelltest::text;

// Base classes are built in the order they are listed, so the clock sits in a base of its own,
// ahead of WindowRig. As a plain member of ViewRig it would not exist yet when its address goes to
// the WindowRig constructor, and it would be gone before the window was torn down.
struct ViewClock
{
    testsupport::FakeClock clock{1000};
};

// The window with the access-point network of the installation and the test's clock.
struct ViewRig : ViewClock, shelltest::WindowRig
{
    explicit ViewRig(int32_t systemLangId = 2052)
        : WindowRig({systemLangId, "[Regional]\nLangID=936\n", "[AccessPoints]\nNetwork=10.9.8\n", &clock})
    {
    }
};

// ---- captions in three languages -----------------------------------------------------------

TEST(OperatorViews, CaptionsFollowTheSystemLanguageInAllThreeLanguages)
{
    const std::vector<shelltest::Caption> captions = {
        {"btnStartDB", "连接数据库", "Database Connect"},
        {"btnDownFromCloud", "重新下载设备", "Download Machine From Setting"},
        {"cbbNoUseCloud", "禁用云服务中心", "Disable Cloud Server"},
        {"cbbUseCashSvr", "缓冲服务器加速", "Use Cache Server"},
        {"labLanguage", "界面语言", "UI Language"},
        {"labLanguageR", "设备语言", "Device Lang"},
        {"labAfterCard", "刷卡后时间", "Time after Tap-Card"},
        {"RzLabel4", "人脸识别率", "Face recognition Rate"},
        {"btnShowLog", "显示调试", "Show Debug"},
        {"plScanEng", "分析引挚", ""},
        {"RzButton1", "礼品机参数", ""},
        {"cbbDebugFilterAddr", "仅设备", "Device Only"},
        {"StatusBarPanel2", "营业日期", "Trans Date"},
        {"rBtnShowGameDev", "机台", "Game"},
        {"Panel39", "状态", "Status"},
    };
    // Windows language identifiers: 2052 is simplified Chinese, 1033 is English (United States)
    // and 1028 is traditional Chinese.
    const int32_t systems[] = {2052, 1033, 1028};
    for (const int32_t system : systems) {
        SCOPED_TRACE(system);
        // A new window is built for each language, so the captions checked are those set during
        // start-up and nothing carries over from the previous round.
        ViewRig rig(system);
        QWidget &w = *rig.window;
        // Only the simplified and the English text are written down in this test. For 1028 the
        // expected text has to come out of captionIn, which gets just these two and the language.
        const auto expected = [system](const char *simplified, const char *english) {
            return shelltest::captionIn(system, simplified, english);
        };
        shelltest::expectCaptions(w, system, captions);
        auto *pcMain = control<QTabWidget>(w, "pcMain");
        EXPECT_EQ(text(pcMain->tabText(0)), expected("状态", "System"));
        EXPECT_EQ(text(pcMain->tabText(6)), expected("关于", "About"));
        // rfind with position 0 can match only at the start, so this is a prefix test: the title
        // has to begin with the caption and may go on with other text.
        EXPECT_EQ(text(rig.window->windowTitle()).rfind(expected("智能设备控制中心", "Smart Machine Control Panel"), 0),
                  0u);
        auto *grid = control<QTableView>(w, "rzdbgrdAllDev");
        // The count is pinned because the next check addresses the last column by number, 14 of 0
        // to 14. A column added or moved in the grid has to be followed here.
        EXPECT_EQ(grid->model()->columnCount(), 15);
        EXPECT_EQ(text(grid->model()->headerData(14, Qt::Horizontal).toString()),
                  expected("显示方向", "Display Angle"));
        EXPECT_EQ(text(control<QTableView>(w, "RzDBGridWIFI")->model()->headerData(0, Qt::Horizontal).toString()),
                  expected("通道SN", "Channel SN"));
        EXPECT_EQ(text(control<QTableView>(w, "rzdbgrdUnknowDev")->model()->headerData(8, Qt::Horizontal).toString()),
                  expected("设置时间", "SetupTime"));
        auto *payout = control<QComboBox>(w, "cbbPayoutType");
        EXPECT_EQ(text(payout->itemText(3)), expected("3 刷卡存票投币实票", "3 Last Play"));
    }
}

// isHidden reports whether a widget itself was hidden, not whether it can be seen at the moment. A
// control on a tab page that is not current therefore still counts as not hidden, which isVisible
// would not give.
TEST(OperatorViews, TestAndPushControlsAreHiddenAndTheToolsStayVisible)
{
    ViewRig rig;
    QWidget &w = *rig.window;
    // Hidden does not mean out of use: other tests here call click() on RzButton1, RzBtnPayOK and
    // btnPushDev, and Qt carries out click() on a hidden button as long as it is enabled.
    for (const char *name : {"RzButton1", "RzBtnPayOK", "btnSetupCRC", "btnPushDev", "edPushDevList", "edPushCardNo",
                             "chxReplayAuto", "labTestSelfer"})
        EXPECT_TRUE(control<QWidget>(w, name)->isHidden()) << name;
    for (const char *name : {"btnTestCRC32", "btnBoxOut", "edtTest", "edDebugAddr", "cbbDebugFilterAddr"})
        EXPECT_FALSE(control<QWidget>(w, name)->isHidden()) << name;
    // This starting value is a precondition elsewhere: the device filter test and the output test
    // use 62000012 without typing it in first.
    EXPECT_EQ(text(control<QLineEdit>(w, "edDebugAddr")->text()), "62000012");
}

// ---- debug filter --------------------------------------------------------------------------

TEST(OperatorViews, DeviceOnlyShowsTheLinesOfTheDebugAddress)
{
    ViewRig rig;
    QWidget &w = *rig.window;
    auto *debug = control<QPlainTextEdit>(w, "mmDebug");
    auto *filtered = control<QPlainTextEdit>(w, "mmDebug2");
    auto *pages = control<QTabWidget>(w, "pcShowLogDebug");
    // 22 characters of time and channel, then the address bytes of the frame.
    debug->appendPlainText(QStringLiteral("12-19 10:20:30.123 R: 62 00 00 12 EC 01"));
    // Differs from its neighbours in the first address byte, 63 instead of 62, so it must be
    // missing from the filtered page.
    debug->appendPlainText(QStringLiteral("12-19 10:20:30.456 R: 63 00 00 12 EC 01"));
    debug->appendPlainText(QStringLiteral("12-19 10:20:31.001 S: 62 00 00 12 EC 02"));
    // Five characters, well short of column 22 where the address begins. The filter has to pass
    // over such a line instead of reading beyond its end.
    debug->appendPlainText(QStringLiteral("short"));

    auto *only = control<QCheckBox>(w, "cbbDebugFilterAddr");
    only->click();
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_EQ(text(pages->tabText(1)), "2 IP=62000012");
    EXPECT_EQ(text(filtered->toPlainText()),
              "12-19 10:20:30.123 R: 62 00 00 12 EC 01\n12-19 10:20:31.001 S: 62 00 00 12 EC 02");

    // An empty address: the page of all lines stays shown.
    control<QLineEdit>(w, "edDebugAddr")->clear();
    // The box is still checked from the first part, so this click unchecks it and the next one
    // checks it again, now with the address empty. The box keeps its check mark although the page
    // does not change.
    only->click();
    only->click();
    EXPECT_TRUE(only->isChecked());
    EXPECT_EQ(pages->currentIndex(), 0);
}

TEST(DebugFilterByAddr, KeysOnTheAddressBytesOfTheFrameLines)
{
    // The key is the first two characters, a space, then the next two, so only the first two
    // address bytes are compared. Devices 62000012 and 62000013 would both pass the filter. With
    // one digit the second half is empty and the key is "6" and the space.
    EXPECT_EQ(shell::debugFilterKey("62000012"), "62 00");
    EXPECT_EQ(shell::debugFilterKey("6"), "6 ");
    // The x characters fill the 22 columns before the address. The first line carries the key
    // there, the second differs in its second byte, the third has the right text but at column 0,
    // and the last is empty. Only the first may come through.
    const std::vector<std::string> lines = {"xxxxxxxxxxxxxxxxxxxxxx62 00 rest", "xxxxxxxxxxxxxxxxxxxxxx62 01", "62 00",
                                            ""};
    EXPECT_EQ(shell::DebugFilterByAddr(lines, "62000012"), std::vector<std::string>{lines[0]});
}

// ---- access-point monitor ------------------------------------------------------------------

TEST(OperatorViews, AccessPointMonitorPingsInTurnAndColoursByFailures)
{
    ViewRig rig;
    QWidget &w = *rig.window;
    std::vector<std::string> pinged;
    rig.window->setApPing(
        [&pinged](const std::string &address) {
            pinged.push_back(address);
            return address == "10.9.8.51";
        },
        true);
    rig.window->apListBuilt();
    EXPECT_TRUE(pinged.empty()) << "building the list pings nothing";
    rig.window->ScanNextAp();
    auto *list = control<QListWidget>(w, "clCheckAPList");
    // Record n has the address ending in 50 + n, so the 25 records run from AP01 at 51 to AP25 at
    // 75.
    ASSERT_EQ(list->count(), 25);
    EXPECT_EQ(text(list->item(0)->text()), "AP01 - 51");
    EXPECT_EQ(text(list->item(24)->text()), "AP25 - 75");
    ASSERT_EQ(pinged, std::vector<std::string>{"10.9.8.51"}) << "the installation's network";
    EXPECT_EQ(text(control<QLabel>(w, "Panel48")->text()), "扫描... 1 / 25");
    EXPECT_EQ(list->item(0)->background().color(), QColor(0, 240, 0));
    // 10 at build, one more failure: bright red.
    for (int i = 1; i < 25; ++i)
        rig.window->ScanNextAp();
    // One scan before the loop and 24 in it make exactly one full round, with each address pinged
    // once.
    EXPECT_EQ(pinged.size(), 25u);
    EXPECT_EQ(pinged[24], "10.9.8.75");
    EXPECT_EQ(list->item(1)->background().color(), QColor(240, 0, 0));
    // Records start at 10 failures, which already counts as bright red, so an access point that
    // has not been reached is not shown as good. One failed ping makes 11, whereas an answer would
    // set the count to 0.
    EXPECT_EQ(rig.app->tables().APTable[1].FailCount, 11);
    // The next round starts again at the first record.
    rig.window->ScanNextAp();
    EXPECT_EQ(pinged.back(), "10.9.8.51");
    // The scheduler's job reaches the window.
    rig.app->hooks().ScanNextAp();
    // The hook moves the same position on as the direct calls do: the second round had reached 51,
    // so the next address is 52.
    EXPECT_EQ(pinged.back(), "10.9.8.52");
}

TEST(OperatorViews, WithoutIcmpTheMonitorSaysSoAndPingsNothing)
{
    ViewRig rig(1033);
    QWidget &w = *rig.window;
    int pings = 0;
    // The fake would report success if it were called, so the counter is what proves that the scan
    // stopped before pinging.
    rig.window->setApPing(
        [&pings](const std::string &) {
            ++pings;
            return true;
        },
        false);
    rig.window->apListBuilt();
    rig.window->ScanNextAp();
    EXPECT_EQ(pings, 0);
    auto *note = control<QLabel>(w, "labApNote");
    EXPECT_FALSE(note->isHidden());
    EXPECT_NE(text(note->text()).find("ICMP"), std::string::npos);
    // The list is still filled without ICMP; only the pinging is left out.
    EXPECT_EQ(control<QListWidget>(w, "clCheckAPList")->count(), 25);
}

TEST(ApMonitor, AnswerThatComesLaterIsAppliedAndTheScansBetweenAreSkipped)
{
    core::TAPTable table{};
    std::vector<std::string> pinged;
    // Holds the completion callbacks, so the test decides when, and with what result, each ping is
    // answered.
    std::vector<std::function<void(bool)>> waiting;
    int answers = 0;
    // The monitor is on the heap so that it can be destroyed while a ping is still open. The
    // table, the stored callbacks and the counter are declared before it and outlive it, which
    // lets the test look at them afterwards.
    auto monitor = std::make_unique<shell::ApMonitor>(
        table,
        [&](const std::string &address, std::function<void(bool)> done) {
            pinged.push_back(address);
            waiting.push_back(std::move(done));
        },
        [&answers] { ++answers; });
    // The prefix is passed with its closing dot, and the last number of the address is appended
    // directly to it.
    monitor->BuildApList("10.9.8.");
    monitor->ScanNextAp();
    monitor->ScanNextAp(); // the first ping has not answered: nothing more is pinged
    ASSERT_EQ(pinged, std::vector<std::string>{"10.9.8.51"});
    // An open ping changes nothing: the count keeps its value from the build until the answer
    // arrives.
    EXPECT_EQ(table[0].FailCount, 10);
    // The answer does three things: it clears the failures of the record that was pinged, runs the
    // notification once, and allows the next scan to ping again.
    waiting.back()(true);
    EXPECT_EQ(table[0].FailCount, 0);
    EXPECT_EQ(monitor->panelText(), "扫描... 1 / 25");
    EXPECT_EQ(answers, 1);

    monitor->ScanNextAp();
    ASSERT_EQ(pinged.back(), "10.9.8.52");
    waiting.back()(false);
    EXPECT_EQ(table[1].FailCount, 11);

    // An answer after the monitor has gone is dropped.
    monitor->ScanNextAp();
    // The third ping is still open here. Its callback is called after the monitor is destroyed and
    // must notice that by itself: record 2 keeps its 10 failures and the notification count stays
    // at the 2 earlier answers.
    monitor.reset();
    waiting.back()(true);
    EXPECT_EQ(table[2].FailCount, 10);
    EXPECT_EQ(answers, 2);
}

TEST(ApItemColours, GreenUpToTwoFailuresThenDarkerRedThenBrightRed)
{
    struct Case
    {
        int32_t fails;
        QColor background;
        bool failed;
    };
    // The cases sit on the edges of the ranges. From 3 to 8 failures the red part fits 110 minus
    // 10 per failure: 110 - 30 = 80 and 110 - 80 = 30. From 9 on it is a fixed 240. The failed
    // flag changes at 3, together with the first red.
    const Case cases[] = {{0, QColor(0, 240, 0), false}, {2, QColor(0, 240, 0), false}, {3, QColor(80, 0, 0), true},
                          {8, QColor(30, 0, 0), true},   {9, QColor(240, 0, 0), true},  {40, QColor(240, 0, 0), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fails);
        const shell::ApItemColours colours = shell::apItemColours(c.fails);
        EXPECT_EQ(colours.background, c.background);
        EXPECT_EQ(colours.failed, c.failed);
    }
}

// ---- grids ---------------------------------------------------------------------------------

TEST(OperatorViews, AllDevicesTitleClicksSortAscendingDescendingAscending)
{
    ViewRig rig;
    QWidget &w = *rig.window;
    std::vector<std::string> orders;
    // The hook stands in for the query: it records the sort key and swaps its two rows for a
    // descending key, so the test can check both what was asked for and what the grid then shows.
    rig.app->hooks().GetAllDeviceInfo.set([&orders](const std::string &order) {
        orders.push_back(order);
        shell::GridRows rows;
        rows.columns = {"mach_no", "mach_name", "device_addr"};
        rows.rows = {{"0001", "娃娃机", "62000012"}, {"0002", "Racer", "62000013"}};
        if (order.find("DESC") != std::string::npos)
            std::swap(rows.rows[0], rows.rows[1]);
        return rows;
    });
    std::vector<std::string> wifiOrders;
    rig.app->hooks().LoadListMqttSN2MachSN.set([&wifiOrders](const std::string &order) {
        wifiOrders.push_back(order);
        return shell::GridRows{};
    });
    auto *pcDevList = control<QTabWidget>(w, "pcDevList");
    pcDevList->setCurrentIndex(1); // showing the tab queries by reader_sn (empty key)
    ASSERT_EQ(orders, std::vector<std::string>{""});
    auto *grid = control<QTableView>(w, "rzdbgrdAllDev");
    EXPECT_EQ(grid->model()->rowCount(), 2);
    EXPECT_EQ(text(grid->model()->index(0, 1).data().toString()), "娃娃机");
    // The header signal is emitted directly, so no mouse event or visible header is needed. The
    // direction alternates on repeated clicks of one column. The fourth click below is descending
    // again and brings 0002 to the top.
    for (int click = 0; click < 3; ++click)
        emit grid->horizontalHeader()->sectionClicked(0);
    EXPECT_EQ(orders, (std::vector<std::string>{"", "mach_no", "mach_no DESC ", "mach_no"}));
    emit grid->horizontalHeader()->sectionClicked(0);
    EXPECT_EQ(text(grid->model()->index(0, 0).data().toString()), "0002");

    // The WiFi and unknown-device grids only remember the key.
    auto *wifi = control<QTableView>(w, "RzDBGridWIFI");
    emit wifi->horizontalHeader()->sectionClicked(1);
    emit wifi->horizontalHeader()->sectionClicked(1);
    EXPECT_EQ(text(wifi->property("sortKey").toString()), "MachSN DESC ");
    EXPECT_TRUE(wifiOrders.empty());
    auto *unknown = control<QTableView>(w, "rzdbgrdUnknowDev");
    emit unknown->horizontalHeader()->sectionClicked(4);
    EXPECT_EQ(text(unknown->property("sortKey").toString()), "sn");
    // Five queries: one for showing the tab and four for the clicks on the first grid. The clicks
    // on the other two grids added none.
    EXPECT_EQ(orders.size(), 5u);
}

// ---- gift-machine dialog -------------------------------------------------------------------

TEST(OperatorViews, GiftDialogShowsAndStoresTheDefaultSetAllOrNone)
{
    ViewRig rig;
    QWidget &w = *rig.window;
    // The code page is a global that outlives this test. 437 gives the dialog its English texts,
    // and the last line of the test puts 936 back so that later tests do not inherit the English
    // setting.
    lang::UiCodePage = 437;
    std::vector<std::string> shown;
    // The runner takes the place of showing the dialog modally, which would wait for a user.
    // Returning true stands for confirming it. The fields are read before they are changed, so the
    // recorded values are the stored defaults.
    rig.window->setGiftDialogRunner([&shown](shell::TfrmDevParam_Gift &dialog) {
        dialog.SetLanguageTexts();
        shown.push_back(text(dialog.findChild<QLabel *>(QStringLiteral("RzLabel12"))->text()));
        for (const char *name : {"edtMusic", "edtStrongPower", "edtWeekPower", "edtStrongTime", "edtWinRate"})
            shown.push_back(text(dialog.findChild<QLineEdit *>(QString::fromLatin1(name))->text()));
        dialog.findChild<QLineEdit *>(QStringLiteral("edtPlayTime"))->setText(QStringLiteral("60"));
        dialog.findChild<QLineEdit *>(QStringLiteral("edtWeekPower"))->setText(QStringLiteral("9.5"));
        return true;
    });
    rig.log.clear();
    control<QPushButton>(w, "RzButton1")->click();
    EXPECT_EQ(shown, (std::vector<std::string>{"Buy N Free 1", "1", "45.67", "8.93", "2.63", "123"}));
    EXPECT_EQ(rig.app->tables().GiftParamDefaults.PlayTime, 60);
    EXPECT_DOUBLE_EQ(rig.app->tables().GiftParamDefaults.WeakPower, 9.5);
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "ReloadMachineData(1)"), rig.log.end())
        << "the device list is refreshed";

    // An edit that holds no number: nothing is stored and nothing refreshed.
    rig.window->setGiftDialogRunner([](shell::TfrmDevParam_Gift &dialog) {
        dialog.findChild<QLineEdit *>(QStringLiteral("edtMusic"))->setText(QStringLiteral("2"));
        dialog.findChild<QLineEdit *>(QStringLiteral("edtBonusEvery"))->setText(QStringLiteral("ten"));
        return true;
    });
    // The first run left its own reload entry in the log. Without clearing it, the check for no
    // refresh would find that old entry.
    rig.log.clear();
    control<QPushButton>(w, "RzButton1")->click();
    EXPECT_EQ(rig.app->tables().GiftParamDefaults.Music, 1);
    EXPECT_EQ(std::find(rig.log.begin(), rig.log.end(), "ReloadMachineData(1)"), rig.log.end());
    lang::UiCodePage = 936;
}

// ---- test tools ----------------------------------------------------------------------------

std::string frameHex(bool stampCrc)
{
    // 60 bytes of pattern and 4 bytes for the CRC. The pattern is cut to a byte, so i = 37 gives
    // 259 - 256 = 3. Without the stamp the last four bytes stay zero, which serves as the frame
    // with a wrong CRC.
    std::vector<uint8_t> frame(64);
    for (size_t i = 0; i < 60; ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    if (stampCrc)
        devices::SetCrcTail(frame, 64);
    std::string hex;
    for (const uint8_t b : frame) {
        // Two hex digits, the space and the closing zero fill exactly four characters.
        char two[4];
        std::snprintf(two, sizeof two, "%02X ", b);
        hex += two;
    }
    return hex;
}

TEST(TestTools, CrcCheckAndSetUpOfFrameTexts)
{
    EXPECT_EQ(shell::CheckCrcText(frameHex(true)), "CRC OK 0");
    EXPECT_EQ(shell::CheckCrcText(frameHex(false)), "CRC Fail");
    // The expected text is computed by the device code from the same bytes rather than written as
    // a constant, so this checks that the tool parses the text and prints bytes 60 to 63 in order.
    std::vector<uint8_t> frame = shell::hexTextBytes(frameHex(false));
    devices::SetCrcTail(frame, 64);
    char expected[16];
    std::snprintf(expected, sizeof expected, "CRC=%02X%02X%02X%02X", frame[60], frame[61], frame[62], frame[63]);
    EXPECT_EQ(shell::SetupCrcText(frameHex(false)), expected);
    // A short text: the CRC block of bytes 0..11 in bytes 12..15.
    std::vector<uint8_t> block(16);
    for (size_t i = 0; i < 12; ++i)
        block[i] = static_cast<uint8_t>(0x30 + i);
    devices::SetCrcBlock(block, false);
    std::snprintf(expected, sizeof expected, "CRC=%02X%02X%02X%02X", block[12], block[13], block[14], block[15]);
    // Twelve bytes, 30 to 3B, and four zero bytes where the CRC goes: the same content as the
    // block above, written without spaces. The two bytes of the next check are too few for either
    // form.
    EXPECT_EQ(shell::SetupCrcText("303132333435363738393A3B00000000"), expected);
    EXPECT_EQ(shell::SetupCrcText("3031"), "CRC Fail");
    // One character that is not a hex digit makes the whole result empty; the valid part is not
    // returned.
    EXPECT_TRUE(shell::hexTextBytes("3G").empty());
}

TEST(TestTools, PushOrderNumbersAndTheJsonProbe)
{
    // The arguments are whether to repeat, the last number and the time in milliseconds. Repeating
    // returns the last number unchanged, but with none to repeat the time is used. A time number
    // has 17 digits, the last three being milliseconds padded with zeros: 5 becomes 005.
    EXPECT_EQ(shell::testPushOrderNo(true, "201812250000124547", 0), "201812250000124547");
    EXPECT_EQ(shell::testPushOrderNo(false, "201812250000124547", 1797675630123), "20261219102030123");
    EXPECT_EQ(shell::testPushOrderNo(true, "", 1797675630005), "20261219102030005");
    // The last six characters are read as hexadecimal, so 030123 becomes 0x030123 and not the
    // decimal value. A Z among them makes the result 0.
    EXPECT_EQ(shell::testPushTransNo("20261219102030123"), 0x030123);
    EXPECT_EQ(shell::testPushTransNo("2026121910203012Z"), 0);
    const std::vector<std::string> lines = shell::JsonProbeLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("\"order_type\":1"), std::string::npos);
    EXPECT_EQ(lines[1].find("order_type"), std::string::npos);
    EXPECT_EQ(lines[2], "order_no=201812250000124547\r\npos_id=66601234\r\npay_type=wechat\r\nbuyer_card_no="
                        "888012345678\r\nbuyer_bal=100");
}

TEST(TestTools, PushListsAndCounts)
{
    // Spaces around a serial are trimmed and empty parts are dropped, so a doubled or trailing
    // comma does no harm.
    EXPECT_EQ(shell::testPushSerials(" 00000006, 00000007 ,,00000008"),
              (std::vector<std::string>{"00000006", "00000007", "00000008"}));
    EXPECT_TRUE(shell::testPushSerials(" , ").empty());
    EXPECT_EQ(shell::onlineSerials({"12", "1A2B3C01", "13", "1A2B3C02", "14"}),
              (std::vector<std::string>{"1A2B3C01", "1A2B3C02"}));
    EXPECT_EQ(shell::testPushCount("25"), 25);
    // Empty text, trailing letters and a value too large for 32 bits all count as 0; "2x" is not
    // read as 2.
    EXPECT_EQ(shell::testPushCount(""), 0);
    EXPECT_EQ(shell::testPushCount("2x"), 0);
    EXPECT_EQ(shell::testPushCount("99999999999"), 0);
}

// Each push tool: the devices it pushes to, the push type, the amount and count, the card
// and the order number (repeated or taken from the test clock).
TEST(OperatorViews, PushToolsPushEachKindToTheirDevices)
{
    ViewRig rig;
    QWidget &w = *rig.window;
    std::vector<std::string> pushes;
    // Each push becomes one line: order number, device, card, transaction number, t with the type,
    // then amount x count. The amount is cut to a whole number for the text.
    rig.app->hooks().PushTestOrder.set([&pushes](const std::string &orderNo, const std::string &devSn,
                                                 const std::string &card, int32_t trans, int32_t type, double amount,
                                                 int32_t count) {
        pushes.push_back(orderNo + " " + devSn + " " + card + " " + std::to_string(trans) + " t" +
                         std::to_string(type) + " " + std::to_string(static_cast<int>(amount)) + "x" +
                         std::to_string(count));
        return true;
    });
    rig.app->hooks().OnlineMqttDevices.set([] { return std::vector<std::string>{"12", "1A2B3C01", "13", "1A2B3C02"}; });
    // The transaction number comes from the last six characters of the order number set below,
    // ABCDEF read as hexadecimal.
    const std::string trans = std::to_string(0xABCDEF);

    // The tool tip of this label holds the last order number. The replay box makes the payment
    // push use it again instead of taking a number from the clock.
    control<QLabel>(w, "labTestSelfer")->setToolTip(QStringLiteral("20181225000012ABCDEF"));
    control<QCheckBox>(w, "chxReplayAuto")->setChecked(true);
    control<QLineEdit>(w, "edPushDevList")->setText(QStringLiteral(" 00000006,00000007"));
    control<QPushButton>(w, "RzBtnPayOK")->click();
    // Two devices are listed but only the first gets the push. The withdrawal, card sale and card
    // pushes below also go to the first device alone.
    EXPECT_EQ(pushes, std::vector<std::string>{"20181225000012ABCDEF 00000006 8010000083 " + trans + " t4 1x1"});
    EXPECT_EQ(text(control<QPushButton>(w, "btnPushDev")->toolTip()), "20181225000012ABCDEF");

    // Repeating, the withdrawal takes the last number; amount and count from its field.
    pushes.clear();
    control<QLineEdit>(w, "edExchgeCoin")->setText(QStringLiteral("7"));
    control<QPushButton>(w, "btnExchgeCoin")->click();
    control<QPushButton>(w, "btnSellCard")->click();
    control<QPushButton>(w, "btnPushCard")->click();
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_EQ(pushes[0], "20181225000012ABCDEF 00000006 8010000083 " + trans + " t1 7x7");
    EXPECT_NE(pushes[1].find(" 00000006 0000000000 "), std::string::npos) << pushes[1];
    EXPECT_NE(pushes[1].find(" t2 1x1"), std::string::npos) << pushes[1];
    // The repeated number has 20 characters and a time number 17, so the position of the first
    // space tells them apart. Selling a card takes a new number even while the replay box is
    // checked.
    EXPECT_EQ(pushes[1].find(' '), 17u) << "a time number";
    EXPECT_NE(pushes[2].find(" 00000006 8010000083 "), std::string::npos) << pushes[2];
    EXPECT_NE(pushes[2].find(" t3 1x1"), std::string::npos) << pushes[2];

    // Coins to every device of the list, each with its own number 10 ms apart.
    pushes.clear();
    control<QLineEdit>(w, "edPushCoinNum")->setText(QStringLiteral("3"));
    control<QLineEdit>(w, "edPushPlayTimes")->setText(QStringLiteral("2"));
    control<QPushButton>(w, "btnPushDev")->click();
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_NE(pushes[0].find(" 00000006 8010000083 "), std::string::npos);
    EXPECT_NE(pushes[1].find(" 00000007 8010000083 "), std::string::npos);
    // The order numbers fill the first 17 characters of each line. They have to differ, or two
    // devices would be sent the same order.
    EXPECT_NE(pushes[0].substr(0, 17), pushes[1].substr(0, 17));
    EXPECT_NE(pushes[1].find(" t0 3x2"), std::string::npos) << pushes[1];

    // "全部在线": the list of the online serials, and the push goes to them.
    pushes.clear();
    control<QCheckBox>(w, "chbPushAll")->click();
    // The text ends with a comma. The push that follows still reaches exactly two devices, because
    // the empty part after the comma is dropped when the list is read.
    EXPECT_EQ(text(control<QLineEdit>(w, "edPushDevList")->text()), "1A2B3C01,1A2B3C02,");
    control<QPushButton>(w, "btnPushDev")->click();
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_NE(pushes[0].find(" 1A2B3C01 "), std::string::npos);
    EXPECT_NE(pushes[1].find(" 1A2B3C02 "), std::string::npos);
    control<QCheckBox>(w, "chbPushAll")->click();
    EXPECT_TRUE(control<QLineEdit>(w, "edPushDevList")->text().isEmpty());

    // The timer box only switches the push button.
    auto *push = control<QPushButton>(w, "btnPushDev");
    control<QCheckBox>(w, "chkPushTimer")->click();
    EXPECT_FALSE(push->isEnabled());
    // Either caption is accepted, so the check does not depend on the language in force.
    EXPECT_TRUE(text(push->text()) == "正在推送" || text(push->text()) == "Pushing");
    control<QPushButton>(w, "btnStopPush")->click();
    EXPECT_TRUE(push->isEnabled());
    EXPECT_FALSE(control<QCheckBox>(w, "chkPushTimer")->isChecked());
}

TEST(OperatorViews, ToolButtonsWriteTheDebugLogAndCallTheirServices)
{
    ViewRig rig;
    QWidget &w = *rig.window;
    auto *debug = control<QPlainTextEdit>(w, "mmDebug");
    control<QPlainTextEdit>(w, "edtTest")->setPlainText(QString::fromStdString(frameHex(true)));
    control<QPushButton>(w, "btnTestCRC32")->click();
    EXPECT_EQ(text(debug->document()->lastBlock().text()), "CRC OK 0");
    // The button writes its sample as numeric character references. Hexadecimal 4E2D is the code
    // point of 中, and only this beginning of the line is checked.
    control<QPushButton>(w, "Button2")->click();
    EXPECT_EQ(text(debug->document()->lastBlock().text()).rfind("&#x4E2D;", 0), 0u);

    std::vector<std::string> outs;
    rig.app->hooks().PushCtrlFrame.set(
        [&outs](int32_t slot, const std::string &devSn, const std::array<uint8_t, 16> &bytes) {
            outs.push_back(std::to_string(slot) + " " + devSn + " " + std::to_string(bytes[0]) + " " +
                           std::to_string(bytes[1]) + " " + std::to_string(bytes[2]));
        });
    // The third output byte is put into the table beforehand because the two boxes set only the
    // first two. The frame must then carry 3 and 5 from the boxes and this 9 from the table.
    rig.app->tables().MachTable[1001].OutBytes[2] = 9;
    control<QLineEdit>(w, "edDebugIPAddr")->setText(QStringLiteral("1001"));
    control<QComboBox>(w, "cbbOut1")->setCurrentIndex(3);
    control<QComboBox>(w, "cbbOut2")->setCurrentIndex(5);
    control<QPushButton>(w, "btnBoxOut")->click();
    EXPECT_EQ(outs, std::vector<std::string>{"1001 62000012 3 5 9"});
    // The chosen values are also written back to the table, so a later frame for this slot starts
    // from them.
    EXPECT_EQ(rig.app->tables().MachTable[1001].OutBytes[1], 5);
    // 2001 is not a slot of the device table, so the click must send nothing and the count of
    // frames stays at 1.
    control<QLineEdit>(w, "edDebugIPAddr")->setText(QStringLiteral("2001"));
    control<QPushButton>(w, "btnBoxOut")->click();
    EXPECT_EQ(outs.size(), 1u) << "only slots of the device table";

    std::vector<std::string> tables;
    rig.app->hooks().DownloadCloudTable.set([&tables](const std::string &name) {
        tables.push_back(name);
        return true;
    });
    control<QPushButton>(w, "Button5")->click();
    EXPECT_EQ(tables, std::vector<std::string>{"com1_goods_a1_price"});

    control<QPushButton>(w, "SpeedButton2")->click();
    // An ASSERT rather than an EXPECT, because the next line calls back(), which is undefined on
    // an empty list.
    ASSERT_FALSE(rig.boxes.shown.empty());
    EXPECT_EQ(rig.boxes.shown.back().text, "00000000 00000000 11110000 11110000");
}

} // namespace
