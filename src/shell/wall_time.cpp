// runLogStamp.
#include "shell/wall_time.h"

namespace shell {

std::string runLogStamp()
{
    return wallClockNowText("%m-%d %H:%M:%S  ");
}

} // namespace shell
