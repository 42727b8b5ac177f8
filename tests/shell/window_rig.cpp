// WindowRig: the application over the fakes, its main window shown.
#include "window_rig.h"

#include <fstream>

#include <QCoreApplication>

#include "core/shared_tables.h"
#include "lang/lang_text.h"

namespace shelltest {

WindowRig::WindowRig(const WindowRigSetup &setup)
{
    testApplication();
    lang::setSystemLangIdForTest(setup.systemLangId);
    lang::resetSelectLangKindForTest();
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
    recordHooks(app->hooks(), log);
    for (int slot = 1001; slot <= 2000; ++slot)
        app->tables().MachTable[static_cast<size_t>(slot)].ReaderNo = "none";
    window = std::make_unique<shell::TfrmCtrlMain>(*app);
    app->create();
    window->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    log.clear();
}

WindowRig::~WindowRig()
{
    window.reset();
    lang::setSystemLangIdForTest(0);
    lang::resetSelectLangKindForTest();
}

} // namespace shelltest
