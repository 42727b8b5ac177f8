// DevCtrlCalls: CallDevInterface, QueryOrderPayStatus, QueryOrder and GetPrintOrder.
#include "core/dev_ctrl_calls.h"

#include "core/clock.h"
#include "core/dev_ctrl_request.h"
#include "core/json_compact_writer.h"
#include "core/shared_tables.h"

namespace core {

namespace {

// Books device transactions and queries orders with the cloud, then copies the answers into the
// caller's result and the shared device record. Each call finds the device by slot and the shop
// through the device, builds an inner JSON object, and hands it to post, which wraps, sends and
// parses. The reply's s is judged before d is asked for, so a refusal needs no d. The data lock is
// held on entry and released only during the exchange, so table data goes into the envelope before
// it and device fields are written after it.
const char DEV_INTERFACE[] = "dev_interface";
const char MOBILE_PAY[] = "mobile_pay";
const char GOODS_SALE[] = "goods_sale";

// A member's value text; absent and null give "".
std::string textMember(const Json &object, std::string_view name)
{
    const Json *value = jsonGet(object, name);
    return value && !value->is_null() ? jsonValueText(*value) : std::string();
}

// Absent gives 0, and so does a value that jsonAsInteger cannot read as a number; a caller that
// must tell absence from 0 has to test jsonGet itself.
int32_t intMember(const Json &object, std::string_view name)
{
    const Json *value = jsonGet(object, name);
    return value ? static_cast<int32_t>(jsonAsInteger(*value)) : 0;
}

double doubleMember(const Json &object, std::string_view name)
{
    const Json *value = jsonGet(object, name);
    return value ? jsonAsDouble(*value) : 0.0;
}

// Turns a missing d into an exception. Call it only after the status shows that d is needed,
// because a refusal may come without one.
Json requireData(const Json &reply)
{
    auto d = replyData(reply);
    if (!d)
        throw DevCtrlError("device-control reply without the object d");
    return std::move(*d);
}

} // namespace

// The first character alone decides the member name and the media code, and idCardFlag matters
// only for an empty number or one starting with 0, 1 or 2. For example "2001" gives v_card_num
// with 10, or 11 with the flag, "3001" gives v_ticket_num with 30, and "4001" gives v_card_num
// with 0.
CardMember CardMemberFor(std::string_view cardNo, bool idCardFlag)
{
    // front() on an empty view is undefined, so an empty number is mapped to '\0' and handled with
    // the first group.
    const char first = cardNo.empty() ? '\0' : cardNo.front();
    switch (first) {
    case '\0':
    case '0':
    case '1':
    case '2':
        return {"v_card_num", idCardFlag ? 11 : 10};
    case '3':
        return {"v_ticket_num", 30};
    case '5':
        return {"v_card_num", 13};
    default:
        return {"v_card_num", 0};
    }
}

Json BuildDevInterfaceInner(const DevInterfaceRequest &request, const TMachRec &device, const TShopConfig &shop)
{
    // rfind with position 0 is a prefix test, so a sort that merely begins with "goods_sale" also
    // takes the request's goods id; other sorts take the one configured on the device.
    const int32_t goodsId = request.TransSort.rfind(GOODS_SALE, 0) == 0 ? request.SaleGoodsId : device.DevGoodsId;
    const int32_t readerId = request.ReaderId == 0 ? device.Id : request.ReaderId;
    const int64_t datime = DateTimeToUnix(request.TransTime);

    Json inner = Json::object();
    jsonSet(inner, "v_trans_sort", request.TransSort);
    jsonSet(inner, "v_record_sort", request.RecordSort);
    jsonSet(inner, "v_datime", datime);
    jsonSet(inner, "v_goods_id", goodsId);
    jsonSet(inner, "v_reader_id", readerId);
    jsonSet(inner, "v_reader_no", request.ReaderNo);
    jsonSet(inner, "v_dev_trans_sn", request.DevTransSn);
    jsonSet(inner, "v_card_trans_sn", request.CardTransSn);
    // This is an exact match, unlike the prefix test above. The payment form ends here, before the
    // card mapping, because CardNo then holds a pay code whose first digit says nothing about a
    // card type.
    if (request.TransSort == MOBILE_PAY) {
        jsonSet(inner, "v_radar_id", shop.DevId);
        jsonSet(inner, "v_goods_qty", request.Num);
        jsonSet(inner, "v_goods_amt", request.Amount);
        jsonSet(inner, "v_pay_code", request.CardNo);
        return inner;
    }
    const CardMember card = CardMemberFor(request.CardNo, request.IdCardFlag);
    jsonSet(inner, "v_member_id", request.MemberId);
    // The member name itself varies: a number starting with 3 is sent as v_ticket_num and no
    // v_card_num is written.
    jsonSet(inner, card.name, request.CardNo);
    jsonSet(inner, "v_card_media", card.media);
    jsonSet(inner, "v_device_id", 0);
    jsonSet(inner, "v_device_no", request.DeviceNo);
    jsonSet(inner, "v_repeat", request.Repeat);
    jsonSet(inner, "v_num", request.Num);
    jsonSet(inner, "v_amount", request.Amount);
    jsonSet(inner, "v_user_id", request.UserId);
    jsonSet(inner, "v_org_id", request.OrgId);
    return inner;
}

// Shared by QueryOrderPayStatus and QueryOrder; the two requests differ in the envelope, where
// only the latter sends a command. The reader id has no fallback to the device's Id here.
Json BuildOrderQueryInner(const OrderQueryRequest &request, const TShopConfig &shop, int64_t now)
{
    Json inner = Json::object();
    jsonSet(inner, "v_trans_sort", request.TransSort);
    jsonSet(inner, "v_record_sort", request.RecordSort);
    jsonSet(inner, "v_radar_id", shop.DevId);
    jsonSet(inner, "v_datime", now);
    jsonSet(inner, "v_goods_qty", request.GoodsQty);
    jsonSet(inner, "v_goods_amt", request.GoodsAmt);
    jsonSet(inner, "v_goods_id", request.GoodsId);
    jsonSet(inner, "v_pay_code", request.PayCode);
    jsonSet(inner, "v_reader_id", request.ReaderId);
    jsonSet(inner, "v_reader_no", request.ReaderNo);
    jsonSet(inner, "v_order_id", request.OrderId);
    return inner;
}

Json BuildPrintOrderInner(const PrintOrderRequest &request, int64_t now)
{
    Json inner = Json::object();
    jsonSet(inner, "v_trans_sort", "print_order");
    jsonSet(inner, "v_record_sort", "order");
    jsonSet(inner, "v_datime", now);
    jsonSet(inner, "v_order_id", request.OrderId);
    jsonSet(inner, "v_reader_id", request.ReaderId);
    jsonSet(inner, "v_reader_no", request.ReaderNo);
    return inner;
}

// Tables and HTTP client are kept as references, so both must outlive this object; the host text
// is owned.
DevCtrlCalls::DevCtrlCalls(SharedTables &tables, ICloudHttp &http, std::string cloudApiHost)
    : m_tables(tables), m_http(http), m_cloudApiHost(std::move(cloudApiHost))
{
}

// Returns a reference into the shared table, so the callers' writes reach the live record. They
// keep it across the post, when other threads may change the record, so values read before the
// exchange may be stale after it. The range is checked before the cast, which would turn -1 into a
// huge index.
TMachRec &DevCtrlCalls::deviceAt(int32_t slot)
{
    if (slot < 0 || slot >= MACH_TABLE_SIZE)
        throw DevCtrlError("device slot " + std::to_string(slot) + " is outside MachTable");
    return m_tables.MachTable[static_cast<size_t>(slot)];
}

// The slot comes from the device record, not from the request, so it is checked separately before
// it is used as an index.
TShopConfig &DevCtrlCalls::shopOf(const TMachRec &device)
{
    if (device.ShopSlot < 0 || device.ShopSlot >= static_cast<int32_t>(SHOP_TABLE_SIZE))
        throw DevCtrlError("shop slot " + std::to_string(device.ShopSlot) + " is outside ShopConfigTable");
    return m_tables.ShopConfigTable[static_cast<size_t>(device.ShopSlot)];
}

Json DevCtrlCalls::post(const TShopConfig &shop, bool withCommand, const Json &inner)
{
    // Without a command the envelope has no member c at all, rather than an empty one.
    const std::optional<std::string> command = withCommand ? std::optional<std::string>(DEV_INTERFACE) : std::nullopt;
    // The envelope is a complete text of its own before the lock is released, so the exchange
    // reads nothing from the shop record.
    const std::string envelope = BuildDataModuleEnvelope(shop, command, writeCompactJson(inner), UnixNow());
    std::string reply;
    {
        // The exchange may take seconds: the tables stay free for the other threads meanwhile.
        const DataUnlocked unlocked(m_tables.dataLock);
        reply = PostDevCtrlEnvelope(m_http, m_cloudApiHost, envelope);
    }
    auto parsed = ParseDevCtrlReply(reply);
    // At most 120 bytes of the reply go into the message, which keeps a long error page out of it.
    if (!parsed)
        throw DevCtrlError("unreadable device-control reply: " + reply.substr(0, 120));
    return std::move(*parsed);
}

void DevInterfaceResult::resetForCall()
{
    Balance = -1.0;
    CoinQty1 = -1.0;
    CoinQty2 = -1.0;
    PTicketQty = -1;
    TicketQty = -1;
    FeeAmt = 1.0;
    ExtraAmt = 1.0;
    ReplyText.clear();
}

int32_t DevCtrlCalls::CallDevInterface(const DevInterfaceRequest &request, DevInterfaceResult &result)
{
    // Comes before the slot checks so that a result object reused after a failed call cannot show
    // the previous booking's balance or quantities.
    result.resetForCall();

    TMachRec &device = deviceAt(request.Slot);
    const TShopConfig &shop = shopOf(device);
    const Json reply = post(shop, true, BuildDevInterfaceInner(request, device, shop));

    // A refusal leaves the device record and the numeric results alone. ReplyText gets only the
    // cloud's message, or an empty object when m is absent.
    if (replyStatus(reply) != 0) {
        Json text = Json::object();
        if (replyHasMessage(reply))
            jsonSet(text, "sReturnMsg", replyMessage(reply));
        result.ReplyText = writeCompactJson(text);
        return RESULT_FAILED;
    }
    const Json d = requireData(reply);

    if (const Json *v = jsonGet(d, "v_coin_qty1"))
        result.CoinQty1 = jsonAsDouble(*v);
    if (const Json *v = jsonGet(d, "v_coin_qty2"))
        result.CoinQty2 = jsonAsDouble(*v);
    if (const Json *v = jsonGet(d, "v_ticket_qty"))
        result.TicketQty = static_cast<int32_t>(jsonAsInteger(*v));
    if (const Json *v = jsonGet(d, "v_fee_amt"))
        result.FeeAmt = jsonAsDouble(*v);
    if (const Json *v = jsonGet(d, "v_pticket_qty"))
        result.PTicketQty = static_cast<int32_t>(jsonAsInteger(*v));
    if (const Json *v = jsonGet(d, "v_less_coin"))
        result.LessCoin = static_cast<int32_t>(jsonAsInteger(*v));
    if (const Json *v = jsonGet(d, "v_signal_qty")) // after v_less_coin: it wins
        result.LessCoin = static_cast<int32_t>(jsonAsInteger(*v));
    // Keeps the low 16 bits and reads them as signed: 65535 becomes -1 and 65537 becomes 1.
    if (const Json *v = jsonGet(d, "v_balance_sort"))
        result.BalanceSort = static_cast<int16_t>(static_cast<uint16_t>(jsonAsInteger(*v) & 0xFFFF));
    if (const Json *v = jsonGet(d, "v_balance"))
        result.Balance = jsonAsDouble(*v);
    // Tested for presence first, because textMember gives "" for an absent member and would wipe
    // the order code already stored.
    if (jsonGet(d, "order_code"))
        device.OrderCode = textMember(d, "order_code");
    // Only a paid status changes the flags; any other value, or none, leaves them as an earlier
    // call set them.
    if (const Json *v = jsonGet(d, "pay_status"); v && jsonAsInteger(*v) == 1) {
        device.PayPending = 0;
        device.PayStatusKnown = 1;
    }

    // Unlike the refusal text, this one always has all six members, with "" or 0 for those that d
    // lacks.
    Json text = Json::object();
    jsonSet(text, "v_ticket_type", textMember(d, "v_ticket_type"));
    jsonSet(text, "v_ticket_name", textMember(d, "v_ticket_name"));
    jsonSet(text, "v_ticket_num", intMember(d, "v_ticket_num"));
    jsonSet(text, "v_ticket_time", intMember(d, "v_ticket_time"));
    jsonSet(text, "v_ticket_remain", intMember(d, "v_ticket_remain"));
    jsonSet(text, "sReturnMsg", replyMessage(reply));
    result.ReplyText = writeCompactJson(text);

    // Separate from s: a booking accepted with s 0 can still return a nonzero v_return to the
    // caller.
    const Json *ret = jsonGet(d, "v_return");
    return ret ? static_cast<int32_t>(jsonAsInteger(*ret)) : 0;
}

// Evaluates s first and pay_status only under s 0. Return value 0 means that the query was
// answered, not that the order is paid; the outcome is in the device's two payment flags.
int32_t DevCtrlCalls::QueryOrderPayStatus(const OrderQueryRequest &request)
{
    TMachRec &device = deviceAt(request.Slot);
    const TShopConfig &shop = shopOf(device);
    const Json reply = post(shop, false, BuildOrderQueryInner(request, shop, UnixNow()));

    switch (replyStatus(reply)) {
    case 0: {
        const Json d = requireData(reply);
        // Assigned without a presence test, so a reply lacking order_id empties the stored code.
        device.OrderCode = textMember(d, "order_id");
        const std::string payStatus = textMember(d, "pay_status");
        // The flags are set as a pair: "1" gives pending 0 and known 1, "0" gives 1 and 0, "2"
        // gives 0 and 0. Another text leaves both unchanged.
        if (payStatus == "1") {
            device.PayPending = 0;
            device.PayStatusKnown = 1;
        } else if (payStatus == "0") {
            device.PayPending = 1;
            device.PayStatusKnown = 0;
        } else if (payStatus == "2") {
            device.PayPending = 0;
            device.PayStatusKnown = 0;
        }
        return 0;
    }
    // Counts as still pending, like pay_status "0", but d is not read and the order code stays.
    case 1:
        device.PayPending = 1;
        device.PayStatusKnown = 0;
        return 0;
    case 2:
        return -1;
    default:
        return RESULT_FAILED;
    }
}

// Reads the same request as QueryOrderPayStatus but maps s differently: s 1 returns -1 without
// marking the order pending, and the device's order code is never written.
int32_t DevCtrlCalls::QueryOrder(const OrderQueryRequest &request, OrderQueryResult &result)
{
    TMachRec &device = deviceAt(request.Slot);
    const TShopConfig &shop = shopOf(device);
    const Json reply = post(shop, true, BuildOrderQueryInner(request, shop, UnixNow()));

    switch (replyStatus(reply)) {
    case 0: {
        const Json d = requireData(reply);
        if (const Json *v = jsonGet(d, "pay_status"); v && jsonAsInteger(*v) == 1) {
            device.PayPending = 0;
            device.PayStatusKnown = 1;
        }
        return 0;
    }
    case 1:
        return -1;
    // d is required before anything is written, so a reply without it throws with result and
    // device both unchanged. The amount goes to the caller and also into the device record.
    case 300: {
        const Json d = requireData(reply);
        result.OtAmount = doubleMember(d, "ot_amount");
        result.OtTime = intMember(d, "ot_time");
        result.StartText = textMember(d, "st");
        result.EndText = textMember(d, "et");
        device.OrderQueryFlag = 1;
        device.OrderQueryAmount = result.OtAmount;
        return -2;
    }
    default:
        return RESULT_FAILED;
    }
}

int32_t DevCtrlCalls::GetPrintOrder(const PrintOrderRequest &request, PrintOrderResult &result)
{
    const TMachRec &device = deviceAt(request.Slot);
    const TShopConfig &shop = shopOf(device);
    const Json reply = post(shop, false, BuildPrintOrderInner(request, UnixNow()));
    if (replyStatus(reply) != 0)
        return RESULT_FAILED;
    const Json d = requireData(reply);

    // The presence test keeps the caller's earlier text when a member is absent; a member that is
    // present but null sets it to "".
    const auto copyText = [&d](std::string_view name, std::string &out) {
        if (jsonGet(d, name))
            out = textMember(d, name);
    };
    copyText("org_cname", result.OrgName);
    copyText("dev_cname", result.DevName);
    copyText("st", result.StartText);
    copyText("et", result.EndText);
    copyText("pay_type", result.PayType);
    if (jsonGet(d, "total_qty"))
        result.TotalQty = intMember(d, "total_qty");
    copyText("total_amt", result.TotalAmt);
    copyText("call_num", result.CallNum);
    copyText("call_name", result.CallName);

    const Json *goods = jsonGet(d, "goods");
    if (goods && goods->is_array()) {
        // The result has room for one item, so later items overwrite earlier ones: A with 2
        // followed by B with 3 leaves B and 3. Entries that are not objects are skipped.
        for (const Json &item : *goods) {
            if (!item.is_object())
                continue;
            if (jsonGet(item, "goods_cname"))
                result.PrintGoodsName = textMember(item, "goods_cname");
            if (jsonGet(item, "goods_qty"))
                result.PrintGoodsQty = intMember(item, "goods_qty");
        }
    }
    return 0;
}

} // namespace core
