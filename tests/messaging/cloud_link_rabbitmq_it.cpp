// The cloud command link and the order push against the real RabbitMQ: a signed order
// published to the shop's queue is acknowledged there (result 2), pushed to its device at
// once, and its result goes to the device-control API (result 3) or back on the queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

#include <QCoreApplication>

#include "core/base64.h"
#include "core/clock.h"
#include "core/json_compact_writer.h"
#include "core/request_sign.h"
#include "core/shared_tables.h"
#include "devices/frame_reply.h"
#include "devices/frame_send.h"
#include "lang/codepage.h"
#include "messaging/cloud_command_link.h"
#include "messaging/order_push.h"
#include "messaging/stomp_client.h"
#include "support/db_env.h"
#include "support/qt_wait.h"
#include "support/test_support.h"

namespace {

// The shop record gets this key as SignKey, signedEnvelope signs with it, and the test recomputes
// the reply's signature from it. The three must use the same value, or the genuine order would
// count as forged.
const char *KEY = "0123456789abcdef0123456789abcdef";

struct Broker
{
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
};

Broker broker()
{
    auto env = testsupport::loadEnvFile(std::filesystem::path(HZN_RABBITMQ_DIR) / "rabbitmq.env");
    // A missing or unreadable port becomes 0 through atoi, and the test takes port 0 as the sign
    // that there is no broker and skips itself.
    return {env["HZN_STOMP_HOST"], static_cast<uint16_t>(std::atoi(env["HZN_STOMP_PORT"].c_str())),
            env["HZN_STOMP_USER"], env["HZN_STOMP_PASSWORD"]};
}

// The cloud's side: signed envelopes published to a queue.
std::string signedEnvelope(const std::string &command, const std::string &innerUtf8)
{
    // The order of steps matters: the inner JSON is turned into code page 936 first and then into
    // Base64. The signature in k covers this Base64 text, so d must not change after it is signed.
    const std::string d = core::Base64Encode(lang::utf8ToGbk(innerUtf8));
    core::Json e = core::Json::object();
    core::jsonSet(e, "c", command);
    core::jsonSet(e, "d", d);
    core::jsonSet(e, "k", core::SignCloudRequestKey(d, KEY));
    core::jsonSet(e, "m", "");
    core::jsonSet(e, "oc", 7);
    core::jsonSet(e, "s", 0);
    core::jsonSet(e, "t", core::UnixNow());
    return core::writeCompactJson(e);
}

// Records what goes to a client socket and drops what the other two senders get, so a push routed
// another way leaves frames empty and the wait in the test runs out.
class Sink : public devices::IFrameReplySink
{
public:
    void sendToControllerLine(int, devices::ByteSpan) override {}
    void sendToClientSocket(int, uint32_t, devices::ByteSpan bytes) override
    {
        // The bytes are copied because a span does not own them.
        frames.emplace_back(bytes.begin(), bytes.end());
    }
    void sendToDevice(const std::string &, const std::string &, std::string_view) override {}
    std::vector<std::vector<uint8_t>> frames;
};

// The hooks capture this, so the object must stay at one address; the test keeps it in a
// unique_ptr. Members are built from top to bottom, and sender refers to buffers and sink, so
// those two must be declared before it.
struct CentreSide
{
    core::SharedTables tables;
    devices::FrameReplyBuffers buffers;
    Sink sink;
    devices::FrameSender sender{buffers, sink};
    std::vector<std::string> online;
    // One entry per device-control call: the command, a blank and the inner text.
    std::vector<std::string> devCtrl;
    testsupport::TempDir dir;
    std::unique_ptr<messaging::CloudCommandLink> link;
    std::unique_ptr<messaging::OrderPush> push;

    CentreSide(const Broker &b, const std::string &queue, const std::string &reply)
    {
        core::TShopConfig &shop = tables.ShopConfigTable[0];
        shop.SignKey = KEY;
        shop.MqHost = b.host;
        shop.MqLogin = b.user;
        shop.MqPassword = b.password;
        shop.MqQueue = queue;
        shop.MqReply0 = reply;
        // The device sits at index 1001, so the count is set one past it. Its Id 501 and Sn
        // 0x12345601 must agree with reader_id and reader_sn in the order; reader_sn is the Sn
        // written as hex digits.
        tables.DeviceCount = 1002;
        core::TMachRec &dev = tables.MachTable[1001];
        dev.ReaderNo = "R1";
        dev.Id = 501;
        dev.Sn = 0x12345601;
        dev.Channel = 10;
        dev.ReplyAddr = "0000002A";
        dev.LastSeen = core::NowDateTime();

        messaging::CloudLinkHooks hooks;
        // Stands in for the device-control API: it notes the request and answers with s 0.
        hooks.devCtrlRequest = [this](const std::string &command, const std::string &inner) {
            devCtrl.push_back(command + " " + inner);
            return std::string("{\"s\":0}");
        };
        messaging::StompTimings timings;
        timings.connectTimeoutMs = 2000;
        link = std::make_unique<messaging::CloudCommandLink>(tables, dir.path(), hooks, timings);
        link->setPort(b.port);
        messaging::OrderPushHooks pushHooks;
        // Link and push need each other. The link is made first, this hook leads from the push to
        // the link, and setOrderPush closes the circle. The lambda reads link when it is called,
        // not when it is made.
        pushHooks.reportDevCtrlResult = [this](int32_t kind, int32_t org, int32_t dev, int32_t reader, int32_t goods,
                                               const std::string &serial, const std::string &orderNo, int16_t result,
                                               std::function<void()> settled) {
            link->ReportDevCtrlResult(kind, org, dev, reader, goods, serial, orderNo, result, std::move(settled));
        };
        push = std::make_unique<messaging::OrderPush>(tables, buffers, sender, &online, pushHooks);
        link->setOrderPush(push.get());
    }
};

std::string uniqueName(const std::string &stem)
{
    // Seeded once per process. Fresh names keep a run from picking up messages that an earlier run
    // left in a queue.
    static std::mt19937 rng(std::random_device{}());
    return stem + std::to_string(rng());
}

} // namespace

