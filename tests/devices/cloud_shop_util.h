// One shop known both to the in-process cloud stand-in and to shop slot 0, for the device
// suites that book through the cloud.
#pragma once

#include <cstdint>
#include <string>

#include "cloudsim/cloud_sim.h"
#include "core/shop_table.h"

namespace devicestest {

inline void bindCloudShop(cloudsim::CloudSim &sim, core::TShopConfig &slot, int32_t orgId, int32_t devId,
                          const std::string &signKey, const std::string &accessToken)
{
    sim.withFixture([&](cloudsim::Fixture &f) {
        cloudsim::SimShop shop;
        shop.orgId = orgId;
        shop.devId = devId;
        shop.signKey = signKey;
        shop.accessToken = accessToken;
        f.shops.push_back(shop);
    });
    slot.OrgId = orgId;
    slot.DevId = devId;
    slot.SignKey = signKey;
    slot.AccessToken = accessToken;
}

} // namespace devicestest
