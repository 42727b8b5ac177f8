// TfrmCtrlMain: the language application with its caption pairs, the access-point monitor,
// the debug log's device filter and memo menus, the grids of all, WiFi and unknown devices
// with their title sort, the gift-machine dialog and the test tools of the debug page.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>

#include "core/clock.h"
#include "core/log.h"
#include "core/ping.h"
#include "core/shared_tables.h"
#include "core/tsan_handoff.h"
#include "core/utils.h"
#include "lang/lang_text.h"
#include "shell/application.h"
#include "shell/font_charset.h"
#include "shell/gift_dialog.h"
#include "shell/main_window.h"
#include "shell/operator_views.h"
#include "shell/test_tools.h"
#include "shell/widget_builders.h"

namespace shell {

namespace {

using namespace widgets;

// The language is chosen at the moment of the call and the text is not updated later. That is why
// ApplyLanguage has to run again after a change of language.
QString sl(const char *simplified, const char *english)
{
    return QString::fromStdString(lang::SelectLangText(simplified, english));
}

struct CaptionPair
{
    // The object name of the widget the pair belongs to. Tables applied by position, such as
    // PAYOUT_ITEMS, leave it empty.
    const char *name;
    const char *simplified;
    const char *english;
};

// The caption pairs of the main window, in the order they are applied.
constexpr CaptionPair CAPTION_PAIRS[] = {
    {"RzPanel11", "  本地服务", "  Local Service"},
    {"RzPanel12", "  本地处理 ", "  Local Process "},
    {"RzPanel10", "  云端处理", "  Cloud Process"},
    {"btnRefeshDev", "刷新设备", "Refresh"},
    {"plIPAddr", "IP地址", "IP Address"},
    {"plPortNo", "端口", "Port"},
    {"plSQLServer", "数据库服务器", "SQL Server"},
    {"plDBName", "数据库", "Database"},
    {"plScanEng", "分析引挚", ""},
    {"plScanVer", "版本", "Version"},
    {"SpeedButton2", "刷新", "Refresh"},
    {"SpeedButton3", "测试", "Test"},
    {"btnStart", "启动", "Start"},
    {"btnStartDB", "连接数据库", "Database Connect"},
    {"btnUploadToCloud", "上传到云端", "Upload To Cloud"},
    {"tsCtrlStatus", "状态", "System"},
    {"tsDeviceList", "设备", "Machine"},
    {"tsLog", "日志", "Log"},
    {"tsSetup", "设置", "Setup"},
    {"tsPRO", "生产专用", "ForProduct"},
    {"tsMqttSvr", "无线设备管理", "WIFI Machine"},
    {"StatusBarPanel0", "状态", "Status"},
    {"StatusBarPanel2", "营业日期", "Trans Date"},
    {"StatusBarPanel4", "登录用户", "User "},
    {"StatusBarPanel7", "操作状态", "Hint"},
    {"tsDevConnect", "连接状态", "Connect Status"},
    {"tsDevInfo", "全部设备", "All Machine"},
    {"rztbsht3", "网络状态分析", "Network Analysis"},
    {"rztbsht4", "日期设置", "Date Setup"},
    {"tsLayout", "图形显示", "Layout"},
    {"TabSheet2", "数据库日志查询", "Database Log Query"},
    {"Label12", "开始日期", "From"},
    {"Label14", "结束日期", "To"},
    {"Label13", "设备编号", "Machine No"},
    {"Label15", "设备序列号", "Device SN"},
    {"Label16", "统计方式", "Group By"},
    {"Label17", "排序", "Order By"},
    {"RzButton4", "刷新", "Refresh"},
    {"btnInitMachCard", "初始化设备卡", "Init Machine Card"},
    {"btnCheckMachCard", "检查设备卡", "Check Machine Card"},
    {"btnFormatMachCard", "格式化设备卡", "Format Machine Card"},
    {"btnIssueMachCard", "发行设备卡", "Issue Machine Card"},
    {"btnIssudAddrCard", "发行地址卡", "Issue Address Card"},
    {"btnSetupApply", "应用", "Apply"},
    {"btnSetupCancel", "取消", "Cancel"},
    {"gbNetwork", "网络", "Network"},
    {"GroupBoxTCP", "TCP", "TCP"},
    {"GroupBox1", "端口", "Ports"},
    {"gbOther", "其他", "Other"},
    {"ckbUseTCP", "支持TCP控制器", "Support TCP Controller"},
    {"cbbUseTCP1", "TCP设备1", "TCP Device 1"},
    {"cbbUseTCP2", "TCP设备2", "TCP Device 2"},
    {"cbbUseTCP3", "TCP设备3", "TCP Device 3"},
    {"cbbUseTCP4", "TCP设备4", "TCP Device 4"},
    {"labTCPaddr1", "IP地址", "IP Address"},
    {"labTCPaddr2", "IP地址", "IP Address"},
    {"labTCPaddr3", "IP地址", "IP Address"},
    {"labTCPaddr4", "IP地址", "IP Address"},
    {"labTCPAddrFr1", "起始地址", "Start Address"},
    {"labTCPAddrFr2", "起始地址", "Start Address"},
    {"labTCPAddrFr3", "起始地址", "Start Address"},
    {"labTCPAddrFr4", "起始地址", "Start Address"},
    {"labTCPLines1", "线路数量", "Lines"},
    {"labTCPLines2", "线路数量", "Lines"},
    {"labTCPLines3", "线路数量", "Lines"},
    {"labTCPLines4", "线路数量", "Lines"},
    {"Label2", "控制器端口", "Controller Port"},
    {"Label4", "GPRS端口", "GPRS Port"},
    {"RzLabel3", "售币机端口", "Seller Port"},
    {"RzLabel6", "终端端口", "Terminal Port"},
    {"RzLabel5", "本机地址", "Local Address"},
    {"labNetwork", "网络", "Network"},
    {"labTokenBal", "币余额名称", "Token Balance Name"},
    {"labTicketBal", "票余额名称", "Ticket Balance Name"},
    {"labWifiSignal", "WiFi信号", "WiFi Signal"},
    {"cbbUseCashSvr", "缓冲服务器加速", "Use Cache Server"},
    {"cbbNoUseCloud", "禁用云服务中心", "Disable Cloud Server"},
    {"labWebsite", "网址", "Website"},
    {"RzLabel2", "店铺密钥", "Shop Key"},
    {"RzLabel1", "应用密钥", "App Key"},
    {"labQueryTIme", "二维码下载数", "QR Downloads"},
    {"labAfterCard", "刷卡后时间", "Time after Tap-Card"},
    {"labBtn2Mulit", "按纽2倍数", "Multiple of Button 2"},
    {"labTicketSelector", "出票选择", "Out-Ticket Selector"},
    {"labLanguage", "界面语言", "UI Language"},
    {"labLanguageR", "设备语言", "Device Lang"},
    {"RzLabel4", "人脸识别率", "Face recognition Rate"},
    {"labPlayTicket", "人脸接口", "Face Interface"},
    {"labBalance", "余额名称3", "Balance Name 3"},
    {"RzLabel9", "余额名称4", "Balance Name 4"},
    {"TabSheet3", "关于", "About"},
    {"btnShowLog", "显示调试", "Show Debug"},
    {"Panel39", "状态", "Status"},
    {"rBtnShowAllStatue", "全部", "All"},
    {"rBtnShowOnline", "在线", "Online"},
    {"rBtnShowOffline", "离线", "Offline"},
    {"Panel38", "接口", "Port"},
    {"rBtnShowAllType", "ALL", "ALL"},
    {"rBtnShowCOM", "COM", "COM"},
    {"rBtnShowWL", "WIFI", "WIFI"},
    {"rBtnShowLine", "TCP", "TCP"},
    {"Panel41", "设备", "Machine"},
    {"rBtnShowAllDev", "ALL", "ALL"},
    {"rBtnShowGameDev", "机台", "Game"},
    {"rBtnShowAutoDev", "自助机", "Self-Service"},
    {"sbtnRefresh", "刷新", "Refresh"},
    {"RzButton2", "仅下载列表", "List Only"},
    {"RzButton3", "全部下载", "Download All"},
    {"Button3", "订单推送分析", "Order Push Analysis"},
    {"Button4", "推送异常记录", "Push Failures"},
    {"Label8", "日期从", "Date From"},
    {"Label10", "到", "To"},
    {"Label11", "设备", "Machine"},
    {"TabSheet1", "2=IP 000", "2=IP 000"},
    {"tsDebug", "调试日志", "Debug Log"},
    {"tsRunLog", "运行日志", "Run Log"},
    {"chxDownloadBar", "下载二维码", "Download QR"},
    {"btnPushDev", "推送", "Push"},
    {"btnStopPush", "停止推送", "Stop Push"},
    {"chbPushAll", "全部在线", "All Online"},
    {"RzButton1", "礼品机参数", ""},
    {"btnSellerReplyHand", "回复 03", "Reply 03"},
    {"btnSellerReplyHand1", "回复 83", "Reply 83"},
    {"btnSellerReplyOK", "回复OK", "Reply OK"},
    {"btnSellerReplyERR", "回复 ERR", "Reply ERR"},
    {"btnSellerOutcoin", "出币", "Pay Out"},
    {"btnSellerTestLink", "连接", "Link"},
    {"btnSellerResend", "重发", "Resend"},
    {"chxReplayAuto", "重复单号", "Repeat Order No"},
    {"chxReplaySeller", "重复单号", "Repeat Order No"},
    {"chkRandomCoin", "随机币数", "Random Coins"},
    {"btnPushCard", "推送插卡", "Push Card In"},
    {"btnSellCard", "推送出卡", "Push Card Out"},
    {"btnExchgeCoin", "推送提币", "Push Withdrawal"},
    {"labTestSelfer", "测试自助机", "Test Self-Service"},
    {"labSeller", "售币机", "Coin Seller"},
    {"Label5", "设备", "Machine"},
    {"Label7", "币数", "Coins"},
    {"Label9", "提币", "Withdraw"},
    {"Label6", "局数", "Plays"},
    {"chkPushTimer", "定时", "Timer"},
    {"chxPushStop", "不重发", "No Resend"},
    {"cbbRepeatOrderNo", "重复单号", "Repeat Order No"},
    {"cbbDelayRece", "接收延时", "Receive Delay"},
    {"cbbDelaySend", "发送延时", "Send Delay"},
    {"cbbDelaySendRep", "仅限首发帧", "First Frame Only"},
    {"cbbDelayDB", "数据库延时", "Database Delay"},
    {"cbbDelayInCard", "读卡", "Read Card"},
    {"cbbDelayInCoin", "扣费", "Deduct"},
    {"cbbDelayOut", "存入", "Deposit"},
    {"cbbDelayAlarm", "报警", "Alarm"},
    {"cbbDelayOther", "其他", "Other"},
    {"chbShowSeller", "显示售币机", "Show Seller"},
    {"labShowDebug", "调试设备", "Debug Device"},
    {"cbbDebugFilterFrame", "仅命令", "Command Only"},
    {"cbbDebugFilterAddr", "仅设备", "Device Only"},
    {"tsDebugAll", "1=全部", "1=All"},
    {"lblCoinPrice", "币单价", "Coin Price"},
    {"RzBtnPayOK", "推送支付成功", "Push Paid"},
    {"btnDownFromCloud", "重新下载设备", "Download Machine From Setting"},
    {"tsDataTest", "数据检查(测试用)", "Data Check (Test)"},
    {"tsCheckData01", "投币", "Coins In"},
    {"tsCheckData02", "出票", "Tickets Out"},
    {"tsCheckData03", "存票", "Ticket Save"},
    {"tsCheckData04", "存币", "Coin Save"},
    {"tsCheckData05", "刷卡", "Card Swipe"},
    {"tsCheckData06", "礼品", "Gifts"},
    {"tsCheckData07", "售币", "Coin Sale"},
    {"tsCheckData08", "售卡", "Card Sale"},
    {"tsCheckData09", "退卡", "Card Return"},
    {"tsCheckData10", "闸机", "Gates"},
    {"tsCheckData11", "自助提币", "Data Query"},
    {"tsCheckData12", "支付", "Payments"},
    {"tsCheckData13", "推送订单", "Pushed Orders"},
    {"tsCheckData14", "报警", "Alarms"},
    {"tsCheckData15", "设备日志", "Machine Log"},
    {"tsCheckData16", "其他", "Other"},
    {"labDatimeFrom", "日期从", "Date From"},
    {"labTimeTo", "到", "To"},
    {"labOrderBy", "排序", "Order By"},
    {"labDeviceNo", "设备编号", "Machine No"},
    {"labDeviceSN", "设备序列号", "Device SN"},
    {"labShowLine", "显示行数", "Lines"},
    {"ckbAutoRefresh", "自动刷新(5秒)", "Auto Refresh (5 s)"},
    {"btnRefreshData", "刷新", "Refresh"},
    {"labApTitle", "无线接入点", "Access Points"},
    {"labDownloading", "正在下载", "Downloading"},
    {"tsWifiDev", "无线设备", "WIFI Machine"},
    {"tsUnknownDev", "未知设备", "Unknown Machine"},
};

// Column titles of the grids (with the field behind each for a grid without rows).
const std::vector<GridTableModel::Title> ALL_DEVICE_TITLES = {
    {"设备编号", "DeviceNo", "mach_no"},
    {"设备名称", "DeviceName", "mach_name"},
    {"地址", "Address", "device_addr"},
    {"序列号", "SN", "head_serid"},
    {"内部码", "InnerCode", "reader_active"},
    {"状态", "Status", "CoinSignal"},
    {"原投币数", "CoinSignal", "price1"},
    {"投币数1", "Price1", "price2"},
    {"投币数2", "Price2", "price3"},
    {"投币数3", "Price3", "price4"},
    {"控制类别", "CtrlType", "price5"},
    {"设备类别", "Device Type", "mb_type"},
    {"投币速度", "Incoin Speed", "mb_ver"},
    {"同步时间", "Refresh time", "out_ticket_speed"},
    {"显示方向", "Display Angle", "activetime"},
};
// Each entry holds the Chinese title, the English title and the field, and the order is the column
// order on the screen. retitle switches between the two titles when the language changes.
const std::vector<GridTableModel::Title> WIFI_TITLES = {
    {"通道SN", "Channel SN", "MqttSN"},
    {"设备SN", "Device SN", "MachSN"},
    {"设备编号", "Device NO", "MachNO"},
    {"日期时间", "Datetime", "datime"},
};
// A click on a title passes the column number to fieldOf, so the position of an entry decides
// which field becomes the sort key.
const std::vector<GridTableModel::Title> UNKNOWN_TITLES = {
    {"序号", "ID", "id"},
    {"类别", "Type", "type"},
    {"地址", "Address", "address"},
    {"时间", "Time", "datime"},
    {"序列号", "SN", "sn"},
    {"设置值", "Value", "value"},
    {"设备编号", "DeviceNo", "device_no"},
    {"说明", "Remark", "remark"},
    {"设置时间", "SetupTime", "setup_time"},
};

// Writes a caption in the way the kind of widget needs. Check boxes and radio buttons are
// QAbstractButton too, so the first branch covers them. A widget that is none of the three kinds
// is taken for a tab page, and if no tab control holds it nothing changes.
void setCaption(QWidget *root, QWidget *widget, const QString &text)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        button->setText(text);
    } else if (auto *labelWidget = qobject_cast<QLabel *>(widget)) {
        labelWidget->setText(text);
    } else if (auto *box = qobject_cast<QGroupBox *>(widget)) {
        box->setTitle(text);
    } else {
        // A page of a page control.
        for (QTabWidget *tabs : root->findChildren<QTabWidget *>()) {
            // A page does not hold its own tab title, so the tab controls below root are asked in
            // turn. indexOf gives -1 for a control that does not hold the page.
            const int index = tabs->indexOf(widget);
            if (index >= 0)
                tabs->setTabText(index, text);
        }
    }
}

