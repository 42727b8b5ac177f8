// DbQuery over MariaDB Connector/C prepared statements: parameter binding, typed
// result buffers, CALL with OUT values read back. Thread of the connection.
#include "storage/db_query.h"

#include <cstring>

#include <mysql.h>

#include "core/utils.h"
#include "storage/db_connection.h"

namespace storage {

namespace {

// Runs SQL text with bound values as prepared statements and copies the answers into memory. The
// public calls all end in run, which prepares, binds through ParamBinding, executes and then walks
// the result sets, handing those that have columns to readResultSet. Connector failures go through
// throwStmtError, which needs the statement by reference so that it can close it before the
// connection hears of the error. The affected-row count and insert id are shared state that run
// overwrites, so they describe the latest statement. Rows share one column-name object and stay
// usable after the statement is closed.
struct StmtCloser
{
    void operator()(MYSQL_STMT *stmt) const
    {
        if (stmt != nullptr)
            mysql_stmt_close(stmt);
    }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

// Frees the metadata result, which is a separate allocation from the statement. As a smart
// pointer's deleter it also runs when readResultSet leaves by an exception.
struct MetaCloser
{
    void operator()(MYSQL_RES *res) const
    {
        if (res != nullptr)
            mysql_free_result(res);
    }
};
using MetaPtr = std::unique_ptr<MYSQL_RES, MetaCloser>;

// Decides whether a name may be put into statement text, since identifiers cannot travel as bound
// parameters. Quotes, spaces, backticks and non-ASCII bytes all fail. The dot is let through for
// schema-qualified names such as db.proc; call rejects it separately for output names.
bool isPlainIdentifier(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    // A dot at either end would leave an empty name part, so ".proc" and "db." are refused. The
    // empty check above is what makes front and back valid here.
    return name.front() != '.' && name.back() != '.';
}

// Throws the statement's error; a lost connection is closed first (after the statement).
[[noreturn]] void throwStmtError(DbConnection &connection, StmtPtr &stmt)
{
    // The number and text are copied out first, because the connector keeps them inside the
    // statement that is about to be closed.
    const unsigned code = mysql_stmt_errno(stmt.get());
    const std::string message = mysql_stmt_error(stmt.get());
    stmt.reset();
    // noteError may close the connection, so the statement has to be gone by now; otherwise it
    // would be closed after the handle it belongs to.
    connection.noteError(code);
    throw DbError(message, code);
}

// Splits a day count into the calendar fields the connector sends. Rounding to the millisecond
// happens in dateTimeToFields, so a time just short of midnight can arrive here as the next day at
// 00:00.
MYSQL_TIME toMysqlTime(double dateTime)
{
    const DateTimeFields f = dateTimeToFields(dateTime);
    MYSQL_TIME t;
    // Clears the members not assigned below, among them the sign flag.
    std::memset(&t, 0, sizeof t);
    t.year = static_cast<unsigned>(f.year);
    t.month = static_cast<unsigned>(f.month);
    t.day = static_cast<unsigned>(f.day);
    t.hour = static_cast<unsigned>(f.hour);
    t.minute = static_cast<unsigned>(f.minute);
    t.second = static_cast<unsigned>(f.second);
    // The connector counts this part in microseconds: 250 ms becomes 250000.
    t.second_part = static_cast<unsigned long>(f.millisecond) * 1000UL;
    t.time_type = MYSQL_TIMESTAMP_DATETIME;
    return t;
}

// Turns a fetched time into a day count, the reverse of toMysqlTime. The time of day is built as a
// fraction first: 18:00:00 is 64800 / 86400 = 0.75.
DbValue fromMysqlTime(const MYSQL_TIME &t)
{
    const double timeOfDay = ((t.hour * 60.0 + t.minute) * 60.0 + t.second + t.second_part / 1e6) / 86400.0;
    // A TIME column holds a signed duration without a date, so the fraction is the whole value:
    // -01:30:00 gives -0.0625, and 36:00:00 gives 1.5.
    if (t.time_type == MYSQL_TIMESTAMP_TIME)
        return DbDateTime{t.neg ? -timeOfDay : timeOfDay};
    // MySQL can store dates with a zero month or day, which have no place in the calendar
    // arithmetic below. Such a cell gives day 0, and its time of day is dropped.
    if (t.month == 0 || t.day == 0)
        return DbDateTime{0.0}; // the zero date
    DateTimeFields f;
    f.year = static_cast<int>(t.year);
    f.month = static_cast<int>(t.month);
    f.day = static_cast<int>(t.day);
    return DbDateTime{fieldsToDateTime(f) + timeOfDay};
}

// Parameter buffers that stay alive until the statement has run.
struct ParamBinding
{
    // The vectors get their full size here and are not resized afterwards, because the binds hold
    // pointers to their elements. Entry i of one vector belongs to parameter i; the slots of the
    // other kinds stay unused.
    explicit ParamBinding(const std::vector<DbValue> &params)
        : binds(params.size())
        , ints(params.size())
        , doubles(params.size())
        , times(params.size())
        , lengths(params.size())
    {
        for (size_t i = 0; i < params.size(); ++i) {
            MYSQL_BIND &b = binds[i];
            std::memset(&b, 0, sizeof b);
            const DbValue &v = params[i];
            switch (v.kind()) {
            case DbValue::Kind::Null:
                // NULL is carried by the type alone and needs no buffer.
                b.buffer_type = MYSQL_TYPE_NULL;
                break;
            case DbValue::Kind::Int:
                ints[i] = *v.intValue();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &ints[i];
                break;
            case DbValue::Kind::Double:
                doubles[i] = *v.doubleValue();
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &doubles[i];
                break;
            case DbValue::Kind::Text:
                lengths[i] = v.textValue()->size();
                b.buffer_type = MYSQL_TYPE_STRING;
                // The text is not copied: the bind points into the caller's params, which must
                // therefore live and stay unchanged until the statement has run. The const is cast
                // away only to fit the connector's struct, which reads parameters.
                b.buffer = const_cast<char *>(v.textValue()->data());
                b.buffer_length = lengths[i];
                // The explicit length lets texts with zero bytes through whole.
                b.length = &lengths[i];
                break;
            case DbValue::Kind::DateTime:
                times[i] = toMysqlTime(v.dateTimeValue()->value);
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &times[i];
                break;
            }
        }
    }

