// The table download from the cloud's table service: TableDownload with DownloadCloudTables,
// SaveTableReplaceInto, DownloadShopTables and DownloadMemberTables, the request query
// BuildGetTableQuery and the table groups of a shop download.
// Window thread: the HTTP post is synchronous and the statements run on the connection
// given (the data module's ConnMain); the shop slot is copied under the data lock.
//
// Design note: names from the cloud.
// - The table and column names of a reply end up in a REPLACE statement, so they are
//   checked before any SQL is written: a table name must be a plain identifier (letters,
//   digits, "_", at most 64) naming a base table of the current database
//   (information_schema.TABLES), and every field name a column of that table
//   (information_schema.COLUMNS, letter case ignored). Anything else refuses the whole
//   table with one log line; the names written are the schema's own spelling, quoted.
// - Values are bound parameters; an empty value is NULL. A table of many rows is written
//   in statements of at most 65,535 parameters inside one transaction.
// - The reply is parsed as JSON, whose reader decodes every "\u" escape into UTF-8; the
//   text is not unescaped before parsing, which an escaped quote inside a value would break.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json_object_map.h"
#include "core/json_table.h"
#include "core/startup_params.h"

namespace core {
class ICloudHttp;
struct SharedTables;
struct TShopConfig;
} // namespace core

namespace storage {

class DbConnection;

namespace tablekey {
inline constexpr core::InstallKey TABLE_API_KEY{"Cloud", "TableApiKey", "7b3e9f01c6d2a8540f9e3b7c16a2d05e"}; // secret
} // namespace tablekey

constexpr const char *GET_TABLE_PATH = "/admin/get-table";
constexpr int SHOP_TABLE_GROUPS = 5;
constexpr size_t MAX_TABLES_PER_REQUEST = 5;

// The tables of group 1..5 of a shop download; empty for another number.
const std::vector<std::string> &shopTableGroup(int group);

// The query of a request (after "?"): key, radar_id, access_token, uuid, one "tables[]"
// per name in order, and date_fr when dateFrom is not empty. Values are percent-encoded
// (all but letters, digits and "-._~").
std::string BuildGetTableQuery(const std::string &apiKey, const core::TShopConfig &shop,
                               const std::vector<std::string> &tableNames, const std::string &dateFrom);

class TableDownload
{
public:
    TableDownload(core::SharedTables &tables, DbConnection &connection, core::ICloudHttp &http,
                  std::string cloudApiHost, std::string apiKey);

    // The 100 ms waits between the groups; not owned, must outlive this object. The system
    // clock until set; tests pass one that does not sleep.
    void setClock(core::Clock &clock) { m_clock = &clock; }

    // One request for the non-empty names (at most five; more are left out, logged) and the
    // storage of each table the reply holds. wholeTables false asks for today's changes.
    // True when the reply was read.
    bool DownloadCloudTables(int32_t slot, const std::vector<std::string> &tableNames, bool wholeTables);

    // Writes the table's records into the local table tableName (design note). The number
    // of rows written; 0 when the table is closed or empty; -1 when refused or failed.
    int64_t SaveTableReplaceInto(const std::string &tableName, const core::MemoryTable &table);

    // allGroups: groups 1 to 5; otherwise group 2 only. The slot's device goods and ticket
    // categories are deleted in the transaction that stores group 2's rows, once the reply
    // is read and holds that table (a failed download keeps the old rows).
    void DownloadShopTables(bool allGroups, int32_t slot);

    // Downloads nothing.
    void DownloadMemberTables(int32_t memberId, int32_t slot);

private:
    // Called with the reply's d before anything is stored; false stores nothing.
    using BeforeStore = std::function<bool(const core::Json &d)>;
    bool downloadTables(int32_t slot, const std::vector<std::string> &tableNames, bool wholeTables,
                        const BeforeStore &beforeStore);

    // The schema's spelling of the table and its columns for the fields; false (logged)
    // when a name is unknown.
    bool checkNames(const std::string &tableName, const core::MemoryTable &table, std::string &schemaTable,
                    std::vector<std::string> &schemaColumns);
    void storeTableValue(const std::string &tableName, const std::string &text, bool objectForm);

    core::SharedTables &m_tables;
    DbConnection &m_connection;
    core::ICloudHttp &m_http;
    std::string m_cloudApiHost;
    std::string m_apiKey;
    core::Clock *m_clock;
    bool m_outerTransaction = false; // SaveTableReplaceInto runs inside the caller's transaction
    bool m_outerFailed = false;
};

} // namespace storage
