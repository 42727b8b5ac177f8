// The packet codec, one table per direction. Decode rows give the bytes (many captured
// from mosquitto_pub and mosquitto_sub of mosquitto 2.0.11) and what each protocol level
// makes of them; one body runs every row at both levels. Every truncation of every valid
// row is generated: each prefix of the packet is Incomplete for the framer, and each
// shortened body is Malformed unless the row names the cut as still valid. Encode rows
// give the packet and the bytes a real peer sends for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <vector>

#include "messaging/mqtt_codec.h"
#include "messaging/mqtt_framer.h"
#include "support/test_support.h"

using namespace messaging::mqtt;
using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace {

// Both decode tests loop over this list and take the row's v31 column for V31 and its v311 column
// for anything else, so a further level added here would be judged by the 3.1.1 column.
const ProtocolLevel LEVELS[] = {ProtocolLevel::V31, ProtocolLevel::V311};

const char *levelName(ProtocolLevel level)
{
    return level == ProtocolLevel::V31 ? "3.1" : "3.1.1";
}

// Flattens a packet to one line of text, so the tests compare packets as strings and a failure
// prints both sides in readable form. A comparison sees just what is printed here: a field added
// to a packet struct goes unchecked until its operator below prints it.
std::string describe(const Packet &packet)
{
    // std::visit needs a call for each alternative of Packet, so an alternative that no overload
    // takes stops the build here. PacketIdOnly and EmptyPacket stand for several packet types each
    // and therefore print their type name; without it a PUBACK and a PUBREC with the same id would
    // compare equal.
    struct Visitor
    {
        // A reference, so the const operators can still write and the text ends up in the stream
        // of describe().
        std::ostringstream &out;
        void operator()(const Connect &p) const
        {
            out << "CONNECT level=" << int(p.level) << " id=" << p.clientId << " clean=" << p.cleanSession
                << " ka=" << p.keepAlive;
            // The optional parts are printed only when present. That keeps an absent field apart
            // from an empty one: an empty user name gives " user=", a missing one gives nothing.
            if (p.will)
                out << " will=" << p.will->topic << "/" << p.will->message << "/q" << int(p.will->qos) << "/r"
                    << p.will->retain;
            if (p.userName)
                out << " user=" << *p.userName;
            if (p.password)
                out << " password=" << *p.password;
        }
        void operator()(const Connack &p) const
        {
            out << "CONNACK present=" << p.sessionPresent << " code=" << int(p.code);
        }
        void operator()(const Publish &p) const
        {
            // The payload is shown as hex since it may hold any bytes, including zeros and control
            // characters that would be lost or misread in a failure message.
            out << "PUBLISH " << p.topic << " q" << int(p.qos) << " r" << p.retain << " d" << p.dup << " id"
                << p.packetId << " [" << toSpacedHex(p.payload) << "]";
        }
        void operator()(const PacketIdOnly &p) const { out << packetTypeName(p.type) << " id" << p.packetId; }
        void operator()(const Subscribe &p) const
        {
            out << "SUBSCRIBE id" << p.packetId;
            for (const TopicRequest &t : p.topics)
                out << " " << t.filter << "@" << int(t.qos);
        }
        void operator()(const Suback &p) const
        {
            out << "SUBACK id" << p.packetId;
            // The cast matters: a uint8_t goes into a stream as a character, so 0x80 would come
            // out as a raw byte instead of 128.
            for (uint8_t code : p.returnCodes)
                out << " " << int(code);
        }
        void operator()(const Unsubscribe &p) const
        {
            out << "UNSUBSCRIBE id" << p.packetId;
            for (const std::string &f : p.filters)
                out << " " << f;
        }
        void operator()(const EmptyPacket &p) const { out << packetTypeName(p.type); }
    };
    std::ostringstream out;
    std::visit(Visitor{out}, packet);
    return out.str();
}

// What a level makes of a row's bytes.
struct Expect
{
    // Status and packet go together: ok() sets both, and the failure constants and decodeBytes()
    // leave the packet empty for any status but Ok. The tests rely on this when they compare the
    // packet only if both sides have one.
    DecodeStatus status = DecodeStatus::Malformed;
    std::optional<Packet> packet;
};

// Takes the variant, so a row can pass any packet struct directly. The argument is a copy, which
// lets one constant such as dev1 fill both columns.
Expect ok(Packet packet)
{
    return Expect{DecodeStatus::Ok, std::move(packet)};
}
const Expect MALFORMED{DecodeStatus::Malformed, std::nullopt};
// Expected when the protocol name is known but the level byte does not belong to it, such as MQTT
// with 5 or MQIsdp with 4. A name that is not known at all is MALFORMED.
const Expect UNSUPPORTED{DecodeStatus::UnsupportedProtocol, std::nullopt};

// One packet with its fixed header in hex, and a result for each level. The cut fields count body
// bytes without the header and matter only to the truncation test. Their defaults mean that no
// shorter body decodes, so a row names them only where a field may be missing or repeated.
struct DecodeRow
{
    const char *name;
    const char *hex;
    Expect v31;
    Expect v311;
    // Body lengths shorter than the row's that still decode (fields that may end early).
    std::vector<size_t> validCuts = {};
    // Body lengths from this one on decode too (a payload that may be shorter).
    size_t validFrom = SIZE_MAX;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecodeRow. Without it a failing row would be printed as a dump of the struct's bytes.
void PrintTo(const DecodeRow &row, std::ostream *out)
{
    *out << row.name;
}

// Hands back a copy of its argument unchanged. It fills one column, so a row that uses it still
// gives an expectation for each level.
Expect both(const Expect &expect)
{
    return expect;
}

// A CONNECT with neither will nor login; withWill() and withLogin() add those. The level is stored
// in the packet itself, as the real packet carries it.
Connect connect(ProtocolLevel level, std::string id, bool clean, uint16_t keepAlive)
{
    Connect packet;
    packet.level = level;
    packet.clientId = std::move(id);
    packet.cleanSession = clean;
    packet.keepAlive = keepAlive;
    return packet;
}

// Works on its own copy and returns it, so the calls nest and a packet built earlier stays as it
// was.
Connect withWill(Connect packet, std::string topic, std::string message, Qos qos, bool retain)
{
    packet.will = Will{std::move(topic), std::move(message), qos, retain};
    return packet;
}

// std::nullopt leaves a field out of the packet, while an empty string makes it present with
// length 0.
Connect withLogin(Connect packet, std::optional<std::string> user, std::optional<std::string> password)
{
    packet.userName = std::move(user);
    packet.password = std::move(password);
    return packet;
}

// The order differs from the struct: here the id comes before retain and dup so that those two can
// be defaulted, while Publish lists it last. QoS 0 rows that are decoded give id 0, because such a
// packet has no id field to read.
Publish publish(std::string topic, std::string payload, Qos qos, uint16_t id, bool retain = false, bool dup = false)
{
    return Publish{std::move(topic), std::move(payload), qos, retain, dup, id};
}

// mosquitto_pub -V mqttv31 -i dev1 -u admin -P kovan592 --will-topic GROUP/DVES
// --will-payload bye --will-qos 2 -k 10 -t a/b -m hi -q 1
const char *CONNECT_31_MOSQUITTO = "10 34 00 06 4D 51 49 73 64 70 03 D6 00 0A 00 04 64 65 76 31 00 0A 47 52 4F 55 50 "
                                   "2F 44 56 45 53 00 03 62 79 65 00 05 61 64 6D 69 6E 00 08 6B 6F 76 61 6E 35 39 32";
// The PUBLISH of the same command. 0x32 is type 3 with flags 0010, QoS 1. The length 9 is 2 + 3
// bytes for the topic a/b, 2 for the packet id and 2 for the payload "hi".
const char *PUBLISH_31_MOSQUITTO = "32 09 00 03 61 2F 62 00 01 68 69";
// mosquitto_pub -V mqttv311 -i c2 --will-topic w --will-payload x --will-retain -k 60 -t t
// -m hello -q 2 -r
const char *CONNECT_311_MOSQUITTO = "10 14 00 04 4D 51 54 54 04 26 00 3C 00 02 63 32 00 01 77 00 01 78";
// 0x35 is type 3 with flags 0101: DUP off, QoS bits 10 for QoS 2, retain on. The length 10 is 3
// topic bytes, 2 id bytes and 5 of payload.
const char *PUBLISH_311_MOSQUITTO = "35 0A 00 01 74 00 01 68 65 6C 6C 6F";
// Carries id 1, as the QoS 2 PUBLISH above does. The low four bits of 0x62 are 0010, the value
// 3.1.1 fixes for PUBREL.
const char *PUBREL_MOSQUITTO = "62 02 00 01";
// mosquitto_sub -V mqttv311 -i s1 -t a/+ -t 'b/#' -q 1 -c
const char *CONNECT_311_SUB_MOSQUITTO = "10 0E 00 04 4D 51 54 54 04 00 00 3C 00 02 73 31";
// The length 14 is 2 bytes of packet id and two entries of 6: a 2-byte length, a 3-byte filter and
// the QoS byte.
const char *SUBSCRIBE_MOSQUITTO = "82 0E 00 01 00 03 61 2F 2B 01 00 03 62 2F 23 01";

// Builds the table that both decode tests run. A row with an Ok column is also cut at every body
// length, so a new row whose last field may be missing, shorter or repeated has to list the cuts
// that remain valid.
std::vector<DecodeRow> decodeRows()
{
    // Flags D6 are 1101 0110: user name, password, will QoS 2, will and clean session. The body
    // has 52 bytes: 12 up to the keep alive, 6 for the client id, 12 for the will topic and 5 for
    // the message, which makes 35; the user name takes it to 42 and the password to 52. The valid
    // cuts of its row are the ends of the will message and of the user name.
    const Connect dev1 =
        withLogin(withWill(connect(ProtocolLevel::V31, "dev1", true, 10), "GROUP/DVES", "bye", Qos::ExactlyOnce, false),
                  "admin", "kovan592");
    // Flags 26 are 0010 0110: will retain, will and clean session, with will QoS 0. Its row has no
    // valid cuts, as a 3.1.1 packet must hold each field its flags announce.
    const Connect c2 = withWill(connect(ProtocolLevel::V311, "c2", true, 60), "w", "x", Qos::AtMostOnce, true);
    const Connect s1 = connect(ProtocolLevel::V311, "s1", false, 60);
    // What two 3.1 rows decode to although their flags say more: 03 sets the reserved bit, and 82
    // announces a user name that is not there. The expected packet has no user name, not an empty
    // one.
    const Connect a31 = connect(ProtocolLevel::V31, "a", true, 60);
    // The columns differ mostly on the fixed-header flags, which 3.1 ignores and 3.1.1 checks: 21
    // 02 00 00 is a good CONNACK for one and Malformed for the other. Cut numbers are body
    // lengths. The first PUBLISH row has 5 topic bytes and 2 id bytes, so it decodes from 7 on;
    // the second has 3 + 2 = 5. SUBSCRIBE may end after its first entry at 2 + 6 = 8, and SUBACK
    // after its first code at 2 + 1 = 3.
    return {
        // CONNECT carries its own level, so both columns agree.
        {"CONNECT 3.1 with will and login (mosquitto_pub)",
         CONNECT_31_MOSQUITTO,
         ok(dev1),
         ok(dev1),
         // 3.1 lets the user name and password fields be left out at the end.
         {35, 42}},
        {"CONNECT 3.1.1 with retained will (mosquitto_pub)", CONNECT_311_MOSQUITTO, ok(c2), ok(c2)},
        {"CONNECT 3.1.1 clean session off (mosquitto_sub)", CONNECT_311_SUB_MOSQUITTO, ok(s1), ok(s1)},
        {"CONNECT 3.1.1 empty client id", "10 0C 00 04 4D 51 54 54 04 02 00 3C 00 00",
         ok(connect(ProtocolLevel::V311, "", true, 60)), ok(connect(ProtocolLevel::V311, "", true, 60))},
        {"CONNECT name MQTT with level 5", "10 0C 00 04 4D 51 54 54 05 02 00 3C 00 00", UNSUPPORTED, UNSUPPORTED},
        {"CONNECT name MQIsdp with level 4", "10 0E 00 06 4D 51 49 73 64 70 04 02 00 3C 00 00", UNSUPPORTED,
         UNSUPPORTED},
        {"CONNECT unknown protocol name", "10 0C 00 04 4D 51 54 58 04 02 00 3C 00 00", MALFORMED, MALFORMED},
        {"CONNECT 3.1.1 reserved flag set", "10 0C 00 04 4D 51 54 54 04 03 00 3C 00 00", MALFORMED, MALFORMED},
        {"CONNECT 3.1 reserved flag ignored", "10 0F 00 06 4D 51 49 73 64 70 03 03 00 3C 00 01 61", ok(a31), ok(a31)},
        {"CONNECT 3.1 user flag without user name", "10 0F 00 06 4D 51 49 73 64 70 03 82 00 3C 00 01 61", ok(a31),
         ok(a31)},
        {"CONNECT 3.1.1 user flag without user name", "10 0D 00 04 4D 51 54 54 04 82 00 3C 00 01 61", MALFORMED,
         MALFORMED},
        {"CONNECT will QoS 3", "10 14 00 04 4D 51 54 54 04 1E 00 3C 00 02 63 32 00 01 77 00 01 78", MALFORMED,
         MALFORMED},
        {"CONNECT 3.1.1 will retain without will", "10 0E 00 04 4D 51 54 54 04 22 00 3C 00 02 63 32", MALFORMED,
         MALFORMED},
        {"CONNECT password without user name", "10 12 00 04 4D 51 54 54 04 42 00 3C 00 02 63 32 00 02 70 77", MALFORMED,
         MALFORMED},
        {"CONNECT will topic with wildcard", "10 14 00 04 4D 51 54 54 04 06 00 3C 00 02 63 32 00 01 23 00 01 78",
         MALFORMED, MALFORMED},
        {"CONNECT client id not UTF-8", "10 0E 00 04 4D 51 54 54 04 02 00 3C 00 02 C0 80", MALFORMED, MALFORMED},
        {"CONNECT trailing byte", "10 0F 00 04 4D 51 54 54 04 02 00 3C 00 02 73 31 00", MALFORMED, MALFORMED},
        {"CONNECT 3.1.1 fixed-header flags set", "11 0E 00 04 4D 51 54 54 04 02 00 3C 00 02 73 31", MALFORMED,
         MALFORMED},

        {"CONNACK accepted", "20 02 00 00", ok(Connack{false, ConnackCode::Accepted}),
         ok(Connack{false, ConnackCode::Accepted})},
        {"CONNACK session present (a reserved byte in 3.1)", "20 02 01 00", ok(Connack{false, ConnackCode::Accepted}),
         ok(Connack{true, ConnackCode::Accepted})},
        {"CONNACK not authorized", "20 02 00 05", ok(Connack{false, ConnackCode::NotAuthorized}),
         ok(Connack{false, ConnackCode::NotAuthorized})},
        {"CONNACK reserved flag bits", "20 02 02 00", ok(Connack{false, ConnackCode::Accepted}), MALFORMED},
        {"CONNACK unknown return code", "20 02 00 06", MALFORMED, MALFORMED},
        {"CONNACK fixed-header flags set", "21 02 00 00", ok(Connack{false, ConnackCode::Accepted}), MALFORMED},

        {"PUBLISH QoS 1 (mosquitto_pub 3.1)",
         PUBLISH_31_MOSQUITTO,
         both(ok(publish("a/b", "hi", Qos::AtLeastOnce, 1))),
         both(ok(publish("a/b", "hi", Qos::AtLeastOnce, 1))),
         {},
         7},
        {"PUBLISH QoS 2 retained (mosquitto_pub 3.1.1)",
         PUBLISH_311_MOSQUITTO,
         ok(publish("t", "hello", Qos::ExactlyOnce, 1, true)),
         ok(publish("t", "hello", Qos::ExactlyOnce, 1, true)),
         {},
         5},
        {"PUBLISH QoS 0 empty payload", "30 03 00 01 74", ok(publish("t", "", Qos::AtMostOnce, 0)),
         ok(publish("t", "", Qos::AtMostOnce, 0))},
        {"PUBLISH QoS 1 resent with DUP", "3A 05 00 01 74 00 07",
         ok(publish("t", "", Qos::AtLeastOnce, 7, false, true)),
         ok(publish("t", "", Qos::AtLeastOnce, 7, false, true))},
        {"PUBLISH QoS 0 with DUP", "38 03 00 01 74", ok(publish("t", "", Qos::AtMostOnce, 0, false, true)), MALFORMED},
        {"PUBLISH QoS 3", "36 05 00 01 74 00 01", MALFORMED, MALFORMED},
        {"PUBLISH packet id 0", "32 05 00 01 74 00 00", MALFORMED, MALFORMED},
        {"PUBLISH topic with +", "30 05 00 03 61 2F 2B", MALFORMED, MALFORMED},
        {"PUBLISH topic with #", "30 05 00 03 61 2F 23", MALFORMED, MALFORMED},
        {"PUBLISH empty topic", "30 02 00 00", MALFORMED, MALFORMED},
        {"PUBLISH topic with U+0000", "30 04 00 02 61 00", MALFORMED, MALFORMED},
        {"PUBLISH topic longer than the packet", "30 03 00 05 74", MALFORMED, MALFORMED},

        {"PUBACK", "40 02 00 01", ok(PacketIdOnly{PacketType::Puback, 1}), ok(PacketIdOnly{PacketType::Puback, 1})},
        {"PUBREC", "50 02 00 02", ok(PacketIdOnly{PacketType::Pubrec, 2}), ok(PacketIdOnly{PacketType::Pubrec, 2})},
        {"PUBREL (mosquitto_pub)", PUBREL_MOSQUITTO, ok(PacketIdOnly{PacketType::Pubrel, 1}),
         ok(PacketIdOnly{PacketType::Pubrel, 1})},
        {"PUBREL without its flags", "60 02 00 03", ok(PacketIdOnly{PacketType::Pubrel, 3}), MALFORMED},
        {"PUBCOMP highest id", "70 02 FF FF", ok(PacketIdOnly{PacketType::Pubcomp, 65535}),
         ok(PacketIdOnly{PacketType::Pubcomp, 65535})},
        {"PUBACK packet id 0", "40 02 00 00", MALFORMED, MALFORMED},
        {"PUBACK with flags", "42 02 00 01", ok(PacketIdOnly{PacketType::Puback, 1}), MALFORMED},
        {"UNSUBACK", "B0 02 00 04", ok(PacketIdOnly{PacketType::Unsuback, 4}),
         ok(PacketIdOnly{PacketType::Unsuback, 4})},

        {"SUBSCRIBE two filters (mosquitto_sub)",
         SUBSCRIBE_MOSQUITTO,
         ok(Subscribe{1, {{"a/+", Qos::AtLeastOnce}, {"b/#", Qos::AtLeastOnce}}}),
         ok(Subscribe{1, {{"a/+", Qos::AtLeastOnce}, {"b/#", Qos::AtLeastOnce}}}),
         {8}},
        {"SUBSCRIBE without its flags", "80 06 00 01 00 01 61 00", ok(Subscribe{1, {{"a", Qos::AtMostOnce}}}),
         MALFORMED},
        {"SUBSCRIBE without filters", "82 02 00 01", MALFORMED, MALFORMED},
        {"SUBSCRIBE QoS 3", "82 06 00 01 00 01 61 03", MALFORMED, MALFORMED},
        {"SUBSCRIBE reserved option bits", "82 06 00 01 00 01 61 04", MALFORMED, MALFORMED},
        {"SUBSCRIBE # not last", "82 0A 00 01 00 05 61 2F 23 2F 62 00", MALFORMED, MALFORMED},
        {"SUBSCRIBE packet id 0", "82 06 00 00 00 01 61 00", MALFORMED, MALFORMED},
        {"SUBSCRIBE empty filter", "82 05 00 01 00 00 00", MALFORMED, MALFORMED},

        {"SUBACK two grants", "90 04 00 01 01 02", ok(Suback{1, {1, 2}}), ok(Suback{1, {1, 2}}), {3}},
        {"SUBACK failure", "90 03 00 01 80", ok(Suback{1, {0x80}}), ok(Suback{1, {0x80}})},
        {"SUBACK QoS 3", "90 03 00 01 03", MALFORMED, MALFORMED},
        {"SUBACK without codes", "90 02 00 01", MALFORMED, MALFORMED},
        {"SUBACK with flags", "91 03 00 01 00", ok(Suback{1, {0}}), MALFORMED},

        {"UNSUBSCRIBE", "A2 05 00 02 00 01 61", ok(Unsubscribe{2, {"a"}}), ok(Unsubscribe{2, {"a"}})},
        {"UNSUBSCRIBE without its flags", "A0 05 00 02 00 01 61", ok(Unsubscribe{2, {"a"}}), MALFORMED},
        {"UNSUBSCRIBE without filters", "A2 02 00 02", MALFORMED, MALFORMED},
        {"UNSUBSCRIBE invalid filter", "A2 07 00 02 00 03 61 23 62", MALFORMED, MALFORMED},

        {"PINGREQ", "C0 00", ok(EmptyPacket{PacketType::Pingreq}), ok(EmptyPacket{PacketType::Pingreq})},
        {"PINGRESP", "D0 00", ok(EmptyPacket{PacketType::Pingresp}), ok(EmptyPacket{PacketType::Pingresp})},
        {"DISCONNECT (mosquitto_pub)", "E0 00", ok(EmptyPacket{PacketType::Disconnect}),
         ok(EmptyPacket{PacketType::Disconnect})},
        {"PINGREQ with flags", "C1 00", ok(EmptyPacket{PacketType::Pingreq}), MALFORMED},
        {"DISCONNECT with flags", "E2 00", ok(EmptyPacket{PacketType::Disconnect}), MALFORMED},
    };
}

// Framer then decoder, as a connection runs them.
Expect decodeBytes(const std::string &bytes, ProtocolLevel level)
{
    const FrameResult frame = splitFrame(bytes);
    // The frame has to use up all the bytes; otherwise a row with something after its packet would
    // pass on the first packet alone. An Incomplete frame is reported as MALFORMED too, since a
    // row is meant to be one whole packet.
    if (frame.status != FrameStatus::Ok || frame.size != bytes.size())
        return MALFORMED;
    Decoded decoded = decodePacket(frame.frame, level);
    // The packet is dropped on failure, so a result with any other status than Ok has none to
    // compare.
    if (decoded.status != DecodeStatus::Ok)
        return Expect{decoded.status, std::nullopt};
    return ok(std::move(decoded.packet));
}

// Holds no state of its own; each TEST_P on it runs once per row and reads the row through
// GetParam().
class MqttCodecDecode : public ::testing::TestWithParam<DecodeRow>
{
};

// GoogleTest wants unique names made of letters, digits and underscores. The index keeps them
// unique where the replaced characters were the only difference: "PUBLISH topic with +" and
// "PUBLISH topic with #" both become PUBLISH_topic_with__.
std::string rowName(const ::testing::TestParamInfo<DecodeRow> &info)
{
    std::string name = std::to_string(info.index) + "_";
    // The cast to unsigned char is needed because isalnum is undefined for negative values, which
    // a plain char above 0x7F can have.
    for (const char *c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

} // namespace

TEST_P(MqttCodecDecode, DecodesAtBothLevels)
{
    const DecodeRow &row = GetParam();
    for (ProtocolLevel level : LEVELS) {
        SCOPED_TRACE(levelName(level));
        const Expect &expected = level == ProtocolLevel::V31 ? row.v31 : row.v311;
        const Expect actual = decodeBytes(fromHex(row.hex), level);
        EXPECT_EQ(actual.status, expected.status);
        // Guards the two dereferences. Nothing slips through: if just one side has a packet, the
        // statuses differ and the check above has already failed.
        if (expected.packet && actual.packet) {
            EXPECT_EQ(describe(*actual.packet), describe(*expected.packet));
        }
    }
}

TEST_P(MqttCodecDecode, EveryTruncationIsIncompleteOrMalformed)
{
    const DecodeRow &row = GetParam();
    const std::string bytes = fromHex(row.hex);
    const FrameResult whole = splitFrame(bytes);
    // Stops the row here because the cuts below work on this frame. It also means that a row
    // belongs in this table only if the framer accepts it; bytes that the framer refuses are
    // tested with the framer.
    ASSERT_EQ(whole.status, FrameStatus::Ok);

    // Each prefix of the stream is a packet still arriving.
    for (size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE("prefix " + std::to_string(size));
        // Rows expected to be Malformed are checked as well, because the framer does not judge
        // what their bodies say. 40 02 00 is Incomplete, and so is the empty prefix.
        EXPECT_EQ(splitFrame(bytes.substr(0, size)).status, FrameStatus::Incomplete);
    }

    // Each shorter body, with the remaining length saying so, is a broken packet.
    for (ProtocolLevel level : LEVELS) {
        const Expect &expected = level == ProtocolLevel::V31 ? row.v31 : row.v311;
        // The cuts of a bad packet prove nothing, since a cut may remove the fault: "CONNECT
        // trailing byte" becomes a good packet one byte shorter. The choice is made per level, so
        // "PUBREL without its flags" is cut at 3.1 only.
        if (expected.status != DecodeStatus::Ok)
            continue;
        // Runs from the empty body to one byte short of the whole; the full length is the other
        // test's case. For packets without a body, such as PINGREQ, the loop does nothing.
        for (size_t cut = 0; cut < whole.frame.body.size(); ++cut) {
            SCOPED_TRACE(std::string(levelName(level)) + " body cut to " + std::to_string(cut));
            // A copy of the frame is shortened and goes straight to the decoder. Sent through the
            // framer, a one-byte CONNACK would be refused there, and the decoder's own handling of
            // short bodies would stay untested.
            Frame shorter = whole.frame;
            shorter.body.resize(cut);
            // For the first PUBLISH row validFrom is 7 and the body has 9 bytes: cuts 7 and 8
            // decode with the payloads "" and "h", while cut 6 ends inside the packet id.
            // SIZE_MAX, the default, is never reached by a cut.
            const bool valid = cut >= row.validFrom ||
                               std::find(row.validCuts.begin(), row.validCuts.end(), cut) != row.validCuts.end();
            EXPECT_EQ(decodePacket(shorter, level).status, valid ? DecodeStatus::Ok : DecodeStatus::Malformed);
        }
    }
}

// Without this line the TEST_P bodies would have no rows to run. A test is then named, for
// example, Rows/MqttCodecDecode.DecodesAtBothLevels/ followed by what rowName() returns.
INSTANTIATE_TEST_SUITE_P(Rows, MqttCodecDecode, ::testing::ValuesIn(decodeRows()), rowName);

namespace {

// A packet and the exact bytes expected for it at one level. There is a single level per row
// because the same packet can be written differently: a CONNACK with session present is 20 02 01
// 00 at 3.1.1 and 20 02 00 00 at 3.1.
struct EncodeRow
{
    const char *name;
    Packet packet;
    ProtocolLevel level;
    // A std::string and not a literal pointer, since the row with the long payload builds its hex
    // at run time.
    std::string hex;
};

std::vector<EncodeRow> encodeRows()
{
    // The same values and byte constants as in decodeRows(), so both directions are held to one
    // capture. If a capture changes, the packets in both functions have to follow.
    const Connect dev1 =
        withLogin(withWill(connect(ProtocolLevel::V31, "dev1", true, 10), "GROUP/DVES", "bye", Qos::ExactlyOnce, false),
                  "admin", "kovan592");
    const Connect c2 = withWill(connect(ProtocolLevel::V311, "c2", true, 60), "w", "x", Qos::AtMostOnce, true);
    const Connect s1 = connect(ProtocolLevel::V311, "s1", false, 60);
    // Long enough for a second length byte. The body is 3 topic bytes + 200 = 203, which is 75 + 1
    // * 128: the first byte is 75 with the continuation bit, CB, and the second is 01.
    const std::string longPayload(200, 'x');
    // Some packets hold more than may be sent, and the bytes show what is dropped: the QoS 0
    // PUBLISH has id 9 and DUP set but goes out as 30 03 00 01 74. The PUBREC id 258 is 0x0102, so
    // swapped id bytes would show.
    return {
        {"CONNECT 3.1 as mosquitto_pub sends it", dev1, ProtocolLevel::V31, CONNECT_31_MOSQUITTO},
        {"CONNECT 3.1.1 as mosquitto_pub sends it", c2, ProtocolLevel::V311, CONNECT_311_MOSQUITTO},
        {"CONNECT 3.1.1 as mosquitto_sub sends it", s1, ProtocolLevel::V311, CONNECT_311_SUB_MOSQUITTO},
        {"CONNACK session present", Connack{true, ConnackCode::Accepted}, ProtocolLevel::V311, "20 02 01 00"},
        {"CONNACK 3.1 has no session present", Connack{true, ConnackCode::Accepted}, ProtocolLevel::V31, "20 02 00 00"},
        {"CONNACK refusal never has session present", Connack{true, ConnackCode::NotAuthorized}, ProtocolLevel::V311,
         "20 02 00 05"},
        {"PUBLISH QoS 1 as mosquitto_pub sends it", publish("a/b", "hi", Qos::AtLeastOnce, 1), ProtocolLevel::V31,
         PUBLISH_31_MOSQUITTO},
        {"PUBLISH QoS 2 retained as mosquitto_pub sends it", publish("t", "hello", Qos::ExactlyOnce, 1, true),
         ProtocolLevel::V311, PUBLISH_311_MOSQUITTO},
        {"PUBLISH QoS 0 drops DUP", publish("t", "", Qos::AtMostOnce, 9, false, true), ProtocolLevel::V311,
         "30 03 00 01 74"},
        {"PUBLISH resent with DUP", publish("t", "", Qos::AtLeastOnce, 7, false, true), ProtocolLevel::V311,
         "3A 05 00 01 74 00 07"},
        {"PUBLISH with two length bytes", publish("t", longPayload, Qos::AtMostOnce, 0), ProtocolLevel::V311,
         toSpacedHex(fromHex("30 CB 01 00 01 74") + longPayload)},
        {"PUBACK", PacketIdOnly{PacketType::Puback, 1}, ProtocolLevel::V311, "40 02 00 01"},
        {"PUBREC", PacketIdOnly{PacketType::Pubrec, 258}, ProtocolLevel::V311, "50 02 01 02"},
        {"PUBREL as mosquitto_pub sends it", PacketIdOnly{PacketType::Pubrel, 1}, ProtocolLevel::V31, PUBREL_MOSQUITTO},
        {"PUBCOMP", PacketIdOnly{PacketType::Pubcomp, 1}, ProtocolLevel::V311, "70 02 00 01"},
        {"UNSUBACK", PacketIdOnly{PacketType::Unsuback, 4}, ProtocolLevel::V311, "B0 02 00 04"},
        {"SUBSCRIBE as mosquitto_sub sends it", Subscribe{1, {{"a/+", Qos::AtLeastOnce}, {"b/#", Qos::AtLeastOnce}}},
         ProtocolLevel::V311, SUBSCRIBE_MOSQUITTO},
        {"SUBACK", Suback{1, {1, 2, 0x80}}, ProtocolLevel::V311, "90 05 00 01 01 02 80"},
        {"UNSUBSCRIBE", Unsubscribe{2, {"a", "b/#"}}, ProtocolLevel::V311, "A2 0A 00 02 00 01 61 00 03 62 2F 23"},
        {"PINGREQ", EmptyPacket{PacketType::Pingreq}, ProtocolLevel::V311, "C0 00"},
        {"PINGRESP", EmptyPacket{PacketType::Pingresp}, ProtocolLevel::V31, "D0 00"},
        {"DISCONNECT as mosquitto_pub sends it", EmptyPacket{PacketType::Disconnect}, ProtocolLevel::V311, "E0 00"},
    };
}

} // namespace

TEST(MqttCodecEncode, WritesWhatRealPeersSend)
{
    for (const EncodeRow &row : encodeRows()) {
        SCOPED_TRACE(row.name);
        const std::string bytes = encodePacket(row.packet, row.level);
        // The row's hex is parsed and written again, so spacing in the table cannot cause a
        // difference.
        EXPECT_EQ(toSpacedHex(bytes), toSpacedHex(fromHex(row.hex)));
        // And the decoder takes back what the encoder wrote.
        const Expect back = decodeBytes(bytes, row.level);
        // The packet is dereferenced below, so a failure has to end the test here; the rows after
        // it are then not run.
        ASSERT_EQ(back.status, DecodeStatus::Ok);
        // A copy, changed below to what the bytes can carry, since the decoder cannot return what
        // was never written.
        Packet expected = row.packet;
        // At QoS 0 there is no packet id on the wire and the encoder clears DUP, so the row with
        // id 9 and DUP reads back as id 0 without DUP.
        if (auto *p = std::get_if<Publish>(&expected); p && p->qos == Qos::AtMostOnce) {
            p->dup = false;
            p->packetId = 0;
        }
        // Session present survives only in an accepted 3.1.1 CONNACK; at 3.1, or with a refusal,
        // the flag reads back as false.
        if (auto *c = std::get_if<Connack>(&expected)) {
            c->sessionPresent =
                c->sessionPresent && row.level == ProtocolLevel::V311 && c->code == ConnackCode::Accepted;
        }
        EXPECT_EQ(describe(*back.packet), describe(expected));
    }
}

TEST(MqttCodecClientId, FollowsTheRulesOfEachLevel)
{
    struct Row
    {
        const char *name;
        ProtocolLevel level;
        std::string id;
        bool clean;
        ConnackCode code;
    };
    // An empty id is accepted only for 3.1.1 with a clean session, as a kept session needs an id
    // to be found again. The limit of 23 characters in 3.1 is not enforced, hence the row with 24.
    const Row rows[] = {
        {"3.1 id of 23 characters (mosquitto_sub's own ids)", ProtocolLevel::V31, std::string(23, 'm'), true,
         ConnackCode::Accepted},
        {"3.1 id of 24 characters (taken, as mosquitto does)", ProtocolLevel::V31, std::string(24, 'm'), true,
         ConnackCode::Accepted},
        {"3.1 empty id", ProtocolLevel::V31, "", true, ConnackCode::IdentifierRejected},
        {"3.1.1 long id", ProtocolLevel::V311, std::string(100, 'm'), false, ConnackCode::Accepted},
        {"3.1.1 empty id with clean session", ProtocolLevel::V311, "", true, ConnackCode::Accepted},
        {"3.1.1 empty id without clean session", ProtocolLevel::V311, "", false, ConnackCode::IdentifierRejected},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The level and the clean flag travel inside the packet. The keep alive is 0 in all rows
        // because it is not under test.
        EXPECT_EQ(checkClientId(connect(row.level, row.id, row.clean, 0)), row.code);
    }
}
