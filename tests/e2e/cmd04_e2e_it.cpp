// Command 4 end to end: the seeded self-service machines and gates of db/seed.sql (R001 "T",
// R002 "C", R004 "C", R005 entry gate, R006 exit gate, R007 "T" traditional Chinese) send
// their transactions to the running HznCtrl over its GPRS port; bookings go to the cloud
// stand-in, whose fixture holds members, tickets and mobile payments. Every reply is compared
// byte for byte; display texts as code page 936 / Big5 bytes from Python's gbk and big5 codecs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/card_qr_check.h"
#include "e2e_rig.h"
#include "storage/db_query.h"

namespace {

using namespace e2etest;

constexpr uint32_t R001 = 0x1A2B3C01;
constexpr uint32_t R002 = 0x1A2B3C02;
constexpr uint32_t R004 = 0x1A2B3C04;
constexpr uint32_t R005 = 0x1A2B3C05;
constexpr uint32_t R006 = 0x1A2B3C06;
constexpr uint32_t R007 = 0x1A2B3C07;
constexpr uint32_t UNKNOWN = 0x0BADF00D;
// The check polynomial of the demo shop's CustomerCreditKey "A001B002...".
constexpr uint32_t SHOP_QR_POLY = 0xA001;
constexpr auto SILENCE = std::chrono::milliseconds(1500);

Frame bytesOf(const std::string &spacedHex)
{
    Frame out;
    for (size_t i = 0; i + 1 < spacedHex.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(spacedHex.substr(i, 2), nullptr, 16)));
    return out;
}

Frame textBytes(const std::string &text)
{
    return Frame(text.begin(), text.end());
}

Frame padded(Frame bytes, size_t width, uint8_t fill)
{
    bytes.resize(width, fill);
    return bytes;
}

Frame le(int64_t value, size_t n)
{
    Frame out(n);
    putLe(out, 0, n, value);
    return out;
}

void patch(Frame &frame, const std::map<size_t, Frame> &patches)
{
    for (const auto &[offset, bytes] : patches)
        for (size_t i = 0; i < bytes.size(); ++i)
            frame.at(offset + i) = bytes[i];
}

// The electronic QR code of a member card: the four check digits that the shop's check accepts.
std::string qrCheckDigits(const std::string &card)
{
    for (int n = 0; n < 10000; ++n) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", n);
        if (devices::CheckCardQrCodeWithPoly(SHOP_QR_POLY, card + digits, 1).ok)
            return digits;
    }
    return "0000";
}

const Frame LABEL_COIN = bytesOf("B4 FA B1 D2 20 20");  // 代币
const Frame LABEL_BONUS = bytesOf("D4 F9 B1 D2 20 20"); // 赠币
const Frame CARD_1 = bytesOf("10 00 00 00 01");

class Cmd04 : public CentreTest
{
protected:
    TcpClient &deviceLink(uint32_t serial)
    {
        auto &link = m_links[serial];
        if (!link) {
            link = std::make_unique<TcpClient>();
            EXPECT_TRUE(connectGprs(*link)) << "the GPRS port never accepted";
        }
        return *link;
    }

    // Sends request (CRC stamped here) and returns the answer of size bytes ("" for none).
    std::string exchange(uint32_t serial, Frame &request, size_t size = 64,
                         std::chrono::milliseconds wait = REPLY_TIMEOUT)
    {
        stampCrc(request);
        TcpClient &link = deviceLink(serial);
        if (!link.sendAll(wire(request)))
            return {};
        return link.receive(size, wait);
    }

    static std::string expectedHex(const Frame &request, const std::map<size_t, Frame> &patches)
    {
        Frame expected = replyHead(request);
        patch(expected, patches);
        stampCrc(expected);
        return hexOf(wire(expected));
    }

    double member(const char *card, double cloudsim::SimMember::*field)
    {
        double value = -1;
        m_cloud->withFixture([&](cloudsim::Fixture &f) { value = f.findMember(card)->*field; });
        return value;
    }

