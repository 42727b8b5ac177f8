// Reading the stand-in's JSON fixture.
#include "cloudsim/sim_fixture.h"

#include <fstream>
#include <stdexcept>

namespace cloudsim {

namespace {

// A missing name and an explicit null both give the fallback. A value that cannot convert to T
// throws nlohmann's type error, which ends the load.
template <typename T> T get(const nlohmann::json &object, const char *name, T fallback)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return fallback;
    return it->get<T>();
}

} // namespace

Fixture Fixture::fromJson(const nlohmann::json &doc)
{
    Fixture f;
    // A full copy that also serves as live state: ticketBooking counts down the uses of
    // raw["tickets"] in place.
    f.raw = doc;
    f.loginSignKey = get<std::string>(doc, "login_sign_key", "");
    if (const auto api = doc.find("open_api"); api != doc.end()) {
        f.openApiAppId = get<std::string>(*api, "app_id", "");
        f.openApiAppSecret = get<std::string>(*api, "app_secret", "");
    }
    // The braces fill SimShop by position, in the order its fields are declared. Swapping two
    // fields of one type, such as orgId and devId, would still compile and mix up the values. The
    // members, devices and card serials below are filled the same way.
    for (const auto &s : doc.value("shops", nlohmann::json::array()))
        f.shops.push_back({get<int64_t>(s, "org_id", 0), get<int64_t>(s, "dev_id", 0),
                           get<std::string>(s, "sign_key", ""), get<std::string>(s, "access_token", ""),
                           get<std::string>(s, "shop_code", ""), get<std::string>(s, "name", "")});
    for (const auto &m : doc.value("members", nlohmann::json::array()))
        f.members.push_back({get<int64_t>(m, "member_id", 0), get<std::string>(m, "card_no", ""),
                             get<double>(m, "coin", 0), get<double>(m, "bonus_coin", 0), get<double>(m, "ticket", 0),
                             get<double>(m, "money", 0), get<double>(m, "bonus_money", 0)});
    for (const auto &d : doc.value("devices", nlohmann::json::array()))
        f.devices.push_back(
            {get<int64_t>(d, "reader_id", 0), get<std::string>(d, "reader_no", ""), get<int64_t>(d, "org_id", 0)});
    for (const auto &o : doc.value("orders", nlohmann::json::array())) {
        SimOrder order;
        order.orderId = get<std::string>(o, "order_id", "");
        order.payQueryS = get<int>(o, "pay_query_s", 0);
        // The fallback overwrites the default set in SimOrder, so both must be changed together.
        // This status is a text, while order_pay_status below is an integer.
        order.payStatus = get<std::string>(o, "pay_status", "1");
        order.orderQueryS = get<int>(o, "order_query_s", 0);
        order.orderPayStatus = get<int>(o, "order_pay_status", 1);
        order.otAmount = get<double>(o, "ot_amount", 0);
        order.otTime = get<int64_t>(o, "ot_time", 0);
        order.st = get<std::string>(o, "st", "");
        order.et = get<std::string>(o, "et", "");
        f.orders.push_back(order);
    }
    for (const auto &p : doc.value("print_orders", nlohmann::json::array())) {
        SimPrintOrder order;
        order.orderId = get<std::string>(p, "order_id", "");
        // Keeps every field of the entry except order_id, since printOrder sends result unchanged
        // as the reply data. New print fields therefore need no code here.
        order.result = p;
        order.result.erase("order_id");
        f.printOrders.push_back(order);
    }
    for (const auto &c : doc.value("card_sns", nlohmann::json::array()))
        f.cardSns.push_back({get<std::string>(c, "member_idcardsn", ""), get<std::string>(c, "member_cardno", ""),
                             get<std::string>(c, "member_no", ""), get<std::string>(c, "member_checksum", "")});
    return f;
}

Fixture Fixture::fromFile(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open fixture " + path);
    // Malformed JSON throws from parse, so a caller sees either a complete Fixture or an
    // exception.
    return fromJson(nlohmann::json::parse(in));
}

// The lookups scan in fixture order, and the first of several duplicates wins. The pointer refers
// to the element inside the vector, so changes through it persist, and it is invalid once the
// vector reallocates.
SimShop *Fixture::findShopByOrgId(int64_t orgId)
{
    for (auto &shop : shops)
        if (shop.orgId == orgId)
            return &shop;
    return nullptr;
}

SimShop *Fixture::findShopByDevId(int64_t devId)
{
    for (auto &shop : shops)
        if (shop.devId == devId)
            return &shop;
    return nullptr;
}

SimShop *Fixture::findShopByToken(const std::string &token)
{
    // A shop without access_token holds an empty string. Without the check for an empty token, a
    // request that carries none would match that shop.
    for (auto &shop : shops)
        if (!token.empty() && shop.accessToken == token)
            return &shop;
    return nullptr;
}

// The returned member is writable: booking changes coin and ticket through this pointer, and later
// requests see the new balances.
SimMember *Fixture::findMember(const std::string &cardNo)
{
    for (auto &member : members)
        if (member.cardNo == cardNo)
            return &member;
    return nullptr;
}

SimOrder *Fixture::findOrder(const std::string &orderId)
{
    for (auto &order : orders)
        if (order.orderId == orderId)
            return &order;
    return nullptr;
}

const SimPrintOrder *Fixture::findPrintOrder(const std::string &orderId) const
{
    for (const auto &order : printOrders)
        if (order.orderId == orderId)
            return &order;
    return nullptr;
}

const SimCardSn *Fixture::findCardSn(const std::string &serial) const
{
    for (const auto &card : cardSns)
        if (card.memberIdcardsn == serial)
            return &card;
    return nullptr;
}

} // namespace cloudsim
