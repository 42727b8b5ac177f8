// The shop record TShopConfig, the layout of ShopConfigTable and HostIdTable, FindShopConfig
// and the building of ShopOrgIdList.
// No lock of its own: the tables live in SharedTables and other threads read them under
// its dataLock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace core {

constexpr size_t SHOP_TABLE_SIZE = 11; // slot 10 is never used
constexpr int SHOP_SLOTS_USED = 10;    // loops over the shops run over slots 0..9

// One shop that this centre serves; a slot is in use while OrgId is above 0.
struct TShopConfig
{
    std::string HostId;
    int32_t OrgId = 0;
    std::string ShopInput;
    std::string ShopCode;
    std::string ShopName;
    std::string ShopNo;
    std::string ShopUuid;
    std::string AppKey2;
    std::string AppKey;
    std::string CustomerKey;
    std::string CustomerNo;
    std::string CustomerId;
    int32_t OrgFrom2 = 0;
    int32_t OrgFrom = 0;
    std::string CompanyName;
    std::string CompanyTel;
    int32_t DevId = 0;
    std::string DevName;
    std::string AccessToken;
    std::string MqHost;
    std::string MqPort;
    std::string MqLogin;
    std::string MqPassword;
    std::string MqQueue;
    std::string MqQueue2;
    std::string MqReply0;
    std::string MqReply2;
    std::string MqReply1;
    std::string SignKey;
    std::string LeaseName;
    double CoinPrice = 0.0;
    int32_t SetupCrc = 0;
    int32_t CheckCrc = 0;
    std::array<uint8_t, 7> CardKey{}; // 6 key bytes and a 0 byte
    std::string CardKeyText;
    std::string ReadKeyText;
};

using TShopConfigTable = std::array<TShopConfig, SHOP_TABLE_SIZE>;
using THostIdTable = std::array<std::string, SHOP_TABLE_SIZE>;

// Index of the first of slots 0..9 whose OrgId equals orgId, else 0 (this computer's shop).
// An orgId of 0 therefore finds the first slot not in use.
int32_t FindShopConfig(const TShopConfigTable &table, int32_t orgId);

// ShopOrgIdList: the OrgId of every slot 0..9 above 0, in slot order, joined by ", ".
std::string buildShopOrgIdList(const TShopConfigTable &table);

} // namespace core
