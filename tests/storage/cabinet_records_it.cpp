// Battery-cabinet records against MariaDB: the cabinet login upsert and the cell upsert.
#include <gtest/gtest.h>

#include <string>

#include "storage_it_fixture.h"

namespace {

// Each test works on the rows of a single cabinet number derived from the test organisation, for
// example "CAB7" for id 7. Those rows are deleted before and after the test, so leftovers of an
// aborted run can't turn an expected insert into an update.
class CabinetRecordsTest : public storagetest::StorageDbTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because clean() needs its database access.
        StorageDbTest::SetUp();
        cabinet = "CAB" + std::to_string(testOrgId());
        clean();
    }
    void TearDown() override
    {
        // The connection may be absent if set-up stopped early. Cleaning has to happen before the
        // base class tears down.
        if (m_admin && m_admin->isOpen())
            clean();
        StorageDbTest::TearDown();
    }
    void clean()
    {
        exec("DELETE FROM devices_cabinet WHERE cabinet_no = ?", {cabinet});
        exec("DELETE FROM devices_cabinet_cell WHERE cabinet_no = ?", {cabinet});
    }
    storage::DbRow cabinetRow()
    {
        // The age is computed by the database from its own NOW(), so a clock or time zone
        // difference on the test machine can't distort it.
        const storage::DbResult rows = query("SELECT *, TIMESTAMPDIFF(SECOND, login_time, NOW()) AS login_ago "
                                             "FROM devices_cabinet WHERE cabinet_no = ?",
                                             {cabinet});
        // Also catches an upsert that inserted a duplicate instead of updating.
        EXPECT_EQ(rows.size(), 1u);
        return rows[0];
    }
    storage::DbRow cellRow(int cell)
    {
        // Same scheme as cabinetRow(), with the age taken from last_update and the row picked by
        // cabinet and cell together.
        const storage::DbResult rows = query("SELECT *, TIMESTAMPDIFF(SECOND, last_update, NOW()) AS update_ago "
                                             "FROM devices_cabinet_cell WHERE cabinet_no = ? AND cell_id = ?",
                                             {cabinet, std::to_string(cell)});
        EXPECT_EQ(rows.size(), 1u);
        return rows[0];
    }

    std::string cabinet;
};

TEST_F(CabinetRecordsTest, SecondLoginKeepsTheFirstIdentityAndTakesTheNewState)
{
    auto centre = openCentre(testOrgId(), 1);
    // A reference into centre, which therefore has to stay alive for the whole test.
    storage::TdmMySQLQY &dm = *centre->dm;
    ASSERT_TRUE(dm.SaveCabinetLogin(cabinet, "HW1", "C1", "R1", "A1", "P1", "IMSI1", "CELL1", "LAC1", "TAC1", 1, 2));
    storage::DbRow first = cabinetRow();
    // No serial is passed to the login; a new row takes the cabinet number as its serial.
    EXPECT_EQ(first["cabinet_sn"].toText(), cabinet);
    EXPECT_EQ(first["hard_ver"].toText(), "HW1");
    EXPECT_EQ(first["ver_cell"].toText(), "R1");
    EXPECT_EQ(first["dev_type"].toInt(), 2);
    EXPECT_LE(first["login_ago"].toInt(), 5);
    // An old creation and login time shows what the second login changes.
    exec("UPDATE devices_cabinet SET create_time = '2020-01-02 03:04:05', login_time = '2020-01-02 03:04:05', "
         "cabinet_sn = 'SN-OLD' WHERE cabinet_no = ?",
         {cabinet});

    // Nearly every argument differs from the first login, so each column shows whether it was kept
    // or replaced.
    ASSERT_TRUE(dm.SaveCabinetLogin(cabinet, "HW2", "C2", "R2", "A2", "P2", "", "CELL2", "LAC2", "TAC2", 7, 3));
    storage::DbRow second = cabinetRow();
    // The serial, hardware version and protocol version stay as stored, while the other columns
    // follow the second login. An empty IMSI overwrites "IMSI1" here, unlike empty values in the
    // cell upsert.
    const struct
    {
        const char *column;
        const char *value;
    } texts[] = {
        {"cabinet_sn", "SN-OLD"}, {"hard_ver", "HW1"}, {"protocol_ver", "P1"}, {"ver_ctrl", "C2"},
        {"ver_cell", "R2"},       {"ver_apk", "A2"},   {"gsm_imsi", ""},       {"gsm_cellId", "CELL2"},
        {"gsm_lac", "LAC2"},      {"gsm_tac", "TAC2"},
    };
    for (const auto &t : texts) {
        SCOPED_TRACE(t.column);
        EXPECT_EQ(second[t.column].toText(), t.value);
    }
    // The status moves from 1 to 7, but the device type stays 2 although the second login passed
    // 3.
    EXPECT_EQ(second["dev_status"].toInt(), 7);
    EXPECT_EQ(second["dev_type"].toInt(), 2);
    EXPECT_EQ(storage::formatDateTimeMs(second["create_time"].toDateTime()), "2020-01-02 03:04:05.000");
    // The login time was set back to 2020 above, so an age of at most 5 seconds proves the second
    // login refreshed it, while create_time kept the old value.
    EXPECT_LE(second["login_ago"].toInt(), 5);
    EXPECT_EQ(query("SELECT COUNT(*) FROM devices_cabinet WHERE cabinet_no = ?", {cabinet})[0][0].toInt(), 1);
}

