// SingleInstanceGuard, CheckSingleInstance and the guard's message.
#include "shell/single_instance.h"

#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace shell {

std::string singleInstanceMessage(const std::string &fileName)
{
    return "程序 " + fileName + " 正在运行中, 只能运行一个实例! ";
}

std::filesystem::path instanceLockDir()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or empty variable, or one that names no directory, falls through to the temporary
    // folder.
    if (runtime != nullptr && *runtime != '\0' && std::filesystem::is_directory(runtime))
        return runtime;
    // The error_code form reports failure without throwing.
    std::error_code error;
    const auto temp = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : temp;
}

std::filesystem::path instanceLockFile(const std::string &fileName)
{
    return instanceLockDir() / (fileName + ".lock");
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

bool SingleInstanceGuard::acquire(const std::filesystem::path &lockFile)
{
    // A lock already held is given up first, even if the new one then cannot be taken.
    release();
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) // a lock file that another user created: a read descriptor locks as well
        fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // flock belongs to the open file, so a second open conflicts even within one process. LOCK_NB
    // makes that fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

// Calling this without a lock does nothing. The lock file itself stays on disk, since the lock and
// not the file's existence marks a running copy.
void SingleInstanceGuard::release()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

SingleInstanceGuard &InstanceMutex()
{
    // Built on the first call and destroyed at normal exit, where its destructor releases the
    // lock.
    static SingleInstanceGuard guard;
    return guard;
}

bool CheckSingleInstance(const std::string &fileName, const std::filesystem::path &lockDir)
{
    // With the default folder this is the same path that instanceLockFile gives.
    return InstanceMutex().acquire(lockDir / (fileName + ".lock"));
}

} // namespace shell
