// Coin-seller desks: frames, parsing, pay-outs, the reader's answers and the MQTT commands.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/coin_seller.h"

namespace devices {
namespace {

// Writes upper-case digit pairs with one blank between them and none at the end, the form in which
// the expected frames are written.
std::string hex(const uint8_t *bytes, size_t size)
{
    static const char *digits = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (i != 0)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Reads the form that hex writes: each step of three skips a pair and its blank. The text must
// keep exactly one separator between pairs, or the digits are read out of step.
std::vector<uint8_t> bytesOf(const std::string &text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Runs the desks without sockets or a real timer. The callbacks record what would be sent,
// published or switched, and the tests feed received bytes and ticks by hand, so every step
// happens in a fixed order.
class CoinSellerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Desk A has an address and an id, desk B an id alone; the two ways of recognising a desk
        // depend on this difference.
        desks.setDesks({{"Desk A", "hall", "10.0.0.5", "0A0B0C0D"}, {"Desk B", "", "", "11223344"}});
        // Each entry starts with the connection handle, so a test sees which connection a frame
        // went to as well as its bytes. Returning true reports the send as successful.
        desks.setSend([this](uint32_t handle, const uint8_t *bytes, size_t size) {
            sent.push_back(std::to_string(handle) + ": " + hex(bytes, size));
            return true;
        });
        desks.setPublish([this](const std::string &id, const std::string &h) { published.push_back(id + " " + h); });
        // Just the switch state is kept; no tick follows from it, so a test calls TimerSellerTick
        // itself.
        desks.setTimerSwitch([this](bool on) { timerOn = on; });
    }
    void receive(uint32_t handle, const std::string &address, const std::string &text)
    {
        const auto bytes = bytesOf(text);
        desks.read(handle, address, bytes.data(), bytes.size());
    }
    // Shows the first eight bytes, which hold the frame; the buffer behind it is longer.
    std::string outFrame(int32_t slot) const { return hex(desks.desk(slot).OutFrame.data(), 8); }

    CoinSellerDesks desks;
    std::vector<std::string> sent;
    std::vector<std::string> published;
    bool timerOn = false;
};

TEST_F(CoinSellerTest, FramesCarryTheSequenceAndTheFiveByteChecksum)
{
    // The last byte is the sum of the five bytes after the two head bytes: for 20 coins 02 + 00 +
    // 14 + 01 + 00 = 17. 300 coins are 012C, high byte first. The sequence byte reads 1, 1, 2, so
    // the zero-coin frame in between does not raise it.
    const struct
    {
        int32_t coins;
        const char *frame;
    } cases[] = {{20, "EA EA 02 00 14 01 00 17"}, {0, "EA EA 02 00 00 01 00 03"}, {300, "EA EA 02 01 2C 02 00 31"}};
    for (const auto &c : cases) {
        desks.SellerMakeFrame(0, 0x02, static_cast<uint8_t>(c.coins >> 8), static_cast<uint8_t>(c.coins), 0, 0);
        EXPECT_EQ(outFrame(0), c.frame);
    }
    // A resend sets the top bit of the command, 02 to 82, and keeps amount and sequence, so the
    // checksum grows by 80 from 31 to B1.
    desks.SellerFrameResend(0);
    EXPECT_EQ(outFrame(0), "EA EA 82 01 2C 02 00 B1");
    // After 255 the sequence goes on at 1, skipping 0.
    desks.desk(1).Seq = 255;
    desks.SellerMakeFrame(1, 0x02, 0, 1, 0, 0);
    EXPECT_EQ(desks.desk(1).Seq, 1);
}

TEST_F(CoinSellerTest, ParsingChecksHeadAndThreeByteChecksum)
{
    // Received frames are summed over three bytes, unlike sent ones: 02 + 00 + 14 = 16, whatever
    // the two 09 bytes hold. The sum error quotes the byte received, 17, not the one expected. All
    // refusals share result 1, so the outcome text is what tells them apart.
    const struct
    {
        const char *frame;
        int result;
        const char *outcome;
    } cases[] = {
        {"EA EA 02 00 14 09 09 16", 0, " rpt ok"},   {"EA EA 03 00 00 00 00 03", 4, ""},
        {"EA EA 03 00 05 00 00 08", 1, " sort err"}, {"EA EA 02 00 14 09 09 17", 1, " Sum err 17"},
        {"FA FA 00 00 00 00 00 00", 1, " Sync err"}, {"EA EA 04 00 05 00 00 09", 7, " rpt running"},
    };
    for (const auto &c : cases) {
        const auto bytes = bytesOf(c.frame);
        EXPECT_EQ(desks.SellerParseFrame(0, bytes.data()), c.result) << c.frame;
        EXPECT_EQ(desks.desk(0).StatusText, std::string("REC   ") + c.frame + " " + c.outcome) << c.frame;
    }
    // The running report of 5 in the last row leaves the paid amount of 20 in place.
    EXPECT_EQ(desks.desk(0).Report, 20);
    desks.setHeadByte(0xFA);
    // The zero checksum fits this frame, so the changed head byte alone causes the refusal.
    const auto ea = bytesOf("EA EA 00 00 00 00 00 00");
    EXPECT_EQ(desks.SellerParseFrame(0, ea.data()), 1);
}

// Follows one pay-out through its whole exchange; the order matters, since each step depends on
// the state left by the one before. A result of -2 means that an earlier frame is still
// unanswered, 0 that the frame went out.
TEST_F(CoinSellerTest, PayOutIsAcknowledgedReportedAndAnsweredAtOnce)
{
    desks.accept(7, "10.0.0.5");
    EXPECT_EQ(sent.back(), "7: EA EA 02 00 00 01 00 03"); // the link query
    EXPECT_EQ(desks.SellerOutCoin(0, 25, false), -2);     // open until the desk answers it
    receive(7, "10.0.0.5", "EA EA 00 00 00 00 00 00");
    EXPECT_EQ(desks.SellerOutCoin(0, 25, false), 0);
    EXPECT_EQ(sent.back(), "7: EA EA 02 00 19 02 00 1D");
    EXPECT_EQ(desks.SellerOutCoin(0, 5, false), -2);
    receive(7, "10.0.0.5", "EA EA 00 00 00 00 00 00"); // the desk acknowledges
    EXPECT_EQ(desks.desk(0).PendingCoins, 0);
    EXPECT_EQ(sent.size(), 2U);                        // an acknowledgement is not acknowledged
    receive(7, "10.0.0.5", "EA EA 04 00 19 00 00 1D"); // running 25
    EXPECT_EQ(desks.desk(0).Busy, 0);
    // Command 02 from the desk reports coins paid. The four bytes after the checksum are the desk
    // id, which is not summed; the published text carries them too, without blanks.
    receive(7, "10.0.0.5", "EA EA 02 00 19 00 00 1B 0A 0B 0C 0D"); // paid 25, with its id
    EXPECT_EQ(desks.desk(0).Report, 25);
    // The acknowledgement is command 00 with the current sequence 2, which gives checksum 02.
    EXPECT_EQ(sent.back(), "7: EA EA 00 00 00 02 00 02");
    EXPECT_EQ(published.back(), "0A0B0C0D EAEA02001900001B0A0B0C0D");
}

TEST_F(CoinSellerTest, DeskIdFromAnotherAddressAndUnknownDesksAreIgnored)
{
    // The id is that of desk A, but the address is not, so the frame neither links the desk nor
    // gets an answer.
    receive(9, "10.0.0.99", "EA EA 03 00 00 00 00 03 0A 0B 0C 0D");
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(desks.desk(0).Linked, 0);
    desks.accept(9, "10.0.0.99");
    // An unknown connection is kept in a slot of its own, apart from the configured desks.
    EXPECT_EQ(desks.desk(desks.unknownSlot()).Socket, 9U);
    receive(9, "10.0.0.99", "EA EA 03 00 00 00 00 03");
    EXPECT_EQ(sent.size(), 1U); // only the link query of the accept
    // A desk without an address is known by its id alone.
    receive(4, "10.0.0.8", "EA EA 03 00 00 00 00 03 11 22 33 44");
    // The 26 characters are the prefix "4: " and eight bytes of two digits with seven blanks
    // between. The full text proves that all 32 bytes went out.
    EXPECT_EQ(sent.back().substr(0, 26), "4: EA EA 03 00 00 01 00 04"); // the 32-byte buffer
    EXPECT_EQ(sent.back().size(), 3U + 32 * 3 - 1);
}

TEST_F(CoinSellerTest, SecondHandshakeWithCoinsPendingStartsTheResendTimer)
{
    desks.accept(7, "10.0.0.5");
    receive(7, "10.0.0.5", "EA EA 00 00 00 00 00 00");
    ASSERT_EQ(desks.SellerOutCoin(0, 3, false), 0);
    // Command 83 is the handshake 03 with its top bit set. It arrives while 3 coins are
    // unacknowledged, so they must be sent again.
    receive(7, "10.0.0.5", "EA EA 83 00 00 00 00 83");
    EXPECT_TRUE(timerOn);
    desks.TimerSellerTick();
    // The resend keeps sequence 2, so that it repeats the first pay-out instead of looking like a
    // new one.
    EXPECT_EQ(sent.back().substr(0, 26), "7: EA EA 82 00 03 02 00 87");
    receive(7, "10.0.0.5", "EA EA 00 00 00 00 00 00");
    EXPECT_FALSE(timerOn);
}

// Two idle limits are passed in turn: after 21 ticks the link check queries the desk, and after
// 100 more without an answer it counts as unlinked. A pay-out then gives -1, not the -2 of a busy
// desk.
TEST_F(CoinSellerTest, IdleTicksUnlinkAndTheLinkCheckQueriesIdleDesks)
{
    desks.accept(7, "10.0.0.5");
    for (int i = 0; i < 21; ++i)
        desks.SellerIdleTick();
    const size_t before = sent.size();
    desks.CheckSellerLinks();
    EXPECT_EQ(sent.size(), before + 1); // desk A; desk B has no connection
    for (int i = 0; i < 100; ++i)
        desks.SellerIdleTick();
    EXPECT_EQ(desks.desk(0).Linked, 0);
    EXPECT_EQ(desks.SellerOutCoin(0, 20, false), -1);
}

TEST_F(CoinSellerTest, DeskListNamesTheLinkedDesksAndFollowsAcceptAndRebuild)
{
    int refills = 0;
    desks.setListChanged([&refills] { ++refills; });
    // Reads the list afresh at each call, so the same lambda shows the state before and after a
    // change.
    const auto texts = [this] {
        std::vector<std::string> items;
        for (const auto &item : desks.sellerListItems())
            items.push_back(std::to_string(item.slot) + ":" + item.text);
        return items;
    };
    // The last figure is the link state. Desk B has no remark, which leaves two blanks in its
    // line.
    EXPECT_EQ(texts(), (std::vector<std::string>{"0:Desk A hall 0A0B0C0D 0", "1:Desk B  11223344 0"}));
    EXPECT_TRUE(desks.linkedDeskNames().empty());
    desks.accept(7, "10.0.0.5");
    EXPECT_EQ(refills, 1);
    EXPECT_EQ(texts().front(), "0:Desk A hall 0A0B0C0D 1");
    EXPECT_EQ(desks.linkedDeskNames(), std::vector<std::string>{"Desk A"});
    desks.accept(8, "10.0.0.99"); // an unknown desk: the list stays
    EXPECT_EQ(refills, 1);
    // A new list replaces the old one, link state included, and slots count from 0 again.
    desks.setDesks({{"Desk C", "", "", "55667788"}});
    EXPECT_EQ(refills, 2);
    EXPECT_EQ(texts(), std::vector<std::string>{"0:Desk C  55667788 0"});
}

TEST_F(CoinSellerTest, MqttCommandsBuildTheirFrameHere)
{
    desks.accept(7, "10.0.0.5");
    // The link query sent by accept is still unanswered and would block a pay-out; clearing Busy
    // stands in for the desk's answer.
    desks.desk(0).Busy = 0;
    // The sender's sequence and checksum bytes are not used.
    desks.SendSellerCmdByID("0A0B0C0D", "EAEA020014FFFFFF");
    EXPECT_EQ(sent.back(), "7: EA EA 02 00 14 02 00 18");
    desks.desk(0).Busy = 0;
    desks.SendSellerCmdByIP("10.0.0.5", "EAEA820005000000");
    EXPECT_EQ(sent.back(), "7: EA EA 82 00 05 02 00 89");
    const size_t before = sent.size();
    // None of these may send: a handshake command, a frame of four bytes, and an id that belongs
    // to no desk.
    desks.SendSellerCmdByID("0A0B0C0D", "EAEA030000000003");
    desks.SendSellerCmdByID("0A0B0C0D", "EAEA0200");
    desks.SendSellerCmdByID("FFFFFFFF", "EAEA020014000016");
    EXPECT_EQ(sent.size(), before);
}

TEST(SellerDeskLine, ReadsNameRemarkAddressAndId)
{
    SellerDeskIdentity desk;
    // Blanks around each part are trimmed. ASSERT stops here on failure, as the fields below would
    // mean nothing.
    ASSERT_TRUE(ParseSellerDeskLine(" 前台 , hall , 10.0.0.5 , 0A0B0C0D ", desk));
    EXPECT_EQ(desk.Name, "前台");
    EXPECT_EQ(desk.Ip, "10.0.0.5");
    EXPECT_EQ(desk.IdText, "0A0B0C0D");
    // Refused are a line of three parts, one without a name, and one with neither address nor id.
    EXPECT_FALSE(ParseSellerDeskLine("only,three,parts", desk));
    EXPECT_FALSE(ParseSellerDeskLine(",r,10.0.0.5,0A0B0C0D", desk));
    EXPECT_FALSE(ParseSellerDeskLine("n,r,,", desk));
}

} // namespace
} // namespace devices
