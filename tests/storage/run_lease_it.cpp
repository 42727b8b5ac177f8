// The run lease with two centres on one database: the first take is live at once, a
// second centre is refused while the lease is live (also one on the same computer),
// expiry (the row's value_date moved in SQL, no sleeping), renewal, a release that clears
// only the instance's own rows, and a hundred centres starting at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <functional>
#include <thread>
#include <vector>

#include "storage_it_fixture.h"

namespace {

using storagetest::LogCapture;

constexpr int DEV = 31;
constexpr const char *LEASE = "DevCtrlRunning31";

class RunLeaseTest : public storagetest::StorageDbTest
{
protected:
    const int m_org = testOrgId();

    void SetUp() override
    {
        StorageDbTest::SetUp();
        if (HasFatalFailure())
            return;
        useOrgIds({m_org, m_org + 1, m_org + 2});
        a = openCentre(m_org, DEV, "PC-A");
        b = openCentre(m_org, DEV, "PC-B");
    }

    std::string holderSeenBy(storagetest::Centre &centre)
    {
        std::string holder = "unchanged";
        const bool live = centre.dm->GetRunLeaseHolder(holder);
        return live ? holder : "(none: " + holder + ")";
    }

    // As if the lease had not been renewed for `seconds` more than its 60 s.
    void ageLease(int seconds)
    {
        exec("UPDATE system_params SET value_date = NOW() - INTERVAL ? SECOND WHERE param_name = ? AND org_id = ?",
             {seconds, LEASE, m_org});
    }

