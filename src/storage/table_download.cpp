// TableDownload: request, reply and storage of the cloud's tables.
#include "storage/table_download.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "core/clock.h"
#include "core/cloud_http_client.h"
#include "core/dev_ctrl_request.h"
#include "core/json_compact_writer.h"
#include "core/log.h"
#include "core/shared_tables.h"
#include "core/utils.h"
#include "storage/db_connection.h"
#include "storage/db_query.h"
#include "storage/db_value.h"

namespace storage {

namespace {

// Fetches named tables from the cloud in one HTTP request and stores each one with REPLACE INTO. A
// request goes from the query builder through the reply parser; each table value found then
// becomes a MemoryTable, whose names are checked against the database schema before SQL is built
// from them. Normally each table is saved in its own transaction. For the device group,
// DownloadShopTables opens one outer transaction, and m_outerTransaction and m_outerFailed tell
// the saves to join it and report database errors back.
constexpr size_t MAX_IDENTIFIER = 64;
// The most placeholders MySQL takes in one prepared statement; larger tables are split over
// several statements.
constexpr size_t MAX_PARAMS_PER_STATEMENT = 65535;
constexpr std::chrono::milliseconds GROUP_WAIT{100};
constexpr const char *MEMO = "mmDebug";

// Both deletes find the shop's devices through c_org_dev, so they work on the device rows as they
// stand before the reply's rows are stored.
const char *const DELETE_DEVICE_GOODS =
    "delete from c_org_dev_goods where dev_id in (select dev_id from c_org_dev where org_id=?)";
const char *const DELETE_DEVICE_TICKET_CATS =
    "delete from c_org_dev_ticket_cat where dev_id in (select dev_id from c_org_dev where org_id=?)";
// DATABASE() limits the search to the connected schema, and the BASE TABLE condition keeps views
// from being written to.
const char *const SCHEMA_TABLE = "SELECT TABLE_NAME FROM information_schema.TABLES "
                                 "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND TABLE_TYPE = 'BASE TABLE'";
const char *const SCHEMA_COLUMNS = "SELECT COLUMN_NAME FROM information_schema.COLUMNS "
                                   "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";

void memo(const std::string &text, bool error = false)
{
    core::WriteLog(core::LogKind::Cloud, text, true, error, MEMO);
}

// "hh:nn:ss" or with ".zzz" of the local wall clock.
std::string clockText(bool milliseconds)
{
    const DateTimeFields f = dateTimeToFields(core::NowDateTime());
    char text[16];
    if (milliseconds)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", f.hour, f.minute, f.second, f.millisecond);
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", f.hour, f.minute, f.second);
    return text;
}

// The local date as yyyy-mm-dd, sent as the starting date when a caller does not want whole
// tables.
std::string todayText()
{
    const DateTimeFields f = dateTimeToFields(core::NowDateTime());
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", f.year, f.month, f.day);
    return text;
}

// Letters, digits and - . _ ~ pass unchanged and each other byte becomes % with two hex digits: "a
// b" gives "a%20b". UTF-8 text is encoded byte by byte.
std::string percentEncode(const std::string &value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        // A plain char may be negative for bytes from 0x80 up, which would break both isalnum and
        // the table index; as unsigned, 0xE7 gives "%E7".
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

// Table names are held to ASCII-style identifiers of at most 64 characters, MySQL's limit, before
// the schema is even asked.
bool isPlainIdentifier(const std::string &name)
{
    return !name.empty() && name.size() <= MAX_IDENTIFIER && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// Doubling a backtick keeps it inside the quoted name: a`b becomes `a``b`.
std::string quotedIdentifier(const std::string &name)
{
    std::string out = "`";
    for (const char c : name) {
        out += c;
        if (c == '`')
            out += '`';
    }
    return out + "`";
}

std::string trimmedStart(const std::string &text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    return text.substr(i);
}

// Serves the log line only. It leaves out the API key and access token that the real query
// carries.
std::string joinedTables(const std::vector<std::string> &names)
{
    std::string out;
    for (const auto &name : names)
        out += (out.empty() ? "tables[]=" : "&tables[]=") + name;
    return out;
}

} // namespace

const std::vector<std::string> &shopTableGroup(int group)
{
    static const std::vector<std::vector<std::string>> groups{
        {"com_dev_type", "com_user", "a_org_mstr", "a_org_profile"},
        {"c_org_dev", "c_org_dev_reader", "c_org_dev_goods", "c_org_dev_ticket_cat"},
        {"com1_member_type", "com1_ticket_cat"},
        {"com1_dev_mod", "com1_goods", "com1_goods_a1", "com1_goods_a1_price"},
        {"b_org_goods", "com1_goods_limit", "com1_goods_timeout", "com1_goods_timeout_holiday"},
    };
    // Static because the function returns a reference; an unknown group number yields this empty
    // list, which downloadTables turns down.
    static const std::vector<std::string> none;
    if (group < 1 || group > SHOP_TABLE_GROUPS)
        return none;
    return groups[static_cast<size_t>(group - 1)];
}

// Each value is encoded by itself while the separators and the brackets of tables[] stay literal.
// An empty dateFrom leaves out date_fr, which is how whole tables are requested.
std::string BuildGetTableQuery(const std::string &apiKey, const core::TShopConfig &shop,
                               const std::vector<std::string> &tableNames, const std::string &dateFrom)
{
    std::string query = "key=" + percentEncode(apiKey);
    query += "&radar_id=" + std::to_string(shop.DevId);
    query += "&access_token=" + percentEncode(shop.AccessToken);
    query += "&uuid=" + percentEncode(shop.ShopUuid);
    for (const auto &name : tableNames)
        query += "&tables[]=" + percentEncode(name);
    if (!dateFrom.empty())
        query += "&date_fr=" + percentEncode(dateFrom);
    return query;
}

TableDownload::TableDownload(core::SharedTables &tables, DbConnection &connection, core::ICloudHttp &http,
                             std::string cloudApiHost, std::string apiKey)
    : m_tables(tables)
    , m_connection(connection)
    , m_http(http)
    , m_cloudApiHost(std::move(cloudApiHost))
    , m_apiKey(std::move(apiKey))
    , m_clock(&core::systemClock())
{
}

bool TableDownload::DownloadCloudTables(int32_t slot, const std::vector<std::string> &tableNames, bool wholeTables)
{
    return downloadTables(slot, tableNames, wholeTables, {});
}

// Returns true once a usable reply has been worked through, even if saving a table failed; such
// failures go to the log. beforeStore runs once, after the reply is parsed and before the first
// save, and can stop the storing by returning false.
bool TableDownload::downloadTables(int32_t slot, const std::vector<std::string> &tableNames, bool wholeTables,
                                   const BeforeStore &beforeStore)
{
    if (slot < 0 || slot >= core::SHOP_SLOTS_USED)
        return false;
    std::vector<std::string> names;
    for (const auto &name : tableNames)
        if (!name.empty())
            names.push_back(name);
    if (names.size() > MAX_TABLES_PER_REQUEST) {
        memo("Download Web\r\nmore than 5 tables in one request; the rest is left out", true);
        // Keeps the first names in the caller's order, counted after empty ones were dropped.
        names.resize(MAX_TABLES_PER_REQUEST);
    }
    if (names.empty())
        return false;
    core::TShopConfig shop;
    {
        // The record is copied so that the HTTP call below runs without the lock; otherwise a slow
        // reply would block the other threads that need the shared tables.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        shop = m_tables.ShopConfigTable[static_cast<size_t>(slot)];
    }
    const std::string query = BuildGetTableQuery(m_apiKey, shop, names, wholeTables ? std::string() : todayText());

    memo("");
    memo(std::string(GET_TABLE_PATH) + "?" + joinedTables(names) + " --begin=" + clockText(true));
    const std::string reply =
        m_http.SendMassageHttp(core::CloudApiUrl(m_cloudApiHost, std::string(GET_TABLE_PATH) + "?" + query), "");
    memo("----end=" + clockText(true));

    // rfind with position 0 tests only the start of the text, so this is a prefix check.
    if (reply.rfind(core::ICloudHttp::FAILURE_PREFIX, 0) == 0) {
        memo("Download Web\r\n" + reply, true);
        return false;
    }
    const auto parsed = core::ParseDevCtrlReply(reply);
    if (!parsed) {
        memo("Download Web\r\nthe reply is not a JSON object", true);
        return false;
    }
    const auto data = core::replyData(*parsed);
    if (!data) {
        memo("Download Web\r\nthe reply has no member d", true);
        return false;
    }
    if (beforeStore && !beforeStore(*data))
        return false;
    for (const auto &name : names) {
        const core::Json *value = core::jsonGet(*data, name);
        // A table that the reply does not mention is skipped; one present with null or another
        // unusable value reaches the last branch, which logs zero records and writes nothing.
        if (value == nullptr)
            continue;
        // A table may come as a JSON value or as a string holding JSON. Values are written back to
        // text so both go through the same parsers, and the first character after blanks tells
        // object from array.
        if (value->is_object())
            storeTableValue(name, core::writeCompactJson(*value), true);
        else if (value->is_array())
            storeTableValue(name, core::writeCompactJson(*value), false);
        else if (value->is_string() && trimmedStart(value->get<std::string>()).rfind('{', 0) == 0)
            storeTableValue(name, value->get<std::string>(), true);
        else if (value->is_string() && trimmedStart(value->get<std::string>()).rfind('[', 0) == 0)
            storeTableValue(name, value->get<std::string>(), false);
        else
            SaveTableReplaceInto(name, core::MemoryTable());
    }
    return true;
}

// Picks the parser by form. A parse failure is logged here and the save step still runs, so the
// log shows a begin and end line for the table.
void TableDownload::storeTableValue(const std::string &tableName, const std::string &text, bool objectForm)
{
    core::MemoryTable table;
    const bool filled = objectForm ? core::JsonObjectToTable(text, table) : core::JsonDocToTable(text, table);
    if (!filled)
        memo("Download Web\r\n" + tableName + ": the rows could not be read", true);
    SaveTableReplaceInto(tableName, table);
}

// Fills schemaColumns in the order of table.fields(), one entry per field, because the caller
// binds the cells by position. One unknown column refuses the whole table.
bool TableDownload::checkNames(const std::string &tableName, const core::MemoryTable &table, std::string &schemaTable,
                               std::vector<std::string> &schemaColumns)
{
    if (!isPlainIdentifier(tableName)) {
        memo("Download " + tableName + " refused: not a table name", true);
        return false;
    }
    DbQuery query(m_connection);
    const DbResult tables = query.open(SCHEMA_TABLE, {tableName});
    if (tables.empty()) {
        memo("Download " + tableName + " refused: no such table", true);
        return false;
    }
    // From here on the database's own spelling is used for the table, and below for its columns,
    // so the SQL does not carry the reply's names.
    schemaTable = tables[0][0].toText();
    std::vector<std::string> columns;
    for (const auto &row : query.open(SCHEMA_COLUMNS, {schemaTable}))
        columns.push_back(row[0].toText());
    schemaColumns.clear();
    for (const auto &field : table.fields()) {
        const auto column = std::find_if(columns.begin(), columns.end(), [&](const std::string &name) {
            return core::sameTextIgnoringCase(name, field.name);
        });
        if (column == columns.end()) {
            memo("Download " + tableName + " refused: no column " + field.name, true);
            return false;
        }
        schemaColumns.push_back(*column);
    }
    return true;
}

// Returns the number of records sent, 0 when there was nothing to store, or -1 when the names were
// refused or a DbError occurred.
int64_t TableDownload::SaveTableReplaceInto(const std::string &tableName, const core::MemoryTable &table)
{
    memo("--save begin=" + clockText(false) + " Download " + tableName);
    int64_t written = 0;
    // Also guarantees at least one column, so the division that sizes the statements below cannot
    // be by zero.
    if (!table.isOpen() || table.records().empty() || table.fields().empty()) {
        memo("--Record=0 ");
    } else {
        std::string statement; // the head of the statement that failed, for the log
        try {
            std::string schemaTable;
            std::vector<std::string> columns;
            if (!checkNames(tableName, table, schemaTable, columns)) {
                written = -1;
            } else {
                std::string head = "REPLACE INTO " + quotedIdentifier(schemaTable) + " (";
                std::string row = "(";
                for (size_t i = 0; i < columns.size(); ++i) {
                    head += (i ? "," : "") + quotedIdentifier(columns[i]);
                    row += i ? ",?" : "?";
                }
                head += ") VALUES ";
                row += ")";
                // With 10 columns, 65535 / 10 gives 6553 rows, so 20000 records take four
                // statements, the last with 341 rows.
                const size_t rowsPerStatement = std::max<size_t>(1, MAX_PARAMS_PER_STATEMENT / columns.size());
                DbQuery query(m_connection);
                // START TRANSACTION would implicitly commit a transaction already open on the
                // connection, so inside the outer one it must be left out, and COMMIT and ROLLBACK
                // with it.
                if (!m_outerTransaction)
                    query.exec("START TRANSACTION");
                try {
                    const auto &records = table.records();
                    for (size_t first = 0; first < records.size(); first += rowsPerStatement) {
                        const size_t last = std::min(records.size(), first + rowsPerStatement);
                        // Kept for the log in place of the full SQL, which could run to thousands
                        // of placeholder groups.
                        statement = head + row + ",...";
                        std::string sql = head;
                        std::vector<DbValue> params;
                        params.reserve((last - first) * columns.size());
                        for (size_t r = first; r < last; ++r) {
                            sql += (r == first ? "" : ",") + row;
                            // Cells follow the field order that checkNames used for the columns. A
                            // cell without a value is bound as a default DbValue.
                            for (const auto &cell : records[r])
                                params.push_back(cell ? DbValue(*cell) : DbValue());
                        }
                        query.exec(sql, params);
                    }
                    if (!m_outerTransaction)
                        query.exec("COMMIT");
                } catch (...) {
                    // All statements of one table succeed or fail together here. An error in
                    // ROLLBACK is swallowed so that the rethrow passes on the original error, the
                    // one worth logging.
                    if (!m_outerTransaction) {
                        try {
                            query.exec("ROLLBACK");
                        } catch (const DbError &) {
                        }
                    }
                    throw;
                }
                // Counted from the records, since the affected rows of REPLACE also include the
                // old rows it deletes.
                written = static_cast<int64_t>(table.records().size());
                memo("    record=" + std::to_string(written));
            }
        } catch (const DbError &e) {
            memo(std::string(e.what()) + "\r\n" + statement, true);
            written = -1;
            // Inside an outer transaction this is how the error reaches DownloadShopTables, which
            // then rolls back the whole group, deletes included.
            m_outerFailed = true;
        }
    }
    memo("----save end=" + clockText(false) + " ");
    return written;
}

// Device tables (group 2) are fetched on each call with a valid slot; the other groups only with
// allGroups, in ascending order with a short pause between requests.
void TableDownload::DownloadShopTables(bool allGroups, int32_t slot)
{
    if (slot < 0 || slot >= core::SHOP_SLOTS_USED)
        return;
    if (allGroups)
        DownloadCloudTables(slot, shopTableGroup(1), true);
    int32_t orgId = 0;
    {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        orgId = m_tables.ShopConfigTable[static_cast<size_t>(slot)].OrgId;
    }
    m_clock->pause(GROUP_WAIT);
    // The slot's device goods and ticket categories are replaced only by rows in hand: the
    // old rows go in the transaction that stores the new ones, and only for a table the
    // reply holds; a failed request or store leaves them as they were.
    DbQuery query(m_connection);
    // Stays false when the request fails before the callback or START TRANSACTION throws; then
    // there is nothing to commit or roll back.
    bool begun = false;
    // Cleared because a save in group 1 may have set it, and that error must not roll back the
    // device tables.
    m_outerFailed = false;
    downloadTables(slot, shopTableGroup(2), true, [&](const core::Json &d) {
        try {
            query.exec("START TRANSACTION");
            begun = true;
            // Set only after the transaction is open; the saves that follow the callback then join
            // it.
            m_outerTransaction = true;
            if (core::jsonGet(d, "c_org_dev_goods"))
                query.exec(DELETE_DEVICE_GOODS, {orgId});
            if (core::jsonGet(d, "c_org_dev_ticket_cat"))
                query.exec(DELETE_DEVICE_TICKET_CATS, {orgId});
            return true;
        } catch (const DbError &e) {
            core::WriteLog(core::LogKind::Data, std::string("DownloadShopTables ") + e.what(), true, true);
            // Returning false stops the storing, and if a delete failed after the transaction
            // began, this flag turns the closing step into a ROLLBACK.
            m_outerFailed = true;
            return false;
        }
    });
    // Has to be reset before the later groups, whose saves would otherwise run without a
    // transaction of their own.
    m_outerTransaction = false;
    if (begun) {
        try {
            query.exec(m_outerFailed ? "ROLLBACK" : "COMMIT");
        } catch (const DbError &e) {
            core::WriteLog(core::LogKind::Data, std::string("DownloadShopTables ") + e.what(), true, true);
        }
    }
    if (!allGroups)
        return;
    for (int group = 3; group <= SHOP_TABLE_GROUPS; ++group) {
        m_clock->pause(GROUP_WAIT);
        DownloadCloudTables(slot, shopTableGroup(group), true);
    }
}

void TableDownload::DownloadMemberTables(int32_t, int32_t) {}

} // namespace storage
