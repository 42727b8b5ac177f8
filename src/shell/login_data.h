// What the login reads and writes in the shop database: ILoginDatabase (the shop lookup
// of cbbShopExit and the steps of PrepareShopData) and StorageLoginDatabase over the data
// module's main connection and the table download.
// Window thread, like the data module's main connection.
//
// The web-order database step of the first-run preparation (the SQL Server procedure
// TarvoCust.dbo.sp_export_customer_info and its RunCommand) has no counterpart here: this
// system has no SQL Server connection, so the preparation ends after the seller row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace storage {
class TableDownload;
class TdmMySQLQY;
} // namespace storage

namespace shell {

// A seller_info row found by its number.
struct SellerShop
{
    int32_t masterId = 0;   // org_id
    std::string masterNo;   // seller_num
    std::string masterName; // name
};

class ILoginDatabase
{
public:
    virtual ~ILoginDatabase() = default;

    // The first seller_info row whose seller_num is one of the numbers; none when there is
    // none. Throws std::exception on a database error.
    virtual std::optional<SellerShop> findSellerShop(const std::array<std::string, 4> &numbers) = 0;
    // Whether the shop has its "CustomerShopKey" parameter row / a seller_info row.
    // Throw std::exception on a database error.
    virtual bool hasCustomerShopKey(int32_t orgId) = 0;
    virtual bool hasSellerInfo(int32_t orgId) = 0;
    // TfrmCtrlMain.DownloadCloudTables for whole tables; failures are logged there.
    virtual void DownloadCloudTables(int32_t slot, const std::vector<std::string> &tableNames) = 0;
    // The seller_info row of the shop from its a_org_mstr row (insert-ignore), with orgTopId
    // as org_topid; failures are logged and otherwise ignored.
    virtual void insertSellerInfo(int32_t orgId, int32_t orgTopId) = 0;
};

class StorageLoginDatabase : public ILoginDatabase
{
public:
    StorageLoginDatabase(storage::TdmMySQLQY &module, storage::TableDownload &download);

    std::optional<SellerShop> findSellerShop(const std::array<std::string, 4> &numbers) override;
    bool hasCustomerShopKey(int32_t orgId) override;
    bool hasSellerInfo(int32_t orgId) override;
    void DownloadCloudTables(int32_t slot, const std::vector<std::string> &tableNames) override;
    void insertSellerInfo(int32_t orgId, int32_t orgTopId) override;

private:
    storage::TdmMySQLQY &m_module;
    storage::TableDownload &m_download;
};

} // namespace shell
