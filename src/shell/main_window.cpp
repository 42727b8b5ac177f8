// TfrmCtrlMain: layout, the ICentreView methods, the settings tab glue, the log views, the
// tray icon and the close handling.
#include "shell/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QVBoxLayout>

#include "core/clock.h"
#include "core/log.h"
#include "core/shared_tables.h"
#include "core/tsan_handoff.h"
#include "devices/coin_seller.h"
#include "devices/qr_download.h"
#include "lang/lang_text.h"
#include "shell/application.h"
#include "shell/host_info.h"
#include "shell/operator_views.h"
#include "shell/wall_time.h"
#include "shell/widget_builders.h"
#include "storage/system_params.h"

namespace shell {

namespace {

using namespace widgets;

// SelectLangText of a pair as a QString.
QString sl(const char *simplified, const char *english)
{
    // The pair is resolved at the moment of the call and copied into a plain QString. A label that
    // has been given the result does not follow a later language switch until its text is set
    // again.
    return qs(lang::SelectLangText(simplified, english));
}

std::string lineName(const char *prefix, int line)
{
    // Line numbers in names start at 1: lineName("edTCPaddr", 2) gives "edTCPaddr2", whose widget
    // is held in element 1 of the matching array.
    return prefix + std::to_string(line);
}

void selectText(QComboBox *box, const std::string &text)
{
    // findText gives -1 for a text the box does not hold, and setCurrentIndex(-1) leaves the box
    // without a selection. currentText() then reads as an empty string, which is also what
    // readSettingsForm would pick up.
    box->setCurrentIndex(box->findText(qs(text)));
}

} // namespace

// Creates the widgets first, then connects the buttons and the application's requests, then
// subscribes to the log, and registers as the scheduler's view last. The callbacks write straight
// into member widgets without testing them for null, so a registration moved ahead of the page
// builders could meet a widget that does not exist yet.
TfrmCtrlMain::TfrmCtrlMain(Application &app, QWidget *parent) : QMainWindow(parent), m_app(app)
{
    setObjectName(QStringLiteral("frmCtrlMain"));

    // Created without a parent: setCentralWidget further down hands it to the window, and the
    // layouts give the widgets placed in them to it, so they are deleted with the window.
    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    auto *title = new QHBoxLayout;
    m_plTitle = label("plTitle", "设备控制中心 ");
    m_plTitle->setAutoFillBackground(true);
    m_plTitleRight = label("plTitleRight", "");
    m_lblTime = label("lblTime", "");
    m_lblStatus = label("lblStatus", "");
    m_btnRefeshDev = button("btnRefeshDev", "刷新设备");
    m_btnStart = button("btnStart", "启动");
    m_btnStartDB = button("btnStartDB", "连接数据库");
    m_btnDownFromCloud = button("btnDownFromCloud", "重新下载设备");
    m_btnShowLog = button("btnShowLog", "显示日志");
    title->addWidget(m_plTitle, 1);
    title->addWidget(m_lblStatus);
    title->addWidget(m_lblTime);
    title->addWidget(m_btnRefeshDev);
    title->addWidget(m_btnStart);
    title->addWidget(m_btnStartDB);
    title->addWidget(m_btnDownFromCloud);
    title->addWidget(m_btnShowLog);
    title->addWidget(m_plTitleRight);
    layout->addLayout(title);

    m_pcMain = named(new QTabWidget, "pcMain");
    m_pcMain->addTab(buildStatusPage(), u8("状态"));
    m_pcMain->addTab(buildDevicePage(), u8("设备"));
    m_pcMain->addTab(buildLogPage(), u8("日志"));
    m_pcMain->addTab(buildSetupPage(), u8("设置"));
    m_pcMain->addTab(buildProductionPage(), u8("生产专用"));
    m_tsMqttSvr = named(new QWidget, "tsMqttSvr");
    // The page starts with an empty layout because dockMessagingWindow uses m_tsMqttSvr->layout()
    // without creating one.
    new QVBoxLayout(m_tsMqttSvr);
    m_pcMain->addTab(m_tsMqttSvr, u8("无线设备管理"));
    auto *about = named(new QWidget, "TabSheet3");
    (new QVBoxLayout(about))->addWidget(new QLabel(u8("智能设备控制中心 ") + QString::fromLatin1(CTRL_VERSION)));
    m_pcMain->addTab(about, u8("关于"));
    layout->addWidget(m_pcMain, 1);
    setCentralWidget(central);

    buildStatusBar();
    buildTray();
    buildMemoMenus();
    useDeviceItemDelegate();
    connectTestTools();
    setCreationDates();
    // The hook captures this window, so the destructor has to empty it again.
    m_app.hooks().ScanNextAp.set([this] { ScanNextAp(); });

    // Main-window creation: the title panel, the hidden tabs and buttons.
    m_plTitle->setText(sl("设备控制中心 ", "Machine Control Center"));
    // Tabs are looked up by the object name of their page, so adding or reordering tabs does not
    // hide a different one.
    m_pcMain->setTabVisible(m_pcMain->indexOf(m_pcMain->findChild<QWidget *>(QStringLiteral("tsPRO"))), false);
    // The debug log stays hidden until btnShowLog is pressed, which makes it visible again by its
    // index.
    m_pcShowLog->setTabVisible(m_pcShowLog->indexOf(m_pcShowLog->findChild<QWidget *>(QStringLiteral("tsDebug"))),
                               false);
    m_btnShowLog->setText(sl("显示日志", "Show Log"));
    // The button is hidden but stays connected, and showStartCaption still keeps its caption up to
    // date.
    m_btnStart->hide();
    m_pcMain->setCurrentIndex(0);

    // The buttons call the scheduler directly. That fits its window-thread rule, since clicks are
    // delivered on the window's own thread.
    connect(m_btnStart, &QPushButton::clicked, this, [this] { m_app.scheduler().btnStartClick(); });
    connect(m_btnStartDB, &QPushButton::clicked, this, [this] { m_app.scheduler().btnStartDBClick(); });
    connect(m_btnRefeshDev, &QPushButton::clicked, this, [this] { m_app.scheduler().btnRefeshDevClick(); });
    connect(m_btnDownFromCloud, &QPushButton::clicked, this, [this] { m_app.scheduler().btnDownFromCloudClick(); });
    connect(m_btnShowLog, &QPushButton::clicked, this, [this] {
        m_pcMain->setCurrentIndex(m_pcMain->indexOf(m_pcMain->findChild<QWidget *>(QStringLiteral("tsLog"))));
        m_pcShowLog->setTabVisible(1, true);
        m_pcShowLog->setCurrentIndex(0);
    });
    // Queued: the request may come from inside a close handler or a scheduler tick.
    connect(&m_app, &Application::closeWindowRequested, this, &QWidget::close, Qt::QueuedConnection);
    connect(&m_app, &Application::showWindowRequested, this, &TfrmCtrlMain::N3Click);

    // Log views: the log service calls from any thread; lines reach the widgets queued.
    m_logSubscription = core::logger().subscribe([this](const core::LogLine &line) {
        // Both fields are copied into QStrings here, on the logging thread. The queued call runs
        // later, when the LogLine reference passed to this callback may no longer be valid, so the
        // lambda must not capture the line itself.
        const QString view = qs(line.view);
        const QString text = qs(line.text);
        // The queued call has this window as its receiver, so appendLogLine runs on the window's
        // thread, the one thread on which widgets may be touched. Qt drops calls still waiting in
        // the queue when the receiver is destroyed.
        QMetaObject::invokeMethod(this, core::handedOff([this, view, text] { appendLogLine(view, text); }),
                                  Qt::QueuedConnection);
    });

    // pcMainChange: the device page opens on its first tab.
    connect(m_pcMain, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_pcMain->widget(index)->objectName() == QStringLiteral("tsDeviceList"))
            m_pcDevList->setCurrentIndex(0);
    });

    // Kept as the last step: from here on the scheduler can call the ICentreView methods, and
    // those use the labels, the model and the tabs built above.
    m_app.scheduler().setView(this);
}

