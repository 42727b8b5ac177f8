// HandlerTest: the base of the command handler suites. English (1033) and code page 936
// readers, an empty log and device table with slot 1001 cleared, the wall clock fixed, and
// the reply buffers with a recording sink behind the frame sender.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "core/log.h"
#include "core/mach_table.h"
#include "core/shared_tables.h"
#include "devices/frame_reply.h"
#include "devices/frame_send.h"
#include "dispatch_test_util.h"
#include "lang/lang_text.h"
#include "support/test_support.h"

namespace devicestest {

class HandlerTest : public ::testing::Test
{
protected:
    explicit HandlerTest(int64_t now) : clock(now) {}

    void SetUp() override
    {
        lang::setSystemLangIdForTest(1033);
        lang::ReaderCodePage = 936;
        core::logger().clear();
        core::resetSlotsForLoad(tables->MachTable, false);
        tables->MachTable[1001] = core::TMachRec{};
    }
    void TearDown() override
    {
        lang::setSystemLangIdForTest(0);
        lang::ReaderCodePage = 0;
    }

    core::TMachRec &dev() { return tables->MachTable[1001]; }

    testsupport::FixedClock clock;
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    std::unique_ptr<devices::FrameReplyBuffers> buffers = std::make_unique<devices::FrameReplyBuffers>();
    RecordingSink sink;
    devices::FrameSender sender{*buffers, sink};
};

} // namespace devicestest