    size_t bookings()
    {
        size_t n = 0;
        for (const cloudsim::RecordedRequest &r : m_cloud->requests())
            n += r.command == "dev_interface" ? 1 : 0;
        return n;
    }

    // The exit gate R006 stands on its own here (the seed puts it inside the entry gate's
    // area), and the entry gate's repeat window is 30 s, so that "too fast" does not hang on
    // the machine's speed; the seed's values come back after the test.
    void adjustFixture(cloudsim::Fixture &) override { setGates(0, 30); }
    void TearDown() override
    {
        CentreTest::TearDown();
        setGates(5, 2);
    }
    void setGates(int exitMainDevice, int entrySplitTime)
    {
        storage::DbQuery query(*m_admin);
        query.exec("UPDATE devices_info SET main_device_id = ? WHERE org_id = 1001 AND device_id = 6",
                   {exitMainDevice});
        query.exec("UPDATE devices_info SET group_split_time = ? WHERE org_id = 1001 AND device_id = 5",
                   {entrySplitTime});
    }

    uint8_t m_seq = 0x10;
    std::map<uint32_t, std::unique_ptr<TcpClient>> m_links;
};

// The dispatcher's rows that answer without a booking, and those that answer nothing.
TEST_F(Cmd04, EverySubCommandIsAnsweredAtItsOffsets)
{
    struct Row
    {
        const char *name;
        uint32_t serial;
        uint8_t sub;
        std::map<size_t, Frame> request;
        std::map<size_t, Frame> reply;
        bool none = false; // no answer at all
    };
    const Row rows[] = {
        {"0x05 recharge report",
         R001,
         0x05,
         {{36, bytesOf("02")}},
         {{28, Frame(8, 0)},
          {36, bytesOf("02")},
          {39, bytesOf("01 00 00 00 00")},
          {44, padded(bytesOf("B3 E4 D6 B5 B3 C9 B9 A6"), 16, ' ')}}}, // 充值成功
        {"0x05 card issue, traditional",
         R007,
         0x05,
         {{36, bytesOf("05")}},
         {{28, Frame(8, 0)},
          {36, bytesOf("05")},
          {39, bytesOf("01 00 00 00 00")},
          {44, padded(bytesOf("BF EC A5 64 A6 A8 A5 5C"), 16, ' ')}}}, // 辦卡成功
        {"0x06 acknowledgement", R001, 0x06, {}, {}},
        {"0x20 acknowledgement", R001, 0x20, {}, {}},
        {"0x07 pushed order finished", R001, 0x07, {{39, bytesOf("05 00")}}, {}, true},
        {"0x09 pushed order received", R001, 0x09, {{39, bytesOf("05 00")}}, {}, true},
        {"0x0A card given out",
         R004,
         0x0A,
         {},
         {{28, Frame(16, 0)}, {44, padded(bytesOf("B3 F6 BF A8 B3 C9 B9 A6 21"), 16, ' ')}}},
        {"0x0C no POS order", R001, 0x0C, {}, {{28, bytesOf("00")}, {39, Frame(12, 0)}}},
        {"0x0D pending order cleared", R001, 0x0D, {{37, bytesOf("05 00")}}, {}},
        {"0x0F card returned",
         R001,
         0x0F,
         {{29, CARD_1}},
         {{28, Frame(16, 0)}, {44, padded(bytesOf("BB D8 CA D5 B3 C9 B9 A6"), 16, ' ')}}}, // 回收成功
        {"0x13 phone check code",
         R001,
         0x13,
         {},
         {{28, bytesOf("01 C9 E8 B1 B8 D7 B4 CC AC CE DE D0 A7")}, {41, Frame(19, 0)}}}, // 设备状态无效
        {"0x14 start request", R001, 0x14, {}, {{28, Frame(12, 0)}}},
        {"0x17 pay or deduct", R001, 0x17, {}, {{28, bytesOf("01 C9 E8 B1 B8 CE DE D0 A7")}}}, // 设备无效
        {"0x17 pay or deduct, traditional", R007, 0x17, {}, {{28, bytesOf("01 B3 5D B3 C6 B5 4C AE C4")}}},
        {"0x18 acknowledgement", R001, 0x18, {}, {{28, bytesOf("00")}}},
        {"0x1B payment status: none asked",
         R001,
         0x1B,
         {},
         {{28, bytesOf("00 02")}, {39, bytesOf("01")}, {44, bytesOf("D6 A7 B8 B6 CA A7 B0 DC")}}},
        {"0x1D outside the table", R001, 0x1D, {}, {}, true},
        {"0x25 outside the table", R001, 0x25, {}, {}, true},
        {"unknown device, 0x00: refused", UNKNOWN, 0x00, {}, {{28, bytesOf("81 B2 B9 B1 D2 CA A7 B0 DC")}}},
        {"unknown device, 0x08: refused", UNKNOWN, 0x08, {}, {{28, bytesOf("01 C9 E8 B1 B8 CE DE D0 A7")}}},
        {"unknown device, 0x0B: refused", UNKNOWN, 0x0B, {}, {{28, bytesOf("01 C9 E8 B1 B8 CE DE D0 A7")}}},
        {"unknown device, 0x0E: refused",
         UNKNOWN,
         0x0E,
         {},
         {{28, bytesOf("01 C9 E8 B1 B8 CE DE D0 A7")}, {37, Frame(8, ' ')}}},
        {"unknown device, 0x12: refused", UNKNOWN, 0x12, {}, {{28, bytesOf("01 C9 E8 B1 B8 CE DE D0 A7")}}},
        {"unknown device, 0x19: refused", UNKNOWN, 0x19, {}, {{28, bytesOf("81 B6 D2 BB BB CA A7 B0 DC")}}},
        {"0x04 count past 16 bits: refused",
         R001,
         0x04,
         {{29, CARD_1}, {37, bytesOf("FF FF FF")}},
         {{28, bytesOf("81 B4 E6 C6 B1 CA A7 B0 DC")}}}, // 存票失败
        {"0x1A pay code that is not text: refused", R001, 0x1A, {}, {{28, bytesOf("01 00")}}},
    };
    const size_t before = bookings();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Frame request = deviceRequest(++m_seq, 4, row.sub, row.serial);
        patch(request, row.request);
        const std::string answer = exchange(row.serial, request, 64, row.none ? SILENCE : REPLY_TIMEOUT);
        if (row.none)
            EXPECT_EQ(hexOf(answer), "");
        else
            EXPECT_EQ(hexOf(answer), expectedHex(request, row.reply));
    }
    // Nothing of these rows is booked.
    EXPECT_EQ(bookings(), before);
}

