// DbQuery: prepared statements with bound parameters on a DbConnection, results read
// into memory (DbResult of DbRow), affected rows, and stored-procedure calls.
// Same thread rule as the connection it runs on.
//
// Statements are code constants with '?' placeholders; every value travels as a bound
// parameter (DbValue). There is no way to splice a value into the statement text.
// Failures throw DbError; the data module catches them at each operation's edge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db_value.h"

namespace storage {

class DbConnection;

// Column names of a result, shared by its rows.
class DbColumns
{
public:
    explicit DbColumns(std::vector<std::string> names);
    const std::vector<std::string> &names() const { return m_names; }
    size_t size() const { return m_names.size(); }
    // Index of a column by name, ignoring ASCII case; -1 when absent.
    int indexOf(std::string_view name) const;

private:
    std::vector<std::string> m_names;
};

class DbRow
{
public:
    DbRow(std::shared_ptr<const DbColumns> columns, std::vector<DbValue> cells);

    size_t size() const { return m_cells.size(); }
    // Throws DbError for an index or name that the result does not have.
    const DbValue &operator[](size_t index) const;
    const DbValue &operator[](std::string_view name) const;
    bool has(std::string_view name) const { return m_columns->indexOf(name) >= 0; }

private:
    std::shared_ptr<const DbColumns> m_columns;
    std::vector<DbValue> m_cells;
};

class DbResult
{
public:
    DbResult();
    DbResult(std::shared_ptr<const DbColumns> columns, std::vector<DbRow> rows);

    const std::vector<std::string> &columns() const { return m_columns->names(); }
    int columnIndex(std::string_view name) const { return m_columns->indexOf(name); }
    size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    const DbRow &operator[](size_t index) const;
    std::vector<DbRow>::const_iterator begin() const { return m_rows.begin(); }
    std::vector<DbRow>::const_iterator end() const { return m_rows.end(); }

private:
    std::shared_ptr<const DbColumns> m_columns;
    std::vector<DbRow> m_rows;
};

struct DbCallResult
{
    DbResult rows;    // the procedure's first result set, empty when it returns none
    DbResult outputs; // one row of the OUT parameters, under the names given
};

class DbQuery
{
public:
    explicit DbQuery(DbConnection &connection);

    // Runs a statement and returns its rows (an empty result for a statement without rows).
    DbResult open(std::string_view sql, const std::vector<DbValue> &params = {});
    // Runs a statement; returns the affected rows (as the server counts them: an
    // INSERT ... ON DUPLICATE KEY UPDATE gives 1 for an insert, 2 for a changed row, 0
    // for an unchanged one).
    uint64_t exec(std::string_view sql, const std::vector<DbValue> &params = {});
    // CALL procedure(in..., out...) with the IN values bound and the OUT parameters
    // read back under outNames. procedure must be a plain identifier.
    DbCallResult call(std::string_view procedure, const std::vector<DbValue> &in,
                      const std::vector<std::string> &outNames = {});

    uint64_t affectedRows() const { return m_affectedRows; }
    uint64_t lastInsertId() const { return m_lastInsertId; }

private:
    DbResult run(std::string_view sql, const std::vector<DbValue> &params);

    DbConnection &m_connection;
    uint64_t m_affectedRows = 0;
    uint64_t m_lastInsertId = 0;
};

} // namespace storage
