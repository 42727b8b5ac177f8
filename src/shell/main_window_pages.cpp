// TfrmCtrlMain: the device page's tabs "图形显示", "网络状态分析", "数据检查(测试用)" and
// "日期设置", the log page's database log query, the production page, the date pickers, the
// test-delay and frame-filter fields of the debug page, the push controls and the coin-seller
// desk test buttons with the desk list.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "core/clock.h"
#include "devices/coin_seller.h"
#include "lang/lang_text.h"
#include "shell/main_window.h"
#include "shell/widget_builders.h"

namespace shell {

namespace {

using namespace widgets;

// Builds a date field with a drop-down calendar and a fixed year-month-day display that does not
// follow the system locale. It leaves the date at Qt's default; setCreationDates and setShowDates
// fill the pickers later.
QDateEdit *datePicker(const char *name)
{
    auto *picker = named(new QDateEdit, name);
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    return picker;
}

// The format shows seconds, so the log query range can be set to the second. setShowDates puts
// both time fields at midnight.
QTimeEdit *timePicker(const char *name)
{
    auto *picker = named(new QTimeEdit, name);
    picker->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return picker;
}

// A label whose double click runs a handler (the label "到" of the data check).
class DoubleClickLabel : public QLabel
{
public:
    // The handler is taken by value and moved into the member. The class declares no signal of its
    // own, so this callback is the way to react to the double click. As a QLabel it still takes
    // its text from the caption table.
    DoubleClickLabel(const QString &text, std::function<void()> handler) : QLabel(text), m_handler(std::move(handler))
    {
    }

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        // The base class handles the event first, so the label keeps its normal mouse behaviour
        // before the handler runs. An empty handler is allowed and skipped.
        QLabel::mouseDoubleClickEvent(event);
        if (m_handler)
            m_handler();
    }

private:
    std::function<void()> m_handler;
};

// Gives a table view without a model: it shows no rows or titles until a model is set on it.
// Selection works on whole rows.
QTableView *emptyGrid(const char *name)
{
    auto *grid = named(new QTableView, name);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    return grid;
}

} // namespace

QDate TfrmCtrlMain::today() const
{
    // The seconds are read as UTC, so the time zone of the computer is not applied to them. Second
    // 86399 of the epoch is still its first day, second 86400 the next one. All date pickers of
    // the window take their default from here, so they agree on the day.
    return QDateTime::fromSecsSinceEpoch(core::UnixNow(), Qt::UTC).date();
}

// ---- device page ---------------------------------------------------------------------------

QWidget *TfrmCtrlMain::buildLayoutPage()
{
    // The page has no parent yet; the caller takes it over by adding it to a tab control. The
    // object name is what the caption table uses to find the page and set its tab title.
    auto *page = named(new QWidget, "tsLayout");
    auto *layout = new QVBoxLayout(page);
    // Panel40Click: a click on the panel does nothing.
    auto *panel = named(new QFrame, "Panel40");
    panel->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(panel, 1);
    return page;
}

QWidget *TfrmCtrlMain::buildNetworkPage()
{
    auto *page = named(new QWidget, "rztbsht3");
    auto *layout = new QVBoxLayout(page);
    auto *row = new QHBoxLayout;
    // The array index is the number in the picker's object name, here 1 and 2. setShowDates writes
    // through these pointers without a null check, so this page has to be built before it runs.
    m_DateTimePicker[1] = datePicker("DateTimePicker1");
    m_DateTimePicker[2] = datePicker("DateTimePicker2");
    m_edMachNo = named(new QLineEdit, "edMachNo");
    m_edMachSN = named(new QLineEdit, "edMachSN");
    // The statistics box stays empty here. ApplyLanguage fills it with four items in the interface
    // language, and RzButton4Click relies on their order.
    m_RzComboBox2 = named(new QComboBox, "RzComboBox2");
    m_RzComboBox3 = named(new QComboBox, "RzComboBox3");
    // The sort choices are plain field names and are not translated, so a language change leaves
    // this box and its selection alone.
    for (const char *item : {"mach_no", "reader_sn", "datime"})
        m_RzComboBox3->addItem(QString::fromLatin1(item));
    row->addWidget(label("Label12", "开始日期"));
    row->addWidget(m_DateTimePicker[1]);
    row->addWidget(label("Label14", "结束日期"));
    row->addWidget(m_DateTimePicker[2]);
    row->addWidget(label("Label13", "设备编号"));
    row->addWidget(m_edMachNo);
    row->addWidget(label("Label15", "设备序列号"));
    row->addWidget(m_edMachSN);
    row->addWidget(label("Label16", "统计方式"));
    row->addWidget(m_RzComboBox2);
    row->addWidget(label("Label17", "排序"));
    row->addWidget(m_RzComboBox3);
    auto *refresh = button("RzButton4", "刷新");
    row->addWidget(refresh);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(emptyGrid("RzDBGrid2"), 1);
    connect(refresh, &QPushButton::clicked, this, &TfrmCtrlMain::RzButton4Click);
    return page;
}

