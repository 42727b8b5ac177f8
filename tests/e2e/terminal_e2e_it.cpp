// The real HznCtrl end to end on its terminal port and its coin-seller desk port: a battery
// cabinet signs on, reports its cells (stored in MariaDB) and downloads firmware in blocks
// that match the file; a kiosk browses goods, pays by a mobile payment code and checks the
// payment with the cloud stand-in, all in code page 936 with split and merged messages and a
// malformed one in between; a desk named in the settings is queried on connect, and a pay-out
// ordered over MQTT reaches it as a frame the centre built.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "devsim/wifi_device.h"
#include "e2e_rig.h"
#include "lang/codepage.h"
#include "storage/db_query.h"

namespace {

using namespace e2etest;

constexpr const char *POS_CLIENT = "pos-term-e2e";

// One JSON object from the connection (code page 936 bytes, as the centre sends them).
std::string readObject(TcpClient &client, std::chrono::milliseconds timeout = REPLY_TIMEOUT)
{
    std::string text;
    int depth = 0;
    bool inString = false;
    bool escape = false;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        const std::string byte = client.receive(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
        if (byte.empty())
            break;
        const char c = byte[0];
        if (depth == 0 && c != '{')
            continue;
        text += c;
        if (inString) {
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return text;
        }
    }
    return {};
}

nlohmann::json readJson(TcpClient &client)
{
    const std::string text = readObject(client);
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(lang::gbkToUtf8(text), nullptr, false);
}

std::string gbk(const std::string &utf8)
{
    return lang::utf8ToGbk(utf8);
}

class TerminalE2E : public CentreTest
{
protected:
    void adjustFixture(cloudsim::Fixture &fixture) override
    {
        // The kiosk's purchase (order id "0" until the cloud names one) and a used ticket.
        cloudsim::SimOrder purchase;
        purchase.orderId = "0";
        purchase.payQueryS = 0;
        purchase.payStatus = "0";
        purchase.orderQueryS = 0;
        purchase.orderPayStatus = 1;
        fixture.orders.push_back(purchase);
        cloudsim::SimOrder used;
        used.orderId = "T0001";
        used.orderQueryS = 1;
        fixture.orders.push_back(used);
    }
    std::string extraSettings() override
    {
        std::ofstream(m_dir.path() / "bin" / "HznCtrl.install.ini", std::ios::app)
            << "\n[MessagingBroker]\nPosClients=" << POS_CLIENT << "\n";
        return "\n[SellerDesks]\nDesk01=" + gbk("前台") + ",hall,127.0.0.1,0A0B0C0D\n";
    }
    bool connectPort(TcpClient &client, uint16_t port)
    {
        TcpClient gprs;
        if (!connectGprs(gprs)) // the servers open together at step 50
            return false;
        return client.connectTo(port);
    }
};

TEST_F(TerminalE2E, CabinetSignsOnReportsCellsAndDownloadsFirmware)
{
    TcpClient cabinet;
    ASSERT_TRUE(connectPort(cabinet, m_ticketPort));

    // A sign-on split over two writes, then a status and a malformed text in one write.
    const std::string signOn = R"({"msgType":110,"devId":"CAB-E2E","devIdVank":"V1","verCtl":"105","verApp":"",)"
                               R"("verReader":"7","hardVersion":"H1","imsi":"4600","txnNo":"t1","switchCabStatus":1})";
    ASSERT_TRUE(cabinet.sendAll(signOn.substr(0, 20)));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(cabinet.sendAll(signOn.substr(20)));
    nlohmann::json reply = readJson(cabinet);
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["msgType"], 111);
    EXPECT_EQ(reply["verCtrl"], 105);
    EXPECT_EQ(reply["verApp"], 0);

