// The send routines: routing by channel code through a fake sink, the bytes sent, failures.
#include "devices/frame_send.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/log.h"
#include "devices/channel_code.h"
#include "devices/frame_ring.h"
#include "frame_test_util.h"

using devicestest::bytes;
using devicestest::spaced;
using namespace devices;

namespace {

// sendToDevice receives the frame as hex text without spaces, while spaced puts a blank between
// bytes, so the expected text has to be joined before the two are compared.
std::string unspaced(const std::string &text)
{
    std::string out;
    for (const char c : text)
        if (c != ' ')
            out.push_back(c);
    return out;
}

// One entry serves all three links, and fields a link does not use stay 0 or empty. FakeSink fills
// it by position, so the order of the fields must match its push_back calls.
struct SentCall
{
    std::string link; // "line", "socket", "device"
    int number = 0;   // line or server
    uint32_t handle = 0;
    std::string kind;
    std::string addr;
    std::vector<uint8_t> bytes;
    std::string hex;
};

// Stands in for the real links and records what would be sent. The bytes are copied into the
// entry, so a later send from the same buffer does not change an earlier entry. A failing sink
// throws before it records.
class FakeSink : public IFrameReplySink
{
public:
    void sendToControllerLine(int line, ByteSpan data) override
    {
        maybeThrow();
        calls.push_back({"line", line, 0, "", "", {data.begin(), data.end()}, ""});
    }
    void sendToClientSocket(int server, uint32_t handle, ByteSpan data) override
    {
        maybeThrow();
        calls.push_back({"socket", server, handle, "", "", {data.begin(), data.end()}, ""});
    }
    void sendToDevice(const std::string &frameHex, const std::string &idHex, std::string_view kind) override
    {
        maybeThrow();
        calls.push_back({"device", 0, 0, std::string(kind), idHex, {}, frameHex});
    }

    std::vector<SentCall> calls;
    bool failing = false;

private:
    void maybeThrow() const
    {
        if (failing)
            throw std::runtime_error("socket gone");
    }
};

class FrameSend : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The logger is shared between tests, so lines left by an earlier one would spoil the
        // counts below.
        core::logger().clear();
        const auto raw = bytes(devicestest::WORKED_V2 + " 00 0A 01 00 78 56 34 12");
        request = *FrameQueue72::fromBytes(raw);
        // Gives V2Reply the request's tail, and with it the reply address 0x12345678 that the
        // tests expect. StartV3Reply and StartQYReply build on V2Reply, so this has to come before
        // them.
        PrepareV2Reply(*buffers, request);
    }

    std::vector<core::LogLine> logLines() const { return core::logger().lines(); }

    std::unique_ptr<FrameReplyBuffers> buffers = std::make_unique<FrameReplyBuffers>();
    FakeSink sink;
    // sender is built from buffers and sink, so both must be declared above it. Members are
    // initialised in the order of declaration.
    FrameSender sender{*buffers, sink};
    FrameQueue72 request;
};

struct RouteCase
{
    uint8_t channel;
    const char *link; // empty: nothing sent
    int number;
    const char *kind;
};

} // namespace

TEST_F(FrameSend, V2ReplyIsRoutedByChannelCode)
{
    const RouteCase cases[] = {
        {0, "", 0, ""},        {1, "", 0, ""},
        {4, "", 0, ""},        {5, "line", 1, ""},
        {8, "line", 4, ""},    {9, "device", 0, "DATA2"},
        {10, "socket", 2, ""}, {11, "device", 0, "DATA1"},
        {12, "", 0, ""},       {255, "", 0, ""},
    };
    const std::string expectedFrame = spaced(bytes(devicestest::WORKED_V2_REPLY));
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.channel));
        sink.calls.clear();
        sender.Send_Frame_V2(1001, 4, false, c.channel);
        if (std::string(c.link).empty()) {
            EXPECT_TRUE(sink.calls.empty());
            continue;
        }
        ASSERT_EQ(sink.calls.size(), 1u);
        const auto &call = sink.calls[0];
        EXPECT_EQ(call.link, c.link);
        EXPECT_EQ(call.number, c.number);
        if (call.link == "device") {
            EXPECT_EQ(call.kind, c.kind);
            EXPECT_EQ(call.addr, "12345678");
            EXPECT_EQ(call.hex, unspaced(expectedFrame));
        } else {
            EXPECT_EQ(spaced(call.bytes), expectedFrame);
            if (call.link == "socket") {
                EXPECT_EQ(call.handle, 0x12345678u);
            }
        }
    }
    // A channel without a route is skipped silently; it is not logged as a failure.
    EXPECT_TRUE(logLines().empty());
}