    std::vector<MYSQL_BIND> binds;
    std::vector<long long> ints;
    std::vector<double> doubles;
    std::vector<MYSQL_TIME> times;
    std::vector<unsigned long> lengths;
};

// Tells which buffer vector holds a column's cell. It is chosen once per column from the field
// type and then read for each fetched row.
enum class CellKind
{
    Int,
    Double,
    Time,
    Text,
};

// Reads the current result set of an executed statement into memory.
DbResult readResultSet(DbConnection &connection, StmtPtr &stmt)
{
    MetaPtr meta(mysql_stmt_result_metadata(stmt.get()));
    if (!meta)
        throwStmtError(connection, stmt);
    // Brings the whole result to the client. That makes the row count available for the reserve
    // below and, with the attribute set in run, fills in each column's longest length for sizing
    // the text buffers.
    if (mysql_stmt_store_result(stmt.get()) != 0)
        throwStmtError(connection, stmt);

    const unsigned count = mysql_num_fields(meta.get());
    const MYSQL_FIELD *fields = mysql_fetch_fields(meta.get());
    std::vector<std::string> names;
    std::vector<CellKind> kinds(count);
    // One buffer per column, reused for each row. As with the parameters, these vectors must not
    // be resized once the binds point into them.
    std::vector<MYSQL_BIND> binds(count);
    std::vector<long long> ints(count);
    std::vector<double> doubles(count);
    std::vector<MYSQL_TIME> times(count);
    std::vector<std::vector<char>> texts(count);
    std::vector<unsigned long> lengths(count);
    std::vector<my_bool> nulls(count);
    std::vector<my_bool> errors(count);

    for (unsigned i = 0; i < count; ++i) {
        const MYSQL_FIELD &field = fields[i];
        names.emplace_back(field.name, field.name_length);
        MYSQL_BIND &b = binds[i];
        std::memset(&b, 0, sizeof b);
        b.is_null = &nulls[i];
        b.error = &errors[i];
        b.length = &lengths[i];
        switch (field.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
            kinds[i] = CellKind::Int;
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ints[i];
            // Without this the connector would treat an unsigned column as signed when converting
            // it to 64 bits.
            b.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
            break;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            kinds[i] = CellKind::Double;
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &doubles[i];
            break;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
            kinds[i] = CellKind::Time;
            b.buffer_type = MYSQL_TYPE_DATETIME;
            b.buffer = &times[i];
            break;
        case MYSQL_TYPE_TIME:
            kinds[i] = CellKind::Time;
            b.buffer_type = MYSQL_TYPE_TIME;
            b.buffer = &times[i];
            break;
        default:
            // Texts, blobs, DECIMAL (kept exact as its text), ENUM, JSON, BIT.
            kinds[i] = CellKind::Text;
            // Sized to the longest value in this result, so a longest text of 12 bytes gets 13.
            // The extra byte keeps the buffer non-empty when the column holds only empty texts or
            // NULLs.
            texts[i].resize(static_cast<size_t>(field.max_length) + 1);
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = texts[i].data();
            b.buffer_length = static_cast<unsigned long>(texts[i].size());
            break;
        }
    }
    if (mysql_stmt_bind_result(stmt.get(), binds.data()) != 0)
        throwStmtError(connection, stmt);

    auto columns = std::make_shared<const DbColumns>(std::move(names));
    std::vector<DbRow> rows;
    rows.reserve(static_cast<size_t>(mysql_stmt_num_rows(stmt.get())));
    for (;;) {
        const int rc = mysql_stmt_fetch(stmt.get());
        if (rc == MYSQL_NO_DATA)
            break;
        // 1 is the error code. MYSQL_DATA_TRUNCATED is let through on purpose: the row is there,
        // and the Text case below fetches the columns that were cut.
        if (rc == 1)
            throwStmtError(connection, stmt);
        std::vector<DbValue> cells;
        cells.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            // Must be tested before the buffers are read, since for a NULL they can still hold the
            // previous row's value.
            if (nulls[i]) {
                cells.emplace_back();
                continue;
            }
            switch (kinds[i]) {
            case CellKind::Int:
                if (binds[i].is_unsigned)
                    cells.emplace_back(static_cast<int64_t>(static_cast<unsigned long long>(ints[i])));
                else
                    cells.emplace_back(static_cast<int64_t>(ints[i]));
                break;
            case CellKind::Double:
                cells.emplace_back(doubles[i]);
                break;
            case CellKind::Time:
                cells.push_back(fromMysqlTime(times[i]));
                break;
            case CellKind::Text:
                // lengths[i] is the value's full length even if fewer bytes were copied, so it
                // both reveals the cut and gives the size to fetch.
                if (errors[i] || lengths[i] > texts[i].size()) {
                    // Longer than the buffer (no max length known): fetch the column whole.
                    std::string whole(lengths[i], '\0');
                    MYSQL_BIND one;
                    std::memset(&one, 0, sizeof one);
                    unsigned long length = 0;
                    one.buffer_type = MYSQL_TYPE_STRING;
                    one.buffer = whole.data();
                    one.buffer_length = static_cast<unsigned long>(whole.size());
                    one.length = &length;
                    // Re-reads column i of the current row from offset 0, so it has to happen
                    // before the next fetch moves on.
                    if (mysql_stmt_fetch_column(stmt.get(), &one, i, 0) != 0)
                        throwStmtError(connection, stmt);
                    cells.emplace_back(std::move(whole));
                } else {
                    // Built from pointer and length, so blobs with zero bytes are kept whole and
                    // no terminator is needed.
                    cells.emplace_back(std::string(texts[i].data(), lengths[i]));
                }
                break;
            }
        }
        rows.emplace_back(columns, std::move(cells));
    }
    // Releases this result set so that run can move on to the next one of the same statement.
    mysql_stmt_free_result(stmt.get());
    return DbResult(columns, std::move(rows));
}

} // namespace

DbColumns::DbColumns(std::vector<std::string> names) : m_names(std::move(names)) {}

// Searches from the left, so when a join returns the same column name twice the first one wins;
// the later one is reachable by index.
int DbColumns::indexOf(std::string_view name) const
{
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (core::sameTextIgnoringCase(m_names[i], name))
            return static_cast<int>(i);
    }
    return -1;
}

