// DeviceChannel: topic routing of "SVR/" messages into the rings and to the POS answers, the
// reply sender on both brokers, the configuration block, and the GPRS messages. Publications
// are captured from the channel's links; ciphertexts are checked with OpenSSL's DES.
#include <gtest/gtest.h>

#include <memory>

#include "core/shared_tables.h"
#include "device_payload_vectors.h"
#include "devices/frame_ring.h"
#include "messaging/device_channel.h"
#include "openssl_des.h"
#include "storage/system_params.h"
#include "support/test_support.h"

using namespace messaging;
using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

// One call of a link as the channel made it, kept in the order of sending.
struct Published
{
    std::string link; // "local" or "gprs"
    std::string topic;
    std::string message;
    mqtt::Qos qos;
    bool retain;
};

std::string hexOf(const std::string &spaced)
{
    std::string out;
    for (char c : spaced) {
        if (c != ' ')
            out.push_back(c);
    }
    return out;
}

// Runs a channel without a broker: its links and hooks are lambdas that write into this rig. They
// capture this, so the rig must stay where it was built. The channel is given tables, rings and
// protocol by reference, so these are declared before it and outlive it.
struct ChannelRig
{
    ChannelRig()
    {
        // Both keys start out the same. A test may change protocol after the channel exists,
        // because the channel reads it again when it sends.
        protocol.DevPayloadKeyText = mqtttest::KEY_V2;
        protocol.UxaPayloadKeyText = mqtttest::KEY_V2;
        channel = std::make_unique<DeviceChannel>(*tables, *rings, protocol);
        // Makes one sender per link, so that a test can see which broker a message was meant for.
        // The returned true tells the channel that the message was taken.
        const auto capture = [this](const char *link) {
            return [this, link](const std::string &topic, const std::string &message, mqtt::Qos qos, bool retain) {
                published.push_back({link, topic, message, qos, retain});
                return true;
            };
        };
        // The local broker comes first and the GPRS broker second.
        channel->setLinks({capture("local"), capture("gprs")});
        // Reads the member on each call, so a test can change runCounter without handing the hooks
        // over again.
        hooks.RunCounter = [this] { return runCounter; };
        hooks.noteMqttFrame = [this] { ++frameNotes; };
        hooks.Handle_Uxa_Frames = [this] { ++uxaPasses; };
        hooks.cloudLog = [this](const std::string &line) { cloudLog.push_back(line); };
        channel->setHooks(hooks);
    }

    // Needed after a test has changed a member of hooks, to hand the changed set to the channel.
    void setHooks() { channel->setHooks(hooks); }

    // A device message: head, id 12345678 least significant byte first, ciphertext, source byte.
    static std::string deviceMessage(const char *cipher, const char *source = "85")
    {
        return fromHex("EBEBEBEB 78563412") + fromHex(cipher) + fromHex(source);
    }

    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
    std::unique_ptr<devices::FrameRings> rings = std::make_unique<devices::FrameRings>();
    storage::ProtocolGlobals protocol;
    std::unique_ptr<DeviceChannel> channel;
    DeviceChannelHooks hooks;
    std::vector<Published> published;
    std::vector<std::string> cloudLog;
    // The lowest step at which frames are queued; at 30 they are still dropped.
    uint32_t runCounter = 31;
    int frameNotes = 0;
    int uxaPasses = 0;
};

TEST(DeviceChannelReceive, Data2FrameLandsInV2RingWithChannel9AndReplyAddress)
{
    ChannelRig rig;
    rig.channel->MqttClientMsg("SVR/DATA2/12345678", ChannelRig::deviceMessage(mqtttest::V2_CIPHER_KEY_V2),
                               mqtt::Qos::AtLeastOnce, false);

    devices::FrameQueue72 record;
    ASSERT_TRUE(rig.rings->DequeueFrame72(record));
    EXPECT_EQ(toSpacedHex(std::string(record.frame.bytes.begin(), record.frame.bytes.end())),
              toSpacedHex(fromHex(mqtttest::V2_FRAME)));
    EXPECT_EQ(record.tail.status(), devices::FRAME_STATUS_NEW);
    EXPECT_EQ(record.tail.channel(), 9);
    EXPECT_EQ(record.tail.sourceByte(), 0x05);
    // The tail keeps the address from its fifth byte on in the order it arrived, 78 56 34 12;
    // replyAddrText would give it reversed as "12345678".
    EXPECT_EQ(toSpacedHex(std::string(record.tail.bytes.begin() + 4, record.tail.bytes.end())), "78 56 34 12");
    EXPECT_EQ(rig.frameNotes, 1);
    // The first DATA2 message of a device adds a pair of entries to this list, so one device shows
    // up twice. SeenDataIds holds its id once.
    EXPECT_EQ(rig.channel->OnlineMqttDevices(), (std::vector<std::string>{"12345678", "12345678"}));
    EXPECT_EQ(rig.channel->SeenDataIds(), std::vector<std::string>{"12345678"});
}

