// The framer: one packet or many, split at every byte boundary, and the fixed-header
// rules and size cap checked before the body arrives.
#include <gtest/gtest.h>

#include <vector>

#include "messaging/mqtt_framer.h"
#include "support/test_support.h"

using namespace messaging::mqtt;
using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

// A CONNECT of mosquitto_pub -V mqttv311 -i s1 -c, a SUBSCRIBE of mosquitto_sub, a
// PUBLISH with a 200-byte payload (two length bytes) and a PINGREQ.
std::string sampleStream()
{
    // The packets take 16, 16, 206 and 2 bytes, 240 in all. Between them they cover one and two
    // length bytes and a packet without a body.
    return fromHex("10 0E 00 04 4D 51 54 54 04 00 00 3C 00 02 73 31") +
           fromHex("82 0E 00 01 00 03 61 2F 2B 01 00 03 62 2F 23 01") + fromHex("30 CB 01 00 01 74") +
           std::string(200, 'x') + fromHex("C0 00");
}

// Takes packets until the framer needs more bytes or refuses the stream. The flag is set but never
// cleared, so a caller starts it at false and can check it once after several calls.
std::vector<std::string> drain(MqttFramer &framer, bool &malformed)
{
    std::vector<std::string> packets;
    while (true) {
        FrameResult result = framer.next();
        if (result.status == FrameStatus::Incomplete)
            return packets;
        if (result.status == FrameStatus::Malformed) {
            malformed = true;
            return packets;
        }
        // The first byte and the body are joined without the length bytes, so a type or flag error
        // shows in the comparison as well. A PINGREQ comes out as the single byte C0.
        packets.push_back(std::string(1, static_cast<char>(result.frame.firstByte)) + result.frame.body);
    }
}

} // namespace

// The stream fed in one piece gives the reference, and every other way of feeding it has to yield
// the same packets in the same order.
TEST(MqttFramer, SplitsTheSameStreamAtEveryBoundaryAlike)
{
    const std::string stream = sampleStream();
    MqttFramer whole;
    whole.append(stream);
    bool malformed = false;
    const std::vector<std::string> expected = drain(whole, malformed);
    ASSERT_FALSE(malformed);
    // Fatal, because the next lines index the list.
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(toSpacedHex(expected[3]), "C0");
    EXPECT_EQ(expected[2].size(), 1u + 203u);

    // Both parts hold at least one byte. Cut 34 falls between the two length bytes of the PUBLISH,
    // so the first drain gives two packets and the second gives the rest.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        MqttFramer framer;
        framer.append(stream.substr(0, cut));
        // Drained before the second part is added, which makes the framer keep an unfinished
        // packet across calls to next().
        std::vector<std::string> packets = drain(framer, malformed);
        framer.append(stream.substr(cut));
        for (std::string &packet : drain(framer, malformed))
            packets.push_back(std::move(packet));
        ASSERT_FALSE(malformed);
        EXPECT_EQ(packets, expected);
        EXPECT_EQ(framer.buffered(), 0u);
    }

    MqttFramer byteByByte;
    std::vector<std::string> packets;
    for (char c : stream) {
        // The view covers one char that changes on each turn, so bytes needed later have to be the
        // framer's own copy.
        byteByByte.append(std::string_view(&c, 1));
        for (std::string &packet : drain(byteByByte, malformed))
            packets.push_back(std::move(packet));
    }
    EXPECT_EQ(packets, expected);
}

TEST(MqttFramer, RefusesBadFixedHeaders)
{
    struct Row
    {
        const char *name;
        const char *hex;
        FrameStatus status;
    };
    // A length has at most four bytes, so a fourth one with the continuation bit is refused
    // without waiting for a fifth. Types with a fixed body size are checked from the header too: 0
    // for PINGREQ and DISCONNECT, 2 for PUBACK. C0 80 00 spells length 0 in two bytes and is
    // accepted.
    const Row rows[] = {
        {"reserved type 0", "00 00", FrameStatus::Malformed},
        {"reserved type 15", "F0 00", FrameStatus::Malformed},
        {"five length bytes", "30 FF FF FF FF 01", FrameStatus::Malformed},
        {"four continuation bytes", "30 80 80 80 80", FrameStatus::Malformed},
        {"PINGREQ with a body", "C0 01 00", FrameStatus::Malformed},
        {"DISCONNECT with a body", "E0 02 00 00", FrameStatus::Malformed},
        {"PUBACK of three bytes", "40 03 00 01 00", FrameStatus::Malformed},
        {"CONNACK of one byte", "20 01 00", FrameStatus::Malformed},
        {"UNSUBACK of none", "B0 00", FrameStatus::Malformed},
        {"largest length, far above the cap", "30 FF FF FF 7F", FrameStatus::Malformed},
        {"length not complete", "30 80", FrameStatus::Incomplete},
        {"body not complete", "30 05 00 03 61 2F", FrameStatus::Incomplete},
        {"nothing", "", FrameStatus::Incomplete},
        {"PUBACK", "40 02 00 01", FrameStatus::Ok},
        {"non-minimal length", "C0 80 00", FrameStatus::Ok},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(splitFrame(fromHex(row.hex)).status, row.status);
    }
}

TEST(MqttFramer, SizeCapCountsTheWholePacket)
{
    // 2 header bytes + 8 body bytes.
    const std::string packet = fromHex("30 08 00 01 74 61 62 63 64 65");
    EXPECT_EQ(splitFrame(packet, 10).status, FrameStatus::Ok);
    // The body alone would fit into 9; the two header bytes take the packet over the cap.
    EXPECT_EQ(splitFrame(packet, 9).status, FrameStatus::Malformed);
    // Refused from the header alone, before any body byte is there.
    EXPECT_EQ(splitFrame(packet.substr(0, 2), 9).status, FrameStatus::Malformed);
}

TEST(MqttFramer, StaysMalformedAfterABrokenPacket)
{
    MqttFramer framer(1024);
    // The length is 127 + 127 * 128 + 127 * 16384 = 2097151, far above the cap of 1024.
    framer.append(fromHex("30 FF FF 7F"));
    EXPECT_EQ(framer.next().status, FrameStatus::Malformed);
    EXPECT_EQ(framer.buffered(), 0u);
    // A good PINGREQ no longer helps: after a broken header nothing tells where the next packet
    // starts.
    framer.append(fromHex("C0 00"));
    EXPECT_EQ(framer.next().status, FrameStatus::Malformed);
}

TEST(MqttFramer, ReportsTheSizeTaken)
{
    const FrameResult result = splitFrame(fromHex("40 02 00 07 C0 00"));
    ASSERT_EQ(result.status, FrameStatus::Ok);
    // The input has 6 bytes and the PUBACK takes 4, which tells the caller where the PINGREQ
    // behind it begins.
    EXPECT_EQ(result.size, 4u);
    EXPECT_EQ(result.frame.type(), PacketType::Puback);
    EXPECT_EQ(result.frame.flags(), 0);
    EXPECT_EQ(toSpacedHex(result.frame.body), "00 07");
}
