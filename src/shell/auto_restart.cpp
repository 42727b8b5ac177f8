// TAutoRestart: the check timer, the restart attempt and the restart script.
#include "shell/auto_restart.h"

#include <fstream>
#include <system_error>

#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include "core/clock.h"
#include "core/log.h"

namespace shell {

namespace {

constexpr int64_t SECONDS_PER_DAY = 86400;
// The script waits at most this many checks of 0.2 s for the old process to be gone.
constexpr int SCRIPT_WAIT_CHECKS = 50;

bool runDetached(const std::filesystem::path &script)
{
    // The shell gets the script as its argument, so the file needs no execute permission; true
    // means the shell was launched, not that the script succeeded.
    return QProcess::startDetached(QStringLiteral("/bin/sh"), {QString::fromStdString(script.string())});
}

// "hh:mm:ss" as seconds of the day; -1 when malformed.
int64_t secondsOfDay(const std::string &text)
{
    int h = 0, m = 0, s = 0;
    // tail catches text after the seconds: "12:00:00x" converts four items instead of three and is
    // refused. "01:02:03" gives 3600 + 120 + 3 = 3723; midnight gives 0, so failure has to be -1.
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail) != 3 || h < 0 || h > 23 || m < 0 || m > 59 ||
        s < 0 || s > 59)
        return -1;
    return h * 3600 + m * 60 + s;
}

} // namespace

std::string shellQuoted(const std::string &text)
{
    std::string quoted = "'";
    for (const char c : text) {
        // sh has no escape inside single quotes, so a quote closes the string, adds an escaped
        // quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::vector<std::string> restartScriptLines(const RestartTarget &target)
{
    const std::string pid = std::to_string(target.processId);
    std::string start = "exec " + shellQuoted(target.executable.string());
    for (const std::string &argument : target.arguments)
        start += " " + shellQuoted(argument);
    // The script deletes itself before cd, so that a relative $0 still resolves, and before exec,
    // which replaces the shell and lets no later line run. The wait ends after about 50 x 0.2 = 10
    // s even if the process is still there.
    return {
        "#!/bin/sh",
        // This centre only: other centres of the same file name keep running.
        "kill -KILL " + pid + " 2>/dev/null",
        "n=0; while kill -0 " + pid + " 2>/dev/null && [ $n -lt " + std::to_string(SCRIPT_WAIT_CHECKS) +
            " ]; do sleep 0.2; n=$((n+1)); done",
        "sleep 1",
        "rm -f -- \"$0\"",
        "cd " + shellQuoted(target.workingFolder.string()) + " || exit 1",
        start,
    };
}

TAutoRestart::TAutoRestart(QObject *parent) : QObject(parent), m_runner(runDetached)
{
    m_baseTime = core::UnixNow();
    m_timer.setParent(this);
    connect(&m_timer, &QTimer::timeout, this, &TAutoRestart::CheckRestartTimer);
    setCheckInterval(3600);
    m_timer.start();
    // The process id, arguments and working folder are captured once, here, so the
    // QCoreApplication must already exist; without it the executable and script folder stay empty.
    const RestartTarget target = currentProcess();
    setTarget(target, target.executable.parent_path());
}

TAutoRestart::~TAutoRestart()
{
    m_timer.stop();
}

bool TAutoRestart::Active() const
{
    return m_timer.isActive();
}

void TAutoRestart::setActive(bool active)
{
    if (active)
        m_timer.start();
    else
        m_timer.stop();
}

void TAutoRestart::setRestartTime(const std::string &text)
{
    m_restartTime = text;
    const int64_t ofDay = secondsOfDay(text);
    if (ofDay < 0)
        return;
    const int64_t now = core::UnixNow();
    // Takes now back to the start of its 86400 s day, with a double remainder so that a negative
    // now works too. For now 200000 and ofDay 3723: 200000 - 27200 + 3723 = 176523.
    m_baseTime = now - (now % SECONDS_PER_DAY + SECONDS_PER_DAY) % SECONDS_PER_DAY + ofDay;
}

void TAutoRestart::setCheckInterval(int seconds)
{
    m_checkInterval = seconds;
    m_timer.setInterval(seconds * 1000);
}

void TAutoRestart::setTarget(const RestartTarget &target, const std::filesystem::path &scriptFolder)
{
    m_scriptPath = scriptFolder / SCRIPT_NAME;
    m_lines = restartScriptLines(target);
}

RestartTarget TAutoRestart::currentProcess()
{
    RestartTarget target;
    target.processId = static_cast<int64_t>(::getpid());
    if (QCoreApplication::instance() != nullptr) {
        target.executable = QCoreApplication::applicationFilePath().toStdString();
        const QStringList arguments = QCoreApplication::arguments();
        for (qsizetype i = 1; i < arguments.size(); ++i)
            target.arguments.push_back(arguments[i].toStdString());
    }
    std::error_code error;
    target.workingFolder = std::filesystem::current_path(error);
    return target;
}

void TAutoRestart::CheckRestartTimer()
{
    // The default of 2 days gives 172800 s. An attempt leaves m_baseTime alone, so later checks
    // keep trying.
    const int64_t period = m_periodSeconds > 0 ? m_periodSeconds : int64_t{m_restartData} * SECONDS_PER_DAY;
    // A clock set back gives a negative difference: the restart waits.
    if (core::UnixNow() - m_baseTime >= period)
        DoRestart();
}

bool TAutoRestart::DoRestart()
{
    if (OnBeforeRestart) {
        OnBeforeRestart();
        m_timer.setInterval(RETRY_INTERVAL_MS);
    }
    // Tested after the hook because the hook may grant permission during this same call; while it
    // is false no script is written.
    if (!m_canRest)
        return false;
    bool started = false;
    {
        std::ofstream out(m_scriptPath, std::ios::binary | std::ios::trunc);
        for (const std::string &line : m_lines)
            out << line << '\n';
        // Closing before the test flushes the buffer, so a full disk shows up in the stream state
        // and the shell reads complete text.
        out.close();
        if (!out)
            core::WriteLog(core::LogKind::Main,
                           "AutoRestart: the restart script cannot be written: " + m_scriptPath.string(), true, true,
                           "mmRunLog");
    }
    started = RunBatchFile(m_scriptPath);
    if (!started) {
        core::WriteLog(core::LogKind::Main, "AutoRestart: the restart script did not start; retry in 30 s", true, true,
                       "mmRunLog");
        // Cleared before the callback, so the next attempt needs permission anew.
        m_canRest = false;
        if (OnRestartFailed)
            OnRestartFailed();
    } else {
        core::WriteLog(core::LogKind::Main, "AutoRestart: restarting", true, false, "mmRunLog");
    }
    return started;
}

bool TAutoRestart::RunBatchFile(const std::filesystem::path &path)
{
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error))
        return false;
    return m_runner && m_runner(path);
}

} // namespace shell