TEST(DeviceChannelReceive, WithoutTrailingByteTheSourceIs127)
{
    ChannelRig rig;
    // The topic ends in "x" and not in an id, and the frame is queued all the same.
    rig.channel->MqttClientMsg("SVR/DATA2/x", fromHex("EBEBEBEB 78563412") + fromHex(mqtttest::V2_CIPHER_KEY_V2),
                               mqtt::Qos::AtMostOnce, false);
    devices::FrameQueue72 record;
    ASSERT_TRUE(rig.rings->DequeueFrame72(record));
    EXPECT_EQ(record.tail.sourceByte(), 127);
}

TEST(DeviceChannelReceive, FramesBeforeStep31AreDroppedButTheDeviceIsListed)
{
    ChannelRig rig;
    rig.runCounter = 30;
    rig.channel->MqttClientMsg("SVR/DATA2/12345678", ChannelRig::deviceMessage(mqtttest::V2_CIPHER_KEY_V2),
                               mqtt::Qos::AtMostOnce, false);
    rig.channel->MqttClientMsg("SVR/UXA/0A0B0C0D", ChannelRig::deviceMessage(mqtttest::UXA_CIPHER_KEY_V2),
                               mqtt::Qos::AtMostOnce, false);
    EXPECT_TRUE(rig.rings->V2FrameRing.empty());
    EXPECT_TRUE(rig.rings->UxaFrameRing.empty());
    EXPECT_EQ(rig.uxaPasses, 0);
    // The device is listed before the step counter is looked at. Both entries come from the DATA2
    // message; the UXA message adds none to this list.
    EXPECT_EQ(rig.channel->OnlineMqttDevices().size(), 2u);
}

TEST(DeviceChannelReceive, SecondData2MessageAddsNoSecondPair)
{
    ChannelRig rig;
    for (int i = 0; i < 2; ++i)
        rig.channel->MqttClientMsg("SVR/DATA2/12345678", ChannelRig::deviceMessage(mqtttest::V2_CIPHER_KEY_V2),
                                   mqtt::Qos::AtMostOnce, false);
    // The list still has the one pair from the first message.
    EXPECT_EQ(rig.channel->OnlineMqttDevices().size(), 2u);
}

TEST(DeviceChannelReceive, UxaFrameGoesToUxaRingAndIsHandledAtOnce)
{
    ChannelRig rig;
    // Replaces the rig's counting hook, so it has to count by itself. It empties the ring inside
    // the call, which shows that the frame is queued before the handler runs.
    rig.hooks.Handle_Uxa_Frames = [&rig] {
        devices::FrameQueue72 record;
        // A failing ASSERT leaves just the lambda. uxaPasses then stays 0 and the check after the
        // message fails as well.
        ASSERT_TRUE(rig.rings->DequeueUxaFrame72(record));
        EXPECT_EQ(record.frame.bytes[26], 5);
        EXPECT_EQ(record.tail.channel(), 9);
        EXPECT_EQ(record.tail.replyAddrText(), "12345678");
        ++rig.uxaPasses;
    };
    rig.setHooks();
    rig.channel->MqttClientMsg("SVR/UXA/12345678", ChannelRig::deviceMessage(mqtttest::UXA_CIPHER_KEY_V2),
                               mqtt::Qos::AtMostOnce, false);
    // Already 1 when MqttClientMsg returns: the frame does not wait for a later pass.
    EXPECT_EQ(rig.uxaPasses, 1);
    EXPECT_EQ(rig.channel->PrivateTopics(), std::vector<std::string>{"12345678"});
    EXPECT_TRUE(rig.rings->V2FrameRing.empty());
}

