// The broker case table and its player.
#include "broker_cases.h"

#include <cctype>

#include "mqtt_test_support.h"
#include "support/test_support.h"

using testsupport::fromHex;
using testsupport::toSpacedHex;

namespace brokercases {

namespace mqtt = messaging::mqtt;

namespace {

// The text is either spaced hex or one of the placeholders below, which playRow resolves through
// fill just before sending.
Step send(std::string hex)
{
    return Step{Step::Kind::Send, std::move(hex)};
}
// Expected bytes are not passed through fill, so they have to be real hex and the same at each
// level the row runs at.
Step expect(std::string hex)
{
    return Step{Step::Kind::Expect, std::move(hex)};
}
// These two steps carry no bytes, since playRow looks only at their kind, and the rows can share
// them.
const Step CLOSED{Step::Kind::Closed, {}};
const Step SILENT{Step::Kind::Silent, {}};

// Placeholders of the send steps, filled per level.
const char *LOGIN = "LOGIN";        // the account's login
const char *BAD_LOGIN = "BAD";      // the right user, a wrong password
const char *NO_LOGIN = "ANONYMOUS"; // no user name

// The protocol name and level byte inside CONNECT depend on the level, so the packet can be built
// only when the row is played. That lets one row serve both levels.
std::string fill(const std::string &hex, mqtt::ProtocolLevel level)
{
    if (hex == LOGIN)
        return loginConnect(level, "c1");
    // Flags 0xC2 are user name (0x80), password (0x40) and clean session (0x02), so exactly two
    // fields must follow the client id.
    if (hex == BAD_LOGIN)
        return connectBytes(level, "c1", 0xC2, 60, {"admin", "kovan593"});
    // Only the clean session bit is set, so no field may follow the client id.
    if (hex == NO_LOGIN)
        return connectBytes(level, "c1", 0x02, 60, {});
    return hex;
}

} // namespace

std::string connectBytes(mqtt::ProtocolLevel level, const std::string &id, uint8_t flags, uint16_t keepAlive,
                         const std::vector<std::string> &fields)
{
    // Each string goes out with its length in two bytes, high byte first: "c1" becomes 00 02 63
    // 31. The braces make a string of these two chars; with parentheses the first would be taken
    // as a repeat count.
    const auto field = [](const std::string &text) {
        return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF)} + text;
    };
    // The older level uses a different protocol name, two characters longer, so the packet length
    // changes with the level.
    std::string body = field(level == mqtt::ProtocolLevel::V31 ? "MQIsdp" : "MQTT");
    body += static_cast<char>(level);
    body += static_cast<char>(flags);
    // High byte first again: a keep-alive of 60 becomes 00 3C.
    body += static_cast<char>(keepAlive >> 8);
    body += static_cast<char>(keepAlive & 0xFF);
    // The id is written even when it is empty, as 00 00, which the rows with an empty client id
    // rely on.
    body += field(id);
    for (const std::string &text : fields)
        body += field(text);
    // The length is written as one byte, which MQTT allows only up to 127, so callers must keep
    // the body within that. The login with id "c1" at 3.1.1 has 6 + 4 + 4 + 7 + 10 = 31 bytes,
    // hence the 10 1F at the start of the rows written out in full.
    return toSpacedHex(std::string(1, '\x10') + static_cast<char>(body.size()) + body);
}

std::string loginConnect(mqtt::ProtocolLevel level, const std::string &id, uint16_t keepAlive)
{
    return connectBytes(level, id, 0xC2, keepAlive, {"admin", "kovan592"});
}

