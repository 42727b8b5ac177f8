/*
 * Builds the ticket client, the order client and the terminal HTTP API with its server, then sets
 * the centre's hooks so that a call to a hook runs straight into one of these objects. The
 * constructor draws the settings and the database connection from the storage data module;
 * fillMemberHooks later reuses the order client for the device channel's member commands. The
 * server is only created here and starts listening when the StartHttpServer hook is called. The
 * hooks hold raw pointers, so they must not be called once this object is gone, and the data
 * module must outlive it.
 */
#include "shell/terminal_wiring.h"

#include <stdexcept>

#include "core/cloud_http_client.h"
#include "core/log.h"
#include "core/member_sync.h"
#include "core/request_sign.h"
#include "core/ticket_api_client.h"
#include "messaging/device_channel.h"
#include "messaging/terminal_http_api.h"
#include "messaging/terminal_http_server.h"
#include "shell/application.h"
#include "shell/centre_services.h"
#include "shell/centre_wiring.h"
#include "storage/dataset_json.h"
#include "storage/db_query.h"
#include "storage/dm_mysql_qy.h"

namespace shell {

namespace {

// The "/createposorder" body: the web_order columns in order, the request's timestamp
// among them under its own name.
constexpr const char *SELECT_POS_ORDER =
    "SELECT broker_amount, broker_id, broker_type, buyer_card_no, buyer_id, buyer_open_id, delete_status, "
    "delete_time, discount_amount, discount_desc, exchange_add_time, exchange_code, exchanged, exchanged_no, "
    "exchanged_time, goods_lists, iden_id, notify_sendnum, notify_status, notify_time, order_amount, "
    "order_create_time, order_finished_time, order_no, order_status, order_type, pay_amount, pay_coupon_amount, "
    "pay_coupon_desc, pay_order_no, pay_status, pay_time, pay_type, pos_id, pos_type, qc_type, shop_id, "
    "? AS `timestamp`, tol_goods_amount, tol_goods_coin, tol_goods_num, tol_goods_score, tol_goods_ticket, unionid "
    "FROM web_order WHERE order_no = ?";

} // namespace

// Works in a fixed order: signing key, clients, API, server, hooks. Each hook captures a raw
// pointer to an object that must exist by then. Throws std::logic_error when the centre has no
// storage data module, before anything is built.
TerminalWiring::TerminalWiring(Application &centre, CentreWiring &wiring)
{
    storage::TdmMySQLQY *data = centre.storageModule();
    if (data == nullptr)
        throw std::logic_error("TerminalWiring needs the storage data module");
    const core::InstallSettings &install = data->settings();
    core::CloudHttpClient &http = wiring.cloudHttp();
    // A key that is already set wins; the installation's key only fills an empty one.
    if (core::RequestSignKey().empty())
        core::SetRequestSignKey(install.get(core::installkey::REQUEST_SIGN_KEY));
    const core::CloudApiEndpoints endpoints = core::CloudApiEndpoints::fromSettings(install);

    m_tickets = std::make_unique<core::TicketApiClient>(centre.tables(), http, endpoints);
    // Reads the parameter at each call, so a later change of UploadGameData takes effect without
    // wiring again.
    m_tickets->setUploadGameData([data] { return data->SysParams.UploadGameData != 0; });
    m_orders = std::make_unique<core::OrderApiClient>(http, endpoints.orderApiHost);
    // Gives the order client the stored order as JSON text, so the client itself needs no database
    // access.
    m_orders->setOrderRowReader([data](const std::string &orderNo, const std::string &timestamp) {
        try {
            storage::DbQuery query(data->ConnMain);
            // The values follow the order of the question marks in the SQL text: the first stands
            // in the column list (timestamp), the second in the WHERE clause (order number).
            return storage::DataSetToJsonRows(query.open(SELECT_POS_ORDER, {timestamp, orderNo}));
        } catch (const std::exception &e) {
            // A database error ends here as a log line and an empty text, so it does not travel
            // through the order client to whoever called the hook.
            core::WriteLog(core::LogKind::Data, std::string("CreatePosOrder ") + e.what(), true, true);
            return std::string();
        }
    });

    messaging::TerminalHttpApi::Options options;
    options.replyKey = install.get(messaging::installkey::TERMINAL_REPLY_KEY);
    options.cloudApiHost = install.get(core::installkey::CLOUD_API_HOST);
    const std::string allow = install.get(messaging::installkey::TERMINAL_HTTP_ALLOW);
    // An empty setting selects localSubnets(); it is not parsed as an empty allow list.
    options.allowFrom = allow.empty() ? messaging::localSubnets() : messaging::parseAllowList(allow);
    m_api = std::make_unique<messaging::TerminalHttpApi>(centre.tables(), *data, http, std::move(options));
    // The server works on the API by reference, so the API is built first. The members are
    // declared in the same order and therefore destroyed in reverse, the server before the API.
    m_server = std::make_unique<messaging::TerminalHttpServer>(*m_api);

    CentreHooks &hooks = centre.hooks();
    const std::string address = install.get(messaging::installkey::TERMINAL_HTTP_ADDRESS);
    const std::string port = install.get(messaging::installkey::TERMINAL_HTTP_PORT);
    messaging::TerminalHttpServer *server = m_server.get();
    // The scheduler passes the local IP and the default port; the installation may name others.
    hooks.StartHttpServer.set([server, address, port](const std::string &localIp, const std::string &defaultPort) {
        server->StartHttpServer(address.empty() ? localIp : address, port.empty() ? defaultPort : port);
    });
    hooks.StopHttpServer.set([server] { server->StopHttpServer(); });

    core::TicketApiClient *tickets = m_tickets.get();
    // The shop slot is looked up from the device id at every call, so the hook's callers need to
    // know only the device.
    hooks.ConsumeTicket.set([tickets](const std::string &code, const std::string &deviceId, int32_t eventType) {
        return tickets->ConsumeTicket(code, deviceId, eventType, tickets->ShopSlotOfDevice(deviceId));
    });
    hooks.CheckTicket.set([tickets](const std::string &code, const std::string &deviceId, int32_t eventType) {
        return tickets->CheckTicket(code, deviceId, eventType, tickets->ShopSlotOfDevice(deviceId));
    });
    // The client's argument order differs from the hook's: the device id is not passed on but
    // becomes the shop slot, which goes last.
    hooks.ReportTicketUse.set(
        [tickets](const std::string &key, const std::string &deviceId, int32_t allow, int32_t left, int32_t eventType) {
            return tickets->ReportTicketUse(key, allow, left, eventType, tickets->ShopSlotOfDevice(deviceId));
        });
    hooks.CallPartnerApi.set(
        [tickets](const std::string &path, const std::string &json) { return tickets->CallPartnerApi(path, json); });
    core::OrderApiClient *orders = m_orders.get();
    hooks.ReportOrderStatus.set([orders](const std::string &orderNo, const std::string &deviceId, int16_t status,
                                         int32_t errorCode, int32_t need, int32_t out) {
        orders->ReportOrderStatus(orderNo, deviceId, status, errorCode, need, out);
    });
    hooks.CreatePosOrder.set(
        [orders](const std::string &table, const std::string &orderNo, const std::string &authCode) {
            orders->CreatePosOrder(table, orderNo, authCode);
        });
    // payType is a reference that passes through to the client, which can hand the payment type
    // back beside the return value.
    hooks.QueryPosOrder.set([orders](const std::string &orderNo, const std::string &authCode, std::string &payType) {
        return orders->QueryPosOrder(orderNo, authCode, payType);
    });
    hooks.IsCloudApiAlive.set([orders] { return orders->IsCloudApiAlive(0); });
}

// Stops the server while the API and both clients still exist, before the members are destroyed.
TerminalWiring::~TerminalWiring()
{
    if (m_server)
        m_server->StopHttpServer();
}

// Assigns only the hooks named here and leaves other fields of the caller's struct alone. The two
// order hooks use this object's order client, so the struct must not be used after this object is
// destroyed.
void TerminalWiring::fillMemberHooks(messaging::MemberCommandHooks &hooks)
{
    core::OrderApiClient *orders = m_orders.get();
    hooks.UpdateCloudMember = [](const std::string &json) { core::UpdateCloudMember(json); };
    // The hook's second argument is dropped; PublishMemberBalance gets the card number alone.
    hooks.PublishMemberBalance = [](const std::string &cardNo, const std::string &) {
        core::PublishMemberBalance(cardNo);
    };
    hooks.SyncShopUser = [](const std::string &json) { core::SyncShopUser(json); };
    // Member-cloud messages are switched off: binding and SMS requests end here.
    hooks.SendMemberBind = [](const std::string &, const std::string &, const std::string &) {};
    hooks.SendCardSms = [](const messaging::CardSmsRequest &) {};
    hooks.PosOrderPay = [orders](const std::string &table, const std::string &orderNo, const std::string &authCode) {
        orders->CreatePosOrder(table, orderNo, authCode);
    };
    // This hook carries no error code or counts, so zeros are sent for them. status must fit 16
    // bits, as the client takes an int16_t.
    hooks.ReportOrderStatus = [orders](const std::string &orderNo, const std::string &deviceId, int32_t status) {
        orders->ReportOrderStatus(orderNo, deviceId, static_cast<int16_t>(status), 0, 0, 0);
    };
}

} // namespace shell