// Coin exchange, coin return, coin and ticket save, coin out and the gift-exchange deduction
// with the member card 1000000001 (coin 100, bonus 5, ticket 200).
TEST_F(Cmd04, CoinAndTicketBookings)
{
    const Frame labels = [] {
        Frame l = LABEL_COIN;
        l.insert(l.end(), LABEL_BONUS.begin(), LABEL_BONUS.end());
        return l;
    }();
    const Frame cardLine = padded(textBytes(MEMBER_CARD), 16, ' ');

    // Withdrawal of 5 coins at the coin machine R002: 95 left.
    Frame withdraw = deviceRequest(++m_seq, 4, 0x01, R002);
    patch(withdraw, {{29, CARD_1}, {37, bytesOf("05 00")}});
    EXPECT_EQ(hexOf(exchange(R002, withdraw)),
              expectedHex(
                  withdraw,
                  {{28, bytesOf("00 00")}, {30, le(95, 3)}, {33, le(1, 3)}, {36, labels}, {57, bytesOf("00 00 00")}}));
    EXPECT_EQ(member(MEMBER_CARD, &cloudsim::SimMember::coin), 95);

    // Make-up report of 5 coins given back: 100 again; the amount shown is the balance.
    Frame makeUp = deviceRequest(++m_seq, 4, 0x00, R002);
    patch(makeUp, {{29, CARD_1}, {37, bytesOf("05 00 00 00")}});
    EXPECT_EQ(
        hexOf(exchange(R002, makeUp)),
        expectedHex(
            makeUp,
            {{28, bytesOf("00 00 00")}, {31, le(100, 3)}, {34, le(1, 3)}, {37, labels}, {57, bytesOf("00 00 00")}}));
    EXPECT_EQ(member(MEMBER_CARD, &cloudsim::SimMember::coin), 100);

    // Withdrawal report 12 - 4: 8 coins back.
    Frame report = deviceRequest(++m_seq, 4, 0x03, R002);
    patch(report, {{29, CARD_1}, {37, bytesOf("0C 00 04 00")}});
    EXPECT_EQ(hexOf(exchange(R002, report)), expectedHex(report, {{28, bytesOf("00")}}));
    EXPECT_EQ(member(MEMBER_CARD, &cloudsim::SimMember::coin), 108);

    // Coin save of 10 into the card.
    Frame save = deviceRequest(++m_seq, 4, 0x02, R002);
    patch(save, {{29, CARD_1}, {37, bytesOf("0A 00 00")}});
    EXPECT_EQ(
        hexOf(exchange(R002, save)),
        expectedHex(save,
                    {{28, bytesOf("00 00 00")}, {31, le(118, 3)}, {34, le(1, 3)}, {37, LABEL_COIN}, {44, cardLine}}));
    EXPECT_EQ(member(MEMBER_CARD, &cloudsim::SimMember::coin), 118);

    // Ticket save of 65535 at the ticket machine R001 reads as 1 ticket.
    Frame tickets = deviceRequest(++m_seq, 4, 0x04, R001);
    patch(tickets, {{29, CARD_1}, {37, bytesOf("FF FF 00")}});
    EXPECT_EQ(
        hexOf(exchange(R001, tickets)),
        expectedHex(tickets,
                    {{28, bytesOf("00 00 00")}, {31, le(118, 3)}, {34, le(1, 3)}, {37, LABEL_COIN}, {44, cardLine}}));
    EXPECT_EQ(member(MEMBER_CARD, &cloudsim::SimMember::ticket), 201);

    // Coin output of 3: booked as coins in of -3.
    Frame coinOut = deviceRequest(++m_seq, 4, 0x08, R002);
    patch(coinOut, {{29, CARD_1}, {37, bytesOf("03 00")}});
    EXPECT_EQ(hexOf(exchange(R002, coinOut)), expectedHex(coinOut, {{28, bytesOf("00")}}));
    EXPECT_EQ(requestsOf("dev_interface", "in_coin").size(), 1u);

    // Gift exchange at R001 (tickets): 21 tickets redeemed, 180 left.
    Frame redeem = deviceRequest(++m_seq, 4, 0x19, R001);
    patch(redeem, {{29, CARD_1}, {37, bytesOf("15 00 00")}});
    const std::string redeemed = exchange(R001, redeem);
    EXPECT_EQ(member(MEMBER_CARD, &cloudsim::SimMember::ticket), 180);
    EXPECT_EQ(hexOf(redeemed),
              expectedHex(redeem, {{28, bytesOf("00 00 00")},
                                   {31, le(static_cast<int64_t>(member(MEMBER_CARD, &cloudsim::SimMember::coin)), 3)},
                                   {34, le(1, 3)},
                                   {37, LABEL_COIN},
                                   {44, cardLine}}));

    // A redeem beyond the balance is refused: 0x81 and "兑换失败", nothing changes.
    Frame tooMuch = deviceRequest(++m_seq, 4, 0x19, R001);
    patch(tooMuch, {{29, CARD_1}, {37, bytesOf("00 10 00")}});
    EXPECT_EQ(hexOf(exchange(R001, tooMuch)), expectedHex(tooMuch, {{28, bytesOf("81 B6 D2 BB BB CA A7 B0 DC")}}));
    EXPECT_EQ(member(MEMBER_CARD, &cloudsim::SimMember::ticket), 180);
}

