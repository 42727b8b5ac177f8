// Entry point of the control centre: the single-instance guard, the entry sequence
// (application and its wiring, SetStartupParams, ConnectDatabases, main window) and the
// message loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <QApplication>
#include <QPushButton>

#include "devices/v2_dispatch.h"
#include "shell/application.h"
#include "shell/centre_wiring.h"
#include "shell/control_server.h"
#include "shell/log_mirror.h"
#include "shell/main_window.h"
#include "shell/memory_trim.h"
#include "shell/message_boxes.h"
#include "shell/messaging_wiring.h"
#include "shell/process_limits.h"
#include "shell/signal_exit.h"
#include "shell/single_instance.h"
#include "shell/stall_probe.h"

namespace {

bool hasDisplay()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0')
        return std::strcmp(platform, "minimal") != 0;
    const auto set = [](const char *name) {
        const char *value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread allocates: the arenas are made as threads first need one.
    shell::limitMallocArenas();
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("HznCtrl %s (build %s)\n", shell::CTRL_VERSION, HZN_VERSION);
        return 0;
    }

    // The guard runs first: a second copy touches no database and opens no window.
    const std::string fileName = std::filesystem::path(argv[0]).filename().string();
    if (!shell::CheckSingleInstance(fileName)) {
        const std::string message = shell::singleInstanceMessage(fileName);
        // Standard error first: a service manager sees no box.
        std::cerr << message << std::endl;
        if (hasDisplay()) {
            QApplication app(argc, argv);
            shell::QtMessageBoxes().show(nullptr, shell::MessageBoxKind::Warning, fileName, message);
        }
        return 1;
    }

    QApplication app(argc, argv);
    // The log lines also go to standard error (the journal of a service manager).
    const shell::LogMirror logMirror;
    shell::raiseOpenFileLimit();
    const shell::MemoryTrimmer memoryTrimmer;
    // Load runs measure how long the window thread is held up (HZN_STALL_PROBE=<file>).
    const std::unique_ptr<shell::StallProbe> stallProbe = shell::StallProbe::fromEnvironment();
    // SIGTERM and SIGINT end the centre through its orderly exit.
    shell::SignalExit signalExit;
    // The window may hide to the tray; the program ends only through its close handling.
    app.setQuitOnLastWindowClosed(false);

    shell::Application centre(shell::ApplicationOptions{});
    // The window thread goes first when it waits for the shared tables.
    centre.tables().dataLock.favourThisThread();
    if (stallProbe)
        stallProbe->watchLock(centre.tables().dataLock);
    centre.setFatalMessage([&centre](const std::string &caption, const std::string &text) {
        centre.messageBoxes().show(nullptr, shell::MessageBoxKind::Critical, caption, text);
    });
    QObject::connect(&centre, &shell::Application::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    shell::CentreWiring wiring(centre);

    centre.SetStartupParams();
    centre.ConnectDatabases();

    shell::TfrmCtrlMain window(centre);
    window.setQrDownloadControls(&wiring.qrControls());
    window.setCoinSellers(&wiring.coinSellers());
    window.setStatusCounters(
        [&wiring] { return shell::TfrmCtrlMain::StatusCounters{wiring.dispatcher().CrcErrorCount()}; });
    wiring.dispatcher().setHooks({[&window](const std::string &text) { window.showStatusMessage(text); },
                                  [&window] { window.Refresh_StatusBar(); }});
    centre.create();
    // The messaging window is docked before the first show, that is before the login.
    shell::MessagingWiring messaging(centre, wiring, window);

    shell::ControlServer control;
    if (!control.listen(shell::ControlServer::socketPathFor(QString::fromStdString(fileName))))
        std::cerr << "HznCtrl: the control socket is not available" << std::endl;
    QObject::connect(&control, &shell::ControlServer::showRequested, &window, &shell::TfrmCtrlMain::N3Click);
    QObject::connect(&control, &shell::ControlServer::closeRequested, &centre, &shell::Application::WMCloseRequest);
    QObject::connect(&control, &shell::ControlServer::terminateRequested, &centre,
                     &shell::Application::WMTerminateRequest);
    const char *testCommands = std::getenv("HZN_TEST_COMMANDS");
    control.setTestCommands(testCommands != nullptr && std::strcmp(testCommands, "1") == 0);
    QObject::connect(&control, &shell::ControlServer::brokerStopRequested, &window, [&window] {
        if (auto *stop = window.findChild<QPushButton *>(QStringLiteral("btnMqSvrStop")))
            stop->click();
    });
    QObject::connect(&signalExit, &shell::SignalExit::exitRequested, &centre, &shell::Application::SignalExitRequest);

    window.show();
    const int code = app.exec();
    wiring.dispatcher().setHooks({}); // the window goes before the wiring
    return code;
}
