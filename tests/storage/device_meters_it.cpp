// DB_DeviceSaveMeter against MariaDB: which columns of devices_info_reader a meter report
// writes, when it writes none, that only the reporting reader's row changes, and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_it_fixture.h"

namespace {

using storagetest::DeviceDbTest;
using storagetest::ReaderSpec;

// Gives each test two readers that share the number RM01 but differ in shop, serial and control
// type, so a statement that selects by reader number alone would change both rows.
class DeviceMetersTest : public DeviceDbTest
{
protected:
    void SetUp() override
    {
        // GoogleTest calls just the overriding SetUp, so the base set-up has to be called here,
        // and first, before rows are added.
        DeviceDbTest::SetUp();
        org = testOrgId();
        useDeviceOrgIds({org, org + 1});
        // The same reader number in two shops: only the serial tells them apart.
        addReader({org, "DM1", "RM01", "0A0B0C01", "01", "T"});
        addReader({org + 1, "DM2", "RM01", "0A0B0C02", "01", "C"});
        resetRows();
    }

    // Gives both rows six different meter values, so a meter written to the wrong column shows.
    // LastTransTime becomes NULL, which lets rowOf tell whether a report set it.
    void resetRows()
    {
        exec("UPDATE devices_info_reader SET base_location = 'old', simcard_ccid = 'oldsim', MeterRealCoinIN = 1, "
             "MeterECoinIN = 2, MeterRealTicketOUT = 3, MeterETicketOUT = 4, MeterRealCoinOUT = 5, "
             "MeterECoinOUT = 6, LastTransTime = NULL WHERE org_id IN (?, ?)",
             {org, org + 1});
    }

    // in1, in2, ticket out real, ticket out e, coin out real, coin out e, location, sim, time set.
    std::string rowOf(int orgId)
    {
        // The row comes back as one text for comparison. The time is reduced to 0 or 1 because its
        // actual value changes from run to run.
        const storage::DbResult rows =
            query("SELECT MeterRealCoinIN, MeterECoinIN, MeterRealTicketOUT, MeterETicketOUT, MeterRealCoinOUT, "
                  "MeterECoinOUT, base_location, simcard_ccid, LastTransTime IS NOT NULL AS timed "
                  "FROM devices_info_reader WHERE org_id = ?",
                  {orgId});
        // A missing or doubled row gives a text such as "rows=0", which matches no expected row
        // and names the cause in the failure.
        if (rows.size() != 1)
            return "rows=" + std::to_string(rows.size());
        const storage::DbRow &r = rows[0];
        std::string text;
        for (const char *column : {"MeterRealCoinIN", "MeterECoinIN", "MeterRealTicketOUT", "MeterETicketOUT",
                                   "MeterRealCoinOUT", "MeterECoinOUT", "base_location", "simcard_ccid", "timed"})
            text += (text.empty() ? "" : " ") + r[column].toText();
        return text;
    }