// Takes back what the constructor registered outside the window: the log subscription, the
// ScanNextAp hook and the scheduler's view. This runs before the base class deletes the child
// widgets, so none of these callbacks is left pointing at widgets that are gone.
TfrmCtrlMain::~TfrmCtrlMain()
{
    core::logger().unsubscribe(m_logSubscription);
    // Clears the list callback, provided m_desks was set.
    if (m_desks != nullptr)
        m_desks->setListChanged({});
    m_app.hooks().ScanNextAp.set({});
    m_app.scheduler().setView(nullptr);
}

// ---- layout --------------------------------------------------------------------------------

QWidget *TfrmCtrlMain::buildStatusPage()
{
    auto *page = named(new QWidget, "tsCtrlStatus");
    auto *layout = new QVBoxLayout(page);
    auto *panels = new QHBoxLayout;
    panels->addWidget(label("RzPanel11", "  本地服务"), 1);
    panels->addWidget(label("RzPanel12", "  本地处理 "), 1);
    panels->addWidget(label("RzPanel10", "  云端处理"), 1);
    layout->addLayout(panels);
    auto *info = new QHBoxLayout;
    // No member is kept for these six labels. Code that wants to change one has to find it by its
    // object name.
    for (auto [name, text] :
         {std::pair{"plIPAddr", "IP地址"}, std::pair{"plPortNo", "端口"}, std::pair{"plSQLServer", "数据库服务器"},
          std::pair{"plDBName", "数据库"}, std::pair{"plScanEng", "分析引挚"}, std::pair{"plScanVer", "版本"}})
        info->addWidget(label(name, text), 1);
    layout->addLayout(info);
    layout->addWidget(buildApMonitor());
    m_labTestMQ = label("labTestMQ", "");
    m_labDownNum = label("labDownNum", "0");
    layout->addWidget(m_labTestMQ);
    auto *qrPanel = new QHBoxLayout;
    qrPanel->addWidget(label("labDownloading", "正在下载"));
    qrPanel->addWidget(m_labDownNum);
    m_edtDownloadList = named(new QLineEdit, "edtDownloadList");
    qrPanel->addWidget(m_edtDownloadList, 1);
    m_RzButton2 = named(new QPushButton(u8("仅下载列表")), "RzButton2");
    m_RzButton3 = named(new QPushButton(u8("全部下载")), "RzButton3");
    qrPanel->addWidget(m_RzButton2);
    qrPanel->addWidget(m_RzButton3);
    layout->addLayout(qrPanel);
    // Filled by Refresh_StatusBar with the counter line, its entries separated by " | ".
    m_statusNetctrl = label("StatusBarNetctrl2", "");
    layout->addWidget(m_statusNetctrl);
    layout->addStretch(1);
    return page;
}

QWidget *TfrmCtrlMain::buildDevicePage()
{
    auto *page = named(new QWidget, "tsDeviceList");
    auto *layout = new QVBoxLayout(page);
    auto *pcDevList = named(new QTabWidget, "pcDevList");
    m_pcDevList = pcDevList;
    layout->addWidget(pcDevList);

    auto *connectPage = named(new QWidget, "tsDevConnect");
    auto *connectLayout = new QVBoxLayout(connectPage);
    auto *filters = new QHBoxLayout;
    // Radio buttons exclude each other among those with the same parent. Putting each set into its
    // own group box therefore gives three independent choices (interface, state, device kind) that
    // deviceFilter combines; placed directly on the page, the ten buttons would form one single
    // choice.
    const auto group = [&filters](const char *name, const char *caption, std::initializer_list<QRadioButton *> items) {
        auto *box = named(new QGroupBox(u8(caption)), name);
        auto *row = new QHBoxLayout(box);
        for (QRadioButton *item : items)
            row->addWidget(item);
        filters->addWidget(box);
    };
    m_rBtnShowAllType = named(new QRadioButton(QStringLiteral("ALL")), "rBtnShowAllType");
    m_rBtnShowCOM = named(new QRadioButton(QStringLiteral("COM")), "rBtnShowCOM");
    m_rBtnShowLine = named(new QRadioButton(QStringLiteral("TCP")), "rBtnShowLine");
    m_rBtnShowWL = named(new QRadioButton(QStringLiteral("WIFI")), "rBtnShowWL");
    group("Panel38", "接口", {m_rBtnShowCOM, m_rBtnShowLine, m_rBtnShowWL, m_rBtnShowAllType});
    m_rBtnShowAllStatue = named(new QRadioButton(u8("全部")), "rBtnShowAllStatue");
    m_rBtnShowOnline = named(new QRadioButton(u8("在线")), "rBtnShowOnline");
    m_rBtnShowOffline = named(new QRadioButton(u8("离线")), "rBtnShowOffline");
    group("Panel39", "状态", {m_rBtnShowAllStatue, m_rBtnShowOnline, m_rBtnShowOffline});
    m_rBtnShowGameDev = named(new QRadioButton(u8("机台")), "rBtnShowGameDev");
    m_rBtnShowAllDev = named(new QRadioButton(QStringLiteral("ALL")), "rBtnShowAllDev");
    m_rBtnShowAutoDev = named(new QRadioButton(u8("自助机")), "rBtnShowAutoDev");
    group("Panel41", "设备", {m_rBtnShowGameDev, m_rBtnShowAllDev, m_rBtnShowAutoDev});
    // The defaults are set before the toggled signals are connected below. With the order
    // reversed, setting them would call RefreshDeviceList while the device model does not exist
    // yet.
    m_rBtnShowAllType->setChecked(true);
    m_rBtnShowAllStatue->setChecked(true);
    m_rBtnShowAllDev->setChecked(true);
    m_cbbShopList = named(new QComboBox, "cbbShopList");
    // The blank first entry stands for no shop filter: deviceFilter takes a shop number only from
    // an index above 0.
    m_cbbShopList->addItem(QString());
    filters->addWidget(m_cbbShopList);
    auto *sbtnRefresh = button("sbtnRefresh", "刷新");
    filters->addWidget(sbtnRefresh);
    m_labTotal = label("labTotal", "0 / 0");
    filters->addWidget(m_labTotal);
    connectLayout->addLayout(filters);

    // setModel does not take ownership, so the model is given the window as its parent and is
    // deleted with it.
    m_deviceModel = new DeviceListModel(this);
    m_clDeviceList = named(new QListView, "clDeviceList");
    m_clDeviceList->setModel(m_deviceModel);
    // List mode with wrapping: the same grid of items, and an ageing repaint (dataChanged of
    // every row) lays nothing out again, as icon mode would.
    m_clDeviceList->setViewMode(QListView::ListMode);
    // By default list mode puts the items in one column from top to bottom. Wrapping together with
    // the left-to-right flow makes rows of items, and Adjust lays them out again when the view
    // changes its width.
    m_clDeviceList->setWrapping(true);
    m_clDeviceList->setFlow(QListView::LeftToRight);
    m_clDeviceList->setResizeMode(QListView::Adjust);
    // Lets the view measure one item and use that size for the others, which keeps long device
    // lists cheap to lay out. The items must therefore really share one size.
    m_clDeviceList->setUniformItemSizes(true);
    connectLayout->addWidget(m_clDeviceList, 1);
    pcDevList->addTab(connectPage, u8("连接状态"));

    pcDevList->addTab(buildWifiGrids(), u8("全部设备"));
    pcDevList->addTab(buildLayoutPage(), u8("图形显示"));
    pcDevList->addTab(buildNetworkPage(), u8("网络状态分析"));
    pcDevList->addTab(buildDataCheckPage(), u8("数据检查(测试用)"));
    pcDevList->addTab(buildDatePage(), u8("日期设置"));
    // pcDevListChange: the all-devices tab queries its grid.
    connect(pcDevList, &QTabWidget::currentChanged, this, [this, pcDevList](int index) {
        // The page is recognised by its object name, not its position, so tabs can be moved. The
        // grid is queried on each change to this tab.
        if (pcDevList->widget(index)->objectName() == QStringLiteral("tsDevInfo"))
            SortDeviceGrid(std::string());
    });

    for (QRadioButton *item :
         {m_rBtnShowAllType, m_rBtnShowCOM, m_rBtnShowLine, m_rBtnShowWL, m_rBtnShowAllStatue, m_rBtnShowOnline,
          m_rBtnShowOffline, m_rBtnShowAllDev, m_rBtnShowGameDev, m_rBtnShowAutoDev})
        connect(item, &QRadioButton::toggled, this, [this](bool on) {
            // Switching within a group sends toggled twice, once for the button going off and once
            // for the one coming on. Reacting to the second alone gives one refresh per switch,
            // made when the new choice is already in place.
            if (on)
                RefreshDeviceList();
        });
    connect(sbtnRefresh, &QPushButton::clicked, this, &TfrmCtrlMain::RefreshDeviceList);
    // activated is sent for a choice by the user and not for changes made in code, so showShopList
    // can clear and refill the box without starting a refresh.
    connect(m_cbbShopList, &QComboBox::activated, this, &TfrmCtrlMain::RefreshDeviceList);
    return page;
}

