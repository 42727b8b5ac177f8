// The shared tables stay readable while a booking waits for the cloud: the booking gives
// up every hold its thread has on the data lock for the exchange (held back by the
// stand-in's freeze) and applies its results after it. And the identity-card flag of a
// booking is its own argument, not the shared flag another caller's mapping left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "trans_it_support.h"

namespace {

using namespace std::chrono_literals;
using transit::SLOT;

constexpr auto HOLD = 4s;          // the stand-in's answer is held back this long
constexpr auto READ_BOUND = 500ms; // a reader of the tables waits at most this long

class BookingLockTest : public transit::TransTest
{
protected:
    bool connectDatabase() const override { return true; }

    void SetUp() override
    {
        TransTest::SetUp();
        if (HasFatalFailure())
            return;
        device().CtrlType = "G";
        device().DevKind = 0;
    }

    storage::GatePassArgs gateArgs(const std::string &card, int32_t memberId)
    {
        storage::GatePassArgs args;
        args.MemberId = memberId;
        args.CardText = card;
        args.DeviceNo = "D051";
        args.ReaderNo = "R051";
        args.CtrlType = "G";
        args.Amount = 1;
        args.Slot = SLOT;
        return args;
    }

    // How long the calling thread waits to read a device field under the data lock.
    std::chrono::milliseconds timedRead()
    {
        const auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard<core::DataLock> lock(tables().dataLock);
            volatile int32_t id = device().Id;
            (void)id;
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    bool waitForHeldAnswer()
    {
        for (int i = 0; i < 200 && sim->heldAnswers() == 0; ++i)
            std::this_thread::sleep_for(10ms);
        return sim->heldAnswers() > 0;
    }
};

TEST_F(BookingLockTest, TablesStayReadableWhileABookingWaitsForTheCloud)
{
    // The booker holds the lock around its own frame handling (as a device frame's
    // dispatch does) zero, one or two levels deep.
    for (const int outerHolds : {0, 1, 2}) {
        SCOPED_TRACE(outerHolds);
        sim->clearRequests();
        scriptReply(0, "", {{"v_return", 0}, {"v_coin_qty1", 9}});
        sim->freeze(HOLD);
        auto booking = std::async(std::launch::async, [&] {
            for (int i = 0; i < outerHolds; ++i)
                tables().dataLock.lock();
            storage::GatePassOut out;
            const int32_t result = dm().Exec_sp_gate(gateArgs("1000000001", 11), out);
            const bool stillHeld = tables().dataLock.heldHere();
            for (int i = 0; i < outerHolds; ++i)
                tables().dataLock.unlock();
            return std::make_tuple(result, out.CoinQty1, stillHeld);
        });
        ASSERT_TRUE(waitForHeldAnswer());

        // Another thread (the HTTP server's) and this one (the window's) read meanwhile.
        auto otherRead = std::async(std::launch::async, [&] { return timedRead(); });
        EXPECT_LT(otherRead.get(), READ_BOUND);
        EXPECT_LT(timedRead(), READ_BOUND);
        EXPECT_EQ(sim->heldAnswers(), 1u); // the exchange was still held back

        sim->thaw();
        const auto [result, coin, stillHeld] = booking.get();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(coin, 9); // the result applied after the exchange
        EXPECT_EQ(stillHeld, outerHolds > 0);
    }
}

TEST_F(BookingLockTest, IdentityCardFlagTravelsWithTheBooking)
{
    struct Case
    {
        const char *name;
        bool sharedFlag; // what another caller's mapping left in the shared flag
        bool argument;
        int media;
    };
    const Case cases[] = {
        {"identity card, shared flag cleared by another mapping", false, true, 11},
        {"member card, shared flag set by another mapping", true, false, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim->clearRequests();
        tables().IdCardFlag = c.sharedFlag;
        storage::GatePassArgs args = gateArgs("2000000002", 12);
        args.IdCardFlag = c.argument;
        storage::GatePassOut out;
        dm().Exec_sp_gate(args, out);
        ASSERT_EQ(sim->requestCount(), 1u);
        EXPECT_EQ(lastInner()["v_card_media"], c.media);
    }
}

} // namespace
