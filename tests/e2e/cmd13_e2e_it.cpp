// Commands 1 and 3 end to end: seeded devices of db/seed.sql sign on with the running HznCtrl
// over its GPRS port and fetch their parameters and texts (each reply compared byte for byte;
// display texts as code page 936 / Big5 bytes from Python's gbk and big5 codecs), report meters
// into devices_info_reader, and book card-reader transactions with the cloud stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_rig.h"
#include "storage/db_query.h"

namespace {

using namespace e2etest;

// Seeded readers: R001 "T" simplified Chinese, R003 "I" English, R005 entry gate, R007 "T"
// traditional Chinese.
constexpr uint32_t R001 = 0x1A2B3C01;
constexpr uint32_t R003 = 0x1A2B3C03;
constexpr uint32_t R005 = 0x1A2B3C05;
constexpr uint32_t R007 = 0x1A2B3C07;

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

// Writes patches (offset -> bytes) over a frame.
void patch(Frame &frame, const std::map<size_t, Frame> &patches)
{
    for (const auto &[offset, bytes] : patches)
        for (size_t i = 0; i < bytes.size(); ++i)
            frame.at(offset + i) = bytes[i];
}

// n zero bytes after the given ones.
Frame zeroPadded(Frame bytes, size_t width)
{
    bytes.resize(width, 0);
    return bytes;
}

Frame blankPadded(Frame bytes, size_t width)
{
    bytes.resize(width, ' ');
    return bytes;
}

class Cmd13 : public CentreTest
{
protected:
    // One connection per device, opened on first use.
    TcpClient &deviceLink(uint32_t serial)
    {
        auto &link = m_links[serial];
        if (!link) {
            link = std::make_unique<TcpClient>();
            EXPECT_TRUE(connectGprs(*link)) << "the GPRS port never accepted";
        }
        return *link;
    }

    // Sends request (CRC stamped here) and returns the 64-byte answer.
    std::string exchange(uint32_t serial, Frame &request)
    {
        stampCrc(request);
        TcpClient &link = deviceLink(serial);
        if (!link.sendAll(wire(request)))
            return {};
        return link.receive(64, REPLY_TIMEOUT);
    }

    // The reply head of request with the patches, CRC stamped, as hex.
    static std::string expectedHex(const Frame &request, const std::map<size_t, Frame> &patches)
    {
        Frame expected = replyHead(request);
        patch(expected, patches);
        stampCrc(expected);
        return hexOf(wire(expected));
    }

    storage::DbResult readerRow(const std::string &readerNo)
    {
        storage::DbQuery query(*m_admin);
        return query.open("SELECT MeterRealCoinIN, MeterECoinIN, MeterRealTicketOUT, MeterETicketOUT, "
                          "base_location, simcard_ccid, LastTransTime IS NOT NULL AS timed "
                          "FROM devices_info_reader WHERE org_id = ? AND reader_no = ?",
                          {SHOP_ORG_ID, readerNo});
    }

    double memberValue(const char *card, double cloudsim::SimMember::*field)
    {
        double value = -1;
        m_cloud->withFixture([&](cloudsim::Fixture &f) { value = f.findMember(card)->*field; });
        return value;
    }

