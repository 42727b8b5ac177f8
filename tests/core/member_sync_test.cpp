// Unit tests of the member jobs' cloud side: device lists of the status report, the request
// objects, the reading of the password check's reply, and the refusals that post nothing.
#include "core/member_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json_compact_writer.h"
#include "core/shared_tables.h"
#include "fake_cloud_http.h"
#include "support/test_support.h"

namespace {

constexpr int64_t NOW = 1714557600; // 2024-05-01 10:00:00 on the wall clock

// The clock stands still at NOW, so the age of a device is exactly the number of seconds a test
// passes in.
class MemberSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core::TShopConfig &shop = tables->ShopConfigTable[0];
        shop.OrgId = 1001;
        shop.DevId = 501;
        shop.SignKey = "SK1001-7c9e6679f1";
        shop.AccessToken = "tok-1001-a1b2c3";
        for (int slot = core::FIRST_DEVICE_SLOT; slot < core::MACH_TABLE_SIZE; ++slot)
            core::resetSlotForLoad(tables->MachTable[static_cast<size_t>(slot)], false, 0.0);
        // DeviceCount is one past the highest loaded slot, so this value means that no device is
        // loaded yet.
        tables->DeviceCount = core::FIRST_DEVICE_SLOT;
    }

    // A loaded device heard ageSeconds ago (negative: never).
    core::TMachRec &device(int slot, int32_t id, uint32_t sn, int64_t ageSeconds, const std::string &replyAddr)
    {
        core::TMachRec &rec = tables->MachTable[static_cast<size_t>(slot)];
        rec.Id = id;
        rec.Sn = sn;
        rec.ReaderNo = "R" + std::to_string(id);
        rec.ShopSlot = 0;
        rec.LastSeen = ageSeconds < 0 ? 0.0 : core::UnixToDateTime(NOW - ageSeconds);
        rec.ReplyAddr = replyAddr;
        tables->DeviceCount = std::max(tables->DeviceCount, slot + 1);
        return rec;
    }

    testsupport::FixedClock clock{NOW};
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    testsupport::FakeCloudHttp http;
    // Declared last because it is built from tables and http, and members are constructed in the
    // order of their declaration.
    core::MemberSync sync{*tables, http, "cloud.example:8080"};
};

TEST_F(MemberSyncTest, DeviceListsTakeTheDevicesHeardRecently)
{
    device(1001, 101, 0x1A2B3C01, 0, "DEV00001");
    device(1002, 102, 0x1A2B3C02, 79, " dev00002 ");
    device(1003, 103, 0x0000BEEF, 80, "DEV00003");  // reported, not online
    device(1004, 104, 0x1A2B3C04, 119, "");         // reported, no reply address
    device(1005, 105, 0x1A2B3C05, 120, "DEV00005"); // too old for both
    device(1006, 106, 0x1A2B3C06, -1, "DEV00006");  // never heard
    device(1007, 107, 0x1A2B3C07, 10, "00000000");  // reported, address "00000000"
    device(2000, 2000, 0xFFFFFFFF, 1, "LASTSLOT");  // slot 2000 counts as well

    // Two age limits apply to the same devices. Under 120 seconds a device is reported, so 119 is
    // in and 120 is out; under 80 seconds it can also be online, so 79 is in and 80 is out. The
    // online list holds pairs of the trimmed reply address and the serial as eight hex digits.
    // Device 107 is recent enough, but its address "00000000" keeps it out.
    const double now = core::NowDateTime();
    EXPECT_EQ(core::ReportedDeviceIds(*tables, now), "101,102,103,104,107,2000");
    EXPECT_EQ(core::BuildOnlineMqttDevices(*tables, now),
              (std::vector<std::string>{"DEV00001", "1A2B3C01", "dev00002", "1A2B3C02", "LASTSLOT", "FFFFFFFF"}));
}

TEST_F(MemberSyncTest, NoReportWhileNoDeviceWasHeardFor120Seconds)
{
    device(1001, 101, 0x1A2B3C01, 120, "DEV00001");
    device(1002, 102, 0x1A2B3C02, -1, "DEV00002");
    // The list starts with a pair in it, because an empty list could not show whether the refused
    // report had cleared it.
    std::vector<std::string> online{"KEEP", "00000001"};

    EXPECT_FALSE(sync.ReportDevStatusTimer(online));
    EXPECT_TRUE(http.posts.empty());
    EXPECT_EQ(online, (std::vector<std::string>{"KEEP", "00000001"}));
}