TEST_F(FrameSend, V2ReplyGetsItsCrcStampedInTheBuffer)
{
    // Clears the CRC in bytes 60..63, so the match below can only come from the send routine
    // stamping it again. The first three arguments differ from those in the routing test, yet the
    // frame bytes are the same.
    buffers->V2Reply.frame.fill(60, 4, 0);
    sender.Send_Frame_V2(-1, 0, true, 10);
    EXPECT_EQ(spaced(buffers->V2Reply.frame.bytes), spaced(bytes(devicestest::WORKED_V2_REPLY)));
}

// Channel 11 carries only the V2 reply and the V2 push. The long replies and both Uxa routines
// drop it just like the unknown code 12.
TEST_F(FrameSend, LongRepliesHaveNoRouteOnChannel11)
{
    StartV3Reply(*buffers);
    StartV3bReply(*buffers, request);
    StartQYReply(*buffers);
    for (uint8_t channel : {uint8_t(11), uint8_t(12), uint8_t(1)}) {
        sink.calls.clear();
        sender.Send_Frame_V3(channel);
        sender.Send_Frame_V3b(channel);
        sender.Send_Frame_QY("12345678", 16, channel);
        sender.Send_Frame_Uxa(channel);
        sender.Push_Frame_Uxa(channel);
        EXPECT_TRUE(sink.calls.empty()) << int(channel);
    }
}

TEST_F(FrameSend, V3ReplySendsAll290BytesToTheRecordsAddress)
{
    StartV3Reply(*buffers);
    sender.Send_Frame_V3(10);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].bytes.size(), 290u);
    EXPECT_EQ(sink.calls[0].handle, 0x12345678u);
    EXPECT_EQ(sink.calls[0].bytes[2], 201);
    EXPECT_TRUE(CheckCrcTail(sink.calls[0].bytes, 290));

    sender.Send_Frame_V3(9);
    ASSERT_EQ(sink.calls.size(), 2u);
    // The device link takes two hex digits for each byte, so 290 bytes become 580 characters.
    EXPECT_EQ(sink.calls[1].hex.size(), 580u);
    EXPECT_EQ(sink.calls[1].kind, "DATA2");
}

TEST_F(FrameSend, V3bReplySends285Bytes)
{
    StartV3bReply(*buffers, request);
    sender.Send_Frame_V3b(6);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].link, "line");
    EXPECT_EQ(sink.calls[0].number, 2);
    EXPECT_EQ(sink.calls[0].bytes.size(), 285u);
    EXPECT_TRUE(CheckCrcTail(sink.calls[0].bytes, 285));
}

// This routine takes the address as eight hex digits from its caller. For a socket the text is
// turned into a number, so 0000ABCD becomes 0xABCD, while the device link gets it exactly as
// written, lower case included.
TEST_F(FrameSend, QyReplySends40PlusNBytesToTheGivenAddress)
{
    StartQYReply(*buffers);
    buffers->QYReply.setHeadFrom(buffers->V2Reply.frame, 2048);
    sender.Send_Frame_QY("0000ABCD", 2048, 10);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].bytes.size(), 2088u);
    EXPECT_EQ(sink.calls[0].handle, 0xABCDu);
    EXPECT_EQ(sink.calls[0].bytes[2], 191);
    EXPECT_TRUE(CheckCrcTail(sink.calls[0].bytes, 2088));

    sender.Send_Frame_QY("0000abcd", 0, 9);
    ASSERT_EQ(sink.calls.size(), 2u);
    // The n passed to the send sets the size, whatever the head was built for: 40 + 0 bytes make
    // 80 hex digits.
    EXPECT_EQ(sink.calls[1].hex.size(), 80u);
    EXPECT_EQ(sink.calls[1].addr, "0000abcd");
}