QWidget *TfrmCtrlMain::buildLogPage()
{
    auto *page = named(new QWidget, "tsLog");
    auto *layout = new QVBoxLayout(page);
    m_pcShowLog = named(new QTabWidget, "pcShowLog");
    layout->addWidget(m_pcShowLog);

    const auto memo = [](const char *name) {
        auto *edit = named(new QPlainTextEdit, name);
        edit->setReadOnly(true);
        // Past 20000 lines the memo drops its oldest ones, so a log left running does not grow
        // without bound. A block limit also turns off the undo history. For mmDebug there is a
        // second limit in devicesAged, which clears the whole memo.
        edit->setMaximumBlockCount(20000);
        return edit;
    };
    auto *runPage = named(new QWidget, "tsRunLog");
    m_mmRunLog = memo("mmRunLog");
    (new QVBoxLayout(runPage))->addWidget(m_mmRunLog);
    m_pcShowLog->addTab(runPage, u8("运行日志"));

    auto *debugPage = named(new QWidget, "tsDebug");
    m_pcShowLogDebug = named(new QTabWidget, "pcShowLogDebug");
    auto *debugLayout = new QVBoxLayout(debugPage);
    debugLayout->addWidget(buildDebugTools());
    debugLayout->addWidget(buildDelayTools());
    debugLayout->addWidget(buildPushTools());
    debugLayout->addWidget(buildSellerTools());
    debugLayout->addWidget(m_pcShowLogDebug, 1);
    auto *allLines = named(new QWidget, "tsDebugAll");
    m_mmDebug = memo("mmDebug");
    (new QVBoxLayout(allLines))->addWidget(m_mmDebug);
    m_pcShowLogDebug->addTab(allLines, u8("1=全部"));
    auto *filtered = named(new QWidget, "TabSheet1");
    m_mmDebug2 = memo("mmDebug2");
    (new QVBoxLayout(filtered))->addWidget(m_mmDebug2);
    m_pcShowLogDebug->addTab(filtered, u8("2=IP 000"));
    // This page gets index 1, behind the run log. The btnShowLog handler makes tab 1 visible by
    // number, so a tab inserted ahead of this one would be revealed in its place.
    m_pcShowLog->addTab(debugPage, u8("调试日志"));
    m_pcShowLog->addTab(buildLogQueryPage(), u8("数据库日志查询"));
    return page;
}

