// The centre start against the test MariaDB: two centres of one shop database, the second
// refused by the first one's run lease until the first releases it; the watchdog's
// business date written through the parameter store.
#include <gtest/gtest.h>

#include <memory>

#include "../storage/storage_it_fixture.h"
#include "lang/lang_text.h"
#include "shell/main_scheduler.h"
#include "shell/storage_data_module.h"
#include "shell_fakes.h"

namespace {

// Keeps caption and text joined by a space, so a test can compare a whole message as one string.
class MessageView : public shell::ICentreView
{
public:
    void showMessage(const std::string &caption, const std::string &text) override
    {
        messages.push_back(caption + " " + text);
    }
    std::vector<std::string> messages;
};

// A scheduler over the real data module of one centre.
struct DbCentre
{
    // The initialisers say this->centre because the parameter has the same name and is already
    // moved from; reading through it would dereference a null pointer. They also rely on the
    // member order: centre and data are built before the scheduler that uses them.
    explicit DbCentre(std::unique_ptr<storagetest::Centre> centre)
        : centre(std::move(centre)), data(*this->centre->dm), scheduler(*this->centre->tables, data, hooks, ticks)
    {
        shelltest::recordHooks(hooks, calls);
        scheduler.setView(&view);
        scheduler.setClock(clock);
        scheduler.setTerminateRequest([this] { terminated = true; });
    }
    void runTo(uint32_t c)
    {
        // Goes on after the count is reached until the ticks are a multiple of seven, so the work
        // of that count is complete. A count already passed adds no further steps.
        while (scheduler.state().MainCount < c || scheduler.state().TickCount % 7 != 0)
            ticks.tick();
    }

    std::unique_ptr<storagetest::Centre> centre;
    shell::StorageDataModule data;
    shell::CentreHooks hooks;
    shelltest::ManualTickSource ticks;
    testsupport::FakeClock clock{0};
    shelltest::CallLog calls;
    MessageView view;
    shell::MainScheduler scheduler;
    bool terminated = false;
};

class CentreDbTest : public storagetest::StorageDbTest
{
protected:
    // The base set-up runs first. The language is fixed before any centre is made, because the
    // tests compare the Chinese text of the refusal.
    void SetUp() override
    {
        StorageDbTest::SetUp();
        lang::setSystemLangIdForTest(2052);
        lang::resetSelectLangKindForTest();
        m_orgId = testOrgId();
        useOrgIds({m_orgId});
    }
    int m_orgId = 0;
};

TEST_F(CentreDbTest, SecondCentreOfTheShopIsRefusedUntilTheFirstReleasesTheLease)
{
    // Both centres share the shop and the number 41, which is part of the lease's parameter name;
    // only the computer name differs.
    DbCentre first(makeCentre(m_orgId, 41, "PC-A"));
    first.runTo(50);
    EXPECT_TRUE(first.scheduler.state().Running);
    EXPECT_TRUE(first.scheduler.leaseTaken());
    // Read from the parameter row itself, so it shows what the database holds and not what a
    // centre believes.
    EXPECT_EQ(storage::TdmMySQLQY::leaseHolderHost(paramRow("DevCtrlRunning41", m_orgId)["value_string"].toText()),
              "PC-A");

    DbCentre second(makeCentre(m_orgId, 41, "PC-B"));
    second.runTo(50);
    EXPECT_TRUE(second.terminated);
    EXPECT_EQ(second.view.messages, (std::vector<std::string>{"提示 智能设备控制中心已运行在计算机[PC-A]"}));
    EXPECT_FALSE(second.scheduler.state().Running);
    EXPECT_EQ(storage::TdmMySQLQY::leaseHolderHost(paramRow("DevCtrlRunning41", m_orgId)["value_string"].toText()),
              "PC-A");

    // The first centre's start press before count 120 keeps its own lease.
    first.runTo(100);
    first.scheduler.btnStartClick();
    EXPECT_FALSE(first.terminated);

    // Once the lease is released, a centre on the computer refused before can take it.
    first.data.ReleaseRunLease();
    DbCentre third(makeCentre(m_orgId, 41, "PC-B"));
    third.runTo(50);
    EXPECT_FALSE(third.terminated);
    EXPECT_TRUE(third.scheduler.state().Running);
    EXPECT_EQ(storage::TdmMySQLQY::leaseHolderHost(paramRow("DevCtrlRunning41", m_orgId)["value_string"].toText()),
              "PC-B");
}

TEST_F(CentreDbTest, SecondCentreOnTheSameComputerIsRefusedAndItsCloseKeepsTheFirstLease)
{
    DbCentre first(makeCentre(m_orgId, 43, "PC-A"));
    first.runTo(50);
    ASSERT_TRUE(first.scheduler.leaseTaken());
    // The full holder id is kept, because the computer name is the same for both centres and could
    // not tell them apart.
    const std::string firstHolder = first.centre->dm->RunLeaseHolderId();

    DbCentre second(makeCentre(m_orgId, 43, "PC-A"));
    second.runTo(50);
    EXPECT_TRUE(second.terminated);
    EXPECT_EQ(second.view.messages, (std::vector<std::string>{"提示 智能设备控制中心已运行在计算机[PC-A]"}));
    // The close request that reaches the refused centre releases only its own lease.
    second.data.ReleaseRunLease();
    EXPECT_EQ(paramRow("DevCtrlRunning43", m_orgId)["value_string"].toText(), firstHolder);

    // A further refusal shows that the first lease is still in force after the second centre's
    // release.
    DbCentre third(makeCentre(m_orgId, 43, "PC-B"));
    third.runTo(50);
    EXPECT_TRUE(third.terminated);
    EXPECT_FALSE(third.scheduler.state().Running);
}

TEST_F(CentreDbTest, WatchdogWritesTheBusinessDateOfToday)
{
    DbCentre centre(makeCentre(m_orgId, 42, "PC-A"));
    centre.runTo(50);
    ASSERT_TRUE(centre.data.DbConnected());
    // Removes the row after the start, so the one found below was written by a later step.
    exec("DELETE FROM system_params WHERE param_name = 'Busydate' AND org_id = ?", {m_orgId});
    centre.runTo(293);
    // The database compares the date with its own current date, so the test computer's clock plays
    // no part.
    const storage::DbResult rows = query("SELECT DATEDIFF(CURDATE(), value_date) AS age FROM system_params "
                                         "WHERE param_name = 'Busydate' AND org_id = ?",
                                         {m_orgId});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["age"].toText(), "0");
}

} // namespace