// Builds the data check tab with its filter row, its inner tabs with one grid each, and the
// refresh timer. The page name "tsDataTest" is compared in TimerRefreshTimer, so renaming the page
// stops the automatic refresh.
QWidget *TfrmCtrlMain::buildDataCheckPage()
{
    auto *page = named(new QWidget, "tsDataTest");
    auto *layout = new QVBoxLayout(page);
    auto *row = new QHBoxLayout;
    m_DateTimePicker[3] = datePicker("DateTimePicker3");
    m_DateTimePicker[4] = datePicker("DateTimePicker4");
    m_ckbAutoRefresh = checkBox("ckbAutoRefresh", "自动刷新(5秒)");
    // The label is created directly because it needs a handler, so its object name is set by hand
    // on the next line. Without that name the caption table could not find it.
    auto *timeTo = new DoubleClickLabel(u8("到"), [this] { labTimeToDblClick(); });
    timeTo->setObjectName(QStringLiteral("labTimeTo"));
    auto *orderBy = named(new QComboBox, "cbbOrderBy");
    for (const char *item : {"datime", "mach_no", "reader_sn"})
        orderBy->addItem(QString::fromLatin1(item));
    auto *showLine = named(new QSpinBox, "edShowLine");
    // The range has to come before the value: a new QSpinBox ends at 99, so a value of 100 set
    // first would be cut to 99.
    showLine->setRange(1, 10000);
    showLine->setValue(100);
    row->addWidget(label("labDatimeFrom", "日期从"));
    row->addWidget(m_DateTimePicker[3]);
    row->addWidget(timeTo);
    row->addWidget(m_DateTimePicker[4]);
    row->addWidget(label("labOrderBy", "排序"));
    row->addWidget(orderBy);
    row->addWidget(label("labDeviceNo", "设备编号"));
    row->addWidget(named(new QLineEdit, "edDeviceNo"));
    row->addWidget(label("labDeviceSN", "设备序列号"));
    row->addWidget(named(new QLineEdit, "edDeviceSN"));
    row->addWidget(label("labShowLine", "显示行数"));
    row->addWidget(showLine);
    row->addWidget(m_ckbAutoRefresh);
    auto *refresh = button("btnRefreshData", "刷新");
    row->addWidget(refresh);
    auto *upScore = button("btnUpScore", "KRN Log");
    auto *syncStock = button("btnSyncStock", "同步库存");
    row->addWidget(upScore);
    row->addWidget(syncStock);
    row->addStretch(1);
    layout->addLayout(row);
    auto *pages = named(new QTabWidget, "pcCheckData");
    for (int i = 1; i <= CHECK_DATA_PAGES; ++i) {
        // Pages are numbered with two digits: 3 gives "tsCheckData03" and 12 gives
        // "tsCheckData12". The prefix "tsCheckData" has 11 characters, so substr(11) below leaves
        // just the digits and the grid becomes "grdCheckData03". Changing the prefix means
        // changing that 11 as well.
        const std::string name = (i < 10 ? "tsCheckData0" : "tsCheckData") + std::to_string(i);
        auto *check = named(new QWidget, name.c_str());
        (new QVBoxLayout(check))->addWidget(emptyGrid(("grdCheckData" + name.substr(11)).c_str()));
        // The tab title is left empty here. ApplyLanguage sets it, finding the page by its name
        // and writing the text to the tab that holds it.
        pages->addTab(check, QString());
    }
    layout->addWidget(pages, 1);
    // btnRefreshDataClick, btnUpScoreClick (a query prepared and not run) and
    // btnSyncStockClick do nothing.
    connect(refresh, &QPushButton::clicked, this, &TfrmCtrlMain::btnRefreshDataClick);
    // The timer belongs to the window and runs from now on, whichever page is shown.
    // TimerRefreshTimer decides at each tick whether there is something to do, so changing tabs
    // needs no start or stop.
    m_TimerRefresh = named(new QTimer(this), "TimerRefresh");
    m_TimerRefresh->setInterval(TIMER_REFRESH_MS);
    connect(m_TimerRefresh, &QTimer::timeout, this, &TfrmCtrlMain::TimerRefreshTimer);
    m_TimerRefresh->start();
    return page;
}