// Used for the grids that have a GridTableModel; gridTitleClick casts the model back to that type
// without a check. The view does not take over the model, which belongs to the window.
QTableView *gridView(const char *name, GridTableModel *model)
{
    auto *view = named(new QTableView, name);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // gridTitleClick hangs on the header's sectionClicked signal, which a header sends only while
    // its sections are clickable.
    view->horizontalHeader()->setSectionsClickable(true);
    view->verticalHeader()->setDefaultSectionSize(20);
    return view;
}

} // namespace

// clDeviceListDrawItem: the list colour, then the item's background 10 pixels short on the
// right and 1 at top and bottom, a check mark and the text in bold at the left; the colours
// and check state come from the model. Lighter than the style's item painting, which lays
// out every role of every visible item at each ageing repaint.
class DeviceItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws the item by hand from the background, foreground, check state and display roles. The
    // state in option is not read, so selection and focus leave no mark on the item.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect whole = option.rect;
        painter->fillRect(whole, option.palette.base());
        // An item of 200 by 30 pixels becomes 190 by 28. The uncovered edge keeps the list colour
        // painted just before, which makes the gap between neighbours.
        const QRect item = whole.adjusted(0, 1, -10, -1);
        painter->fillRect(item, index.data(Qt::BackgroundRole).value<QBrush>());
        // The check box is at most 12 pixels wide and leaves 4 pixels of height free. A height of
        // 28 gives 12 and a height of 14 gives 10; the next line centres it vertically.
        const int side = std::min(12, item.height() - 4);
        const QRect box(item.left() + 3, item.top() + (item.height() - side) / 2, side, side);
        painter->setPen(QPen(Qt::black));
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so the
        // outline is shortened by one to stay inside the box.
        painter->drawRect(box.adjusted(0, 0, -1, -1));
        // A model without this role gives an invalid value, which reads as 0 and so as unchecked.
        const auto state = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
        // The mark is inset by 3 pixels on each side: a box of 12 gets a square of 6, black for
        // checked and grey for partly checked.
        if (state == Qt::Checked)
            painter->fillRect(box.adjusted(3, 3, -3, -3), Qt::black);
        else if (state == Qt::PartiallyChecked)
            painter->fillRect(box.adjusted(3, 3, -3, -3), Qt::gray);
        QFont bold = option.font;
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(index.data(Qt::ForegroundRole).value<QBrush>().color());
        // The text starts at side + 7: 3 pixels before the box, the box itself and a gap of 4.
        // With a box of 12 this is 19 pixels from the left.
        painter->drawText(item.adjusted(side + 7, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
    }

    // The size comes from a fixed sample text and not from the item, so items with the same font
    // are equally large and no model data is read. The extra 30 pixels cover the 19 before the
    // text and the 10 left free at the right in paint; the extra 8 in height include the 2 lost at
    // top and bottom. Bold is used here because paint draws in bold.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        QFont bold = option.font;
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        return {metrics.horizontalAdvance(QStringLiteral("0000_MMMMMMMMMM")) + 30, metrics.height() + 8};
    }
};