// Fields a row leaves out default to both levels, no anonymous access and no difference from
// mosquitto. A row whose CONNECT is spelled out or built for one level must name that level, or it
// would be played at the other with the wrong packet.
std::vector<BrokerRow> brokerRows()
{
    // Bytes of one expect step must arrive in that order. In the resent QoS 2 row the delivery (34
    // 06 ...) comes before the PUBREC (50 02 00 08) and carries the broker's own packet id 1, not
    // the sender's 8. The repeat with DUP set (3C) gets a second PUBREC, and the closing SILENT
    // proves that no second copy follows. In the largest length row only the header is sent, so
    // the broker has to close without waiting for a body.
    return {
        {"login accepted", {send(LOGIN), expect(CONNACK_OK), SILENT}},
        {"wrong password refused",
         {send(BAD_LOGIN), expect("20 02 00 04"), CLOSED},
         Levels::Both,
         false,
         "it answers a wrong password with 5 (not authorized); 4 names the fault"},
        {"no login while anonymous access is off", {send(NO_LOGIN), expect("20 02 00 05"), CLOSED}},
        {"anonymous access takes a wrong password", {send(BAD_LOGIN), expect(CONNACK_OK), SILENT}, Levels::Both, true},
        {"anonymous access takes no login", {send(NO_LOGIN), expect(CONNACK_OK), SILENT}, Levels::Both, true},
        {"first packet PINGREQ", {send("C0 00"), CLOSED}},
        {"first packet PUBLISH", {send("30 03 00 01 74"), CLOSED}},
        {"garbage before CONNECT", {send("10 FF FF FF FF 01"), CLOSED}},
        {"second CONNECT", {send(LOGIN), expect(CONNACK_OK), send(LOGIN), CLOSED}},
        {"level 5 gets unacceptable protocol version",
         {send("10 1F 00 04 4D 51 54 54 05 C2 00 3C 00 02 63 31 00 05 61 64 6D 69 6E 00 08 6B 6F 76 61 6E 35 39 32"),
          expect("20 02 00 01"), CLOSED},
         Levels::V311,
         false,
         "it speaks MQTT 5"},
        {"unknown protocol name",
         {send("10 1F 00 04 4D 51 54 58 04 C2 00 3C 00 02 63 31 00 05 61 64 6D 69 6E 00 08 6B 6F 76 61 6E 35 39 32"),
          CLOSED},
         Levels::V311},
        // Devices and POS programs of the field may use longer ids than 3.1's 23
        // characters; like mosquitto, the broker takes them.
        {"3.1 client id of 24 characters",
         {send(loginConnect(mqtt::ProtocolLevel::V31, std::string(24, 'x'))), expect(CONNACK_OK), SILENT},
         Levels::V31},
        {"3.1.1 empty client id without clean session",
         {send(connectBytes(mqtt::ProtocolLevel::V311, "", 0xC0, 60, {"admin", "kovan592"})), expect("20 02 00 02"),
          CLOSED},
         Levels::V311},
        {"3.1.1 empty client id with clean session",
         {send(connectBytes(mqtt::ProtocolLevel::V311, "", 0xC2, 60, {"admin", "kovan592"})), expect(CONNACK_OK),
          SILENT},
         Levels::V311},
        {"remaining length of five bytes", {send(LOGIN), expect(CONNACK_OK), send("30 FF FF FF FF 01"), CLOSED}},
        {"largest length, refused before its body",
         {send(LOGIN), expect(CONNACK_OK), send("30 FF FF FF 7F"), CLOSED},
         Levels::Both,
         false,
         "it has no packet size cap unless configured"},
        {"PINGREQ answered", {send(LOGIN), expect(CONNACK_OK), send("C0 00"), expect("D0 00")}},
        {"PUBLISH QoS 1 acknowledged",
         {send(LOGIN), expect(CONNACK_OK), send("32 05 00 01 74 00 07"), expect("40 02 00 07"), SILENT}},
        {"PUBLISH QoS 2 handshake",
         {send(LOGIN), expect(CONNACK_OK), send("34 05 00 01 74 00 08"), expect("50 02 00 08"), send("62 02 00 08"),
          expect("70 02 00 08"), SILENT}},
        {"QoS 2 resent before PUBREL is not routed twice",
         {send(LOGIN), expect(CONNACK_OK), send("82 06 00 01 00 01 74 02"), expect("90 03 00 01 02"),
          send("34 06 00 01 74 00 08 78"), expect("34 06 00 01 74 00 01 78 50 02 00 08"),
          send("3C 06 00 01 74 00 08 78"), expect("50 02 00 08"), SILENT},
         Levels::Both,
         false,
         "it passes a QoS 2 message on at PUBREL, we at its first PUBLISH (both allowed)"},
        {"PUBREL without its flags in 3.1.1",
         {send(LOGIN), expect(CONNACK_OK), send("34 05 00 01 74 00 08"), expect("50 02 00 08"), send("60 02 00 08"),
          CLOSED},
         Levels::V311},
        {"PUBREL without its flags in 3.1",
         {send(LOGIN), expect(CONNACK_OK), send("34 05 00 01 74 00 08"), expect("50 02 00 08"), send("60 02 00 08"),
          expect("70 02 00 08")},
         Levels::V31},
        {"SUBSCRIBE granted as requested",
         {send(LOGIN), expect(CONNACK_OK), send("82 0E 00 01 00 03 61 2F 2B 01 00 03 62 2F 23 02"),
          expect("90 04 00 01 01 02")}},
        {"SUBSCRIBE with # inside",
         {send(LOGIN), expect(CONNACK_OK), send("82 0A 00 01 00 05 61 2F 23 2F 62 00"), CLOSED}},
        {"UNSUBSCRIBE acknowledged",
         {send(LOGIN), expect(CONNACK_OK), send("A2 05 00 02 00 01 61"), expect("B0 02 00 02")}},
        {"DISCONNECT closes", {send(LOGIN), expect(CONNACK_OK), send("E0 00"), CLOSED}},
        {"CONNACK from a client", {send(LOGIN), expect(CONNACK_OK), send("20 02 00 00"), CLOSED}},
        {"PUBLISH to a wildcard topic", {send(LOGIN), expect(CONNACK_OK), send("30 05 00 03 61 2F 2B"), CLOSED}},
        {"PUBLISH QoS 3", {send(LOGIN), expect(CONNACK_OK), send("36 05 00 01 74 00 01"), CLOSED}},
        {"own message comes back",
         {send(LOGIN), expect(CONNACK_OK), send("82 06 00 01 00 01 74 00"), expect("90 03 00 01 00"),
          send("30 04 00 01 74 78"), expect("30 04 00 01 74 78")}},
        {"QoS 1 message to a QoS 0 subscription goes at QoS 0",
         {send(LOGIN), expect(CONNACK_OK), send("82 06 00 01 00 01 74 00"), expect("90 03 00 01 00"),
          send("32 06 00 01 74 00 05 78"), expect("30 04 00 01 74 78 40 02 00 05")}},
        {"retained message follows the SUBACK with RETAIN",
         {send(LOGIN), expect(CONNACK_OK), send("33 06 00 01 74 00 02 78"), expect("40 02 00 02"),
          send("82 06 00 01 00 01 23 01"), expect("90 03 00 01 01 33 06 00 01 74 00 01 78"), send("40 02 00 01"),
          SILENT}},
        {"live delivery clears RETAIN",
         {send(LOGIN), expect(CONNACK_OK), send("82 06 00 01 00 01 74 00"), expect("90 03 00 01 00"),
          send("31 04 00 01 74 78"), expect("30 04 00 01 74 78")},
         Levels::Both,
         false,
         "it keeps RETAIN 1 on live deliveries, which 3.1.1 [MQTT-3.3.1-9] sets to 0"},
        {"empty retained message clears the topic",
         {send(LOGIN), expect(CONNACK_OK), send("31 04 00 01 74 78"), send("31 03 00 01 74"),
          send("82 06 00 01 00 01 74 00"), expect("90 03 00 01 00"), SILENT}},
    };
}

