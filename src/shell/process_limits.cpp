// raiseOpenFileLimit.
#include "shell/process_limits.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/resource.h>

#include "core/log.h"

namespace shell {

uint64_t raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        core::WriteLog(core::LogKind::Main, std::string("RLIMIT_NOFILE: ") + std::strerror(errno), true, true);
        return 0;
    }
    // There is nothing to raise, so no log line is written either.
    if (limit.rlim_cur == limit.rlim_max)
        return limit.rlim_cur;
    // Kept because the next line overwrites the field; the failure path returns it and the success
    // line logs it.
    const rlim_t before = limit.rlim_cur;
    // A process may raise its soft limit up to the hard one without extra privileges.
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        core::WriteLog(core::LogKind::Main, std::string("RLIMIT_NOFILE: ") + std::strerror(errno), true, true);
        return before;
    }
    core::WriteLog(core::LogKind::Main,
                   "Open file limit " + std::to_string(before) + " -> " + std::to_string(limit.rlim_cur), true, false);
    return limit.rlim_cur;
}

} // namespace shell