void TfrmCtrlMain::useDeviceItemDelegate()
{
    // setItemDelegate does not take ownership, so the list is given as the parent and deletes the
    // delegate with itself.
    m_clDeviceList->setItemDelegate(new DeviceItemDelegate(m_clDeviceList));
}

// ---- language ------------------------------------------------------------------------------

void TfrmCtrlMain::ApplyLanguage()
{
    // The whole method can be repeated: it overwrites texts in place or refills them. The widgets
    // and the three grid models it touches have to be built before the first call.
    applyFontCharsets();
    setWindowTitle(QString::fromStdString(Application::mainWindowTitle(core::UnixNow())));
    m_plTitle->setText(sl("澄曜云端", "Kel-Var-Cloud") + QStringLiteral(" ") +
                       sl("设备控制中心", "Machine Control Center"));
    static constexpr CaptionPair PAYOUT_ITEMS[] = {
        {"", "0 自动", "0 Auto"},
        {"", "1 只出电子票", "1 E-Ticket"},
        {"", "2 只出实物票", "2 Real Ticket"},
        {"", "3 刷卡存票投币实票", "3 Last Play"},
    };
    // The payout items are renamed in place, so the selected type survives a change of language.
    // The loop stops at the number of items present and adds none.
    for (int i = 0; i < 4 && i < m_cbbPayoutType->count(); ++i)
        m_cbbPayoutType->setItemText(i, sl(PAYOUT_ITEMS[i].simplified, PAYOUT_ITEMS[i].english));
    m_cbbPayoutType->setToolTip(sl("0 自动, 1 只出电子票, 2 只出实物票, 3 刷卡存票投币实票",
                                   "0 Auto, 1 E-Ticket, 2 Real Ticket, 3 By Last Trans"));
    // The label beside the box shows the same hint. It is looked up by name and may be absent.
    if (QWidget *selector = ownChild(QStringLiteral("labTicketSelector")))
        selector->setToolTip(m_cbbPayoutType->toolTip());
    applyCaptionPairs();
    // The statistics box: emptied, refilled, its first item selected.
    m_RzComboBox2->clear();
    // The order is fixed: RzButton4Click selects item 1 and means the statistics by day.
    for (const CaptionPair &item :
         {CaptionPair{"", "显示明细", "Detail"}, CaptionPair{"", "按日统计", "By Day"},
          CaptionPair{"", "按小时统计", "By Hour"}, CaptionPair{"", "按10分钟统计", "By 10 Minute"}})
        m_RzComboBox2->addItem(sl(item.simplified, item.english));
    // Because the box is refilled, each change of language puts the choice back to the detail
    // view, unlike the payout box above.
    m_RzComboBox2->setCurrentIndex(0);
    // The column titles live in the models and not in widgets, so the caption table cannot reach
    // them.
    for (GridTableModel *model : {m_allDevModel, m_wifiModel, m_unknownModel})
        model->retitle();
}

