/*
 * Turns calls into text that shell tests can compare, and builds the surroundings an Application
 * needs in a test. Log lines reach a LogCapture through a subscription lasting as long as the
 * object. Centre hooks are replaced by lambdas that append to the caller's CallLog or return
 * preset answers. The process-wide QApplication is made on first use and then shared, while the
 * options only point at fakes the test owns.
 */
#include "shell_fakes.h"

#include <cstdlib>

#include <QApplication>

namespace shelltest {

LogCapture::LogCapture()
{
    // The callback keeps this, so the capture must stay where it is until its destructor
    // unsubscribes. The mutex lets lines be appended on one thread while another reads.
    m_handle = core::logger().subscribe([this](const core::LogLine &line) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    });
}

LogCapture::~LogCapture()
{
    // Done in the destructor body because the mutex and vector the callback uses are destroyed
    // right after it.
    core::logger().unsubscribe(m_handle);
}

std::vector<core::LogLine> LogCapture::lines() const
{
    // The copy is made under the lock, so contains() and texts() search a snapshot without
    // blocking new lines.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

bool LogCapture::contains(const std::string &text) const
{
    for (const core::LogLine &line : lines()) {
        if (line.text.find(text) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> LogCapture::texts(const std::string &view) const
{
    std::vector<std::string> out;
    for (const core::LogLine &line : lines()) {
        if (line.view == view)
            out.push_back(line.text);
    }
    return out;
}

// The log is captured by reference and must outlive the hooks' use; answers is copied, so the
// default temporary is fine and later changes to the caller's struct have no effect. A
// DownloadShopTables call with 3 and true is logged as "DownloadShopTables(3, devices)".
void recordHooks(shell::CentreHooks &hooks, CallLog &log, const HookAnswers &answers)
{
    const auto plain = [&log](shell::ServiceHook<void()> &hook) {
        const std::string name = hook.name();
        hook.set([&log, name] { log.push_back(name + "()"); });
    };
    const auto flag = [&log](shell::ServiceHook<void(bool)> &hook) {
        const std::string name = hook.name();
        hook.set([&log, name](bool on) { log.push_back(name + "(" + (on ? "true" : "false") + ")"); });
    };
    const auto slotFlag = [&log](shell::ServiceHook<void(int32_t, bool)> &hook) {
        const std::string name = hook.name();
        hook.set([&log, name](int32_t slot, bool devicesOnly) {
            log.push_back(name + "(" + std::to_string(slot) + ", " + (devicesOnly ? "devices" : "all") + ")");
        });
    };
    hooks.ReloadMachineData.set([&log](int32_t f) { log.push_back("ReloadMachineData(" + std::to_string(f) + ")"); });
    flag(hooks.SocketServersSetActive);
    flag(hooks.CommSetActive);
    plain(hooks.ProcessFrameQueue);
    plain(hooks.SellerIdleTick);
    plain(hooks.CheckSellerLinks);
    // Answers with an empty list and logs nothing, as do LinkMissCount and HttpFailCount below, so
    // these queries don't show up in a compared call log.
    hooks.LinkedDeskNames.set([] { return std::vector<std::string>(); });
    plain(hooks.MarkOfflineWifiDevices);
    hooks.StartHttpServer.set([&log](const std::string &address, const std::string &port) {
        log.push_back("StartHttpServer(" + address + ", " + port + ")");
    });
    plain(hooks.StopHttpServer);
    plain(hooks.ProcessPushOrderQueue);
    plain(hooks.SaveWebOrder);
    plain(hooks.CheckOrderTimeout);
    plain(hooks.MemberSyncTimer);
    plain(hooks.SyncWebMember);
    plain(hooks.UploadMembersToCloud);
    plain(hooks.ReportDevStatusTimer);
    plain(hooks.UploadDataToCloud);
    hooks.RefreshMemberFile.set([&log](const std::string &card, bool full) {
        log.push_back("RefreshMemberFile(" + card + ", " + (full ? "full" : "one") + ")");
    });
    slotFlag(hooks.DownloadShopTables);
    slotFlag(hooks.DownloadMemberTables);
    flag(hooks.StartCloudLink);
    plain(hooks.MqSvrStart);
    hooks.LoadCloudParams.set([&log] {
        log.push_back("LoadCloudParams()");
        return true;
    });
    hooks.LinkMissCount.set([answers] { return answers.linkMissCount; });
    hooks.HttpFailCount.set([answers] { return answers.httpFailCount; });
    hooks.IsCloudApiAlive.set([&log, answers] {
        log.push_back("IsCloudApiAlive()");
        return answers.cloudApiAlive;
    });
    plain(hooks.CloseMessagingWindow);
    plain(hooks.ScanNextAp);
    hooks.ShowLogin.set([&log, answers] {
        log.push_back("ShowLogin()");
        return answers.login;
    });
}

QApplication &testApplication()
{
    // Static because QApplication keeps referring to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "shell_tests";
    static char *argv[] = {name, nullptr};
    if (auto *existing = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return *existing;
    // Must precede the constructor, which picks the platform; the final 0 keeps a value already
    // set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never deleted, so no widget teardown runs during static destruction.
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

shell::ApplicationOptions testOptions(const std::filesystem::path &dir, FakeDataModule &data, ManualTickSource &ticks,
                                      core::Clock &clock)
{
    shell::ApplicationOptions options;
    options.iniFileName = dir / "HznCtrl.ini";
    options.installSettingsFile = dir / "HznCtrl.install.ini";
    options.logFolder = dir / "log";
    options.gatherHostInfo = false;
    // Only addresses are handed over, so the fakes and the clock must outlive the Application
    // built from these options.
    options.dataModule = &data;
    options.tickSource = &ticks;
    options.clock = &clock;
    return options;
}

} // namespace shelltest