TEST(DeviceChannelReceive, OtherTopicsAndKindsQueueNothing)
{
    ChannelRig rig;
    const std::string message = ChannelRig::deviceMessage(mqtttest::V2_CIPHER_KEY_V2);
    // The prefix is compared with regard to case, so "svr/" is not "SVR/". "SVR/DATA" is a kind of
    // its own: it records the id but does not queue the frame as DATA2 does.
    for (const char *topic : {"DVES/12345678", "svr/DATA2/1", "SVR/DATA/12345678", "SVR/POSORDER/1", "SVR/OTHER"})
        rig.channel->MqttClientMsg(topic, message, mqtt::Qos::AtMostOnce, false);
    EXPECT_TRUE(rig.rings->V2FrameRing.empty());
    EXPECT_TRUE(rig.published.empty());
    // The "SVR/" kinds record the id; the others do not reach the channel's lists.
    EXPECT_EQ(rig.channel->SeenDataIds(), std::vector<std::string>{"12345678"});
}

TEST(DeviceChannelReceive, SeenIdsStaySortedWithoutDuplicates)
{
    ChannelRig rig;
    // An id without ciphertext is enough to be recorded. After the bytes are reversed, 01000000
    // becomes "00000001" and sorts first although it came second.
    for (const char *id : {"78563412", "01000000", "78563412", "FFFFFFFF"})
        rig.channel->MqttClientMsg("SVR/DATA/x", fromHex("EBEBEBEB") + fromHex(id), mqtt::Qos::AtMostOnce, false);
    EXPECT_EQ(rig.channel->SeenDataIds(), (std::vector<std::string>{"00000001", "12345678", "FFFFFFFF"}));
}

TEST(DeviceChannelReceive, MessageWithoutHeadIsDropped)
{
    ChannelRig rig;
    rig.channel->MqttClientMsg("SVR/DATA2/x", fromHex("78563412") + fromHex(mqtttest::V2_CIPHER_KEY_V2),
                               mqtt::Qos::AtMostOnce, false);
    EXPECT_TRUE(rig.rings->V2FrameRing.empty());
    // Without a head there is no id to trust, so the device is not listed either, unlike a frame
    // that comes too early.
    EXPECT_TRUE(rig.channel->OnlineMqttDevices().empty());
}

TEST(DeviceChannelSend, RepliesGoBackOnTheBrokerTheFrameCameBy)
{
    ChannelRig rig;
    // Values that differ between the two routes: the local reply below goes out with QoS 2 and the
    // retain flag, while the GPRS reply is not retained in spite of this setting.
    rig.channel->settings().PublishQos = 2;
    rig.channel->settings().PublishRetain = true;
    const std::string frameHex = hexOf(mqtttest::V2_FRAME);
    // The kind picks the route. DATA2 and UXA go enciphered to the local broker, DATA1 goes as
    // plain hex text to the GPRS broker.
    rig.channel->sendToDevice(frameHex, "12345678", devices::SEND_KIND_DATA2);
    rig.channel->sendToDevice(frameHex, "12345678", devices::SEND_KIND_DATA1);
    rig.channel->sendToDevice(frameHex, "0A0B0C0D", devices::SEND_KIND_UXA);
    ASSERT_EQ(rig.published.size(), 3u);

    const Published &wifi = rig.published[0];
    EXPECT_EQ(wifi.link, "local");
    EXPECT_EQ(wifi.topic, "DVES/12345678");
    EXPECT_EQ(wifi.qos, mqtt::Qos::ExactlyOnce);
    EXPECT_TRUE(wifi.retain);
    ASSERT_EQ(wifi.message.size(), 4u + 72u);
    EXPECT_EQ(wifi.message.substr(0, 4), fromHex("EBEBEBEB"));
    EXPECT_EQ(toSpacedHex(mqtttest::opensslDesDecrypt(mqtttest::KEY_V2, wifi.message.substr(4)).substr(4, 64)),
              toSpacedHex(fromHex(mqtttest::V2_FRAME)));

    const Published &gprs = rig.published[1];
    EXPECT_EQ(gprs.link, "gprs");
    EXPECT_EQ(gprs.topic, "DVES/12345678");
    EXPECT_EQ(gprs.message, "EBEBEBEB" + frameHex);
    EXPECT_FALSE(gprs.retain);

    EXPECT_EQ(rig.published[2].link, "local");
    EXPECT_EQ(rig.published[2].topic, "DVES/0A0B0C0D");
}