void TfrmCtrlMain::applyCaptionPairs()
{
    for (const CaptionPair &pair : CAPTION_PAIRS) {
        // A name without a widget is skipped, so the table may hold captions for controls that are
        // not built. If one name appears twice in the table, the later entry wins.
        QWidget *widget = ownChild(QString::fromLatin1(pair.name));
        if (widget != nullptr)
            setCaption(this, widget, sl(pair.simplified, pair.english));
    }
}

// Finds a widget by name among the window's own controls. A docked window lies in the same widget
// tree and may use the same names, so it and everything inside it are passed over; a plain
// findChild could give one of its widgets. Returns null if nothing is left.
QWidget *TfrmCtrlMain::ownChild(const QString &name) const
{
    for (QWidget *widget : findChildren<QWidget *>(name))
        if (m_dockedWindow == nullptr || (widget != m_dockedWindow && !m_dockedWindow->isAncestorOf(widget)))
            return widget;
    return nullptr;
}

void TfrmCtrlMain::applyFontCharsets()
{
    // The balance names are shown on devices: their set follows the device code page, and
    // without one they keep the font they have.
    const int readerCharset = fontCharsetOfCodePage(lang::ReaderCodePage);
    for (QLineEdit *edit : m_edBalName) {
        if (readerCharset == 0)
            edit->setFont(edit->font());
    }
    const int charset = fontCharsetOfCodePage(lang::UiCodePage);
    applyFontCharset(this, charset);
    for (const char *name : {"StatusBar1", "plTitle", "btnRefeshDev", "chxDownloadBar", "StatusBarNetctrl2",
                             "btnUploadToCloud", "cbbLangID", "btnDownFromCloud", "btnStart", "btnStartDB"})
        applyFontCharset(ownChild(QString::fromLatin1(name)), charset);
    // Comes after the window-wide call and the list of single widgets, so that the device's
    // character set has the last word on the balance names.
    for (QLineEdit *edit : m_edBalName)
        applyFontCharset(edit, readerCharset);
}

// ---- access-point monitor ------------------------------------------------------------------

QWidget *TfrmCtrlMain::buildApMonitor()
{
    // Builds the panel with the counter, the note and the list, and creates the monitor with a
    // ping that does not block the window. The list stays empty until apListBuilt runs.
    auto *box = named(new QWidget, "plApMonitor");
    auto *layout = new QVBoxLayout(box);
    auto *head = new QHBoxLayout;
    head->addWidget(named(new QLabel(u8("无线接入点")), "labApTitle"));
    m_Panel48 = named(new QLabel(QStringLiteral("0")), "Panel48");
    head->addWidget(m_Panel48, 1);
    layout->addLayout(head);
    m_labApNote = named(new QLabel, "labApNote");
    // The note may be a long sentence, so it wraps. It stays hidden until apListBuilt or
    // ScanNextAp finds that ping is not allowed.
    m_labApNote->setWordWrap(true);
    m_labApNote->hide();
    layout->addWidget(m_labApNote);
    m_clCheckAPList = named(new QListWidget, "clCheckAPList");
    // Icon mode with a left-to-right flow sets the access points side by side, and Adjust lays
    // them out again when the width changes.
    m_clCheckAPList->setViewMode(QListView::IconMode);
    m_clCheckAPList->setFlow(QListView::LeftToRight);
    m_clCheckAPList->setResizeMode(QListView::Adjust);
    m_clCheckAPList->setMaximumHeight(90);
    QFont bold = m_clCheckAPList->font();
    bold.setBold(true);
    m_clCheckAPList->setFont(bold);
    layout->addWidget(m_clCheckAPList);
    // The ping waits up to its time-out for an access point that does not answer: on a pool
    // thread, the answer back on the window thread (dropped with the window).
    m_apMonitor = std::make_unique<ApMonitor>(
        m_app.tables().APTable,
        [this](const std::string &address, std::function<void(bool)> done) {
            // QPromise can be moved but not copied, so it is held by a shared pointer that the
            // pool task can carry. It lives until the task has let go of it.
            auto promise = std::make_shared<QPromise<bool>>();
            // The watcher is a child of the window and goes away with it. An answer that comes
            // after the window has closed therefore finds no receiver.
            auto *watcher = new QFutureWatcher<bool>(this);
            // Connected before setFuture, as Qt advises, so that a quick answer cannot finish
            // before anyone listens. The handler runs on the window's thread, where widgets may be
            // changed.
            connect(watcher, &QFutureWatcherBase::finished, this, [watcher, done = std::move(done)] {
                // Deleted later and not at once, because this code runs inside a signal of the
                // watcher itself.
                watcher->deleteLater();
                // A promise given up before its result was added ends cancelled and has no result
                // to read. The count is tested first, and such a ping is reported as not answered.
                done(watcher->future().resultCount() > 0 && watcher->result());
            });
            watcher->setFuture(promise->future());
            QThreadPool::globalInstance()->start(core::handedOff([promise, address] {
                // The three calls belong in this order: start opens the promise, addResult stores
                // the answer, and finish makes the watcher send its signal. PingHost may wait here
                // without holding up the window.
                promise->start();
                promise->addResult(core::PingHost(address));
                promise->finish();
            }));
        },
        [this] {
            // Runs when the monitor reports news after an answer. It refreshes the counter and the
            // colours, since the ScanNextAp call that started the ping has long returned.
            m_Panel48->setText(QString::fromStdString(m_apMonitor->panelText()));
            paintApList();
        });
    // Tested once while the panel is built. ScanNextAp and apListBuilt go by this stored answer.
    m_apPingAllowed = core::icmpSocketAvailable();
    return box;
}

