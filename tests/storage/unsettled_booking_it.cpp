// Bookings whose answer never came, against a real frozen cloud stand-in: the device is
// told the booking failed while the stand-in booked it, so the centre records the
// booking (a run-log line and a devices_unsettled_booking row with the transaction
// numbers the cloud received) for the operator; a cloud that cannot be reached, or one
// that answers with a refusal, leaves nothing to settle.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "trans_it_support.h"

namespace {

using namespace std::chrono_literals;
using storagetest::LogCapture;
using transit::SLOT;

constexpr const char *CARD = "1000000001"; // coin 100 in the stand-in's fixture

class UnsettledBookingTest : public transit::TransTest
{
protected:
    bool connectDatabase() const override { return true; }

    void SetUp() override
    {
        TransTest::SetUp();
        if (HasFatalFailure())
            return;
        clearRows();
    }
    void TearDown() override
    {
        clearRows();
        TransTest::TearDown();
    }
    void clearRows()
    {
        exec("DELETE FROM devices_unsettled_booking WHERE org_id BETWEEN ? AND ?", {m_org, m_org + 999});
    }

    double cloudCoin()
    {
        double coin = -1;
        sim->withFixture([&coin](cloudsim::Fixture &f) {
            for (const cloudsim::SimMember &m : f.members)
                if (m.cardNo == CARD)
                    coin = m.coin;
        });
        return coin;
    }

    // A coin-in tap of 5 coins through the device's cached forward.
    int32_t tap(int32_t repeat = 0)
    {
        storage::TransArgs args;
        args.CardNo = CARD;
        args.ReaderNo = "R051";
        args.DeviceNo = "D051";
        args.CtrlType = "T";
        args.TransCode = "2";
        args.CoinMedium = "1";
        args.Amount = 5;
        args.Num = 1;
        args.Repeat = static_cast<int16_t>(repeat);
        args.Slot = SLOT;
        storage::TransOut out;
        return dm().DevCoinInCached(args, out);
    }
};

TEST_F(UnsettledBookingTest, BookingTheFrozenCloudMadeIsRecordedForTheOperator)
{
    const double before = cloudCoin();
    const int32_t transSn = device().LastTransSn + 1;
    sim->freeze(8s);
    LogCapture log;
    EXPECT_EQ(tap(), -100); // the read time-out of 5 s: the device is told it failed
    sim->thaw();
    // ... while the stand-in has booked it.
    EXPECT_DOUBLE_EQ(cloudCoin(), before - 5);

    const storage::DbResult rows =
        query("SELECT * FROM devices_unsettled_booking WHERE org_id = ? ORDER BY id", {m_org});
    ASSERT_EQ(rows.size(), 1u);
    const storage::DbRow &row = rows[0];
    EXPECT_EQ(row["operation"].toText(), "DevCoinIn");
    EXPECT_EQ(row["reader_id"].toInt(), transit::DEVICE_RECORD_ID);
    EXPECT_EQ(row["reader_no"].toText(), "R051");
    EXPECT_EQ(row["device_no"].toText(), "D051");
    EXPECT_EQ(row["card_no"].toText(), CARD);
    EXPECT_EQ(row["trans_sort"].toText(), "in_coin");
    EXPECT_EQ(row["record_sort"].toText(), "ele_coin");
    EXPECT_DOUBLE_EQ(row["amount"].toDouble(), 5.0);
    EXPECT_EQ(row["dev_trans_sn"].toInt(), transSn);
    EXPECT_EQ(row["settled"].toInt(), 0);
    EXPECT_NE(row["failure"].toText().find("Read timed out."), std::string::npos);
    // The numbers are those the cloud received.
    const auto inner = lastInner();
    EXPECT_EQ(inner.value("v_dev_trans_sn", -1), transSn);
    EXPECT_EQ(row["v_datime"].toInt(), inner.value("v_datime", int64_t(-1)));
    const auto lines = log.startingWith("Unsettled booking: DevCoinIn org_id=" + std::to_string(m_org));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("v_dev_trans_sn=" + std::to_string(transSn)), std::string::npos);

    // The device's repeat is answered from the stored failure: no request, no second row.
    sim->clearRequests();
    EXPECT_EQ(tap(1), -100);
    EXPECT_EQ(sim->requestCount(), 0u);
    EXPECT_EQ(query("SELECT id FROM devices_unsettled_booking WHERE org_id = ?", {m_org}).size(), 1u);
}

TEST_F(UnsettledBookingTest, FailuresThatBookedNothingLeaveNothingToSettle)
{
    struct Case
    {
        const char *name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"refused by the cloud", [this] { scriptReply(3, "refused", nlohmann::json::object()); }},
        {"an answer held back less than the time-out", [this] { sim->freeze(1s); }},
        {"the cloud cannot be reached", [this] { sim->stop(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        tap();
        sim->thaw();
        EXPECT_TRUE(query("SELECT id FROM devices_unsettled_booking WHERE org_id = ?", {m_org}).empty());
    }
}

} // namespace
