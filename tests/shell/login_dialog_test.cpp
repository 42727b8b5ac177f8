// The login dialog TFrmLogin under the offscreen platform, over a LoginController wired to
// the cloud stand-in: its controls found by objectName, what the operator sees, a login by
// the OK button, cancel, and the automatic login's countdown on the timer.
#include <gtest/gtest.h>

#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "login_test_rig.h"
#include "shell/application.h"
#include "lang/lang_text.h"
#include "shell/font_charset.h"
#include "shell/login_dialog.h"
#include "shell_fakes.h"

namespace {

using logintest::LoginRig;

// Finds a control at any depth by its class and object name. Both must match: a QLabel named
// edHostID would not be found as a QLineEdit. The name goes into the failure text because the null
// check alone would not tell which control is absent.
template <typename Widget> Widget *control(QWidget &window, const char *name)
{
    auto *widget = window.findChild<Widget *>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Adds the real dialog to the login rig. The dialog refers to the controller, which belongs to the
// base class; members of the derived struct are destroyed first, so the dialog is gone before its
// controller.
struct DialogRig : LoginRig
{
    explicit DialogRig(const std::string &ini = {})
    {
        // Qt needs its application object before the first widget is constructed, so this comes
        // ahead of everything else.
        shelltest::testApplication();
        // The file must be complete before controller and dialog are built, since the opening
        // state is read from it. The parameter hides the function of the same name, hence
        // this->ini().
        if (!ini.empty())
            std::ofstream(this->ini()) << ini;
        controller = std::make_unique<shell::LoginController>(shell::LoginContext{
            *tables, http, host, logintest::LOGIN_KEY, logintest::HOST_ID, this->ini(), passwords(), &database});
        dialog = std::make_unique<shell::TFrmLogin>(*controller);
        // Messages are collected instead of being shown; a real modal box would block the test
        // with nobody there to close it.
        dialog->setMessageBox([this](const QString &, const QString &text) { shown.push_back(text.toStdString()); });
    }

    std::unique_ptr<shell::TFrmLogin> dialog;
    std::vector<std::string> shown;
};

// Finds the controls by object name and compares their opening state, for a settings file with a
// bound shop and no automatic login.
TEST(TFrmLogin, ShowsTheFormByObjectName)
{
    DialogRig rig("[LoginFrom]\nUserName=admin\nShop_id=1001\nShop_no=HZ010001\nShop_name=Demo\n");
    shell::TFrmLogin &dialog = *rig.dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Please input your accout and password!"));
    auto *host = control<QLineEdit>(dialog, "edHostID");
    EXPECT_EQ(host->text().toStdString(), logintest::HOST_ID);
    EXPECT_TRUE(host->isReadOnly());
    auto *shop = control<QComboBox>(dialog, "cbbShop");
    EXPECT_EQ(shop->currentText(), QStringLiteral("HZ010001"));
    EXPECT_TRUE(shop->lineEdit()->isReadOnly()) << "a bound shop is read-only";
    EXPECT_EQ(control<QLabel>(dialog, "labShopInfo")->text(), QStringLiteral("1001 | HZ010001 | Demo"));
    EXPECT_EQ(control<QLabel>(dialog, "labUserName")->text(), QStringLiteral("User Name"));
    EXPECT_EQ(control<QLabel>(dialog, "labPassword")->text(), QStringLiteral("Password"));
    EXPECT_EQ(control<QLabel>(dialog, "labShopNO")->text(), QStringLiteral("Shop"));
    EXPECT_EQ(control<QLineEdit>(dialog, "edtUserName")->text(), QStringLiteral("admin"));
    EXPECT_EQ(control<QLineEdit>(dialog, "edtPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(control<QCheckBox>(dialog, "ckbSaveUser")->text(),
              QStringLiteral("Save account, auto login in next time"));
    EXPECT_FALSE(control<QCheckBox>(dialog, "ckbSaveUser")->isChecked());
    EXPECT_EQ(control<QPushButton>(dialog, "btnOK")->text(), QStringLiteral("OK"));
    EXPECT_EQ(control<QPushButton>(dialog, "btnCancel")->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(control<QToolButton>(dialog, "SpeedButton1")->toolTip(), QStringLiteral("解除绑定分店"));
    // isHidden asks whether the button itself was hidden. isVisible would be false for every
    // control here, because the dialog has not been shown.
    EXPECT_TRUE(control<QToolButton>(dialog, "spbtnUnlock")->isHidden());
    auto *timer = dialog.findChild<QTimer *>(QStringLiteral("Timer1Run"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 300);
    EXPECT_FALSE(timer->isActive()) << "no countdown without AutoLogin";
}

TEST(TFrmLogin, FontCharacterSetFollowsTheInterfaceCodePage)
{
    DialogRig rig; // its code page is restored when it ends
    for (const auto &[codePage, charset] :
         {std::pair{437, 1}, std::pair{936, 134}, std::pair{950, 136}, std::pair{1252, 0}}) {
        // Set before the dialog is constructed, and a new dialog is built for each pair, so none
        // carries over the font of the previous pass. Code page 936, for example, must give
        // character set 134.
        lang::UiCodePage = codePage;
        const shell::TFrmLogin dialog(*rig.controller);
        EXPECT_EQ(shell::fontCharsetOf(&dialog), charset) << codePage;
    }
}

// A login through the widgets alone: the texts go from the edit fields to the controller, and the
// result comes back as the dialog's closing and the shop in its combo box.
TEST(TFrmLogin, OkLogsInAndClosesTheDialog)
{
    DialogRig rig;
    shell::TFrmLogin &dialog = *rig.dialog;
    // Without this the dialog would be invisible anyway, and the later check that it has closed
    // would prove nothing.
    dialog.show();
    control<QLineEdit>(dialog, "edtUserName")->setText(QStringLiteral("admin"));
    control<QLineEdit>(dialog, "edtPassword")->setText(QStringLiteral("123456"));
    // click() runs the connected handlers before it returns, so the outcome can be checked at once
    // without an event loop.
    control<QPushButton>(dialog, "btnOK")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(rig.tables->ShopConfigTable[0].SignKey, "SK1001-7c9e6679f1");
    EXPECT_EQ(control<QComboBox>(dialog, "cbbShop")->currentText(), QStringLiteral("HZ010001"));
    EXPECT_TRUE(rig.shown.empty());
}

// A refusal leaves the dialog usable: it stays visible after one message, and Cancel still ends it
// and reaches the controller.
TEST(TFrmLogin, WrongPasswordShowsTheRefusalAndStaysOpen)
{
    DialogRig rig;
    shell::TFrmLogin &dialog = *rig.dialog;
    dialog.show();
    control<QLineEdit>(dialog, "edtUserName")->setText(QStringLiteral("admin"));
    control<QLineEdit>(dialog, "edtPassword")->setText(QStringLiteral("nope"));
    control<QPushButton>(dialog, "btnOK")->click();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(rig.shown.size(), 1u);
    EXPECT_EQ(rig.shown[0], "You have no premited to run the program!\r\n用户名或密码错误");
    control<QPushButton>(dialog, "btnCancel")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(rig.controller->outcome(), shell::LoginOutcome::Cancelled);
}

// The only test here that lets the real timer run. It covers the link between timer and
// controller; the single ticks are checked in the controller's own test.
TEST(TFrmLogin, AutomaticLoginCountsDownOnTheTimer)
{
    DialogRig rig;
    const std::string stored = rig.passwords().protect("123456");
    std::ofstream(rig.ini()) << "[LoginFrom]\nUserName=admin\nAutoLogin=1\nPassword=" << stored << "\n";
    // The rig's first dialog was built before the file had its content, because the stored
    // password needs the rig's protector. A second dialog on the same controller picks up the new
    // settings. It needs its own message handler, set next.
    rig.dialog = std::make_unique<shell::TFrmLogin>(*rig.controller);
    rig.dialog->setMessageBox(
        [&rig](const QString &, const QString &text) { rig.shown.push_back(text.toStdString()); });
    shell::TFrmLogin &dialog = *rig.dialog;
    EXPECT_TRUE(control<QCheckBox>(dialog, "ckbSaveUser")->isChecked());
    EXPECT_EQ(control<QLineEdit>(dialog, "edtPassword")->text(), QStringLiteral("123456"));
    auto *timer = dialog.findChild<QTimer *>(QStringLiteral("Timer1Run"));
    ASSERT_TRUE(timer->isActive());
    // Ends the modal loop after ten seconds if the login never comes. The dialog is the context
    // object, so the call is dropped if the dialog is destroyed earlier.
    QTimer::singleShot(10000, &dialog, [&dialog] { dialog.done(QDialog::Rejected); }); // no hang on a fault
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(rig.dialog->run());
    // Ten ticks take 3000 ms nominally; the limit of 2700 leaves room for ticks that come a little
    // early. There is no upper limit, so a slow machine does not fail the test.
    EXPECT_GE(waited.elapsed(), 2700) << "ten ticks of 300 ms";
    EXPECT_EQ(rig.tables->CurrentUserId, 7);
}

// The modal dialog runs its own event loop, in which the main window is activated again.
TEST(TFrmLogin, ActivationDuringTheLoginShowsNoSecondDialog)
{
    shelltest::testApplication();
    testsupport::TempDir dir;
    shelltest::CallLog log;
    shelltest::FakeDataModule data(log);
    shelltest::ManualTickSource ticks;
    testsupport::FakeClock clock{0};
    shell::ApplicationOptions options = shelltest::testOptions(dir.path(), data, ticks, clock);
    shell::Application app(options);
    int shown = 0;
    // Starts as true so that the final check for false can pass only if the hook ran and stored
    // what it saw.
    bool activeDuringLogin = true;
    app.hooks().ShowLogin.set([&] {
        ++shown;
        // The nested call must return true without showing the login again. If it did call this
        // hook, the count would rise and the calls would nest without end.
        EXPECT_TRUE(app.activate()) << "a nested activation is no cancel";
        activeDuringLogin = app.scheduler().active();
        return true;
    });
    EXPECT_TRUE(app.activate());
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(activeDuringLogin) << "the scheduler waits for the login";
    // The hook returned true, so the outer activation goes on and starts the scheduler.
    EXPECT_TRUE(app.scheduler().active());
}

} // namespace
