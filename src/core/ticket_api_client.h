// The ticket, partner and order calls of a transaction: TicketApiClient (ConsumeTicket,
// CheckTicket, ReportTicketUse, CallPartnerApi) and OrderApiClient (ReportOrderStatus,
// CreatePosOrder with PendingPosPayments, the switched-off QueryPosOrder and
// IsCloudApiAlive), with the endpoint settings they read.
// Any thread: the shop record is copied under SharedTables::dataLock and the post runs
// outside it; each call blocks its caller for the post (5 s read time-out).
#pragma once

// Wire forms (bodies are JSON objects of strings, members sorted as core::Json keeps them):
// - ticket consume and check: device_id, event_type, shop_id (ShopUuid of the caller's
//   shop slot), ticket_code, timestamp, sign (SignRequestWithKey under the request key).
//   Consume goes to the ticket API host "/inner/ticket/consumed", or, for the test customer
//   numbers "10000001" and "00000001", to the test API host "/inner/ticket-consume-request";
//   check goes to the device API host "/device/ticket-check". A ticket is accepted when the
//   reply is a JSON object whose member "status" is 200 (number or text); the reply text
//   merely containing "200" somewhere does not count.
// - ticket use report: allow_times, event_type, left_times, shop_id, ticket_key, timestamp,
//   sign (SignRequest), to the order API host "/tovrang_ticket_use"; only while the stored
//   master_web_gamedata is not 0; the answer is not read.
// - partner call: the caller's object plus enterprise_uid, StoreCode and nonce (0..65534),
//   unsigned, to "http://" + partner server + ":" + port + "/" + the caller's path.
// - order API: "/updateorderstatus" {order_no, order_status, timestamp, sign},
//   "/createposorder" (the web_order row with timestamp, then sign), "/payposorder"
//   {auth_code, order_no, timestamp, sign}; sign = SignCloudRequest of the text before it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/startup_params.h"

namespace core {

class ICloudHttp;
struct SharedTables;

namespace installkey {
// The key that signs the order and ticket requests (SignRequest, SignCloudRequest); a secret.
inline constexpr InstallKey REQUEST_SIGN_KEY{"Cloud", "RequestSignKey", "4f1c9a7e2b6d8035c7e1a9f4b2d60e38"};
// Hosts of the order, ticket and device APIs ("host:port", used with "http://").
inline constexpr InstallKey ORDER_API_HOST{"Cloud", "OrderApiHost", "127.0.0.1:18080"};
inline constexpr InstallKey TICKET_API_HOST{"Cloud", "TicketApiHost", "127.0.0.1:18080"};
inline constexpr InstallKey TEST_API_HOST{"Cloud", "TestApiHost", "127.0.0.1:18080"};
inline constexpr InstallKey DEVICE_API_HOST{"Cloud", "DeviceApiHost", "127.0.0.1:18080"};
// The partner ticket server and its account.
inline constexpr InstallKey PARTNER_SERVER{"Partner", "Server", "127.0.0.1"};
inline constexpr InstallKey PARTNER_PORT{"Partner", "Port", "10102"};
inline constexpr InstallKey PARTNER_ACCOUNT_ID{"Partner", "AccountId", ""};
inline constexpr InstallKey PARTNER_STORE_CODE{"Partner", "StoreCode", ""};
} // namespace installkey

// The endpoints of the calls, from the installation settings.
struct CloudApiEndpoints
{
    std::string orderApiHost;
    std::string ticketApiHost;
    std::string testApiHost;
    std::string deviceApiHost;
    std::string partnerServer;
    std::string partnerPort = "10102";
    std::string partnerAccountId;
    std::string partnerStoreCode;

    static CloudApiEndpoints fromSettings(const InstallSettings &settings);
};

// "http://" + host + path; a host given with "http://" or "https://" keeps its scheme
// word dropped (the calls always use plain http).
std::string PlainHttpUrl(const std::string &host, const std::string &path);

// True when replyText is a JSON object whose "status" is 200 or "200".
bool TicketReplyAccepted(const std::string &replyText);

class TicketApiClient
{
public:
    static constexpr int32_t TICKET_REFUSED = -2;