    std::map<uint32_t, std::unique_ptr<TcpClient>> m_links;
};

// Command 1 as the seeded devices sign on and fetch their parameters.
TEST_F(Cmd13, Command1AnswersFromTheSeededDevices)
{
    struct Row
    {
        const char *name;
        uint32_t serial;
        uint8_t sub;
        std::map<size_t, Frame> request;
        std::map<size_t, Frame> reply;
    };
    const Frame none(0);
    const Row rows[] = {
        // T: code 1, price 2.0 -> 20, speeds 20*2 and 20, the card key C0D0E0F01234 and the
        // check CRC B002 of CustomerCreditKey "A001B002C0D0E0F01234", Lang 2, short number
        // "01" -> 1, 0, the QR image offer (BarcodeDownload on, none sent), LastFrameSeq 8 of
        // the load.
        {"sign-on, simplified Chinese",
         R001,
         0,
         {{21, bytesOf("01 02")}},
         {{28, bytesOf("00 A0 01 14 00 28 28 14 14 C0 D0 E0 F0 12 34 02 B0 02 00 00 00 00 00 01 01 00 18 4C 00 00 08 "
                       "00")}}},
        // I (gift machine, class giftmach): code 7, Lang 1.
        {"sign-on, English",
         R003,
         0,
         {},
         {{28, bytesOf("00 A0 07 14 00 28 28 14 14 C0 D0 E0 F0 12 34 02 B0 01 00 00 00 00 00 01 03 00 18 4C 00 00 08 "
                       "00")}}},
        // Entry gate G (play area): code 3, price 30 -> 300, AutoCredit 1, Lang 2.
        {"sign-on, gate",
         R005,
         0,
         {},
         {{28, bytesOf("00 A0 03 2C 01 28 28 14 14 C0 D0 E0 F0 12 34 02 B0 02 00 00 00 01 00 01 05 00 18 4C 00 00 08 "
                       "00")}}},
        // Traditional Chinese (df_lang zh-TW): Lang 3; price 0 gives DfSignalOut 1 -> 10.
        {"sign-on, traditional Chinese",
         R007,
         0,
         {},
         {{28, bytesOf("00 A0 01 0A 00 28 28 14 14 C0 D0 E0 F0 12 34 02 B0 03 00 00 00 00 00 01 07 00 18 4C 00 00 08 "
                       "00")}}},
        // An unknown serial: 2 and "无序列号".
        {"sign-on refused", 0x0BADF00D, 0, {}, {{28, bytesOf("02 CE DE D0 F2 C1 D0 BA C5")}}},
        {"gift parameters (none stored)", R003, 48, {}, {{28, Frame(18, 0)}}},
        {"short number, reader number and name",
         R001,
         49,
         {{28, bytesOf("00")}},
         {{28, bytesOf("00")},
          {30, textBytes("  01")},
          {34, zeroPadded(textBytes("R001"), 10)},
          {44, zeroPadded(bytesOf("C8 FC B3 B5 41 B6 C1 BF A8 C6 F7"), 16)}}}, // 赛车A读卡器
        {"reader name in Big5",
         R007,
         49,
         {{28, bytesOf("00")}},
         {{28, bytesOf("00")},
          {30, textBytes("  07")},
          {34, zeroPadded(textBytes("R007"), 10)},
          {44, zeroPadded(bytesOf("A6 73 B2 BC BE F7"), 16)}}}, // 存票機
        {"welcome text",
         R001,
         50,
         {{28, bytesOf("01")}},
         {{28, bytesOf("00")}, {29, zeroPadded(bytesOf("BB B6 D3 AD B9 E2 C1 D9"), 31)}}}, // 欢迎光临
        {"goods count", R005, 64, {}, {{28, bytesOf("00 0C 0C")}}},
        // Entry 0 of a gate with AutoCredit 1 is the automatic item "自动扣费": "门票或币".
        {"goods entry 0 of the gate",
         R005,
         65,
         {},
         {{28, blankPadded(bytesOf("D7 D4 B6 AF BF DB B7 D1"), 16)},
          {44, zeroPadded(bytesOf("C3 C5 C6 B1 BB F2 B1 D2"), 16)}}},
        // 淘气堡1小时, 15 coins: "15币".
        {"goods entry 1 of the gate",
         R005,
         66,
         {},
         {{28, blankPadded(bytesOf("CC D4 C6 F8 B1 A4 31 D0 A1 CA B1"), 16)},
          {44, zeroPadded(bytesOf("31 35 B1 D2"), 16)}}},
        {"goods entry of an English device",
         R003,
         65,
         {},
         {{28, Frame(16, ' ')}, {44, zeroPadded(textBytes("0Coin"), 16)}}},
        {"goods entry of a traditional device",
         R007,
         65,
         {},
         {{28, Frame(16, ' ')}, {44, zeroPadded(bytesOf("30 B9 F4"), 16)}}}, // "0幣"
        // 代币, 赠币, 预存款, 门票, then 奖票.
        {"balance names 0..3 of the gate",
         R005,
         77,
         {},
         {{28, zeroPadded(bytesOf("B4 FA B1 D2"), 8)},
          {36, zeroPadded(bytesOf("D4 F9 B1 D2"), 8)},
          {44, zeroPadded(bytesOf("D4 A4 B4 E6 BF EE"), 8)},
          {52, zeroPadded(bytesOf("C3 C5 C6 B1"), 8)}}},
        {"balance names 4..7 of the gate", R005, 78, {}, {{28, zeroPadded(bytesOf("BD B1 C6 B1"), 32)}}},
        {"balance names of a reader without names", R001, 77, {}, {{28, Frame(32, 0)}}},
        // Company_name "演示乐园", shop name of the login, tel "电话0571-88880001" cut to 16.
        {"shop texts",
         R001,
         80,
         {},
         {{28, bytesOf("D1 DD CA BE C0 D6 D4 B0")},
          {36, bytesOf("D1 DD CA BE C3 C5 B5 EA")},
          {44, bytesOf("B5 E7 BB B0 30 35 37 31 2D 38 38 38 38 30 30 30")}}},
        {"web card address, first half", R001, 81, {}, {{28, textBytes("http://hzn.example/card/HZ010001")}}},
        {"web card address, second half", R001, 82, {}, {{28, zeroPadded(textBytes("/%ID%/member"), 32)}}},
        {"order pay address without %ID%, first half",
         R001,
         97,
         {},
         {{28, textBytes("http://hzn.example/pay?dev=&shop")}}},
        {"order pay address, second half", R001, 98, {}, {{28, zeroPadded(textBytes("=HZ010001&from=dev"), 32)}}},
        {"pay switches", R001, 96, {}, {{28, bytesOf("00 01 00 00 00 00 00 00")}, {36, Frame(24, ' ')}}},
        {"query without answer", R001, 83, {}, {{28, bytesOf("01")}, {29, Frame(31, 0)}}},
        {"sub-command 99", R001, 99, {}, {{28, bytesOf("00 00")}}},
        {"sub-command 100: the prepared frame", R001, 100, {}, {}},
    };
    uint8_t seq = 0x10;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Frame request = deviceRequest(++seq, 1, row.sub, row.serial);
        patch(request, row.request);
        const std::string answer = exchange(row.serial, request);
        EXPECT_EQ(hexOf(answer), expectedHex(request, row.reply));
    }
}