QWidget *TfrmCtrlMain::buildSetupPage()
{
    // The settings are taller than a 1080-line screen: the page scrolls them.
    auto *page = named(new QWidget, "tsSetup");
    auto *scroll = new QScrollArea;
    // Lets the content widget follow the width of the scroll area. Without it the content would
    // keep its own size hint and the fields would not stretch with the window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    (new QVBoxLayout(page))->addWidget(scroll);
    auto *content = new QWidget;
    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(content);

    auto *network = named(new QGroupBox(u8("网络")), "gbNetwork");
    auto *networkLayout = new QGridLayout(network);
    m_ckbUseTCP = checkBox("ckbUseTCP", "支持TCP控制器");
    m_cbbTcpNum = named(new QComboBox, "cbbTcpNum");
    for (const char *item : {"1", "2", "3", "4"})
        m_cbbTcpNum->addItem(QString::fromLatin1(item));
    networkLayout->addWidget(m_ckbUseTCP, 0, 0);
    networkLayout->addWidget(m_cbbTcpNum, 0, 1);

    auto *tcpBox = named(new QGroupBox(QStringLiteral("TCP")), "GroupBoxTCP");
    // The group box is kept so that useTcpClick can switch the whole block on or off in one call.
    // Enabling the box again does not wake controls that UpdateTcpLineControls has disabled one by
    // one.
    m_GroupBoxTCP = tcpBox;
    auto *tcpLayout = new QGridLayout(tcpBox);
    for (int n = 1; n <= TCP_LINE_COUNT; ++n) {
        const int i = n - 1;
        // The string made by lineName lives until the end of this statement, so its c_str() may be
        // passed on here but must not be stored.
        m_cbbUseTCP[i] = named(new QCheckBox(u8("TCP设备") + QString::number(n)), lineName("cbbUseTCP", n).c_str());
        m_edTCPaddr[i] = named(new QLineEdit, lineName("edTCPaddr", n).c_str());
        m_cbbTCPAddrFr[i] = named(new QComboBox, lineName("cbbTCPAddrFr", n).c_str());
        // Holds 16 entries: "000", then "100" to "1500" in steps of 100. findText compares whole
        // texts, so a stored start address has to be spelled exactly like its entry;
        // ShowNetworkSettings falls back to "000" when none matches.
        m_cbbTCPAddrFr[i]->addItem(QStringLiteral("000"));
        for (int from = 100; from <= 1500; from += 100)
            m_cbbTCPAddrFr[i]->addItem(QString::number(from));
        m_cbbTCPLines[i] = named(new QComboBox, lineName("cbbTCPLines", n).c_str());
        for (const char *item : {"1", "2", "3"})
            m_cbbTCPLines[i]->addItem(QString::fromLatin1(item));
        m_lineLabels[i][0] = label(lineName("labTCPaddr", n).c_str(), "IP地址");
        m_lineLabels[i][1] = label(lineName("labTCPAddrFr", n).c_str(), "起始地址");
        m_lineLabels[i][2] = label(lineName("labTCPLines", n).c_str(), "线路数量");
        tcpLayout->addWidget(m_cbbUseTCP[i], i, 0);
        tcpLayout->addWidget(m_lineLabels[i][0], i, 1);
        tcpLayout->addWidget(m_edTCPaddr[i], i, 2);
        tcpLayout->addWidget(m_lineLabels[i][1], i, 3);
        tcpLayout->addWidget(m_cbbTCPAddrFr[i], i, 4);
        tcpLayout->addWidget(m_lineLabels[i][2], i, 5);
        tcpLayout->addWidget(m_cbbTCPLines[i], i, 6);
    }
    networkLayout->addWidget(tcpBox, 1, 0, 1, 2);

    auto *portBox = named(new QGroupBox(u8("端口")), "GroupBox1");
    auto *ports = new QFormLayout(portBox);
    m_edSocketCtrlPort = named(new QLineEdit, "edSocketCtrlPort");
    m_edSocketGprsPort = named(new QLineEdit, "edSocketGprsPort");
    m_edSocketSellPort = named(new QLineEdit, "edSocketSellPort");
    m_edtTicketSocketPort = named(new QLineEdit, "edtTicketSocketPort");
    m_edSocketAddr = named(new QLineEdit, "edSocketAddr");
    // Shown but not editable; readSettingsForm still passes the text on with the other fields.
    m_edSocketAddr->setReadOnly(true);
    ports->addRow(label("Label2", "控制器端口"), m_edSocketCtrlPort);
    ports->addRow(label("Label4", "GPRS端口"), m_edSocketGprsPort);
    ports->addRow(label("RzLabel3", "售币机端口"), m_edSocketSellPort);
    ports->addRow(label("RzLabel6", "终端端口"), m_edtTicketSocketPort);
    ports->addRow(label("RzLabel5", "本机地址"), m_edSocketAddr);
    networkLayout->addWidget(portBox, 2, 0, 1, 2);
    layout->addWidget(network);

    auto *other = named(new QGroupBox(u8("其他")), "gbOther");
    auto *form = new QFormLayout(other);
    m_cbbUseCashSvr = checkBox("cbbUseCashSvr", "缓冲服务器加速");
    m_cbbNoUseCloud = checkBox("cbbNoUseCloud", "禁用云服务中心");
    m_chkMulitInOut = checkBox("chkMulitInOut", "允许活动区多次进出");
    m_chkSingleIn = checkBox("chkSingleIn", "每张卡只允许单次进入");
    m_chkMqttCloud = checkBox("chkMqttCloud", "使用云端消息服务器");
    m_chxDownloadBar = checkBox("chxDownloadBar", "下载二维码");
    for (QCheckBox *box :
         {m_cbbUseCashSvr, m_cbbNoUseCloud, m_chkMulitInOut, m_chkSingleIn, m_chkMqttCloud, m_chxDownloadBar})
        form->addRow(box);
    // Texts the five fields show until showLoadedSettings puts the configured names in their
    // place. Element i belongs to the field edBal(i+1)Name, so i = 0 is edBal1Name.
    static constexpr const char *BAL_DESIGN[5] = {"Credit", "Ticket", "Credit", "Ticket", "Credit"};
    static constexpr std::pair<const char *, const char *> BAL_LABELS[5] = {
        {"labTokenBal", "币余额名称"}, {"labTicketBal", "票余额名称"}, {"labBalance", "余额名称3"},
        {"RzLabel9", "余额名称4"},     {"labBalName5", "余额名称5"},
    };
    for (int i = 0; i < 5; ++i) {
        m_edBalName[i] = named(new QLineEdit(QString::fromLatin1(BAL_DESIGN[i])),
                               ("edBal" + std::to_string(i + 1) + "Name").c_str());
        form->addRow(label(BAL_LABELS[i].first, BAL_LABELS[i].second), m_edBalName[i]);
    }
    // The hidden controls belong to the page as well, so that the window deletes them.
    m_edtWifiSign = named(new QLineEdit(QStringLiteral("1@2@3@4@5@6@"), content), "edtWifiSign");
    m_edtWifiSign->hide();
    auto *wifiSignal = named(new QLabel(u8("WiFi信号"), content), "labWifiSignal");
    wifiSignal->hide();
    auto *coinPrice = named(new QLabel(u8("币单价"), content), "lblCoinPrice");
    coinPrice->hide();
    m_edtShopKey = named(new QLineEdit, "edtShopKey");
    m_edtAppKey = named(new QLineEdit, "edtAppKey");
    m_edtWebSite = named(new QLineEdit, "edtWebSite");
    form->addRow(label("RzLabel2", "店铺密钥"), m_edtShopKey);
    form->addRow(label("RzLabel1", "应用密钥"), m_edtAppKey);
    form->addRow(label("labWebsite", "网址"), m_edtWebSite);
    m_edtFace_Ver = named(new QComboBox, "edtFace_Ver");
    // The position matters: showLoadedSettings selects index 1 for a FaceVer of 150 and index 0
    // for any other value, while readSettingsForm passes on the text of the entry.
    m_edtFace_Ver->addItem(QStringLiteral("1"));
    m_edtFace_Ver->addItem(QStringLiteral("150"));
    form->addRow(label("labPlayTicket", "人脸接口"), m_edtFace_Ver);
    m_UpDown1 = named(new QSpinBox, "UpDown1");
    // A spin box limits what it is given: a loaded rate of 40 would show as 50, and Apply would
    // then hand on 50.
    m_UpDown1->setRange(50, 100);
    m_UpDown1->setValue(90);
    form->addRow(label("RzLabel4", "人脸识别率"), m_UpDown1);
    m_UpDownInCard = named(new QSpinBox, "UpDownInCard");
    m_UpDownInCard->setRange(0, 100);
    form->addRow(label("labAfterCard", "刷卡后时间"), m_UpDownInCard);
    m_UpDownBtn2Muilt = named(new QSpinBox(content), "UpDownBtn2Muilt");
    m_UpDownBtn2Muilt->setRange(1, 10);
    m_UpDownBtn2Muilt->hide();
    auto *btn2Label = named(new QLabel(u8("按纽2倍数"), content), "labBtn2Mulit");
    btn2Label->hide();
    m_cbbPayoutType = named(new QComboBox(content), "cbbPayoutType");
    for (const char *item : {"0", "1", "2", "3"})
        m_cbbPayoutType->addItem(QString::fromLatin1(item));
    m_cbbPayoutType->hide();
    auto *selectorLabel = named(new QLabel(u8("出票选择"), content), "labTicketSelector");
    selectorLabel->hide();
    m_UpDownNum = named(new QSpinBox, "UpDownNum");
    m_UpDownNum->setRange(0, 1000);
    form->addRow(label("labQueryTIme", "二维码下载数"), m_UpDownNum);
    m_cbbLangID = named(new QComboBox, "cbbLangID");
    m_cbbLangIDReader = named(new QComboBox, "cbbLangIDReader");
    // Both boxes are filled from the same array in the same order, because codePageOfLangItem and
    // langItemOfCodePage translate between item position and code page for either of them. An item
    // added to one box alone would break that mapping.
    for (const char *item : LANG_BOX_ITEMS) {
        m_cbbLangID->addItem(QString::fromLatin1(item));
        m_cbbLangIDReader->addItem(QString::fromLatin1(item));
    }
    form->addRow(label("labLanguage", "界面语言"), m_cbbLangID);
    form->addRow(label("labLanguageR", "设备语言"), m_cbbLangIDReader);
    // Stays empty until the first FormShow, which fills it from the network adapters.
    m_cbbWIFIConn = named(new QComboBox, "cbbWIFIConn");
    form->addRow(label("labNetwork", "网络"), m_cbbWIFIConn);
    layout->addWidget(other);

    auto *buttons = new QHBoxLayout;
    m_btnSetupApply = button("btnSetupApply", "应用");
    m_btnSetupCancel = button("btnSetupCancel", "取消");
    buttons->addStretch(1);
    buttons->addWidget(m_btnSetupApply);
    buttons->addWidget(m_btnSetupCancel);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(m_btnSetupApply, &QPushButton::clicked, this, &TfrmCtrlMain::btnSetupApplyClick);
    connect(m_btnSetupCancel, &QPushButton::clicked, this, &TfrmCtrlMain::btnSetupCancelClick);
    // ckbUseTcpClick: only once the centre has passed its tenth count.
    const auto useTcpClick = [this] {
        // With 7 ticks to a step, MainCount reaches 11 at TickCount 77, roughly half a second into
        // the 6 ms timer. A click before that changes the control on screen and leaves the
        // settings as they are.
        if (m_app.scheduler().state().MainCount <= 10)
            return;
        m_GroupBoxTCP->setEnabled(m_ckbUseTCP->isChecked());
        m_app.settings().UseTcpPort = m_ckbUseTCP->isChecked();
        // The items read "1" to "4", so the index plus one is the number of lines: choosing "3" is
        // index 2 and stores 3. Both settings must be stored before UpdateTcpLineControls, which
        // works from the settings and not from the widgets.
        m_app.settings().UseTcpPortNum = static_cast<int16_t>(m_cbbTcpNum->currentIndex() + 1);
        UpdateTcpLineControls();
    };
    // clicked and activated are sent for user actions alone. ShowNetworkSettings can therefore set
    // both controls without writing anything back to the settings.
    connect(m_ckbUseTCP, &QCheckBox::clicked, this, useTcpClick);
    connect(m_cbbTcpNum, &QComboBox::activated, this, useTcpClick);
    // UpDownInCardClick / cbbPayoutTypeClick: the three values take effect at once.
    const auto takeNow = [this] {
        storage::SystemParamGlobals &params = m_app.data().SysParams();
        params.TapCardSeconds = m_UpDownInCard->value();
        params.PayoutType = m_cbbPayoutType->currentIndex();
        params.Btn2Multiple = m_UpDownBtn2Muilt->value();
    };
    connect(m_UpDownInCard, &QSpinBox::valueChanged, this, takeNow);
    connect(m_UpDownBtn2Muilt, &QSpinBox::valueChanged, this, takeNow);
    connect(m_cbbPayoutType, &QComboBox::activated, this, takeNow);
    connect(m_cbbLangID, &QComboBox::activated, this, [](int item) {
        // A negative result means the item has no code page, and the current one is then kept. The
        // change applies to texts looked up from now on; captions already on screen stay until
        // they are set again.
        if (codePageOfLangItem(item) >= 0)
            lang::UiCodePage = codePageOfLangItem(item);
    });
    connect(m_cbbLangIDReader, &QComboBox::activated, this, [](int item) {
        if (codePageOfLangItem(item) >= 0)
            lang::ReaderCodePage = codePageOfLangItem(item);
    });
    return page;
}

