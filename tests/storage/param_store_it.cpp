// The parameter store against the test MariaDB: getters with defaults, NULL columns and a
// closed connection, the setters' row layout, OpenSQL/ExecSQL, the card keys and the
// message-queue settings.
#include <gtest/gtest.h>

#include <cmath>

#include "core/clock.h"
#include "support/test_support.h"
#include "storage_it_fixture.h"

namespace {

using storagetest::LogCapture;

// Runs the parameter getters and setters of a data module against real system_params rows. SetUp
// opens one centre whose slot 0 stands for shop m_org, and the tests reach its data module through
// dm. Rows are written either by the setters under test or by raw SQL, and read back with
// paramRow, which does not go through dm's main connection and so still works after a test has
// closed it. The first argument of a getter or setter is a shop slot, whose OrgId in the shared
// tables selects the rows. Tests that need a second shop or other queue names change those tables
// directly.
class ParamStoreTest : public storagetest::StorageDbTest
{
protected:
    const int m_org = testOrgId();

    void SetUp() override
    {
        // A failed ASSERT in the base SetUp only returns from that function, so the fatal state is
        // checked before a centre is opened on a database that may not be there.
        StorageDbTest::SetUp();
        if (HasFatalFailure())
            return;
        useOrgIds({m_org, m_org + 1});
        // The 5 is the device number of slot 0; it comes back in the queue name
        // ORG<m_org>_DEV5_QUEUE.
        centre = openCentre(m_org, 5);
        // A borrowed pointer: centre owns the data module, so dm is valid only as long as centre
        // is.
        dm = centre->dm.get();
    }

