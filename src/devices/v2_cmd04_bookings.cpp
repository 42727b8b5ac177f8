// DmCommand4Bookings: beside the data module's bookings (DmBookingForwards), the last POS
// order number of a device read from web_order on the control connection.
#include <exception>

#include "core/log.h"
#include "devices/v2_cmd04_service.h"
#include "storage/db_query.h"
#include "storage/dm_mysql_qy.h"

namespace devices {

namespace {

constexpr const char *NO_ORDER_NO = "000000000000000000000000";

} // namespace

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
