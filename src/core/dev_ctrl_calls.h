// The data module's device-control calls: CallDevInterface (one device transaction
// booked with the cloud), QueryOrderPayStatus, QueryOrder and GetPrintOrder.
// TdmMySQLQY forwards to DevCtrlCalls; nothing here touches a database.
// Threads: the window thread and the terminal server's threads; the caller holds
// SharedTables::dataLock (the calls read the device and shop tables and write the device's
// OrderCode and payment flags). Each call blocks for the post, during which every hold the
// calling thread has on the lock is given up: inputs are copied before, results applied after.
#pragma once

// Failures: a reply that cannot be read (not a JSON object, such as the failure text after
// a time-out, or without the object d where one is needed) throws DevCtrlError after
// the starting values are set and before any other output or device field is written; so
// does a device or shop slot outside its table. A refusal (s not 0) is a result code.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_object_map.h"

namespace core {

class ICloudHttp;
struct SharedTables;
struct TMachRec;
struct TShopConfig;

// Arguments of CallDevInterface.
struct DevInterfaceRequest
{
    int32_t MemberId = 0;
    std::string CardNo{};   // card or ticket number; the pay code of a mobile payment
    double TransTime = 0.0; // local date-time (days since 1899-12-30)
    int32_t ReaderId = 0;   // 0: the device's Id
    std::string ReaderNo{};
    std::string DeviceNo{};
    int16_t Repeat = 0;
    std::string TransSort{}; // "mobile_pay" selects the payment form
    std::string RecordSort{};
    int32_t Num = 0;
    double Amount = 0.0;
    int32_t UserId = 0;
    int32_t OrgId = 0;
    int32_t DevTransSn = 0;
    int32_t CardTransSn = 0;
    int32_t SaleGoodsId = 0; // goods id of a goods sale
    int32_t Slot = 0;        // the device's slot in MachTable
    // Passed with each booking instead of read from the flag that the last card mapping
    // left behind (which another thread's booking may have set meanwhile).
    bool IdCardFlag = false;
};

// Results of CallDevInterface. BalanceSort and LessCoin keep the caller's values unless
// the reply carries them; the others get their starting values on every call.
struct DevInterfaceResult
{
    int16_t BalanceSort = 0;
    double Balance = -1.0;
    double CoinQty1 = -1.0;
    double CoinQty2 = -1.0;
    int32_t PTicketQty = -1;
    int32_t TicketQty = -1;
    double FeeAmt = 1.0;
    double ExtraAmt = 1.0;
    int32_t LessCoin = 0;
    std::string ReplyText{}; // {"sReturnMsg":...,"v_ticket_name":...,...} or "{}"

    // The starting values of a call; BalanceSort and LessCoin are kept.
    void resetForCall();
};

// Arguments of QueryOrderPayStatus and QueryOrder.
struct OrderQueryRequest
{
    std::string TransSort{};
    std::string RecordSort{};
    std::string PayCode{};
    std::string OrderId{};
    std::string ReaderNo{};
    int32_t GoodsId = 0;
    int32_t ReaderId = 0; // sent as it is, 0 included
    int32_t GoodsQty = 0;
    int32_t Slot = 0;
    double GoodsAmt = 0.0;
};

// Outputs of QueryOrder, written only for a reply with s 300.
struct OrderQueryResult
{
    double OtAmount = 0.0;
    int32_t OtTime = 0;
    std::string StartText{};
    std::string EndText{};
};

struct PrintOrderRequest
{
    std::string ReaderNo{};
    std::string OrderId{};
    int32_t ReaderId = 0;
    int32_t Slot = 0;
};

// Outputs of GetPrintOrder; each is written only when the cloud's result holds its member.
struct PrintOrderResult
{
    std::string OrgName{};
    std::string DevName{};
    std::string StartText{};
    std::string EndText{};
    std::string PrintGoodsName{};
    std::string PayType{};
    std::string TotalAmt{};
    std::string CallNum{};
    std::string CallName{};
    int32_t PrintGoodsQty = 0;
    int32_t TotalQty = 0;
};

// The card member of the card form: v_card_num or v_ticket_num, and v_card_media.
struct CardMember
{
    const char *name;
    int32_t media;
};
CardMember CardMemberFor(std::string_view cardNo, bool idCardFlag);

// The inner objects, for a device record and its shop.
Json BuildDevInterfaceInner(const DevInterfaceRequest &request, const TMachRec &device, const TShopConfig &shop);
Json BuildOrderQueryInner(const OrderQueryRequest &request, const TShopConfig &shop, int64_t now);
Json BuildPrintOrderInner(const PrintOrderRequest &request, int64_t now);

class DevCtrlCalls
{
public:
    static constexpr int32_t RESULT_FAILED = -100;

    DevCtrlCalls(SharedTables &tables, ICloudHttp &http, std::string cloudApiHost);

    // The cloud's v_return (0 when absent) for an accepted booking, -100 for a refusal.
    int32_t CallDevInterface(const DevInterfaceRequest &request, DevInterfaceResult &result);
    // 0, -1 (s 2) or -100.
    int32_t QueryOrderPayStatus(const OrderQueryRequest &request);
    // 0, -1 (s 1), -2 (s 300, overtime) or -100.
    int32_t QueryOrder(const OrderQueryRequest &request, OrderQueryResult &result);
    // 0 or -100.
    int32_t GetPrintOrder(const PrintOrderRequest &request, PrintOrderResult &result);

private:
    TMachRec &deviceAt(int32_t slot);
    TShopConfig &shopOf(const TMachRec &device);
    // Envelope, URL-decoding pass, post, and the parsed reply; throws DevCtrlError
    // when the reply is not a JSON object.
    Json post(const TShopConfig &shop, bool withCommand, const Json &inner);

    SharedTables &m_tables;
    ICloudHttp &m_http;
    std::string m_cloudApiHost;
};

} // namespace core
