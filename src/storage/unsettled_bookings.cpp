// TdmMySQLQY: bookings that may have been made although the device was told they failed
// (recordUnsettledBooking, postMayHaveReachedCloud).
// Runs on the booking's thread (window thread or a terminal server thread) under
// SharedTables::dataLock.
//
// Design note. A booking whose post fails after the request went out (the 5 s read
// time-out of a cloud that hangs, a connection broken off, an error status) is answered
// to the device as failed, yet the cloud may have booked it: a card charged for a tap its
// device refused. The cloud offers no call that asks about or cancels a device booking by
// its transaction numbers (the order queries take an order id or a pay code), so nothing
// can settle it automatically. Each such booking is recorded for the operator instead:
// - one run-log line "Unsettled booking: ..." with everything the cloud received;
// - one row of devices_unsettled_booking (created when missing), written on a connection
//   of its own made from ConnMain's parameters, so that it is safe on any thread.
// A post that failed while connecting never reached the cloud and is not recorded.
#include "storage/dm_mysql_qy.h"

#include <cstdio>

#include "core/clock.h"
#include "core/cloud_http_client.h"
#include "core/log.h"
#include "core/shared_tables.h"

namespace storage {

namespace {

constexpr const char *CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS devices_unsettled_booking ("
    "id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, org_id INT NOT NULL DEFAULT 0, "
    "operation VARCHAR(32) NOT NULL DEFAULT '', reader_id INT NOT NULL DEFAULT 0, "
    "reader_no VARCHAR(64) NOT NULL DEFAULT '', device_no VARCHAR(64) NOT NULL DEFAULT '', "
    "card_no VARCHAR(64) NOT NULL DEFAULT '', trans_sort VARCHAR(32) NOT NULL DEFAULT '', "
    "record_sort VARCHAR(32) NOT NULL DEFAULT '', num INT NOT NULL DEFAULT 0, amount DOUBLE NOT NULL DEFAULT 0, "
    "dev_trans_sn INT NOT NULL DEFAULT 0, card_trans_sn INT NOT NULL DEFAULT 0, "
    "v_datime BIGINT NOT NULL DEFAULT 0, failure VARCHAR(255) NOT NULL DEFAULT '', "
    "settled TINYINT NOT NULL DEFAULT 0, created_at DATETIME NULL DEFAULT CURRENT_TIMESTAMP, "
    "KEY ix_devices_unsettled_booking_open (org_id, settled)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";

constexpr const char *INSERT_ROW =
    "INSERT INTO devices_unsettled_booking (org_id, operation, reader_id, reader_no, device_no, card_no, "
    "trans_sort, record_sort, num, amount, dev_trans_sn, card_trans_sn, v_datime, failure) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Failures of libcurl while connecting (the request was never sent).
constexpr const char *CONNECT_FAILURES[] = {
    "Failed to connect", "Could not connect",    "Couldn't connect",   "Could not resolve",
    "Couldn't resolve",  "Connection timed out", "Connection refused", "cannot create an HTTP client",
};

std::string amountText(double amount)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", amount);
    return text;
}

} // namespace

bool TdmMySQLQY::postMayHaveReachedCloud(const std::string &failureReply)
{
    const std::string prefix = core::ICloudHttp::FAILURE_PREFIX;
    if (failureReply.rfind(prefix, 0) != 0)
        return false; // a reply came; it was unreadable, which the caller handles
    const std::string message = failureReply.substr(prefix.size());
    for (const char *failure : CONNECT_FAILURES)
        if (message.find(failure) != std::string::npos)
            return false;
    return true;
}

void TdmMySQLQY::recordUnsettledBooking(const char *operation, const core::DevInterfaceRequest &request,
                                        const std::string &failure)
{
    const core::TMachRec &device = m_tables.MachTable[static_cast<size_t>(request.Slot)];
    const int32_t readerId = request.ReaderId == 0 ? device.Id : request.ReaderId;
    const int64_t datime = core::DateTimeToUnix(request.TransTime);
    const std::string reason = failure.substr(0, 255);
    core::WriteLog(
        core::LogKind::Data,
        std::string("Unsettled booking: ") + operation + " org_id=" + std::to_string(request.OrgId) +
            " v_reader_id=" + std::to_string(readerId) + " v_reader_no=" + request.ReaderNo +
            " card=" + request.CardNo + " v_trans_sort=" + request.TransSort + " v_num=" + std::to_string(request.Num) +
            " v_amount=" + amountText(request.Amount) + " v_dev_trans_sn=" + std::to_string(request.DevTransSn) +
            " v_card_trans_sn=" + std::to_string(request.CardTransSn) + " v_datime=" + std::to_string(datime) +
            ": the device was told it failed, the cloud may "
            "have booked it (" +
            reason + ")",
        true, true, "mmRunLog");
    try {
        DbConnection connection("ConnUnsettled");
        connection.setParams(ConnMain.params());
        connection.open();
        DbQuery query(connection);
        if (!m_unsettledTableReady.load()) {
            query.exec(CREATE_TABLE);
            m_unsettledTableReady = true;
        }
        query.exec(INSERT_ROW, {request.OrgId, std::string(operation), readerId, request.ReaderNo, request.DeviceNo,
                                request.CardNo, request.TransSort, request.RecordSort, request.Num, request.Amount,
                                request.DevTransSn, request.CardTransSn, datime, reason});
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Data, std::string("Unsettled booking not stored: ") + e.what(), true, true,
                       "mmRunLog");
    }
}

} // namespace storage
