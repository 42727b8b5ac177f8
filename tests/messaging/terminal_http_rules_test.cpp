// The terminal server's pure rules: code classification, gate code normalisation, pay kinds
// and the allow-list of terminal addresses.
#include <gtest/gtest.h>

#include "messaging/terminal_http_api.h"

namespace {

using messaging::CodeKind;

// Writes each byte as two uppercase hex digits, high half first, so "1" (0x31) becomes "31" and an
// 18-character code becomes 36 characters.
std::string hexOf(const std::string &text)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned because a negative char would index before the digit table.
    for (unsigned char c : text)
        out += std::string{hex[c >> 4], hex[c & 15]};
    return out;
}

} // namespace

TEST(TerminalCodes, ClassificationTable)
{
    // Accepts a single code and returns a message for the others. The 31... row still passes as a
    // gate pass, so this answer does not decide that kind.
    const auto qr = [](const std::string &code) { return code == "20000000010000" ? std::string() : "bad qr"; };
    const struct
    {
        std::string cardId;
        CodeKind kind;
        std::string code;
        std::string message;
    } rows[] = {
        {"check_pay_status", CodeKind::PayPoll, "", ""},
        {hexOf("134567890123456789"), CodeKind::MobilePay, "134567890123456789", ""},
        // One pair is not a digit: a 36-character code, whose last 28 characters decode.
        {hexOf("13456789012345678A"), CodeKind::Refused, "", "票号不正确! "},
        {"20000000010000", CodeKind::GatePass, "20000000010000", ""},
        {"20000000020000", CodeKind::Refused, "", "bad qr"},
        {"31000000000001", CodeKind::GatePass, "31000000000001", ""},
        {"99999999999999", CodeKind::Refused, "", "票号不正确! 99999999999999"},
        {"CC12345678", CodeKind::GatePass, "CC12345678", ""},
        {"AB12345678", CodeKind::Refused, "", "卡号不正确! AB12345678"},
        {"123", CodeKind::Refused, "", "卡号票号不正确! 123"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.cardId);
        const messaging::CodeClass c = messaging::ClassifyCode(row.cardId, qr);
        EXPECT_EQ(c.kind, row.kind);
        // An empty code in a row means the code is left unchecked, not that it must be empty.
        if (!row.code.empty()) {
            EXPECT_EQ(c.code, row.code);
        }
        // rfind at position 0 is a prefix test. An empty expected message therefore matches
        // whatever text came back.
        EXPECT_EQ(c.message.rfind(row.message, 0), 0u) << c.message;
    }
}

TEST(TerminalCodes, GateCodeNormalisation)
{
    // Here an empty ticket is compared too. In the first row the pairs 12 34 56 78 turn into 78 56
    // 34 12; in the last, the code stays in hex while the ticket is decoded.
    const struct
    {
        std::string raw;
        std::string code;
        std::string ticket;
        int32_t memberId;
    } rows[] = {
        {"cc12345678", "CC78563412", "", 0},               // identity card: bytes reversed
        {"1000000001", "1000000001", "", 0},               // member card: no ticket code
        {"31000000000001", "3100000000", "3100000000", 0}, // cut to 10, a paper ticket
        {"2000000001_77", "2000000001", "", 0},
        {"4711", "", "", 4711}, // a member id
        {hexOf("5000000005ABCD"), "5000000005ABCD", "", 0},
        {hexOf("31000000000001"), hexOf("31000000000001"), "31000000000001", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.raw);
        const messaging::GateCode g = messaging::NormaliseGateCode(row.raw);
        EXPECT_EQ(g.code, row.code);
        EXPECT_EQ(g.ticketCode, row.ticket);
        EXPECT_EQ(g.memberId, row.memberId);
    }
}

TEST(TerminalCodes, PayKindsAndAllowList)
{
    // The three codes differ only in their first two digits, so the prefix selects the kind.
    EXPECT_EQ(messaging::PayKindOf("134567890123456789"), "微信支付");
    EXPECT_EQ(messaging::PayKindOf("284567890123456789"), "支付宝支付");
    EXPECT_EQ(messaging::PayKindOf("904567890123456789"), "末知方式支付");

    // Two of the four entries survive: "bad" is no address, and 33 exceeds the 32 bits of an IPv4
    // mask.
    const auto nets = messaging::parseAllowList("192.168.1.0/24, 10.0.0.7, bad, 172.16.0.0/33");
    ASSERT_EQ(nets.size(), 2u);
    EXPECT_TRUE(messaging::addressAllowed(nets, "192.168.1.200"));
    // An IPv4 address in its IPv6-mapped form must match the plain IPv4 entry.
    EXPECT_TRUE(messaging::addressAllowed(nets, "::ffff:10.0.0.7"));
    EXPECT_FALSE(messaging::addressAllowed(nets, "10.0.0.8"));
    EXPECT_FALSE(messaging::addressAllowed(nets, "192.168.2.1"));
    EXPECT_FALSE(messaging::addressAllowed(nets, "not an address"));
    EXPECT_TRUE(messaging::addressAllowed(messaging::localSubnets(), "127.0.0.1")) << "loopback is a local adapter";
}
