// The log lines as they go to standard error: the local time of day, the kind, and one
// output line per entry whatever the text holds.
#include "shell/log_mirror.h"

#include <gtest/gtest.h>

namespace {

TEST(LogMirror, OneOutputLinePerEntryWithTimeAndKind)
{
    struct Row
    {
        const char *name;
        core::LogLine line;
        int64_t unixSeconds;
        const char *expected;
    };
    // 1718000000 is 2024-06-10 06:13:20 (date -u -d @1718000000).
    const Row rows[] = {
        {"plain",
         {core::LogKind::Data, "Handle_One_V2_Frame CRC ERR 00 00 1A2B3C01", true, false, ""},
         1718000000,
         "06:13:20 [2] Handle_One_V2_Frame CRC ERR 00 00 1A2B3C01\n"},
        {"line breaks become blanks",
         {core::LogKind::Cloud, "dev_info: \r\nbad reply\n", true, true, "mmRunLog"},
         1718000000 + 86399 - 22400,
         "23:59:59 [3] dev_info:   bad reply \n"},
        {"midnight", {core::LogKind::Main, "Listen:", true, false, ""}, 1717977600, "00:00:00 [1] Listen:\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shell::logMirrorLine(row.line, row.unixSeconds), row.expected);
    }
}

} // namespace