    const std::string status =
        R"({"msgType":310,"devId":"CAB-E2E","txnNo":"t2","attrList":[{"doorId":"2","id":"02106001",)"
        R"("value":"BAT-48X"},{"doorId":"2","id":"02103001","value":"1"},{"doorId":"99","id":"02104001"},)"
        R"({"id":"02113001","value":")" +
        gbk("温度41") + R"("}]}{"msgType":310,"devId":}{"cmd":"Heartbeat","dev":"1A2B3C05","sn":3})";
    ASSERT_TRUE(cabinet.sendAll(status));
    reply = readJson(cabinet);
    EXPECT_EQ(reply["msgType"], 311);
    reply = readJson(cabinet); // the malformed one is dropped; the heartbeat after it answered
    EXPECT_EQ(reply["cmd "], "Heartbeat");

    storage::DbQuery query(*m_admin);
    const auto cells = query.open("SELECT cell_id, bat_sn, door_open, bat_voltage FROM devices_cabinet_cell "
                                  "WHERE cabinet_no = ?",
                                  {std::string("CAB-E2E")});
    ASSERT_EQ(cells.size(), 1U);
    EXPECT_EQ(cells[0]["cell_id"].toText(), "2");
    EXPECT_EQ(cells[0]["bat_voltage"].toText(), "48");
    const auto row = query.open("SELECT ver_ctrl, dev_temp, dev_type FROM devices_cabinet WHERE cabinet_no = ?",
                                {std::string("CAB-E2E")});
    ASSERT_EQ(row.size(), 1U);
    EXPECT_EQ(row[0]["ver_ctrl"].toText(), "105");
    EXPECT_EQ(row[0]["dev_temp"].toText(), "温度41");
    EXPECT_EQ(row[0]["dev_type"].toText(), "2");

    // Firmware in blocks of 1000 bytes, reassembled, is the file.
    std::filesystem::create_directories(m_dir.path() / "bin" / "hwUpgrade");
    std::string file;
    for (int i = 0; i < 2500; ++i)
        file.push_back(static_cast<char>((i * 31) & 0xFF));
    std::ofstream(m_dir.path() / "bin" / "hwUpgrade" / "BMS_test.bin", std::ios::binary) << file;
    std::string hex;
    for (int id = 0; id < 3; ++id) {
        ASSERT_TRUE(cabinet.sendAll(R"({"msgType":910,"devId":"CAB-E2E","devIdVank":"V1","fileType":1,)"
                                    R"("blockSize":1000,"blockId":)" +
                                    std::to_string(id) + "}"));
        reply = readJson(cabinet);
        EXPECT_EQ(reply["blockQty"], 3);
        hex += reply["data"].get<std::string>();
    }
    std::string spaced;
    for (size_t i = 0; i < hex.size(); i += 2)
        spaced += (i == 0 ? "" : " ") + hex.substr(i, 2);
    EXPECT_EQ(spaced, hexOf(file));
}

TEST_F(TerminalE2E, KioskBuysPaysByMobileCodeAndChecksThePayment)
{
    TcpClient kiosk;
    ASSERT_TRUE(connectPort(kiosk, m_ticketPort));
    ASSERT_TRUE(kiosk.sendAll(R"({"cmd":"Heartbeat","dev":"FFFFFFFF"})"));
    nlohmann::json reply = readJson(kiosk);
    EXPECT_EQ(reply["result"], 401);
    EXPECT_EQ(reply["MS"], "设备ID不存在");

    ASSERT_TRUE(kiosk.sendAll(R"({"cmd":"LoadCombo123","dev":"1A2B3C05","sn":1})"));
    reply = readJson(kiosk);
    EXPECT_EQ(reply["Quantity"], "3");
    EXPECT_EQ(reply["N1"], "淘气堡1小时");
    const std::string goodsId = reply["C1"];

    ASSERT_TRUE(kiosk.sendAll(R"({"cmd":"BuyCombo","dev":"1A2B3C05","sn":2,"ComboQty":2,"ComboID":)" + goodsId + "}"));
    reply = readJson(kiosk);
    EXPECT_EQ(reply["Line4"], "总价:60");
    ASSERT_TRUE(kiosk.sendAll(R"({"cmd":"PayCode","dev":"1A2B3C05","sn":3,"ComboQty":2,"msg":"134567890123456789",)"
                              R"("ComboID":)" +
                              goodsId + "}"));
    reply = readJson(kiosk);
    EXPECT_EQ(reply["msg"], "OK");
    EXPECT_EQ(reply["Line5"], "等待支付");
    ASSERT_TRUE(kiosk.sendAll(R"({"cmd":"CheckPay","dev":"1A2B3C05","sn":5})"));
    reply = readJson(kiosk);
    // The order status the stand-in gives for the order: paid.
    EXPECT_EQ(reply["msg"], "Succeed");
    EXPECT_EQ(reply["Print"], "1");
    EXPECT_EQ(reply["Line1"], "淘气堡1小时");
    EXPECT_EQ(requestsOf("dev_interface", "order_status").size(), 1U);
    for (const auto &r : requestsOf("dev_interface", "order_status"))
        EXPECT_TRUE(r.signatureOk);

    ASSERT_TRUE(kiosk.sendAll(R"({"cmd":"ScanCodeExit","dev":"1A2B3C06","sn":6,"msg":"T0001"})"));
    reply = readJson(kiosk);
    EXPECT_EQ(reply["msg"], "Fail");
    EXPECT_EQ(reply["Line1"], "票已使用或者无效");
}