QWidget *TfrmCtrlMain::buildDatePage()
{
    auto *page = named(new QWidget, "rztbsht4");
    auto *layout = new QVBoxLayout(page);
    auto *row = new QHBoxLayout;
    // Picker 5 gets the first day of the current month in setCreationDates, so this page has to
    // exist before that call.
    m_DateTimePicker[5] = datePicker("DateTimePicker5");
    // BitBtn1Click (both buttons): nothing.
    row->addWidget(button("BitBtn1", "上月"));
    row->addWidget(m_DateTimePicker[5]);
    row->addWidget(button("BitBtn2", "下月"));
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    return page;
}

// Needs the pickers 3 to 5, so buildDataCheckPage and buildDatePage have to run first. The day is
// read once, so a midnight between two lines cannot make the dates disagree.
void TfrmCtrlMain::setCreationDates()
{
    // FormCreate: the first day of the month, today and tomorrow.
    const QDate now = today();
    m_DateTimePicker[5]->setDate(QDate(now.year(), now.month(), 1));
    m_DateTimePicker[3]->setDate(now);
    // addDays carries over the end of a month or year, so the day after the 31st of December is
    // the 1st of January.
    m_DateTimePicker[4]->setDate(now.addDays(1));
}

// Fills the pickers of the network page and of the log query, so buildNetworkPage and
// buildLogQueryPage have to run first. A later call overwrites what the operator chose there.
void TfrmCtrlMain::setShowDates()
{
    const QDate now = today();
    m_DateTimePicker[1]->setDate(now);
    m_DateTimePicker[2]->setDate(now.addDays(1));
    m_dpDateFrom->setDate(now);
    m_dpDateTo->setDate(now.addDays(1));
    // Both times are midnight while the end date is tomorrow, so the default log range is exactly
    // 24 hours: today 00:00:00 to tomorrow 00:00:00.
    m_dpTimeFrom->setTime(QTime(0, 0));
    m_dpTimeTo->setTime(QTime(0, 0));
}

// Without a machine number the statistics box is switched to item 1, the daily statistics that
// ApplyLanguage puts in second place. With a number entered the operator's choice stays.
void TfrmCtrlMain::RzButton4Click()
{
    // The network analysis query (dev_qry_device_network) is prepared and not run.
    if (m_edMachNo->text().isEmpty())
        m_RzComboBox2->setCurrentIndex(1);
}

// Puts the data check range back to today and tomorrow, the same values that setCreationDates
// gives it.
void TfrmCtrlMain::labTimeToDblClick()
{
    const QDate now = today();
    m_DateTimePicker[3]->setDate(now);
    m_DateTimePicker[4]->setDate(now.addDays(1));
}

// Returns whether this tick refreshed the data. The timer connection ignores the result; it serves
// a direct caller.
bool TfrmCtrlMain::TimerRefreshTimer()
{
    // The null test has to stand first, because a tab control without pages has no current widget.
    // isVisible is also false while a parent is hidden, so a selected data check tab on a covered
    // page does not refresh. The check box is the last condition.
    if (m_pcDevList->currentWidget() == nullptr ||
        m_pcDevList->currentWidget()->objectName() != QStringLiteral("tsDataTest") || !m_pcDevList->isVisible() ||
        !m_ckbAutoRefresh->isChecked())
        return false;
    btnRefreshDataClick();
    return true;
}

void TfrmCtrlMain::btnRefreshDataClick() {}

// ---- log page and production page ----------------------------------------------------------