    TicketApiClient(SharedTables &tables, ICloudHttp &http, CloudApiEndpoints endpoints);

    // 0 when the ticket service accepts the ticket, else -2 (failures included).
    int32_t ConsumeTicket(const std::string &ticketCode, const std::string &deviceId, int32_t eventType,
                          int32_t shopSlot = 0);
    int32_t CheckTicket(const std::string &ticketCode, const std::string &deviceId, int32_t eventType,
                        int32_t shopSlot = 0);
    // The shop slot of the loaded device whose ReaderSn is deviceId (the device id the
    // ticket calls send); 0 when no loaded device has it.
    int32_t ShopSlotOfDevice(const std::string &deviceId);
    // Always false; posts only while uploadGameData() (master_web_gamedata) is on.
    bool ReportTicketUse(const std::string &ticketKey, int32_t allowTimes, int32_t leftTimes, int32_t eventType,
                         int32_t shopSlot = 0);
    // The answer with its \u escapes resolved, or the failure text of SendMassageHttp; a
    // text that is not a JSON object gives "" and posts nothing.
    std::string CallPartnerApi(const std::string &path, const std::string &jsonText);

    void setUploadGameData(std::function<bool()> flag) { m_uploadGameData = std::move(flag); }

    // The request object of consume and check, unsigned.
    static std::string BuildTicketRequest(const std::string &ticketCode, const std::string &deviceId, int32_t eventType,
                                          const std::string &shopUuid);

private:
    struct ShopIds
    {
        std::string shopUuid;
        std::string customerNo;
    };
    ShopIds shopIds(int32_t shopSlot);

    SharedTables &m_tables;
    ICloudHttp &m_http;
    CloudApiEndpoints m_endpoints;
    std::function<bool()> m_uploadGameData;
};

class OrderApiClient
{
public:
    // A failed status report is posted again, at most this many times in all.
    static constexpr int REPORT_ATTEMPTS = 2;
    static constexpr int PAY_WAIT_MS = 200;

    // The order's web_order row as a JSON object text with "timestamp" among its members,
    // or "" when there is no such row (or it cannot be read).
    using OrderRowReader = std::function<std::string(const std::string &orderNo, const std::string &timestamp)>;

    OrderApiClient(ICloudHttp &http, std::string orderApiHost);

    void setOrderRowReader(OrderRowReader reader) { m_readOrderRow = std::move(reader); }
    // The 200 ms wait before the payment post; tests pass one that does not sleep.
    void setPause(std::function<void(int ms)> pause) { m_pause = std::move(pause); }

    // Status 5 and 6 go to "/memberpayreturn", every other to "/updateorderstatus".
    void ReportOrderStatus(const std::string &orderNo, const std::string &deviceId, int16_t status, int32_t errorCode,
                           int32_t needCount, int32_t outCount);
    // Posts the order; with an auth code records a pending payment and posts "/payposorder".
    // An order that has no web_order row is neither created nor paid (logged).
    void CreatePosOrder(const std::string &tableName, const std::string &orderNo, const std::string &authCode);
    // Switched off: false at once, payType untouched.
    bool QueryPosOrder(const std::string &orderNo, const std::string &authCode, std::string &payType);
    bool IsCloudApiAlive(int32_t shopSlot);

    std::vector<std::string> PendingPosPayments() const;

    // Texts of the wire forms (the sign included).
    static std::string BuildStatusBody(const std::string &orderNo, int16_t status, int64_t now);
    static std::string BuildMemberPayReturnBody(const std::string &orderNo, int32_t diff, int32_t need, int32_t out,
                                                int64_t now);
    static std::string BuildPayBody(const std::string &orderNo, const std::string &authCode, int64_t now);
    // The row text without its closing brace, then ,"sign":...}.
    static std::string SignOrderRow(const std::string &rowJson);

private:
    // Posts until one attempt gets an answer; false when all failed.
    bool postWithRetry(const std::string &path, const std::string &body, int attempts);

    ICloudHttp &m_http;
    std::string m_orderApiHost;
    OrderRowReader m_readOrderRow;
    std::function<void(int ms)> m_pause;
    mutable std::mutex m_pendingLock;
    std::vector<std::string> m_pendingPosPayments;
};

} // namespace core