TEST(DeviceChannelSend, UxaRepliesUseKey1AndVersionOneHead)
{
    ChannelRig rig;
    // The head is held as raw bytes and not as hex text. The two keys are made different here,
    // since with equal keys the test could not tell which one a UXA reply uses.
    rig.protocol.MqttHeadText = fromHex("FBFBFBFB");
    rig.protocol.DevPayloadKeyText = mqtttest::KEY_V2;
    rig.protocol.UxaPayloadKeyText = mqtttest::KEY_V1;
    rig.channel->sendToDevice(hexOf(mqtttest::UXA_FRAME), "0A0B0C0D", devices::SEND_KIND_UXA);
    ASSERT_EQ(rig.published.size(), 1u);
    EXPECT_EQ(rig.published[0].message.substr(0, 4), fromHex("FBFBFBFB"));
    EXPECT_EQ(
        toSpacedHex(mqtttest::opensslDesDecrypt(mqtttest::KEY_V1, rig.published[0].message.substr(4)).substr(4, 64)),
        toSpacedHex(fromHex(mqtttest::UXA_FRAME)));
}

TEST(DeviceChannelSend, LongReplyTravelsWhole)
{
    ChannelRig rig;
    const std::string longFrame = std::string(290, '\xC3');
    rig.channel->sendToDevice(hexOf(toSpacedHex(longFrame)), "12345678", devices::SEND_KIND_DATA2);
    ASSERT_EQ(rig.published.size(), 1u);
    const std::string plain = mqtttest::opensslDesDecrypt(mqtttest::KEY_V2, rig.published[0].message.substr(4));
    // 290 bytes are padded to 296, and the 8 wrapping bytes make 304.
    ASSERT_EQ(plain.size(), 304u);
    EXPECT_EQ(plain.substr(4, 290), longFrame);
}

TEST(DeviceChannelSend, NothingGoesOutWhileAutoReplyIsOff)
{
    ChannelRig rig;
    rig.channel->settings().AutoReply = false;
    rig.channel->sendToDevice(hexOf(mqtttest::V2_FRAME), "12345678", devices::SEND_KIND_DATA2);
    EXPECT_TRUE(rig.published.empty());
}

TEST(DeviceChannelConfig, SetupRequestSendsTheBlockToTheDevicesOwnTopic)
{
    ChannelRig rig;
    DeviceConfigFields &boxes = rig.channel->ConfigFields();
    boxes.Wifi_SSID = "CDFCJNPM";
    boxes.Wifi_Psw = "7391kbTR";
    boxes.Mqtt_Server = "192.168.1.10";
    boxes.Mqtt_User = "heclekro";
    boxes.Mqtt_Psw = "brundlek";
    storage::ZrqtSettingsRec zrqt;
    // Builds the block from the fields and also passes the server name on to the settings record.
    // It has to come before the set-up message, which sends the block as it was last built.
    rig.channel->btnApplyCFGClick(&zrqt);
    EXPECT_EQ(zrqt.BrokerHost, "192.168.1.10");
    // Set by hand to show that answering a set-up request switches it off again.
    rig.channel->PublicOption = true;

    // The id follows two other bytes inside the record, so it has to be found from the tail. The
    // device that asked becomes the selected private topic, index 0 in the list.
    rig.channel->MqttClientMsg("SVR/SETUP", fromHex("EBEBEBEB FEFE 0102 78563412 0000000000000000 FEFE"),
                               mqtt::Qos::AtMostOnce, false);
    ASSERT_EQ(rig.published.size(), 1u);
    EXPECT_EQ(rig.published[0].topic, "DVES/12345678");
    EXPECT_FALSE(rig.channel->PublicOption);
    EXPECT_EQ(rig.channel->selectedPrivateTopic(), 0);
    const std::string plain = mqtttest::opensslDesDecrypt(mqtttest::KEY_V2, rig.published[0].message.substr(4));
    EXPECT_EQ(toSpacedHex(plain.substr(4, 64)), toSpacedHex(fromHex(mqtttest::CONFIG_BLOCK)));
    // Set-up messages do not count as seen data ids.
    EXPECT_TRUE(rig.channel->SeenDataIds().empty());
}

