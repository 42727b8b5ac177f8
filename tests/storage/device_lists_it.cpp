// The device lists of the main window, the clean-up before a load and the member price,
// against MariaDB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_it_fixture.h"

namespace {

using storagetest::DeviceDbTest;
using storagetest::ReaderSpec;

// Values of one column for the rows whose column filter begins with prefix.
std::vector<std::string> columnOf(const storage::DbResult &rows, const char *column, const char *filter,
                                  const std::string &prefix)
{
    // The lists may hold rows that are not the test's own, so only those with its prefix are kept,
    // in list order. rfind(prefix, 0) can match only at position 0, which makes it a "begins with"
    // test.
    std::vector<std::string> values;
    for (const storage::DbRow &row : rows) {
        if (row[filter].toText().rfind(prefix, 0) == 0)
            values.push_back(row[column].toText());
    }
    return values;
}

using DeviceListsTest = DeviceDbTest;

// Three of the five rows are of today. An empty order argument lists them newest first: 00:00:03,
// 00:00:02, 00:00:01 gives SN3, SN1, SN2.
TEST_F(DeviceListsTest, MqttSerialListHoldsTodaysRows)
{
    const int org = testOrgId();
    useDeviceOrgIds({org});
    // The org id in the prefix sets this test's rows apart when columnOf() filters the list.
    const std::string p = "M" + std::to_string(org) + "-";
    // The statement is left open after the fourth placeholder. Each exec below adds its own date
    // expression and the closing bracket, so the dates come from the server's clock and not from
    // the test machine's.
    const char *insert = "INSERT INTO devices_busy_status (org_id, remark, reader_sn, reader_no, datime) "
                         "VALUES (?, ?, ?, ?, ";
    exec(std::string(insert) + "CONCAT(CURDATE(), ' 00:00:01'))", {org, p + "B", "SN2", "R2"});
    exec(std::string(insert) + "CONCAT(CURDATE(), ' 00:00:02'))", {org, p + "A", "SN1", "R1"});
    exec(std::string(insert) + "CONCAT(CURDATE(), ' 00:00:03'))", {org, p + "A", "SN3", "R3"});
    // This row and the next sit just outside the day on either side: yesterday 23:59:59 and
    // tomorrow 00:00:00.
    exec(std::string(insert) + "CURDATE() - INTERVAL 1 SECOND)", {org, p + "Y", "SN9", "R9"});
    exec(std::string(insert) + "CURDATE() + INTERVAL 1 DAY)", {org, p + "T", "SN8", "R8"});
    auto centre = openCentre(org, 1);
    storage::TdmMySQLQY &dm = *centre->dm;

    dm.LoadListMqttSN2MachSN("");
    ASSERT_TRUE(dm.qryMqttMach.open);
    EXPECT_EQ(dm.qryMqttMach.rows.columns(), (std::vector<std::string>{"MqttSN", "MachSN", "MachNO", "datime"}));
    EXPECT_EQ(columnOf(dm.qryMqttMach.rows, "MachSN", "MqttSN", p), (std::vector<std::string>{"SN3", "SN1", "SN2"}));

    // The argument may carry a direction and a trailing blank.
    dm.LoadListMqttSN2MachSN("MachNO DESC ");
    ASSERT_TRUE(dm.qryMqttMach.open);
    EXPECT_EQ(columnOf(dm.qryMqttMach.rows, "MachNO", "MqttSN", p), (std::vector<std::string>{"R3", "R2", "R1"}));

    // An order that is no column of the list closes it.
    {
        storagetest::LogCapture log;
        dm.LoadListMqttSN2MachSN("conf_time");
        EXPECT_FALSE(dm.qryMqttMach.open);
        EXPECT_EQ(log.startingWith("LoadListMqttSN2MachSN ").size(), 1u);
    }
    // Without the main connection the list stays as it is.
    dm.LoadListMqttSN2MachSN("");
    ASSERT_TRUE(dm.qryMqttMach.open);
    // MachSN order would give SN1, SN2, SN3. The old order SN3, SN1, SN2 below therefore shows
    // that the call did not reload the list.
    dm.DisconnectDatabase(dm.ConnMain);
    dm.LoadListMqttSN2MachSN("MachSN");
    EXPECT_TRUE(dm.qryMqttMach.open);
    EXPECT_EQ(columnOf(dm.qryMqttMach.rows, "MachSN", "MqttSN", p), (std::vector<std::string>{"SN3", "SN1", "SN2"}));
}

// The default order follows the serials, not the reader numbers: B1, B2, B3 belong to R-C, R-B,
// R-A. R-X has the lowest serial with an "R-" number, so it would come first if its shop were let
// in.
TEST_F(DeviceListsTest, AllDevicesListsShopSlotZerosReadersWithANumber)
{
    const int org = testOrgId();
    const int orgOther = org + 1;
    useDeviceOrgIds({org, orgOther});
    addReader({org, "D1", "R-B", "000000B2"});
    addReader({org, "D2", "R-A", "000000B3"});
    addReader({org, "D3", "R-C", "000000B1"});
    addReader({org, "D4", "", "000000B0"});         // no reader number
    addReader({orgOther, "D5", "R-X", "000000A0"}); // a shop of another slot
    auto centre = openCentre(org, 1);
    storage::TdmMySQLQY &dm = *centre->dm;
    // Set after openCentre(), so the list opened on connecting did not know this shop. The later
    // GetAllDeviceInfo() calls run with it set and still leave R-X out.
    centre->tables->ShopConfigTable[1].OrgId = orgOther;

    // ConnMainAfterConnect has opened the list already.
    ASSERT_TRUE(dm.qryAllDevice.open);
    EXPECT_EQ(columnOf(dm.qryAllDevice.rows, "mach_no", "mach_no", "R-"),
              (std::vector<std::string>{"R-C", "R-B", "R-A"}));
    EXPECT_EQ(dm.qryAllDevice.rows.columns(),
              (std::vector<std::string>{
                  "mach_no",     "mach_name",        "device_addr", "head_serid", "reader_active", "CoinSignal",
                  "price1",      "price2",           "price3",      "price4",     "price5",        "mb_type",
                  "mb_ver",      "out_ticket_speed", "activetime",  "Ctype",      "DisplayAngle",  "remark",
                  "btn2_enable", "btn2_multi",       "btn2_bonus",  "auto_credit"}));

    dm.GetAllDeviceInfo("mach_no DESC ");
    ASSERT_TRUE(dm.qryAllDevice.open);
    EXPECT_EQ(columnOf(dm.qryAllDevice.rows, "mach_no", "mach_no", "R-"),
              (std::vector<std::string>{"R-C", "R-B", "R-A"}));
    // Descending order gives the same sequence as the default with these rows, so the ascending
    // call is the one that tells a sort by mach_no from a sort by serial.
    dm.GetAllDeviceInfo("mach_no");
    EXPECT_EQ(columnOf(dm.qryAllDevice.rows, "mach_no", "mach_no", "R-"),
              (std::vector<std::string>{"R-A", "R-B", "R-C"}));

    {
        storagetest::LogCapture log;
        dm.GetAllDeviceInfo("conf_time");
        EXPECT_FALSE(dm.qryAllDevice.open);
        EXPECT_EQ(log.startingWith("GetAllDeviceInfo ").size(), 1u);
    }

    // Before the login slot 0 has no org id: no devices at all.
    centre->tables->ShopConfigTable[0].OrgId = 0;
    // Without an org id the list is open but empty, whereas a bad order closes it. Callers can
    // tell the two apart by the open flag.
    dm.GetAllDeviceInfo("");
    ASSERT_TRUE(dm.qryAllDevice.open);
    EXPECT_TRUE(columnOf(dm.qryAllDevice.rows, "mach_no", "mach_no", "R-").empty());
}

// Covers two jobs of one call: reader addresses "000" and "999" become "9999", and the timed goods
// procedure runs for shop slots that have both an org id and a shop code.
TEST_F(DeviceListsTest, ResetUnuseDeviceAddrFixesAddressesAndRunsTheTimedGoodsPerShop)
{
    const int org = testOrgId();
    const int org3 = org + 3;
    const int orgNoCode = org + 5;
    const int orgUnused = org + 6;
    useDeviceOrgIds({org, org3, orgNoCode, orgUnused});
    const int r000 = addReader({org, "D1", "R1", "1", "", "T", 1, 0, "000"}).second;
    const int r999 = addReader({org, "D2", "R2", "2", "", "T", 1, 0, "999"}).second;
    // "0999" contains 999 but must stay, so the address has to be compared as a whole.
    const int rOwn = addReader({org, "D3", "R3", "3", "", "T", 1, 0, "0999"}).second;

    // A goods line of each shop whose time window is over: the procedure makes it invalid.
    const std::vector<int> orgs = {org, org3, orgNoCode, orgUnused};
    for (const int o : orgs) {
        exec("INSERT INTO a_org_mstr (org_id, org_code) VALUES (?, ?)", {o, "TC" + std::to_string(o)});
        exec("INSERT INTO devices_goods_use (org_id, device_id, goods_id, goods_no, is_valid, valid_to) "
             "VALUES (?, 1, 1, 'G1', 1, NOW() - INTERVAL 1 DAY)",
             {o});
    }
    auto centre = openCentre(org, 1);
    // The slots in use are not adjacent. Slot 3 must still be reached although this test sets
    // nothing in slots 1 and 2, so a loop that stops at the first empty slot would fail here.
    core::TShopConfigTable &shops = centre->tables->ShopConfigTable;
    shops[0].ShopCode = "TC" + std::to_string(org);
    shops[3].OrgId = org3;
    shops[3].ShopCode = "TC" + std::to_string(org3);
    shops[5].OrgId = orgNoCode;                           // no ShopCode: skipped
    shops[6].ShopCode = "TC" + std::to_string(orgUnused); // no OrgId: skipped

    // Capture begins after the connection is made, so that only lines of ResetUnuseDeviceAddr()
    // count. A good run logs nothing.
    storagetest::LogCapture log;
    centre->dm->ResetUnuseDeviceAddr();
    EXPECT_TRUE(log.texts().empty());

    const struct
    {
        int readerId;
        const char *addr;
    } readers[] = {{r000, "9999"}, {r999, "9999"}, {rOwn, "0999"}};
    for (const auto &r : readers) {
        SCOPED_TRACE(r.readerId);
        EXPECT_EQ(query("SELECT reader_ipaddr FROM devices_info_reader WHERE id = ?", {r.readerId})[0][0].toText(),
                  r.addr);
    }
    // valid 0 means the procedure ran for that shop. The two shops with half an entry keep 1,
    // although their goods have expired as well.
    const struct
    {
        int orgId;
        int valid;
    } goods[] = {{org, 0}, {org3, 0}, {orgNoCode, 1}, {orgUnused, 1}};
    for (const auto &g : goods) {
        SCOPED_TRACE(g.orgId);
        EXPECT_EQ(query("SELECT is_valid FROM devices_goods_use WHERE org_id = ?", {g.orgId})[0][0].toInt(), g.valid);
    }

    // Closed: nothing runs.
    exec("UPDATE devices_info_reader SET reader_ipaddr = '000' WHERE id = ?", {r000});
    // The address was put back to "000" just before, so finding it unchanged afterwards shows that
    // the call did no work without ConnMain. query() can still read the row then.
    centre->dm->DisconnectDatabase(centre->dm->ConnMain);
    centre->dm->ResetUnuseDeviceAddr();
    EXPECT_EQ(query("SELECT reader_ipaddr FROM devices_info_reader WHERE id = ?", {r000})[0][0].toText(), "000");
}

// A card leads to a member grade and the grade to a price for the goods. Without such a price the
// device's own coin price applies.
TEST_F(DeviceListsTest, MemberPriceFromTheProcedure)
{
    const int org = testOrgId();
    useDeviceOrgIds({org});
    const int grade = org; // member_grade_id of this test's own
    const int device = addReader({org, "DP" + std::to_string(org), "RP", "1"}).first;
    // Goods id 1 is stored as "G1", the number the grade price below refers to. The device's own
    // price is 15 and the grade's is 12, so the result tells which one was used.
    addGoodsUse(org, device, 1, "一小时", 1, 15.0);
    exec("INSERT INTO member_grade (member_grade_id, org_id, member_grade_name) VALUES (?, ?, 'gold')", {grade, org});
    exec("INSERT INTO goods_member_price (org_id, goods_no, member_grade_id, price, coin) VALUES (?, 'G1', ?, 25, 12)",
         {org, grade});
    exec("INSERT INTO web_member (org_id, card_num, member_grade_id) VALUES (?, ?, ?)",
         {org, "9" + std::to_string(org), grade});
    auto centre = openCentre(org, 1);
    storage::TdmMySQLQY &dm = *centre->dm;
    const std::string deviceNo = "DP" + std::to_string(org);

    // The first card has the grade and gets 12. The second card is not entered by this test and
    // falls back to 15. "G404" matches no goods, and the null coin is returned as 0.
    struct Row
    {
        const char *name;
        std::string card;
        std::string goods;
        double coin;
    } rows[] = {
        {"member of the grade", "9" + std::to_string(org), "G1", 12.0},
        {"card without a grade price: the device's own", "1234567890", "G1", 15.0},
        {"no such goods: null coin gives 0", "9" + std::to_string(org), "G404", 0.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(dm.DB_Get_device_memberpriceQY(row.card, row.goods, deviceNo), row.coin);
    }

    storagetest::LogCapture log;
    dm.DisconnectDatabase(dm.ConnMain);
    // A closed connection gives 0, the same value as unknown goods, so only the log line tells the
    // two apart.
    EXPECT_DOUBLE_EQ(dm.DB_Get_device_memberpriceQY("1", "G1", deviceNo), 0.0);
    const auto lines = log.startingWith("DB_Get_device_memberpriceQY ");
    ASSERT_EQ(lines.size(), 1u);
    // The procedure takes card, device, goods, while the method takes card, goods, device. The
    // statement is logged on a line of its own after the message.
    EXPECT_NE(lines[0].find("\r\nCALL dev_get_device_member_price('1', '" + deviceNo + "', 'G1', "), std::string::npos);

    // These three tables are not in the list of removeDeviceRows(), so the test has to empty them
    // itself.
    exec("DELETE FROM web_member WHERE org_id = ?", {org});
    exec("DELETE FROM goods_member_price WHERE org_id = ?", {org});
    exec("DELETE FROM member_grade WHERE member_grade_id = ?", {grade});
}

} // namespace