TEST_F(TerminalE2E, DeskIsQueriedAndPaysOutWhatTheMqttCommandAsked)
{
    TcpClient desk;
    ASSERT_TRUE(connectPort(desk, m_sellPort));
    const std::string query = desk.receive(8, REPLY_TIMEOUT);
    ASSERT_EQ(query.size(), 8U);
    const uint8_t head = static_cast<uint8_t>(query[0]);
    EXPECT_EQ(hexOf(query.substr(2)), "02 00 00 01 00 03"); // the link query
    const auto frame = [head](uint8_t cmd, uint16_t value) {
        std::string f(8, '\0');
        f[0] = f[1] = static_cast<char>(head);
        f[2] = static_cast<char>(cmd);
        f[3] = static_cast<char>(value >> 8);
        f[4] = static_cast<char>(value & 0xFF);
        f[7] = static_cast<char>(cmd + f[3] + f[4]);
        return f + "\x0A\x0B\x0C\x0D";
    };
    ASSERT_TRUE(desk.sendAll(frame(0x00, 0))); // acknowledged

    devsim::WifiDeviceOptions options;
    options.port = m_mqttPort;
    options.clientId = POS_CLIENT;
    std::unique_ptr<devsim::WifiDevice> pos;
    const auto until = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (!pos && std::chrono::steady_clock::now() < until) {
        auto client = std::make_unique<devsim::WifiDevice>(devsim::DeviceIdentity{0xFFFF0002}, options);
        if (client->connect(2s))
            pos = std::move(client);
        else
            std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(pos);
    ASSERT_EQ(pos->subscribe("POS/#", 5s), 1);
    // Once the centre's own client listens (it answers the link state).
    std::optional<devsim::MqttDelivery> answer;
    for (int attempt = 0; attempt < 10 && !answer; ++attempt) {
        ASSERT_TRUE(pos->publish("SVR/CTRLSET/P1", "?"));
        answer = pos->nextDelivery(3s);
    }
    ASSERT_TRUE(answer);
    // 300 coins; the sequence and checksum the POS sent are not what the desk gets.
    ASSERT_TRUE(pos->publish("SVR/SELLRES/DESK0A0B0C0D", "FAFA02012CEEEEEE"));
    const std::string payout = desk.receive(8, REPLY_TIMEOUT);
    ASSERT_EQ(payout.size(), 8U);
    EXPECT_EQ(hexOf(payout.substr(2)), "02 01 2C 02 00 31");
    // A raw frame of another command is not passed on.
    ASSERT_TRUE(pos->publish("SVR/SELLRES/DESK0A0B0C0D", "FAFA030000000003"));
    ASSERT_TRUE(desk.sendAll(frame(0x00, 0)));
    ASSERT_TRUE(desk.sendAll(frame(0x02, 300))); // paid 300
    const std::string ack = desk.receive(8, REPLY_TIMEOUT);
    EXPECT_EQ(hexOf(ack.substr(2)), "00 00 00 02 00 02");
    // The desk's frames reach the POS.
    bool seen = false;
    for (int i = 0; i < 5 && !seen; ++i) {
        const auto delivery = pos->nextDelivery(3s);
        seen = delivery && delivery->topic == "POS/SELLRES/0A0B0C0D";
    }
    EXPECT_TRUE(seen);
}

} // namespace
