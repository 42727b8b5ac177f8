// TdmMySQLQY: the card tap mysql_incard (the card loaded into the member cache, then a
// card-in booking through DevCardIn; the cloud alone decides) and the device log
// SaveDeviceLog, QueueDeviceLog and FlushDeviceLogs (devices_busy_log on ConnCtrl).
// Window thread; both take SharedTables::dataLock.
#include "storage/dm_mysql_qy.h"

#include "core/log.h"
#include "core/member_cache.h"
#include "core/shared_tables.h"

namespace storage {

namespace {

constexpr const char *INSERT_DEVICE_LOG =
    "INSERT INTO devices_busy_log (reader_no, datime, log_type, log_value, reader_sn, value_string1, "
    "value_string2, org_id, updated_at) VALUES (?, NOW(), 2, 1, ?, ?, ?, ?, NOW())";
constexpr const char *DEVICE_LOG_MORE_VALUES = ", (?, NOW(), 2, 1, ?, ?, ?, ?, NOW())";

} // namespace

int32_t TdmMySQLQY::mysql_incard(const std::string &cardNo, const std::string &, int32_t memberId, int32_t readerId,
                                 int32_t slot, TransOut &out)
{
    {
        std::lock_guard<core::DataLock> guard(m_tables.dataLock);
        if (!loadedDevice(slot, "mysql_incard"))
            return core::DevCtrlCalls::RESULT_FAILED;
        ++m_tables.MemberCache.MemberCount;
    }
    // The tapped card comes into the member cache first (its query runs outside the lock),
    // so that the booking's balances land in its entry and its later bookings find its
    // member id and counter.
    RefreshMemberFile(cardNo, false);

    TransArgs args;
    args.MemberId = memberId;
    args.ReaderId = readerId;
    args.CardNo = cardNo;
    args.Slot = slot;
    TransOut booked = out;
    const int32_t result = DevCardIn(args, booked);
    out.FeeAmt = booked.FeeAmt;
    out.CoinQty1 = booked.CoinQty1;
    out.CoinQty2 = booked.CoinQty2;
    out.PTicketQty = booked.PTicketQty;
    out.BalanceSort = booked.BalanceSort;
    out.TicketQty = booked.TicketQty;
    return result;
}

int32_t TdmMySQLQY::deviceLogOrgId(const std::string &readerSn)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    int32_t shopSlot = core::FindMachByHexId(m_tables.MachTable, readerSn);
    if (shopSlot < 0 || shopSlot >= static_cast<int32_t>(core::SHOP_TABLE_SIZE))
        shopSlot = 0;
    return m_tables.ShopConfigTable[static_cast<size_t>(shopSlot)].OrgId;
}

void TdmMySQLQY::QueueDeviceLog(const std::string &previousCardNo, const std::string &cardNo,
                                const std::string &readerNo, const std::string &readerSn)
{
    m_queuedDeviceLogs.insert(m_queuedDeviceLogs.end(), {readerNo, readerSn, previousCardNo, cardNo});
    m_queuedDeviceLogOrgs.push_back(deviceLogOrgId(readerSn));
}

bool TdmMySQLQY::FlushDeviceLogs()
{
    if (m_queuedDeviceLogOrgs.empty())
        return true;
    std::vector<DbValue> values;
    values.reserve(m_queuedDeviceLogs.size() + m_queuedDeviceLogOrgs.size());
    std::string sql = INSERT_DEVICE_LOG;
    for (size_t row = 0; row < m_queuedDeviceLogOrgs.size(); ++row) {
        if (row > 0)
            sql += DEVICE_LOG_MORE_VALUES;
        values.insert(values.end(), m_queuedDeviceLogs.begin() + static_cast<std::ptrdiff_t>(row * 4),
                      m_queuedDeviceLogs.begin() + static_cast<std::ptrdiff_t>(row * 4 + 4));
        values.emplace_back(m_queuedDeviceLogOrgs[row]);
    }
    m_queuedDeviceLogs.clear();
    m_queuedDeviceLogOrgs.clear();
    try {
        DbQuery query(ConnCtrl);
        query.exec(sql, values);
        return true;
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Data, std::string("SaveDeviceLog ") + e.what(), true, true, "mmRunLog");
        return false;
    }
}

bool TdmMySQLQY::SaveDeviceLog(const std::string &previousCardNo, const std::string &cardNo, const std::string &,
                               const std::string &readerNo, const std::string &readerSn)
{
    const int32_t orgId = deviceLogOrgId(readerSn);
    // The original let a failed insert reach the frame handler.
    try {
        DbQuery query(ConnCtrl);
        query.exec(INSERT_DEVICE_LOG, {readerNo, readerSn, previousCardNo, cardNo, orgId});
        return true;
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Data, std::string("SaveDeviceLog ") + e.what(), true, true, "mmRunLog");
        return false;
    }
}

} // namespace storage
