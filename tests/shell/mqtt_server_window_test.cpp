// TFMqttServer under the offscreen platform over a MessagingCentre with a fake service
// manager: the controls by objectName and what is hidden after the first show, the broker
// start from its button and from the scheduler's hook, the captions by LangID, the close
// refusal once docked into the main window's tab tsMqttSvr.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "../messaging/messaging_centre_rig.h"
#include "lang/lang_text.h"
#include "messaging/broker_server.h"
#include "messaging/mqtt_client.h"
#include "shell/application.h"
#include "shell/font_charset.h"
#include "shell/main_window.h"
#include "shell/mqtt_server_window.h"
#include "shell_fakes.h"

namespace {

// Drives a TFMqttServer without a screen: MessagingWindowRig builds the centre and then the window
// over it, and the tests press controls and read the outcome back from both. The rig sets the
// shared lang::UiCodePage before the window is built and puts it back to 0 afterwards, so one
// test's language does not leak into the next. The docking test does without this rig, because its
// window sits inside a main window and is reached through the application's hooks.
template <typename Widget> Widget *control(QWidget &window, const char *name)
{
    auto *widget = window.findChild<Widget *>(QString::fromLatin1(name));
    // A missing name is recorded as a failure without stopping the test, and null is returned, so
    // callers that dereference the result rely on the name being right.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Shown on its page: the pages of the tab control other than the current one are hidden.
bool shownOnPage(QWidget &window, const char *name)
{
    QWidget *widget = control<QWidget>(window, name);
    if (widget == nullptr)
        return false;
    QWidget *page = widget;
    // Climbs to the nearest TabSheet page, or to the window for a control outside the pages;
    // findChild found the widget below the window, so the climb ends there at the latest.
    // Visibility is then asked relative to that page, which leaves out whether the page is the
    // current one.
    while (page != &window && !page->objectName().startsWith(QStringLiteral("TabSheet")))
        page = page->parentWidget();
    return widget->isVisibleTo(page);
}

struct MessagingWindowRig
{
    MessagingWindowRig()
    {
        shelltest::testApplication();
        // Set before the window exists, so that its first captions and font set come out for 936.
        lang::UiCodePage = 936;
        rig.create();
        window = std::make_unique<shell::TFMqttServer>(*rig.centre);
        window->show();
        QCoreApplication::processEvents();
    }
    ~MessagingWindowRig()
    {
        // Takes the window down before the code page changes and while the centre it was built on
        // still exists.
        window.reset();
        lang::UiCodePage = 0;
    }

    mqtttest::CentreRig rig;
    std::unique_ptr<shell::TFMqttServer> window;
};

TEST(TFMqttServer, ControlsByNameAndHiddenSetup)
{
    MessagingWindowRig r;
    QWidget &w = *r.window;
    for (const char *name : {"btnMqSvrStart", "btnMqSvrStop", "btnShowClient", "SpeedButton1", "btnClear", "btnSendAll",
                             "btnCloudStart", "btnCloudStop"})
        EXPECT_TRUE(shownOnPage(w, name)) << name;
    for (const char *name : {"cbbInnServer", "chkShowSvrLog", "chbDataV2", "chbSetup", "chbShowOrder"})
        EXPECT_TRUE(shownOnPage(w, name)) << name;
    for (const char *name : {"mmoClientList", "mmoLogServer", "mmMqttClientLog", "mmMQCloudLog"})
        EXPECT_TRUE(shownOnPage(w, name)) << name;
    for (const char *name : {"btnClientStart", "btnClientStop", "RzGroupBox5", "RzGroupBox3", "RzGroupBox2",
                             "chkAutoReply", "mmoLogClient"})
        EXPECT_FALSE(shownOnPage(w, name)) << name;

    auto *anonymous = control<QCheckBox>(w, "chkAllowEveryOne");
    EXPECT_FALSE(anonymous->isChecked());
    anonymous->setChecked(true);
    EXPECT_TRUE(r.rig.centre->AllowAnonymous());
    EXPECT_TRUE(control<QCheckBox>(w, "chkAutoReply")->isChecked());

    // The third page (cloud log) is selected, captions follow LangID 936.
    auto *pages = control<QTabWidget>(w, "RzPageControl1");
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheet2"));
    EXPECT_EQ(pages->tabText(0), QString::fromUtf8("本地服务"));
    EXPECT_EQ(control<QPushButton>(w, "btnMqSvrStart")->text(), QString::fromUtf8("启动"));

    // The font character set follows the code page, the two set-up groups with it.
    for (QWidget *font : {static_cast<QWidget *>(r.window.get()), control<QWidget>(w, "RzGroupBox5"),
                          control<QWidget>(w, "RzGroupBox2")})
        EXPECT_EQ(shell::fontCharsetOf(font), 134) << font->objectName().toStdString();

    // The window takes up the new code page in the call below, so the assignment has to come
    // first.
    lang::UiCodePage = 437;
    r.window->ApplyMqttFormLanguage();
    EXPECT_EQ(shell::fontCharsetOf(control<QWidget>(w, "RzGroupBox2")), 1);
    EXPECT_EQ(pages->tabText(2), QStringLiteral("Cloud Log"));
    EXPECT_EQ(control<QCheckBox>(w, "cbbInnServer")->text(), QStringLiteral("Use Built-in Server"));
    EXPECT_EQ(control<QCheckBox>(w, "chkShowSvrLog")->text(), QStringLiteral("Show detail log"));
}

TEST(TFMqttServer, StartButtonRunsTheBuiltInBrokerAndTheClient)
{
    MessagingWindowRig r;
    QWidget &w = *r.window;
    control<QCheckBox>(w, "cbbInnServer")->setChecked(true);
    control<QPushButton>(w, "btnMqSvrStart")->click();
    // The start is waited for, and a failure ends the test here, since the checks below need a
    // running broker.
    ASSERT_TRUE(r.rig.waitBrokerStart());
    EXPECT_TRUE(r.rig.centre->LocalMQTTServer().isRunning());
    EXPECT_FALSE(control<QPushButton>(w, "btnMqSvrStart")->isEnabled());
    EXPECT_TRUE(control<QPushButton>(w, "btnMqSvrStop")->isEnabled());
    EXPECT_EQ(control<QLineEdit>(w, "edtPort")->text().toStdString(), std::to_string(r.rig.brokerPort));
    EXPECT_TRUE(
        control<QPlainTextEdit>(w, "mmoLogServer")->toPlainText().contains(QStringLiteral("Runing Server Local ...")));
    EXPECT_EQ(control<QLabel>(w, "lblStatus")->text(), QStringLiteral("YES"));
    EXPECT_TRUE(r.rig.centre->localClient().isEnabled());

    control<QPushButton>(w, "btnMqSvrStop")->click();
    // No wait here, unlike the start: the broker must be down when the click returns.
    EXPECT_FALSE(r.rig.centre->LocalMQTTServer().isRunning());
    EXPECT_TRUE(control<QPushButton>(w, "btnMqSvrStart")->isEnabled());
    EXPECT_EQ(control<QLabel>(w, "lblStatus")->text(), QStringLiteral("NO"));
}

TEST(TFMqttServer, DockedIntoTheMainWindowItCannotBeClosedAndServesTheHooks)
{
    mqtttest::CentreRig rig;
    testsupport::TempDir dir;
    shelltest::CallLog log;
    shelltest::FakeDataModule data(log);
    shelltest::ManualTickSource ticks;
    testsupport::FakeClock clock{0};
    shelltest::testApplication();
    shell::ApplicationOptions options = shelltest::testOptions(dir.path(), data, ticks, clock);
    shell::Application app(options);
    shelltest::recordHooks(app.hooks(), log);
    shell::TfrmCtrlMain main(app);

    rig.create();
    // Plain new, because docking gives the window a Qt parent, the tab. The delete at the end
    // takes it out of that parent again, so main does not delete it a second time.
    auto *window = new shell::TFMqttServer(*rig.centre);
    window->installHooks(app.hooks());
    window->dockInto(main);
    EXPECT_TRUE(rig.centre->Docked);
    EXPECT_FALSE(window->FormCloseQuery());
    auto *tab = main.findChild<QWidget *>(QStringLiteral("tsMqttSvr"));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(window->parentWidget(), tab);

    QCloseEvent close;
    // sendEvent delivers at once, so the event can be read on the next line. It starts out
    // accepted, and a refusal has to ignore it.
    QCoreApplication::sendEvent(window, &close);
    EXPECT_FALSE(close.isAccepted());

    app.hooks().MqSvrStart();
    ASSERT_TRUE(rig.waitBrokerStart());
    EXPECT_TRUE(rig.centre->LocalMQTTServer().isRunning());
    // Stops broker and client although the close event was refused; the window object itself lives
    // on until the delete.
    app.hooks().CloseMessagingWindow();
    EXPECT_FALSE(rig.centre->LocalMQTTServer().isRunning());
    EXPECT_FALSE(rig.centre->localClient().isEnabled());
    delete window;
}

} // namespace