TEST(DeviceChannelConfig, FieldTooLongForItsSlotIsRefusedAndNothingIsSent)
{
    ChannelRig rig;
    // Five characters in a slot of four make the block invalid, and from then on neither the
    // answer to a set-up message nor either send target publishes it. A later click with fields
    // that fit makes it valid again.
    rig.channel->ConfigFields().Mqtt_Port = "18830";
    rig.channel->btnApplyCFGClick();
    EXPECT_FALSE(rig.channel->configBlockValid());
    rig.channel->MqttClientMsg("SVR/SETUP", fromHex("EBEBEBEB FEFE 0102 78563412 0000000000000000 FEFE"),
                               mqtt::Qos::AtMostOnce, false);
    rig.channel->btnSendCFGClick(1);
    rig.channel->btnSendCFGClick(2);
    EXPECT_TRUE(rig.published.empty());

    rig.channel->ConfigFields().Mqtt_Port = "1884";
    rig.channel->btnApplyCFGClick();
    EXPECT_TRUE(rig.channel->configBlockValid());
    // The port takes the four bytes 44 to 47 of the block.
    EXPECT_EQ(std::string(rig.channel->ConfigBlock().begin() + 44, rig.channel->ConfigBlock().begin() + 48), "1884");
}

TEST(DeviceChannelConfig, SendTargets)
{
    ChannelRig rig;
    rig.channel->btnApplyCFGClick();
    // UXA messages are used because they enter the device id in the list of private topics. The
    // ids read the same with their bytes reversed.
    for (const char *id : {"11111111", "22222222"})
        rig.channel->MqttClientMsg("SVR/UXA/x", fromHex("EBEBEBEB") + fromHex(id), mqtt::Qos::AtMostOnce, false);
    // Drops whatever the messages above caused, so that the counts below concern the clicks alone.
    rig.published.clear();

    // Target 2 sends the block once to every listed private topic, in the order of the list.
    rig.channel->btnSendCFGClick(2);
    ASSERT_EQ(rig.published.size(), 2u);
    EXPECT_EQ(rig.published[0].topic, "DVES/11111111");
    EXPECT_EQ(rig.published[1].topic, "DVES/22222222");

    rig.published.clear();
    // Target 1 depends on PublicOption: when it is set the block goes to the group topic,
    // otherwise to the one selected device.
    rig.channel->PublicOption = true;
    rig.channel->btnSendCFGClick(1);
    ASSERT_EQ(rig.published.size(), 1u);
    EXPECT_EQ(rig.published[0].topic, "GROUP/DVES");

    rig.published.clear();
    rig.channel->PublicOption = false;
    // The index counts from 0, so 1 is the second device.
    rig.channel->selectPrivateTopic(1);
    rig.channel->btnSendCFGClick(1);
    ASSERT_EQ(rig.published.size(), 1u);
    EXPECT_EQ(rig.published[0].topic, "DVES/22222222");
}

TEST(DeviceChannelPos, SellFrameIsAnsweredOnPosSellres)
{
    ChannelRig rig;
    std::string reported;
    rig.hooks.SellerReportHook = [&reported](const std::string &id) { reported = id; };
    rig.setHooks();
    // A seller frame FA FA 03 00 00 00 00 03 ... in the wrapped cipher: 11 22 33 44 + 8 bytes + 55 66 77 88.
    const std::string message = fromHex("EBEBEBEB 78563412 CB 43 24 59 3B 18 84 F8 B5 30 5F 6F 78 84 28 FA");
    rig.channel->MqttClientMsg("SVR/SELL/12345678", message, mqtt::Qos::AtLeastOnce, false);
    // The hook gets the device id, and the answer goes out to the POS as hex text, without the
    // cipher used towards devices.
    EXPECT_EQ(reported, "12345678");
    ASSERT_EQ(rig.published.size(), 1u);
    EXPECT_EQ(rig.published[0].topic, "POS/SELLRES/12345678");
    EXPECT_EQ(rig.published[0].message, "FAFA030000000003");
    // The answer has the QoS with which the device's message came in.
    EXPECT_EQ(rig.published[0].qos, mqtt::Qos::AtLeastOnce);
}