    // values must hold at least six entries, read by position: type, value_string, value_int,
    // value_float, value_date, value_string2. A nullptr entry is stored as NULL, which the setters
    // do not offer.
    void insertRow(const std::string &name, int orgId, const std::vector<storage::DbValue> &values)
    {
        exec("INSERT INTO system_params (param_name, param_type, value_string, value_int, value_float, value_date, "
             "value_string2, org_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             {name, values[0], values[1], values[2], values[3], values[4], values[5], orgId});
    }

    std::unique_ptr<storagetest::Centre> centre;
    storage::TdmMySQLQY *dm = nullptr;
};

TEST_F(ParamStoreTest, GettersGiveTheDefaultOnlyWhenTheRowIsMissing)
{
    // A row whose columns are all NULL, and one with values (texts with blanks around).
    insertRow("pNull", m_org, {"C", nullptr, nullptr, nullptr, nullptr, nullptr});
    insertRow("pFull", m_org, {"C", "  text one ", 17, 2.25, storage::DbDateTime{45292.5}, "\tsecond "});
    insertRow("pEmpty", m_org, {"C", "", 0, 0.0, nullptr, ""});

    // Three outcomes are told apart: no row gives the caller's default 7, a row with a NULL column
    // gives 0, and a filled row gives its value. A getter that used the default for NULL as well
    // would fail on pNull.
    EXPECT_EQ(dm->GetSystemParamInt(0, false, "pMissing", 7), 7);
    EXPECT_EQ(dm->GetSystemParamInt(0, false, "pNull", 7), 0);
    EXPECT_EQ(dm->GetSystemParamInt(0, false, "pFull", 7), 17);
    EXPECT_DOUBLE_EQ(dm->GetSystemParamFloat(0, false, "pMissing", 1.5), 1.5);
    EXPECT_DOUBLE_EQ(dm->GetSystemParamFloat(0, false, "pNull", 1.5), 0.0);
    EXPECT_DOUBLE_EQ(dm->GetSystemParamFloat(0, false, "pFull", 1.5), 2.25);
    EXPECT_DOUBLE_EQ(dm->GetSystemParamDate(0, false, "pMissing", 100.0), 100.0);
    EXPECT_DOUBLE_EQ(dm->GetSystemParamDate(0, false, "pNull", 100.0), 0.0);
    // 45292.5 counts days from 1899-12-30, so it is noon on 2024-01-01.
    EXPECT_DOUBLE_EQ(dm->GetSystemParamDate(0, false, "pFull", 100.0), 45292.5);
    // Defaults come back untrimmed; stored texts trimmed.
    EXPECT_EQ(dm->GetSystemParamStr(0, false, "pMissing", " dflt "), " dflt ");
    EXPECT_EQ(dm->GetSystemParamStr(0, false, "pNull", "dflt"), "");
    // An empty stored text is a value of its own and does not bring the default back.
    EXPECT_EQ(dm->GetSystemParamStr(0, false, "pEmpty", "dflt"), "");
    EXPECT_EQ(dm->GetSystemParamStr(0, false, "pFull", "dflt"), "text one");
    EXPECT_EQ(dm->GetSystemParam2(0, false, "pMissing", " d2 "), " d2 ");
    EXPECT_EQ(dm->GetSystemParam2(0, false, "pNull", "d2"), "");
    EXPECT_EQ(dm->GetSystemParam2(0, false, "pFull", "d2"), "second");

    // The row of another shop is not this shop's.
    insertRow("pOther", m_org + 1, {"N", nullptr, 99, nullptr, nullptr, nullptr});
    // Slot 0 belongs to m_org, so the row of m_org + 1 counts as missing. Once slot 4 is given
    // that OrgId, the same name is found through slot 4 with no reload in between.
    EXPECT_EQ(dm->GetSystemParamInt(0, false, "pOther", -1), -1);
    centre->tables->ShopConfigTable[4].OrgId = m_org + 1;
    EXPECT_EQ(dm->GetSystemParamInt(4, false, "pOther", -1), 99);
}

TEST_F(ParamStoreTest, GlobalFlagUsesOrgIdZero)
{
    const std::string name = "pGlobal9101"; // org_id 0 rows are shared: a name of its own
    // SetUp names only m_org and m_org + 1, so the org_id 0 row is removed by hand, before the
    // test and after it. The checks between are EXPECT, not ASSERT, so a failed one still reaches
    // the last DELETE.
    exec("DELETE FROM system_params WHERE param_name = ? AND org_id = 0", {name});
    EXPECT_TRUE(dm->SetSystemParamInt(3, true, name, 31));
    EXPECT_EQ(paramRow(name, 0)["value_int"].toInt(), 31);
    EXPECT_EQ(dm->GetSystemParamInt(0, true, name, 0), 31);
    // Without the global flag the same name is looked up under m_org, where there is no row, so
    // the default -1 comes back.
    EXPECT_EQ(dm->GetSystemParamInt(0, false, name, -1), -1);
    exec("DELETE FROM system_params WHERE param_name = ? AND org_id = 0", {name});
}

TEST_F(ParamStoreTest, ClosedConnectionGivesFailureValues)
{
    // The clock is fixed because the date getter answers with the current time when the connection
    // is closed. 1773568800 s is 20527 days and 10 hours after 1970-01-01, which is day 25569, so
    // the result is 46096 + 10/24.
    testsupport::FixedClock clock(1773568800); // 2026-03-15 10:00:00 on the wall clock
    // The row is there before the connection closes, so the values below come from the closed
    // connection and not from a missing row.
    insertRow("pFull", m_org, {"C", "x", 17, 2.25, storage::DbDateTime{45292.5}, "y"});
    dm->CloseConnections();
    LogCapture log;
    // A closed connection gives 0, not the default 7: a caller cannot tell this from a stored 0 by
    // the result alone.
    EXPECT_EQ(dm->GetSystemParamInt(0, false, "pFull", 7), 0);
    EXPECT_DOUBLE_EQ(dm->GetSystemParamFloat(0, false, "pFull", 1.5), 0.0);
    EXPECT_DOUBLE_EQ(dm->GetSystemParamDate(0, false, "pFull", 1.0), 46096.0 + 10.0 / 24.0);
    EXPECT_EQ(dm->GetSystemParamStr(0, false, "pFull", "d"), "");
    EXPECT_EQ(dm->GetSystemParam2(0, false, "pFull", "d"), "");
    EXPECT_FALSE(dm->SetSystemParamInt(0, false, "pNew", 1));
    EXPECT_FALSE(dm->SetSystemParamFloat(0, false, "pNew", 1.0));
    EXPECT_FALSE(dm->SetSystemParamQY(0, false, "pNew", 1.0));
    EXPECT_FALSE(dm->SetSystemParamStr(0, false, "pNew", "v"));
    EXPECT_FALSE(dm->SetSystemParam2(0, false, "pNew", "v"));
    EXPECT_FALSE(hasParamRow("pNew", m_org));
    // The single getters and setters stay silent on a closed connection; only their results show
    // it.
    EXPECT_TRUE(log.texts().empty());
}

TEST_F(ParamStoreTest, ReadErrorsAreLoggedAndGiveFailureValues)
{
    LogCapture log;
    EXPECT_EQ(dm->GetSystemParamInt(11, false, "pAny", 7), 0); // no such shop slot
    EXPECT_EQ(dm->GetSystemParam2(-1, false, "pAny", "d"), "");
    EXPECT_FALSE(dm->SetSystemParam2(11, false, "pAny", "v"));
    EXPECT_EQ(log.startingWith("GetSystemParam shop slot 11").size(), 1u);
    EXPECT_EQ(log.startingWith("GetSystemParam2 shop slot -1").size(), 1u);

    // A statement the server refuses (strict mode: the text is longer than the column).
    const std::string tooLong(600, 'x');
    EXPECT_FALSE(dm->SetSystemParamStr(0, false, "pLong", tooLong));
    EXPECT_FALSE(dm->SetSystemParam2(0, false, "pLong", tooLong));
    EXPECT_EQ(log.startingWith("SetSystemParam Data too long").size(), 1u);
    EXPECT_EQ(log.startingWith("SetSystemParam2 Data too long").size(), 1u);
    // A refused statement fails that one call and leaves the connection open.
    EXPECT_TRUE(dm->DbConnected());

    // The server goes away under the main connection.
    storage::DbQuery q(dm->ConnMain);
    // The id has to be asked for on the main connection itself, as CONNECTION_ID() names the
    // connection that runs it. The KILL then goes out over the fixture's own connection.
    const int64_t id = q.open("SELECT CONNECTION_ID() AS id")[0]["id"].toInt64();
    exec("KILL ?", {id});
    const int32_t before = dm->LogErrorCount;
    EXPECT_EQ(dm->GetSystemParamInt(0, false, "pAny", 7), 0);
    // The blank at the end of the prefix keeps GetSystemParam2 out of the count. The two entries
    // are the slot 11 refusal from above and this failed read.
    EXPECT_EQ(log.startingWith("GetSystemParam ").size(), 2u);
    EXPECT_GT(dm->LogErrorCount, before);
    // Unlike the refused statement, a lost connection leaves the module marked as not connected.
    EXPECT_FALSE(dm->DbConnected());
}

TEST_F(ParamStoreTest, SettersInsertTheRowLayout)
{
    // 2026-03-15 10:11:12.345 (46096 days since 1899-12-30).
    const double when = 46096.0 + (10 * 3600 + 11 * 60 + 12.345) / 86400.0;
    ASSERT_TRUE(dm->SetSystemParamInt(0, false, "sInt", -12));
    ASSERT_TRUE(dm->SetSystemParamFloat(0, false, "sFloat", 3.75));
    ASSERT_TRUE(dm->SetSystemParamQY(0, false, "sDate", when));
    ASSERT_TRUE(dm->SetSystemParamStr(0, false, "sStr", "文本 O'x"));
    ASSERT_TRUE(dm->SetSystemParam2(0, false, "sStr2", "two"));

    struct Row
    {
        const char *name;
        const char *type;
        std::string valueString;
        int valueInt;
        double valueFloat;
        bool string2Null;
        std::string valueString2;
    };
    // One row per setter: each fills its own column and leaves the other value columns at their
    // empty form, which is '' or 0 for the first three and NULL for value_string2.
    const Row rows[] = {
        {"sInt", "N", "", -12, 0.0, true, ""},    {"sFloat", "N", "", 0, 3.75, true, ""},
        {"sDate", "D", "", 0, 0.0, true, ""},     {"sStr", "C", "文本 O'x", 0, 0.0, true, ""},
        {"sStr2", "C", "", 0, 0.0, false, "two"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const storage::DbRow r = paramRow(row.name, m_org);
        EXPECT_EQ(r["param_type"].toText(), row.type);
        EXPECT_EQ(r["value_string"].toText(), row.valueString);
        // toText() gives an empty text for NULL too, so this check is what proves that '' was
        // stored.
        EXPECT_FALSE(r["value_string"].isNull());
        EXPECT_EQ(r["value_int"].toInt(), row.valueInt);
        EXPECT_DOUBLE_EQ(r["value_float"].toDouble(), row.valueFloat);
        EXPECT_EQ(r["value_string2"].isNull(), row.string2Null);
        EXPECT_EQ(r["value_string2"].toText(), row.valueString2);
        EXPECT_TRUE(r["Category"].isNull());
        // Five seconds of slack for the time between the write and this read.
        EXPECT_LE(std::abs(r["updated_ago"].toInt()), 5);
        if (std::string(row.name) != "sDate") {
            EXPECT_LE(std::abs(r["expires_in"].toInt()), 5); // value_date = server time
        }
    }
    // Read as text to see the fraction. A double near 46096 moves in steps of about 0.6
    // microseconds, so the even .345000 shows that the time is stored to the millisecond.
    EXPECT_EQ(query("SELECT DATE_FORMAT(value_date, '%Y-%m-%d %H:%i:%s.%f') AS d FROM system_params "
                    "WHERE param_name = 'sDate' AND org_id = ?",
                    {m_org})[0]["d"]
                  .toText(),
              "2026-03-15 10:11:12.345000");
    // 1e-8 days is just under a millisecond.
    EXPECT_NEAR(dm->GetSystemParamDate(0, false, "sDate", 0.0), when, 1e-8);
}

TEST_F(ParamStoreTest, SetterOnAnExistingRowChangesOnlyItsColumn)
{
    exec("INSERT INTO system_params (param_name, param_type, value_string, value_int, value_float, value_date, "
         "value_string2, Category, org_id, updated_at) "
         "VALUES ('sKeep', 'C', 'text', 5, 1.5, '2020-01-02 03:04:05', 'second', 'cat', ?, '2020-01-01 00:00:00')",
         {m_org});
    // The row is of type C and stays so after an integer is set: the type is written on insert,
    // not on update. The updated_at of 2020 lets the check below see that the update renewed it.
    ASSERT_TRUE(dm->SetSystemParamInt(0, false, "sKeep", 42));
    storage::DbRow r = paramRow("sKeep", m_org);
    EXPECT_EQ(r["param_type"].toText(), "C");
    EXPECT_EQ(r["value_string"].toText(), "text");
    EXPECT_EQ(r["value_int"].toInt(), 42);
    EXPECT_DOUBLE_EQ(r["value_float"].toDouble(), 1.5);
    EXPECT_EQ(r["value_string2"].toText(), "second");
    EXPECT_EQ(r["Category"].toText(), "cat");
    EXPECT_LE(std::abs(r["updated_ago"].toInt()), 5);

    ASSERT_TRUE(dm->SetSystemParam2(0, false, "sKeep", "new second"));
    ASSERT_TRUE(dm->SetSystemParamQY(0, false, "sKeep", 45292.0));
    r = paramRow("sKeep", m_org);
    EXPECT_EQ(r["value_string"].toText(), "text");
    EXPECT_EQ(r["value_int"].toInt(), 42);
    EXPECT_EQ(r["value_string2"].toText(), "new second");
    EXPECT_EQ(r["value_date"].toText(), "2024-01-01 00:00:00");
    EXPECT_EQ(r["param_type"].toText(), "C");
}

TEST_F(ParamStoreTest, OpenSqlAndExecSqlBindTheirValues)
{
    // Quote, semicolon, comment mark and backslash must come back unchanged, which holds only if
    // the text is bound and not pasted into the statement.
    const std::string hostile = "x'); DELETE FROM system_params; -- \\";
    EXPECT_TRUE(dm->ExecSQL("INSERT INTO system_params (param_name, value_string, org_id) VALUES (?, ?, ?)",
                            {"sHostile", hostile, m_org}));
    const storage::DbResult rows =
        dm->OpenSQL("SELECT value_string FROM system_params WHERE param_name = ? AND org_id = ?", {"sHostile", m_org});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["value_string"].toText(), hostile);

    LogCapture log;
    // The two report errors differently: ExecSQL logs and returns false, while OpenSQL throws
    // DbError, so its callers must catch.
    EXPECT_FALSE(dm->ExecSQL("INSERT INTO no_such_table VALUES (?)", {1}));
    EXPECT_EQ(log.startingWith("ExecSQL ").size(), 1u);
    EXPECT_THROW(dm->OpenSQL("SELECT * FROM no_such_table"), storage::DbError);
}

TEST_F(ParamStoreTest, CardKeysAreSplitFromCustomerCreditKey)
{
    struct Row
    {
        const char *name;
        const char *stored; // nullptr: no row
        std::string setup, check, league;
    };
    // The key is cut by position: 4 characters for setup, 4 for check, then up to 12 for league. A
    // short key simply runs out: 123456 gives 1234, then 56, then an empty league.
    const Row rows[] = {
        {"22 characters: the last two unused", "A001B002C0D0E0F0123456", "A001", "B002", "C0D0E0F01234"},
        {"10 characters: a short league password", "1234ABCD99", "1234", "ABCD", "99"},
        {"6 characters", "123456", "1234", "56", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        exec("DELETE FROM system_params WHERE param_name = 'CustomerCreditKey' AND org_id = ?", {m_org});
        ASSERT_TRUE(dm->SetSystemParam2(0, false, "CustomerCreditKey", row.stored));
        std::string setup, check, init, league, readKey, marker;
        dm->GetCardKeysFromDB(0, setup, check, init, league, readKey, marker);
        EXPECT_EQ(setup, row.setup);
        EXPECT_EQ(check, row.check);
        EXPECT_EQ(league, row.league);
        // init, readKey and marker do not depend on the stored key and are the same for each row.
        EXPECT_EQ(init, "FFFFFFFFFFFF");
        EXPECT_EQ(readKey, "F78DAD2EBF84862A3F1ED89EE0201966"); // the installation default
        EXPECT_EQ(marker, "SetupCRCCheckCRC");
    }

    // No key: the outputs keep what the caller had.
    exec("DELETE FROM system_params WHERE param_name = 'CustomerCreditKey' AND org_id = ?", {m_org});
    // All six start with a marker text, so an output that was cleared or given a default would
    // show.
    std::string setup = "keep", check = "keep", init = "keep", league = "keep", readKey = "keep", marker = "keep";
    dm->GetCardKeysFromDB(0, setup, check, init, league, readKey, marker);
    for (const std::string *out : {&setup, &check, &init, &league, &readKey, &marker})
        EXPECT_EQ(*out, "keep");
}

TEST_F(ParamStoreTest, LoadMqSettingsWithoutRowsIsIncompleteButBuildsQueueNames)
{
    centre->tables->ShopConfigTable[2].OrgId = 4321;
    centre->tables->ShopConfigTable[2].DevId = 8;
    centre->tables->ShopConfigTable[5].MqQueue = "untouched";
    // False and MqParamError 1 mean incomplete, yet the defaults and the queue names are filled in
    // all the same.
    EXPECT_FALSE(dm->LoadMqSettings(0));
    EXPECT_EQ(dm->MqParamError, 1);
    const storage::MqSettingsRec &mq = dm->MqSettings;
    EXPECT_EQ(mq.CloudHost, "127.0.0.1");
    EXPECT_EQ(mq.CloudPort, "61613");
    EXPECT_EQ(mq.CloudLogin, "username");
    EXPECT_EQ(mq.CloudPassword, "password");
    EXPECT_EQ(mq.QueueShop, "");
    EXPECT_EQ(mq.QueueSend, "");
    EXPECT_EQ(mq.ShopHost, "192.168.1.10");
    EXPECT_EQ(mq.ShopPort, "1883");
    EXPECT_EQ(mq.ShopLogin, "mqttuser");
    EXPECT_EQ(mq.ShopPassword, "brundlek");
    const core::TShopConfig &slot0 = centre->tables->ShopConfigTable[0];
    EXPECT_EQ(slot0.MqQueue, "ORG" + std::to_string(m_org) + "_DEV5_QUEUE");
    EXPECT_EQ(slot0.MqReply0, "drovenil");
    EXPECT_EQ(slot0.MqReply1, "drovenil");
    EXPECT_EQ(slot0.MqReply2, "drovenil");
    // Queue names are built from OrgId and DevId for other slots too, not just the one asked for.
    // Slot 5 was given no OrgId here and keeps its text.
    EXPECT_EQ(centre->tables->ShopConfigTable[2].MqQueue, "ORG4321_DEV8_QUEUE");
    EXPECT_EQ(centre->tables->ShopConfigTable[5].MqQueue, "untouched");
}

TEST_F(ParamStoreTest, MqSettingsRoundTripWithScrambledValues)
{
    storage::MqSettingsRec &mq = dm->MqSettings;
    // The values are matched to the members by position, so reordering MqSettingsRec would mix
    // them up without a compile error. mq refers to the module's own record, which is what
    // SaveMqSettings writes out.
    mq = storage::MqSettingsRec{"mq.example", "61613",    "ab",   "pw",   "q.shop",
                                "q.send",     "10.0.0.2", "1884", "user", "brundlek"};
    EXPECT_EQ(dm->SaveMqSettings(0), 1);
    // Scrambled with the default key 5A 3C 96 E1 ...: "ab" -> 3B 5E -> "33423545".
    EXPECT_EQ(paramRow("mq_cloud_login", m_org)["value_string"].toText(), "33423545");
    // Host and queue names are stored as plain text, unlike logins and passwords.
    EXPECT_EQ(paramRow("mq_cloud_host", m_org)["value_string"].toText(), "mq.example");
    EXPECT_EQ(paramRow("mq_queue_shop", m_org)["value_string"].toText(), "q.shop");
    // Also a default value is stored scrambled: 'b' ^ 5A = 38 -> "3338".
    EXPECT_EQ(paramRow("mq_shop_password", m_org)["value_string"].toText().substr(0, 4), "3338");

    // Emptied so that the values checked below can come only from the load.
    mq = storage::MqSettingsRec{};
    EXPECT_TRUE(dm->LoadMqSettings(0));
    EXPECT_EQ(dm->MqParamError, 0);
    EXPECT_EQ(mq.CloudLogin, "ab");
    EXPECT_EQ(mq.CloudPassword, "pw");
    EXPECT_EQ(mq.ShopLogin, "user");
    EXPECT_EQ(mq.ShopPassword, "brundlek");
    EXPECT_EQ(mq.ShopPort, "1884");
    EXPECT_EQ(mq.QueueSend, "q.send");
}

TEST_F(ParamStoreTest, StoredPlaceholderLoginIsTakenWithoutUnscrambling)
{
    // The login equals the built-in default and is taken as it stands, while the password beside
    // it is still unscrambled to ab.
    ASSERT_TRUE(dm->SetSystemParamStr(0, false, "mq_cloud_login", "username"));
    ASSERT_TRUE(dm->SetSystemParamStr(0, false, "mq_cloud_password", "33423545"));
    ASSERT_TRUE(dm->SetSystemParamStr(0, false, "mq_queue_shop", "q1"));
    ASSERT_TRUE(dm->SetSystemParamStr(0, false, "mq_queue_send", "q2"));
    // These four rows are enough for a complete load: the missing hosts, ports and shop login do
    // not count as an error.
    EXPECT_TRUE(dm->LoadMqSettings(0));
    EXPECT_EQ(dm->MqSettings.CloudLogin, "username");
    EXPECT_EQ(dm->MqSettings.CloudPassword, "ab");
}

TEST_F(ParamStoreTest, SaveMqSettingsReportsAFailedWrite)
{
    dm->CloseConnections();
    LogCapture log;
    EXPECT_EQ(dm->SaveMqSettings(0), 0);
    // Unlike the single setters on a closed connection, the save as a whole does leave a log
    // entry.
    EXPECT_FALSE(log.startingWith("SaveMqSettings").empty());
}

} // namespace
