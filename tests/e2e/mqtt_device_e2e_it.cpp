// The real HznCtrl end to end over its built-in MQTT broker: a simulated WiFi device's echo
// frame passes the ring and the dispatcher and the reply comes back enciphered on
// "DVES/<id>"; a new device gets its configuration block on its own topic; a POS program
// gets its answers on "POS/CTRLSET/" and "POS/SELLRES/"; a Uxa device's frames on "SVR/UXA/"
// are answered at once. Ciphertexts are opened with
// OpenSSL's DES (the simulator's), expected bytes come from the frame and block layouts.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "devsim/wifi_device.h"
#include "e2e_rig.h"

namespace {

using namespace e2etest;

constexpr const char *POS_CLIENT = "pos-e2e";
constexpr uint32_t NEW_DEVICE_SN = 0x0C0FFEE1;

std::string bytesOf(const Frame &frame)
{
    return std::string(frame.begin(), frame.end());
}

class MqttDeviceE2E : public CentreTest
{
protected:
    // The installation names the POS program that may drive seller commands.
    std::string extraSettings() override
    {
        std::ofstream(m_dir.path() / "bin" / "HznCtrl.install.ini", std::ios::app)
            << "\n[MessagingBroker]\nPosClients=" << POS_CLIENT << "\n";
        return {};
    }

    // Once the servers run (step 50, after the frame pump opens at step 31) and the broker
    // takes the client in.
    std::unique_ptr<devsim::WifiDevice> connectClient(uint32_t serial, const std::string &clientId = {})
    {
        TcpClient gprs;
        if (!connectGprs(gprs))
            return nullptr;
        devsim::WifiDeviceOptions options;
        options.port = m_mqttPort;
        options.clientId = clientId;
        const auto until = std::chrono::steady_clock::now() + START_TIMEOUT;
        while (std::chrono::steady_clock::now() < until) {
            auto client = std::make_unique<devsim::WifiDevice>(devsim::DeviceIdentity{serial}, options);
            if (client->connect(2s))
                return client;
            std::this_thread::sleep_for(500ms);
        }
        return nullptr;
    }
};

TEST_F(MqttDeviceE2E, EchoFrameIsAnsweredEncipheredOnTheDevicesTopic)
{
    const auto device = connectClient(DEVICE_SN);
    ASSERT_TRUE(device) << "the broker never took the device in";
    EXPECT_EQ(device->idText(), "1A2B3C01");

    Frame echo = deviceRequest(7, 0, 0);
    stampCrc(echo);
    Frame expected = replyHead(echo);
    stampCrc(expected);
    // The centre's local client may still be subscribing: send until an answer comes.
    std::optional<std::string> reply;
    for (int attempt = 0; attempt < 10 && !reply; ++attempt) {
        ASSERT_TRUE(device->publish("SVR/DATA2/1A2B3C01", device->deviceMessage(bytesOf(echo))));
        reply = device->nextMessage(3s);
    }
    ASSERT_TRUE(reply) << "no reply on DVES/1A2B3C01";
    ASSERT_EQ(reply->size(), 4u + 72u); // head, 4 + 64 + 4 bytes enciphered
    EXPECT_EQ(hexOf(reply->substr(0, 4)), hexOf(std::string(4, '\xEB')));
    const std::optional<std::string> plain = devsim::WifiDevice::decipherMessage(*reply, "DAAB10552B53434A", 0xEB);
    ASSERT_TRUE(plain);
    EXPECT_EQ(hexOf(*plain), hexOf(wire(expected)));
}

TEST_F(MqttDeviceE2E, NewDeviceGetsItsConfigurationBlockOnItsOwnTopic)
{
    const auto device = connectClient(NEW_DEVICE_SN);
    ASSERT_TRUE(device);
    // Set-up record: FE FE, two bytes, the id least significant byte first, 8 zero bytes, FE FE.
    const std::string setup =
        std::string(4, '\xEB') + "\xFE\xFE\x01\x02" + "\xE1\xFE\x0F\x0C" + std::string(8, '\0') + "\xFE\xFE";
    std::optional<std::string> block;
    for (int attempt = 0; attempt < 10 && !block; ++attempt) {
        ASSERT_TRUE(device->publish("SVR/SETUP", setup));
        block = device->nextMessage(3s);
    }
    ASSERT_TRUE(block) << "no configuration block on DVES/0C0FFEE1";
    const std::optional<std::string> plain = devsim::WifiDevice::decipherMessage(*block, "DAAB10552B53434A", 0xEB);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 64u);
    EXPECT_EQ(plain->substr(0, 4), "EEEE");
    EXPECT_EQ(plain->substr(44, 4), "1883");
    EXPECT_EQ(plain->substr(48, 8), "heclekro");
}