void TfrmCtrlMain::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    // Panels 0, 2, 4 and 7 carry captions. The others are filled at run time: 1 with the step
    // count and log errors, 3 with the business date, 5 with the user, 6 with the spinner and 8
    // with status messages. Refresh_StatusBar later replaces the text of panel 0 with the server
    // and protocol state. The setters use these numbers directly, so the order must not change.
    static constexpr const char *CAPTIONS[9] = {"状态", "", "营业日期", "", "登录用户", "", "", "操作状态", ""};
    for (int i = 0; i < 9; ++i) {
        m_statusPanels[i] = label(("StatusBarPanel" + std::to_string(i)).c_str(), CAPTIONS[i]);
        // Panel 8 alone stretches, so the free width goes to the status message and the other
        // panels stay as wide as their text.
        bar->addWidget(m_statusPanels[i], i == 8 ? 1 : 0);
    }
}

void TfrmCtrlMain::buildTray()
{
    // Owned by the window: setContextMenu does not take the menu over, and the menu is built even
    // when there is no tray to show it.
    m_ppTray = named(new QMenu(this), "ppTray");
    QAction *n3 = m_ppTray->addAction(u8("显示"));
    n3->setObjectName(QStringLiteral("N3"));
    QAction *n4 = m_ppTray->addAction(u8("退出"));
    n4->setObjectName(QStringLiteral("N4"));
    connect(n3, &QAction::triggered, this, &TfrmCtrlMain::N3Click);
    connect(n4, &QAction::triggered, this, [this] { m_app.N4Click(); });
    // Without a tray (Xvfb, some desktops) the window stays in the taskbar and visible.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // closeEvent tests m_tray to decide where a window goes whose exit was declined, so the icon
    // is created only after the tray is known to be available.
    m_tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
    m_tray->setObjectName(QStringLiteral("RzTrayIcon1"));
    m_tray->setToolTip(u8("智能设备控制中心"));
    m_tray->setContextMenu(m_ppTray);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click. Qt opens the context menu by itself, so the other reasons
        // need no handling here.
        if (reason == QSystemTrayIcon::Trigger)
            N3Click();
    });
    m_tray->show();
}

// ---- life cycle ----------------------------------------------------------------------------

void TfrmCtrlMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Qt sends a show event each time the window comes back, for example from the tray. The flag
    // limits FormShow and the queued activation to the first one.
    if (m_shown)
        return;
    // Set before FormShow, which moves and resizes the window and so can cause further events. The
    // flag also lets changeEvent pass on activations, which it holds back until the window has
    // been shown.
    m_shown = true;
    FormShow();
    // FormActivate: run after the show, also where no window manager activates windows.
    QMetaObject::invokeMethod(
        this, [this] { m_app.activate(); }, Qt::QueuedConnection);
}