// gtest finds this through the namespace of BrokerRow, so it has to stay in brokercases.
void PrintTo(const BrokerRow &row, std::ostream *out)
{
    *out << row.name;
}

std::string rowName(const ::testing::TestParamInfo<BrokerRow> &info)
{
    // gtest needs unique test names. The index keeps two rows apart even if their names become
    // equal once other characters turn into underscores: row 0 is "0_login_accepted".
    std::string name = std::to_string(info.index) + "_";
    for (const char *c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

bool runsAt(const BrokerRow &row, mqtt::ProtocolLevel level)
{
    // There is no default label, so a compiler can warn when a new value of Levels has no case.
    // Until it gets one, its rows run at no level.
    switch (row.levels) {
    case Levels::Both:
        return true;
    case Levels::V31:
        return level == mqtt::ProtocolLevel::V31;
    case Levels::V311:
        return level == mqtt::ProtocolLevel::V311;
    }
    return false;
}

void playRow(const BrokerRow &row, mqtt::ProtocolLevel level, uint16_t port)
{
    mqtttest::RawPeer peer;
    // A failed ASSERT leaves only this function, so the caller carries on after it.
    ASSERT_TRUE(peer.connectTo(port));
    for (size_t i = 0; i < row.steps.size(); ++i) {
        const Step &step = row.steps[i];
        // Steps count from 1 in failure messages, in the order the row lists them.
        SCOPED_TRACE("step " + std::to_string(i + 1));
        switch (step.kind) {
        case Step::Kind::Send:
            peer.sendHex(fill(step.hex, level));
            break;
        case Step::Kind::Expect: {
            // Converting to bytes and back gives the row's text the same layout as the hex from
            // the peer, so only the bytes are compared.
            const std::string want = toSpacedHex(fromHex(step.hex));
            // Spaced hex has three characters per byte less the last blank: "20 02 00 00" has 11,
            // and (11 + 1) / 3 gives 4 bytes to take. Anything beyond them is left for the next
            // step to judge. A mismatch does not stop the row.
            EXPECT_EQ(peer.takeHex((want.size() + 1) / 3), want);
            break;
        }
        case Step::Kind::Closed:
            EXPECT_TRUE(peer.waitClosed());
            // Checked after the close, so that bytes sent just before it are noticed too.
            EXPECT_EQ(peer.pendingHex(), "");
            break;
        case Step::Kind::Silent:
            // Bytes may still be on their way, and looking at once would pass too early.
            mqtttest::spin(50);
            EXPECT_EQ(peer.pendingHex(), "");
            // A closed connection would be quiet as well, so silence alone is not enough.
            EXPECT_TRUE(peer.isOpen());
            break;
        }
    }
}

} // namespace brokercases