TEST(CloudLinkRabbit, SignedOrderIsAcknowledgedPushedAndReported)
{
    const Broker b = broker();
    if (b.port == 0)
        GTEST_SKIP() << "no RabbitMQ facts";
    const std::string queue = uniqueName("ORG7_DEV1_QUEUE_");
    const std::string reply = uniqueName("REPLY_");
    auto centre = std::make_unique<CentreSide>(b, queue, reply);
    centre->link->StartCloudLink(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return centre->link->CloudConnected(); }, 10000));

    messaging::StompClient cloud;
    messaging::StompConnectOptions login;
    login.login = b.user;
    login.passcode = b.password;
    ASSERT_TRUE(cloud.connect(b.host, b.port, login));
    // The cloud listens on the reply queue before it sends the order. With Auto the broker expects
    // no ACK frame for what it delivers here.
    ASSERT_TRUE(cloud.subscribe("/queue/" + reply, "r", messaging::StompAck::Auto));
    const std::string inner = "{\"card_num\":\"\",\"dev_id\":1,\"goods_id\":3,\"order_sn\":\"20261219120000123456\","
                              "\"org_id\":7,\"reader_id\":501,\"reader_sn\":\"12345601\",\"signal_qty\":4,"
                              "\"remark\":\"扫码 投币\"}";
    // A forged envelope first: acknowledged on the queue, never carried out.
    std::string forged = signedEnvelope("DevCtrlOrderPush", inner);
    // The search finds the start of "k":" and adding 5 skips those five characters, so the first
    // four characters of the signature are overwritten. The length stays the same and the JSON
    // stays well formed; only the signature no longer fits d.
    forged.replace(forged.find("\"k\":\"") + 5, 4, "ffff");
    ASSERT_TRUE(cloud.send("/queue/" + queue, forged, {}, 3000));
    ASSERT_TRUE(cloud.send("/queue/" + queue, signedEnvelope("DevCtrlOrderPush", inner), {}, 3000));

    ASSERT_TRUE(testsupport::waitFor([&] { return centre->sink.frames.size() == 1; }, 10000));
    EXPECT_EQ(centre->sink.frames[0][26], 3);
    EXPECT_EQ(centre->sink.frames[0][27], 7);
    // Byte 35 has the value of signal_qty in the order, 4.
    EXPECT_EQ(centre->sink.frames[0][35], 4);

    // The acknowledgement (result 2) on the reply queue, signed, its d in code page 936.
    std::optional<messaging::StompFrame> ack;
    // Between receives the Qt events are run so that the centre's side can go on working. Fifty
    // passes of up to 100 ms give about 5 s.
    for (int i = 0; i < 50 && !ack; ++i) {
        QCoreApplication::processEvents();
        ack = cloud.receive(100);
    }
    ASSERT_TRUE(ack);
    std::optional<core::Json> envelope = core::parseJson(ack->body);
    ASSERT_TRUE(envelope);
    const std::string d = core::jsonValueText(*core::jsonGet(*envelope, "d"));
    EXPECT_EQ(core::jsonValueText(*core::jsonGet(*envelope, "k")), core::SignCloudRequestKey(d, KEY));
    // Undoes the packing in reverse: Base64, then code page 936 to UTF-8, then the JSON parser.
    std::optional<core::Json> ackInner = core::parseJson(lang::gbkToUtf8(core::Base64Decode(d)));
    ASSERT_TRUE(ackInner);
    EXPECT_EQ(core::jsonValueText(*core::jsonGet(*ackInner, "result")), "2");
    EXPECT_EQ(core::jsonValueText(*core::jsonGet(*ackInner, "order_sn")), "20261219120000123456");

    // The device reports it done: result 3 through the device-control API.
    centre->push->ReportOrderResult("20261219120000123456", "12345601", 0x01E240, 0);
    // No wait is needed, as the hook has been called by the time ReportOrderResult returns.
    ASSERT_EQ(centre->devCtrl.size(), 1u);
    EXPECT_NE(centre->devCtrl[0].find("\"v_result\":3"), std::string::npos);

    centre->link->StopCloudLink();
    EXPECT_FALSE(cloud.receive(300)); // nothing else was answered (the forged order got nothing)
}
