// TAutoRestart: the automatic restart. A check timer (CheckInterval seconds, hourly by
// default) compares the wall clock with the base time; once RestartData days have passed it
// calls OnBeforeRestart (the centre's AutoRestartHook, which stops the centre and sets
// CanRest), shortens the check to 30 s and, when CanRest is set, writes the restart script
// "OpenApp.sh" beside the executable and starts it detached. The script ends this process
// only (by its process id), waits for it to be gone, deletes itself and starts the same
// executable with the same arguments from the same working folder. While the process lives
// on (the script failed), the check repeats every 30 s.
// Window thread; the timer is a message-loop timer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

namespace shell {

// The installation settings that shorten the period (tests and a shop's own choice):
// AutoRestart/PeriodSeconds replaces RestartData days, AutoRestart/CheckSeconds the check.
struct AutoRestartTiming
{
    int64_t periodSeconds = 0; // 0: RestartData days
    int checkSeconds = 0;      // 0: CheckInterval as set
};

// What the script needs to start this centre again.
struct RestartTarget
{
    int64_t processId = 0;
    std::filesystem::path executable;
    std::vector<std::string> arguments; // without the program name
    std::filesystem::path workingFolder;
};

// The lines of the restart script for target (sh; every text quoted for the shell).
std::vector<std::string> restartScriptLines(const RestartTarget &target);
// A text in single quotes for sh.
std::string shellQuoted(const std::string &text);

class TAutoRestart : public QObject
{
    Q_OBJECT

public:
    static constexpr int RETRY_INTERVAL_MS = 30000;
    static constexpr const char *SCRIPT_NAME = "OpenApp.sh";

    // Runs a script detached; true when it was started.
    using ScriptRunner = std::function<bool(const std::filesystem::path &script)>;

    explicit TAutoRestart(QObject *parent = nullptr);
    ~TAutoRestart() override;

    bool Active() const;
    void setActive(bool active);
    int RestartData() const { return m_restartData; }
    void setRestartData(int days) { m_restartData = days; }
    const std::string &RestartTime() const { return m_restartTime; }
    // "hh:mm:ss": the base time becomes today at that time of day.
    void setRestartTime(const std::string &text);
    int CheckInterval() const { return m_checkInterval; }
    void setCheckInterval(int seconds);
    // The period in seconds instead of RestartData days (0: days).
    void setPeriodSeconds(int64_t seconds) { m_periodSeconds = seconds; }
    bool CanRest() const { return m_canRest; }
    void setCanRest(bool can) { m_canRest = can; }
    std::function<void()> OnBeforeRestart;
    // Called when the script could not be written or started (the centre comes back up).
    std::function<void()> OnRestartFailed;

    int64_t baseTime() const { return m_baseTime; }
    int timerInterval() const { return m_timer.interval(); }
    const std::filesystem::path &scriptPath() const { return m_scriptPath; }
    const std::vector<std::string> &scriptLines() const { return m_lines; }

    // Seams: the script's folder and what it restarts, and how it is run.
    void setTarget(const RestartTarget &target, const std::filesystem::path &scriptFolder);
    void setScriptRunner(ScriptRunner runner) { m_runner = std::move(runner); }

    // The check timer's handler.
    void CheckRestartTimer();
    // One restart attempt; true when the script was started.
    bool DoRestart();
    // Starts the script when it exists.
    bool RunBatchFile(const std::filesystem::path &path);

    // The running process as a restart target.
    static RestartTarget currentProcess();

private:
    QTimer m_timer;
    int m_restartData = 2;
    std::string m_restartTime = "23:59:59";
    int m_checkInterval = 3600;
    int64_t m_periodSeconds = 0;
    bool m_canRest = false;
    int64_t m_baseTime = 0;
    std::filesystem::path m_scriptPath;
    std::vector<std::string> m_lines;
    ScriptRunner m_runner;
};

} // namespace shell