// The three calls fail on a block over 2048, an address of seven digits and an address with a
// character that is not hex. Each leaves one log line and throws nothing, so the caller gets no
// other sign that the reply was not sent.
TEST_F(FrameSend, QyReplyRefusesOversizeBlocksAndBadAddresses)
{
    StartQYReply(*buffers);
    const auto before = buffers->QYReply.bytes;
    sender.Send_Frame_QY("12345678", 2049, 10);
    sender.Send_Frame_QY("1234567", 16, 10);
    sender.Send_Frame_QY("1234567G", 16, 10);
    EXPECT_TRUE(sink.calls.empty());
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto &line : lines) {
        EXPECT_EQ(line.kind, core::LogKind::Data);
        EXPECT_EQ(line.text.rfind("Send_Frame_QY ", 0), 0u) << line.text;
    }
    // Bytes 0..35 are everything in front of the block data, so a refused call has not altered the
    // head.
    EXPECT_EQ(std::vector<uint8_t>(before.begin(), before.begin() + 36),
              std::vector<uint8_t>(buffers->QYReply.bytes.begin(), buffers->QYReply.bytes.begin() + 36));
}

TEST_F(FrameSend, UxaFramesUseKindUxaOnChannel9)
{
    PrepareUxaReply(*buffers, request);
    sender.Send_Frame_Uxa(9);
    buffers->UxaPush.frame.setPushHead(0xEE, 0x01020304);
    // A push answers no request, so its reply address has to be set by hand before sending.
    buffers->UxaPush.tail.setReplyAddr(0xCAFEF00D);
    sender.Push_Frame_Uxa(9);
    sender.Push_Frame_Uxa(10);
    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[0].kind, "UXA");
    EXPECT_EQ(sink.calls[0].addr, "12345678");
    // Two digits stand for one byte, so byte 28 starts at character 56.
    EXPECT_EQ(sink.calls[0].hex.substr(56, 2), "01"); // byte 28: result 1
    EXPECT_EQ(sink.calls[1].kind, "UXA");
    EXPECT_EQ(sink.calls[1].addr, "CAFEF00D");
    EXPECT_EQ(sink.calls[2].handle, 0xCAFEF00Du);
    EXPECT_TRUE(CheckCrcTail(sink.calls[2].bytes, 64));
}

TEST_F(FrameSend, V2PushRoutesLikeTheReply)
{
    buffers->V2Push.frame.setPushHead(0xEC, 0x0A0B0C0D, 9);
    buffers->V2Push.tail.setReplyAddr(0x01020304);
    sender.Push_Frame_V2(11);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].kind, "DATA1");
    EXPECT_EQ(sink.calls[0].addr, "01020304");
    // The push with zlib's CRC.
    EXPECT_EQ(sink.calls[0].hex.substr(120), "7DE41A18");
}

// Channels 10, 9 and 5 reach the socket, device and line method of the sink, so a throw from each
// link is covered. An exception must not leave a send routine; it ends as one Data line holding
// the exception's text.
TEST_F(FrameSend, LinkFailureIsLoggedAndSwallowed)
{
    sink.failing = true;
    StartV3Reply(*buffers);
    StartV3bReply(*buffers, request);
    PrepareUxaReply(*buffers, request);
    EXPECT_NO_THROW(sender.Send_Frame_V2(1001, 4, false, 10));
    EXPECT_NO_THROW(sender.Send_Frame_V3(9));
    EXPECT_NO_THROW(sender.Send_Frame_V3b(5));
    EXPECT_NO_THROW(sender.Send_Frame_Uxa(9));
    EXPECT_NO_THROW(sender.Push_Frame_V2(11));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 5u);
    const char *expected[] = {"Send_Frame_V2 socket gone", "Send_Frame_V3 socket gone", "Send_Frame_V3 socket gone",
                              "Send_Frame_Uxa socket gone", "Push_Frame_V2 socket gone"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i].text, expected[i]);
        EXPECT_EQ(lines[i].kind, core::LogKind::Data);
    }
}