QWidget *TfrmCtrlMain::buildLogQueryPage()
{
    auto *page = named(new QWidget, "TabSheet2");
    auto *layout = new QVBoxLayout(page);
    auto *row = new QHBoxLayout;
    m_dpDateFrom = datePicker("dpDateFrom");
    m_dpTimeFrom = timePicker("dpTimeFrom");
    m_dpDateTo = datePicker("dpDateTo");
    m_dpTimeTo = timePicker("dpTimeTo");
    // May stay empty: logQueryClick then takes the first device of the push list on the debug
    // page.
    m_edQueryDev = named(new QLineEdit, "edQueryDev");
    row->addWidget(label("Label8", "日期从"));
    row->addWidget(m_dpDateFrom);
    row->addWidget(m_dpTimeFrom);
    row->addWidget(label("Label10", "到"));
    row->addWidget(m_dpDateTo);
    row->addWidget(m_dpTimeTo);
    row->addWidget(label("Label11", "设备"));
    row->addWidget(m_edQueryDev);
    auto *pushes = button("Button3", "订单推送分析");
    auto *failures = button("Button4", "推送异常记录");
    row->addWidget(pushes);
    row->addWidget(failures);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(emptyGrid("RzDBGrid1"), 1);
    // Both buttons run the same handler, which does not distinguish them. The range it returns is
    // dropped by the signal connection.
    connect(pushes, &QPushButton::clicked, this, &TfrmCtrlMain::logQueryClick);
    connect(failures, &QPushButton::clicked, this, &TfrmCtrlMain::logQueryClick);
    return page;
}

// Returns the start and the end of the chosen range. An empty device field is first filled from
// the push list: "00000006, 00000007" gives "00000006", since the text is cut at the first comma
// and trimmed. An empty push list leaves the field empty, and a device already entered is kept.
// m_edPushDevList comes from buildDebugTools, which has to run before a click.
std::pair<QDateTime, QDateTime> TfrmCtrlMain::logQueryClick()
{
    // Button3Click / Button4Click: the range and the device; no query follows.
    if (m_edQueryDev->text().isEmpty())
        m_edQueryDev->setText(m_edPushDevList->text().section(QLatin1Char(','), 0, 0).trimmed());
    return {QDateTime(m_dpDateFrom->date(), m_dpTimeFrom->time()), QDateTime(m_dpDateTo->date(), m_dpTimeTo->time())};
}

QWidget *TfrmCtrlMain::buildProductionPage()
{
    auto *page = named(new QWidget, "tsPRO");
    auto *layout = new QGridLayout(page);
    int column = 0;
    for (auto [name, text] :
         {std::pair{"btnInitMachCard", "初始化设备卡"}, std::pair{"btnCheckMachCard", "检查设备卡"},
          std::pair{"btnFormatMachCard", "格式化设备卡"}, std::pair{"btnIssueMachCard", "发行设备卡"},
          std::pair{"btnIssudAddrCard", "发行地址卡"}, std::pair{"btnUploadToCloud", "上传到云端"}})
        layout->addWidget(button(name, text), 0, column++);
    // The buttons stand in row 0, and the empty row 1 takes the spare height. After the loop
    // column is 6, one past the last button, so the next line gives the spare width to an empty
    // column and the buttons keep together at the left.
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(column, 1);
    return page;
}

// ---- debug page: delays, frame filter, pushes, coin-seller desks ---------------------------

QWidget *TfrmCtrlMain::buildDelayTools()
{
    auto *panel = named(new QWidget, "plDebugDelays");
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    m_edDelayRece = named(new QLineEdit(QStringLiteral("0")), "edDelayRece");
    m_edDelaySend = named(new QLineEdit(QStringLiteral("0")), "edDelaySend");
    m_edDelayDB = named(new QLineEdit(QStringLiteral("0")), "edDelayDB");
    m_edDebugFrame = named(new QLineEdit, "edDebugFrame");
    // The position in this table is the index into m_cbbDelay and also into m_debugDelays.boxes.
    // Reordering the entries therefore changes which stored flag a box sets.
    static constexpr std::pair<const char *, const char *> BOXES[DELAY_BOXES] = {
        {"cbbDelaySendRep", "仅限首发帧"}, {"cbbDelayInCard", "读卡"}, {"cbbDelayInCoin", "扣费"},
        {"cbbDelayOut", "存入"},           {"cbbDelayAlarm", "报警"},  {"cbbDelayOther", "其他"},
    };
    row->addWidget(checkBox("cbbDelayRece", "接收延时"));
    row->addWidget(m_edDelayRece);
    row->addWidget(checkBox("cbbDelaySend", "发送延时"));
    row->addWidget(m_edDelaySend);
    row->addWidget(checkBox("cbbDelayDB", "数据库延时"));
    row->addWidget(m_edDelayDB);
    for (size_t i = 0; i < DELAY_BOXES; ++i) {
        m_cbbDelay[i] = checkBox(BOXES[i].first, BOXES[i].second);
        row->addWidget(m_cbbDelay[i]);
    }
    m_cbbDebugFilterFrame = checkBox("cbbDebugFilterFrame", "仅命令");
    row->addWidget(m_cbbDebugFilterFrame);
    row->addWidget(m_edDebugFrame);
    row->addWidget(checkBox("chbShowSeller", "显示售币机"));
    row->addStretch(1);
    // Connected after all fields exist, because edDelayReceChange reads every one of them at each
    // call. It also reads the address field of buildDebugTools, so that panel has to exist before
    // the first edit.
    for (QLineEdit *edit : {m_edDelayRece, m_edDelaySend, m_edDelayDB, m_edDebugFrame})
        connect(edit, &QLineEdit::textChanged, this, &TfrmCtrlMain::edDelayReceChange);
    for (QCheckBox *box : m_cbbDelay)
        connect(box, &QCheckBox::clicked, this, &TfrmCtrlMain::edDelayReceChange);
    return panel;
}