// Replaces the monitor by one whose ping gives its answer as the return value, and sets whether
// pinging counts as allowed. The former monitor goes with its state, so apListBuilt belongs after
// this call. No change callback is passed; ScanNextAp updates the panel itself.
void TfrmCtrlMain::setApPing(std::function<bool(const std::string &)> ping, bool allowed)
{
    m_apMonitor = std::make_unique<ApMonitor>(m_app.tables().APTable, std::move(ping));
    m_apPingAllowed = allowed;
}

void TfrmCtrlMain::apListBuilt()
{
    // Has to come first: the item texts, the panel text and the count of used entries read below
    // belong to the list built here.
    m_apMonitor->BuildApList(m_app.accessPointNetwork());
    m_clCheckAPList->clear();
    for (const std::string &text : m_apMonitor->itemTexts())
        m_clCheckAPList->addItem(QString::fromStdString(text));
    m_Panel48->setText(QString::fromStdString(m_apMonitor->panelText()));
    // The number of used access points is kept as a dynamic property on the counter label, apart
    // from the text it shows.
    m_Panel48->setProperty("tag", m_apMonitor->usedCount());
    // The text of the note is set here and nowhere else; ScanNextAp just makes the note visible.
    // When ping is allowed the note is left as it is.
    if (!m_apPingAllowed) {
        m_labApNote->setText(
            sl("本机不允许发送ICMP回显(ping): 无法检查接入点。请允许 net.ipv4.ping_group_range 或 CAP_NET_RAW。",
               "This computer does not allow ICMP echo (ping): the access points are not checked. Allow "
               "net.ipv4.ping_group_range or CAP_NET_RAW."));
        m_labApNote->show();
    }
    paintApList();
}

// One step of the check. With the ping of buildApMonitor the answer comes later and the monitor's
// callback paints again; the painting below shows what is known by now.
void TfrmCtrlMain::ScanNextAp()
{
    if (!m_apPingAllowed) {
        // Nothing is pinged: the note says why, the items keep their state.
        m_labApNote->show();
    } else {
        m_apMonitor->ScanNextAp();
        m_Panel48->setText(QString::fromStdString(m_apMonitor->panelText()));
    }
    paintApList();
}

void TfrmCtrlMain::paintApList()
{
    // clCheckAPListDrawItem: the colours follow the failure counts.
    int item = 0;
    // Table records and list items are matched by counting: item moves on just for records in use.
    // With a used, an unused and a used record, items 0 and 1 get records 0 and 2. The list
    // therefore has to keep the table order in which it was built.
    for (const core::TAPRecord &record : m_app.tables().APTable) {
        // The count guards against a table that has gained used records since the list was filled;
        // item() would give null for them.
        if (record.InUse == 0 || item >= m_clCheckAPList->count())
            continue;
        QListWidgetItem *entry = m_clCheckAPList->item(item++);
        const ApItemColours colours = apItemColours(record.FailCount);
        entry->setBackground(colours.background);
        entry->setForeground(colours.failed ? QApplication::palette().color(QPalette::ToolTipBase)
                                            : QApplication::palette().color(QPalette::WindowText));
    }
}

// ---- debug log -----------------------------------------------------------------------------

QWidget *TfrmCtrlMain::buildDebugTools()
{
    auto *panel = named(new QWidget, "plDebugTools");
    auto *grid = new QGridLayout(panel);
    // The buttons get a name and a text here but no action. connectTestTools finds them by name
    // and attaches the handlers.
    const auto push = [](const char *name, const char *text) { return named(new QPushButton(u8(text)), name); };
    int row = 0;
    grid->addWidget(named(new QLabel(u8("调试设备")), "labShowDebug"), row, 0);
    // The address is filled in at construction, before the textChanged connection exists, so the
    // preset does not turn the debug tabs.
    m_edDebugAddr = named(new QLineEdit(QStringLiteral("62000012")), "edDebugAddr");
    grid->addWidget(m_edDebugAddr, row, 1);
    m_cbbDebugFilterAddr = named(new QCheckBox(u8("仅设备")), "cbbDebugFilterAddr");
    grid->addWidget(m_cbbDebugFilterAddr, row, 2);
    grid->addWidget(push("SpeedButton2", "刷新"), row, 3);
    grid->addWidget(push("SpeedButton3", "测试"), row, 4);

    ++row;
    m_edtTest = named(new QPlainTextEdit, "edtTest");
    m_edtTest->setMaximumHeight(60);
    // The text field covers columns 0 to 3, and the row of test buttons takes the four columns
    // from 4 on in the same grid row.
    grid->addWidget(m_edtTest, row, 0, 1, 4);
    auto *crcRow = new QHBoxLayout;
    for (auto [name, text] :
         {std::pair{"btnTestCRC32", "CheckCRC"}, std::pair{"btnSetupCRC", "SetupCRC"}, std::pair{"RzButton5", "MD5"},
          std::pair{"Button1", "Button1"}, std::pair{"Button2", "Button2"}, std::pair{"RzButton6", "Test Photo"},
          std::pair{"RzButton8", "Test Photo"}})
        crcRow->addWidget(push(name, text));
    grid->addLayout(crcRow, row, 4, 1, 4);

    ++row;
    m_edPushDevList = named(new QLineEdit(QStringLiteral("00000006")), "edPushDevList");
    m_edPushCardNo = named(new QLineEdit(QStringLiteral("8010000083")), "edPushCardNo");
    m_chxReplayAuto = named(new QCheckBox(u8("重复单号")), "chxReplayAuto");
    m_labTestSelfer = named(new QLabel(u8("测试自助机")), "labTestSelfer");
    m_btnPushDev = push("btnPushDev", "推送");
    m_RzButton1 = push("RzButton1", "礼品机参数");
    grid->addWidget(m_labTestSelfer, row, 0);
    grid->addWidget(m_edPushDevList, row, 1);
    grid->addWidget(m_edPushCardNo, row, 2);
    grid->addWidget(m_chxReplayAuto, row, 3);
    grid->addWidget(push("RzBtnPayOK", "推送支付成功"), row, 4);
    grid->addWidget(m_btnPushDev, row, 5);
    grid->addWidget(m_RzButton1, row, 6);

    ++row;
    // Despite its name, btnBoxOut reads this field as a slot number of the machine table.
    m_edDebugIPAddr = named(new QLineEdit(QStringLiteral("0")), "edDebugIPAddr");
    m_cbbOut1 = named(new QComboBox, "cbbOut1");
    m_cbbOut2 = named(new QComboBox, "cbbOut2");
    // Both boxes offer 0 to 15. btnBoxOut converts the shown text back to a number, so the items
    // have to stay plain numbers.
    for (int value = 0; value < 16; ++value) {
        m_cbbOut1->addItem(QString::number(value));
        m_cbbOut2->addItem(QString::number(value));
    }
    grid->addWidget(m_edDebugIPAddr, row, 0);
    grid->addWidget(m_cbbOut1, row, 1);
    grid->addWidget(m_cbbOut2, row, 2);
    grid->addWidget(push("btnBoxOut", "Box_Out"), row, 3);
    grid->addWidget(push("btn1", "btn1"), row, 4);
    grid->addWidget(push("Button5", "Button5"), row, 5);
    return panel;
}