// Meter reports: stored in devices_info_reader and given back to a device that lost them.
TEST_F(Cmd13, MeterReportIsStoredAndGivenBack)
{
    // Sign-on first (bytes 29 = 0: the device lost its outputs).
    Frame signOn = deviceRequest(0x20, 1, 0, R001);
    signOn[29] = 0;
    ASSERT_EQ(exchange(R001, signOn).size(), 64u);

    // Meters 10, 20, 30, 40; location 12 34 56 78; SIM 89 86 00 11 22 33 44 55 66 7F.
    Frame report = deviceRequest(0x21, 1, 1, R001);
    patch(report, {{30, bytesOf("0A 00 00 14 00 00 1E 00 00 28 00 00")},
                   {43, bytesOf("12 34 56 78 89 86 00 11 22 33 44 55 66 7F")}});
    // Price3 5 -> 50, AutoCredit 0 -> 1, no pots, tap 3 s, AmountBal 0, DevKind 0, 1, WiFi
    // (the GPRS channel's code twice), payout kind 3 for "T" with sort 0 -> 0, Btn2Multi 1,
    // ReaderActive 1, Price2 1.5 -> 15, 5.
    std::string answer = exchange(R001, report);
    ASSERT_EQ(answer.size(), 64u);
    const Frame channel = {static_cast<uint8_t>(answer[52]), static_cast<uint8_t>(answer[52])};
    EXPECT_EQ(hexOf(answer), expectedHex(report, {{28, bytesOf("00 00")},
                                                  {42, bytesOf("32 00 01 00 00 03 00 00 00 01")},
                                                  {52, channel},
                                                  {54, bytesOf("00 01 01 0F 00 05")}}));
    storage::DbResult rows = readerRow("R001");
    ASSERT_EQ(rows.size(), 1u);
    // m3 is real tickets out, m4 electronic tickets out.
    EXPECT_EQ(rows[0]["MeterRealCoinIN"].toInt(), 10);
    EXPECT_EQ(rows[0]["MeterECoinIN"].toInt(), 20);
    EXPECT_EQ(rows[0]["MeterRealTicketOUT"].toInt(), 30);
    EXPECT_EQ(rows[0]["MeterETicketOUT"].toInt(), 40);
    EXPECT_EQ(rows[0]["base_location"].toText(), "12345678");
    EXPECT_EQ(rows[0]["simcard_ccid"].toText(), "8986001122334455667F");
    EXPECT_EQ(rows[0]["timed"].toInt(), 1);

    // A device that lost its meters (all 0, FF FF FF counts as 0) gets them back; the
    // stored ones stay.
    Frame lost = deviceRequest(0x22, 1, 1, R001);
    patch(lost, {{30, bytesOf("FF FF FF 00 00 00 00 00 00 00 00 00")},
                 {43, bytesOf("00 00 00 00 89 86 00 11 22 33 44 55 66 7F")}});
    answer = exchange(R001, lost);
    EXPECT_EQ(hexOf(answer), expectedHex(lost, {{28, bytesOf("00 01 0A 00 00 14 00 00 1E 00 00 28 00 00")},
                                                {42, bytesOf("32 00 01 00 00 03 00 00 00 01")},
                                                {52, channel},
                                                {54, bytesOf("00 01 01 0F 00 05")}}));
    rows = readerRow("R001");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["MeterRealCoinIN"].toInt(), 10);
    EXPECT_EQ(rows[0]["MeterETicketOUT"].toInt(), 40);
    EXPECT_EQ(rows[0]["base_location"].toText(), "12345678");
}

