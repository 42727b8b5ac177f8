// TFrmLogin: the widgets of the login over LoginController, and the ShowLogin hook.
#include "shell/login_dialog.h"

#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/cloud_http_client.h"
#include "core/shared_tables.h"
#include "core/startup_params.h"
#include "shell/application.h"
#include "lang/lang_text.h"
#include "shell/font_charset.h"
#include "shell/host_id.h"
#include "shell/login_controller.h"
#include "shell/login_data.h"
#include "shell/message_boxes.h"
#include "storage/dm_mysql_qy.h"
#include "storage/table_download.h"

namespace shell {

namespace {

// Keeps the login widgets in step with the LoginForm held by the controller. Clicks, timer ticks
// and leaving certain fields go through perform, which copies the widgets into the form, runs one
// controller operation, paints the form back and closes the dialog once the outcome is no longer
// Open. The m_busy flag stops a second operation from starting inside the first. makeShowLogin
// wires settings, database access, controller and dialog together for each login and returns
// whether it was accepted.
QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

// Return is the main key and Enter the one on the keypad. The type test must come first, since the
// cast holds only for key events.
bool isEnter(QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// OnExit of the original fires when the focus moves to another control of the dialog, not
// when another window (a message box) takes it.
bool isExitToControl(QEvent *event)
{
    if (event->type() != QEvent::FocusOut)
        return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    // A switch to another window or an opening popup, such as a context menu, leaves the operator
    // logically in the same field, so no exit handling runs for it.
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

} // namespace

// The order matters: the widgets must exist before showForm writes to them, and the message
// function must be set before FormCreate, which may already report something. A function given to
// setMessageBox comes too late for those first messages.
TFrmLogin::TFrmLogin(LoginController &controller, QWidget *parent, IMessageBoxes *messageBoxes)
    : QDialog(parent), m_controller(controller), m_messageBoxes(messageBoxes)
{
    setObjectName(QStringLiteral("FrmLogin"));
    buildControls();
    // The function captures this dialog, so the controller must not send messages once the dialog
    // is gone. m_messageBox is looked up at each message, so it can be set after construction.
    m_controller.setMessageFunction([this](const std::string &text) {
        const QString caption = windowTitle();
        if (m_messageBox)
            m_messageBox(caption, qs(text));
        else if (m_messageBoxes != nullptr)
            m_messageBoxes->show(this, MessageBoxKind::Information, caption.toStdString(), text);
        else
            QtMessageBoxes().show(this, MessageBoxKind::Information, caption.toStdString(), text);
    });
    m_controller.FormCreate();
    const LoginCaptions captions = loginCaptions();
    applyFontCharset(this, fontCharsetOfCodePage(lang::UiCodePage));
    m_labUserName->setText(qs(captions.labUserName));
    m_labPassword->setText(qs(captions.labPassword));
    m_labShopInfo->setText(qs(captions.labShopInfo));
    m_btnOK->setText(qs(captions.btnOK));
    m_btnCancel->setText(qs(captions.btnCancel));
    m_ckbSaveUser->setText(qs(captions.ckbSaveUser));
    m_labShopNO->setText(qs(captions.labShopNO));
    m_spbtnUnlock->hide();
    showForm();
}

// The dialog is the parent of each widget and deletes it. Qt's default tab order follows the order
// of creation, so moving a block here changes how Tab walks through the form.
void TFrmLogin::buildControls()
{
    const auto named = [](QWidget *widget, const char *name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    m_edHostID = new QLineEdit(this);
    named(m_edHostID, "edHostID");
    m_edHostID->setReadOnly(true);
    m_labShopNO = new QLabel(this);
    named(m_labShopNO, "labShopNO");
    m_cbbShop = new QComboBox(this);
    named(m_cbbShop, "cbbShop");
    // Making the box editable creates its line edit; lineEdit() is null before that, and both the
    // event filter and showShopEditable use it.
    m_cbbShop->setEditable(true);
    m_cbbShop->setInsertPolicy(QComboBox::NoInsert);
    m_cbbShop->setMinimumContentsLength(22); // the longest typed number the lookup uses
    m_labShopInfo = new QLabel(this);
    named(m_labShopInfo, "labShopInfo");
    m_SpeedButton1 = new QToolButton(this);
    named(m_SpeedButton1, "SpeedButton1");
    m_SpeedButton1->setAutoRaise(true);
    m_SpeedButton1->setToolTip(QStringLiteral("解除绑定分店"));
    m_SpeedButton1->setText(QStringLiteral("…"));
    m_labUserName = new QLabel(this);
    named(m_labUserName, "labUserName");
    m_edtUserName = new QLineEdit(this);
    named(m_edtUserName, "edtUserName");
    m_labPassword = new QLabel(this);
    named(m_labPassword, "labPassword");
    m_edtPassword = new QLineEdit(this);
    named(m_edtPassword, "edtPassword");
    m_edtPassword->setEchoMode(QLineEdit::Password);
    m_edtPassword->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 35; }")); // "#"
    m_ckbSaveUser = new QCheckBox(this);
    named(m_ckbSaveUser, "ckbSaveUser");
    m_btnOK = new QPushButton(QStringLiteral("登录"), this);
    named(m_btnOK, "btnOK");
    m_btnCancel = new QPushButton(QStringLiteral("取消"), this);
    named(m_btnCancel, "btnCancel");
    // Enter moves between the fields; it never presses a button by itself.
    for (QPushButton *button : {m_btnOK, m_btnCancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    m_spbtnUnlock = new QToolButton(this);
    named(m_spbtnUnlock, "spbtnUnlock");
    m_Timer1Run = new QTimer(this);
    m_Timer1Run->setObjectName(QStringLiteral("Timer1Run"));
    // Only the interval is set here; showForm starts and stops the timer according to countdownOn.
    m_Timer1Run->setInterval(LOGIN_COUNTDOWN_MS);

    auto *grid = new QGridLayout;
    grid->addWidget(m_edHostID, 0, 0, 1, 3);
    grid->addWidget(m_labShopNO, 1, 0);
    grid->addWidget(m_cbbShop, 1, 1);
    grid->addWidget(m_spbtnUnlock, 1, 2);
    auto *shopLine = new QHBoxLayout;
    shopLine->addWidget(m_labShopInfo, 1);
    shopLine->addWidget(m_SpeedButton1);
    grid->addLayout(shopLine, 2, 0, 1, 3);
    grid->addWidget(m_labUserName, 3, 0);
    grid->addWidget(m_edtUserName, 3, 1, 1, 2);
    grid->addWidget(m_labPassword, 4, 0);
    grid->addWidget(m_edtPassword, 4, 1, 1, 2);
    grid->addWidget(m_ckbSaveUser, 5, 0, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnOK);
    buttons->addWidget(m_btnCancel);
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    for (QObject *watched : std::initializer_list<QObject *>{m_cbbShop->lineEdit(), m_edHostID, m_edtUserName,
                                                             m_edtPassword, m_ckbSaveUser})
        watched->installEventFilter(this);

    connect(m_Timer1Run, &QTimer::timeout, this, [this] { perform([this] { m_controller.Timer1RunTimer(); }); });
    connect(m_ckbSaveUser, &QCheckBox::clicked, this, [this] { perform([this] { m_controller.ckbSaveUserClick(); }); });
    connect(m_btnOK, &QPushButton::clicked, this, [this] { perform([this] { m_controller.btnOKClick(); }); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { perform([this] { m_controller.btnCancelClick(); }); });
    connect(m_SpeedButton1, &QToolButton::clicked, this,
            [this] { perform([this] { m_controller.SpeedButton1Click(); }); });
    connect(m_spbtnUnlock, &QToolButton::clicked, this,
            [this] { perform([this] { m_controller.spbtnUnlockClick(); }); });
}

bool TFrmLogin::eventFilter(QObject *watched, QEvent *event)
{
    // Enter is consumed here, so QDialog never sees it from a watched field. Moving the focus
    // sends a FocusOut back into this filter: Enter in the password field focuses btnOK, and
    // edtPasswordExit runs on the way.
    if (isEnter(event)) {
        if (watched == m_cbbShop->lineEdit() || watched == m_edHostID)
            m_edtUserName->setFocus(Qt::TabFocusReason);
        else if (watched == m_edtUserName)
            m_edtPassword->setFocus(Qt::TabFocusReason);
        else
            m_btnOK->setFocus(Qt::TabFocusReason);
        return true;
    }
    if (isExitToControl(event) && !m_busy) {
        if (watched == m_cbbShop->lineEdit())
            perform([this] { m_controller.cbbShopExit(); });
        else if (watched == m_edtPassword)
            perform([this] { m_controller.edtPasswordExit(); });
    }
    return QDialog::eventFilter(watched, event);
}

// Copies just the fields the operator can change. It must run before an operation, or showForm
// would put the controller's older values back over what was typed.
void TFrmLogin::readForm()
{
    LoginForm &form = m_controller.form();
    form.shopText = m_cbbShop->currentText().toStdString();
    form.userName = m_edtUserName->text().toStdString();
    form.password = m_edtPassword->text().toStdString();
    form.saveUser = m_ckbSaveUser->isChecked();
}

void TFrmLogin::showShopEditable(bool editable)
{
    m_cbbShop->lineEdit()->setReadOnly(!editable);
    QPalette palette = m_cbbShop->lineEdit()->palette();
    // The colour comes from the dialog's palette, not the line edit's, because an earlier call may
    // have already replaced the line edit's own Base colour.
    palette.setColor(QPalette::Base, this->palette().color(editable ? QPalette::Base : QPalette::ToolTipBase));
    m_cbbShop->lineEdit()->setPalette(palette);
}

void TFrmLogin::showForm()
{
    const LoginForm &form = m_controller.form();
    setWindowTitle(qs(form.caption));
    m_edHostID->setText(qs(form.hostIdText));
    // Setting a text moves the cursor and drops the selection even when the text is the same. As
    // each timer tick ends in showForm, the comparison keeps a tick from disturbing someone who is
    // typing.
    if (m_cbbShop->currentText() != qs(form.shopText))
        m_cbbShop->setEditText(qs(form.shopText));
    showShopEditable(form.shopEditable);
    if (!form.shopLine.empty())
        m_labShopInfo->setText(qs(form.shopLine));
    else
        m_labShopInfo->setText(QString());
    if (m_edtUserName->text() != qs(form.userName))
        m_edtUserName->setText(qs(form.userName));
    if (m_edtPassword->text() != qs(form.password))
        m_edtPassword->setText(qs(form.password));
    // setChecked does not emit clicked, so painting the form does not run ckbSaveUserClick again.
    m_ckbSaveUser->setChecked(form.saveUser);
    // Starting a running QTimer begins its interval anew, so without the isActive test each
    // painted form would put off the next tick.
    if (form.countdownOn && !m_Timer1Run->isActive())
        m_Timer1Run->start();
    else if (!form.countdownOn && m_Timer1Run->isActive())
        m_Timer1Run->stop();
}

// An operation may open a modal message box, whose event loop still delivers timer ticks and
// clicks. Those find m_busy set and are dropped, not queued: a tick during a box raised by
// btnOKClick does not reach the controller.
void TFrmLogin::perform(const std::function<void()> &operation)
{
    if (m_busy)
        return;
    m_busy = true;
    readForm();
    operation();
    showForm();
    m_busy = false;
    finishWhenDecided();
}

// Calls QDialog::done directly, because reject is overridden to run btnCancelClick and would lead
// back into perform. The timer stops first, so no tick reaches a closed dialog.
void TFrmLogin::finishWhenDecided()
{
    switch (m_controller.outcome()) {
    case LoginOutcome::Open:
        return;
    case LoginOutcome::Accepted:
        m_Timer1Run->stop();
        QDialog::done(QDialog::Accepted);
        return;
    case LoginOutcome::Cancelled:
    case LoginOutcome::Terminated:
        m_Timer1Run->stop();
        QDialog::done(QDialog::Rejected);
        return;
    }
}

// Asks the controller instead of closing at once, so the dialog stays open if the outcome remains
// Open, and the request is ignored while another operation runs.
void TFrmLogin::reject()
{
    perform([this] { m_controller.btnCancelClick(); });
}

bool TFrmLogin::run()
{
    // FormCreate may have decided the outcome already. exec would then wait for a close that
    // nothing triggers, so the dialog is not shown.
    if (m_controller.outcome() == LoginOutcome::Open)
        exec();
    return m_controller.outcome() == LoginOutcome::Accepted;
}

// The hook holds centre by reference as well as http, so both must outlive it.
std::function<bool()> makeShowLogin(Application &centre, core::ICloudHttp &http)
{
    return [&centre, &http]() -> bool {
        storage::TdmMySQLQY *module = centre.storageModule();
        const core::InstallSettings install =
            module != nullptr ? module->settings() : core::InstallSettings::loadBesideExecutable();
        const std::string cloudHost = install.get(core::installkey::CLOUD_API_HOST);
        // Both pointers stay null without a data module, and the controller then gets a null
        // database. Locals are destroyed in reverse order: the dialog goes before the controller
        // it refers to, and database before the download it was built on.
        std::unique_ptr<storage::TableDownload> download;
        std::unique_ptr<StorageLoginDatabase> database;
        if (module != nullptr) {
            download = std::make_unique<storage::TableDownload>(centre.tables(), module->ConnMain, http, cloudHost,
                                                                install.get(storage::tablekey::TABLE_API_KEY));
            database = std::make_unique<StorageLoginDatabase>(*module, *download);
        }
        // Filled by position, so the order here must follow the fields of LoginContext.
        LoginContext context{centre.tables(),
                             http,
                             cloudHost,
                             install.get(loginkey::LOGIN_SIGN_KEY),
                             LocalHostId(install),
                             centre.IniFileName(),
                             LoginPasswordStore(),
                             database.get()};
        LoginController controller(std::move(context));
        TFrmLogin dialog(controller, nullptr, &centre.messageBoxes());
        return dialog.run();
    };
}

} // namespace shell