DbRow::DbRow(std::shared_ptr<const DbColumns> columns, std::vector<DbValue> cells)
    : m_columns(std::move(columns)), m_cells(std::move(cells))
{
}

const DbValue &DbRow::operator[](size_t index) const
{
    if (index >= m_cells.size())
        throw DbError("Field index " + std::to_string(index) + " out of range");
    return m_cells[index];
}

const DbValue &DbRow::operator[](std::string_view name) const
{
    const int index = m_columns->indexOf(name);
    if (index < 0)
        throw DbError("Field '" + std::string(name) + "' not found");
    return m_cells[static_cast<size_t>(index)];
}

// Starts with an empty column list, not a null pointer, so columns and columnIndex work on a
// default result without a check.
DbResult::DbResult() : m_columns(std::make_shared<const DbColumns>(std::vector<std::string>())) {}

DbResult::DbResult(std::shared_ptr<const DbColumns> columns, std::vector<DbRow> rows)
    : m_columns(std::move(columns)), m_rows(std::move(rows))
{
}

const DbRow &DbResult::operator[](size_t index) const
{
    if (index >= m_rows.size())
        throw DbError("Row " + std::to_string(index) + " out of range");
    return m_rows[index];
}

DbQuery::DbQuery(DbConnection &connection) : m_connection(connection) {}

DbResult DbQuery::open(std::string_view sql, const std::vector<DbValue> &params)
{
    return run(sql, params);
}

