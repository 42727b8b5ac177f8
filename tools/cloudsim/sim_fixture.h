// The cloud stand-in's data: shops with their keys and tokens, members and balances,
// devices, orders, print orders and identity-card serials, read from a JSON fixture.
// Plain data; CloudSim guards it with its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cloudsim {

struct SimShop
{
    int64_t orgId = 0;
    int64_t devId = 0; // radar_id
    std::string signKey;
    std::string accessToken;
    std::string shopCode;
    std::string name;
};

struct SimMember
{
    int64_t memberId = 0;
    std::string cardNo;
    double coin = 0;
    double bonusCoin = 0;
    double ticket = 0;
    double money = 0;
    double bonusMoney = 0;
};

struct SimDevice
{
    int64_t readerId = 0;
    std::string readerNo;
    int64_t orgId = 0;
};

// An order as the order queries see it.
struct SimOrder
{
    std::string orderId;
    int payQueryS = 0;           // s of the pay-status query (0, 1, 2, other)
    std::string payStatus = "1"; // pay_status of that query's d (a text)
    int orderQueryS = 0;         // s of the order query (0, 1, 300, other)
    int orderPayStatus = 1;      // pay_status of the order query's d (an integer)
    double otAmount = 0;
    int64_t otTime = 0;
    std::string st;
    std::string et;
};

struct SimPrintOrder
{
    std::string orderId;
    nlohmann::json result; // the d of the reply: org_cname, dev_cname, ..., goods[]
};

struct SimCardSn
{
    std::string memberIdcardsn;
    std::string memberCardno;
    std::string memberNo;
    std::string memberChecksum;
};

struct Fixture
{
    std::string loginSignKey; // k key for requests that name no known shop
    std::string openApiAppId;
    std::string openApiAppSecret;
    std::vector<SimShop> shops;
    std::vector<SimMember> members;
    std::vector<SimDevice> devices;
    std::vector<SimOrder> orders;
    std::vector<SimPrintOrder> printOrders;
    std::vector<SimCardSn> cardSns;
    nlohmann::json raw; // the whole fixture, for handlers added later

    // Throws nlohmann::json::exception on a malformed fixture.
    static Fixture fromJson(const nlohmann::json &doc);
    static Fixture fromFile(const std::string &path);

    SimShop *findShopByOrgId(int64_t orgId);
    SimShop *findShopByDevId(int64_t devId);
    SimShop *findShopByToken(const std::string &token);
    SimMember *findMember(const std::string &cardNo);
    SimOrder *findOrder(const std::string &orderId);
    const SimPrintOrder *findPrintOrder(const std::string &orderId) const;
    const SimCardSn *findCardSn(const std::string &serial) const;
};

} // namespace cloudsim
