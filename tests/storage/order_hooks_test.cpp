// The order hooks of the data module and their fixed results.
#include <gtest/gtest.h>

#include <memory>

#include "core/shared_tables.h"
#include "storage/dm_mysql_qy.h"

namespace {

TEST(OrderHooks, GiveTheirFixedResults)
{
    auto tables = std::make_unique<core::SharedTables>();
    storage::TdmMySQLQY dm(*tables, core::InstallSettings());
    EXPECT_EQ(dm.GetOrderNoByTrans("1A2B3C4D", "00FF"), "");
    EXPECT_EQ(dm.GetWebOrderJson("ORD-1"), "");
    core::OrderFieldLists fields;
    core::InitOrderFieldLists(fields);
    // Both recording hooks report success, on which the push-order start goes on.
    EXPECT_TRUE(dm.SaveWebOrderFields(fields, "1"));
    EXPECT_TRUE(dm.CloseExecQuery({"'A1' as order_no", "0 as order_type"}));
    dm.SavePosOrderPaid("ORD-1", 1, "wechat");
    dm.AfterMemberDownload(0);
    EXPECT_FALSE(dm.ConnMain.isOpen());
}

} // namespace