TEST_F(MemberSyncTest, ReportRebuildsTheOnlineListEvenWhenThePostFails)
{
    device(1001, 101, 0x1A2B3C01, 100, "DEV00001"); // reported only
    // At 100 seconds the device is reported but no longer online. The rebuilt list is therefore
    // empty, and the loss of "OLD" proves the rebuild happened.
    std::vector<std::string> online{"OLD", "00000001"};

    // The result is true even so: it does not tell whether the cloud answered.
    EXPECT_TRUE(sync.ReportDevStatus(online)); // no reply queued: the post fails
    ASSERT_EQ(http.posts.size(), 1u);
    EXPECT_EQ(http.posts[0].url, "http://cloud.example:8080/admin/dev-ctrl");
    EXPECT_NE(http.posts[0].body.find("\"c\":\"DevCtrlAPI\""), std::string::npos) << http.posts[0].body;
    EXPECT_TRUE(online.empty());
}

TEST_F(MemberSyncTest, RequestObjectsCarryTheirMembersInNameOrder)
{
    const core::TShopConfig &shop = tables->ShopConfigTable[0];
    // Comparing the written text fixes the member names, their order and whether a value travels
    // as number or text. In the second object the reader number keeps its leading zeros:
    // 0x00AB12CD becomes "00AB12CD".
    EXPECT_EQ(core::writeCompactJson(core::BuildDevStatusInner(shop, "101,102", NOW)),
              R"({"reader_list":"101,102","v_datime":1714557600,"v_dev_id":501,"v_org_id":1001,)"
              R"("v_record_sort":"","v_trans_sort":"dev_status"})");
    // v_password: md5 of "123456" (md5sum), the password trimmed first.
    EXPECT_EQ(
        core::writeCompactJson(core::BuildCheckPasswordInner(shop, 101, 0x00AB12CD, "2000000101", " 123456 ", NOW)),
        R"({"v_card_media":0,"v_card_num":"2000000101","v_datime":1714557600,"v_member_id":0,)"
        R"("v_org_id":1001,"v_password":"e10adc3949ba59abbe56e057f20f883e","v_radar_id":501,)"
        R"("v_reader_id":101,"v_reader_no":"00AB12CD","v_record_sort":"card","v_trans_sort":"check_password"})");
}

TEST(CheckPasswordAccepted, OnlySZeroWithCheckStatusOne)
{
    struct Case
    {
        const char *reply;
        bool accepted;
    };
    // s and check_status may each be a number or text, and d may be an object or a text that holds
    // one. Everything else is a refusal; above all a missing s does not count as 0, and a
    // transport error text is no reply.
    const Case cases[] = {
        {R"({"s":0,"m":"","d":{"check_status":1}})", true},
        {R"({"s":"0","d":{"check_status":"1"}})", true},
        {R"({"s":0,"d":"{\"check_status\":1}"})", true},
        {R"({"s":0,"d":{"check_status":0}})", false},
        {R"({"s":0,"d":{}})", false},
        {R"({"s":0})", false},
        {R"({"d":{"check_status":1}})", false}, // no s
        {R"({"s":1,"d":{"check_status":1}})", false},
        {R"({"s":-1,"d":{"check_status":1}})", false},
        {"--SendMassageHttp Error=timeout", false},
        {"", false},
        {"[1]", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(core::CheckPasswordAccepted(c.reply), c.accepted);
    }
}

TEST_F(MemberSyncTest, PasswordCheckOfAnUnknownDeviceIsRefusedWithoutARequest)
{
    device(1001, 101, 0x1A2B3C01, 0, "DEV00001");
    tables->MachTable[1001].ShopSlot = 0;
    // A slot past DeviceCount holding stale values, and a free slot below it.
    device(1003, 103, 0x1A2B3C03, 0, "DEV00003");
    tables->MachTable[1002].ReaderNo = core::FREE_SLOT_READER_NO;
    // device() had raised the count to 1004. Setting it to 1003 puts slot 1003 just outside the
    // loaded range although its record looks complete, and slot 1002 is inside but marked free.
    tables->DeviceCount = 1003;
    for (const int32_t slot : {-1, 0, 1000, 1002, 1003, 1999, 2000, 2001, 100000}) {
        SCOPED_TRACE(slot);
        // An accepting reply waits in the queue, so a request sent by mistake would turn the
        // result to true. It is cleared after each slot so that none is left for the checks below.
        http.replies.push_back(R"({"s":0,"d":{"check_status":1}})");
        EXPECT_FALSE(sync.VerifyCardPassword("2000000101", "123456", slot));
        http.replies.clear();
    }
    EXPECT_TRUE(http.posts.empty());

    tables->MachTable[1001].ShopSlot = 11; // outside the shop table
    EXPECT_FALSE(sync.CheckCardPassword("2000000101", "123456", 1001));
    EXPECT_TRUE(http.posts.empty());

    // The counter-check: the same slot, card and password succeed once ShopSlot is valid, so the
    // refusal just before came from the shop slot alone.
    tables->MachTable[1001].ShopSlot = 0;
    http.replies.push_back(R"({"s":0,"d":{"check_status":1}})");
    EXPECT_TRUE(sync.CheckCardPassword("2000000101", "123456", 1001));
    EXPECT_EQ(http.posts.size(), 1u);
}

} // namespace
