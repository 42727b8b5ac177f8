// DmCommand4Bookings: the bookings of command 4 forwarded to the data module TdmMySQLQY, and
// the last POS order number of a device read from web_order on the control connection.
#include <exception>

#include "core/log.h"
#include "devices/v2_cmd04_service.h"
#include "storage/db_query.h"
#include "storage/dm_mysql_qy.h"

namespace devices {

namespace {

constexpr const char *NO_ORDER_NO = "000000000000000000000000";

} // namespace

int32_t DmCommand4Bookings::DevCoinExchange(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevCoinExchange(args, out);
}
int32_t DmCommand4Bookings::DevCoinExchangeDiff(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevCoinExchangeDiff(args, out);
}
int32_t DmCommand4Bookings::DevCoinOut(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevCoinOut(args, out);
}
int32_t DmCommand4Bookings::DevPayout(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevPayout(args, out);
}
int32_t DmCommand4Bookings::DevCoinInCached(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevCoinInCached(args, out);
}
int32_t DmCommand4Bookings::DevMobilePayCached(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevMobilePayCached(args, out);
}
int32_t DmCommand4Bookings::DevGoodsSale(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevGoodsSale(args, out);
}
int32_t DmCommand4Bookings::Exec_sp_gate(const storage::GatePassArgs &args, storage::GatePassOut &out)
{
    return m_dm.Exec_sp_gate(args, out);
}
int32_t DmCommand4Bookings::Exec_sp_gate_save(const storage::GatePassArgs &args, storage::GatePassOut &out)
{
    return m_dm.Exec_sp_gate_save(args, out);
}
int32_t DmCommand4Bookings::QueryOrderPayStatus(const core::OrderQueryRequest &request)
{
    return m_dm.QueryOrderPayStatus(request);
}
bool DmCommand4Bookings::SaveDeviceLog(const std::string &previousCardNo, const std::string &cardNo,
                                       const std::string &note, const std::string &readerNo,
                                       const std::string &readerSn)
{
    return m_dm.SaveDeviceLog(previousCardNo, cardNo, note, readerNo, readerSn);
}
std::string DmCommand4Bookings::MapIdCardToCardNo(const std::string &cardText)
{
    return m_dm.MapIdCardToCardNo(cardText);
}

std::string DmCommand4Bookings::GetLastPosOrderNo(const std::string &deviceIdText)
{
    try {
        if (!m_dm.ConnCtrl.isOpen())
            return NO_ORDER_NO;
        storage::DbQuery query(m_dm.ConnCtrl);
        const storage::DbResult rows =
            query.open("SELECT order_no FROM web_order WHERE order_type = '3' AND pos_id = ? "
                       "ORDER BY iden_id DESC LIMIT 1",
                       {deviceIdText});
        if (rows.empty())
            return NO_ORDER_NO;
        const std::string orderNo = rows[0]["order_no"].toText();
        return orderNo.empty() ? NO_ORDER_NO : orderNo;
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Data, std::string("GetLastPosOrderNo ") + e.what(), true, true);
        return NO_ORDER_NO;
    }
}

} // namespace devices
