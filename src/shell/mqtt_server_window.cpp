// TFMqttServer: layout, captions, the view methods and the glue from controls to the centre.
#include "shell/mqtt_server_window.h"

#include <string_view>

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "lang/lang_text.h"
#include "messaging/mqtt_client.h"
#include "shell/centre_services.h"
#include "shell/font_charset.h"
#include "shell/main_window.h"
#include "shell/widget_builders.h"

namespace shell {

namespace {

using namespace widgets;

using messaging::MessagingLog;

// Only the declaration; setPanelRunning adds the selector that limits it to one frame.
constexpr const char *GREEN = "background-color: rgb(0, 250, 0);";

QPlainTextEdit *memoBox(const char *name)
{
    auto *box = named(new QPlainTextEdit, name);
    box->setReadOnly(true);
    // In Qt 0 means no limit, so the box drops no old lines by itself; they stay until a clear.
    box->setMaximumBlockCount(0);
    return box;
}

// The captions of ApplyMqttFormLanguage: control, simplified Chinese, English.
struct Caption
{
    // The object name, which must match the name given in the build methods exactly, as findChild
    // looks the control up by it.
    const char *name;
    const char *simplified;
    const char *english;
};

// Serves twice: captionOf reads it while the controls are built, and ApplyMqttFormLanguage goes
// through it on the first show. An entry without a control is passed over. The leading and
// trailing spaces are part of the text shown.
constexpr Caption CAPTIONS[] = {
    {"RzPanel11", "  本地服务", "  Local Server"},
    {"btnMqSvrStart", "启动", "Start"},
    {"btnMqSvrStop", "停止", "Stop"},
    {"cbbInnServer", "使用内置服务器", "Use Built-in Server"},
    {"RzPanel12", "  本地处理 ", "  Local Client"},
    {"btnClientStart", "启动", "Start"},
    {"btnClientStop", "停止", "Stop"},
    {"RzPanel10", "  云端处理", "  Cloud Client"},
    {"btnCloudStart", "启动", "Start"},
    {"btnCloudStop", "停止", "Stop"},
    {"chbShowOrder", "订单接收", "Order Receive"},
    {"chbShowOrderReply", "订单核销", "Order Verify"},
    {"chbShowBindCode", "会员信息", "Member"},
    {"chbShowDevStatus", "设备状态", "Machine"},
    {"chbShowKeeplive", "通讯心跳", "Keep link"},
    {"chbShowUploadSet", "更新云端设置", "UploadToCloud"},
    {"btnShowClient", "显示连接", "Show Clients"},
    {"chkShowSvrLog", "显示详细日志", "Show detail log"},
    {"Label11", "最后消息:", "Last Msg"},
    {"Label15", "状态:", "Last Status:"},
    {"SQosTxt", "通讯控制:", "Comm Control:"},
    {"Label9", "连接数:", "Connections:"},
    {"SpeedButton1", "清空", "Clear"},
    {"btnClear", "清空", "Clear"},
    {"Label1", "显示日志:", "Show:"},
    {"chbDataV2", "设备版本2", "Ver 2"},
    {"chbDataV1", "设备版本1", "Ver 1"},
    {"chbUXA", "其他设备", "Other DEV"},
    {"chbSELL", "售币机", "Seller"},
    {"chbPOS", "其他程序", "Other PRG"},
    {"chbSetup", "初始化设置", "Setup"},
    {"chkAllowEveryOne", "允许匿名访问", "Allow anonymous"},
    {"RzGroupBox5", "服务设置", "Server Setup"},
    {"chkLocal", "本地", "Local"},
    {"chkRemote", "远程", "Remote"},
    {"btnApplyCFG", "应用 配置", "Apply"},
    {"btnSendCFG", "发送  配置", "Send"},
    {"RzGroupBox2", "通讯协议设置", "Protocol"},
    {"RetainBox", "消息保留", "Retain"},
};

// The simplified Chinese caption of a control of the table.
const char *captionOf(const char *name)
{
    for (const Caption &caption : CAPTIONS) {
        // The string_view makes this a comparison of text; two plain char pointers would compare
        // addresses.
        if (std::string_view(caption.name) == name)
            return caption.simplified;
    }
    // A name that is not in the table gives an empty caption rather than null, so the result can
    // go straight into a control.
    return "";
}

// Pages have a table of their own because a tab's title is set through the QTabWidget by index,
// not on the page widget.
struct PageCaption
{
    const char *name;
    const char *simplified;
    const char *english;
};

constexpr PageCaption PAGES[] = {
    {"TabSheet4", "本地服务", "MQTT Server"},
    {"TabSheet3", "本地处理", "MQTT Client"},
    {"TabSheet2", "云端日志", "Cloud Log"},
    {"TabSheet1", "设置", "Setup"},
};

// Builds a framed row that starts with its title. The frame has no parent yet; buildTopBar adds
// the buttons through layout() and then puts the frame into the bar, which takes ownership.
QFrame *panel(const char *name, const char *title)
{
    auto *frame = named(new QFrame, name);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(frame);
    auto *caption = new QLabel(u8(title));
    // RzPanel11 gets a label named RzPanel11Caption. ApplyMqttFormLanguage forms the same name to
    // find the title, so both places must change together.
    caption->setObjectName(QString::fromLatin1(name) + QStringLiteral("Caption"));
    layout->addWidget(caption);
    return frame;
}

void setPanelRunning(QFrame *frame, bool running)
{
    // For RzPanel11 the sheet reads QFrame#RzPanel11 { background-color: rgb(0, 250, 0); }. The
    // name matters: a QLabel is a QFrame too, so a bare QFrame selector would colour the labels
    // inside as well. An empty sheet brings the normal look back.
    frame->setStyleSheet(
        running ? QString::fromLatin1("QFrame#%1 { %2 }").arg(frame->objectName(), QLatin1String(GREEN)) : QString());
}

} // namespace

// Builds the controls first and registers with the centre last. The handlers and readForm use
// controls from several pages, so they work only once all four pages are built.
TFMqttServer::TFMqttServer(messaging::MessagingCentre &centre, QWidget *parent) : QWidget(parent), m_centre(centre)
{
    setObjectName(QStringLiteral("FMqttServer"));
    setWindowTitle(QStringLiteral("CloudServer and Client"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(buildTopBar());
    m_pages = named(new QTabWidget, "RzPageControl1");
    // The order of these calls fixes the tab indexes; FormShow opens index 2, the cloud log.
    m_pages->addTab(buildServerPage(), u8("本地服务"));
    m_pages->addTab(buildClientPage(), u8("本地处理"));
    m_pages->addTab(buildCloudPage(), u8("云端日志"));
    m_pages->addTab(buildSetupPage(), u8("设置"));
    layout->addWidget(m_pages, 1);
    // From here the centre may call the view methods, which use the controls without a null check.
    m_centre.setView(this);
}

TFMqttServer::~TFMqttServer()
{
    // The centre outlives the window, so it must drop the pointer before the controls are
    // destroyed.
    m_centre.setView(nullptr);
}

// ---- layout --------------------------------------------------------------------------------

QWidget *TFMqttServer::buildTopBar()
{
    auto *bar = new QWidget;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);

    // The index has a meaning: showServerState colours panel 0 and showClientState panel 1. Panel
    // 2 holds the cloud controls.
    m_panels[0] = panel("RzPanel11", "  本地服务");
    m_btnMqSvrStart = button("btnMqSvrStart", "启动");
    m_btnMqSvrStop = button("btnMqSvrStop", "停止");
    m_cbbInnServer = checkBox("cbbInnServer", "使用内置服务器");
    m_panels[0]->layout()->addWidget(m_btnMqSvrStart);
    m_panels[0]->layout()->addWidget(m_btnMqSvrStop);
    m_panels[0]->layout()->addWidget(m_cbbInnServer);
    connect(m_btnMqSvrStart, &QPushButton::clicked, this, [this] {
        // The centre works from its form copy, so the boxes are copied there before the click is
        // passed on.
        readForm();
        m_centre.btnMqSvrStartClick();
    });
    connect(m_btnMqSvrStop, &QPushButton::clicked, this, [this] {
        readForm();
        m_centre.btnMqSvrStopClick();
    });

    m_panels[1] = panel("RzPanel12", "  本地处理 ");
    m_btnClientStart = button("btnClientStart", "启动");
    m_btnClientStop = button("btnClientStop", "停止");
    m_panels[1]->layout()->addWidget(m_btnClientStart);
    m_panels[1]->layout()->addWidget(m_btnClientStop);
    // Controls in m_hidden are still created and connected; hideTestControls hides them on the
    // first show, and showClientState goes on enabling and disabling these two.
    m_hidden.insert(m_hidden.end(), {m_btnClientStart, m_btnClientStop});
    connect(m_btnClientStart, &QPushButton::clicked, this, [this] {
        readForm();
        m_centre.btnClientStartClick();
    });
    connect(m_btnClientStop, &QPushButton::clicked, this, [this] { m_centre.btnClientStopClick(); });

    m_panels[2] = panel("RzPanel10", "  云端处理");
    auto *cloudStart = button("btnCloudStart", "启动");
    auto *cloudStop = button("btnCloudStop", "停止");
    m_panels[2]->layout()->addWidget(cloudStart);
    m_panels[2]->layout()->addWidget(cloudStop);
    // The captions come from CAPTIONS, so a name added here needs an entry there or its box has no
    // text.
    for (const char *name : {"chbShowOrder", "chbShowOrderReply", "chbShowBindCode", "chbShowDevStatus",
                             "chbShowKeeplive", "chbShowUploadSet"}) {
        m_panels[2]->layout()->addWidget(checkBox(name, captionOf(name)));
    }
    connect(cloudStart, &QPushButton::clicked, this, [this] {
        // m_hooks stays null until installHooks runs; a click before that does nothing.
        if (m_hooks != nullptr)
            m_hooks->StartCloudLink(true);
    });
    connect(cloudStop, &QPushButton::clicked, this, [this] {
        if (m_hooks != nullptr)
            m_hooks->StartCloudLink(false);
    });

    // The equal stretch shares the width among the three panels; FormResize adds a minimum width
    // to each.
    for (QFrame *frame : m_panels)
        row->addWidget(frame, 1);
    return bar;
}

QWidget *TFMqttServer::buildServerPage()
{
    auto *page = named(new QWidget, "TabSheet4");
    auto *layout = new QVBoxLayout(page);

    auto *bar = new QHBoxLayout;
    auto *showClient = button("btnShowClient", "显示连接");
    m_chkShowSvrLog = checkBox("chkShowSvrLog", "显示详细日志");
    m_lblLastMsg = named(new QLabel, "lblLastMsg");
    m_lblStatus = named(new QLabel, "lblStatus");
    m_lblQos = named(new QLabel, "lblQos");
    m_lblConnCount = named(new QLabel(QStringLiteral("0")), "lblConnCount");
    bar->addWidget(showClient);
    bar->addWidget(m_chkShowSvrLog);
    bar->addWidget(label("Label11", "最后消息:"));
    bar->addWidget(m_lblLastMsg);
    bar->addWidget(label("Label15", "状态:"));
    bar->addWidget(m_lblStatus);
    bar->addWidget(label("SQosTxt", "通讯控制:"));
    bar->addWidget(m_lblQos);
    bar->addWidget(label("Label9", "连接数:"));
    bar->addWidget(m_lblConnCount);
    bar->addStretch(1);
    layout->addLayout(bar);
    connect(showClient, &QPushButton::clicked, this, [this] {
        readForm();
        m_centre.btnShowClientClick();
    });
    // Written to the form at once, so the switch takes effect without waiting for a button that
    // calls readForm.
    connect(m_chkShowSvrLog, &QCheckBox::toggled, this, [this](bool on) { m_centre.form().showDetailLog = on; });

    auto *logs = new QHBoxLayout;
    m_mmoClientList = memoBox("mmoClientList");
    m_mmoLogServer = memoBox("mmoLogServer");
    logs->addWidget(m_mmoClientList, 1);
    logs->addWidget(m_mmoLogServer, 2);
    auto *clear = button("SpeedButton1", "清\r\n空");
    logs->addWidget(clear);
    // Clears the server log only; the client list beside it stays.
    connect(clear, &QPushButton::clicked, m_mmoLogServer, &QPlainTextEdit::clear);
    layout->addLayout(logs, 1);

    // The service settings stay hidden: port box, login and anonymous access.
    auto *group = named(new QGroupBox(u8("服务设置")), "RzGroupBox5");
    auto *grid = new QGridLayout(group);
    m_edtPort = named(new QLineEdit, "edtPort");
    // The mask takes up to five digits and requires none, so the box can be empty. readForm allows
    // for that.
    m_edtPort->setInputMask(QStringLiteral("00000"));
    m_edtUser = named(new QLineEdit(qs(m_centre.BrokerUser())), "edtUser");
    m_edtUser->setReadOnly(true);
    // The box starts from the centre's value before the signal is connected, so building the page
    // does not write the setting back.
    m_chkAllowEveryOne = checkBox("chkAllowEveryOne", "允许匿名访问", m_centre.AllowAnonymous());
    grid->addWidget(label("Label10", "端口"), 0, 0);
    grid->addWidget(m_edtPort, 0, 1);
    grid->addWidget(label("lblLogin", "登录"), 1, 0);
    grid->addWidget(m_edtUser, 1, 1);
    grid->addWidget(m_chkAllowEveryOne, 2, 0, 1, 2);
    connect(m_chkAllowEveryOne, &QCheckBox::toggled, this, [this](bool on) { m_centre.setAllowAnonymous(on); });
    layout->addWidget(group);
    m_RzGroupBox5 = group;
    // The hidden group stays in use: showPortText fills the port box and readForm reads it.
    m_hidden.push_back(group);
    return page;
}

QWidget *TFMqttServer::buildClientPage()
{
    auto *page = named(new QWidget, "TabSheet3");
    auto *layout = new QVBoxLayout(page);

    auto *filters = new QHBoxLayout;
    filters->addWidget(label("Label1", "显示日志:"));
    for (const char *name : {"chbDataV2", "chbDataV1", "chbUXA", "chbSELL", "chbPOS", "chbSetup"})
        filters->addWidget(checkBox(name, captionOf(name), true));
    auto *sendAll = button("btnSendAll", "Send All");
    filters->addWidget(sendAll);
    filters->addStretch(1);
    layout->addLayout(filters);
    // The same channel method serves the Send button below, there with the argument 1.
    connect(sendAll, &QPushButton::clicked, this, [this] { m_centre.channel().btnSendCFGClick(2); });

    auto *logs = new QHBoxLayout;
    m_mmoLogClient = memoBox("mmoLogClient");
    m_mmMqttClientLog = memoBox("mmMqttClientLog");
    logs->addWidget(m_mmoLogClient, 1);
    logs->addWidget(m_mmMqttClientLog, 2);
    layout->addLayout(logs, 1);
    // Lines for MessagingLog::ClientState still go to this memo while it is hidden.
    m_hidden.push_back(m_mmoLogClient);

    // Hidden set-up controls of the local client and the device configuration.
    auto *setup = named(new QGroupBox, "RzGroupBox3");
    auto *grid = new QGridLayout(setup);
    m_lblClientId = named(new QLabel, "lblClientId");
    m_lblOnline = named(new QLabel(QStringLiteral("NO")), "lblOnline");
    m_chkLocal = checkBox("chkLocal", "本地", true);
    m_chkRemote = checkBox("chkRemote", "远程");
    m_chkPub = checkBox("chkPub", "公共");
    m_chkPri = checkBox("chkPri", "私有", true);
    m_RetainBox = checkBox("RetainBox", "消息保留");
    auto *subscribe = button("btnClientSubs", "订阅");
    auto *unsubscribe = button("btnClientCancelSub", "取消订阅");
    grid->addWidget(m_lblClientId, 0, 0);
    grid->addWidget(m_lblOnline, 0, 1);
    grid->addWidget(m_chkLocal, 1, 0);
    grid->addWidget(m_chkRemote, 1, 1);
    grid->addWidget(m_chkPub, 2, 0);
    grid->addWidget(m_chkPri, 2, 1);
    grid->addWidget(m_RetainBox, 3, 0);
    grid->addWidget(subscribe, 3, 1);
    grid->addWidget(unsubscribe, 3, 2);
    static constexpr const char *BOXES[] = {"edtCfgHead",     "edtCfgWifiSSID", "edtCfgWifiPsw", "edtCfgMqttServer",
                                            "edtCfgMqttPort", "edtCfgMqttUser", "edtCfgMqttPsw"};
    // Seven boxes fill rows 4 to 10, each across three columns, which leaves row 11 for the two
    // buttons. The order of BOXES must match the texts arrays in FormShow and readConfigBoxes,
    // which pair boxes and fields by index.
    for (int i = 0; i < 7; ++i) {
        m_configBoxes[i] = named(new QLineEdit, BOXES[i]);
        grid->addWidget(m_configBoxes[i], 4 + i, 0, 1, 3);
    }
    auto *apply = button("btnApplyCFG", "应用 配置");
    auto *send = button("btnSendCFG", "发送  配置");
    grid->addWidget(apply, 11, 0);
    grid->addWidget(send, 11, 1);
    layout->addWidget(setup);
    m_hidden.push_back(setup);

    // The two boxes exclude each other. Checking Remote unchecks Local, whose handler then checks
    // Remote again; that changes nothing, so no further signal is sent and the loop ends.
    connect(m_chkLocal, &QCheckBox::toggled, this, [this](bool on) { m_chkRemote->setChecked(!on); });
    connect(m_chkRemote, &QCheckBox::toggled, this, [this](bool on) { m_chkLocal->setChecked(!on); });
    connect(m_chkPub, &QCheckBox::toggled, this, [this](bool on) {
        m_chkPri->setChecked(!on);
        // PublicOption is set here alone. A click on chkPri reaches it too, because that handler
        // toggles chkPub.
        m_centre.channel().PublicOption = on;
    });
    connect(m_chkPri, &QCheckBox::toggled, this, [this](bool on) { m_chkPub->setChecked(!on); });
    connect(m_RetainBox, &QCheckBox::toggled, this, [this](bool on) { m_centre.setPublishRetain(on); });
    connect(subscribe, &QPushButton::clicked, this, [this] {
        std::vector<messaging::mqtt::TopicRequest> topics;
        // The QoS is read at the moment of the click, and the same value goes with each topic in
        // the list.
        for (const char *topic : messaging::TopicsTxt)
            topics.push_back({topic, static_cast<messaging::mqtt::Qos>(m_centre.PublishQos())});
        m_centre.localClient().subscribe(topics);
    });
    connect(unsubscribe, &QPushButton::clicked, this, [this] {
        // Unsubscribing needs the names alone, so the same topic list is passed as strings without
        // a QoS.
        m_centre.localClient().unsubscribe(
            std::vector<std::string>(messaging::TopicsTxt.begin(), messaging::TopicsTxt.end()));
    });
    connect(apply, &QPushButton::clicked, this, [this] {
        // The fields must hold the text of the boxes before the channel applies them.
        readConfigBoxes();
        m_centre.channel().btnApplyCFGClick();
    });
    // Does not read the boxes first: text typed since the last Apply has not reached the channel's
    // fields.
    connect(send, &QPushButton::clicked, this, [this] { m_centre.channel().btnSendCFGClick(1); });
    return page;
}

QWidget *TFMqttServer::buildCloudPage()
{
    auto *page = named(new QWidget, "TabSheet2");
    auto *layout = new QVBoxLayout(page);
    auto *bar = new QHBoxLayout;
    auto *clear = button("btnClear", "清空");
    m_chkAutoReply = checkBox("chkAutoReply", "自动回复  无线设备", true);
    bar->addWidget(clear);
    bar->addWidget(m_chkAutoReply);
    bar->addStretch(1);
    layout->addLayout(bar);
    m_mmMQCloudLog = memoBox("mmMQCloudLog");
    layout->addWidget(m_mmMQCloudLog, 1);
    m_hidden.push_back(m_chkAutoReply);
    // Clears two memos, the one on this page and the client log on the local client page.
    connect(clear, &QPushButton::clicked, this, [this] {
        m_mmMqttClientLog->clear();
        m_mmMQCloudLog->clear();
    });
    connect(m_chkAutoReply, &QCheckBox::toggled, this,
            [this](bool on) { m_centre.channel().settings().AutoReply = on; });
    return page;
}

QWidget *TFMqttServer::buildSetupPage()
{
    auto *page = named(new QWidget, "TabSheet1");
    auto *layout = new QVBoxLayout(page);
    auto *group = named(new QGroupBox(u8("通讯协议设置")), "RzGroupBox2");
    auto *row = new QHBoxLayout(group);
    for (int qos = 0; qos < 3; ++qos) {
        // The names run one ahead of the values: QoS 0 is rb1, 1 is rb2 and 2 is rb3. m_rb is
        // indexed by the QoS itself.
        m_rb[qos] = named(new QRadioButton(QString::number(qos)), qos == 0 ? "rb1" : qos == 1 ? "rb2" : "rb3");
        row->addWidget(m_rb[qos]);
        // A change sends two signals, one from the button switched off and one from the button
        // switched on. Going from 0 to 2, rb1 reports off and is ignored, and rb3 reports on and
        // sets 2.
        connect(m_rb[qos], &QRadioButton::toggled, this, [this, qos](bool on) {
            if (on)
                m_centre.setPublishQos(static_cast<uint8_t>(qos));
        });
    }
    layout->addWidget(group);
    layout->addStretch(1);
    m_hidden.push_back(group);
    return page;
}

// ---- life cycle ----------------------------------------------------------------------------

void TFMqttServer::dockInto(TfrmCtrlMain &window)
{
    // Both flags are set before docking, so the window already refuses to close when it becomes
    // part of the main window.
    m_centre.Docked = true;
    m_centre.CanClose = false;
    window.dockMessagingWindow(this);
}

// Keeps a plain pointer to the hooks for the cloud buttons, and registers handlers that capture
// this window. MqSvrStart takes the same two steps as the start button, so a start from elsewhere
// also uses the current boxes.
void TFMqttServer::installHooks(CentreHooks &hooks)
{
    m_hooks = &hooks;
    hooks.MqSvrStart.set([this] {
        readForm();
        m_centre.btnMqSvrStartClick();
    });
    hooks.CloseMessagingWindow.set([this] { m_centre.closeDown(); });
}

bool TFMqttServer::FormCloseQuery() const
{
    return m_centre.CanClose;
}

void TFMqttServer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // FormShow is for the first show only; a later show must not overwrite what was typed into the
    // configuration boxes. The flag is set before the call, so a show event raised inside it does
    // not run it again.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

// Fills the controls from the centre, lets the centre do its own part, then hides the controls in
// m_hidden and applies the language.
void TFMqttServer::FormShow()
{
    m_pages->setCurrentIndex(2);
    const int qos = m_centre.PublishQos();
    // A QoS outside 0 to 2 selects no button and keeps the index inside m_rb. Checking a button
    // fires its handler, which writes the same value back to the centre.
    if (qos >= 0 && qos < 3)
        m_rb[qos]->setChecked(true);
    m_RetainBox->setChecked(m_centre.PublishRetain());
    const messaging::DeviceConfigFields &fields = m_centre.channel().ConfigFields();
    // Same order as BOXES in buildClientPage: index 0 is Head for edtCfgHead, index 6 is Mqtt_Psw
    // for edtCfgMqttPsw.
    const std::string *texts[] = {&fields.Head,      &fields.Wifi_SSID, &fields.Wifi_Psw, &fields.Mqtt_Server,
                                  &fields.Mqtt_Port, &fields.Mqtt_User, &fields.Mqtt_Psw};
    for (int i = 0; i < 7; ++i)
        m_configBoxes[i]->setText(qs(*texts[i]));
    m_centre.FormShow();
    hideTestControls();
    ApplyMqttFormLanguage();
}

void TFMqttServer::hideTestControls()
{
    // A widget hidden explicitly stays hidden when its parent is shown later, so one pass is
    // enough.
    for (QWidget *widget : m_hidden)
        widget->hide();
}

// Ignoring the event keeps the window open. The answer is the centre's CanClose, which dockInto
// sets to false.
void TFMqttServer::closeEvent(QCloseEvent *event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TFMqttServer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TFMqttServer::FormResize()
{
    const int third = width() / 3;
    // At a width of 900 a third is 300 and each panel gets at least 290. At 90 a third is 30,
    // which is not above the limit, so the minimum is 0 and never negative.
    for (QFrame *frame : m_panels)
        frame->setMinimumWidth(third > 30 ? third - 10 : 0);
}

// Picks the text of each control by its type. It relies on object names and can run again, since
// it only sets fonts and captions.
void TFMqttServer::ApplyMqttFormLanguage()
{
    const int charset = fontCharsetOfCodePage(lang::UiCodePage);
    applyFontCharset(this, charset);
    for (const char *group : {"RzGroupBox5", "RzGroupBox2"})
        applyFontCharset(findChild<QWidget *>(QString::fromLatin1(group)), charset);
    for (const Caption &caption : CAPTIONS) {
        const QString text = qs(lang::LangText(caption.simplified, caption.english));
        QWidget *widget = findChild<QWidget *>(QString::fromLatin1(caption.name));
        // The order of the casts matters: a QLabel is also a QFrame, so labels have to be tried
        // first or their text would never be set. QAbstractButton covers push buttons and check
        // boxes alike. When no control has the name, every cast gives null and the entry is
        // skipped.
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            button->setText(text);
        else if (auto *box = qobject_cast<QGroupBox *>(widget))
            box->setTitle(text);
        else if (auto *text_label = qobject_cast<QLabel *>(widget))
            text_label->setText(text);
        else if (auto *frame = qobject_cast<QFrame *>(widget)) {
            // A panel has no text of its own, so its caption goes to the title label that panel()
            // created.
            if (auto *title = frame->findChild<QLabel *>(frame->objectName() + QStringLiteral("Caption")))
                title->setText(text);
        }
    }
    for (const PageCaption &page : PAGES) {
        // The page is found by name and then turned into its index, so the order of PAGES need not
        // follow the tabs. A page that is not found gives -1 and is skipped.
        const int index = m_pages->indexOf(m_pages->findChild<QWidget *>(QString::fromLatin1(page.name)));
        if (index >= 0)
            m_pages->setTabText(index, qs(lang::LangText(page.simplified, page.english)));
    }
}

// Copies the boxes into the centre's form. The handlers for starting and stopping the server,
// starting the client and showing the clients call it first.
void TFMqttServer::readForm()
{
    messaging::MessagingForm &form = m_centre.form();
    form.useBuiltInServer = m_cbbInnServer->isChecked();
    form.showDetailLog = m_chkShowSvrLog->isChecked();
    form.localMode = m_chkLocal->isChecked();
    // An empty port box leaves the earlier portText in place instead of erasing it.
    if (!m_edtPort->text().isEmpty())
        form.portText = m_edtPort->text().toStdString();
}

void TFMqttServer::readConfigBoxes()
{
    messaging::DeviceConfigFields &fields = m_centre.channel().ConfigFields();
    // The reverse of the copy in FormShow, with the same order of fields. Empty boxes are copied
    // too and so clear their fields.
    std::string *texts[] = {&fields.Head,      &fields.Wifi_SSID, &fields.Wifi_Psw, &fields.Mqtt_Server,
                            &fields.Mqtt_Port, &fields.Mqtt_User, &fields.Mqtt_Psw};
    for (int i = 0; i < 7; ++i)
        *texts[i] = m_configBoxes[i]->text().toStdString();
}

// ---- view ----------------------------------------------------------------------------------

QPlainTextEdit *TFMqttServer::memo(MessagingLog log) const
{
    switch (log) {
    case MessagingLog::Server:
        return m_mmoLogServer;
    case MessagingLog::ClientList:
        return m_mmoClientList;
    case MessagingLog::ClientState:
        return m_mmoLogClient;
    case MessagingLog::Client:
        return m_mmMqttClientLog;
    case MessagingLog::Cloud:
        return m_mmMQCloudLog;
    }
    // Reached only for a value outside the enumerators; callers use the result unchecked, so it
    // must not be null.
    return m_mmoLogServer;
}

void TFMqttServer::addLogLine(MessagingLog log, const std::string &line)
{
    // A line break inside the text starts a new block, so one call can raise logLineCount by more
    // than one.
    memo(log)->appendPlainText(qs(line));
}

void TFMqttServer::clearLog(MessagingLog log)
{
    memo(log)->clear();
}

int TFMqttServer::logLineCount(MessagingLog log) const
{
    const QPlainTextEdit *box = memo(log);
    // An empty document still has one block, so blockCount alone would report 1 for a cleared log.
    // With three lines added it gives 3.
    return box->document()->isEmpty() ? 0 : box->blockCount();
}

void TFMqttServer::showClientList(const std::vector<std::string> &lines)
{
    // The list is replaced as a whole. It shares this memo with MessagingLog::ClientList, so lines
    // added through addLogLine go as well.
    m_mmoClientList->clear();
    for (const std::string &line : lines)
        m_mmoClientList->appendPlainText(qs(line));
}

void TFMqttServer::showPortText(const std::string &text)
{
    // The box is also the source for readForm, so this text comes back as portText on the next
    // read.
    m_edtPort->setText(qs(text));
}

// The three flags are independent: two set the buttons, and running only decides the colour of the
// panel.
void TFMqttServer::showServerState(bool startEnabled, bool stopEnabled, bool running)
{
    m_btnMqSvrStart->setEnabled(startEnabled);
    m_btnMqSvrStop->setEnabled(stopEnabled);
    setPanelRunning(m_panels[0], running);
}

void TFMqttServer::showClientState(bool startEnabled, bool stopEnabled, bool enabled)
{
    m_btnClientStart->setEnabled(startEnabled);
    m_btnClientStop->setEnabled(stopEnabled);
    setPanelRunning(m_panels[1], enabled);
}

void TFMqttServer::showConnectionCount(int count)
{
    m_lblConnCount->setText(QString::number(count));
}

void TFMqttServer::showBrokerEnabled(bool enabled)
{
    // YES and NO are fixed text; the label is not in CAPTIONS, so a language change leaves it
    // alone.
    m_lblStatus->setText(enabled ? QStringLiteral("YES") : QStringLiteral("NO"));
}

void TFMqttServer::showLastMessage(const std::string &typeName, const std::string &qosName)
{
    m_lblLastMsg->setText(qs(typeName));
    m_lblQos->setText(qs(qosName));
}

void TFMqttServer::showClientOnline(bool online)
{
    // The label sits in the hidden set-up group, so this updates it without a visible change while
    // the group is hidden.
    m_lblOnline->setText(online ? QStringLiteral("YES") : QStringLiteral("NO"));
}

void TFMqttServer::showClientId(const std::string &id)
{
    m_lblClientId->setText(qs(id));
}

} // namespace shell
