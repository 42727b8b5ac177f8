// The running centre's member card query against the cloud stand-in: which booking output
// becomes which number of the card tap, and a tap from no device.
#include "devices/member_card_query.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud_shop_util.h"
#include "cloudsim/cloud_sim.h"
#include "core/cloud_http_client.h"
#include "core/member_sync.h"
#include "core/shared_tables.h"
#include "core/startup_params.h"
#include "storage/dm_mysql_qy.h"

using namespace devices;

namespace {

// Runs card taps through StorageMemberCardQuery and the MySQL query module to a cloud simulator on
// this machine. Each test scripts the simulator's answer to "in_card", makes a tap and checks the
// numbers that come back as well as the request that was sent. The simulator has to be started
// before the cloud address is handed to the query module, since the port is part of that address.
constexpr int32_t ORG_ID = 424201;
constexpr int32_t DEV_ID = 424202;
constexpr const char *SIGN_KEY = "SK-dispatch-91";
constexpr const char *ACCESS_TOKEN = "tok-dispatch-91";

class MemberCardQueryIt : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test taps without a
        // simulator.
        ASSERT_GT(sim.start(), 0);
        devicestest::bindCloudShop(sim, tables->ShopConfigTable[0], ORG_ID, DEV_ID, SIGN_KEY, ACCESS_TOKEN);
        core::resetSlotsForLoad(tables->MachTable, false);
        core::TMachRec &device = tables->MachTable[1001];
        device.ReaderNo = "R1001";
        device.Id = 9101;
        device.Sn = 0x12345678;
        device.DeviceNo = "D1001";
        device.CtrlType = "P";
        // Points to ShopConfigTable[0], the entry bound to the simulator above.
        device.ShopSlot = 0;
        tables->DeviceCount = 1002;
        dm.setCloud(client, host());
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(sim.port()); }

    cloudsim::CloudSim sim{cloudsim::Fixture::fromFile(CLOUDSIM_FIXTURE)};
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    core::CloudHttpClient client;
    // Members are constructed in the order they are declared, so tables must stay above the
    // objects that take a reference to it.
    storage::TdmMySQLQY dm{*tables, core::InstallSettings()};
    core::MemberSync members{*tables, client, host()};
    StorageMemberCardQuery query{dm, members};
};

} // namespace

TEST_F(MemberCardQueryIt, TapNumbersComeFromTheBookingOutputs)
{
    // Each output has a different value, so a swapped pair shows: v_fee_amt 33.25 must arrive as
    // Third, v_pticket_qty 5 as GateValue.
    sim.onTransSort("in_card", [](const cloudsim::DevCtrlContext &) {
        return cloudsim::SimReply{0,
                                  "",
                                  {{"v_return", 0},
                                   {"v_coin_qty1", 120.5},
                                   {"v_coin_qty2", 7},
                                   {"v_fee_amt", 33.25},
                                   {"v_ticket_qty", 42},
                                   {"v_pticket_qty", 5},
                                   {"v_balance_sort", 3}}};
    });
    const IncardResult tap = query.mysql_incard({"123456789A", "D1001", 1001, 9101, "2", "P", true});
    EXPECT_EQ(tap.Result, 0);
    EXPECT_DOUBLE_EQ(tap.Coins, 120.5);
    EXPECT_DOUBLE_EQ(tap.Bonus, 7.0);
    EXPECT_DOUBLE_EQ(tap.Third, 33.25);
    EXPECT_EQ(tap.Count, 42);
    EXPECT_EQ(tap.GateValue, 5);
    EXPECT_EQ(tap.ChargeMode, 3);

    const auto request = sim.lastRequest();
    ASSERT_TRUE(request.has_value());
    const auto inner = nlohmann::json::parse(request->innerText, nullptr, false);
    EXPECT_EQ(inner.value("v_trans_sort", ""), "in_card");
    EXPECT_EQ(inner.value("v_card_num", ""), "123456789A");
}

TEST_F(MemberCardQueryIt, RefusalAndNoDevice)
{
    sim.onTransSort("in_card", [](const cloudsim::DevCtrlContext &) {
        return cloudsim::SimReply{0, "", {{"v_return", -2}}};
    });
    // A negative v_return comes back unchanged as the Result of the tap.
    EXPECT_EQ(query.mysql_incard({"123456789A", "D1001", 1001, 9101, "2", "P", false}).Result, -2);

    // Forgets the refused tap's request, so the zero below counts only the tap without a device,
    // which must be turned down before anything is sent.
    sim.clearRequests();
    const IncardResult none = query.mysql_incard({"123456789A", "", -1, 0, "", "", false});
    EXPECT_LT(none.Result, 0);
    EXPECT_EQ(sim.requestCount(), 0u);
}
