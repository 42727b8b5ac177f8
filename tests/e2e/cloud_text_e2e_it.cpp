// Texts that are not ASCII on the wire, end to end through the real HznCtrl: the operator
// "操作员" logs in with the remembered password "密码12" and a reader numbered "读卡R8" signs on, reports coins and its
// inputs. Every text reaches the device and the cloud stand-in in code page 936 (bytes from Python's gbk codec: 读卡 =
// B6 C1 BF A8, 操作员 = B2 D9 D7 F7 D4 B1), and the stand-in, which checks every signature over the bytes it received,
// accepts each request.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e_rig.h"
#include "storage/db_query.h"

namespace {

using namespace e2etest;

constexpr uint32_t R8_SN = 0x5E2E0C08;
constexpr const char *R8_DEVICE_NO = "E2E8";
constexpr const char *GBK_R8 = "\xB6\xC1\xBF\xA8R8";
constexpr const char *GBK_OPERATOR = "\xB2\xD9\xD7\xF7\xD4\xB1";

class CloudTextE2E : public CentreTest
{
protected:
    void adjustFixture(cloudsim::Fixture &fixture) override
    {
        // The operator of shop 1001 with the password "密码12", hashed one "?" per character:
        // md5 of "??12" (md5sum).
        fixture.raw["login_users"].push_back({{"user_code", "操作员"},
                                              {"user_pwd_md5", "42406023c0098f02ccaf3df987e3fd20"},
                                              {"user_id", 9},
                                              {"org_id", SHOP_ORG_ID}});
    }
    std::string loginUserName() override { return "操作员"; }
    // Remembered before the protection: the code page 936 bytes of "密码12" in hex.
    std::string loginPasswordHex() override { return "C3DCC2EB3132"; }

    // A reader of its own for shop 1001, numbered and named in Chinese.
    void prepareDatabase() override
    {
        removeReader();
        storage::DbQuery(*m_admin).exec(
            "INSERT INTO devices_info (org_id, device_no, device_name, device_class_id) VALUES (?, ?, ?, 1)",
            {SHOP_ORG_ID, R8_DEVICE_NO, "读卡机"});
        storage::DbQuery(*m_admin).exec(
            "INSERT INTO devices_info_reader (org_id, device_id, reader_no, reader_sn, short_no, reader_name, "
            "reader_ipaddr, ctrl_type, df_lang, in_coin_speed, out_ticket_speed) "
            "SELECT org_id, device_id, ?, ?, '08', ?, '9999', 'T', 'zh-CN', 40, 20 FROM devices_info "
            "WHERE org_id = ? AND device_no = ?",
            {"读卡R8", "5E2E0C08", "读卡器", SHOP_ORG_ID, R8_DEVICE_NO});
    }
    void TearDown() override
    {
        CentreTest::TearDown();
        removeReader();
    }
    void removeReader()
    {
        if (!m_admin || !m_admin->isOpen())
            return;
        storage::DbQuery(*m_admin).exec("DELETE FROM devices_info_reader WHERE org_id = ? AND reader_sn = ?",
                                        {SHOP_ORG_ID, "5E2E0C08"});
        storage::DbQuery(*m_admin).exec("DELETE FROM devices_info WHERE org_id = ? AND device_no = ?",
                                        {SHOP_ORG_ID, R8_DEVICE_NO});
    }

    std::string exchange(TcpClient &link, Frame &request)
    {
        stampCrc(request);
        if (!link.sendAll(wire(request)))
            return {};
        return link.receive(64, REPLY_TIMEOUT);
    }

