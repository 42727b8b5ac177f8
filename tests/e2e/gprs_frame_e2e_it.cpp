// The real HznCtrl end to end: started from a private folder against the test MariaDB and an
// in-process cloud stand-in, it logs in by itself, starts its servers at step 50 and answers
// V2 frames that a GPRS device sends to its GPRS port, on the device's own connection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e_rig.h"

namespace {

using namespace e2etest;

class E2E : public CentreTest
{
};

TEST_F(E2E, GprsFrameIsAnsweredOnItsSocket)
{
    TcpClient device;
    ASSERT_TRUE(connectGprs(device)) << "the GPRS port never accepted";

    const Frame echo = [] {
        Frame f = deviceRequest(5, 0, 0);
        stampCrc(f);
        return f;
    }();
    ASSERT_TRUE(device.sendAll(wire(echo)));
    Frame expected = replyHead(echo);
    stampCrc(expected);
    EXPECT_EQ(hexOf(device.receive(64, REPLY_TIMEOUT)), hexOf(wire(expected)));

    // The login the centre ran by itself, each request signed with the installation's login key.
    for (const char *sort : {"dev_info", "dev_login"}) {
        SCOPED_TRACE(sort);
        const auto posts = requestsOf("DevCtrlAPI", sort);
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_TRUE(posts[0].signatureOk);
        EXPECT_EQ(posts[0].replyS, 0);
    }
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string holder = leaseHolder();
    EXPECT_EQ(holder.substr(0, holder.find('#')), host); // this computer, with the instance's id

    // "close": the run lease is released and the program ends by itself.
    EXPECT_EQ(e2etest::sendControlCommand(m_dir.path() / "run" / "HznCtrl.ctl", "close"), "ok");
    EXPECT_EQ(m_centre.waitExit(20s), std::optional<int>(0));
    EXPECT_EQ(leaseHolder(), "");
}

TEST_F(E2E, GprsCardQueryIsBookedWithTheCloudAndAnswered)
{
    TcpClient device;
    ASSERT_TRUE(connectGprs(device)) << "the GPRS port never accepted";

    // Command 2, sub-command 2 (numbers only) for the member card in bytes 29..33.
    Frame query = deviceRequest(9, 2, 2);
    const uint8_t card[] = {0x10, 0x00, 0x00, 0x00, 0x01};
    std::copy(std::begin(card), std::end(card), query.begin() + 29);
    stampCrc(query);
    ASSERT_TRUE(device.sendAll(wire(query)));
    const std::string answer = device.receive(64, REPLY_TIMEOUT);

    // One card-in booking, signed with the shop key of the login.
    const auto bookings = requestsOf("dev_interface", "in_card");
    ASSERT_EQ(bookings.size(), 1u);
    EXPECT_TRUE(bookings[0].signatureOk);
    const auto inner = nlohmann::json::parse(bookings[0].innerText);
    EXPECT_EQ(inner.value("v_card_num", ""), MEMBER_CARD);

    // The reply carries the cloud's balances after the booking.
    cloudsim::SimMember member;
    m_cloud->withFixture([&](cloudsim::Fixture &f) { member = *f.findMember(MEMBER_CARD); });
    Frame expected = replyHead(query);
    expected[28] = 0;
    expected[29] = 0;
    putLe(expected, 30, 3, static_cast<int64_t>(member.coin));
    putLe(expected, 33, 3, static_cast<int64_t>(member.bonusCoin));
    putLe(expected, 36, 3, static_cast<int64_t>(inner.value("v_amount", 0.0))); // the fee booked
    putLe(expected, 39, 2, inner.value("v_num", 0));                            // the gate value booked
    putLe(expected, 41, 2, static_cast<int64_t>(member.ticket));
    std::fill(expected.begin() + 43, expected.begin() + 58, 0);
    expected[58] = expected[59] = 0xFF;
    stampCrc(expected);
    EXPECT_EQ(hexOf(answer), hexOf(wire(expected)));
}

} // namespace

namespace {

// Command 3, sub-command 1 with button 0: the card reader's coin-in, booked with the cloud by
// the running centre and answered on the device's connection.
TEST_F(E2E, GprsCardReaderCoinInIsBookedAndAnswered)
{
    TcpClient device;
    ASSERT_TRUE(connectGprs(device)) << "the GPRS port never accepted";

    Frame coinIn = deviceRequest(0x21, 3, 1);
    coinIn[36] = 0;
    stampCrc(coinIn);
    ASSERT_TRUE(device.sendAll(wire(coinIn)));
    const std::string answer = device.receive(64, REPLY_TIMEOUT);

    ASSERT_EQ(answer.size(), 64u);
    EXPECT_EQ(static_cast<uint8_t>(answer[26]), 3);
    EXPECT_EQ(static_cast<uint8_t>(answer[27]), 1);
    const auto bookings = requestsOf("dev_interface", "in_coin");
    ASSERT_EQ(bookings.size(), 1u);
    EXPECT_TRUE(bookings[0].signatureOk);
}

} // namespace