    int org = 0;
};

// Two parts are decided separately. A location other than "00000000" writes location, SIM and
// time. The meters are written when at least one changed and the new ones are not all 0. The
// control type picks the pair of out columns: tickets for "T", coins for "C".
TEST_F(DeviceMetersTest, ReportWritesTheColumnsOfItsKind)
{
    struct Row
    {
        const char *name;
        const char *ctrlType;
        uint32_t serial;
        const char *location;
        // The meters are passed in the opposite direction to the columns in rowOf: {40, 30, 20,
        // 10} is stored as "10 20 30 40".
        int32_t prev[4]; // e-out, real out, e-in, real in
        int32_t next[4];
        // The result speaks for the meter part alone: it is false when just the location was
        // stored. It is true for a serial of no reader, so it does not prove that a row was
        // changed.
        bool written;
        std::string first;  // row of org afterwards
        std::string second; // row of org + 1 afterwards
    };
    const std::string untouchedFirst = "1 2 3 4 5 6 old oldsim 0";
    const std::string untouchedSecond = "1 2 3 4 5 6 old oldsim 0";
    const Row rows[] = {
        {"ticket device with location",
         "T",
         0x0A0B0C01,
         "1234ABCD",
         {4, 3, 2, 1},
         {40, 30, 20, 10},
         true,
         "10 20 30 40 5 6 1234ABCD 8986001122334455667F 1",
         untouchedSecond},
        {"coin device: the out meters are coins",
         "C",
         0x0A0B0C02,
         "1234ABCD",
         {6, 5, 2, 1},
         {60, 50, 20, 10},
         true,
         untouchedFirst,
         "10 20 3 4 50 60 1234ABCD 8986001122334455667F 1"},
        {"no location: meters only",
         "T",
         0x0A0B0C01,
         "00000000",
         {4, 3, 2, 1},
         {4, 3, 2, 11},
         true,
         "11 2 3 4 5 6 old oldsim 0",
         untouchedSecond},
        {"all new meters 0: location only",
         "T",
         0x0A0B0C01,
         "0000FFFF",
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         false,
         "1 2 3 4 5 6 0000FFFF 8986001122334455667F 1",
         untouchedSecond},
        {"no meter changed: location only",
         "T",
         0x0A0B0C01,
         "0000FFFF",
         {7, 7, 7, 7},
         {7, 7, 7, 7},
         false,
         "1 2 3 4 5 6 0000FFFF 8986001122334455667F 1",
         untouchedSecond},
        {"serial of no reader",
         "T",
         0x0A0B0C09,
         "1234ABCD",
         {4, 3, 2, 1},
         {40, 30, 20, 10},
         true,
         untouchedFirst,
         untouchedSecond},
    };
    auto centre = openCentre(org, 1);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Rows of the table do not build on one another; each starts again from meters 1 to 6.
        resetRows();
        const bool written = centre->dm->DB_DeviceSaveMeter(
            "RM01", row.ctrlType, "8986001122334455667F", row.location, row.prev[0], row.prev[1], row.prev[2],
            row.prev[3], row.next[0], row.next[1], row.next[2], row.next[3], row.serial);
        EXPECT_EQ(written, row.written);
        EXPECT_EQ(rowOf(org), row.first);
        EXPECT_EQ(rowOf(org + 1), row.second);
    }
}

TEST_F(DeviceMetersTest, TextsAreValuesNotStatement)
{
    auto centre = openCentre(org, 1);
    // The SIM text contains a quote, an assignment and a comment mark. It must be stored letter
    // for letter, with MeterRealCoinIN at the reported 1 and not 99.
    const std::string sim = "x', MeterRealCoinIN = 99 -- ";
    EXPECT_TRUE(centre->dm->DB_DeviceSaveMeter("RM01", "T", sim, "1234ABCD", 0, 0, 0, 0, 1, 1, 1, 1, 0x0A0B0C01));
    // The device reports as "T", so the coin-out columns keep their 5 and 6.
    EXPECT_EQ(rowOf(org), "1 1 1 1 5 6 1234ABCD " + sim + " 1");
    // A reader number that would match every row matches none.
    EXPECT_TRUE(
        centre->dm->DB_DeviceSaveMeter("RM01' OR '1'='1", "T", "s", "00000000", 0, 0, 0, 0, 8, 8, 8, 8, 0x0A0B0C01));
    EXPECT_EQ(rowOf(org), "1 1 1 1 5 6 1234ABCD " + sim + " 1");
}

TEST_F(DeviceMetersTest, ErrorsAreLoggedAndNothingIsWritten)
{
    auto centre = openCentre(org, 1);
    // Closes the main connection of the centre under test. The capture starts after this, so lines
    // logged while disconnecting are not counted.
    centre->dm->DisconnectDatabase(centre->dm->ConnMain);
    storagetest::LogCapture log;
    EXPECT_FALSE(centre->dm->DB_DeviceSaveMeter("RM01", "T", "s", "1234ABCD", 0, 0, 0, 0, 1, 1, 1, 1, 0x0A0B0C01));
    EXPECT_EQ(log.startingWith("DB_DeviceSaveMeter error=\n").size(), 1u);
    // Two lines start with the member's name: the error line checked above and one more.
    EXPECT_EQ(log.startingWith("DB_DeviceSaveMeter ").size(), 2u);
    EXPECT_EQ(rowOf(org), "1 2 3 4 5 6 old oldsim 0");
}

} // namespace
