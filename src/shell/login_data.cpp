// StorageLoginDatabase: the login's statements on the data module's main connection.
#include "shell/login_data.h"

#include "storage/db_value.h"
#include "storage/dm_mysql_qy.h"
#include "storage/table_download.h"

namespace shell {

namespace {

// Answers the login's questions about a shop from the local database and creates its seller row
// when needed. Lookups run as parameterised statements on the data module, while cloud tables go
// through the download object. Both objects are held by reference and must outlive this one.
const char *const FIND_SELLER = "SELECT org_id AS master_id, seller_num AS master_no, name AS master_name "
                                "FROM seller_info WHERE seller_num = ? OR seller_num = ? OR seller_num = ? "
                                "OR seller_num = ?";
const char *const FIND_SHOP_KEY =
    "SELECT 1 FROM system_params WHERE param_name = 'CustomerShopKey' AND org_id = ? LIMIT 1";
const char *const FIND_SELLER_OF_ORG = "SELECT 1 FROM seller_info WHERE org_id = ? LIMIT 1";
// The first placeholder is org_topid and the second selects the organisation. If a_org_mstr has no
// row for it, nothing is inserted, and IGNORE skips a row whose key already exists.
const char *const INSERT_SELLER =
    "INSERT IGNORE INTO seller_info (org_id, org_pid, org_topid, org_level, prefix, seller_num, name, seller_key) "
    "SELECT org_id, org_pid, ?, org_level, org_code, org_code, org_cname, org_uuid FROM a_org_mstr WHERE org_id = ?";

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

StorageLoginDatabase::StorageLoginDatabase(storage::TdmMySQLQY &module, storage::TableDownload &download)
    : m_module(module), m_download(download)
{
}

std::optional<SellerShop> StorageLoginDatabase::findSellerShop(const std::array<std::string, 4> &numbers)
{
    // The four numbers are equal alternatives: their order gives no priority when several rows
    // match, and only the first row returned is used.
    const storage::DbResult rows = m_module.OpenSQL(FIND_SELLER, {numbers[0], numbers[1], numbers[2], numbers[3]});
    if (rows.empty())
        return std::nullopt;
    SellerShop shop;
    shop.masterId = rows[0]["master_id"].toInt();
    shop.masterNo = trimmed(rows[0]["master_no"].toText());
    shop.masterName = trimmed(rows[0]["master_name"].toText());
    return shop;
}

bool StorageLoginDatabase::hasCustomerShopKey(int32_t orgId)
{
    // The statement selects a constant, so the presence of a row is the whole answer and the
    // parameter's value is not looked at.
    return !m_module.OpenSQL(FIND_SHOP_KEY, {orgId}).empty();
}

bool StorageLoginDatabase::hasSellerInfo(int32_t orgId)
{
    return !m_module.OpenSQL(FIND_SELLER_OF_ORG, {orgId}).empty();
}

void StorageLoginDatabase::DownloadCloudTables(int32_t slot, const std::vector<std::string> &tableNames)
{
    m_download.DownloadCloudTables(slot, tableNames, true);
}

void StorageLoginDatabase::insertSellerInfo(int32_t orgId, int32_t orgTopId)
{
    // The values follow the placeholders of INSERT_SELLER, which is the reverse of this method's
    // parameter order. Both are integers, so a swap would compile unnoticed.
    m_module.ExecSQL(INSERT_SELLER, {orgTopId, orgId});
}

} // namespace shell