void TfrmCtrlMain::FormShow()
{
    if (QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // setGeometry places the area inside the window frame, so 35 pixels of the available
        // height stay outside it. An available area of 1920 by 1040 gives an inner height of 1005.
        setGeometry(area.x(), area.y(), area.width(), area.height() - 35);
    }
    // The rest is set up once. The adapter box below, for instance, is appended to without being
    // cleared, so a second pass would list the adapters twice.
    if (!m_app.firstShow())
        return;
    const storage::SystemParamGlobals &params = m_app.data().SysParams();
    m_UpDownInCard->setValue(params.TapCardSeconds);
    m_UpDownBtn2Muilt->setValue(params.Btn2Multiple);
    m_cbbPayoutType->setCurrentIndex(params.PayoutType);
    // setChecked does not send clicked, so showing the stored state does not call setEnabled on
    // the QR download controls.
    m_chxDownloadBar->setChecked(params.QrDownloadEnabled != 0);
    m_cbbUseCashSvr->setChecked(params.UseCacheServer != 0);
    // Unlike the check box above, a spin box does send valueChanged when set from code, so a
    // changed count reaches setCount if the QR controls are already attached.
    m_UpDownNum->setValue(params.QrDownloadCount);
    // When the current code page has no item in the box, the selection stays where it was and is
    // not cleared.
    m_cbbLangID->setCurrentIndex(langItemOfCodePage(lang::UiCodePage) >= 0 ? langItemOfCodePage(lang::UiCodePage)
                                                                           : m_cbbLangID->currentIndex());
    if (langItemOfCodePage(lang::ReaderCodePage) >= 0)
        m_cbbLangIDReader->setCurrentIndex(langItemOfCodePage(lang::ReaderCodePage));
    for (const std::string &item : adapterListItems(GetAdapterInfoList()))
        m_cbbWIFIConn->addItem(qs(item));
    ShowNetworkSettings();
    // The test and push controls stay hidden.
    for (const char *name : {"CheckBox1",
                             "chbPushAll",
                             "Label5",
                             "Label6",
                             "Label7",
                             "btnPushDev",
                             "edPushDevList",
                             "edPushCoinNum",
                             "edPushPlayTimes",
                             "chxPushStop",
                             "cbbRepeatOrderNo",
                             "RzButton1",
                             "chkPushTimer",
                             "edPushCardNo",
                             "rbPayType0",
                             "edPushTImer",
                             "btnSetupCRC",
                             "labTestSelfer",
                             "edExchgeCoin",
                             "btnExchgeCoin",
                             "btnSellCard",
                             "labSeller",
                             "cbbSellerList",
                             "edtSellCoin",
                             "chkRandomCoin",
                             "chxReplayAuto",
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
                             "RzBtnPayOK",
                             "btnUpScore"}) {
        // A name with no matching widget is skipped, so the list may hold controls that a page
        // does not create.
        if (QWidget *control = ownChild(QString::fromLatin1(name)))
            control->hide();
    }
    // The label of the hidden withdrawal field goes with it.
    ownChild(QStringLiteral("Label9"))->hide();
    setShowDates();
    m_pcShowLog->setCurrentIndex(0);
    ApplyLanguage();
    Refresh_StatusBar();
}

void TfrmCtrlMain::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // ActivationChange comes when the window gains the focus and also when it loses it;
    // isActiveWindow picks out the gain. The application's activate() is therefore called again on
    // each return to the window, besides the queued call after the first show.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_shown)
        m_app.activate();
}

void TfrmCtrlMain::closeEvent(QCloseEvent *event)
{
    // The application decides what a close request means: ask the user, close now, or stay open.
    // Each case sets the event explicitly, since a close event counts as accepted unless it is
    // ignored.
    switch (m_app.FormClose()) {
    case CloseAction::Ask: {
        const bool yes = m_app.messageBoxes().show(this, MessageBoxKind::Question, "询问",
                                                   "是否退出 智能设备控制中心 ?") == MessageBoxButton::Yes;
        // Ignored for either answer. Even after a yes the window does not close through this
        // event; the answer goes to exitQuestionAnswered, and a later close request passes through
        // FormClose again.
        event->ignore();
        m_app.exitQuestionAnswered(yes);
        // After a no the window moves out of the way: into the tray if there is an icon to bring
        // it back, otherwise to the task bar, since a hidden window without an icon could not be
        // reached by the user.
        if (!yes) {
            if (m_tray != nullptr)
                hide();
            else
                showMinimized();
        }
        return;
    }
    case CloseAction::Close:
        event->accept();
        // Queued, so that the close event is finished before the event loop is told to end.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    case CloseAction::Keep:
        event->ignore();
        return;
    }
}

void TfrmCtrlMain::N3Click()
{
    // Brings the window back from hidden as well as from minimised. showNormal alone could leave
    // it behind other windows, hence the raise and the activation.
    showNormal();
    raise();
    activateWindow();
}

void TfrmCtrlMain::dockMessagingWindow(QWidget *window)
{
    m_dockedWindow = window;
    // Reparenting turns the separate window into a child of the tab page, which then owns and
    // deletes it. Qt hides a widget when its parent changes, so the show() at the end is needed
    // and has to come after this call.
    window->setParent(m_tsMqttSvr);
    m_tsMqttSvr->layout()->setContentsMargins(10, 10, 10, 10);
    m_tsMqttSvr->layout()->addWidget(window);
    window->show();
}

// ---- ICentreView ---------------------------------------------------------------------------

void TfrmCtrlMain::showStepCount(uint32_t count, int32_t logErrorCount)
{
    // The two numbers share one panel: a count of 50 with 2 log errors reads "50-2".
    m_statusPanels[1]->setText(QString::number(count) + QStringLiteral("-") + QString::number(logErrorCount));
    // The hook may not be set; the label then keeps its last text.
    if (m_app.hooks().LinkMissCount.available())
        m_labTestMQ->setText(QString::number(m_app.hooks().LinkMissCount()));
}

void TfrmCtrlMain::showTitleRunning(bool running)
{
    // An empty style sheet takes the colours away again and returns the widgets to the
    // application's style, so the stopped state needs no colours of its own.
    m_plTitle->setStyleSheet(running ? QStringLiteral("background-color: rgb(0, 250, 0); color: blue;") : QString());
    const QString font = running ? QStringLiteral("color: blue;") : QString();
    m_btnRefeshDev->setStyleSheet(font);
    m_lblTime->setStyleSheet(font);
    m_lblStatus->setStyleSheet(font);
}

void TfrmCtrlMain::devicesAged()
{
    m_deviceModel->refreshAges(m_app.tables());
    updateDeviceTotal();
    // Clears the whole memo at once instead of trimming it. The limit is checked when the ages are
    // refreshed, so the memo can run past it between two calls.
    if (m_mmDebug->document()->blockCount() > DEBUG_LOG_MAX_LINES)
        m_mmDebug->clear();
}

void TfrmCtrlMain::setQrDownloadControls(devices::QrDownloadControls *controls)
{
    // The slots below read this member each time they fire and do nothing while it is null.
    // Passing nullptr thus detaches the controls without disconnecting a signal, and has to happen
    // before the object behind the pointer is destroyed.
    m_qrControls = controls;
    if (controls == nullptr)
        return;
    connect(m_chxDownloadBar, &QCheckBox::clicked, this, [this](bool checked) {
        // The count goes along with the switch, so downloading starts with the number on screen
        // even if that was never edited.
        if (m_qrControls)
            m_qrControls->setEnabled(checked, m_UpDownNum->value());
    });
    connect(m_UpDownNum, &QSpinBox::valueChanged, this, [this](int value) {
        if (m_qrControls)
            m_qrControls->setCount(value);
    });
    connect(m_edtDownloadList, &QLineEdit::editingFinished, this, [this] {
        // editingFinished comes on Return or when the field loses the focus, so the list is taken
        // over once per edit and not for each character typed.
        if (m_qrControls)
            m_qrControls->markListed(m_edtDownloadList->text().toStdString());
    });
    connect(m_RzButton2, &QPushButton::clicked, this, [this] {
        if (!m_qrControls)
            return;
        m_qrControls->downloadListOnly(m_edtDownloadList->text().toStdString());
        // The box follows the download that was just started. As setChecked sends no clicked
        // signal, this does not call setEnabled a second time.
        m_chxDownloadBar->setChecked(true);
    });
    connect(m_RzButton3, &QPushButton::clicked, this, [this] {
        if (!m_qrControls)
            return;
        m_qrControls->downloadAll();
        m_chxDownloadBar->setChecked(true);
    });
}

