// DataSetToJsonRows on results built in memory: column order, right-trimmed texts, the
// value texts of numbers, NULL and date-times, escapes, and the empty cases.
#include <gtest/gtest.h>

#include <memory>

#include "storage/dataset_json.h"

namespace {

// Builds query results in memory and checks the JSON object that DataSetToJsonRows writes for one
// row. The column list is shared between the result and its rows, so a result without rows still
// knows its columns.
storage::DbResult resultOf(std::vector<std::string> names, std::vector<std::vector<storage::DbValue>> rows)
{
    auto columns = std::make_shared<const storage::DbColumns>(std::move(names));
    std::vector<storage::DbRow> built;
    for (auto &cells : rows)
        built.emplace_back(columns, std::move(cells));
    return storage::DbResult(columns, std::move(built));
}

// Trimming removes space, carriage return and line feed at the end, while the tab inside the text
// stays and is escaped. Numbers become quoted strings, and NULL becomes an empty one.
TEST(DataSetToJsonRows, WritesTheCurrentRowAsStringsInColumnOrder)
{
    // 45000.5 is 2023-03-15 12:00:00.
    const auto result =
        resultOf({"order_no", "pay_amount", "buyer_id", "delete_time", "pay_time", "remark"},
                 {{"P001  ", 12.5, 7, nullptr, storage::DbDateTime{45000.5}, "a\tb \r\n"}, {"P002", 3, 8, "", "", ""}});
    EXPECT_EQ(storage::DataSetToJsonRows(result),
              R"({"order_no":"P001","pay_amount":"12.5","buyer_id":"7","delete_time":"",)"
              R"("pay_time":"2023-03-15 12:00:00","remark":"a\u0009b"})");
    // The second argument is a zero-based row index; without it the first row is written.
    EXPECT_EQ(storage::DataSetToJsonRows(result, 1),
              R"({"order_no":"P002","pay_amount":"3","buyer_id":"8","delete_time":"","pay_time":"","remark":""})");
}

TEST(DataSetToJsonRows, EscapesQuotesAndBackslashes)
{
    const auto result = resultOf({"goods_lists"}, {{R"([{"n":"C:\x"}])"}});
    EXPECT_EQ(storage::DataSetToJsonRows(result), R"({"goods_lists":"[{\"n\":\"C:\\x\"}]"})");
}

TEST(DataSetToJsonRows, EmptyForNoColumnsOrNoSuchRow)
{
    EXPECT_EQ(storage::DataSetToJsonRows(storage::DbResult()), "");
    EXPECT_EQ(storage::DataSetToJsonRows(resultOf({"a"}, {})), "");
    // Index 1 lies past the end of a one-row result and gives an empty text rather than an error.
    EXPECT_EQ(storage::DataSetToJsonRows(resultOf({"a"}, {{"x"}}), 1), "");
}

} // namespace
