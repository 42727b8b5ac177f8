// TdmMySQLQY: the device lists of the main window (LoadListMqttSN2MachSN, GetAllDeviceInfo),
// the clean-up before a load (ResetUnuseDeviceAddr, sp_timer_Set_device_goods) and the
// member price (DB_Get_device_memberpriceQY). Window thread, on ConnMain.
//
// A list's order comes from a grid's column title. It is checked against the columns the
// statement can order by and written from our own spelling of the column, so no text of
// the caller reaches the statement.
#include "storage/dm_mysql_qy.h"

#include "core/log.h"
#include "core/shared_tables.h"
#include "storage/sql_order.h"

namespace storage {

namespace {

// The text ends at ORDER BY, so a clause must be appended before it can run. The half-open day
// range keeps 23:59:59 of today and drops 00:00:00 of tomorrow.
constexpr const char *SELECT_MQTT_SN = "SELECT remark AS MqttSN, reader_sn AS MachSN, reader_no AS MachNO, datime "
                                       "FROM devices_busy_status "
                                       "WHERE datime >= CURDATE() AND datime < CURDATE() + INTERVAL 1 DAY "
                                       "ORDER BY ";
constexpr const char *MQTT_SN_DEFAULT_ORDER = "MqttSN, datime DESC";

constexpr const char *SELECT_ALL_DEVICES =
    "SELECT reader_no AS mach_no, reader_name AS mach_name, reader_ipaddr AS device_addr, "
    "reader_sn AS head_serid, reader_active, signal_out AS CoinSignal, price1, price2, price3, price4, price5, "
    "device_class_no AS mb_type, in_coin_speed AS mb_ver, out_ticket_speed, NOW() AS activetime, "
    "ctrl_type AS Ctype, display_angle AS DisplayAngle, remark, btn2_enable, btn2_multi, btn2_bonus, auto_credit "
    "FROM vw_x_device_list WHERE org_id = ? AND reader_no <> '' ORDER BY ";
constexpr const char *ALL_DEVICES_DEFAULT_ORDER = "reader_sn";

// Repeating the statement is harmless, as '9999' is not in the IN list.
constexpr const char *RESET_UNUSED_ADDR =
    "UPDATE devices_info_reader SET reader_ipaddr = '9999' WHERE reader_ipaddr IN ('000', '999')";

// Label and error are joined without a separator, so the labels carry their own trailing space.
// LogErrorCount is left to the callers, which raise it for exceptions but not for a rejected
// order.
void logListError(const char *label, const std::string &error)
{
    core::WriteLog(core::LogKind::Data, std::string(label) + error, true, true, "mmRunLog");
}

} // namespace

void TdmMySQLQY::LoadListMqttSN2MachSN(const std::string &order)
{
    // Returns before the list is replaced, so with a closed connection the rows of the previous
    // load stay in place.
    if (!ConnMain.isOpen())
        return;
    // From here on the old rows are gone: a rejected order or a failed query leaves the fresh
    // list, and open is set to true only once the rows are in.
    qryMqttMach = DeviceList();
    std::string clause = MQTT_SN_DEFAULT_ORDER;
    // An empty order skips the check and keeps the default clause. The accepted names cover the
    // result's aliases and the source columns, so both MqttSN and remark are listed.
    if (!order.empty() &&
        !buildOrderClause(order, {"MqttSN", "MachSN", "MachNO", "datime", "remark", "reader_sn", "reader_no"},
                          clause)) {
        logListError("LoadListMqttSN2MachSN ", "Unknown order \"" + order + "\"");
        return;
    }
    try {
        DbQuery query(ConnMain);
        qryMqttMach.rows = query.open(std::string(SELECT_MQTT_SN) + clause);
        qryMqttMach.open = true;
    } catch (const std::exception &e) {
        ++LogErrorCount;
        logListError("LoadListMqttSN2MachSN ", e.what());
    }
}

// Two independent steps, the address update and then one procedure call per configured shop. A
// database error in the first is logged and counted, and the second still runs.
void TdmMySQLQY::ResetUnuseDeviceAddr()
{
    if (!ConnMain.isOpen())
        return;
    try {
        DbQuery query(ConnMain);
        query.exec(RESET_UNUSED_ADDR);
    } catch (const std::exception &e) {
        ++LogErrorCount;
        logListError("ResetUnuseDeviceAddr ", e.what());
    }
    for (int slot = 0; slot < core::SHOP_SLOTS_USED; ++slot) {
        const core::TShopConfig &shop = m_tables.ShopConfigTable[static_cast<size_t>(slot)];
        if (shop.OrgId <= 0 || shop.ShopCode.empty())
            continue;
        // The try block sits inside the loop so that an error for one shop is logged and the next
        // shop still gets its call.
        try {
            DbQuery query(ConnMain);
            query.call("sp_timer_Set_device_goods", {shop.ShopCode});
        } catch (const std::exception &e) {
            ++LogErrorCount;
            logListError("sp_timer_Set_device_goods ", e.what());
        }
    }
}

void TdmMySQLQY::GetAllDeviceInfo(const std::string &order)
{
    if (!ConnMain.isOpen())
        return;
    qryAllDevice = DeviceList();
    std::string clause;
    // Unlike in the MQTT list, the default goes through the same check as a caller's order, so
    // reader_sn must stay among the accepted columns or a call with an empty order would be
    // rejected.
    const std::string wanted = order.empty() ? std::string(ALL_DEVICES_DEFAULT_ORDER) : order;
    // The result's names and the view's columns behind them.
    if (!buildOrderClause(wanted,
                          {"mach_no",      "mach_name",    "device_addr",     "head_serid",       "reader_active",
                           "CoinSignal",   "price1",       "price2",          "price3",           "price4",
                           "price5",       "mb_type",      "mb_ver",          "out_ticket_speed", "activetime",
                           "Ctype",        "DisplayAngle", "remark",          "btn2_enable",      "btn2_multi",
                           "btn2_bonus",   "auto_credit",  "reader_no",       "reader_name",      "reader_ipaddr",
                           "reader_sn",    "signal_out",   "device_class_no", "in_coin_speed",    "ctrl_type",
                           "display_angle"},
                          clause)) {
        logListError("GetAllDeviceInfo ", "Unknown order \"" + order + "\"");
        return;
    }
    try {
        DbQuery query(ConnMain);
        // The list covers only the shop in slot 0, whose OrgId is bound to the single placeholder.
        qryAllDevice.rows = query.open(std::string(SELECT_ALL_DEVICES) + clause, {m_tables.ShopConfigTable[0].OrgId});
        qryAllDevice.open = true;
    } catch (const std::exception &e) {
        ++LogErrorCount;
        logListError("GetAllDeviceInfo ", e.what());
    }
}

// Returns the goods_coin output of the procedure. A result of 0.0 can also mean that no output row
// came back or that the call failed; only the failure is logged and raises LogErrorCount.
double TdmMySQLQY::DB_Get_device_memberpriceQY(const std::string &cardNo, const std::string &goodsNo,
                                               const std::string &deviceNo)
{
    const int32_t shopId = m_tables.ShopConfigTable[0].OrgId;
    try {
        DbQuery query(ConnMain);
        // The procedure takes the device before the goods, the reverse of this method's
        // parameters. Both are strings, so a swap would still compile.
        const DbCallResult call = query.call("dev_get_device_member_price", {cardNo, deviceNo, goodsNo, shopId},
                                             {"goods_price", "goods_coin", "result"});
        if (call.outputs.empty())
            return 0.0;
        return call.outputs[0]["goods_coin"].toDouble();
    } catch (const std::exception &e) {
        ++LogErrorCount;
        // The call with its values, as the statement would read; a log line only.
        logListError("DB_Get_device_memberpriceQY ",
                     std::string(e.what()) + "\r\nCALL dev_get_device_member_price('" + cardNo + "', '" + deviceNo +
                         "', '" + goodsNo + "', " + std::to_string(shopId) + ", @goods_price, @goods_coin, @result)");
        return 0.0;
    }
}

} // namespace storage
