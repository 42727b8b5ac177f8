// The member cache against the test MariaDB (the loader over vw_x_member, the web member
// update) and the member jobs against the cloud stand-in in-process (pay-password check,
// device status report). Rows belong to the test's own org ids and are removed around it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloudsim/cloud_sim.h"
#include "core/clock.h"
#include "core/cloud_http_client.h"
#include "core/member_cache.h"
#include "core/member_sync.h"
#include "core/shared_tables.h"
#include "storage_it_fixture.h"
#include "support/test_support.h"

namespace {

using MemberLoad = storage::TdmMySQLQY::MemberLoad;
using storagetest::LogCapture;

// Fixture for the database tests. It opens a centre serving two shops, m_org and m_org + 1, and
// clears its rows both before and after a test. The accessors below dereference centre, so they
// work only between the end of SetUp and the reset in TearDown.
class MemberCacheDbTest : public storagetest::StorageDbTest
{
protected:
    void SetUp() override
    {
        StorageDbTest::SetUp();
        // A failed ASSERT in the base set-up returns from that function alone, so it has to be
        // asked for here before anything uses the connection.
        if (HasFatalFailure())
            return;
        m_org = testOrgId();
        // Rows left by an interrupted run would clash with the same member ids, so they go before
        // anything is inserted.
        removeRows();
        centre = openCentre(m_org, m_org + 1);
        // The loader takes its shops from ShopOrgIdList, not from ShopConfigTable, so the list has
        // to be rebuilt after the second org id is set.
        tables().ShopConfigTable[1].OrgId = m_org + 1;
        tables().rebuildShopOrgIdList();
    }

    void TearDown() override
    {
        centre.reset();
        // TearDown also runs when the base set-up failed, and m_admin may then be null or closed.
        if (m_admin && m_admin->isOpen())
            removeRows();
        StorageDbTest::TearDown();
    }

    void removeRows()
    {
        // The range covers org offsets 0 to 9. A test that adds a member with a larger offset
        // would leave its row behind.
        exec("DELETE FROM web_member WHERE org_id BETWEEN ? AND ?", {m_org, m_org + 9});
        exec("DELETE FROM member_grade WHERE member_grade_id = ?", {m_org});
        exec("DELETE FROM a_org_mstr WHERE org_id = ?", {m_org});
    }

    // Card numbers and member ids of this test's own: k = 0..999.
    std::string card(int k) const { return "T" + std::to_string(m_org) + "-" + std::to_string(k); }
    // With m_org = 5000, k = 7 gives member id 5007 and card "T5000-7". memberId(0) is the same
    // number as the org id.
    int32_t memberId(int k) const { return m_org + k; }

    // An active member of org (m_org + orgOffset), updated k minutes after 2024-01-01.
    void addMember(int k, int orgOffset = 0, const std::string &extraColumns = std::string(),
                   const std::vector<storage::DbValue> &extraValues = {})
    {
        // These four values match the fixed placeholders in order. k is bound last as the number
        // of minutes, so a higher k is a newer row.
        std::vector<storage::DbValue> values{memberId(k), m_org + orgOffset, card(k), k};
        values.insert(values.end(), extraValues.begin(), extraValues.end());
        // extraColumns has to begin with a comma and name as many columns as extraValues holds, in
        // the same order. Two extra values give ", ?, ?". The names go into the statement as plain
        // text, the values are bound.
        std::string placeholders;
        for (size_t i = 0; i < extraValues.size(); ++i)
            placeholders += ", ?";
        exec("INSERT INTO web_member (member_id, org_id, card_num, updated_at" + extraColumns +
                 ") VALUES (?, ?, ?, '2024-01-01 00:00:00' + INTERVAL ? MINUTE" + placeholders + ")",
             values);
    }

    core::SharedTables &tables() { return *centre->tables; }
    storage::TdmMySQLQY &dm() { return *centre->dm; }
    size_t cachedCards() { return tables().MemberCache.MemberCardIndex.size(); }