void TfrmCtrlMain::addDebugLine(const std::string &text)
{
    m_mmDebug->appendPlainText(QString::fromStdString(text));
}

// Shows either the filtered log on tab 1 or the full log on tab 0. It tests and filters by
// m_DebugAddrText, not by the edit, so a caller copies the address there first; the edit supplies
// just the tab title.
void TfrmCtrlMain::cbbDebugFilterAddrClick()
{
    try {
        if (m_cbbDebugFilterAddr->isChecked() && !m_DebugAddrText.empty()) {
            m_pcShowLogDebug->setCurrentIndex(1);
            m_pcShowLogDebug->setTabText(1, QStringLiteral("2 IP=") + m_edDebugAddr->text());
            std::vector<std::string> lines;
            // The filter works on the text that the memo holds now. Lines added to the full log
            // later do not reach the filtered one until this method runs again.
            for (const QString &line : m_mmDebug->toPlainText().split(QLatin1Char('\n')))
                lines.push_back(line.toStdString());
            // Emptied before filling, so that repeated calls do not pile up the same lines.
            m_mmDebug2->clear();
            for (const std::string &line : DebugFilterByAddr(lines, m_DebugAddrText))
                m_mmDebug2->appendPlainText(QString::fromStdString(line));
        } else {
            m_pcShowLogDebug->setCurrentIndex(0);
        }
    } catch (const std::exception &e) {
        // This runs in signal handlers, and Qt does not support exceptions passing through its
        // event loop. The error is therefore caught and logged here.
        core::WriteLog(core::LogKind::Main, std::string("DebugFilterByAddr ") + e.what(), true, true);
    }
}

// Takes the device selected in the list into the debug filter and leads the operator to the
// filtered log. Without a current item nothing happens.
void TfrmCtrlMain::N2Click()
{
    const QModelIndex index = m_clDeviceList->currentIndex();
    if (!index.isValid())
        return;
    const QString text = index.data(Qt::DisplayRole).toString();
    m_DebugAddrText = text.toStdString();
    // Changing the text also fires the textChanged handler from connectTestTools, which copies the
    // same address again and selects the filtered tab. An unchanged text fires nothing, which is
    // why the address is stored directly above.
    m_edDebugAddr->setText(text);
    m_pcMain->setCurrentIndex(m_pcMain->indexOf(m_pcMain->findChild<QWidget *>(QStringLiteral("tsLog"))));
    // The debug tab may be hidden, so it is made visible before it is selected.
    m_pcShowLog->setTabVisible(1, true);
    m_pcShowLog->setCurrentIndex(1);
    // setChecked does not send clicked, the signal the filter is connected to. The filter
    // therefore has to be called by hand on the next line.
    m_cbbDebugFilterAddr->setChecked(true);
    cbbDebugFilterAddrClick();
}

void TfrmCtrlMain::buildMemoMenus()
{
    const auto menuOf = [this](QPlainTextEdit *memo, bool full) {
        // With this policy the memo no longer opens its built-in menu and sends a signal with the
        // position instead.
        memo->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(memo, &QWidget::customContextMenuRequested, this, [this, memo, full](const QPoint &at) {
            // The menu can live on the stack because exec returns after it has closed. The actions
            // act on the memo directly.
            QMenu menu(this);
            menu.addAction(QStringLiteral("Clean"), memo, &QPlainTextEdit::clear);
            if (full) {
                menu.addAction(QStringLiteral("Select All"), memo, &QPlainTextEdit::selectAll);
                menu.addAction(QStringLiteral("Copy"), memo, &QPlainTextEdit::copy);
            }
            // The position arrives in the memo's own coordinates, while exec wants screen
            // coordinates.
            menu.exec(memo->mapToGlobal(at));
        });
    };
    menuOf(m_mmRunLog, false);
    menuOf(m_mmDebug, true);
    // The device list uses the other way: its menu shows the actions added to the widget, so no
    // handler is needed to open it.
    m_clDeviceList->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *n2 = new QAction(u8("调试 本设备"), m_clDeviceList);
    n2->setObjectName(QStringLiteral("N2"));
    m_clDeviceList->addAction(n2);
    connect(n2, &QAction::triggered, this, &TfrmCtrlMain::N2Click);
}

// ---- grids ---------------------------------------------------------------------------------

QWidget *TfrmCtrlMain::buildWifiGrids()
{
    auto *page = named(new QWidget, "tsDevInfo");
    auto *layout = new QVBoxLayout(page);
    auto *tabs = named(new QTabWidget, "pcDevGrids");
    // The models are children of the window, because a view does not own its model. They are
    // created here with titles but without rows, and ApplyLanguage retitles them, so this page has
    // to be built before it.
    m_allDevModel = new GridTableModel(ALL_DEVICE_TITLES, this);
    m_wifiModel = new GridTableModel(WIFI_TITLES, this);
    m_unknownModel = new GridTableModel(UNKNOWN_TITLES, this);
    m_rzdbgrdAllDev = gridView("rzdbgrdAllDev", m_allDevModel);
    m_RzDBGridWIFI = gridView("RzDBGridWIFI", m_wifiModel);
    m_rzdbgrdUnknowDev = gridView("rzdbgrdUnknowDev", m_unknownModel);
    tabs->addTab(m_rzdbgrdAllDev, u8("全部设备"));
    // The wrapper page carries the name by which the caption table finds the tab.
    auto *wifi = named(new QWidget, "tsWifiDev");
    (new QVBoxLayout(wifi))->addWidget(m_RzDBGridWIFI);
    tabs->addTab(wifi, u8("无线设备"));
    auto *unknown = named(new QWidget, "tsUnknownDev");
    (new QVBoxLayout(unknown))->addWidget(m_rzdbgrdUnknowDev);
    tabs->addTab(unknown, u8("未知设备"));
    layout->addWidget(tabs);
    // One handler serves the three grids; the lambda passes on which grid was clicked.
    for (QTableView *grid : {m_rzdbgrdAllDev, m_RzDBGridWIFI, m_rzdbgrdUnknowDev})
        connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, this,
                [this, grid](int column) { gridTitleClick(grid, column); });
    // The rows are loaded again at each change to tab 1, the WiFi page, so they are as fresh as
    // the last visit. The number depends on the order of the addTab calls above.
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // The hook may not be set; the grid then keeps the rows it has.
        if (index == 1 && m_app.hooks().LoadListMqttSN2MachSN.available())
            m_wifiModel->setRows(m_app.hooks().LoadListMqttSN2MachSN(std::string()));
    });
    return page;
}