void TfrmCtrlMain::edDelayReceChange()
{
    // Settings that no other part reads.
    m_debugDelays.receiveMs = m_edDelayRece->text().toInt();
    // toInt gives 0 for text that is not a whole number, so an empty field or "12a" counts as no
    // delay.
    m_debugDelays.sendMs = m_edDelaySend->text().toInt();
    m_debugDelays.databaseMs = m_edDelayDB->text().toInt();
    for (size_t i = 0; i < DELAY_BOXES; ++i)
        m_debugDelays.boxes[i] = m_cbbDelay[i]->isChecked();
    m_debugDelays.frameFilter = m_edDebugFrame->text().toStdString();
    // The filter works on this stored text and not on the edit, so it is copied before the call
    // below. That call also turns the debug tabs: to the filtered log if the device box is ticked
    // and the text is not empty, otherwise to the full log.
    m_DebugAddrText = m_edDebugAddr->text().toStdString();
    cbbDebugFilterAddrClick();
}

QWidget *TfrmCtrlMain::buildPushTools()
{
    // The order push's test controls: hidden when the window is first shown.
    auto *panel = named(new QWidget, "plPushTools");
    // These widgets are not kept in members. connectTestTools finds the ones it needs by object
    // name, so a changed name quietly cuts a control off, and the panel has to be in the window
    // before that method runs.
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label("Label5", "设备"));
    row->addWidget(label("Label7", "币数"));
    row->addWidget(named(new QLineEdit(QStringLiteral("1")), "edPushCoinNum"));
    row->addWidget(label("Label6", "局数"));
    row->addWidget(named(new QLineEdit(QStringLiteral("1")), "edPushPlayTimes"));
    row->addWidget(checkBox("chbPushAll", "全部在线"));
    row->addWidget(checkBox("cbbRepeatOrderNo", "重复单号"));
    row->addWidget(checkBox("chkPushTimer", "定时"));
    row->addWidget(named(new QLineEdit(QStringLiteral("10")), "edPushTImer"));
    row->addWidget(checkBox("chxPushStop", "不重发"));
    row->addWidget(checkBox("CheckBox1", "测试超时收费"));
    row->addWidget(named(new QRadioButton(QStringLiteral("0")), "rbPayType0"));
    row->addWidget(button("btnStopPush", "停止推送"));
    row->addWidget(label("Label9", "提币"));
    row->addWidget(named(new QLineEdit(QStringLiteral("1")), "edExchgeCoin"));
    row->addWidget(button("btnExchgeCoin", "推送提币"));
    row->addWidget(button("btnSellCard", "推送出卡"));
    row->addWidget(button("btnPushCard", "推送插卡"));
    row->addStretch(1);
    return panel;
}

QWidget *TfrmCtrlMain::buildSellerTools()
{
    auto *panel = named(new QWidget, "plSellerTools");
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    m_cbbSellerList = named(new QComboBox, "cbbSellerList");
    m_cbbSellerList->setMinimumContentsLength(24);
    m_edtSellCoin = named(new QSpinBox, "edtSellCoin");
    m_edtSellCoin->setRange(0, 10000);
    m_edtSellCoin->setValue(20);
    m_chkRandomCoin = checkBox("chkRandomCoin", "随机币数");
    m_chxReplaySeller = checkBox("chxReplaySeller", "重复单号");
    row->addWidget(label("labSeller", "售币机"));
    row->addWidget(m_cbbSellerList);
    row->addWidget(m_edtSellCoin);
    row->addWidget(m_chkRandomCoin);
    row->addWidget(m_chxReplaySeller);
    // The name in each pair is both the object name and the key that sellerButtonClick compares. A
    // renamed button has to be renamed there as well, or its click does nothing.
    const std::pair<const char *, const char *> buttons[] = {
        {"btnSellerOutcoin", "出币"},      {"btnSellerReplyOK", "回复OK"},     {"btnSellerReplyERR", "回复 ERR"},
        {"btnSellerReplyHand", "回复 03"}, {"btnSellerReplyHand1", "回复 83"}, {"btnSellerResend", "重发"},
        {"btnSellerTestLink", "连接"},
    };
    for (auto [name, text] : buttons) {
        QPushButton *desk = button(name, text);
        row->addWidget(desk);
        // The name is copied into a std::string held by the lambda, so the handler does not depend
        // on this local table.
        connect(desk, &QPushButton::clicked, this, [this, name = std::string(name)] { sellerButtonClick(name); });
    }
    row->addStretch(1);
    return panel;
}

