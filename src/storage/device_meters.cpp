// DB_DeviceSaveMeter: the meters, location and SIM identity of a device's meter report in
// devices_info_reader. The statements are fixed texts; every value is bound.
// Window thread; runs on ConnMain and touches no shared table.
#include <cstdio>
#include <string>

#include "core/log.h"
#include "storage/dm_mysql_qy.h"

namespace storage {

namespace {

constexpr const char *NO_LOCATION = "00000000";
// The leading space lets it follow either SET list. serialText gives eight upper-case digits, so
// 0x1A2B is looked up as 00001A2B.
constexpr const char *ROW_OF_READER = " WHERE reader_no = ? AND UPPER(reader_sn) = ?";

constexpr const char *UPDATE_LOCATION =
    "UPDATE devices_info_reader SET LastTransTime = NOW(), base_location = ?, simcard_ccid = ?";
// Both meter statements list their placeholders in the same order, so one value list serves
// either.
constexpr const char *UPDATE_TICKET_METERS = "UPDATE devices_info_reader SET MeterRealCoinIN = ?, MeterECoinIN = ?, "
                                             "MeterRealTicketOUT = ?, MeterETicketOUT = ?";
constexpr const char *UPDATE_COIN_METERS = "UPDATE devices_info_reader SET MeterRealCoinIN = ?, MeterECoinIN = ?, "
                                           "MeterRealCoinOUT = ?, MeterECoinOUT = ?";
constexpr const char *AND_LOCATION = ", base_location = ?, simcard_ccid = ?";

// Eight digits and the terminating zero fill the nine bytes exactly.
std::string serialText(uint32_t serial)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(serial));
    return text;
}

} // namespace

// Writes a known location first, whatever the meters say, then the meters if they are to be
// stored. Returns true only when the meter update ran; unchanged or all-zero meters and a failed
// update give false even if the location was saved.
bool TdmMySQLQY::DB_DeviceSaveMeter(const std::string &readerNo, const std::string &ctrlType,
                                    const std::string &simText, const std::string &locationText, int32_t prevEOut,
                                    int32_t prevRealOut, int32_t prevECoinIn, int32_t prevRealCoinIn, int32_t newEOut,
                                    int32_t newRealOut, int32_t newECoinIn, int32_t newRealCoinIn, uint32_t serial)
{
    const std::string sn = serialText(serial);
    const bool located = locationText != NO_LOCATION;
    if (located) {
        try {
            DbQuery query(ConnMain);
            query.exec(std::string(UPDATE_LOCATION) + ROW_OF_READER, {locationText, simText, readerNo, sn});
        } catch (const std::exception &e) {
            core::WriteLog(core::LogKind::Data, std::string("DB_DeviceSaveMeter error=\n") + e.what(), true, true,
                           "mmDebug");
        }
    }

    // With previous counts of 120 and a report of four zeros, changed is true but allZero still
    // stops the update, so the stored meters are not overwritten by zeros.
    const bool allZero = newEOut == 0 && newRealOut == 0 && newECoinIn == 0 && newRealCoinIn == 0;
    const bool changed = newEOut != prevEOut || newRealOut != prevRealOut || newECoinIn != prevECoinIn ||
                         newRealCoinIn != prevRealCoinIn;
    if (allZero || !changed)
        return false;

    std::string sql = ctrlType == "C" ? UPDATE_COIN_METERS : UPDATE_TICKET_METERS;
    // Same order as the placeholders, which is the reverse of the parameter order. The location
    // and SIM texts and then the two row keys are appended in step with the SQL, giving eight
    // values with a location and six without.
    std::vector<DbValue> values{newRealCoinIn, newECoinIn, newRealOut, newEOut};
    if (located) {
        sql += AND_LOCATION;
        values.emplace_back(locationText);
        values.emplace_back(simText);
    }
    sql += ROW_OF_READER;
    values.emplace_back(readerNo);
    values.emplace_back(sn);
    try {
        DbQuery query(ConnMain);
        query.exec(sql, values);
        return true;
    } catch (const std::exception &e) {
        ++LogErrorCount;
        core::WriteLog(core::LogKind::Data, std::string("DB_DeviceSaveMeter ") + e.what(), true, true);
        return false;
    }
}

} // namespace storage