void TfrmCtrlMain::gridTitleClick(QTableView *grid, int column)
{
    auto *model = static_cast<GridTableModel *>(grid->model());
    // The last sort key is kept as a property on the grid itself, so each grid has its own. Before
    // the first click the property does not exist and reads as empty text.
    const std::string remembered = grid->property("sortKey").toString().toStdString();
    // The new key follows from the remembered one and the clicked field, so it has to be stored
    // again for the next click.
    const std::string key = nextSortKey(remembered, model->fieldOf(column));
    grid->setProperty("sortKey", QString::fromStdString(key));
    // Only the grid of all devices is loaded in the new order. The other two just remember the
    // key.
    if (grid == m_rzdbgrdAllDev)
        SortDeviceGrid(key);
}

// The rows are not sorted in the model: they are fetched again in the wanted order and replace the
// old ones. Without the hook the grid stays as it is.
void TfrmCtrlMain::SortDeviceGrid(const std::string &order)
{
    if (!m_app.hooks().GetAllDeviceInfo.available())
        return;
    m_allDevModel->setRows(m_app.hooks().GetAllDeviceInfo(order));
}

// ---- gift-machine dialog -------------------------------------------------------------------

void TfrmCtrlMain::RzButton1Click()
{
    // The dialog is created at the first click and used again afterwards. As a child of the window
    // it is deleted with it.
    if (m_giftDialog == nullptr)
        m_giftDialog = new TfrmDevParam_Gift(this);
    core::TDevGiftParam &defaults = m_app.tables().GiftParamDefaults;
    // Filled at each opening, so entries from an earlier cancelled round do not come back.
    m_giftDialog->fill(defaults);
    // A runner, if one is set, takes the place of the modal exec and returns whether the dialog
    // counts as accepted.
    const bool ok = m_giftDialogRunner ? m_giftDialogRunner(*m_giftDialog) : m_giftDialog->exec() == QDialog::Accepted;
    if (!ok)
        return;
    std::string badField;
    // read gets the shared defaults themselves and not a copy. When it fails, badField names the
    // entry for the log line, and the device refresh below is skipped.
    if (!m_giftDialog->read(defaults, badField)) {
        core::WriteLog(core::LogKind::Main, "AppEventException '" + badField + "' is not a valid number", true, true);
        return;
    }
    m_app.scheduler().btnRefeshDevClick();
}

// ---- test tools ----------------------------------------------------------------------------