TEST(DeviceChannelPos, SellresForwardsSellerPayOutsToShopDevicesAndDesks)
{
    ChannelRig rig;
    // Sn is a number and the topic carries its eight hex digits, so 0x12345678 belongs to
    // "SVR/SELLRES/12345678".
    rig.tables->MachTable[1001].Sn = 0x12345678;
    std::vector<std::string> calls;
    rig.hooks.SendSellerCmdByID = [&calls](const std::string &id, const std::string &hex) {
        calls.push_back("id " + id + " " + hex);
    };
    rig.hooks.SendSellerCmdByIP = [&calls](const std::string &ip, const std::string &hex) {
        calls.push_back("ip " + ip + " " + hex);
    };
    rig.setHooks();
    // The last part of the topic decides the way. An IP address goes to the hook by IP, "DESK" is
    // cut off and the rest goes to the hook by id, and the id of a shop device leads to an
    // enciphered message on its own topic.
    rig.channel->MqttClientMsg("SVR/SELLRES/192.168.1.20", "FAFA020005010000", mqtt::Qos::AtMostOnce, false);
    rig.channel->MqttClientMsg("SVR/SELLRES/DESK0000A1B2", "EAEA820003020000", mqtt::Qos::AtMostOnce, false);
    rig.channel->MqttClientMsg("SVR/SELLRES/12345678", "FAFA020001030000", mqtt::Qos::ExactlyOnce, false);
    EXPECT_EQ(calls, (std::vector<std::string>{"ip 192.168.1.20 FAFA020005010000", "id 0000A1B2 EAEA820003020000"}));
    ASSERT_EQ(rig.published.size(), 1u);
    EXPECT_EQ(rig.published[0].topic, "DVES/12345678");
    EXPECT_EQ(rig.published[0].qos, mqtt::Qos::ExactlyOnce);
    const std::string plain = mqtttest::opensslDesDecrypt(mqtttest::KEY_V2, rig.published[0].message.substr(4));
    EXPECT_EQ(toSpacedHex(plain.substr(4, 8)), "FA FA 02 00 01 03 00 00");
}

TEST(DeviceChannelPos, SellresRefusesOtherFramesAndDevicesOutsideTheShop)
{
    struct Case
    {
        const char *topic;
        std::string hex;
    };
    // A command must pass two tests, one on the frame and one on the target. The row with
    // "00000000" matters because unused table slots have Sn 0, and a plain search would find one
    // of them.
    const Case cases[] = {
        {"SVR/SELLRES/12345678", "FAFA0102"},             // not one whole seller frame
        {"SVR/SELLRES/12345678", "FAFA02000103000000"},   // longer than one frame
        {"SVR/SELLRES/12345678", "FAFA030000000003"},     // handshake reply, not a pay-out
        {"SVR/SELLRES/12345678", "ECEC400512345678"},     // a V2 frame head
        {"SVR/SELLRES/12345678", std::string(240, 'A')},  // any long frame
        {"SVR/SELLRES/87654321", "FAFA020001030000"},     // not a device of the shop
        {"SVR/SELLRES/00000000", "FAFA020001030000"},     // an empty slot's Sn
        {"SVR/SELLRES/192.168.1.20", "FAFA010000000000"}, // error reply to a desk
        {"SVR/SELLRES/DESK0000A1B2", "FAFA02000103000G"}, // not hex
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + c.hex);
        // A new rig for each row, so that a publication from one row cannot be counted in another.
        ChannelRig rig;
        rig.tables->MachTable[1001].Sn = 0x12345678;
        int calls = 0;
        rig.hooks.SendSellerCmdByID = [&calls](const std::string &, const std::string &) { ++calls; };
        rig.hooks.SendSellerCmdByIP = [&calls](const std::string &, const std::string &) { ++calls; };
        rig.setHooks();
        rig.channel->MqttClientMsg(c.topic, c.hex, mqtt::Qos::AtMostOnce, false);
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(rig.published.empty());
    }
}

