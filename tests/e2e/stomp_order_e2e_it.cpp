// Cloud orders end to end: the real HznCtrl logs in to the cloud stand-in, links to a private
// RabbitMQ with its STOMP plug-in, takes a signed order from the shop's queue, acknowledges
// it on the reply queue (result 2), pushes it to a GPRS device that signed on, and reports
// the device's result through the device-control API (result 3, signature checked by the
// stand-in).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "devsim/gprs_device.h"
#include "stomp_e2e_rig.h"

namespace {

using namespace e2etest;

class StompOrderE2e : public StompCentreTest
{
};

std::string exchange(TcpClient &link, Frame request)
{
    stampCrc(request);
    if (!link.sendAll(wire(request)))
        return {};
    return link.receive(64, REPLY_TIMEOUT);
}

} // namespace

TEST_F(StompOrderE2e, StompOrderPushedToGprsDeviceAndReported)
{
    TcpClient device;
    ASSERT_TRUE(connectGprs(device));
    // Sign-on, then a meter report: the device is online and free for pushes.
    Frame signOn = deviceRequest(0x20, 1, 0, DEVICE_SN);
    ASSERT_EQ(exchange(device, signOn).size(), 64u);
    ASSERT_EQ(exchange(device, deviceRequest(0x21, 1, 1, DEVICE_SN)).size(), 64u);

    // The cloud: reads the reply queue, publishes a signed order (with Chinese text) to the shop's queue.
    messaging::StompClient cloud;
    ASSERT_TRUE(cloud.connect("127.0.0.1", brokerPort(), login())) << cloud.lastError();
    ASSERT_TRUE(cloud.subscribe("/queue/drovenil", "r", messaging::StompAck::Auto));
    const std::string orderSn = "20261219120000345678";
    const std::string inner = "{\"card_num\":\"\",\"dev_id\":1,\"goods_id\":3,\"order_sn\":\"" + orderSn +
                              "\",\"org_id\":1001,\"reader_id\":101,\"reader_sn\":\"1A2B3C01\",\"remark\":\"扫码投币\","
                              "\"signal_qty\":3}";
    const std::string shopQueue = "/queue/ORG1001_DEV" + std::to_string(m_devId) + "_QUEUE";
    ASSERT_TRUE(cloud.send(shopQueue, envelope("DevCtrlOrderPush", inner), {}, 3000));

    // The push frame: command 3 / 7, three coins, transaction number 345678 (0x05464E).
    const std::string push = device.receive(64, std::chrono::seconds(60));
    ASSERT_EQ(push.size(), 64u) << "no push frame";
    EXPECT_EQ(static_cast<uint8_t>(push[26]), 3);
    EXPECT_EQ(static_cast<uint8_t>(push[27]), 7);
    EXPECT_EQ(static_cast<uint8_t>(push[35]), 3);
    EXPECT_EQ(hexOf(push.substr(23, 3)), "4E 46 05");

    // The acknowledgement on the reply queue: result 2, signed with the shop's key. The queue
    // is shared with the other cases of the shop: passed over are the acknowledgements of others.
    nlohmann::json ackInner;
    for (int i = 0; i < 20 && !ackInner.is_object(); ++i) {
        std::optional<messaging::StompFrame> ack = cloud.receive(1000);
        if (!ack)
            continue;
        const nlohmann::json env = nlohmann::json::parse(ack->body);
        const std::string d = env.at("d").get<std::string>();
        EXPECT_EQ(env.at("k").get<std::string>(), core::SignCloudRequestKey(d, m_signKey));
        const nlohmann::json inner2 = nlohmann::json::parse(lang::gbkToUtf8(core::Base64Decode(d)));
        if (inner2.value("order_sn", "") == orderSn)
            ackInner = inner2;
    }
    ASSERT_TRUE(ackInner.is_object()) << "no acknowledgement";
    EXPECT_EQ(ackInner.at("result"), 2);

    // The device reports the push done (command 3 / 7 with the transaction number).
    Frame result = deviceRequest(0x22, 3, 7, DEVICE_SN);
    putLe(result, 39, 2, 0x464E);
    stampCrc(result);
    ASSERT_TRUE(device.sendAll(wire(result)));
    std::vector<cloudsim::RecordedRequest> reports;
    for (int i = 0; i < 100 && reports.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reports = requestsOf("DevCtrlHandle", "web_order");
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].signatureOk);
    const nlohmann::json reported = nlohmann::json::parse(reports[0].innerText);
    EXPECT_EQ(reported.at("v_order_sn"), orderSn);
    EXPECT_EQ(reported.at("v_result"), 3);
    EXPECT_EQ(reported.at("v_reader_id"), 101);
}

// The simulated device of tools/devsim takes the pushes and reports their results; the
// second order waits in the queue while the first runs and goes out once the device is free.
TEST_F(StompOrderE2e, SecondOrderWaitsWhileTheDeviceIsBusy)
{
    devsim::GprsDevice device(devsim::DeviceIdentity{DEVICE_SN}, 0x31);
    bool connected = false;
    for (int i = 0; i < 600 && !connected; ++i) {
        connected = device.connect("127.0.0.1", m_gprsPort, std::chrono::milliseconds(500));
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(connected) << device.error();
    const uint32_t meters[4] = {1, 2, 3, 4};
    ASSERT_FALSE(device.signOn(REPLY_TIMEOUT, meters).empty());

    messaging::StompClient cloud;
    ASSERT_TRUE(cloud.connect("127.0.0.1", brokerPort(), login())) << cloud.lastError();
    const std::string shopQueue = "/queue/ORG1001_DEV" + std::to_string(m_devId) + "_QUEUE";
    for (const char *sn : {"20261219120000000101", "20261219120000000102"}) {
        const std::string inner = std::string("{\"dev_id\":1,\"goods_id\":3,\"order_sn\":\"") + sn +
                                  "\",\"org_id\":1001,\"reader_id\":101,\"reader_sn\":\"1A2B3C01\",\"signal_qty\":2}";
        ASSERT_TRUE(cloud.send(shopQueue, envelope("DevCtrlOrderPush", inner), {}, 3000));
    }
    auto first = device.waitPush(std::chrono::seconds(60));
    ASSERT_TRUE(first) << device.error();
    EXPECT_EQ(first->bytes[39], 101); // transaction number 101
    // While the first runs, the second is not sent (resends of the first may come).
    for (auto again = device.waitPush(std::chrono::seconds(2)); again; again = device.waitPush(std::chrono::seconds(2)))
        EXPECT_EQ(again->bytes[39], 101);
    ASSERT_TRUE(device.reportPushResult(*first));
    std::optional<devsim::Frame_V2> second;
    for (int i = 0; i < 10 && !second; ++i) {
        auto push = device.waitPush(std::chrono::seconds(3));
        if (push && push->bytes[39] != 101)
            second = push;
    }
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes[39], 102);
    ASSERT_TRUE(device.reportPushResult(*second));
    std::vector<cloudsim::RecordedRequest> reports;
    for (int i = 0; i < 100 && reports.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reports = requestsOf("DevCtrlHandle", "web_order");
    }
    ASSERT_EQ(reports.size(), 2u); // each order reported once
    EXPECT_EQ(nlohmann::json::parse(reports[0].innerText).at("v_order_sn"), "20261219120000000101");
    EXPECT_EQ(nlohmann::json::parse(reports[1].innerText).at("v_order_sn"), "20261219120000000102");
}