    int m_org = 0;
    std::unique_ptr<storagetest::Centre> centre;
};

// Fills the tables with more rows than a full reload takes, plus rows it has to leave out, and
// checks which cards remain and in what order.
TEST_F(MemberCacheDbTest, FullReloadTakesTheNewest200ActiveMembersOfTheShops)
{
    // 202 rows one minute apart, odd k in the second shop and even k in the first. With room for
    // 200, the two oldest, k = 1 and 2, fall out.
    for (int k = 1; k <= 202; ++k)
        addMember(k, k % 2); // both shops of ShopOrgIdList
    // Rows 300 to 303 are newer than k = 202, so any of them that passed the filter would take a
    // place at the front and push out a card expected below.
    addMember(300, 0, ", deleted_at", {"2024-02-01 00:00:00"});
    addMember(301, 0, ", status", {2});
    addMember(302, 5); // a shop this centre does not serve
    exec("INSERT INTO web_member (member_id, org_id, card_num, updated_at) VALUES (?, ?, '0000000000', NOW())",
         {memberId(303), m_org});
    // A cached card without a row and a non-zero MemberCount show that the reload replaces the old
    // content instead of adding to it.
    core::SetMemberBalance(tables(), "2999999999", 1, 1, 1, 1, 1); // gone after the reload
    tables().MemberCache.MemberCount = 9;

    ASSERT_EQ(dm().RefreshMemberFile("", true), MemberLoad::Loaded);
    // An ASSERT, because front() and back() below are undefined on an empty index.
    ASSERT_EQ(cachedCards(), 200u);
    // Newest first: k = 202 down to 3.
    EXPECT_EQ(tables().MemberCache.MemberCardIndex.front(), card(202));
    EXPECT_EQ(tables().MemberCache.MemberCardIndex.back(), card(3));
    EXPECT_EQ(tables().MemberCache.MemberIdIndex.front(), std::to_string(memberId(202)));
    EXPECT_EQ(core::GetMemberID(tables(), card(202)), memberId(202));
    for (const int k : {1, 2, 300, 301, 302}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(core::MemberCardIndex(tables(), card(k)), -1);
    }
    EXPECT_EQ(core::MemberCardIndex(tables(), "0000000000"), -1);
    EXPECT_EQ(core::MemberCardIndex(tables(), "2999999999"), -1);
    // 2024-01-01 00:00 + 202 minutes, as a date-time (45292 days, 3 h 22 min).
    EXPECT_NEAR(tables().MemberCache.LastMemberUpdate, 45292.0 + 202.0 / 1440.0, 1e-9);
    EXPECT_EQ(tables().MemberCache.MemberCount, 0);
    EXPECT_EQ(tables().MemberCache.MemberCacheBusy, 0);
    // Slot holds the record's own index in MemberTable, and that has to survive the reload.
    EXPECT_EQ(tables().MemberTable[5].Slot, 5);
}

// Follows one row with its columns filled into the cached record, then reads it back by card, by
// member id and through the card's transaction number.
TEST_F(MemberCacheDbTest, OneCardLoadFillsTheRecordAndIsFoundByCardAndById)
{
    exec("INSERT INTO member_grade (member_grade_id, org_id, member_grade_name) VALUES (?, ?, '金卡会员')",
         {m_org, m_org});
    exec("INSERT INTO web_member (member_id, org_id, card_num, member_num, pay_password, entitiy_card, "
         "member_end_time, member_grade_id, birth, win_ticket, coin, bnous_coin, integral, money, bnous_money, "
         "realname, sex, functions, card_trans_sn, status, phone, id_card_num, updated_at) VALUES "
         "(?, ?, ?, 'M0001', 'e10adc39', '1', '2030-12-31 23:59:59', ?, '2012-05-01', 120, 50, 10, 7, 20.5, 3, "
         "'张小明', '1', '10100000', 41, 1, '13800000101', '330100201205010011', '2024-03-01 08:30:00')",
         {memberId(1), m_org, card(1) + "  ", m_org}); // trailing blanks: the key is trimmed
    // An older row of the same card: the highest member id wins.
    exec("INSERT INTO web_member (member_id, org_id, card_num, realname) VALUES (?, ?, ?, 'old')",
         {memberId(0), m_org, card(1)});

    // The card is asked for with trailing blanks too, and found below without them, so both the
    // request and the stored number end up as the trimmed key.
    ASSERT_EQ(dm().RefreshMemberFile(card(1) + "  ", false), MemberLoad::Loaded);
    core::TMember m;
    ASSERT_TRUE(core::GetMemberRec(tables(), card(1), m));
    EXPECT_EQ(m.MemberId, memberId(1));
    EXPECT_EQ(m.MemberIdText, std::to_string(memberId(1)));
    EXPECT_EQ(m.CardNum, card(1));
    EXPECT_EQ(m.CardTransSn, 41);
    EXPECT_EQ(m.Name, "张小明");
    EXPECT_EQ(m.Sex, "男");
    EXPECT_EQ(m.MemberNum, "M0001");
    EXPECT_EQ(m.PayPassword, "e10adc39");
    EXPECT_EQ(m.EntityCard, "1");
    EXPECT_EQ(m.GradeId, std::to_string(m_org));
    EXPECT_EQ(m.GradeName, "金卡会员");
    EXPECT_EQ(m.Phone, "13800000101");
    EXPECT_EQ(m.IdCardNum, "330100201205010011");
    EXPECT_DOUBLE_EQ(m.WinTicket, 120);
    EXPECT_DOUBLE_EQ(m.Coin, 50);
    EXPECT_DOUBLE_EQ(m.BonusCoin, 10);
    EXPECT_DOUBLE_EQ(m.Integral, 7);
    EXPECT_DOUBLE_EQ(m.Money, 20.5);
    EXPECT_DOUBLE_EQ(m.BonusMoney, 3);
    // The text "10100000" has eight digits for ten flags. The first eight are taken from the text
    // in order, and the last two come out as 1 although the text does not reach them.
    EXPECT_EQ(m.Functions, (std::array<uint8_t, 10>{1, 0, 1, 0, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(m.Status, 1);
    // 2024-03-01 is 60 days after 2024-01-01 (31 + 29), hence 45292 + 60 = 45352. The half past
    // eight adds 8.5 / 24 of a day.
    EXPECT_NEAR(m.UpdatedAt, 45352.0 + 8.5 / 24.0, 1e-9); // 2024-03-01 08:30

    core::MemberInfo info;
    ASSERT_TRUE(core::GetMemberInfoByID(tables(), std::to_string(memberId(1)), info));
    EXPECT_EQ(info.CardNum, card(1));
    EXPECT_EQ(info.Birth, "2012-05-01");
    // MemberInfo carries the date alone; the 23:59:59 of the row is cut off.
    EXPECT_EQ(info.EndTime, "2030-12-31");
    // The row's card_trans_sn is 41, so the next number handed out is 42.
    EXPECT_EQ(core::NextCardTransSn(tables(), card(1), true), 42);

    // A card of no row of these shops.
    EXPECT_EQ(dm().RefreshMemberFile(card(9), false), MemberLoad::NotFound);
    EXPECT_EQ(core::MemberCardIndex(tables(), card(9)), -1);
}

// Unlike the full reload, which leaves deleted rows out, a load of one card still caches the
// member.
TEST_F(MemberCacheDbTest, OneCardLoadTakesADeletedMemberAndMarksItsCard)
{
    addMember(1, 0, ", status, deleted_at, entitiy_card", {3, "2024-02-01 00:00:00", "1"});
    ASSERT_EQ(dm().GetMemberFile(card(1), false), MemberLoad::Loaded);
    core::TMember m;
    ASSERT_TRUE(core::GetMemberRec(tables(), card(1), m));
    EXPECT_EQ(m.Status, 3);
    // The row holds "1". The loaded record shows "2", so the value is changed during the load and
    // not copied from the column.
    EXPECT_EQ(m.EntityCard, "2");
}

TEST_F(MemberCacheDbTest, BalancesOfABookingStayUntilTheCardIsLoadedAgain)
{
    addMember(1, 0, ", coin, win_ticket, bnous_coin, money, bnous_money", {50, 120, 10, 20, 3});
    ASSERT_EQ(dm().GetMemberFile(card(1), false), MemberLoad::Loaded);

    // A value of -1 leaves that balance as it is. Here coin goes from 50 to 44 and money from 20
    // to 18.5, while the win ticket stays at 120 and the bonus coin at 10.
    EXPECT_TRUE(core::SetMemberBalance(tables(), card(1), 44, -1, -1, 18.5, -1));
    core::MemberBalance balance;
    ASSERT_TRUE(core::GetMemberBalance(tables(), card(1), balance));
    EXPECT_DOUBLE_EQ(balance.Coin, 44);
    EXPECT_DOUBLE_EQ(balance.WinTicket, 120);
    EXPECT_DOUBLE_EQ(balance.BonusCoin, 10);
    EXPECT_DOUBLE_EQ(balance.Money, 18.5);
    EXPECT_EQ(balance.MemberId, memberId(1));
    EXPECT_EQ(tables().MemberCache.MemberCacheBusy, 0);

    // A card first seen in a booking keeps its place when its row is loaded later.
    addMember(2, 0, ", coin", {7});
    // False means the card was not cached yet. The call still makes an entry for it, with member
    // id 0 until its row is loaded.
    EXPECT_FALSE(core::SetMemberBalance(tables(), card(2), 5, -1, -1, -1, -1));
    EXPECT_EQ(core::GetMemberID(tables(), card(2)), 0);
    ASSERT_EQ(dm().GetMemberFile(card(2), false), MemberLoad::Loaded);
    // Index 1 is the place the booking made, right after card(1). The load fills that entry and
    // adds no second one, so the count below stays at 2.
    EXPECT_EQ(core::MemberCardIndex(tables(), card(2)), 1);
    EXPECT_EQ(core::GetMemberID(tables(), card(2)), memberId(2));
    core::MemberInfo info;
    EXPECT_TRUE(core::GetMemberInfoByID(tables(), std::to_string(memberId(2)), info));
    EXPECT_EQ(cachedCards(), 2u);
}

TEST_F(MemberCacheDbTest, ALoadForA401stCardSetsMemberCacheFull)
{
    addMember(1);
    // Bookings of unknown cards take up places as well, which fills the cache without inserting
    // 400 rows.
    for (int i = 0; i < core::MEMBER_CACHE_LIMIT; ++i)
        core::SetMemberBalance(tables(), "F" + std::to_string(i), 1, 1, 1, 1, 1);
    EXPECT_EQ(dm().GetMemberFile(card(1), false), MemberLoad::CacheFull);
    // A full cache evicts nothing: the load raises this flag, leaves the new card out and keeps
    // the 400 entries.
    EXPECT_EQ(tables().MemberCache.MemberCacheFull, 1);
    EXPECT_EQ(core::MemberCardIndex(tables(), card(1)), -1);
    EXPECT_EQ(cachedCards(), 400u);
}

// The original connected before its guards; now no connection is attempted unless the
// guards pass. conConnHttp points at a closed port, so an attempt would fail and log.
TEST_F(MemberCacheDbTest, GuardsComeBeforeAnyConnection)
{
    addMember(1);
    // A copy of the parameters, changed and put back on conConnHttp alone. ConnCtrl keeps its
    // working settings, which the last part of the test needs.
    storage::DbConnectParams unreachable = dm().conConnHttp.params();
    unreachable.host = "127.0.0.1";
    unreachable.port = 9; // discard: nobody listens
    unreachable.connectTimeoutSeconds = 2;
    dm().conConnHttp.setParams(unreachable);

    LogCapture log;
    // Each guard is tripped by itself and then restored, so a Skipped result can be put down to
    // one cause: cache switched off, load already running, no card given without a full reload,
    // ConnCtrl closed.
    tables().MemberCache.UseCacheServer = 0;
    EXPECT_EQ(dm().GetMemberFile(card(1), false), MemberLoad::Skipped);
    tables().MemberCache.UseCacheServer = 1;
    tables().MemberCache.MemberCacheBusy = 1;
    EXPECT_EQ(dm().GetMemberFile("", true), MemberLoad::Skipped);
    EXPECT_EQ(tables().MemberCache.MemberCacheBusy, 1); // not cleared by a load that did not run
    tables().MemberCache.MemberCacheBusy = 0;
    EXPECT_EQ(dm().GetMemberFile("", false), MemberLoad::Skipped);
    dm().DisconnectDatabase(dm().ConnCtrl);
    EXPECT_EQ(dm().GetMemberFile(card(1), false), MemberLoad::Skipped);
    EXPECT_TRUE(log.startingWith("GetMemberFile").empty());

    // With the guards passed the connection is tried: the failure is logged and the cache
    // keeps what it held (the original emptied it before the query).
    dm().ConnectDatabase(dm().ConnCtrl, "");
    // Something to lose: as the first entry it sits at index 0, and it has to be there still after
    // the failed reload.
    core::SetMemberBalance(tables(), "2000000101", 9, 9, 9, 9, 9);
    EXPECT_EQ(dm().GetMemberFile("", true), MemberLoad::Failed);
    EXPECT_EQ(log.startingWith("GetMemberFile").size(), 1u);
    EXPECT_EQ(core::MemberCardIndex(tables(), "2000000101"), 0);
    // A load that did start clears the busy flag even when it fails; otherwise later loads would
    // be skipped.
    EXPECT_EQ(tables().MemberCache.MemberCacheBusy, 0);
}

// ShopOrgIdList is read as numbers, each a bound value; other text is dropped.
TEST_F(MemberCacheDbTest, OrgIdsTravelAsBoundValues)
{
    addMember(1, 0);
    addMember(2, 1);
    // This shop is in none of the valid lists. Its card would turn up if text from the list
    // reached the statement as SQL.
    addMember(3, 5);
    struct Case
    {
        std::string list;
        MemberLoad result;
        std::vector<int> cached; // k of the cards loaded
    };
    const std::string org = std::to_string(m_org);
    // The list is split at commas, and an entry that is not wholly a number is dropped. "org, 1)
    // OR (1=1" leaves just org, so card 1 is loaded. When no number is left the load fails instead
    // of running without a shop filter.
    const Case cases[] = {
        {org + ", " + std::to_string(m_org + 1), MemberLoad::Loaded, {2, 1}},
        {org + ") OR (1=1", MemberLoad::Failed, {}}, // one entry, and no number
        {org + ", 1) OR (1=1", MemberLoad::Loaded, {1}},
        {org + ", 0 OR 1=1, " + std::to_string(m_org + 5) + "; DROP TABLE web_member", MemberLoad::Loaded, {1}},
        {"", MemberLoad::Failed, {}},
        {"x, y", MemberLoad::Failed, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        // Empties the cache, so that a case expected to fail does not show the cards of the case
        // before it. The busy flag is then cleared, as a set flag would make the load return
        // Skipped.
        core::BeginMemberFullReload(tables());
        tables().MemberCache.MemberCacheBusy = 0;
        tables().ShopOrgIdList = c.list;
        EXPECT_EQ(dm().GetMemberFile("", true), c.result);
        std::vector<std::string> expected;
        for (const int k : c.cached)
            expected.push_back(card(k));
        EXPECT_EQ(tables().MemberCache.MemberCardIndex, expected);
    }
    // The three rows are still there, so the DROP TABLE text in the list was not executed.
    EXPECT_EQ(
        query("SELECT COUNT(*) AS n FROM web_member WHERE org_id BETWEEN ? AND ?", {m_org, m_org + 9})[0]["n"].toInt(),
        3);
}

TEST_F(MemberCacheDbTest, WebMemberUpdateRunsTheProcedureOnlyForTheWholeShop)
{
    exec("INSERT INTO a_org_mstr (org_id, org_code, org_cname) VALUES (?, ?, 'test')",
         {m_org, tables().ShopConfigTable[0].ShopCode});
    // One membership ended long ago and one is still running. addMember sets no status, so both
    // start from the column's default.
    addMember(1, 0, ", member_end_time", {"2020-01-01 00:00:00"});
    addMember(2, 0, ", member_end_time", {"2099-01-01 00:00:00"});
    // Reads the database row and not the cache, since the update works on the table.
    const auto status = [this](int k) {
        return query("SELECT status FROM web_member WHERE member_id = ?", {memberId(k)})[0]["status"].toInt();
    };

    // With a member id given, the expired member keeps status 1.
    dm().WebUpdateMember(std::to_string(memberId(1)));
    EXPECT_EQ(status(1), 1);
    // Without ConnTimer the sync changes nothing. After the reconnect below, the same call moves
    // the expired member from 1 to 2 and leaves the other at 1.
    dm().DisconnectDatabase(dm().ConnTimer);
    dm().SyncWebMember("");
    EXPECT_EQ(status(1), 1);

    dm().ConnectDatabase(dm().ConnTimer, "");
    dm().SyncWebMember("");
    EXPECT_EQ(status(1), 2);
    EXPECT_EQ(status(2), 1);
}

// ---- against the cloud stand-in -------------------------------------------------------

constexpr int32_t SLOT = 1001;

class MemberSyncCloudTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_unique<cloudsim::CloudSim>(cloudsim::Fixture::fromFile(CLOUDSIM_FIXTURE));
        ASSERT_GT(sim->start(), 0);
        // Shop 1001 of the stand-in's fixture.
        core::TShopConfig &shop = tables->ShopConfigTable[0];
        shop.OrgId = 1001;
        shop.DevId = 501;
        shop.SignKey = "SK1001-7c9e6679f1";
        shop.AccessToken = "tok-1001-a1b2c3";
        // The reset comes before the three devices are filled in, as it covers their slots too.
        for (int slot = core::FIRST_DEVICE_SLOT; slot < core::MACH_TABLE_SIZE; ++slot)
            core::resetSlotForLoad(tables->MachTable[static_cast<size_t>(slot)], false, 0.0);
        for (int i = 0; i < 3; ++i) {
            // Slots 1001 to 1003 get ids 9001 to 9003 and serial numbers 1A2B3C01 to 1A2B3C03.
            core::TMachRec &d = tables->MachTable[static_cast<size_t>(SLOT + i)];
            d.Id = 9001 + i;
            d.Sn = 0x1A2B3C01u + static_cast<uint32_t>(i);
            d.ReaderNo = "R00" + std::to_string(i + 1);
            d.ShopSlot = 0;
        }
        // One past the last slot in use, 1004, and not the number of devices. SLOT + 3 is thus the
        // first slot that holds no device.
        tables->DeviceCount = SLOT + 3;
        sync = std::make_unique<core::MemberSync>(*tables, client, "127.0.0.1:" + std::to_string(sim->port()));
    }

    nlohmann::json lastInner() const
    {
        // Parsing with exceptions off gives a discarded value for malformed text, and no request
        // gives a null value, so a test fails on its comparison instead of on a throw.
        const auto request = sim->lastRequest();
        return request ? nlohmann::json::parse(request->innerText, nullptr, false) : nlohmann::json();
    }

    std::unique_ptr<cloudsim::CloudSim> sim;
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    core::CloudHttpClient client;
    // Declared after tables and client, which it is given, so it is destroyed before them.
    std::unique_ptr<core::MemberSync> sync;
};

TEST_F(MemberSyncCloudTest, PayPasswordIsCheckedByTheCloud)
{
    struct Case
    {
        const char *card;
        const char *password;
        bool accepted;
    };
    // The fixture holds md5("123456") for card 1000000001.
    const Case cases[] = {
        {"1000000001", "123456", true},  {"1000000001", " 123456  ", true},
        {"1000000001", "654321", false}, {"2000000002", "123456", false}, // no password stored
        {"9999999999", "123456", false},                                  // unknown card: s 404
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.card) + "/" + c.password);
        EXPECT_EQ(sync->VerifyCardPassword(c.card, c.password, SLOT + 1), c.accepted);
        const auto request = sim->lastRequest();
        // Stops here if nothing was sent, because the next lines dereference the request.
        ASSERT_TRUE(request);
        EXPECT_TRUE(request->signatureOk);
        EXPECT_EQ(request->command, "dev_interface");
    }
    // The last request belongs to the last case, the unknown card, so the fields below show what
    // is sent even when the check ends in a refusal.
    const nlohmann::json inner = lastInner();
    EXPECT_EQ(inner["v_trans_sort"], "check_password");
    EXPECT_EQ(inner["v_record_sort"], "card");
    EXPECT_EQ(inner["v_password"], "e14fcd72fc01736928c70c08a0328de5"); // md5sum of "123456"
    EXPECT_EQ(inner["v_reader_id"], 9002);
    // The reader number sent is the device's Sn in hexadecimal, not its ReaderNo, which is "R002"
    // for this slot.
    EXPECT_EQ(inner["v_reader_no"], "1A2B3C02");
    EXPECT_EQ(inner["v_radar_id"], 501);
    EXPECT_EQ(inner["v_org_id"], 1001);
    EXPECT_EQ(inner["v_member_id"], 0);
    EXPECT_EQ(inner["v_card_media"], 0);
    EXPECT_EQ(inner["v_card_num"], "9999999999");
}

// Anything short of a clear yes from the cloud has to count as a refusal: no device, an incomplete
// reply or no reply in time.
TEST_F(MemberSyncCloudTest, PasswordCheckFailsClosed)
{
    // An unknown device: refused without a request (the original read outside the table).
    EXPECT_FALSE(sync->CheckCardPassword("1000000001", "123456", -1));
    EXPECT_FALSE(sync->CheckCardPassword("1000000001", "123456", SLOT + 3));
    EXPECT_EQ(sim->requestCount(), 0u);

    cloudsim::ScriptedReply noS;
    // check_status says yes, but the result field s is absent, and that alone has to refuse the
    // password.
    noS.body = R"({"m":"","d":{"check_status":1}})";
    sim->scriptReply(noS);
    EXPECT_FALSE(sync->CheckCardPassword("1000000001", "123456", SLOT));

    cloudsim::ScriptedReply late;
    // This body would be accepted if it came in time, so the refusal can come only from the delay.
    late.body = R"({"s":0,"m":"","d":{"check_status":1}})";
    late.delay = std::chrono::milliseconds(6500); // past the 5 s read time-out
    sim->scriptReply(late);
    EXPECT_FALSE(sync->CheckCardPassword("1000000001", "123456", SLOT));
}

TEST_F(MemberSyncCloudTest, StatusReportNamesTheDevicesHeardIn120Seconds)
{
    testsupport::FixedClock clock(1714557600);
    // Taken after the clock is fixed, so the ages below are exact. They are fractions of a day: 10
    // seconds is 10 / 86400.
    const double now = core::NowDateTime();
    tables->MachTable[SLOT].LastSeen = now - 10.0 / 86400.0;
    tables->MachTable[SLOT].ReplyAddr = "DEVA0001";
    // At 100 seconds the device is inside the 120 for the report but too old for the online list,
    // which has a shorter limit.
    tables->MachTable[SLOT + 1].LastSeen = now - 100.0 / 86400.0; // reported, not online
    tables->MachTable[SLOT + 1].ReplyAddr = "DEVA0002";
    tables->MachTable[SLOT + 2].LastSeen = now - 130.0 / 86400.0;
    // Old content that must vanish: a successful report replaces the list and does not append to
    // it.
    std::vector<std::string> online{"OLD", "00000000"};

    ASSERT_TRUE(sync->ReportDevStatusTimer(online));
    const auto request = sim->lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, "DevCtrlAPI");
    EXPECT_TRUE(request->signatureOk);
    EXPECT_EQ(request->replyS, 0);
    nlohmann::json reports;
    sim->withFixture([&](cloudsim::Fixture &f) { reports = f.raw["dev_status_reports"]; });
    // The report lists device ids. 9003, last heard 130 seconds ago, is missing.
    EXPECT_EQ(reports, nlohmann::json::parse(R"([{"org_id":1001,"dev_id":501,"reader_list":"9001,9002"}])"));
    EXPECT_EQ(lastInner()["v_datime"], 1714557600);
    EXPECT_EQ(lastInner()["v_record_sort"], "");
    // The one device heard 10 seconds ago appears twice, by its reply address and by its serial
    // number in hexadecimal.
    EXPECT_EQ(online, (std::vector<std::string>{"DEVA0001", "1A2B3C01"}));

    // Nobody heard: no report, the list stays.
    tables->MachTable[SLOT].LastSeen = now - 120.0 / 86400.0;
    tables->MachTable[SLOT + 1].LastSeen = 0.0;
    // Forgets the earlier report, so that the count below covers the second call alone.
    sim->clearRequests();
    EXPECT_FALSE(sync->ReportDevStatus(online));
    EXPECT_EQ(sim->requestCount(), 0u);
    EXPECT_EQ(online, (std::vector<std::string>{"DEVA0001", "1A2B3C01"}));
}

} // namespace