// Card sale, the card swipe to pay or play, gate entry in the decision order (member card by
// its QR code, ticket, voucher, mobile payment), the exit, and the payment wait and status.
TEST_F(Cmd04, GateEntryAndSwipeFlows)
{
    // A member card at the entry gate, by its electronic QR code: booked as a gate entry.
    const std::string digits = qrCheckDigits(MEMBER_CARD);
    Frame code = CARD_1;
    const Frame check = bytesOf(digits.substr(0, 2) + " " + digits.substr(2, 2));
    code.insert(code.end(), check.begin(), check.end());
    const size_t gateInBefore = requestsOf("dev_interface", "gate_in").size();
    Frame entry = deviceRequest(++m_seq, 4, 0x0E, R005);
    patch(entry, {{29, code}});
    const std::string entered = exchange(R005, entry);
    ASSERT_EQ(entered.size(), 64u);
    EXPECT_EQ(static_cast<uint8_t>(entered[28]), 0) << hexOf(entered);
    EXPECT_EQ(requestsOf("dev_interface", "gate_in").size(), gateInBefore + 1);
    const auto booked = requestsOf("dev_interface", "gate_in").back();
    EXPECT_NE(booked.innerText.find(MEMBER_CARD), std::string::npos);

    // The same card again at once: too fast, nothing booked.
    Frame again = deviceRequest(++m_seq, 4, 0x0E, R005);
    patch(again, {{29, code}});
    EXPECT_EQ(hexOf(exchange(R005, again)),
              expectedHex(again, {{28, bytesOf("02 CB A2 BF A8 CC AB C6 B5 B7 B1")}, {39, Frame(6, ' ')}}));
    EXPECT_EQ(requestsOf("dev_interface", "gate_in").size(), gateInBefore + 1);

    // A mobile payment by WeChat that the cloud reports paid.
    Frame paid = deviceRequest(++m_seq, 4, 0x0E, R005);
    patch(paid, {{29, Frame(7, 0)}, {44, bytesOf("13 45 67 89 01 23 45 67 89")}});
    const std::string paidAnswer = exchange(R005, paid);
    ASSERT_EQ(paidAnswer.size(), 64u);
    EXPECT_EQ(static_cast<uint8_t>(paidAnswer[28]), 0) << hexOf(paidAnswer);

    // A day ticket of the ticket service: the gate opens with the ticket's name, time and uses.
    // The pass counters start from the gate's stored ones: the card entry counted a coin
    // entry, this ticket counts a ticket entry.
    Frame counters(entered.begin() + 56, entered.begin() + 60);
    putLe(counters, 2, 2, (counters[2] | counters[3] << 8) + 1);
    Frame ticket = deviceRequest(++m_seq, 4, 0x0E, R005);
    patch(ticket, {{29, bytesOf("31 00 00 00 00 00 01")}});
    const Frame trans = le(0x0102 + m_seq, 2);
    EXPECT_EQ(hexOf(exchange(R005, ticket)), expectedHex(ticket, {{28, bytesOf("00 00 02 4B 2C 01 00 00 00")},
                                                                  {37, trans},
                                                                  {39, bytesOf("01 01 00 00 01")},
                                                                  {44, padded(bytesOf("C8 D5 C6 B1"), 12, 0)}, // 日票
                                                                  {56, counters}}));

    // A used voucher: 2 and "票已使用".
    Frame voucher = deviceRequest(++m_seq, 4, 0x0E, R005);
    patch(voucher, {{29, bytesOf("32 00 00 00 00 00 02")}});
    EXPECT_EQ(hexOf(exchange(R005, voucher)),
              expectedHex(voucher, {{28, bytesOf("02 C6 B1 D2 D1 CA B9 D3 C3")}, {37, Frame(8, ' ')}}));

    // An Alipay payment still pending: 0x91 and "等待 支付宝支付 ...".
    Frame waiting = deviceRequest(++m_seq, 4, 0x0E, R005);
    patch(waiting, {{29, Frame(7, 0)}, {44, bytesOf("25 45 67 89 01 23 45 67 89")}});
    EXPECT_EQ(hexOf(exchange(R005, waiting)),
              expectedHex(waiting, {{28, bytesOf("91 B5 C8 B4 FD 20 D6 A7 B8 B6 B1 A6 D6 A7 B8 B6 20")}}));

    // Leaving at the exit gate R006 with the card.
    Frame exit = deviceRequest(++m_seq, 4, 0x12, R006);
    patch(exit, {{29, CARD_1}, {34, bytesOf("00 00")}});
    const std::string left = exchange(R006, exit);
    ASSERT_EQ(left.size(), 64u);
    EXPECT_EQ(static_cast<uint8_t>(left[28]), 0) << hexOf(left);

    // A swipe to play at the entry gate (automatic credit, goods slot 0) and a goods sale of
    // slot 1 (淘气堡1小时, 15 coins).
    const double coinBefore = member(MEMBER_CARD, &cloudsim::SimMember::coin);
    Frame sale = deviceRequest(++m_seq, 4, 0x0B, R005);
    patch(sale, {{29, CARD_1}, {36, bytesOf("00 00 00 00 01 01")}});
    const std::string sold = exchange(R005, sale);
    ASSERT_EQ(sold.size(), 64u);
    EXPECT_EQ(static_cast<uint8_t>(sold[28]), 0) << hexOf(sold);
    EXPECT_EQ(member(MEMBER_CARD, &cloudsim::SimMember::coin), coinBefore - 15);

    // The payment wait and its status.
    Frame wait = deviceRequest(++m_seq, 4, 0x1A, R001);
    patch(wait, {{29, textBytes("134567890123456789")}});
    EXPECT_EQ(hexOf(exchange(R001, wait)), expectedHex(wait, {{28, bytesOf("00 00")}, {44, textBytes("R001")}}));
    EXPECT_EQ(requestsOf("dev_interface", "mobile_pay").size(), 1u);

    // The card-selling machine's confirmation.
    Frame card = deviceRequest(++m_seq, 4, 0x0A, R004);
    EXPECT_EQ(hexOf(exchange(R004, card)),
              expectedHex(card, {{28, Frame(16, 0)}, {44, padded(bytesOf("B3 F6 BF A8 B3 C9 B9 A6 21"), 16, ' ')}}));
}