uint64_t DbQuery::exec(std::string_view sql, const std::vector<DbValue> &params)
{
    run(sql, params);
    return m_affectedRows;
}

// OUT values come back through session variables. With two inputs and one output the text is CALL
// p(?, ?, @hzn_out0), and a second statement then selects @hzn_out0 under the output's name. Both
// must run on the same connection, because the variables belong to its session.
DbCallResult DbQuery::call(std::string_view procedure, const std::vector<DbValue> &in,
                           const std::vector<std::string> &outNames)
{
    if (!isPlainIdentifier(procedure))
        throw DbError("invalid procedure name");
    std::string sql = "CALL " + std::string(procedure) + "(";
    for (size_t i = 0; i < in.size(); ++i)
        sql += i == 0 ? "?" : ", ?";
    for (size_t i = 0; i < outNames.size(); ++i) {
        // The name becomes a column alias in the SELECT, where a dot would not be valid.
        if (!isPlainIdentifier(outNames[i]) || outNames[i].find('.') != std::string::npos)
            throw DbError("invalid output name");
        // The comma is left out just for the first output of a call without inputs, which would
        // otherwise read CALL p(, @hzn_out0).
        sql += (in.empty() && i == 0) ? "" : ", ";
        sql += "@hzn_out" + std::to_string(i);
    }
    sql += ")";

    DbCallResult result;
    result.rows = run(sql, in);
    if (!outNames.empty()) {
        std::string select = "SELECT ";
        for (size_t i = 0; i < outNames.size(); ++i) {
            if (i > 0)
                select += ", ";
            select += "@hzn_out" + std::to_string(i) + " AS " + outNames[i];
        }
        // The SELECT goes through run as well and overwrites the count, so the CALL's own count is
        // saved around it.
        const uint64_t affected = m_affectedRows;
        result.outputs = run(select, {});
        m_affectedRows = affected;
    }
    return result;
}

DbResult DbQuery::run(std::string_view sql, const std::vector<DbValue> &params)
{
    // Cleared before anything can throw, so that a failed statement does not leave the previous
    // one's numbers behind.
    m_affectedRows = 0;
    m_lastInsertId = 0;
    MYSQL *mysql = m_connection.handle();
    if (mysql == nullptr)
        throw DbError("Connection " + m_connection.name() + " is not open");

    StmtPtr stmt(mysql_stmt_init(mysql));
    if (!stmt)
        throw DbError("out of memory for a statement");
    if (mysql_stmt_prepare(stmt.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        throwStmtError(m_connection, stmt);
    // Checked before binding because the connector reads as many binds as the statement has
    // placeholders, whatever the size of the array. The statement is closed by its owner when this
    // throws.
    if (mysql_stmt_param_count(stmt.get()) != params.size())
        throw DbError("statement expects " + std::to_string(mysql_stmt_param_count(stmt.get())) + " parameters, " +
                      std::to_string(params.size()) + " given");

    ParamBinding binding(params);
    if (!params.empty() && mysql_stmt_bind_param(stmt.get(), binding.binds.data()) != 0)
        throwStmtError(m_connection, stmt);
    // Must be set before the result is stored; readResultSet sizes its text buffers from the
    // lengths it yields.
    const my_bool updateMaxLength = 1;
    mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
    if (mysql_stmt_execute(stmt.get()) != 0)
        throwStmtError(m_connection, stmt);
    m_affectedRows = mysql_stmt_affected_rows(stmt.get());
    // The connector reports all bits set for a statement that returns rows not yet stored, such as
    // a SELECT. That counts as 0 here.
    if (m_affectedRows == static_cast<uint64_t>(-1))
        m_affectedRows = 0;
    m_lastInsertId = mysql_stmt_insert_id(stmt.get());

    DbResult first;
    bool haveFirst = false;
    for (;;) {
        // A status without columns has a field count of 0 and nothing to read. Result sets after
        // the first are read too but discarded.
        if (mysql_stmt_field_count(stmt.get()) > 0) {
            DbResult rows = readResultSet(m_connection, stmt);
            if (!haveFirst) {
                first = std::move(rows);
                haveFirst = true;
            }
        }
        // A CALL answers with its result sets and then a status; drain them all.
        if (!mysql_stmt_more_results(stmt.get()))
            break;
        // 0 means another result is ready, a positive value an error and a negative one the end.
        // Stopping early would leave replies pending and make the next statement on this
        // connection fail.
        const int rc = mysql_stmt_next_result(stmt.get());
        if (rc > 0)
            throwStmtError(m_connection, stmt);
        if (rc < 0)
            break;
    }
    return first;
}

} // namespace storage
