// TdmMySQLQY: the cloud link of the bookings (setCloud), the device-control forwards
// CallDevInterface, QueryOrderPayStatus, QueryOrder and GetPrintOrder, and the booking
// step that every device transaction shares.
// Runs on the calling thread under SharedTables::dataLock (taken here, recursive).
//
// Design note: what a booking's outcome rests on. Each call records the cloud's reply text
// (ReplyRecorder around the HTTP client), so that after the call it is known whether the
// cloud accepted the request (reply s 0) and which members its result object carried:
// - an error after an accepted request (a result object that cannot be read) keeps the
//   booking: result 0, the starting values in the outputs, one log line;
// - the member-cache update passes "unchanged" (-1) for Money when the result lacked
//   v_fee_amt, instead of the output's default 1.0.
#include "storage/dm_mysql_qy.h"

#include <algorithm>

#include "core/clock.h"
#include "core/cloud_http_client.h"
#include "core/dev_ctrl_request.h"
#include "core/log.h"
#include "core/shared_tables.h"

namespace storage {

namespace {

// The HTTP client of one call, keeping the last reply.
class ReplyRecorder : public core::ICloudHttp
{
public:
    explicit ReplyRecorder(core::ICloudHttp &inner) : m_inner(inner) {}

    std::string SendMassageHttp(const std::string &url, const std::string &body) override
    {
        m_reply = m_inner.SendMassageHttp(url, body);
        m_posted = true;
        return m_reply;
    }
    std::string SendMassageHttpQuiet(const std::string &url, const std::string &body) override
    {
        m_reply = m_inner.SendMassageHttpQuiet(url, body);
        m_posted = true;
        return m_reply;
    }

    bool posted() const { return m_posted; }
    const std::string &reply() const { return m_reply; }

private:
    core::ICloudHttp &m_inner;
    std::string m_reply;
    bool m_posted = false;
};

// What the recorded reply says: accepted (s 0) and whether its result carried v_fee_amt.
struct ReplyFacts
{
    bool accepted = false;
    bool feeCarried = false;
};

ReplyFacts readReplyFacts(const ReplyRecorder &recorder)
{
    ReplyFacts facts;
    if (!recorder.posted())
        return facts;
    const auto reply = core::ParseDevCtrlReply(recorder.reply());
    if (!reply || core::replyStatus(*reply) != 0)
        return facts;
    facts.accepted = true;
    if (const auto d = core::replyData(*reply))
        facts.feeCarried = core::jsonGet(*d, "v_fee_amt") != nullptr;
    return facts;
}

void logFailure(const char *operation, const std::string &what)
{
    core::WriteLog(core::LogKind::Data, std::string(operation) + " " + what, true, true, "mmRunLog");
}

} // namespace

void TdmMySQLQY::setCloud(core::ICloudHttp &http)
{
    setCloud(http, m_settings.get(core::installkey::CLOUD_API_HOST));
}

void TdmMySQLQY::setCloud(core::ICloudHttp &http, std::string cloudApiHost)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    m_cloudHttp = &http;
    m_cloudApiHost = std::move(cloudApiHost);
}

// Runs one core::DevCtrlCalls operation; errors become -100 and a log line.
template <typename Call>
static int32_t forwardCall(core::SharedTables &tables, core::ICloudHttp *http, const std::string &host,
                           const char *operation, Call call)
{
    std::lock_guard<core::DataLock> guard(tables.dataLock);
    if (!http) {
        logFailure(operation, "no cloud link");
        return core::DevCtrlCalls::RESULT_FAILED;
    }
    try {
        core::DevCtrlCalls calls(tables, *http, host);
        return call(calls);
    } catch (const std::exception &e) {
        logFailure(operation, e.what());
        return core::DevCtrlCalls::RESULT_FAILED;
    }
}

int32_t TdmMySQLQY::CallDevInterface(const core::DevInterfaceRequest &request, core::DevInterfaceResult &result)
{
    // The starting values hold also when no call is made.
    result.resetForCall();
    return forwardCall(m_tables, m_cloudHttp, m_cloudApiHost, "CallDevInterface",
                       [&](core::DevCtrlCalls &calls) { return calls.CallDevInterface(request, result); });
}

int32_t TdmMySQLQY::QueryOrderPayStatus(const core::OrderQueryRequest &request)
{
    return forwardCall(m_tables, m_cloudHttp, m_cloudApiHost, "QueryOrderPayStatus",
                       [&](core::DevCtrlCalls &calls) { return calls.QueryOrderPayStatus(request); });
}

int32_t TdmMySQLQY::QueryOrder(const core::OrderQueryRequest &request, core::OrderQueryResult &result)
{
    return forwardCall(m_tables, m_cloudHttp, m_cloudApiHost, "QueryOrder",
                       [&](core::DevCtrlCalls &calls) { return calls.QueryOrder(request, result); });
}

int32_t TdmMySQLQY::GetPrintOrder(const core::PrintOrderRequest &request, core::PrintOrderResult &result)
{
    return forwardCall(m_tables, m_cloudHttp, m_cloudApiHost, "GetPrintOrder",
                       [&](core::DevCtrlCalls &calls) { return calls.GetPrintOrder(request, result); });
}

core::TMachRec *TdmMySQLQY::loadedDevice(int32_t slot, const char *operation)
{
    // The original indexed the table with whatever slot it got (-1 for an unknown serial).
    if (slot >= core::FIRST_DEVICE_SLOT && slot <= core::LAST_DEVICE_SLOT) {
        core::TMachRec &device = m_tables.MachTable[static_cast<size_t>(slot)];
        if (device.ReaderNo != core::FREE_SLOT_READER_NO && device.ShopSlot >= 0 &&
            device.ShopSlot < static_cast<int32_t>(core::SHOP_TABLE_SIZE))
            return &device;
    }
    logFailure(operation, "no device in slot " + std::to_string(slot) + ", nothing booked");
    return nullptr;
}

TdmMySQLQY::BookingOutcome TdmMySQLQY::book(const char *operation, core::DevInterfaceRequest &request,
                                            core::DevInterfaceResult &result)
{
    BookingOutcome outcome;
    const core::TMachRec &device = m_tables.MachTable[static_cast<size_t>(request.Slot)];
    request.TransTime = core::NowDateTime();
    request.UserId = m_tables.CurrentUserId;
    request.OrgId = m_tables.ShopConfigTable[static_cast<size_t>(device.ShopSlot)].OrgId;

    result.resetForCall();
    if (!m_cloudHttp) {
        logFailure(operation, "no cloud link, nothing booked");
        return outcome;
    }

    ReplyRecorder recorder(*m_cloudHttp);
    try {
        core::DevCtrlCalls calls(m_tables, recorder, m_cloudApiHost);
        outcome.result = calls.CallDevInterface(request, result);
        outcome.answered = true;
        outcome.feeCarried = readReplyFacts(recorder).feeCarried;
    } catch (const std::exception &e) {
        const ReplyFacts facts = readReplyFacts(recorder);
        if (facts.accepted) {
            // The original turned this into -100 although the cloud had booked.
            logFailure(operation, std::string("booked, but the result is unreadable: ") + e.what());
            outcome.result = 0;
            outcome.answered = true;
        } else {
            logFailure(operation, e.what());
            outcome.result = core::DevCtrlCalls::RESULT_FAILED;
            // The device is told the booking failed; the cloud may have made it all the same.
            if (recorder.posted() && postMayHaveReachedCloud(recorder.reply()))
                recordUnsettledBooking(operation, request, recorder.reply());
        }
    }
    return outcome;
}

} // namespace storage
