// TdmMySQLQY: the battery-cabinet records SaveCabinetLogin (devices_cabinet, upsert by
// cabinet_no) and SaveCabinetCell (devices_cabinet_cell, upsert by cabinet_no + cell_id).
// Window thread, on ConnMain.
#include "storage/dm_mysql_qy.h"

#include "core/log.h"

namespace storage {

namespace {

// An existing cabinet keeps cabinet_sn, hard_ver, protocol_ver, dev_type and create_time.
constexpr const char *UPSERT_CABINET =
    "INSERT INTO devices_cabinet (cabinet_no, cabinet_sn, hard_ver, ver_ctrl, ver_cell, ver_apk, protocol_ver, "
    "gsm_imsi, gsm_cellId, gsm_lac, gsm_tac, dev_status, dev_type, create_time, login_time) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NOW(), NOW()) "
    "ON DUPLICATE KEY UPDATE login_time = NOW(), ver_ctrl = ?, ver_cell = ?, ver_apk = ?, gsm_imsi = ?, "
    "gsm_cellId = ?, gsm_lac = ?, gsm_tac = ?, dev_status = ?";

// The text ends inside the ON DUPLICATE KEY UPDATE list, and SaveCabinetCell appends further
// assignments there, so nothing may follow that list. Its ten placeholders take the cabinet, the
// cell and the eight values.
constexpr const char *INSERT_CELL =
    "INSERT INTO devices_cabinet_cell (last_update, cabinet_no, cell_id, door_open, bat_status, cell_temp, bat_sn, "
    "bat_chipnum, bat_chipvol, bat_voltage, bat_volrate) VALUES (NOW(), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE last_update = NOW()";

} // namespace

// Inserts or refreshes the cabinet in one statement. Unlike in SaveCabinetCell, an empty argument
// is written as it is and replaces the stored value of an updated column.
bool TdmMySQLQY::SaveCabinetLogin(const std::string &cabinetNo, const std::string &hardVer, const std::string &verCtrl,
                                  const std::string &verCell, const std::string &verApk, const std::string &protocolVer,
                                  const std::string &imsi, const std::string &cellId, const std::string &lac,
                                  const std::string &tac, int16_t devStatus, int16_t devType)
{
    try {
        DbQuery query(ConnMain);
        // Parameters bind by position: the first 13 fill VALUES, with cabinetNo serving as both
        // cabinet_no and cabinet_sn, and the last 8 repeat the values for the update list, 21 in
        // all. A column added to either list needs its value at the matching place here.
        query.exec(UPSERT_CABINET,
                   {cabinetNo, cabinetNo, hardVer, verCtrl, verCell, verApk, protocolVer, imsi, cellId, lac,      tac,
                    devStatus, devType,   verCtrl, verCell, verApk,  imsi,   cellId,      lac,  tac,    devStatus});
        return true;
    } catch (const std::exception &e) {
        logDbError("SaveCabinetLogin ", e.what());
        return false;
    }
}

bool TdmMySQLQY::SaveCabinetCell(const std::string &cabinetNo, int32_t cellNo, const std::string &doorOpen,
                                 const std::string &batStatus, const std::string &cellTemp, const std::string &batSn,
                                 const std::string &batChipNum, const std::string &batChipVol,
                                 const std::string &batVoltage, const std::string &batVolRate)
{
    // The order must follow the column list of INSERT_CELL, since the insert values bind by
    // position. The column names joined into the SQL come from this table alone; the values travel
    // as parameters.
    const std::pair<const char *, const std::string *> cells[] = {
        {"door_open", &doorOpen},     {"bat_status", &batStatus},   {"cell_temp", &cellTemp},
        {"bat_sn", &batSn},           {"bat_chipnum", &batChipNum}, {"bat_chipvol", &batChipVol},
        {"bat_voltage", &batVoltage}, {"bat_volrate", &batVolRate},
    };
    std::string sql = INSERT_CELL;
    std::vector<DbValue> params{cabinetNo, std::to_string(cellNo)};
    for (const auto &cell : cells)
        params.emplace_back(*cell.second);
    // An empty value leaves the stored one of an existing cell unchanged.
    for (const auto &cell : cells) {
        if (cell.second->empty())
            continue;
        // With only door_open and bat_sn filled, the update list ends up setting last_update,
        // door_open and bat_sn, and 12 parameters are bound: 10 for the insert and 2 from here.
        sql += std::string(", ") + cell.first + " = ?";
        params.emplace_back(*cell.second);
    }
    try {
        DbQuery query(ConnMain);
        query.exec(sql, params);
        return true;
    } catch (const std::exception &e) {
        logDbError("SaveCabinetCell ", e.what());
        return false;
    }
}

bool TdmMySQLQY::UpdateCabinetStatus(const std::string &cabinetNo, const std::array<std::string, 5> &values,
                                     std::string &error)
{
    // Paired with values by index, so the caller's array must keep this order.
    static constexpr const char *COLUMNS[5] = {"dev_temp", "gsm_signal", "gsm_cellId", "gsm_lng", "gsm_lat"};
    std::string sql = "UPDATE devices_cabinet SET last_update = NOW()";
    std::vector<DbValue> params;
    for (size_t i = 0; i < values.size(); ++i) {
        // An empty value leaves its column alone; with all five empty, only last_update is
        // written.
        if (values[i].empty())
            continue;
        sql += std::string(", ") + COLUMNS[i] + " = ?";
        params.emplace_back(values[i]);
    }
    // Joined after the loop because cabinetNo binds to the last placeholder.
    sql += " WHERE cabinet_no = ?";
    params.emplace_back(cabinetNo);
    try {
        DbQuery query(ConnMain);
        query.exec(sql, params);
        return true;
    } catch (const std::exception &e) {
        // The caller gets the statement with its question marks, not the bound values; on success
        // error stays untouched.
        error = std::string(e.what()) + " " + sql;
        logDbError("UpdateCabinetStatus ", e.what());
        return false;
    }
}

} // namespace storage