// Command 3 at R001 (T, price 2, simplified Chinese) and the entry gate R005, booked with the
// cloud stand-in; the member card 1000000001 holds coin 100, bonus 5, ticket 200.
TEST_F(Cmd13, Command3BooksWithTheCloudAndAnswers)
{
    const Frame card = bytesOf("10 00 00 00 01");
    const Frame coinLabels = bytesOf("B4 FA B1 D2 20 20 D4 F9 B1 D2 20 20"); // 代币, 赠币
    const size_t inCoinBefore = requestsOf("dev_interface", "in_coin").size();

    // Coins inserted: 5 real coins (bytes 37..38), no card; the booking's amount is the count.
    Frame coins = deviceRequest(0x30, 3, 0, R001);
    patch(coins, {{36, bytesOf("00 05 00")}});
    EXPECT_EQ(hexOf(exchange(R001, coins)), expectedHex(coins, {{28, bytesOf("00")}}));
    const auto coinReports = requestsOf("dev_interface", "in_coin");
    ASSERT_EQ(coinReports.size(), inCoinBefore + 1);
    const auto coinReport = nlohmann::json::parse(coinReports.back().innerText);
    EXPECT_EQ(coinReport.value("v_amount", 0.0), 5.0);
    EXPECT_EQ(coinReport.value("v_card_num", "x"), "");

    // Card play: the stand-in takes the price 2 (98 left); pulses DfSignalOut 1, mode 0,
    // 98 + 5 = 103, rest 1 (the count booked), text "币=98+5".
    Frame play = deviceRequest(0x31, 3, 1, R001);
    patch(play, {{29, card}, {36, bytesOf("00")}});
    const std::string played = exchange(R001, play);
    EXPECT_EQ(hexOf(played), expectedHex(play, {{28, bytesOf("00 01 00 67 00 00 01 00 00")},
                                                {37, coinLabels},
                                                {49, blankPadded(bytesOf("B1 D2 3D 39 38 2B 35"), 11)}}));
    EXPECT_EQ(memberValue(MEMBER_CARD, &cloudsim::SimMember::coin), 98);
    const size_t bookedAfterPlay = requestsOf("dev_interface", "in_coin").size();
    EXPECT_EQ(bookedAfterPlay, inCoinBefore + 2);

    // The device did not hear the answer and repeats the frame after the repeat window:
    // the stored result answers, nothing is booked.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(hexOf(exchange(R001, play)), hexOf(played));
    EXPECT_EQ(requestsOf("dev_interface", "in_coin").size(), bookedAfterPlay);
    EXPECT_EQ(memberValue(MEMBER_CARD, &cloudsim::SimMember::coin), 98);

    // Cancel of the play: 2 coins back to the card.
    Frame cancel = deviceRequest(0x32, 3, 2, R001);
    patch(cancel, {{29, card}, {37, bytesOf("02 00")}});
    EXPECT_EQ(hexOf(exchange(R001, cancel)), expectedHex(cancel, {{28, bytesOf("00")}}));
    EXPECT_EQ(memberValue(MEMBER_CARD, &cloudsim::SimMember::coin), 100);

    // Coins paid out by the machine: the prepared frame.
    Frame coinOut = deviceRequest(0x33, 3, 3, R001);
    patch(coinOut, {{29, card}, {36, bytesOf("00 05 00")}});
    EXPECT_EQ(hexOf(exchange(R001, coinOut)), expectedHex(coinOut, {}));

    // Tickets paid out: 7 tickets booked, answered 0.
    const double ticketsBefore = memberValue(MEMBER_CARD, &cloudsim::SimMember::ticket);
    Frame tickets = deviceRequest(0x34, 3, 5, R001);
    patch(tickets, {{29, card}, {36, bytesOf("00 07 00")}});
    EXPECT_EQ(hexOf(exchange(R001, tickets)), expectedHex(tickets, {{28, bytesOf("00")}}));
    EXPECT_EQ(requestsOf("dev_interface", "out_ticket").size(), 1u);

    // Coins saved into the card: 10 at rate 1; the stand-in's balance and second amount
    // (its v_pticket_qty, the v_num booked).
    Frame save = deviceRequest(0x35, 3, 4, R001);
    patch(save, {{29, card}, {36, bytesOf("00 0A 00")}});
    const std::string saved = exchange(R001, save);
    const double coinAfterSave = memberValue(MEMBER_CARD, &cloudsim::SimMember::coin);
    nlohmann::json booked;
    for (const auto &request : m_cloud->requests())
        if (request.command == "dev_interface")
            booked = nlohmann::json::parse(request.innerText, nullptr, false);
    ASSERT_TRUE(booked.is_object());
    EXPECT_EQ(booked.value("v_card_num", ""), MEMBER_CARD);
    Frame amounts(6);
    putLe(amounts, 0, 3, static_cast<int64_t>(coinAfterSave));
    putLe(amounts, 3, 3, booked.value("v_num", 0));
    EXPECT_EQ(hexOf(saved), expectedHex(save, {{28, bytesOf("00 00 00")}, {31, amounts}, {37, coinLabels}}));
    EXPECT_GT(ticketsBefore, 0);

    // Gate entry at R005: price 30 taken, "扣代币入场".
    const double coinBeforeGate = memberValue(MEMBER_CARD, &cloudsim::SimMember::coin);
    Frame gate = deviceRequest(0x36, 3, 1, R005);
    patch(gate, {{29, card}, {36, bytesOf("00")}});
    const std::string entered = exchange(R005, gate);
    ASSERT_EQ(entered.size(), 64u);
    EXPECT_EQ(static_cast<uint8_t>(entered[28]), 0);
    EXPECT_EQ(memberValue(MEMBER_CARD, &cloudsim::SimMember::coin), coinBeforeGate - 30);
    EXPECT_EQ(hexOf(entered.substr(37, 23)),
              hexOf(std::string("\xB4\xFA\xB1\xD2\x20\x20\xC3\xC5\xC6\xB1\x20\x20" // 代币, 门票
                                "\xBF\xDB\xB4\xFA\xB1\xD2\xC8\xEB\xB3\xA1\x20"))); // 扣代币入场

    // A cloud refusal of the card play: 2 and "余额不足".
    m_cloud->onTransSort("in_coin", [](const cloudsim::DevCtrlContext &) {
        return cloudsim::SimReply{0, "", {{"v_return", -2}}};
    });
    Frame refused = deviceRequest(0x37, 3, 1, R001);
    patch(refused, {{29, bytesOf("20 00 00 00 02")}, {36, bytesOf("00")}});
    EXPECT_EQ(hexOf(exchange(R001, refused)), expectedHex(refused, {{28, bytesOf("02 D3 E0 B6 EE B2 BB D7 E3")}}));

    // No answer within the read time-out: 100 and "末知错误" (the "64" does not fit).
    m_cloud->onTransSort("in_coin", [](const cloudsim::DevCtrlContext &) {
        std::this_thread::sleep_for(std::chrono::seconds(7));
        return cloudsim::SimReply{0, "", {{"v_return", 0}}};
    });
    Frame late = deviceRequest(0x38, 3, 1, R001);
    patch(late, {{29, bytesOf("50 00 00 00 05")}, {36, bytesOf("00")}});
    EXPECT_EQ(hexOf(exchange(R001, late)), expectedHex(late, {{28, bytesOf("64 C4 A9 D6 AA B4 ED CE F3")}}));
}

} // namespace