    std::unique_ptr<storagetest::Centre> a;
    std::unique_ptr<storagetest::Centre> b;
};

TEST_F(RunLeaseTest, FirstTakeIsLiveAtOnceWithTheRowLayout)
{
    EXPECT_EQ(holderSeenBy(*b), "(none: )");
    ASSERT_TRUE(a->dm->RenewRunLease());
    EXPECT_EQ(holderSeenBy(*b), "PC-A");
    // The holder's own live lease counts too (a restart within a minute of a crash).
    EXPECT_EQ(holderSeenBy(*a), "PC-A");

    const storage::DbRow row = paramRow(LEASE, m_org);
    EXPECT_EQ(row["param_type"].toText(), "C");
    EXPECT_EQ(row["value_string"].toText(), a->dm->RunLeaseHolderId());
    EXPECT_EQ(row["value_string"].toText().rfind("PC-A#", 0), 0u);
    EXPECT_EQ(row["value_int"].toInt(), 1);
    EXPECT_DOUBLE_EQ(row["value_float"].toDouble(), 0.0);
    EXPECT_EQ(row["value_string2"].toText(), LEASE);
    EXPECT_EQ(row["Category"].toText(), "system");
    EXPECT_GE(row["expires_in"].toInt(), 58);
    EXPECT_LE(row["expires_in"].toInt(), 60);
}

TEST_F(RunLeaseTest, SecondCentreIsRefusedWhileTheLeaseIsLive)
{
    ASSERT_TRUE(a->dm->RenewRunLease());
    ageLease(-5); // expires in 5 s: still live
    LogCapture log;
    EXPECT_FALSE(b->dm->RenewRunLease());
    EXPECT_EQ(log.startingWith("RenewRunLease: the run lease DevCtrlRunning31 is held by [PC-A]").size(), 1u);
    const storage::DbRow row = paramRow(LEASE, m_org);
    EXPECT_EQ(row["value_string"].toText(), a->dm->RunLeaseHolderId());
    EXPECT_LE(row["expires_in"].toInt(), 5); // not moved by the refused centre
    EXPECT_EQ(holderSeenBy(*b), "PC-A");
}

TEST_F(RunLeaseTest, RenewalMovesTheExpirySixtySecondsAhead)
{
    ASSERT_TRUE(a->dm->RenewRunLease());
    ageLease(-10);
    ASSERT_TRUE(a->dm->RenewRunLease());
    EXPECT_GE(paramRow(LEASE, m_org)["expires_in"].toInt(), 58);
    // Twice within the same second leaves the row unchanged, and is still a renewal.
    EXPECT_TRUE(a->dm->RenewRunLease());
    EXPECT_TRUE(a->dm->RenewRunLease());
}

TEST_F(RunLeaseTest, ExpiredLeaseIsTakenOverByTheOtherCentre)
{
    ASSERT_TRUE(a->dm->RenewRunLease());
    ageLease(1); // 61 s without renewal
    EXPECT_EQ(holderSeenBy(*b), "(none: )");
    ASSERT_TRUE(b->dm->RenewRunLease());
    EXPECT_EQ(holderSeenBy(*a), "PC-B");
    EXPECT_GE(paramRow(LEASE, m_org)["expires_in"].toInt(), 58);
    // The first centre has lost it.
    LogCapture log;
    EXPECT_FALSE(a->dm->RenewRunLease());
    EXPECT_FALSE(log.startingWith("RenewRunLease: the run lease").empty());
}

TEST_F(RunLeaseTest, ReleaseClearsOnlyOwnRows)
{
    // Slot 1 of both centres: a second shop whose lease B holds.
    for (storagetest::Centre *centre : {a.get(), b.get()}) {
        centre->tables->ShopConfigTable[1].OrgId = m_org + 1;
        centre->tables->ShopConfigTable[1].LeaseName = "DevCtrlRunning32";
    }
    exec("INSERT INTO system_params (param_name, param_type, value_string, value_int, value_date, value_string2, "
         "Category, org_id) VALUES ('DevCtrlRunning32', 'C', 'PC-B', 1, NOW() + INTERVAL 60 SECOND, "
         "'DevCtrlRunning32', 'system', ?)",
         {m_org + 1});
    exec("INSERT INTO system_params (param_name, param_type, value_string, value_int, value_date, value_string2, "
         "Category, org_id) VALUES ('DevCtrlRunning33', 'C', ?, 1, NOW() + INTERVAL 60 SECOND, "
         "'DevCtrlRunning33', 'system', ?)",
         {b->dm->RunLeaseHolderId(), m_org + 2});
    for (storagetest::Centre *centre : {a.get(), b.get()}) {
        centre->tables->ShopConfigTable[2].OrgId = m_org + 2;
        centre->tables->ShopConfigTable[2].LeaseName = "DevCtrlRunning33";
    }
    ASSERT_TRUE(a->dm->RenewRunLease());

    b->dm->ReleaseRunLease();
    EXPECT_EQ(paramRow(LEASE, m_org)["value_string"].toText(), a->dm->RunLeaseHolderId());
    EXPECT_EQ(paramRow("DevCtrlRunning32", m_org + 1)["value_string"].toText(), "PC-B"); // not this instance's

    a->dm->ReleaseRunLease();
    const storage::DbRow row = paramRow(LEASE, m_org);
    EXPECT_TRUE(row["value_string"].isNull());
    EXPECT_TRUE(row["value_date"].isNull());
    EXPECT_EQ(row["value_string2"].toText(), LEASE);                               // the row stays
    EXPECT_TRUE(paramRow("DevCtrlRunning33", m_org + 2)["value_string"].isNull()); // B's own, released by B
    EXPECT_EQ(holderSeenBy(*b), "(none: )");
    EXPECT_TRUE(b->dm->RenewRunLease()); // a released lease is free at once
    EXPECT_EQ(holderSeenBy(*a), "PC-B");
}

TEST_F(RunLeaseTest, SecondInstanceOnTheSameComputerIsRefusedAndCannotReleaseTheLease)
{
    auto again = openCentre(m_org, DEV, "PC-A");
    ASSERT_TRUE(a->dm->RenewRunLease());
    std::string holder = "unchanged";
    EXPECT_EQ(again->dm->TakeRunLease(holder), storage::TdmMySQLQY::LeaseTake::Refused);
    EXPECT_EQ(holder, "PC-A"); // the refusal names the computer, not the instance
    // A close request to the refused instance releases nothing of the first one's.
    again->dm->ReleaseRunLease();
    EXPECT_EQ(paramRow(LEASE, m_org)["value_string"].toText(), a->dm->RunLeaseHolderId());
    EXPECT_EQ(again->dm->TakeRunLease(holder), storage::TdmMySQLQY::LeaseTake::Refused);
    EXPECT_EQ(a->dm->TakeRunLease(holder), storage::TdmMySQLQY::LeaseTake::Taken);
}

TEST_F(RunLeaseTest, HundredCentresStartingAtOnceLeaveExactlyOneHolder)
{
    // Each centre has its own main connection, as separate programs would (half of them
    // on one computer); the takes are let go together by a barrier. A missing row, a
    // released row and an expired lease are each raced for.
    constexpr int CENTRES = 100;
    std::vector<std::unique_ptr<storagetest::Centre>> centres;
    for (int i = 0; i < CENTRES; ++i) {
        centres.push_back(makeCentre(m_org, DEV, i % 2 == 0 ? "PC-A" : "PC-" + std::to_string(i)));
        storagetest::Centre &centre = *centres.back();
        centre.dm->ConnectDatabase(centre.dm->ConnMain, "");
        ASSERT_TRUE(centre.dm->ConnMain.isOpen()) << i;
        centre.tables->ShopConfigTable[0].LeaseName = LEASE;
    }
    struct Round
    {
        const char *name;
        std::function<void()> prepare;
    };
    const Round rounds[] = {
        {"no row yet",
         [this] {
             exec("DELETE FROM system_params WHERE param_name = ? AND org_id = ?", {LEASE, m_org});
         }},
        {"released row",
         [this] {
             exec("UPDATE system_params SET value_string = NULL, value_date = NULL WHERE "
                  "param_name = ? AND org_id = ?",
                  {LEASE, m_org});
         }},
        {"expired lease", [this] { ageLease(1); }},
    };
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.name);
        round.prepare();
        std::atomic<int> taken{0};
        std::atomic<int> refused{0};
        std::vector<int> winners(CENTRES, 0);
        std::barrier start(CENTRES);
        std::vector<std::thread> threads;
        for (int i = 0; i < CENTRES; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                std::string holder;
                switch (centres[static_cast<size_t>(i)]->dm->TakeRunLease(holder)) {
                case storage::TdmMySQLQY::LeaseTake::Taken:
                    ++taken;
                    winners[static_cast<size_t>(i)] = 1;
                    break;
                case storage::TdmMySQLQY::LeaseTake::Refused:
                    ++refused;
                    break;
                case storage::TdmMySQLQY::LeaseTake::Failed:
                    break;
                }
            });
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_EQ(taken.load(), 1);
        EXPECT_EQ(refused.load(), CENTRES - 1);
        const auto winner = std::find(winners.begin(), winners.end(), 1);
        ASSERT_NE(winner, winners.end());
        EXPECT_EQ(paramRow(LEASE, m_org)["value_string"].toText(),
                  centres[static_cast<size_t>(winner - winners.begin())]->dm->RunLeaseHolderId());
    }
}

TEST_F(RunLeaseTest, ClosedDatabaseRefusesAndReportsTheError)
{
    a->dm->CloseConnections();
    LogCapture log;
    EXPECT_FALSE(a->dm->RenewRunLease());
    EXPECT_FALSE(log.startingWith("RenewRunLease ").empty());
    std::string holder;
    EXPECT_THROW(a->dm->GetRunLeaseHolder(holder), storage::DbError);
    EXPECT_FALSE(hasParamRow(LEASE, m_org));
}

} // namespace
