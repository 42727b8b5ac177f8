// Shared pieces of the device-transaction integration tests: a centre wired to the cloud
// stand-in (started in-process on a loopback port) for a shop of the test's own org id,
// a loaded device in slot 1001, the inner JSON of what the stand-in received, and
// scripted replies. The database rows of the test's org ids (m_org .. m_org + 999) are
// removed before and after.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cloudsim/cloud_sim.h"
#include "core/cloud_http_client.h"
#include "core/member_cache.h"
#include "core/shared_tables.h"
#include "storage_it_fixture.h"

namespace transit {

constexpr int32_t SLOT = 1001;
constexpr int32_t DEVICE_RECORD_ID = 9101;
constexpr uint32_t DEVICE_SN = 0x1A2B3C51;
constexpr const char *DEVICE_SN_TEXT = "1A2B3C51";
constexpr int32_t DEV_GOODS_ID = 42;
constexpr int32_t USER_ID = 7;
constexpr const char *SIGN_KEY = "SK-trans-4f1c";
constexpr const char *ACCESS_TOKEN = "tok-trans-77aa";

class TransTest : public storagetest::StorageDbTest
{
protected:
    void SetUp() override
    {
        StorageDbTest::SetUp();
        m_org = testOrgId();
        removeRows();
        sim = std::make_unique<cloudsim::CloudSim>(cloudsim::Fixture::fromFile(CLOUDSIM_FIXTURE));
        ASSERT_GT(sim->start(), 0);
        sim->withFixture([this](cloudsim::Fixture &f) {
            cloudsim::SimShop shop;
            shop.orgId = m_org;
            shop.devId = m_org + 1;
            shop.signKey = SIGN_KEY;
            shop.accessToken = ACCESS_TOKEN;
            f.shops.push_back(shop);
        });
        centre = connectDatabase() ? openCentre(m_org, m_org + 1) : makeCentre(m_org, m_org + 1);
        core::TShopConfig &shop = tables().ShopConfigTable[0];
        shop.SignKey = SIGN_KEY;
        shop.AccessToken = ACCESS_TOKEN;
        tables().CurrentUserId = USER_ID;
        dm().setCloud(client, "127.0.0.1:" + std::to_string(sim->port()));

        core::TMachRec &d = device();
        d.Id = DEVICE_RECORD_ID;
        d.DeviceId = m_org + 1;
        d.Sn = DEVICE_SN;
        d.ReaderNo = "R051";
        d.DeviceNo = "D051";
        d.DevGoodsId = DEV_GOODS_ID;
        d.ShopSlot = 0;
        d.CtrlType = "T";
        tables().DeviceCount = SLOT + 1;
        // The slot after the device is free, as after a load.
        tables().MachTable[SLOT + 1].ReaderNo = core::FREE_SLOT_READER_NO;
    }

    void TearDown() override
    {
        centre.reset();
        sim.reset();
        removeRows();
        StorageDbTest::TearDown();
    }

    // Tests that need the database (in-area rows, counters, device log, card mapping).
    virtual bool connectDatabase() const { return false; }

    void removeRows()
    {
        for (const char *table : {"devices_busy_inarea", "devices_busy_log", "devices_info", "web_member"})
            exec(std::string("DELETE FROM ") + table + " WHERE org_id BETWEEN ? AND ?", {m_org, m_org + 999});
    }

    core::SharedTables &tables() { return *centre->tables; }
    storage::TdmMySQLQY &dm() { return *centre->dm; }
    core::TMachRec &device() { return tables().MachTable[SLOT]; }

    // The decoded inner JSON of the last request the stand-in received.
    nlohmann::json lastInner() const
    {
        const auto request = sim->lastRequest();
        if (!request)
            return nlohmann::json();
        return nlohmann::json::parse(request->innerText, nullptr, false);
    }

    // The next request is answered with {"s":s,"m":m,"d":d}.
    void scriptReply(int s, const std::string &m, const nlohmann::json &d)
    {
        cloudsim::ScriptedReply reply;
        reply.body = nlohmann::json({{"s", s}, {"m", m}, {"d", d}}).dump();
        sim->scriptReply(reply);
    }
    void scriptRawReply(const std::string &body)
    {
        cloudsim::ScriptedReply reply;
        reply.body = body;
        sim->scriptReply(reply);
    }

    // A cached card with member id and card counter.
    void cacheMember(const std::string &cardNo, int32_t memberId, int32_t cardTransSn, double money = 0.0)
    {
        core::MemberRow row;
        row.memberId = memberId;
        row.cardNum = cardNo;
        row.cardTransSn = cardTransSn;
        row.money = money;
        row.status = 1;
        ASSERT_GE(core::StoreSingleMember(tables(), row).index, 0);
    }
    core::TMember cachedMember(const std::string &cardNo)
    {
        core::TMember member;
        EXPECT_TRUE(core::GetMemberRec(tables(), cardNo, member)) << cardNo;
        return member;
    }

    int m_org = 0;
    std::unique_ptr<cloudsim::CloudSim> sim;
    core::CloudHttpClient client;
    std::unique_ptr<storagetest::Centre> centre;
};

} // namespace transit