void TfrmCtrlMain::setStatusCounters(std::function<StatusCounters()> source)
{
    // An empty function is allowed: Refresh_StatusBar then uses a default StatusCounters.
    m_statusCounters = std::move(source);
}

void TfrmCtrlMain::showStatusMessage(const std::string &text)
{
    m_statusPanels[8]->setText(qs(text));
}

void TfrmCtrlMain::showSpinner(const std::string &text)
{
    m_statusPanels[6]->setText(qs(text));
}

void TfrmCtrlMain::showClock(int32_t qrDownloadsActive)
{
    m_labDownNum->setText(QString::number(qrDownloadsActive));
    m_lblTime->setText(qs(wallClockNowText("%H:%M:%S")));
}

void TfrmCtrlMain::Refresh_StatusBar()
{
    // Panels are written one after another, so when something throws, those already set keep their
    // new text and the rest keep the old one. The exception is logged and goes no further, since
    // it must not pass into the Qt event loop when a signal caused the refresh.
    try {
        const core::TShopConfig &shop = m_app.tables().ShopConfigTable[0];
        m_lblStatus->setText(qs(shop.ShopCode + " " + shop.ShopName));
        const storage::SystemParamGlobals &params = m_app.data().SysParams();
        const int64_t businessDate = core::DateTimeToUnix(params.BusinessDate);
        // A business date of exactly 0.0 counts as not set and leaves the panel empty, where a
        // conversion would show a meaningless day.
        m_statusPanels[3]->setText(params.BusinessDate == 0.0 ? QString()
                                                              : qs(wallClockText("%Y-%m-%d", businessDate)));
        m_statusPanels[5]->setText(qs(m_app.CurrentUserName()));
        m_statusPanels[0]->setText(sl("状态", "Status") + QStringLiteral(" MySQL-QY") +
                                   (params.UseCacheServer != 0 ? QStringLiteral("Cache") : QStringLiteral("SVR")) +
                                   (params.UseProtocolV1 != 0 ? QStringLiteral(" V1") : QStringLiteral(" V2")));
        const StatusCounters counters = m_statusCounters ? m_statusCounters() : StatusCounters{};
        const core::MemberCacheState &members = m_app.tables().MemberCache;
        // The captions are looked up on each refresh and so follow the current language. The last
        // two entries have none and show a bare number: the size of the card index and the member
        // count. The member count is signed and is raised to at least 0 before the cast, because
        // -1 would turn into 18446744073709551615.
        const std::pair<QString, uint64_t> panes[] = {
            {sl("查询", "Query"), 0},
            {sl("插卡", "InCard"), 0},
            {sl("投币", "InToken"), 0},
            {sl("存票", "OutTicket"), 0},
            {sl("存币", "OutToken"), 0},
            {sl("其他", "Other"), 0},
            {sl("错误", "Error"), counters.crcErrors},
            {sl("缓冲", "Cache"), 0}, // serial ports are not opened
            {QString(), members.MemberCardIndex.size()},
            {QString(), static_cast<uint64_t>(std::max<int32_t>(members.MemberCount, 0))},
        };
        QStringList texts;
        // With English captions, 3 CRC errors, 120 indexed cards and 98 members, the line ends in
        // "Error 3 | Cache 0 | 120 | 98".
        for (const auto &[caption, value] : panes)
            texts << (caption.isEmpty() ? QString::number(value) : caption + QLatin1Char(' ') + QString::number(value));
        m_statusNetctrl->setText(texts.join(QStringLiteral(" | ")));
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Main, std::string("Refresh_StatusBar ") + e.what(), true, true);
    }
}

DeviceListFilter TfrmCtrlMain::deviceFilter() const
{
    DeviceListFilter filter;
    using F = DeviceListFilter;
    // Each of the three choices tests its specific buttons and falls through to All, so the "all"
    // buttons need no test, and a group with nothing checked filters nothing.
    filter.link = m_rBtnShowCOM->isChecked()    ? F::Link::Com
                  : m_rBtnShowLine->isChecked() ? F::Link::Tcp
                  : m_rBtnShowWL->isChecked()   ? F::Link::Wifi
                                                : F::Link::All;
    filter.state = m_rBtnShowOnline->isChecked()    ? F::State::Online
                   : m_rBtnShowOffline->isChecked() ? F::State::Offline
                                                    : F::State::All;
    filter.kind = m_rBtnShowGameDev->isChecked()   ? F::Kind::Game
                  : m_rBtnShowAutoDev->isChecked() ? F::Kind::Auto
                                                   : F::Kind::All;
    // Index 0 is the blank entry and -1 means no selection; in both cases orgId keeps its default.
    // The other entries were written by showShopList from integers, so toInt can read them back.
    if (m_cbbShopList->currentIndex() > 0)
        filter.orgId = m_cbbShopList->currentText().toInt();
    return filter;
}

void TfrmCtrlMain::RefreshDeviceList()
{
    // Builds the rows again from the shared tables under the current filter. devicesAged goes
    // through refreshAges instead, which is given no filter.
    m_deviceModel->refresh(m_app.tables(), deviceFilter());
    updateDeviceTotal();
}

void TfrmCtrlMain::updateDeviceTotal()
{
    // The devices online, then the rows in the model: "12 / 40" means 12 online of 40 listed. Both
    // numbers come from the model, so it has to be refreshed before this is called.
    m_labTotal->setText(QString::number(m_deviceModel->onlineCount()) + QStringLiteral(" / ") +
                        QString::number(m_deviceModel->rowCount()));
}

void TfrmCtrlMain::showStartCaption(const std::string &caption)
{
    m_btnStart->setText(qs(caption));
}

void TfrmCtrlMain::showDbCaption(const std::string &caption)
{
    m_btnStartDB->setText(qs(caption));
}

void TfrmCtrlMain::showAnimations(bool running, bool dbConnected)
{
    // The animation files are not part of this installation; the link panels show the state.
    m_plTitleRight->setText((running ? QStringLiteral("RUN") : QString()) +
                            (dbConnected ? QStringLiteral(" DB") : QString()));
}

void TfrmCtrlMain::showShopList(const std::vector<int32_t> &orgIds)
{
    // Clearing drops the user's choice. The blank entry added next becomes the current one, so the
    // shop filter is off after each reload of the list.
    m_cbbShopList->clear();
    m_cbbShopList->addItem(QString());
    for (const int32_t orgId : orgIds)
        m_cbbShopList->addItem(QString::number(orgId));
}

