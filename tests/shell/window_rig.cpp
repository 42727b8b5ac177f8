// WindowRig: the application over the fakes, its main window shown.
#include "window_rig.h"

#include <fstream>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>

#include "core/shared_tables.h"
#include "lang/lang_text.h"

namespace shelltest {

// Any id other than 2052 and 1033 gets the traditional form, so 1028 needs no caption of its own
// in the tables.
std::string captionIn(int32_t systemLangId, const char *simplified, const char *english)
{
    return systemLangId == 2052   ? std::string(simplified)
           : systemLangId == 1033 ? std::string(english)
                                  : lang::simplifiedToTraditional(simplified);
}

std::string captionOf(QWidget &window, QWidget *widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return text(button->text());
    if (auto *label = qobject_cast<QLabel *>(widget))
        return text(label->text());
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        return text(box->title());
    // Reached only by widgets that are no button, label or group box. indexOf() gives -1 for a
    // widget that is not a page of that tab widget, so the search moves on to the next.
    for (QTabWidget *tabs : window.findChildren<QTabWidget *>()) {
        const int index = tabs->indexOf(widget);
        if (index >= 0)
            return text(tabs->tabText(index));
    }
    return "?";
}

void expectCaptions(QWidget &window, int32_t systemLangId, const std::vector<Caption> &captions)
{
    for (const Caption &caption : captions) {
        SCOPED_TRACE(caption.name);
        QWidget *widget = control<QWidget>(window, caption.name);
        // control() has already recorded the failure for a missing widget; skipping it lets the
        // remaining captions still be checked.
        if (widget != nullptr) {
            EXPECT_EQ(captionOf(window, widget), captionIn(systemLangId, caption.simplified, caption.english));
        }
    }
}

WindowRig::WindowRig(const WindowRigSetup &setup)
{
    testApplication();
    // The language is set before the application and window exist, so their captions are built in
    // it.
    lang::setSystemLangIdForTest(setup.systemLangId);
    lang::resetSelectLangKindForTest();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // Application is constructed.
    std::ofstream(dir.path() / "HznCtrl.ini") << setup.ini;
    if (!setup.installIni.empty())
        std::ofstream(dir.path() / "HznCtrl.install.ini") << setup.installIni;
    shell::ApplicationOptions options;
    options.iniFileName = dir.path() / "HznCtrl.ini";
    options.installSettingsFile = dir.path() / "HznCtrl.install.ini";
    options.logFolder = dir.path() / "log";
    options.gatherHostInfo = false;
    options.dataModule = &data;
    options.tickSource = &ticks;
    options.clock = setup.clock;
    options.messageBoxes = &boxes;
    app = std::make_unique<shell::Application>(options);
    // Hooks are replaced before create(), so calls made during start-up land in the log instead of
    // the real services.
    recordHooks(app->hooks(), log);
    // Marks slots 1001 to 2000 as empty before the window is built over the tables.
    for (int slot = 1001; slot <= 2000; ++slot)
        app->tables().MachTable[static_cast<size_t>(slot)].ReaderNo = "none";
    window = std::make_unique<shell::TfrmCtrlMain>(*app);
    app->create();
    window->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Start-up calls are dropped here, so a test's log begins with its own actions.
    log.clear();
}

WindowRig::~WindowRig()
{
    // The window refers to the application and must go first. Resetting it here also ends it while
    // the test language is still in force.
    window.reset();
    lang::setSystemLangIdForTest(0);
    lang::resetSelectLangKindForTest();
}

} // namespace shelltest