TEST(DeviceChannelPos, CtrlSetAnswersCloudLinkedState)
{
    struct Case
    {
        bool queueLink; // a queue link reports its state
        bool link;
        int32_t failures;
        const char *answer;
    };
    // Three failed HTTP calls in a row of counts from 0 mark the limit: 2 still gives 1 and 3
    // gives 0. A queue link that is down gives 0 even without failures.
    const Case cases[] = {
        {true, true, 2, "CloudLinked=1"},   {true, true, 3, "CloudLinked=0"},
        {true, false, 0, "CloudLinked=0"},  {false, false, 0, "CloudLinked=1"}, // no queue link: the HTTP calls decide
        {false, false, 3, "CloudLinked=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.queueLink) + " " + std::to_string(c.link) + " " + std::to_string(c.failures));
        ChannelRig rig;
        // The hook is left unset, not made to return false: an unset hook means there is no queue
        // link, false means there is one and it is down.
        if (c.queueLink)
            rig.hooks.LinkFlag = [&c] { return c.link; };
        rig.hooks.HttpFailCount = [&c] { return c.failures; };
        rig.setHooks();
        rig.channel->MqttClientMsg("SVR/CTRLSET/P", "", mqtt::Qos::AtMostOnce, false);
        ASSERT_EQ(rig.published.size(), 1u);
        EXPECT_EQ(rig.published[0].topic, "POS/CTRLSET/P");
        EXPECT_EQ(rig.published[0].message, c.answer);
    }
}

TEST(DeviceChannelPos, MemberCommandsByCode)
{
    ChannelRig rig;
    rig.tables->ShopConfigTable[0].ShopCode = "SC01";
    rig.tables->ShopConfigTable[0].CustomerNo = "12345678";
    std::vector<std::string> calls;
    CardSmsRequest sms;
    // A reference into rig.hooks, so the lambdas set below reach the channel with the setHooks
    // call that follows them.
    MemberCommandHooks &m = rig.hooks.member;
    m.UpdateCloudMember = [&](const std::string &f1) { calls.push_back("update " + f1); };
    // The bind hook takes field 4 before field 3, while PosOrderPay takes them in their usual
    // order. The expected texts below depend on this.
    m.SendMemberBind = [&](const std::string &f1, const std::string &f4, const std::string &f3) {
        calls.push_back("bind " + f1 + "|" + f4 + "|" + f3);
    };
    m.SendCardSms = [&](const CardSmsRequest &request) { sms = request; };
    m.ReportOrderStatus = [&](const std::string &order, const std::string &device, int32_t state) {
        calls.push_back("status " + order + "|" + device + "|" + std::to_string(state));
    };
    m.PosOrderPay = [&](const std::string &f1, const std::string &f3, const std::string &f4) {
        calls.push_back("pay " + f1 + "|" + f3 + "|" + f4);
    };
    rig.setHooks();
    // Sends one member text. Its second field is the code that picks the hook.
    const auto member = [&rig](const std::string &text) {
        rig.channel->MqttClientMsg("SVR/MEMBER/P1", text, mqtt::Qos::AtMostOnce, false);
    };
    // The first field may be JSON as long as it holds no semicolon.
    member("{\"card\":1};0;;;");
    member("C1;2;code;phone"); // no fourth ";": field 4 empty
    member("C1;12;code;phone;");
    // Field 3 holds two values: the first six characters are the check code and the rest is the
    // message text, so "123456smsText" splits into "123456" and "smsText".
    member("C1;7;123456smsText;13800000000;");
    // Code 21 reports the order with the fixed state 3.
    member("C1;21;ORD1;DEV1;");
    member("C1;20;auth;time;");
    // Code 1 calls none of the hooks set here and publishes nothing.
    member("C1;1;x;y;");
    EXPECT_EQ(calls, (std::vector<std::string>{"update {\"card\":1}", "bind C1||code", "bind C1|phone|code",
                                               "status ORD1|DEV1|3", "pay C1|auth|time"}));
    EXPECT_EQ(sms.cardNo, "C1");
    EXPECT_EQ(sms.phone, "13800000000");
    EXPECT_EQ(sms.smsText, "smsText");
    EXPECT_EQ(sms.checkCode, "123456");
    EXPECT_EQ(sms.loginKind, "NoCardLogin");
    EXPECT_EQ(sms.ShopCode, "SC01");
    EXPECT_EQ(sms.CustomerNo, "12345678");
    // Code 20 answers the POS on its CTRLSET topic first.
    ASSERT_EQ(rig.published.size(), 1u);
    EXPECT_EQ(rig.published[0].topic, "POS/CTRLSET/P1");
}

TEST(DeviceChannelPos, PublishSellResultAndCloudLinked)
{
    ChannelRig rig;
    // The frame is cut out from FAFA on and limited to 16 digits, so the leading 0000 and the
    // surplus zeros do not reach the POS.
    rig.channel->PublishSellResult("D1", "0000FAFA0100000000000000");
    rig.channel->SendCloudLinkedToPos("P2", true);
    ASSERT_EQ(rig.published.size(), 2u);
    EXPECT_EQ(rig.published[0].topic, "POS/SELLRES/D1");
    EXPECT_EQ(rig.published[0].message, "FAFA010000000000");
    EXPECT_EQ(rig.published[1].topic, "POS/CTRLSET/P2");
    EXPECT_EQ(rig.published[1].message, "CloudLinked=1");
}

TEST(DeviceChannelGprs, FrameTextIsQueuedWithChannel11)
{
    ChannelRig rig;
    const std::string frameHex = hexOf(mqtttest::V2_FRAME);
    // Commas and blanks are removed, text before "ECEC" is skipped.
    std::string message = "00, " + frameHex.substr(0, 20) + " ," + frameHex.substr(20) + "FF";
    rig.channel->MqttGPRSMsg("SVR/DATA5678", message);
    devices::FrameQueue72 record;
    ASSERT_TRUE(rig.rings->DequeueFrame72(record));
    EXPECT_EQ(toSpacedHex(std::string(record.frame.bytes.begin(), record.frame.bytes.end())),
              toSpacedHex(fromHex(mqtttest::V2_FRAME)));
    EXPECT_EQ(record.tail.channel(), 11);
    EXPECT_EQ(record.tail.sourceByte(), 100);
    // There is no id in front of the frame on this channel, so the reply address comes from the
    // frame itself.
    EXPECT_EQ(record.tail.replyAddrText(), "12345678");
    EXPECT_NE(std::find(rig.cloudLog.begin(), rig.cloudLog.end(), " from =12345678"), rig.cloudLog.end());
}

TEST(DeviceChannelGprs, TestMessageShortTextsAndOtherTopicsAreNotQueued)
{
    ChannelRig rig;
    const std::string frameHex = hexOf(mqtttest::V2_FRAME);
    // The channel's own test message is answered with a log line and not treated as a frame.
    rig.channel->MqttGPRSMsg("SVR/DATA5678", "Test_Subs");
    // 126 digits are 63 bytes, one short of a whole frame.
    rig.channel->MqttGPRSMsg("SVR/DATA5678", frameHex.substr(0, 126));
    // One digit too many in the topic here, and a zero in place of the second A in the next one:
    // the topic must fit as a whole.
    rig.channel->MqttGPRSMsg("SVR/DATA56789", frameHex);
    rig.channel->MqttGPRSMsg("SVR/DAT05678", frameHex);
    EXPECT_TRUE(rig.rings->V2FrameRing.empty());
    EXPECT_EQ(rig.cloudLog.front(), "Subs OK=SVR/DATA5678");
}

TEST(DeviceChannelGprs, BadHexIsLoggedAndNotQueued)
{
    ChannelRig rig;
    std::string frameHex = hexOf(mqtttest::V2_FRAME);
    // Digit 40 lies in byte 20, well behind the head, so the text is still found and long enough
    // and fails on this digit alone.
    frameHex[40] = 'G';
    rig.channel->MqttGPRSMsg("SVR/DATA5678", frameHex);
    EXPECT_TRUE(rig.rings->V2FrameRing.empty());
}

} // namespace