TEST(FrameReply, StartsFromTheRequestWithTheReplyHead)
{
    auto buffers = std::make_unique<FrameReplyBuffers>();
    const auto raw = bytes(devicestest::WORKED_V2 + " 00 09 01 44 0D F0 FE CA");
    const auto request = *FrameQueue72::fromBytes(raw);

    PrepareV2Reply(*buffers, request);
    buffers->V2Reply.frame.stampCrc();
    EXPECT_EQ(spaced(buffers->V2Reply.frame.bytes), spaced(bytes(devicestest::WORKED_V2_REPLY)));
    EXPECT_EQ(spaced(buffers->V2Reply.tail.bytes), "00 09 01 44 0D F0 FE CA");

    // The long buffers keep the bytes an earlier reply left past byte 63.
    buffers->V3Reply.frame.fill(64, 200, 0x5A);
    StartV3Reply(*buffers);
    EXPECT_EQ(buffers->V3Reply.frame.bytes[2], 201);
    // The first 64 bytes come from V2Reply, including its CRC in 60..63, which is plain data
    // inside the longer frame.
    EXPECT_EQ(buffers->V3Reply.frame.bytes[63], buffers->V2Reply.frame.bytes[63]);
    EXPECT_EQ(buffers->V3Reply.frame.bytes[64], 0x5A);
    EXPECT_EQ(buffers->V3Reply.tail.replyAddrText(), "CAFEF00D");

    // This one starts from the request, so the head is turned round: the requesting device becomes
    // the destination, the source is 0 and the flags are 0x02. Byte 2 keeps 0x40, unlike the 201
    // of V3.
    StartV3bReply(*buffers, request);
    EXPECT_EQ(buffers->V3bReply.frame.bytes[2], 0x40);
    EXPECT_EQ(buffers->V3bReply.frame.sourceId(), 0u);
    EXPECT_EQ(buffers->V3bReply.frame.destId(), 0x12345678u);
    EXPECT_EQ(buffers->V3bReply.frame.flags(), 0x02);
    EXPECT_EQ(buffers->V3bReply.tail.replyAddrText(), "CAFEF00D");

    StartQYReply(*buffers);
    // The whole 72-byte record is copied, so the tail ends up in bytes 64..71, inside the block
    // data that begins at byte 36. Block data must therefore be written after this call.
    EXPECT_EQ(spaced(std::span(buffers->QYReply.bytes).first(72)), spaced(buffers->V2Reply.toBytes()));

    PrepareUxaReply(*buffers, request);
    // A Uxa reply starts with result 1, and it goes out that way unless the handler sets another
    // value.
    EXPECT_EQ(buffers->UxaWork.frame.result(), 1);
    EXPECT_EQ(buffers->UxaWork.frame.destId(), 0x12345678u);
    EXPECT_EQ(buffers->UxaWork.frame.flags(), 0x02);
}

// Codes 1..4 are named COM_n and 5..8 are named TCP_ with code - 4, so 8 is TCP_4. An unknown code
// still gets a name with its number in it, such as UN-255.
TEST(ChannelName, NamesEveryCode)
{
    struct Case
    {
        int code;
        const char *name;
    } cases[] = {
        {1, "COM_1"},     {4, "COM_4"},      {5, "TCP_1"},  {8, "TCP_4"}, {9, "TCP_WIFI"},
        {10, "TCP_GPRS"}, {11, "MQTT_GPRS"}, {12, "UN-12"}, {0, "UN-0"},  {255, "UN-255"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChannelName(c.code), c.name) << c.code;
}