// The long-frame replies: fingerprint halves and the package list (290 bytes), the receipt
// test (285 bytes), each with its CRC.
TEST_F(Cmd04, LongFrameReplies)
{
    Frame finger = deviceRequest(++m_seq, 4, 0x10, R001);
    std::string v3 = exchange(R001, finger, 290);
    ASSERT_EQ(v3.size(), 290u);
    Frame head = replyHead(finger);
    head[2] = 201;
    head[28] = head[29] = 0;
    EXPECT_EQ(hexOf(v3.substr(0, 30)), hexOf(wire(head).substr(0, 30)));

    Frame packages = deviceRequest(++m_seq, 4, 0x16, R005);
    packages[36] = 1;
    v3 = exchange(R005, packages, 290);
    ASSERT_EQ(v3.size(), 290u);
    EXPECT_EQ(hexOf(v3.substr(28, 17)), hexOf("\x01" + std::string(16, ' ')));

    Frame receipt = deviceRequest(++m_seq, 4, 0x1C, R001);
    const std::string v3b = exchange(R001, receipt, 285);
    ASSERT_EQ(v3b.size(), 285u);
    EXPECT_EQ(hexOf(v3b.substr(28, 16)), "7B 22 4C 69 6E 65 31 22 3A 22 CA D5 BE DD 22 2C");
    EXPECT_EQ(static_cast<uint8_t>(v3b[65]), 1);
}

} // namespace
