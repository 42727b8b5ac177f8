// DbConnection and DbQuery against the test MariaDB: bound values of every kind, affected
// rows, stored procedures, errors and a connection that goes away.
#include <gtest/gtest.h>

#include "storage/db_connection.h"
#include "storage/db_query.h"
#include "storage_it_fixture.h"

namespace {

using storage::DbDateTime;
using storage::DbError;
using storage::DbValue;

// Sends statements through DbConnection and DbQuery to a live server and checks what comes back:
// value kinds, row counts, procedure outputs and errors. Most tests use the fixture's admin
// connection. Those that break a connection, or need one that is closed or refused, make their
// own, so the admin session stays usable.
class DbQueryTest : public storagetest::StorageDbTest
{
protected:
    // Opens a second session with the admin's parameters, so that the admin connection can kill it
    // from outside.
    std::unique_ptr<storage::DbConnection> connect()
    {
        auto connection = std::make_unique<storage::DbConnection>("extra");
        connection->setParams(m_admin->params());
        connection->open();
        return connection;
    }
};

TEST_F(DbQueryTest, BindsEveryKindAndReadsItBack)
{
    // A temporary table belongs to one session, so the insert and the select below must run on the
    // same connection. It disappears when that connection closes.
    exec("CREATE TEMPORARY TABLE t_kinds (i INT, b BIGINT, d DOUBLE, t VARCHAR(100), dt DATETIME(3), "
         "dn DECIMAL(12,2), n VARCHAR(10) NULL)");
    // Quotes, a backslash and a complete statement show that the text is bound as a value and not
    // pasted into the SQL. It is plain ASCII, so its character count equals its size in bytes.
    const std::string hostile = "O'Neil \\ \"x\"; DROP TABLE t_kinds; --";
    // 2024-01-01 12:00:00.123 as days since 1899-12-30 (45292 days, Python datetime).
    const double dateTime = 45292.5 + 0.123 / 86400.0;
    EXPECT_EQ(exec("INSERT INTO t_kinds VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {42, int64_t{1} << 40, 2.5, hostile, DbDateTime{dateTime}, "12.50", nullptr}),
              1u);

    const storage::DbResult rows =
        query("SELECT i, b, d, t, dt, dn, n, DATE_FORMAT(dt, '%Y-%m-%d %H:%i:%s.%f') AS dt_text, "
              "CHAR_LENGTH(t) AS t_len FROM t_kinds");
    ASSERT_EQ(rows.size(), 1u);
    const storage::DbRow &row = rows[0];
    // The column is named i, so this also shows that names are found regardless of case.
    EXPECT_EQ(row["I"].kind(), DbValue::Kind::Int);
    EXPECT_EQ(row["i"].toInt(), 42);
    EXPECT_EQ(row["b"].toInt64(), int64_t{1} << 40);
    EXPECT_EQ(row["d"].kind(), DbValue::Kind::Double);
    EXPECT_DOUBLE_EQ(row["d"].toDouble(), 2.5);
    EXPECT_EQ(row["t"].toText(), hostile);
    EXPECT_EQ(row["t_len"].toInt(), static_cast<int>(hostile.size()));
    EXPECT_EQ(row["dt_text"].toText(), "2024-01-01 12:00:00.123000");
    EXPECT_EQ(row["dt"].kind(), DbValue::Kind::DateTime);
    // The tolerance of 1e-8 days is a little under one millisecond, the finest step DATETIME(3)
    // stores.
    EXPECT_NEAR(row["dt"].toDateTime(), dateTime, 1e-8);
    // The decimal comes back with both of its places, so its text keeps the final zero that a
    // double would lose.
    EXPECT_EQ(row["dn"].toText(), "12.50");
    EXPECT_DOUBLE_EQ(row["dn"].toDouble(), 12.5);
    EXPECT_TRUE(row["n"].isNull());
    EXPECT_EQ(row["n"].toText(), "");
    // Column 6 is the NULL column n: read as a number it gives 0, so isNull is needed to tell it
    // from a real zero.
    EXPECT_EQ(row[6].toInt(), 0);
    EXPECT_THROW(row["missing"], DbError);
    EXPECT_THROW(row[99], DbError);
    EXPECT_EQ(rows.columns().front(), "i");
}

// CHAR_LENGTH counts 4 characters where the UTF-8 text has 12 bytes, so the server took the bytes
// as utf8mb4 and not as single-byte text.
TEST_F(DbQueryTest, ChineseTextTravelsAsUtf8mb4)
{
    const storage::DbResult rows =
        query("SELECT ? AS t, CHAR_LENGTH(?) AS chars, HEX(?) AS hex", {"演示乐园", "演示乐园", "代币"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["t"].toText(), "演示乐园");
    EXPECT_EQ(rows[0]["chars"].toInt(), 4);
    EXPECT_EQ(rows[0]["hex"].toText(), "E4BBA3E5B881"); // UTF-8 of 代币
}

TEST_F(DbQueryTest, ExecCountsAffectedRows)
{
    exec("CREATE TEMPORARY TABLE t_rows (k INT PRIMARY KEY, v INT)");
    EXPECT_EQ(exec("INSERT INTO t_rows VALUES (1, 0), (2, 0), (3, 5)"), 3u);
    EXPECT_EQ(exec("UPDATE t_rows SET v = ? WHERE v = ?", {5, 0}), 2u);
    const char *upsert = "INSERT INTO t_rows VALUES (?, ?) ON DUPLICATE KEY UPDATE v = ?";
    EXPECT_EQ(exec(upsert, {4, 1, 1}), 1u); // inserted
    EXPECT_EQ(exec(upsert, {4, 1, 2}), 2u); // changed
    // The 0 depends on the server counting changed rows. A connection opened with
    // CLIENT_FOUND_ROWS would report 1 for an unchanged row.
    EXPECT_EQ(exec(upsert, {4, 1, 2}), 0u); // unchanged
    EXPECT_TRUE(query("SELECT * FROM t_rows WHERE k = ?", {99}).empty());
}

// A procedure can answer in two ways: output parameters arrive as one row under the names listed
// in outs, and selected rows arrive in rows. Unknown goods are no error but give a NULL coin price
// and result -1.
TEST_F(DbQueryTest, CallReadsOutputsAndResultSets)
{
    // Seed: member card 2000000102 has grade 2, whose price of G201 is 25 / 12 coins.
    storage::DbQuery q(*m_admin);
    const std::vector<std::string> outs = {"goods_price", "goods_coin", "result"};
    storage::DbCallResult priced = q.call("dev_get_device_member_price", {"2000000102", "D005", "G201", 1001}, outs);
    ASSERT_EQ(priced.outputs.size(), 1u);
    EXPECT_DOUBLE_EQ(priced.outputs[0]["goods_price"].toDouble(), 25.0);
    EXPECT_DOUBLE_EQ(priced.outputs[0]["goods_coin"].toDouble(), 12.0);
    EXPECT_EQ(priced.outputs[0]["result"].toInt(), 0);

    storage::DbCallResult unknown = q.call("dev_get_device_member_price", {"2000000102", "D005", "NOPE", 1001}, outs);
    EXPECT_TRUE(unknown.outputs[0]["goods_coin"].isNull());
    EXPECT_EQ(unknown.outputs[0]["result"].toInt(), -1);

    storage::DbCallResult ticket = q.call("sp_check_ticketcode", {"3000000001", "scan", 1001});
    ASSERT_EQ(ticket.rows.size(), 1u);
    EXPECT_EQ(ticket.rows[0]["ticket_name"].toText(), "淘气堡1小时");
    EXPECT_TRUE(q.call("sp_check_ticketcode", {"no-such", "scan", 1001}).rows.empty());
    // The connection is usable after the procedure's results were drained.
    EXPECT_EQ(query("SELECT 7 AS x")[0]["x"].toInt(), 7);
}

// Parse errors, a placeholder without a value, a malformed procedure name and a closed connection
// all surface as DbError. The admin connection must stay open after them, since a failed statement
// is not a lost connection.
TEST_F(DbQueryTest, FailuresThrowDbError)
{
    storage::DbQuery q(*m_admin);
    try {
        q.open("SELEC 1");
        FAIL() << "no error";
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), 1064u); // ER_PARSE_ERROR
    }
    EXPECT_THROW(q.open("SELECT ?", {}), DbError);
    EXPECT_THROW(q.call("p; DROP TABLE x", {}), DbError);
    storage::DbConnection closed("ConnClosed");
    storage::DbQuery onClosed(closed);
    try {
        onClosed.open("SELECT 1");
        FAIL() << "no error";
    } catch (const DbError &e) {
        EXPECT_STREQ(e.what(), "Connection ConnClosed is not open");
    }
    EXPECT_TRUE(m_admin->isOpen());
}

// The client learns of the kill when it next uses the session. That query throws and marks the
// connection closed, and ping reports false without reopening it.
TEST_F(DbQueryTest, KilledConnectionIsClosed)
{
    auto connection = connect();
    storage::DbQuery q(*connection);
    const int64_t id = q.open("SELECT CONNECTION_ID() AS id")[0]["id"].toInt64();
    exec("KILL ?", {id});
    EXPECT_THROW(q.open("SELECT 1"), DbError);
    EXPECT_FALSE(connection->isOpen());
    EXPECT_FALSE(connection->ping());
}

// The refusal carries the server's error code, but its message must not contain the password,
// since such messages can end up in a log.
TEST_F(DbQueryTest, WrongPasswordIsRefused)
{
    storage::DbConnection connection("wrong");
    storage::DbConnectParams params = m_admin->params();
    params.password = "not-the-password";
    connection.setParams(params);
    try {
        connection.open();
        FAIL() << "opened";
    } catch (const DbError &e) {
        EXPECT_EQ(e.code(), 1045u); // ER_ACCESS_DENIED_ERROR
        EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos);
    }
    EXPECT_FALSE(connection.isOpen());
}

} // namespace