    // The stand-in's requests of one command and v_trans_sort, waiting up to timeout for count.
    std::vector<cloudsim::RecordedRequest> awaitRequests(const std::string &command, const std::string &sort,
                                                         size_t count, std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = Clock::now() + timeout;
        auto found = requestsOf(command, sort);
        while (found.size() < count && Clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            found = requestsOf(command, sort);
        }
        return found;
    }
};

TEST_F(CloudTextE2E, NonAsciiTextsTravelInCodePage936AndTheCloudAcceptsTheirSignatures)
{
    TcpClient device;
    ASSERT_TRUE(connectGprs(device)) << "the GPRS port never accepted";

    // The remembered login of "操作员", written and signed in code page 936, accepted.
    const auto logins = requestsOf("DevCtrlAPI", "dev_login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].signatureOk);
    EXPECT_EQ(logins[0].replyS, 0);
    EXPECT_EQ(nlohmann::json::parse(logins[0].innerText).value("user_code", ""), "操作员");
    EXPECT_NE(logins[0].innerBytes.find(std::string("\"user_code\":\"") + GBK_OPERATOR + "\""), std::string::npos)
        << hexOf(logins[0].innerBytes);
    EXPECT_EQ(nlohmann::json::parse(logins[0].innerText).value("user_pwd", ""), "42406023c0098f02ccaf3df987e3fd20");

    // Command 1 sub-command 49: short number, reader number and name as device texts.
    Frame texts = deviceRequest(0x41, 1, 49, R8_SN);
    texts[28] = 0;
    const std::string answer = exchange(device, texts);
    Frame expected = replyHead(texts);
    const std::string fields = std::string("  08") + GBK_R8 + std::string(4, '\0') + "\xB6\xC1\xBF\xA8\xC6\xF7" +
                               std::string(10, '\0'); // 读卡器
    expected[28] = 0;
    std::copy(fields.begin(), fields.end(), expected.begin() + 30);
    stampCrc(expected);
    EXPECT_EQ(hexOf(answer), hexOf(wire(expected)));

    // Command 3 sub-command 0: 5 coins booked; k covers the code page 936 text of the booking.
    Frame coins = deviceRequest(0x42, 3, 0, R8_SN);
    coins[36] = 0;
    coins[37] = 5;
    coins[38] = 0;
    const std::string coinAnswer = exchange(device, coins);
    ASSERT_EQ(coinAnswer.size(), 64u);
    EXPECT_EQ(static_cast<uint8_t>(coinAnswer[28]), 0);
    std::vector<cloudsim::RecordedRequest> bookings;
    for (const auto &request : requestsOf("dev_interface", "in_coin"))
        if (nlohmann::json::parse(request.innerText).value("v_reader_no", "") == "读卡R8")
            bookings.push_back(request);
    ASSERT_EQ(bookings.size(), 1u);
    EXPECT_TRUE(bookings[0].signatureOk);
    EXPECT_EQ(bookings[0].signedOver, "inner");
    EXPECT_EQ(bookings[0].replyS, 0);
    EXPECT_EQ(nlohmann::json::parse(bookings[0].innerText).value("v_amount", 0.0), 5.0);
    EXPECT_NE(bookings[0].innerBytes.find(std::string("\"v_reader_no\":\"") + GBK_R8 + "\""), std::string::npos)
        << hexOf(bookings[0].innerBytes);

    // Command 3 sub-command 13: no reply frame; the "collect" report of the inputs goes to the cloud.
    const size_t collectedBefore = requestsOf("dev_interface", "collect").size();
    Frame inputs = deviceRequest(0x43, 3, 13, R8_SN);
    for (size_t i = 0; i < 16; ++i)
        inputs[29 + i] = static_cast<uint8_t>(i % 3);
    stampCrc(inputs);
    ASSERT_TRUE(device.sendAll(wire(inputs)));
    const auto reports = awaitRequests("dev_interface", "collect", collectedBefore + 1);
    ASSERT_EQ(reports.size(), collectedBefore + 1);
    const cloudsim::RecordedRequest &report = reports.back();
    EXPECT_TRUE(report.signatureOk);
    const auto collect = nlohmann::json::parse(report.innerText);
    EXPECT_EQ(collect.value("v_record_sort", ""), "switch");
    EXPECT_EQ(collect.value("v_inputs", ""), "0120120120120120");
    EXPECT_EQ(collect.value("v_door", -1), 0);
    EXPECT_EQ(collect.value("v_alarm", -1), 1);
    EXPECT_EQ(collect.value("v_busy", -1), 0);
    EXPECT_EQ(report.innerText.rfind(R"({"v_alarm":1,"v_busy":0,"v_datime":)", 0), 0u) << report.innerText;
}

} // namespace
