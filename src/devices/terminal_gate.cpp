// The gate and kiosk commands of the terminal port.
#include "devices/terminal_gate.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "core/clock.h"
#include "core/dev_ctrl_request.h"
#include "core/json_compact_writer.h"
#include "core/log.h"
#include "core/mach_table.h"
#include "devices/device_lookup.h"
#include "devices/terminal_cabinet.h"
#include "lang/lang_text.h"
#include "storage/dm_mysql_qy.h"

namespace devices {

namespace {

// Answers the terminal commands from the device's record in MachTable, and asks the cloud about
// payments and tickets. GateCmdMessage reads the members into a Request, finds the device slot and
// calls run, which picks one handler by command name; an empty optional on the way back means no
// reply is sent. The handlers meet through the record: its OrderCode, OrderQueryFlag and pay flags
// decide what a later PayCode, CheckPay or Print does. BuyCombo also leaves a purchase per slot,
// which CheckPay shows again.
constexpr size_t MOBILE_CODE = 18;
constexpr size_t TICKET_CODE = 14;
constexpr size_t MEMBER_CODE = 10;
constexpr size_t SHORT_TICKET_BELOW = 7;
constexpr int MAX_SHOWN_GOODS = 9;

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string number(double value)
{
    return core::formatJsonFloat(value);
}

void set(core::Json &reply, const char *name, const std::string &value)
{
    core::jsonSet(reply, name, value);
}

void lines(core::Json &reply, std::initializer_list<std::string> texts)
{
    int i = 1;
    for (const std::string &text : texts) {
        const std::string key = "Line" + std::to_string(i++);
        core::jsonSet(reply, key, text);
    }
}

} // namespace

DmTerminalCloud::DmTerminalCloud(storage::TdmMySQLQY &dm, core::SharedTables &tables, core::ICloudHttp &http,
                                 std::string cloudApiHost)
    : m_dm(dm), m_tables(tables), m_http(http), m_cloudApiHost(std::move(cloudApiHost))
{
}

int32_t DmTerminalCloud::QueryOrderPayStatus(const core::OrderQueryRequest &request)
{
    return m_dm.QueryOrderPayStatus(request);
}

int32_t DmTerminalCloud::QueryOrder(const core::OrderQueryRequest &request, core::OrderQueryResult &result)
{
    return m_dm.QueryOrder(request, result);
}

int32_t DmTerminalCloud::GetPrintOrder(const core::PrintOrderRequest &request, core::PrintOrderResult &result)
{
    return m_dm.GetPrintOrder(request, result);
}

std::string DmTerminalCloud::DevInterfaceRequest(int32_t shopSlot, const std::string &innerJson)
{
    core::TShopConfig shop;
    {
        // The shop is copied under the lock, so the lock is not held during the blocking request
        // below.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        if (shopSlot < 0 || static_cast<size_t>(shopSlot) >= m_tables.ShopConfigTable.size())
            return {};
        shop = m_tables.ShopConfigTable[static_cast<size_t>(shopSlot)];
    }
    try {
        return core::DevCtrlRequest(m_http, m_cloudApiHost, shop, "dev_interface", innerJson);
    } catch (const std::exception &e) {
        core::WriteLog(core::LogKind::Main, std::string("CheckPay request: ") + e.what());
        return {};
    }
}

GateKioskService::GateKioskService(core::SharedTables &tables, ITerminalCloud &cloud) : m_tables(tables), m_cloud(cloud)
{
}

std::string GateKioskService::replyBytes(const GateReply &reply)
{
    const std::string text = core::writeCompactJson(reply.object);
    return lang::LangTextExBytes(reply.langKind, text, text);
}

std::optional<GateReply> GateKioskService::GateCmdMessage(const core::Json &message)
{
    const std::string cmd = memberText(message, "cmd");
    Request r;
    r.dev = memberText(message, "dev");
    r.sn = memberText(message, "sn");
    r.msg = memberText(message, "msg");
    r.comboQty = memberInt(message, "ComboQty");
    r.comboId = memberInt(message, "ComboID");

    const DeviceLookup found = FindWifiDeviceBySN(m_tables, r.dev);
    if (!found.found) {
        // langKind stays 0, as there is no record to take a language from. The 401 goes out as a
        // number, whereas base writes its 400 as text.
        GateReply reply;
        reply.object = core::Json::object();
        core::jsonSet(reply.object, "result", 401);
        core::jsonSet(reply.object, "MS", "设备ID不存在");
        return reply;
    }
    // Set before run, because device() indexes MachTable with the slot and does not check it.
    r.slot = found.slot;
    core::TMachRec &rec = device(r.slot);
    rec.LastSeen = core::NowDateTime();
    rec.Age = 0;
    std::optional<core::Json> object = run(upper(cmd), r);
    if (!object)
        return std::nullopt;
    return GateReply{std::move(*object), rec.Lang};
}

std::optional<core::Json> GateKioskService::run(const std::string &cmd, const Request &r)
{
    core::TMachRec &rec = device(r.slot);
    if (cmd == "HEARTBEAT") {
        // The cap is stored in the record, not just shown: after a heartbeat a count of 12 stays
        // 9, and findGoods searches no further than the ninth entry.
        rec.GoodsCount = std::min(rec.GoodsCount, MAX_SHOWN_GOODS);
        core::Json reply = base(r, "cmd ", "Heartbeat");
        set(reply, "Quantity", std::to_string(rec.GoodsCount));
        return reply;
    }
    if (cmd == "LOADCOMBO123")
        return comboPage(r, "LoadCombo123", 1, 3);
    if (cmd == "LOADCOMBO456")
        return comboPage(r, "LoadCombo456", 4, 6);
    if (cmd == "LOADCOMBO789")
        return comboPage(r, "LoadCombo789", 7, core::DEVICE_GOODS_ENTRIES);
    if (cmd == "BUYCOMBO")
        return buyCombo(r);
    if (cmd == "PAYCODE")
        return payCode(r, "PayCode", false);
    if (cmd == "PAYCODEEXIT")
        return payCode(r, "PayCodeExit", true);
    if (cmd == "CHECKPAY")
        return checkPay(r);
    if (cmd == "PRINT")
        return print(r);
    if (cmd == "SCANCODE")
        return scan(r, false);
    if (cmd == "SCANCODEEXIT")
        return scan(r, true);
    return std::nullopt;
}

// The result is 400 even in a reply that reports a failure; the outcome stands in msg.
core::Json GateKioskService::base(const Request &r, const char *cmdKey, const std::string &cmd) const
{
    core::Json reply = core::Json::object();
    set(reply, "result", "400");
    set(reply, cmdKey, cmd);
    set(reply, "sn", r.sn);
    set(reply, "sign", SIGN);
    return reply;
}

core::Json GateKioskService::comboPage(const Request &r, const std::string &cmd, int first, int last)
{
    core::TMachRec &rec = device(r.slot);
    const int count = std::clamp(rec.GoodsCount, 0, core::DEVICE_GOODS_ENTRIES);
    core::Json reply = base(r, "cmd ", cmd);
    set(reply, "Quantity", std::to_string(rec.GoodsCount));
    // Quantity above was written before this cap, so with a count of 12 the page from 7 says 12
    // and later pages say 9.
    if (first == 7)
        rec.GoodsCount = std::min(rec.GoodsCount, MAX_SHOWN_GOODS);
    // Goods are numbered from 1. With 5 goods the page 4 to 6 ends at 5 and gives goods 4 and 5;
    // with 2 goods the end lies below the start and the reply lists none.
    const int end = std::min({last, count, first == 7 ? MAX_SHOWN_GOODS : last});
    for (int i = first; i <= end; ++i) {
        const auto entry = static_cast<size_t>(i - 1);
        const std::string n = std::to_string(i);
        core::jsonSet(reply, "N" + n, rec.GoodsCode[entry]);
        core::jsonSet(reply, "P" + n, rec.GoodsName[entry]);
        core::jsonSet(reply, "C" + n, std::to_string(rec.GoodsId[entry]));
    }
    return reply;
}

// The search runs on after a match, so of several entries with the same id the last one counts. An
// unknown id gives an empty name and price 0, which the callers show as they are.
GateKioskService::Goods GateKioskService::findGoods(const core::TMachRec &rec, int64_t comboId) const
{
    Goods goods;
    const int count = std::clamp(rec.GoodsCount, 0, core::DEVICE_GOODS_ENTRIES);
    for (int i = 0; i < count; ++i) {
        const auto entry = static_cast<size_t>(i);
        if (rec.GoodsId[entry] == comboId) {
            goods.name = rec.GoodsCode[entry];
            goods.price = rec.GoodsMoney[entry];
        }
    }
    return goods;
}

core::Json GateKioskService::buyCombo(const Request &r)
{
    core::TMachRec &rec = device(r.slot);
    const Goods goods = findGoods(rec, r.comboId);
    const double total = static_cast<double>(r.comboQty) * goods.price;
    // A new purchase is an entry: with the flag left at 1, the following PayCode would pay the
    // stored exit order instead.
    rec.OrderQueryFlag = 0;
    core::Json reply = base(r, "cmd", "BuyCombo");
    set(reply, "msg", "OK");
    lines(reply, {goods.name, std::to_string(r.comboQty), "单价:" + number(goods.price), "总价:" + number(total),
                  "请出示付款码"});
    // Replaces the terminal's former purchase. CheckPay does not read ComboID or ComboQty, so its
    // lines come from here.
    m_purchases[r.slot] = Purchase{goods.name, r.comboQty, goods.price, total};
    return reply;
}

// The length of msg in bytes picks the way: 18 goes to the cloud, 10 is refused at the entry. Any
// other length, and 10 on the exit command, gets no reply.
std::optional<core::Json> GateKioskService::payCode(const Request &r, const std::string &cmd, bool exit)
{
    const Goods goods = findGoods(device(r.slot), r.comboId);
    if (r.msg.size() == MOBILE_CODE)
        return mobilePayment(r, cmd, goods);
    if (!exit && r.msg.size() == MEMBER_CODE) {
        // A member code would settle nothing with the cloud: refused, not reported as paid.
        const double total = static_cast<double>(r.comboQty) * goods.price;
        core::Json reply = base(r, "cmd", cmd);
        set(reply, "msg", "支付失败");
        lines(reply, {goods.name, std::to_string(r.comboQty), "单价" + number(goods.price), "总价" + number(total),
                      "支付失败"});
        return reply;
    }
    return std::nullopt;
}

core::Json GateKioskService::mobilePayment(const Request &r, const std::string &cmd, const Goods &goods)
{
    core::TMachRec &rec = device(r.slot);
    core::OrderQueryRequest q;
    q.TransSort = "mobile_pay";
    q.PayCode = r.msg;
    q.ReaderNo = r.dev;
    q.ReaderId = rec.Id;
    q.Slot = r.slot;
    // The device's flag, not the command name, tells exit from entry, as PayCode and PayCodeExit
    // both come here. At 1 the stored order is paid with its OrderQueryAmount as a single item;
    // otherwise the chosen goods are bought, with "0" as the order id. This class only reads and
    // clears the flag.
    if (rec.OrderQueryFlag == 1) {
        q.RecordSort = "gate_out";
        q.GoodsAmt = rec.OrderQueryAmount;
        q.GoodsId = 0;
        q.GoodsQty = 1;
        q.OrderId = rec.OrderCode;
    } else {
        q.RecordSort = "gate_in";
        q.GoodsAmt = goods.price;
        q.GoodsId = static_cast<int32_t>(r.comboId);
        q.GoodsQty = static_cast<int32_t>(r.comboQty);
        q.OrderId = "0";
    }
    // A result of 0 is reported as waiting for payment, not as paid; CheckPay asks for the
    // outcome.
    const int32_t result = m_cloud.QueryOrderPayStatus(q);
    const double total = static_cast<double>(r.comboQty) * goods.price;
    core::Json reply = base(r, "cmd", cmd);
    set(reply, "msg", result == 0 ? "OK" : "支付失败");
    lines(reply, {goods.name, std::to_string(r.comboQty), "单价" + number(goods.price), "总价" + number(total),
                  result == 0 ? "等待支付" : "支付失败"});
    return reply;
}

// Asks the cloud about OrderCode, then builds the reply from the record's two pay flags. Only a
// pay_status of 1 in a good answer changes them, so after a failed request, an error status or an
// unpaid order the reply rests on what the flags held before.
core::Json GateKioskService::checkPay(const Request &r)
{
    core::TMachRec &rec = device(r.slot);
    const bool exit = rec.OrderQueryFlag == 1;
    core::Json inner = core::Json::object();
    core::jsonSet(inner, "v_trans_sort", "order_status");
    core::jsonSet(inner, "v_record_sort", exit ? "gate_out" : "gate_in");
    int32_t radarId = 0;
    {
        // The lock covers the table read only and is released before the cloud call, which blocks.
        // A shop slot outside the table leaves v_radar_id at 0.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        if (rec.ShopSlot >= 0 && static_cast<size_t>(rec.ShopSlot) < m_tables.ShopConfigTable.size())
            radarId = m_tables.ShopConfigTable[static_cast<size_t>(rec.ShopSlot)].DevId;
    }
    core::jsonSet(inner, "v_radar_id", radarId);
    core::jsonSet(inner, "v_datime", core::UnixNow());
    core::jsonSet(inner, "v_reader_id", rec.Id);
    core::jsonSet(inner, "v_reader_no", r.dev);
    core::jsonSet(inner, "v_order_id", rec.OrderCode);
    const auto answer =
        core::ParseDevCtrlReply(m_cloud.DevInterfaceRequest(rec.ShopSlot, core::writeCompactJson(inner)));
    if (answer && core::replyStatus(*answer) == 0) {
        const auto d = core::replyData(*answer);
        const core::Json *payStatus = d ? core::jsonGet(*d, "pay_status") : nullptr;
        if (payStatus != nullptr && core::jsonAsInteger(*payStatus) == 1) {
            rec.PayPending = 0;
            rec.PayStatusKnown = 1;
        }
    }
    // For a terminal without a BuyCombo this creates an empty purchase, so the lines show no name,
    // quantity 0 and zero prices.
    const Purchase &p = m_purchases[r.slot];
    const auto memoryLines = [&p](core::Json &reply, const char *line5) {
        lines(reply, {p.name, std::to_string(p.qty), "单价" + number(p.price), "总价" + number(p.total), line5});
    };
    core::Json reply = base(r, "cmd", "CheckPay");
    // Pending is tested first, so it hides a PayStatusKnown that is also 1. Print is "1" only for
    // a finished entry payment. A finished exit and a failure both clear OrderQueryFlag, which
    // makes the next PayCode an entry.
    if (rec.PayPending == 1) {
        set(reply, "msg", "Paying");
        memoryLines(reply, "等待支付");
        set(reply, "Print", "0");
    } else if (rec.PayStatusKnown == 1) {
        set(reply, "msg", "Succeed");
        memoryLines(reply, "支付已完成");
        set(reply, "Print", exit ? "0" : "1");
        if (exit)
            rec.OrderQueryFlag = 0;
    } else {
        set(reply, "msg", "Fail");
        set(reply, "Print", "0");
        set(reply, "Line5", "支付失败");
        rec.OrderQueryFlag = 0;
    }
    return reply;
}

core::Json GateKioskService::print(const Request &r)
{
    core::TMachRec &rec = device(r.slot);
    core::PrintOrderRequest q;
    q.ReaderNo = r.dev;
    q.OrderId = rec.OrderCode;
    q.ReaderId = rec.Id;
    q.Slot = r.slot;
    core::PrintOrderResult p;
    m_cloud.GetPrintOrder(q, p);
    // Built without base, so this reply has no sn and no sign.
    core::Json reply = core::Json::object();
    set(reply, "result", "400");
    set(reply, "cmd", "Print");
    set(reply, "msg", "OK");
    lines(reply, {p.CallNum + " " + p.CallName + " ", p.OrgName, "支付方式：" + p.PayType, "名称：" + p.PrintGoodsName,
                  "数量：" + std::to_string(p.PrintGoodsQty), "金额：" + p.TotalAmt, "入场：" + p.StartText,
                  "截止：" + p.EndText});
    set(reply, "QRcode", rec.OrderCode);
    return reply;
}

std::optional<core::Json> GateKioskService::scan(const Request &r, bool exit)
{
    const char *cmd = exit ? "ScanCodeExit" : "ScanCode";
    const size_t length = r.msg.size();
    // Lengths 0 to 6 and 14 are tickets, so an empty msg is checked too. 18 and 10 are refused
    // below; a length such as 12 gets no reply.
    if (length < SHORT_TICKET_BELOW || length == TICKET_CODE)
        return ticketCheck(r, cmd);
    if (length != MOBILE_CODE && length != MEMBER_CODE)
        return std::nullopt;
    // Member codes and mobile payment codes are not checked by anything here: refused.
    core::Json reply = base(r, "cmd", cmd);
    set(reply, "msg", "Fail");
    if (length == MOBILE_CODE)
        set(reply, "Line5", exit ? "不支持移动支付码离场" : "不支持移动支付码入场");
    else
        set(reply, "Line5", exit ? "不支持会员码离场" : "不支持会员码入场");
    return reply;
}

std::optional<core::Json> GateKioskService::ticketCheck(const Request &r, const std::string &cmd)
{
    core::TMachRec &rec = device(r.slot);
    // Stored before the cloud answers and kept whatever it answers: Print, CheckPay and an exit
    // payment then refer to the scanned code.
    rec.OrderCode = r.msg;
    core::OrderQueryRequest q;
    q.TransSort = "gate_out";
    q.RecordSort = "ticket";
    q.PayCode = r.msg;
    q.OrderId = r.msg;
    q.ReaderNo = r.dev;
    q.ReaderId = rec.Id;
    q.Slot = r.slot;
    core::OrderQueryResult result;
    const int32_t code = m_cloud.QueryOrder(q, result);
    core::Json reply = base(r, "cmd", cmd);
    switch (code) {
    case 0:
        set(reply, "msg", "Succeed");
        set(reply, "Line5", "欢迎下次光临");
        return reply;
    case -1:
        set(reply, "msg", "Fail");
        set(reply, "Line1", "票已使用或者无效");
        return reply;
    // The cloud asks for a surcharge: its amount, the time over and the two period texts fill
    // Line1 to Line4, and Line5 is left out.
    case -2:
        set(reply, "msg", "Paycheck");
        lines(reply, {"补差价：" + number(result.OtAmount), "超时时间：" + std::to_string(result.OtTime),
                      result.StartText, result.EndText});
        return reply;
    default:
        return std::nullopt;
    }
}

} // namespace devices
