// DbValue conversions and the date-time helpers of the database layer.
#include "storage/db_value.h"

#include <gtest/gtest.h>

namespace {

using storage::DbDateTime;
using storage::DbError;
using storage::DbValue;

// A value is whole days plus the time of day as a fraction: 06:00 is 0.25, so 2026-03-15 06:00 is
// 46096.25. Rows run in both directions, number to text and text to number.
TEST(DbDateTime, FieldsMatchDaysSince18991230)
{
    // Day numbers: (date - 1899-12-30).days, computed with Python's datetime.
    struct Row
    {
        const char *text;
        double dateTime;
    };
    const Row rows[] = {
        {"1899-12-30 00:00:00.000", 0.0},
        {"2024-01-01 00:00:00.000", 45292.0},
        {"2024-01-01 12:00:00.000", 45292.5},
        {"2026-03-15 06:00:00.000", 46096.25},
        {"2024-01-01 00:00:00.500", 45292.0 + 0.5 / 86400.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(storage::formatDateTimeMs(row.dateTime), row.text);
        // Starts at -1.0 because the first row expects 0.0, so a parse that leaves the output
        // untouched cannot pass.
        double parsed = -1.0;
        ASSERT_TRUE(storage::parseDateTime(row.text, parsed));
        // 1e-9 of a day is about 0.09 ms, finer than the millisecond the text shows.
        EXPECT_NEAR(parsed, row.dateTime, 1e-9);
    }
}

TEST(DbDateTime, ParsesShortFormsAndRejectsOthers)
{
    double value = 0.0;
    ASSERT_TRUE(storage::parseDateTime("2024-01-01", value));
    EXPECT_DOUBLE_EQ(value, 45292.0);
    ASSERT_TRUE(storage::parseDateTime("2024-01-01 06:00", value));
    EXPECT_DOUBLE_EQ(value, 45292.25);
    ASSERT_TRUE(storage::parseDateTime("2024-01-01 00:00:01.123456", value));
    EXPECT_EQ(storage::formatDateTimeMs(value), "2024-01-01 00:00:01.123");
    // An hour without minutes is refused, although a date alone and a date with 06:00 both parse
    // above.
    for (const char *bad : {"", "2024-13-01", "2024/01/01", "2024-01-01 25:00:00", "yesterday", "2024-01-01 10"})
        EXPECT_FALSE(storage::parseDateTime(bad, value)) << bad;
}

TEST(DbValue, ConvertsBetweenKinds)
{
    // A default value converts to zero or empty text, while text that cannot be read, such as
    // "abc", throws.
    EXPECT_EQ(DbValue().toInt(), 0);
    EXPECT_EQ(DbValue().toText(), "");
    EXPECT_EQ(DbValue().toDateTime(), 0.0);
    EXPECT_EQ(DbValue(" 42 ").toInt(), 42);
    // Conversion to integers cuts towards zero: -4.7 gives -4, not -5, and 999.9 gives 999.
    EXPECT_EQ(DbValue("-4.7").toInt(), -4);
    EXPECT_EQ(DbValue(999.9).toInt(), 999);
    EXPECT_EQ(DbValue(-5.5).toInt64(), -5);
    EXPECT_DOUBLE_EQ(DbValue("12.50").toDouble(), 12.5);
    EXPECT_EQ(DbValue(int64_t{7}).toText(), "7");
    EXPECT_EQ(DbValue(0.1).toText(), "0.1");
    // Here toText() gives whole seconds, unlike formatDateTimeMs().
    EXPECT_EQ(DbValue(DbDateTime{45292.5}).toText(), "2024-01-01 12:00:00");
    EXPECT_DOUBLE_EQ(DbValue("2024-01-01 12:00:00").toDateTime(), 45292.5);
    EXPECT_THROW(DbValue("abc").toInt(), DbError);
    EXPECT_THROW(DbValue("abc").toDouble(), DbError);
    EXPECT_THROW(DbValue("abc").toDateTime(), DbError);
}

} // namespace