void TfrmCtrlMain::showLoadedSettings()
{
    const core::TShopConfig &shop = m_app.tables().ShopConfigTable[0];
    const storage::SystemParamGlobals &params = m_app.data().SysParams();
    m_edtShopKey->setText(qs(shop.AppKey2));
    m_edtAppKey->setText(qs(shop.AppKey));
    m_edtWebSite->setText(qs(params.DeviceWebUrl));
    // BalDisplayName is used from element 1 and the fields from 0, so edBal1Name shows
    // BalDisplayName[1] and edBal5Name shows BalDisplayName[5].
    for (size_t i = 0; i < 5; ++i)
        m_edBalName[i]->setText(qs(params.BalDisplayName[i + 1]));
    m_edtWifiSign->setText(qs(params.WifiSignGlyphs));
    m_edtFace_Ver->setCurrentIndex(m_app.settings().FaceVer == 150 ? 1 : 0);
    m_cbbUseCashSvr->setChecked(params.UseCacheServer != 0);
    m_UpDownInCard->setValue(params.TapCardSeconds);
    m_UpDownBtn2Muilt->setValue(params.Btn2Multiple);
    m_cbbPayoutType->setCurrentIndex(params.PayoutType);
    // The box has the opposite sense of the setting: checked means EnableCloud is false.
    // readSettingsForm passes the state of the box on without turning it round.
    m_cbbNoUseCloud->setChecked(!m_app.settings().EnableCloud);
    m_UpDown1->setValue(params.FaceRecognitionRate);
    m_chkMulitInOut->setChecked(params.PlayAreaMultiInOut != 0);
    m_chkSingleIn->setChecked(params.PlayAreaSingleEntry != 0);
    m_chkMqttCloud->setChecked(params.UseCloudMqtt != 0);
}

void TfrmCtrlMain::showMessage(const std::string &caption, const std::string &text)
{
    m_app.messageBoxes().show(this, MessageBoxKind::Information, caption, text);
}

// ---- settings tab --------------------------------------------------------------------------

void TfrmCtrlMain::ShowNetworkSettings()
{
    SettingsForm form;
    // The application fills a plain form structure and this method copies it into the widgets;
    // readSettingsForm goes the other way. A network field added to the form has to be handled in
    // both.
    m_app.showNetworkSettings(form);
    m_ckbUseTCP->setChecked(form.ckbUseTCP);
    selectText(m_cbbTcpNum, form.cbbTcpNum);
    for (int i = 0; i < TCP_LINE_COUNT; ++i) {
        m_cbbUseTCP[i]->setChecked(form.cbbUseTCP[static_cast<size_t>(i)]);
        m_edTCPaddr[i]->setText(qs(form.edTCPaddr[static_cast<size_t>(i)]));
        // Not done with selectText, because an unknown start address should show the first entry,
        // "000", and not an empty box.
        const int from = m_cbbTCPAddrFr[i]->findText(qs(form.cbbTCPAddrFr[static_cast<size_t>(i)]));
        m_cbbTCPAddrFr[i]->setCurrentIndex(from >= 0 ? from : 0);
        selectText(m_cbbTCPLines[i], form.cbbTCPLines[static_cast<size_t>(i)]);
    }
    m_edSocketCtrlPort->setText(qs(form.edSocketCtrlPort));
    m_edSocketGprsPort->setText(qs(form.edSocketGprsPort));
    m_edSocketSellPort->setText(qs(form.edSocketSellPort));
    m_edtTicketSocketPort->setText(qs(form.edtTicketSocketPort));
    m_edSocketAddr->setText(qs(form.edSocketAddr));
    // Comes last and works from the stored settings, not from the form just copied. Which lines
    // are enabled and visible therefore follows what is stored.
    UpdateTcpLineControls();
}

void TfrmCtrlMain::UpdateTcpLineControls()
{
    for (int line = 1; line <= TCP_LINE_COUNT; ++line) {
        const TcpLineState state = tcpLineState(m_app.settings(), line);
        const int i = line - 1;
        QWidget *controls[] = {m_cbbUseTCP[i], m_edTCPaddr[i], m_cbbTCPAddrFr[i], m_cbbTCPLines[i]};
        for (QWidget *control : controls) {
            control->setEnabled(state.enabled);
            if (line > 1)
                control->setVisible(state.visible);
        }
        if (line > 1) {
            for (QLabel *lineLabel : m_lineLabels[i])
                lineLabel->setVisible(state.visible);
        }
    }
}

SettingsForm TfrmCtrlMain::readSettingsForm() const
{
    // A snapshot of the widgets as they stand, with texts converted to UTF-8 and nothing checked
    // or stored. Judging the values is left to applySettings.
    SettingsForm form;
    form.ckbUseTCP = m_ckbUseTCP->isChecked();
    form.cbbTcpNum = m_cbbTcpNum->currentText().toStdString();
    for (int i = 0; i < TCP_LINE_COUNT; ++i) {
        const auto at = static_cast<size_t>(i);
        form.cbbUseTCP[at] = m_cbbUseTCP[i]->isChecked();
        form.edTCPaddr[at] = m_edTCPaddr[i]->text().toStdString();
        form.cbbTCPAddrFr[at] = m_cbbTCPAddrFr[i]->currentText().toStdString();
        form.cbbTCPLines[at] = m_cbbTCPLines[i]->currentText().toStdString();
    }
    form.edSocketCtrlPort = m_edSocketCtrlPort->text().toStdString();
    form.edSocketGprsPort = m_edSocketGprsPort->text().toStdString();
    form.edSocketSellPort = m_edSocketSellPort->text().toStdString();
    form.edtTicketSocketPort = m_edtTicketSocketPort->text().toStdString();
    form.edSocketAddr = m_edSocketAddr->text().toStdString();
    form.chkMulitInOut = m_chkMulitInOut->isChecked();
    form.chkSingleIn = m_chkSingleIn->isChecked();
    form.chkMqttCloud = m_chkMqttCloud->isChecked();
    form.cbbUseCashSvr = m_cbbUseCashSvr->isChecked();
    for (size_t i = 0; i < 5; ++i)
        form.edBalName[i] = m_edBalName[i]->text().toStdString();
    form.edtWifiSign = m_edtWifiSign->text().toStdString();
    form.edtFace_Ver = m_edtFace_Ver->currentText().toStdString();
    form.UpDown1 = m_UpDown1->value();
    form.cbbNoUseCloud = m_cbbNoUseCloud->isChecked();
    return form;
}

void TfrmCtrlMain::btnSetupApplyClick()
{
    // The captions are renewed only if the application accepted the form. After a refusal the
    // fields keep what was typed, so the user can correct it.
    if (m_app.applySettings(readSettingsForm()).ok)
        ApplyLanguage();
}

void TfrmCtrlMain::btnSetupCancelClick()
{
    // Reloads the network block from the application, which discards edits made there. The fields
    // of the other group are not touched by this.
    ShowNetworkSettings();
}

// ---- logs ----------------------------------------------------------------------------------

void TfrmCtrlMain::appendLogLine(const QString &view, const QString &text)
{
    // Runs on the window's thread through the queued call set up in the constructor. Lines marked
    // "mmRunLog" go to the run log, and lines for any other view name go to mmDebug, so an unknown
    // name is still shown.
    QPlainTextEdit *memo = view == QStringLiteral("mmRunLog") ? m_mmRunLog : m_mmDebug;
    memo->appendPlainText(text);
}

} // namespace shell
