// Application: the entry sequence, the window's life cycle without widgets, close handling
// and the orderly shutdown.
#include "shell/application.h"

#include <exception>
#include <iostream>
#include <system_error>

#include <QCoreApplication>
#include <QMetaObject>

#include "core/clock.h"
#include "core/log.h"
#include "core/shared_records.h"
#include "core/shared_tables.h"
#include "core/startup_params.h"
#include "lang/lang_text.h"
#include "shell/storage_data_module.h"
#include "shell/wall_time.h"
#include "storage/dm_mysql_qy.h"
#include "storage/system_params.h"

namespace shell {

// The data module's fatal connection error: shown, then the process ends.
class Application::FatalReporter : public storage::IFatalErrorReporter
{
public:
    // Does not return: std::exit ends the process without unwinding the stack, so neither
    // ShutdownCtrlCenter() nor the lease release in FormClose() is run from here.
    void reportFatalError(const std::string &caption, const std::string &text) override
    {
        // Standard error first: a service manager sees no box.
        std::cerr << caption << ": " << text << std::endl;
        // Empty until setFatalMessage() is called; an earlier error reaches standard error alone.
        if (message)
            message(caption, text);
        std::exit(1);
    }

    FatalMessage message;
};

// Builds the parts in the order of their dependencies: tables and installation settings, then the
// data module, the tick source and last the scheduler, which is given references to the others.
// Objects passed in through the options are used by pointer and not owned, so they must outlive
// this one.
Application::Application(ApplicationOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_tables(std::make_unique<core::SharedTables>())
{
    m_messageBoxes = m_options.messageBoxes != nullptr ? m_options.messageBoxes : &m_qtMessageBoxes;
    m_install = std::make_unique<core::InstallSettings>(
        m_options.installSettingsFile.empty() ? core::InstallSettings::loadBesideExecutable()
                                              : core::InstallSettings::loadFrom(m_options.installSettingsFile));
    if (m_options.dataModule != nullptr) {
        m_data = m_options.dataModule;
    } else {
        m_storage = std::make_unique<storage::TdmMySQLQY>(*m_tables, *m_install);
        m_fatalReporter = std::make_unique<FatalReporter>();
        m_storage->setFatalErrorReporter(m_fatalReporter.get());
        m_storageAdapter = std::make_unique<StorageDataModule>(*m_storage);
        m_data = m_storageAdapter.get();
    }
    ITickSource *ticks = m_options.tickSource;
    if (ticks == nullptr) {
        m_qtTicks = std::make_unique<QtTickSource>();
        ticks = m_qtTicks.get();
    }
    m_scheduler = std::make_unique<MainScheduler>(*m_tables, *m_data, m_hooks, *ticks);
    // Installed only when one is given; firstShow() makes the same choice for its start tick.
    if (m_options.clock != nullptr)
        m_scheduler->setClock(*m_options.clock);
    // Queued: the request comes from inside a scheduler tick.
    m_scheduler->setTerminateRequest(
        [this] { QMetaObject::invokeMethod(this, &Application::WMTerminateRequest, Qt::QueuedConnection); });
    m_iniFileName = m_options.iniFileName.empty() ? defaultIniFileName() : m_options.iniFileName;
}

// Defined here, where the types that the header only forward-declares are complete. Members go in
// reverse order of declaration, so the scheduler is destroyed before the hooks, tick source, data
// module and tables it was built on.
Application::~Application() = default;

void Application::setFatalMessage(FatalMessage message)
{
    // With a data module from the options there is no reporter, and the message is dropped.
    if (m_fatalReporter)
        m_fatalReporter->message = std::move(message);
}

// ---- entry sequence ------------------------------------------------------------------------

void Application::SetStartupParams()
{
    core::SetStartupParams(*m_install, m_tables->StartupParams);
}

void Application::ConnectDatabases()
{
    m_scheduler->ConnectDatabases();
}

void Application::DisconnectDatabases()
{
    m_scheduler->DisconnectDatabases();
}

// ---- life cycle ----------------------------------------------------------------------------

void Application::create()
{
    m_logFiles = logFileNames(wallClockNowText("%y%m"));
    if (!m_options.logFolder.empty()) {
        // The error_code overload reports a failure without throwing, so a folder that cannot be
        // created does not stop the start.
        std::error_code error;
        std::filesystem::create_directories(m_options.logFolder, error);
    }
    const std::string locationHost = m_install->get(hostkey::IP_LOCATION_HOST);
    if (!locationHost.empty())
        m_ipLocationUrl = ipLocationUrl(locationHost, m_install->get(hostkey::IP_LOCATION_KEY));
    m_exitKind = EXIT_ASK;

    // These values are in place before activate() calls LoadSystemParams() after the login.
    storage::SystemParamGlobals &params = m_data->SysParams();
    m_data->setUseCacheServer(1);
    params.TapCardSeconds = 3;
    params.Btn2Multiple = 2;
    params.PayoutType = 0;
    core::InitOrderFieldLists(m_tables->OrderFields);
    m_scheduler->state().PendingPosPayments.clear();

    // An exception skips the rest of this block and is logged; the creation still goes on to the
    // gift defaults below.
    try {
        if (m_options.gatherHostInfo) {
            const HttpGetFunction get = m_options.httpGet ? m_options.httpGet : HttpGetFunction(qtHttpGet);
            m_localIp = GetLocalIP();
            m_tables->CtrlHostId = GetComputerNameText();
            m_publicIp = GetPublicIP(m_install->get(hostkey::PUBLIC_IP_URL), get);
            m_location = GetIPLocation(m_ipLocationUrl, get);
        }
        // Outside the condition above, so without host information the scheduler gets the empty
        // address.
        m_scheduler->state().LocalIp = m_localIp;
        m_settings = LoadIniSettings(m_iniFileName);
        m_scheduler->state().EnableCloud = m_settings.EnableCloud;
        SchedulerState &state = m_scheduler->state();
        state.MainCount = 0;
        state.TickCount = 1;
        state.RxCountdown = 100;
        m_currentUserName = CURRENT_USER_NAME;
        core::WriteLog(core::LogKind::Main, std::string("Start...Version=") + CTRL_VERSION + ", IP=" + m_localIp, true,
                       false, "mmRunLog");
        core::WriteLog(core::LogKind::Main, "Local Address=" + m_publicIp + " " + m_location, true, false, "mmRunLog");
        // The timer stays off until activate() starts it, after the login and the loading of the
        // system parameters.
        m_scheduler->stop();
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Data, std::string("From_Create ") + e.what(), true, true);
    }
    core::setGiftParamDefaults(m_tables->GiftParamDefaults);
}

bool Application::firstShow()
{
    if (m_exitKind == EXIT_TERMINATE)
        return false;
    core::Clock &clock = m_options.clock != nullptr ? *m_options.clock : core::systemClock();
    // Keeps the low 32 bits of the millisecond count, which wrap after about 49.7 days.
    m_scheduler->state().StartTick = static_cast<uint32_t>(clock.monotonicMillis());
    return true;
}

// Can be called again on every window activation: the login and the parameter load are done once,
// and a running scheduler is left alone. A refused login leaves m_loginDone false and sets kind 4,
// so firstShow() refuses and FormClose() closes without touching the lease.
bool Application::activate()
{
    // Activations during the modal login or after the shutdown began must neither open a second
    // login nor restart the timer.
    if (m_scheduler->active() || m_shuttingDown || m_loginShowing)
        return true;
    if (!m_loginDone) {
        if (m_hooks.ShowLogin.available()) {
            m_loginShowing = true;
            const bool loggedIn = m_hooks.ShowLogin();
            m_loginShowing = false;
            if (!loggedIn) {
                m_exitKind = EXIT_TERMINATE;
                emit quitRequested();
                return false;
            }
        } else {
            // Until the login dialog exists the centre starts without the cloud login.
            m_hooks.ShowLogin();
        }
        m_loginDone = true;
        m_data->LoadSystemParams();
    }
    m_scheduler->start();
    return true;
}

// Usually passed twice: kind 0 or 2 returns Ask, a Yes runs ShutdownCtrlCenter(true), which sets
// kind 3 and requests another close, and that second pass releases the lease. A kind outside the
// four constants, such as 1, keeps the window open.
CloseAction Application::FormClose()
{
    switch (m_exitKind) {
    case EXIT_ASK:
    case EXIT_TRAY:
        return CloseAction::Ask;
    case EXIT_RELEASE:
        m_data->ReleaseRunLease();
        return CloseAction::Close;
    case EXIT_TERMINATE:
        return CloseAction::Close;
    default:
        return CloseAction::Keep;
    }
}

// A No also turns the tray's kind 2 back into 0.
void Application::exitQuestionAnswered(bool yes)
{
    if (yes)
        ShutdownCtrlCenter(true);
    else
        m_exitKind = EXIT_ASK;
}

// The flag comes first so that activate() cannot restart the scheduler, which is stopped before
// the order field lists and pending payments it may work with are cleared. The run lease is not
// released here but in the FormClose() that follows. Without closeAfterwards the exit kind stays
// as it was and no close is requested.
void Application::ShutdownCtrlCenter(bool closeAfterwards)
{
    m_shuttingDown = true;
    m_scheduler->stop();
    m_data->SetShopParamFloat(0, "BarcodeDownload", m_data->SysParams().QrDownloadCount);
    core::WriteLog(core::LogKind::Main, "Exited");
    core::FreeOrderFieldLists(m_tables->OrderFields);
    m_scheduler->state().PendingPosPayments.clear();
    // The closed library's close routine has no counterpart: nothing of it stays open.
    m_hooks.CloseMessagingWindow();
    m_settings.LangID = lang::UiCodePage;
    m_settings.ReaderLangID = lang::ReaderCodePage;
    // The scheduler's state holds the running value of this switch, so it is copied back before
    // the settings are written.
    m_settings.EnableCloud = m_scheduler->state().EnableCloud;
    SaveIniSettings(m_iniFileName, m_settings);
    m_hooks.StopHttpServer();
    if (closeAfterwards) {
        m_exitKind = EXIT_RELEASE;
        emit closeWindowRequested();
    }
}

void Application::N4Click()
{
    m_exitKind = EXIT_TRAY;
    emit closeWindowRequested();
}

// Sets kind 3 directly, so the next FormClose() asks nothing and releases the lease.
void Application::WMCloseRequest()
{
    m_exitKind = EXIT_RELEASE;
    emit closeWindowRequested();
}

// Reached through the event queue after a scheduler tick asks for the end. Kind 4 is set before
// the signals, so a FormClose() they cause returns Close with the lease untouched.
void Application::WMTerminateRequest()
{
    m_exitKind = EXIT_TERMINATE;
    m_scheduler->stop();
    emit quitRequested();
    emit closeWindowRequested();
}

void Application::SignalExitRequest(int signalNumber)
{
    core::WriteLog(core::LogKind::Main, "Signal " + std::to_string(signalNumber) + ": the centre exits", true, false,
                   "mmRunLog");
    // The shutdown runs once: a second signal, or one that arrives after the operator's Yes, is
    // only logged.
    if (m_shuttingDown)
        return;
    if (m_exitKind == EXIT_TERMINATE) {
        // Already ending without the lease (another centre's lease refused the start).
        emit quitRequested();
        return;
    }
    ShutdownCtrlCenter(true);
}

// ---- settings tab --------------------------------------------------------------------------

ApplyResult Application::applySettings(const SettingsForm &form)
{
    // The language ids come from the globals in use, so a save writes the current languages and
    // not those read at the start.
    m_settings.LangID = lang::UiCodePage;
    m_settings.ReaderLangID = lang::ReaderCodePage;
    const ApplyResult result = btnSetupApply(form, m_settings, *m_data, m_iniFileName);
    // Copied whatever the result, which keeps the scheduler in step with m_settings even when a
    // field was refused.
    m_scheduler->state().EnableCloud = m_settings.EnableCloud;
    if (!result.ok)
        core::WriteLog(core::LogKind::Main, "AppEventException '" + result.badField + "' is not a valid integer value",
                       true, true);
    return result;
}

void Application::showNetworkSettings(SettingsForm &form) const
{
    ShowNetworkSettings(m_settings, m_localIp, form);
}

std::string Application::mainWindowTitle(int64_t unixSeconds)
{
    return lang::SelectLangText("智能设备控制中心", "Smart Machine Control Panel") + "  Version=" + CTRL_VERSION +
           " Start " + wallClockText("%y-%m-%d %H:%M:%S", unixSeconds);
}

} // namespace shell
