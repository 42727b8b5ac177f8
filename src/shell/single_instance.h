// The single-instance guard CheckSingleInstance with InstanceMutex: an exclusive flock on
// a lock file named after the executable's file name (the stand-in for the named mutex),
// and the message a second copy shows.
// Window thread, before anything else runs. The lock is held by the open file and ends
// with the process; the descriptor is close-on-exec, so a restarted copy does not inherit it.
#pragma once

#include <filesystem>
#include <string>

namespace shell {

// "程序 " + fileName + " 正在运行中, 只能运行一个实例! "
std::string singleInstanceMessage(const std::string &fileName);

// The folder of the lock file and the control socket: $XDG_RUNTIME_DIR (per user, like
// the session of the named mutex), else the system's temporary folder.
std::filesystem::path instanceLockDir();
// instanceLockDir() / (fileName + ".lock")
std::filesystem::path instanceLockFile(const std::string &fileName);

class SingleInstanceGuard
{
public:
    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    // Takes the lock without waiting; false when another open of the file holds it (or
    // the file cannot be opened). A copy under another file name takes another lock.
    bool acquire(const std::filesystem::path &lockFile);
    void release();
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// InstanceMutex: the guard of this process, taken by CheckSingleInstance.
SingleInstanceGuard &InstanceMutex();
// True when this process is the only copy of fileName; holds the lock until exit.
bool CheckSingleInstance(const std::string &fileName, const std::filesystem::path &lockDir = instanceLockDir());

} // namespace shell