void TfrmCtrlMain::connectTestTools()
{
    // Connects a button found by name; a missing one is passed over without a message. The panels
    // therefore have to be in the window before connectTestTools is called.
    const auto clicked = [this](const char *name, auto handler) {
        if (auto *button = findChild<QPushButton *>(QString::fromLatin1(name)))
            connect(button, &QPushButton::clicked, this, handler);
    };
    // The text is fetched at the click, so the handlers see what the field holds then and not what
    // it held when they were connected.
    const auto testText = [this] { return m_edtTest->toPlainText().toStdString(); };
    clicked("btnTestCRC32", [this, testText] { addDebugLine(CheckCrcText(testText())); });
    clicked("btnSetupCRC", [this, testText] { addDebugLine(SetupCrcText(testText())); });
    clicked("RzButton5", [testText] { (void)SignReplyProbe(testText()); });
    clicked("Button1", [] { (void)SignRequestProbe(core::UnixNow()); });
    clicked("SpeedButton2",
            [this] { m_app.messageBoxes().show(this, MessageBoxKind::Information, "", core::BitsText(61680, true)); });
    clicked("Button2", [this] { addDebugLine(core::StrToHtmlEntities("中华人民共和国")); });
    clicked("RzButton6", [this] { addDebugLine("811D6113 to " + m_app.hooks().CardSnToCardNo("811D6113")); });
    clicked("RzButton8", [this] {
        for (const std::string &line : JsonProbeLines())
            addDebugLine(line);
    });
    // The push tools: each push takes the next number of the test clock, 10 ms after the
    // previous one, and the last number is kept as the hint of btnPushDev.
    const auto pushTest = [this](const std::string &devSn, bool repeat, const std::string &remembered,
                                 const std::string &card, int32_t pushType, double amount, int32_t count,
                                 int64_t nowMs) {
        // With repeat set, the remembered number is offered for use again; otherwise the time
        // supplies a new one.
        const std::string orderNo = testPushOrderNo(repeat, remembered, nowMs);
        // The hint of btnPushDev doubles as the memory for the last order number. Later pushes
        // read it back, so setting another hint on this button would disturb the repeat function.
        m_btnPushDev->setToolTip(QString::fromStdString(orderNo));
        m_app.hooks().PushTestOrder(orderNo, devSn, card, testPushTransNo(orderNo), pushType, amount, count);
    };
    // The whole seconds come from the program's clock and the milliseconds from the system clock.
    // Second 1000 with a system fraction of 250 gives 1000250.
    const auto nowMs = [] { return core::UnixNow() * 1000 + QDateTime::currentMSecsSinceEpoch() % 1000; };
    // Takes the first 8 characters of the trimmed list, so "00000006,00000007" gives "00000006".
    // It does not look for the comma and therefore relies on serials of 8 characters.
    const auto firstSerial = [this] { return m_edPushDevList->text().trimmed().left(8).toStdString(); };
    // Looks the field up at each use and gives an empty text if it does not exist.
    const auto field = [this](const char *name) {
        auto *edit = findChild<QLineEdit *>(QString::fromLatin1(name));
        return edit != nullptr ? edit->text().toStdString() : std::string();
    };
    const auto checked = [this](const char *name) {
        auto *box = findChild<QCheckBox *>(QString::fromLatin1(name));
        return box != nullptr && box->isChecked();
    };
    clicked("RzBtnPayOK", [=, this] {
        pushTest(firstSerial(), m_chxReplayAuto->isChecked(), m_labTestSelfer->toolTip().toStdString(),
                 m_edPushCardNo->text().toStdString(), 4, 1.0, 1, nowMs());
    });
    clicked("btnPushDev", [=, this] {
        // With the box ticked, the devices online at the time of the click are used, whatever the
        // edit shows. Otherwise the serials are taken from the edit.
        const std::vector<std::string> serials = checked("chbPushAll")
                                                     ? onlineSerials(m_app.hooks().OnlineMqttDevices())
                                                     : testPushSerials(m_edPushDevList->text().toStdString());
        const int32_t amount = testPushCount(field("edPushCoinNum"));
        const int32_t count = testPushCount(field("edPushPlayTimes"));
        // The time is read once and raised by 10 for each device. Three serials starting at
        // 1000250 get 1000250, 1000260 and 1000270, so the numbers differ even if the loop takes
        // less than a millisecond.
        int64_t at = nowMs();
        for (const std::string &serial : serials) {
            // The hint is read inside the loop on purpose of the order: pushTest has just
            // rewritten it for the device before.
            pushTest(serial, checked("cbbRepeatOrderNo"), m_btnPushDev->toolTip().toStdString(),
                     m_edPushCardNo->text().toStdString(), 0, amount, count, at);
            at += 10;
        }
    });
    clicked("btnExchgeCoin", [=, this] {
        // The number of coins is passed both as the amount and as the count.
        const int32_t coins = testPushCount(field("edExchgeCoin"));
        pushTest(firstSerial(), m_chxReplayAuto->isChecked(), m_btnPushDev->toolTip().toStdString(),
                 m_edPushCardNo->text().toStdString(), 1, coins, coins, nowMs());
    });
    // Passes no repeat flag and no remembered number, so each click gets a number of its own.
    clicked("btnSellCard",
            [=, this] { pushTest(firstSerial(), false, std::string(), "0000000000", 2, 1.0, 1, nowMs()); });
    clicked("btnPushCard", [=, this] {
        pushTest(firstSerial(), false, std::string(), m_edPushCardNo->text().toStdString(), 3, 1.0, 1, nowMs());
    });
    if (auto *all = findChild<QCheckBox *>(QStringLiteral("chbPushAll"))) {
        // Ticking writes the serials of the devices online now into the edit, each followed by a
        // comma, the last one too: "00000006,00000007,". Unticking empties the edit, including
        // serials typed by hand.
        connect(all, &QCheckBox::clicked, this, [this](bool on) {
            std::string list;
            if (on) {
                for (const std::string &serial : onlineSerials(m_app.hooks().OnlineMqttDevices()))
                    list += serial + ",";
            }
            m_edPushDevList->setText(QString::fromStdString(list));
        });
    }
    // The timer box only switches the push button: nothing pushes on a timer.
    const auto pushButtonState = [this](bool timerOn) {
        // While the timer box is ticked, the push button shows that pushing is on and is disabled.
        // No push can be started with it until the box is unticked or btnStopPush is pressed.
        m_btnPushDev->setText(QString::fromStdString(timerOn ? lang::SelectLangText("正在推送", "Pushing")
                                                             : lang::SelectLangText("推送", "Push")));
        m_btnPushDev->setEnabled(!timerOn);
    };
    if (auto *timer = findChild<QCheckBox *>(QStringLiteral("chkPushTimer")))
        connect(timer, &QCheckBox::clicked, this, pushButtonState);
    clicked("btnStopPush", [this, pushButtonState] {
        if (auto *timer = findChild<QCheckBox *>(QStringLiteral("chkPushTimer")))
            timer->setChecked(false);
        // Needed because setChecked does not send clicked, so the box cannot put the button back
        // by itself.
        pushButtonState(false);
    });
    if (auto *noResend = findChild<QCheckBox *>(QStringLiteral("chxPushStop")))
        connect(noResend, &QCheckBox::clicked, this, [this](bool on) { m_PushStop = on; });
    clicked("btnBoxOut", [this] {
        bool ok = false;
        // ok becomes false for empty or non-numeric text; without it such input would count as
        // slot 0.
        const int slot = m_edDebugIPAddr->text().trimmed().toInt(&ok);
        // The slot indexes MachTable directly, so it has to lie between 0 and MACH_TABLE_SIZE - 1.
        if (!ok || slot < 0 || slot >= static_cast<int>(core::MACH_TABLE_SIZE))
            return;
        // A copy for use after the lock is released, so the hook below runs without holding the
        // table.
        core::ByteList16 bytes;
        {
            std::lock_guard<core::DataLock> lock(m_app.tables().dataLock);
            core::TMachRec &rec = m_app.tables().MachTable[static_cast<size_t>(slot)];
            // The new bytes are built from the old ones, so reading and writing have to happen
            // under the same lock. The box values are at most 15 and fit the byte type.
            rec.OutBytes = boxOutBytes(rec.OutBytes, static_cast<uint8_t>(m_cbbOut1->currentText().toInt()),
                                       static_cast<uint8_t>(m_cbbOut2->currentText().toInt()));
            bytes = rec.OutBytes;
        }
        m_app.hooks().PushCtrlFrame(slot, m_edDebugAddr->text().toStdString(), bytes);
    });
    clicked("btn1", [this] {
        // The ids are collected under the lock and the subscriptions are made afterwards, so the
        // table is not locked while the hook runs.
        std::vector<std::pair<int32_t, int32_t>> devices;
        {
            std::lock_guard<core::DataLock> lock(m_app.tables().dataLock);
            // Both ends of the slot range are included.
            for (int slot = core::FIRST_DEVICE_SLOT; slot <= core::LAST_RESET_SLOT; ++slot) {
                const core::TMachRec &rec = m_app.tables().MachTable[static_cast<size_t>(slot)];
                // Takes records that have a reader number other than "none" and an age below 120:
                // 119 is still taken, 120 is not.
                if (!rec.ReaderNo.empty() && rec.ReaderNo != "none" && rec.Age < 120)
                    devices.emplace_back(rec.OrgId, rec.DeviceId);
            }
        }
        for (const auto &[orgId, deviceId] : devices)
            m_app.hooks().SubscribeDevQueue(orgId, deviceId);
    });
    clicked("Button5", [this] { m_app.hooks().DownloadCloudTable("com1_goods_a1_price"); });
    connect(m_RzButton1, &QPushButton::clicked, this, &TfrmCtrlMain::RzButton1Click);
    connect(m_cbbDebugFilterAddr, &QCheckBox::clicked, this, [this] {
        // The stored address is brought up to date before the filter reads it.
        m_DebugAddrText = m_edDebugAddr->text().toStdString();
        cbbDebugFilterAddrClick();
    });
    // A changed address is stored and the filtered tab comes to the front, but its lines are not
    // filtered anew here. That happens when cbbDebugFilterAddrClick next runs, for example at a
    // click on the device box.
    connect(m_edDebugAddr, &QLineEdit::textChanged, this, [this] {
        m_DebugAddrText = m_edDebugAddr->text().toStdString();
        m_pcShowLogDebug->setCurrentIndex(1);
    });
}

} // namespace shell