TEST_F(CabinetRecordsTest, CellUpsertKeepsStoredValuesForEmptyOnes)
{
    auto centre = openCentre(testOrgId(), 1);
    storage::TdmMySQLQY &dm = *centre->dm;
    ASSERT_TRUE(dm.SaveCabinetCell(cabinet, 3, "0", "1", "25", "BT12345678", "CHIP1", "3.7", "34", "98"));
    // Cell 16 shows how empty values are inserted, and later serves as the neighbour that updates
    // of cell 3 must leave alone.
    ASSERT_TRUE(dm.SaveCabinetCell(cabinet, 16, "1", "", "", "", "", "", "", ""));
    storage::DbRow inserted = cellRow(3);
    // The order matches the value arguments of SaveCabinetCell, so one index links a column, its
    // argument and its expected text.
    const char *columns[] = {"door_open",   "bat_status",  "cell_temp",   "bat_sn",
                             "bat_chipnum", "bat_chipvol", "bat_voltage", "bat_volrate"};
    const char *firstValues[] = {"0", "1", "25", "BT12345678", "CHIP1", "3.7", "34", "98"};
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(columns[i]);
        EXPECT_EQ(inserted[columns[i]].toText(), firstValues[i]);
    }
    EXPECT_EQ(cellRow(16)["bat_sn"].toText(), ""); // a new cell stores its empty values

    // The cases build on each other and must run in this order. The second passes only door state
    // "1" and still expects status "2" and chip "CHIP2" from the first case, and voltage "34" from
    // the original insert.
    struct Case
    {
        const char *name;
        const char *values[8];
        const char *expected[8];
    } cases[] = {
        {"empty battery serial keeps the stored one",
         {"0", "2", "26", "", "CHIP2", "3.6", "", "97"},
         {"0", "2", "26", "BT12345678", "CHIP2", "3.6", "34", "97"}},
        {"only the door state",
         {"1", "", "", "", "", "", "", ""},
         {"1", "2", "26", "BT12345678", "CHIP2", "3.6", "34", "97"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ages all cells of the cabinet, so afterwards a recent last_update can only come from the
        // save below: cell 3 must be at most 5 seconds old, cell 16 still far over 1000.
        exec("UPDATE devices_cabinet_cell SET last_update = '2020-01-01 00:00:00' WHERE cabinet_no = ?", {cabinet});
        ASSERT_TRUE(dm.SaveCabinetCell(cabinet, 3, c.values[0], c.values[1], c.values[2], c.values[3], c.values[4],
                                       c.values[5], c.values[6], c.values[7]));
        storage::DbRow row = cellRow(3);
        for (size_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(columns[i]);
            EXPECT_EQ(row[columns[i]].toText(), c.expected[i]);
        }
        EXPECT_LE(row["update_ago"].toInt(), 5);
        EXPECT_GT(cellRow(16)["update_ago"].toInt(), 1000); // another cell is not touched
    }
}

TEST_F(CabinetRecordsTest, DatabaseErrorIsReportedAsFailure)
{
    auto centre = openCentre(testOrgId(), 1);
    storage::TdmMySQLQY &dm = *centre->dm;
    // Closes the connection the save methods use, so both must return false rather than throw.
    dm.DisconnectDatabase(dm.ConnMain);
    storagetest::LogCapture log;
    EXPECT_FALSE(dm.SaveCabinetLogin(cabinet, "HW", "C", "R", "A", "P", "I", "CE", "L", "T", 1, 2));
    EXPECT_FALSE(dm.SaveCabinetCell(cabinet, 1, "1", "", "", "", "", "", "", ""));
    // Exactly one line per call, starting with the method's name, so a failure is neither silent
    // nor logged twice.
    EXPECT_EQ(log.startingWith("SaveCabinetLogin Connection ConnMain is not open").size(), 1u);
    EXPECT_EQ(log.startingWith("SaveCabinetCell Connection ConnMain is not open").size(), 1u);
    // Counted through the fixture's query() rather than dm, whose connection is closed; the failed
    // login must have left no row.
    EXPECT_EQ(query("SELECT COUNT(*) FROM devices_cabinet WHERE cabinet_no = ?", {cabinet})[0][0].toInt(), 0);
}

} // namespace
