// raiseOpenFileLimit: the soft limit of open descriptors raised to the hard one at start,
// so that many device connections do not starve the broker, the database and the cloud
// client of descriptors (a desktop session's soft limit is often 1024).
// Window thread, once at start.
#pragma once

#include <cstdint>

namespace shell {

// Sets RLIMIT_NOFILE's soft limit to its hard limit; returns the soft limit in force
// afterwards (0 when it cannot be read). A failure is logged and changes nothing.
uint64_t raiseOpenFileLimit();

} // namespace shell