// Changes the desks that the seller controls work on; null detaches them. Needs the controls of
// buildSellerTools. The window keeps a bare pointer, so the desks have to outlive it or be
// detached here first.
void TfrmCtrlMain::setCoinSellers(devices::CoinSellerDesks *desks)
{
    // The previous desks hold a callback with this window in it. It is removed first, while the
    // old object still exists, so that they no longer refill a list that now shows other desks.
    if (m_desks != nullptr)
        m_desks->setListChanged({});
    m_desks = desks;
    if (m_desks != nullptr)
        m_desks->setListChanged([this] { FillSellerList(); });
    // Also runs for null, which empties the list and the slot table.
    FillSellerList();
}

void TfrmCtrlMain::FillSellerList()
{
    // The selection is remembered as a position in the list, not as a certain desk.
    const int selected = m_cbbSellerList->currentIndex();
    m_cbbSellerList->clear();
    m_sellerSlots.clear();
    if (m_desks != nullptr) {
        for (const devices::CoinSellerDesks::ListItem &item : m_desks->sellerListItems()) {
            m_cbbSellerList->addItem(QString::fromStdString(item.text));
            // Pushed together with the list item, so that entry n of m_sellerSlots is the slot of
            // list item n. sellerButtonClick depends on the two staying parallel.
            m_sellerSlots.push_back(item.slot);
        }
    }
    // Adding the first item makes Qt select it. If nothing was selected before, -1 is set again
    // and the operator has to choose a desk. If position 3 was selected and 2 items are left, 3 is
    // out of range and the first item stays selected.
    if (selected < m_cbbSellerList->count())
        m_cbbSellerList->setCurrentIndex(selected);
}

void TfrmCtrlMain::sellerButtonClick(const std::string &name)
{
    const int item = m_cbbSellerList->currentIndex();
    // The index is -1 while nothing is selected. The negative test comes before the cast, which
    // would turn -1 into a huge number.
    if (m_desks == nullptr || item < 0 || static_cast<size_t>(item) >= m_sellerSlots.size()) {
        addDebugLine(lang::SelectLangText("请选择币机!", ""));
        return;
    }
    // The list position is not the slot: with m_sellerSlots holding 2 and 5, the second list item
    // drives slot 5.
    const int32_t slot = m_sellerSlots[static_cast<size_t>(item)];
    if (name == "btnSellerOutcoin") {
        const int result = m_desks->SellerOutCoin(slot, m_edtSellCoin->value(), m_chxReplaySeller->isChecked());
        // The amount is raised by 3 after the order has gone out, so 20 is sent first and 23 the
        // next time. This happens whatever the result was, and the spin box stops at 10000.
        if (m_chkRandomCoin->isChecked())
            m_edtSellCoin->setValue(m_edtSellCoin->value() + 3);
        // The desk is read for the two messages below. Results other than -1 and -2 add no line to
        // the debug log.
        const devices::TCoinSeller &desk = m_desks->desk(slot);
        if (result == -1)
            addDebugLine("售币机没连接! " + desk.Name + " " + desk.IdText);
        else if (result == -2)
            addDebugLine("售币机正繁忙! " + desk.Name + " " + desk.IdText);
    } else if (name == "btnSellerReplyOK") {
        m_desks->SellerReplyOK(slot);
    } else if (name == "btnSellerReplyERR") {
        m_desks->SellerReplyERR(slot);
    } else if (name == "btnSellerReplyHand") {
        m_desks->SellerReplyHand(slot);
    } else if (name == "btnSellerReplyHand1") {
        m_desks->SellerReplyHand1(slot);
    } else if (name == "btnSellerResend") {
        m_desks->SellerResend(slot);
    } else if (name == "btnSellerTestLink") {
        m_desks->SellerTestLink(slot);
    }
}

} // namespace shell
