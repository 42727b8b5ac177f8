// Application: the centre without its window. It owns the shared tables, the data module,
// the service hooks and the scheduler, and carries the main window's life cycle: the entry
// sequence (SetStartupParams, ConnectDatabases), the creation (LoadIniSettings, host
// information, defaults), the first show (StartTick), the activation (login, system
// parameters, Timer1 on), close handling by ExitKind and ShutdownCtrlCenter, and the
// settings tab's "应用". TfrmCtrlMain is a view over it; tests drive it with fakes.
// Window thread (Qt's main thread).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "shell/centre_services.h"
#include "shell/host_info.h"
#include "shell/ini_settings.h"
#include "shell/main_scheduler.h"
#include "shell/message_boxes.h"
#include "shell/settings_tab.h"
#include "shell/tick_source.h"

namespace core {
struct SharedTables;
class InstallSettings;
} // namespace core

namespace storage {
class TdmMySQLQY;
}

namespace shell {

class StorageDataModule;

// The version text of the centre (title, start line of the log).
constexpr const char *CTRL_VERSION = "9.0.2.38";
constexpr const char *CURRENT_USER_NAME = "CtrlUser";

// Close kinds of ExitKind.
constexpr int32_t EXIT_ASK = 0;       // ask the exit question
constexpr int32_t EXIT_TRAY = 2;      // tray menu "退出": ask the exit question
constexpr int32_t EXIT_RELEASE = 3;   // release the run lease, close without asking
constexpr int32_t EXIT_TERMINATE = 4; // close without asking, lease untouched

enum class CloseAction
{
    Ask,   // show "是否退出 智能设备控制中心 ?"
    Close, // let the window close; the program ends
    Keep   // keep the window open
};

struct ApplicationOptions
{
    std::filesystem::path iniFileName;         // empty: HznCtrl.ini beside the executable
    std::filesystem::path installSettingsFile; // empty: the installation settings beside it
    std::filesystem::path logFolder = "log";   // created at start, relative to the working folder
    bool gatherHostInfo = true;                // false: no name lookup and no HTTP request
    IDataModule *dataModule = nullptr;         // tests: instead of the storage data module
    ITickSource *tickSource = nullptr;         // tests: instead of the Qt timer
    core::Clock *clock = nullptr;              // tests: the scheduler's tick count and pauses
    HttpGetFunction httpGet;                   // host information requests; empty: qtHttpGet
    IMessageBoxes *messageBoxes = nullptr;     // tests: instead of the real message boxes
};

class Application : public QObject
{
    Q_OBJECT

public:
    explicit Application(ApplicationOptions options, QObject *parent = nullptr);
    ~Application() override;

    // ---- entry sequence ----
    void SetStartupParams();
    void ConnectDatabases();
    void DisconnectDatabases();

    // ---- life cycle of the main window ----
    // FormCreate: lists, log names, settings file, host information, defaults.
    void create();
    // FormShow: false when the program is ending (ExitKind 4); else StartTick is taken.
    bool firstShow();
    // FormActivate: the first time the login, then the system parameters; the timer on.
    // False when the login was not confirmed (the program ends).
    bool activate();

    // FormClose by ExitKind: kind 3 releases the run lease here.
    CloseAction FormClose();
    // The operator's answer to the exit question: Yes runs the orderly shutdown.
    void exitQuestionAnswered(bool yes);
    // The orderly shutdown; with closeAfterwards the window is asked to close with kind 3.
    void ShutdownCtrlCenter(bool closeAfterwards);
    // Tray menu "退出".
    void N4Click();
    // Message 1126: ExitKind 3 and close. Message 1127: ExitKind 4, terminate, close.
    void WMCloseRequest();
    void WMTerminateRequest();
    // SIGTERM or SIGINT: the exit the operator's Yes gives (settings saved, run lease
    // released), without the question.
    void SignalExitRequest(int signalNumber);

    // ---- settings tab ----
    // btnSetupApplyClick without the language application (the window does that).
    ApplyResult applySettings(const SettingsForm &form);
    // ShowNetworkSettings into a form.
    void showNetworkSettings(SettingsForm &form) const;

    // The title: "智能设备控制中心" (or English) + "  Version=" + version + " Start " + time.
    static std::string mainWindowTitle(int64_t unixSeconds);

    core::SharedTables &tables() { return *m_tables; }
    IDataModule &data() { return *m_data; }
    CentreHooks &hooks() { return m_hooks; }
    MainScheduler &scheduler() { return *m_scheduler; }
    IniSettings &settings() { return m_settings; }
    const std::filesystem::path &IniFileName() const { return m_iniFileName; }
    const std::string &LocalIp() const { return m_localIp; }
    const std::string &CurrentUserName() const { return m_currentUserName; }
    int32_t ExitKind() const { return m_exitKind; }
    void setExitKind(int32_t kind) { m_exitKind = kind; }
    const std::array<std::string, 6> &logFiles() const { return m_logFiles; }
    // The data module of the program; nullptr when a test gave its own IDataModule.
    storage::TdmMySQLQY *storageModule() { return m_storage.get(); }
    // Every message box of the shell goes through this seam.
    IMessageBoxes &messageBoxes() { return *m_messageBoxes; }

    // How a fatal database error reaches the operator (a message box in the program).
    using FatalMessage = std::function<void(const std::string &caption, const std::string &text)>;
    void setFatalMessage(FatalMessage message);

signals:
    // The window should close now (it calls FormClose again).
    void closeWindowRequested();
    // The program must end without closing handlers.
    void quitRequested();
    // A view of the window should be shown (the local control socket's "show").
    void showWindowRequested();

private:
    class FatalReporter;

    ApplicationOptions m_options;
    std::unique_ptr<core::SharedTables> m_tables;
    std::unique_ptr<core::InstallSettings> m_install;
    std::unique_ptr<storage::TdmMySQLQY> m_storage;
    std::unique_ptr<StorageDataModule> m_storageAdapter;
    std::unique_ptr<FatalReporter> m_fatalReporter;
    IDataModule *m_data = nullptr;
    QtMessageBoxes m_qtMessageBoxes;
    IMessageBoxes *m_messageBoxes = nullptr;
    std::unique_ptr<QtTickSource> m_qtTicks;
    CentreHooks m_hooks;
    std::unique_ptr<MainScheduler> m_scheduler;
    IniSettings m_settings;
    std::filesystem::path m_iniFileName;
    std::array<std::string, 6> m_logFiles;
    std::string m_localIp;
    std::string m_publicIp;
    std::string m_location;
    std::string m_ipLocationUrl;
    std::string m_currentUserName = CURRENT_USER_NAME;
    int32_t m_exitKind = EXIT_ASK;
    bool m_loginDone = false;
    bool m_loginShowing = false; // the modal login runs its own event loop, which activates again
    bool m_shuttingDown = false;
};

} // namespace shell
