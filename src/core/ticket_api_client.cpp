/*
 * Builds the JSON bodies of the ticket, partner and order calls, signs all but the partner one,
 * and posts them through ICloudHttp. The ticket calls copy the shop's ids under dataLock, sign a
 * body built from them, let go of the lock for the post and reduce the reply to 0 or
 * TICKET_REFUSED. The order calls use no shared tables; they sign the exact text they send, so
 * member order and spacing count. Two hooks must be set first: without the upload flag
 * ReportTicketUse posts nothing, and without the row reader CreatePosOrder posts nothing. Pending
 * payments have a mutex of their own.
 */
#include "core/ticket_api_client.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <thread>

#include "core/clock.h"
#include "core/cloud_http_client.h"
#include "core/json_compact_writer.h"
#include "core/json_object_map.h"
#include "core/log.h"
#include "core/request_sign.h"
#include "core/shared_tables.h"
#include "core/utils.h"

namespace core {

namespace {

constexpr const char *CONSUME_PATH = "/inner/ticket/consumed";
constexpr const char *TEST_CONSUME_PATH = "/inner/ticket-consume-request";
constexpr const char *CHECK_PATH = "/device/ticket-check";
constexpr const char *TICKET_USE_PATH = "/tovrang_ticket_use";
constexpr const char *STATUS_PATH = "/updateorderstatus";
constexpr const char *MEMBER_PAY_RETURN_PATH = "/memberpayreturn";
constexpr const char *CREATE_PATH = "/createposorder";
constexpr const char *PAY_PATH = "/payposorder";
// Used as a modulus, so the largest nonce is 65534.
constexpr int32_t NONCE_LIMIT = 65535;

// Compared as text because leading zeros count: "00000001" matches, "1" does not.
bool isTestCustomer(const std::string &customerNo)
{
    return customerNo == "10000001" || customerNo == "00000001";
}

// A reply with a malformed escape is handed on as received, so the caller still sees the answer
// instead of an exception.
std::string unescapedOrRaw(const std::string &text)
{
    try {
        return UnescapeUnicode(text);
    } catch (const std::exception &) {
        return text;
    }
}

// A JSON string literal of the writer's form.
std::string quoted(const std::string &text)
{
    return writeCompactJson(Json(text));
}

// {"a":"x",...,"timestamp":"t","sign":"..."} for members given in their wire order.
std::string signedStringObject(const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string text = "{";
    for (const auto &[name, value] : members) {
        // A size of 1 means only the opening brace is there, so the first member gets no comma.
        if (text.size() > 1)
            text += ',';
        text += quoted(name) + ':' + quoted(value);
    }
    text += '}';
    // The sign covers the closed object; only then is the brace cut off and the sign appended.
    // With order_no "A1" alone, {"order_no":"A1"} is signed and {"order_no":"A1","sign":"..."} is
    // sent. At least one member is needed, since the sign is joined with a comma.
    return text.substr(0, text.size() - 1) + ",\"sign\":" + quoted(SignCloudRequest(text)) + '}';
}

// The local time as "yymmddhhnnss" (UnixNow counts local wall-clock seconds).
std::string stampText(int64_t localSeconds)
{
    const time_t t = static_cast<time_t>(localSeconds);
    std::tm tm{};
    // The seconds already include the local offset, so localtime_r would apply it a second time.
    gmtime_r(&t, &tm);
    // Twelve digits and the terminating zero take 13 of the 16 bytes.
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d%H%M%S", &tm);
    return text;
}

} // namespace

CloudApiEndpoints CloudApiEndpoints::fromSettings(const InstallSettings &settings)
{
    CloudApiEndpoints e;
    e.orderApiHost = settings.get(installkey::ORDER_API_HOST);
    e.ticketApiHost = settings.get(installkey::TICKET_API_HOST);
    e.testApiHost = settings.get(installkey::TEST_API_HOST);
    e.deviceApiHost = settings.get(installkey::DEVICE_API_HOST);
    e.partnerServer = settings.get(installkey::PARTNER_SERVER);
    // CallPartnerApi joins server, colon and port; a blank after the colon would sit inside the
    // URL, where PlainHttpUrl's trimming of the ends cannot reach it.
    e.partnerPort = trimmedText(settings.get(installkey::PARTNER_PORT));
    e.partnerAccountId = settings.get(installkey::PARTNER_ACCOUNT_ID);
    e.partnerStoreCode = settings.get(installkey::PARTNER_STORE_CODE);
    return e;
}

std::string PlainHttpUrl(const std::string &host, const std::string &path)
{
    std::string bare = trimmedText(host);
    for (const char *scheme : {"http://", "https://"}) {
        // On a host shorter than the scheme word substr returns what there is, which then simply
        // does not match.
        if (lowerAscii(bare.substr(0, std::string(scheme).size())) == scheme) {
            bare = bare.substr(std::string(scheme).size());
            break;
        }
    }
    // The path brings its own leading slash, so slashes at the end of the host would be doubled.
    while (!bare.empty() && bare.back() == '/')
        bare.pop_back();
    return "http://" + bare + path;
}

bool TicketReplyAccepted(const std::string &replyText)
{
    const std::optional<Json> reply = parseJson(replyText);
    if (!reply || !reply->is_object())
        return false;
    const Json *status = jsonGet(*reply, "status");
    if (!status)
        return false;
    // A status of another type, such as true or null, falls through to the last test and counts as
    // refused.
    if (status->is_number_integer())
        return status->get<int64_t>() == 200;
    return status->is_string() && trimmedText(status->get<std::string>()) == "200";
}

// The tables and the HTTP object are held by reference and must outlive the client.
TicketApiClient::TicketApiClient(SharedTables &tables, ICloudHttp &http, CloudApiEndpoints endpoints)
    : m_tables(tables), m_http(http), m_endpoints(std::move(endpoints))
{
}

TicketApiClient::ShopIds TicketApiClient::shopIds(int32_t shopSlot)
{
    // A slot outside the table falls back to slot 0, which keeps the index below in range.
    if (shopSlot < 0 || shopSlot >= static_cast<int32_t>(SHOP_TABLE_SIZE))
        shopSlot = 0;
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    const TShopConfig &shop = m_tables.ShopConfigTable[static_cast<size_t>(shopSlot)];
    // The ids are returned as strings of their own, so callers can use them after the lock is
    // gone.
    return ShopIds{shop.ShopUuid, shop.CustomerNo};
}

int32_t TicketApiClient::ShopSlotOfDevice(const std::string &deviceId)
{
    // Without this test an empty id would match a loaded device whose ReaderSn is empty.
    if (deviceId.empty())
        return 0;
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    for (int32_t slot = FIRST_DEVICE_SLOT; slot <= LAST_DEVICE_SLOT; ++slot) {
        const TMachRec &device = m_tables.MachTable[static_cast<size_t>(slot)];
        // A free slot is skipped whatever its ReaderSn holds; among loaded devices the lowest slot
        // wins.
        if (device.ReaderNo != FREE_SLOT_READER_NO && device.ReaderSn == deviceId)
            return device.ShopSlot;
    }
    return 0;
}

std::string TicketApiClient::BuildTicketRequest(const std::string &ticketCode, const std::string &deviceId,
                                                int32_t eventType, const std::string &shopUuid)
{
    Json request = Json::object();
    jsonSet(request, "device_id", deviceId);
    jsonSet(request, "event_type", std::to_string(eventType));
    jsonSet(request, "shop_id", shopUuid);
    jsonSet(request, "ticket_code", ticketCode);
    return writeCompactJson(request);
}

int32_t TicketApiClient::ConsumeTicket(const std::string &ticketCode, const std::string &deviceId, int32_t eventType,
                                       int32_t shopSlot)
{
    const ShopIds shop = shopIds(shopSlot);
    const std::string body =
        SignRequestWithKey(BuildTicketRequest(ticketCode, deviceId, eventType, shop.shopUuid), RequestSignKey());
    // A test customer changes both host and path; the signed body is the same either way.
    const std::string url = isTestCustomer(shop.customerNo) ? PlainHttpUrl(m_endpoints.testApiHost, TEST_CONSUME_PATH)
                                                            : PlainHttpUrl(m_endpoints.ticketApiHost, CONSUME_PATH);
    // Placed after the shop ids are read and in force until the return: the post may wait for the
    // whole read time-out, and other threads that need dataLock should not wait with it.
    const DataUnlocked unlocked(m_tables.dataLock);
    const std::string reply = m_http.SendMassageHttpQuiet(url, body);
    return TicketReplyAccepted(reply) ? 0 : TICKET_REFUSED;
}

// Works like ConsumeTicket, but has no separate route for test customers.
int32_t TicketApiClient::CheckTicket(const std::string &ticketCode, const std::string &deviceId, int32_t eventType,
                                     int32_t shopSlot)
{
    const ShopIds shop = shopIds(shopSlot);
    const std::string body =
        SignRequestWithKey(BuildTicketRequest(ticketCode, deviceId, eventType, shop.shopUuid), RequestSignKey());
    const DataUnlocked unlocked(m_tables.dataLock);
    const std::string reply = m_http.SendMassageHttpQuiet(PlainHttpUrl(m_endpoints.deviceApiHost, CHECK_PATH), body);
    return TicketReplyAccepted(reply) ? 0 : TICKET_REFUSED;
}

bool TicketApiClient::ReportTicketUse(const std::string &ticketKey, int32_t allowTimes, int32_t leftTimes,
                                      int32_t eventType, int32_t shopSlot)
{
    // An unset flag counts as off.
    if (!m_uploadGameData || !m_uploadGameData())
        return false;
    Json report = Json::object();
    jsonSet(report, "allow_times", std::to_string(allowTimes));
    jsonSet(report, "event_type", std::to_string(eventType));
    jsonSet(report, "left_times", std::to_string(leftTimes));
    // shopIds locks the tables itself, so it has to run before dataLock is released for the post.
    jsonSet(report, "shop_id", shopIds(shopSlot).shopUuid);
    jsonSet(report, "ticket_key", ticketKey);
    const DataUnlocked unlocked(m_tables.dataLock);
    m_http.SendMassageHttpQuiet(PlainHttpUrl(m_endpoints.orderApiHost, TICKET_USE_PATH),
                                SignRequest(writeCompactJson(report)));
    return false;
}

std::string TicketApiClient::CallPartnerApi(const std::string &path, const std::string &jsonText)
{
    std::optional<Json> request = parseJson(jsonText);
    if (!request || !request->is_object()) {
        WriteLog(LogKind::Cloud, "CallPartnerApi " + path + ": the request is not a JSON object");
        return {};
    }
    // Each thread has its own generator, seeded at its first call, so concurrent calls need no
    // lock.
    thread_local std::mt19937 random(static_cast<uint32_t>(std::random_device{}()));
    jsonSet(*request, "enterprise_uid", m_endpoints.partnerAccountId);
    jsonSet(*request, "StoreCode", m_endpoints.partnerStoreCode);
    jsonSet(*request, "nonce", static_cast<int64_t>(random() % NONCE_LIMIT));
    const std::string url = PlainHttpUrl(m_endpoints.partnerServer + ":" + m_endpoints.partnerPort, "/") + path;
    return unescapedOrRaw(m_http.SendMassageHttp(url, writeCompactJson(*request)));
}

// The default pause really sleeps in the calling thread.
OrderApiClient::OrderApiClient(ICloudHttp &http, std::string orderApiHost)
    : m_http(http)
    , m_orderApiHost(std::move(orderApiHost))
    , m_pause([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
{
}

// Status 3 of order "A1" at 1700000000 gives
// {"order_no":"A1","order_status":"3","timestamp":"1700000000","sign":"..."}. The list order is
// the wire order and part of what is signed.
std::string OrderApiClient::BuildStatusBody(const std::string &orderNo, int16_t status, int64_t now)
{
    return signedStringObject(
        {{"order_no", orderNo}, {"order_status", std::to_string(status)}, {"timestamp", std::to_string(now)}});
}

std::string OrderApiClient::BuildMemberPayReturnBody(const std::string &orderNo, int32_t diff, int32_t need,
                                                     int32_t out, int64_t now)
{
    return signedStringObject({{"diff_coin_num", std::to_string(diff)},
                               {"need_coin_num", std::to_string(need)},
                               {"order_no", orderNo},
                               {"out_coin_num", std::to_string(out)},
                               {"timestamp", std::to_string(now)}});
}

std::string OrderApiClient::BuildPayBody(const std::string &orderNo, const std::string &authCode, int64_t now)
{
    return signedStringObject({{"auth_code", authCode}, {"order_no", orderNo}, {"timestamp", std::to_string(now)}});
}

std::string OrderApiClient::SignOrderRow(const std::string &rowJson)
{
    // An empty row gives an empty body, which CreatePosOrder takes as the signal to post nothing.
    if (rowJson.size() < 2 || rowJson.back() != '}')
        return {};
    return rowJson.substr(0, rowJson.size() - 1) + ",\"sign\":" + quoted(SignCloudRequest(rowJson)) + '}';
}

bool OrderApiClient::postWithRetry(const std::string &path, const std::string &body, int attempts)
{
    const std::string url = PlainHttpUrl(m_orderApiHost, path);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const std::string reply = m_http.SendMassageHttp(url, body);
        // Only a reply that starts with the failure prefix is tried again; any other answer ends
        // the loop, whatever it says. Each attempt sends the same body, with the same timestamp
        // and sign, and follows without a pause.
        if (reply.rfind(ICloudHttp::FAILURE_PREFIX, 0) != 0)
            return true;
        WriteLog(LogKind::Cloud, std::string(path) + " failed (attempt " + std::to_string(attempt) + "): " + reply);
    }
    return false;
}

// Exceptions end here in the log, so a failed report does not disturb the caller.
void OrderApiClient::ReportOrderStatus(const std::string &orderNo, const std::string & /*deviceId*/, int16_t status,
                                       int32_t errorCode, int32_t needCount, int32_t outCount)
{
    try {
        const int64_t now = UnixNow();
        // For these two statuses errorCode is sent as diff_coin_num; in the other branch it
        // reaches only the log line below.
        if (status == 5 || status == 6)
            postWithRetry(MEMBER_PAY_RETURN_PATH,
                          BuildMemberPayReturnBody(orderNo, errorCode, needCount, outCount, now), REPORT_ATTEMPTS);
        else
            postWithRetry(STATUS_PATH, BuildStatusBody(orderNo, status, now), REPORT_ATTEMPTS);
        WriteLog(LogKind::Cloud, "--ReportOrderNo=" + orderNo + "," + std::to_string(errorCode));
    } catch (const std::exception &e) {
        WriteLog(LogKind::Cloud, std::string("ReportOrderStatus ") + e.what());
    }
}

void OrderApiClient::CreatePosOrder(const std::string & /*tableName*/, const std::string &orderNo,
                                    const std::string &authCode)
{
    try {
        const std::string timestamp = std::to_string(UnixNow());
        // The reader gets the timestamp because it must already be in the row when the row is
        // signed.
        const std::string row = m_readOrderRow ? m_readOrderRow(orderNo, timestamp) : std::string();
        const std::string body = SignOrderRow(row);
        if (body.empty()) {
            WriteLog(LogKind::Cloud, "CreatePosOrder " + orderNo + ": no web_order row, nothing posted");
            return;
        }
        m_http.SendMassageHttp(PlainHttpUrl(m_orderApiHost, CREATE_PATH), body);
        if (authCode.empty())
            return;
        m_pause(PAY_WAIT_MS);
        // The entry reads "order code yymmddhhnnss". As the time is part of it, only the same
        // order and code within the same second count as a duplicate.
        const std::string entry = orderNo + " " + authCode + " " + stampText(UnixNow());
        {
            // The lock covers just the list, so PendingPosPayments does not wait for the post
            // below. The entry is stored first and stays even if that post fails.
            std::lock_guard<std::mutex> lock(m_pendingLock);
            if (std::find(m_pendingPosPayments.begin(), m_pendingPosPayments.end(), entry) ==
                m_pendingPosPayments.end())
                m_pendingPosPayments.push_back(entry);
        }
        // The time is read again because the pause has passed since the order was posted.
        m_http.SendMassageHttp(PlainHttpUrl(m_orderApiHost, PAY_PATH), BuildPayBody(orderNo, authCode, UnixNow()));
    } catch (const std::exception &e) {
        WriteLog(LogKind::Cloud, std::string("CreatePosOrder ") + e.what());
    }
}

bool OrderApiClient::QueryPosOrder(const std::string &, const std::string &, std::string &)
{
    return false;
}

bool OrderApiClient::IsCloudApiAlive(int32_t)
{
    return false;
}

// Returns a copy, which the caller can walk through while CreatePosOrder adds entries on another
// thread.
std::vector<std::string> OrderApiClient::PendingPosPayments() const
{
    std::lock_guard<std::mutex> lock(m_pendingLock);
    return m_pendingPosPayments;
}

} // namespace core
