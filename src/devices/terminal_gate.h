// GateKioskService: the gate and kiosk commands of the terminal port (a JSON object with
// "cmd" and no "msgType"): Heartbeat, the LoadCombo pages, BuyCombo, PayCode, PayCodeExit,
// CheckPay, Print, ScanCode, ScanCodeExit; each answered with one JSON object.
// ITerminalCloud: the cloud calls they make; DmTerminalCloud gives them on the data module.
// Window thread only; the cloud calls block it until the cloud answers or times out.
//
// Kept per terminal (device slot), never shared between terminals: the purchase of its last
// BuyCombo (name, quantity, unit price, total), shown by its CheckPay.
// Nothing is settled without the cloud: a member code (10 characters) in PayCode, and
// member codes and mobile payment codes scanned at the entry, are refused ("支付失败" /
// "Fail"), and a ticket code of 14 characters is checked with the cloud like a short ticket
// number.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/dev_ctrl_calls.h"
#include "core/json_object_map.h"
#include "core/shared_tables.h"

namespace core {
class ICloudHttp;
}
namespace storage {
class TdmMySQLQY;
}

namespace devices {

class ITerminalCloud
{
public:
    virtual ~ITerminalCloud() = default;
    virtual int32_t QueryOrderPayStatus(const core::OrderQueryRequest &request) = 0;
    virtual int32_t QueryOrder(const core::OrderQueryRequest &request, core::OrderQueryResult &result) = 0;
    virtual int32_t GetPrintOrder(const core::PrintOrderRequest &request, core::PrintOrderResult &result) = 0;
    // DevCtrlRequest "dev_interface" for the shop of the slot with the inner JSON; the
    // reply text (a failure text when the post failed).
    virtual std::string DevInterfaceRequest(int32_t shopSlot, const std::string &innerJson) = 0;
};

class DmTerminalCloud : public ITerminalCloud
{
public:
    DmTerminalCloud(storage::TdmMySQLQY &dm, core::SharedTables &tables, core::ICloudHttp &http,
                    std::string cloudApiHost);
    int32_t QueryOrderPayStatus(const core::OrderQueryRequest &request) override;
    int32_t QueryOrder(const core::OrderQueryRequest &request, core::OrderQueryResult &result) override;
    int32_t GetPrintOrder(const core::PrintOrderRequest &request, core::PrintOrderResult &result) override;
    std::string DevInterfaceRequest(int32_t shopSlot, const std::string &innerJson) override;

private:
    storage::TdmMySQLQY &m_dm;
    core::SharedTables &m_tables;
    core::ICloudHttp &m_http;
    std::string m_cloudApiHost;
};

struct GateReply
{
    core::Json object;
    int32_t langKind = 0; // the device's Lang (0 for an unknown terminal)
};

class GateKioskService
{
public:
    static constexpr const char *SIGN = "HZNC0001";

    GateKioskService(core::SharedTables &tables, ITerminalCloud &cloud);

    // One command; the reply, or none for a command that is not answered.
    std::optional<GateReply> GateCmdMessage(const core::Json &message);

    // The wire text of a reply: compact JSON in code page 936, Big5 for language kind 3.
    static std::string replyBytes(const GateReply &reply);

private:
    struct Purchase
    {
        std::string name;
        int64_t qty = 0;
        double price = 0.0;
        double total = 0.0;
    };
    struct Goods
    {
        std::string name;
        double price = 0.0;
    };
    struct Request
    {
        int32_t slot = 0;
        std::string dev;
        std::string sn;
        std::string msg;
        int64_t comboQty = 0;
        int64_t comboId = 0;
    };

    std::optional<core::Json> run(const std::string &cmd, const Request &r);
    core::Json base(const Request &r, const char *cmdKey, const std::string &cmd) const;
    core::Json comboPage(const Request &r, const std::string &cmd, int first, int last);
    core::Json buyCombo(const Request &r);
    std::optional<core::Json> payCode(const Request &r, const std::string &cmd, bool exit);
    core::Json mobilePayment(const Request &r, const std::string &cmd, const Goods &goods);
    core::Json checkPay(const Request &r);
    core::Json print(const Request &r);
    std::optional<core::Json> scan(const Request &r, bool exit);
    std::optional<core::Json> ticketCheck(const Request &r, const std::string &cmd);
    Goods findGoods(const core::TMachRec &device, int64_t comboId) const;
    core::TMachRec &device(int32_t slot) { return m_tables.MachTable[static_cast<size_t>(slot)]; }

    core::SharedTables &m_tables;
    ITerminalCloud &m_cloud;
    std::map<int32_t, Purchase> m_purchases;
};

} // namespace devices