TEST_F(MqttDeviceE2E, PosProgramGetsCloudLinkAndSellerAnswers)
{
    const auto device = connectClient(DEVICE_SN);
    ASSERT_TRUE(device);
    const auto pos = connectClient(0xFFFF0001, POS_CLIENT);
    ASSERT_TRUE(pos);
    ASSERT_EQ(pos->subscribe("POS/#", 5s), 1);

    // The cloud stand-in answers the centre's calls: the link is reported up.
    std::optional<devsim::MqttDelivery> answer;
    for (int attempt = 0; attempt < 10 && !answer; ++attempt) {
        ASSERT_TRUE(pos->publish("SVR/CTRLSET/P1", "?"));
        answer = pos->nextDelivery(3s);
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->topic, "POS/CTRLSET/P1");
    EXPECT_EQ(answer->payload, "CloudLinked=1");

    // A seller report from the device reaches the POS as the frame's 16 hex characters.
    const std::string report("\xFA\xFA\x03\x00\x00\x00\x00\x03", 8);
    ASSERT_TRUE(device->publish("SVR/SELL/1A2B3C01", device->deviceMessage(report)));
    answer = pos->nextDelivery(10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->topic, "POS/SELLRES/1A2B3C01");
    EXPECT_EQ(answer->payload, "FAFA030000000003");

    // The POS orders one coin: the device gets the seller frame enciphered.
    ASSERT_TRUE(pos->publish("SVR/SELLRES/1A2B3C01", "FAFA020001030000"));
    const std::optional<std::string> order = device->nextMessage(10s);
    ASSERT_TRUE(order);
    const std::optional<std::string> plain = devsim::WifiDevice::decipherMessage(*order, "DAAB10552B53434A", 0xEB);
    ASSERT_TRUE(plain);
    EXPECT_EQ(hexOf(*plain), hexOf(std::string("\xFA\xFA\x02\x00\x01\x03\x00\x00", 8)));
}

TEST_F(MqttDeviceE2E, UxaFramesAreAnsweredAtOnce)
{
    const auto device = connectClient(DEVICE_SN);
    ASSERT_TRUE(device);
    // Command 2 sub 0 (the test texts) of the Uxa family: sync EE EE.
    Frame request = deviceRequest(3, 2, 0);
    request[0] = request[1] = 0xEE;
    stampCrc(request);
    Frame expected = replyHead(request);
    expected[28] = 1;
    const std::string texts = "Line1 1234Line2 2345Line3 3456";
    std::copy(texts.begin(), texts.end(), expected.begin() + 30);
    stampCrc(expected);
    std::optional<std::string> reply;
    for (int attempt = 0; attempt < 10 && !reply; ++attempt) {
        ASSERT_TRUE(device->publish("SVR/UXA/1A2B3C01", device->deviceMessage(bytesOf(request))));
        reply = device->nextMessage(3s);
    }
    ASSERT_TRUE(reply) << "no reply on DVES/1A2B3C01";
    const std::optional<std::string> plain = devsim::WifiDevice::decipherMessage(*reply, "DAAB10552B53434A", 0xEB);
    ASSERT_TRUE(plain);
    EXPECT_EQ(hexOf(*plain), hexOf(wire(expected)));

    // The card sector key of the test reply goes only to a device of the shop.
    Frame test = deviceRequest(4, 1, 0, 0x0DDBA11);
    test[0] = test[1] = 0xEE;
    stampCrc(test);
    const auto stranger = connectClient(0x0DDBA11);
    ASSERT_TRUE(stranger);
    ASSERT_TRUE(stranger->publish("SVR/UXA/00DDBA11", stranger->deviceMessage(bytesOf(test))));
    const std::optional<std::string> strangerReply = stranger->nextMessage(10s);
    ASSERT_TRUE(strangerReply);
    const auto strangerPlain = devsim::WifiDevice::decipherMessage(*strangerReply, "DAAB10552B53434A", 0xEB);
    ASSERT_TRUE(strangerPlain);
    EXPECT_EQ(hexOf(strangerPlain->substr(31, 6)), "00 00 00 00 00 00");
    EXPECT_EQ(strangerPlain->substr(44, 10), "UXA TEST 1");
}

} // namespace
