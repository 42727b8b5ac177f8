// Gate passages against the cloud stand-in and the test MariaDB: the play-area and
// main-device rules that pass or refuse without a booking, the in-area rows, the gate
// counters, the media of a passage, refusals, Exec_sp_gate_save; and the card tap with the
// device log.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "trans_it_support.h"

namespace {

using transit::SLOT;

// Sends gate passages, card taps and device log rows through the data module, with a real database
// and a simulated cloud behind it. A test sets the device fields and the two play-area flags, may
// script the cloud's next reply, makes the call, and then checks the result code, the outputs, the
// number of requests, the last request's content and the rows left in the tables. SetUp has to
// insert the gate's devices_info row first, because counters() reads that row back. Most passages
// go through pass(), while the lock tests run theirs on a second thread and connection.
class GateTest : public transit::TransTest
{
protected:
    bool connectDatabase() const override { return true; }

    void SetUp() override
    {
        TransTest::SetUp();
        // A fatal assertion in the base SetUp ends just that function, so without this test the
        // inserts below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        // Both ids are derived from the test's org: org 500 would give gate 501 and main device
        // 502.
        m_gate = m_org + 1;
        m_main = m_org + 2;
        core::TMachRec &gate = device();
        gate.CtrlType = "G";
        // Kind 4 makes the gate a play area. Tests of a plain gate set DevKind to 0 before their
        // first passage.
        gate.DevKind = 4;
        gate.DeviceId = m_gate;
        // The counters start as NULL, so a test can tell a counter that was never written from one
        // that was written as 0.
        exec("INSERT INTO devices_info (device_id, org_id, device_no, gate_in, gate_out, gate_in_ticket, gate_in_coin) "
             "VALUES (?, ?, 'D051', NULL, NULL, NULL, NULL)",
             {m_gate, m_org});
        flags(false, false);
    }

    // Writes both settings on every call, so a test states the full rule set and inherits neither
    // flag from an earlier one.
    void flags(bool multiInOut, bool singleEntry)
    {
        dm().SysParams.PlayAreaMultiInOut = multiInOut ? 1 : 0;
        dm().SysParams.PlayAreaSingleEntry = singleEntry ? 1 : 0;
    }

    // A member's gate passage on the caller's own connection, on a thread of its own.
    std::future<int32_t> passOnOwnConnection(storage::DbConnection &own)
    {
        // The lambda keeps a reference to the connection, so it must outlive the future. Callers
        // declare the connection first, and the future's destructor waits for the thread before
        // the connection is destroyed.
        return std::async(std::launch::async, [this, &own] {
            storage::GatePassArgs args;
            args.MemberId = 11;
            args.CardText = "1000000001";
            args.DeviceNo = "D051";
            args.ReaderNo = "R051";
            args.CtrlType = "G";
            args.Amount = 1;
            args.Slot = SLOT;
            // Naming a connection here makes the passage run its statements on it, which is the
            // case the lock tests look at.
            args.Db = &own;
            storage::GatePassOut out;
            return dm().Exec_sp_gate(args, out);
        });
    }

    bool sharedLockFree()
    {
        // Probes without blocking and releases at once, so the answer holds for this instant only.
        // Call it from a thread that does not own the lock.
        const bool free = tables().dataLock.try_lock();
        if (free)
            tables().dataLock.unlock();
        return free;
    }

    // Makes one passage at the fixture's gate. The serial numbers 8 and 2 are fixed so that the
    // media test can find them again in the request.
    int32_t pass(const std::string &ctrlType, const std::string &card, int32_t memberId,
                 storage::GatePassOut *outCopy = nullptr, const std::string &ticketCode = std::string(),
                 const std::string &readerNo = "R051")
    {
        storage::GatePassArgs args;
        args.MemberId = memberId;
        args.CardText = card;
        args.DeviceNo = "D051";
        args.ReaderNo = readerNo;
        args.CtrlType = ctrlType;
        args.Amount = 1;
        args.TicketCode = ticketCode;
        args.DevTransSn = 8;
        args.CardTransSn = 2;
        args.Slot = SLOT;
        storage::GatePassOut out;
        // The outputs are filled with 77 and "kept" beforehand. A later 0 or empty text then
        // proves that the call cleared the field, and a surviving "kept" proves that it left the
        // field alone.
        out.CoinQty1 = out.CoinQty2 = 77;
        out.LocalAmount = 77;
        out.LocalText = out.ReplyText = "kept";
        out.LocalCount = 77;
        const int32_t result = dm().Exec_sp_gate(args, out);
        if (outCopy)
            *outCopy = out;
        return result;
    }

    // An in-area row of today, open unless closed.
    void addRow(int32_t deviceId, int32_t memberId, const std::string &card, int deductType, bool closed = false)
    {
        // A closed row gets an out_time of now and an open one gets NULL, which is how rows()
        // tells them apart.
        exec("INSERT INTO devices_busy_inarea (datime, device_id, member_id, card_num, busydate, org_id, deduct_type, "
             "out_time) VALUES (NOW(), ?, ?, ?, CURDATE(), ?, ?, IF(?, NOW(), NULL))",
             {deviceId, memberId, card, m_org, deductType, closed ? 1 : 0});
    }

    struct Row
    {
        int32_t deviceId;
        int32_t memberId;
        std::string card;
        int deductType;
        bool open;
    };
    // Returns the in-area rows of the whole org, main device included, in the order they were
    // inserted, so tests can address them by index. A row not dated today fails the test but is
    // still returned.
    std::vector<Row> rows()
    {
        std::vector<Row> found;
        for (const auto &r : query("SELECT device_id, member_id, card_num, deduct_type, out_time IS NULL AS is_open, "
                                   "busydate = CURDATE() AS today FROM devices_busy_inarea WHERE org_id = ? "
                                   "ORDER BY id",
                                   {m_org})) {
            EXPECT_EQ(r["today"].toInt(), 1);
            found.push_back({r["device_id"].toInt(), r["member_id"].toInt(), r["card_num"].toText(),
                             r["deduct_type"].toInt(), r["is_open"].toInt() == 1});
        }
        return found;
    }

    // gate_in, gate_out, gate_in_ticket, gate_in_coin (NULL as -1).
    std::vector<int> counters()
    {
        // NULL becomes -1, so {1, -1, 0, 1} reads as one entry, exits never written, no ticket
        // entry and one coin entry.
        const auto r = query("SELECT IFNULL(gate_in, -1) AS a, IFNULL(gate_out, -1) AS b, "
                             "IFNULL(gate_in_ticket, -1) AS c, IFNULL(gate_in_coin, -1) AS d "
                             "FROM devices_info WHERE device_id = ? AND org_id = ?",
                             {m_gate, m_org});
        // A missing gate row yields an empty vector, which makes the caller's comparison fail
        // instead of indexing into nothing.
        if (r.empty())
            return {};
        return {r[0]["a"].toInt(), r[0]["b"].toInt(), r[0]["c"].toInt(), r[0]["d"].toInt()};
    }

    int32_t m_gate = 0;
    int32_t m_main = 0;
};

TEST_F(GateTest, PlayAreaEntryOfAMemberBookedInTodayPassesWithoutABooking)
{
    // With multi in-out on, the first entry of the day is booked and leaves a row with deduct_type
    // 1. The second entry finds that row, passes locally and adds its own row with deduct_type 0.
    flags(true, false);
    EXPECT_EQ(pass("G", "1000000001", 11), 0);
    EXPECT_EQ(sim->requestCount(), 1u);
    EXPECT_EQ(lastInner()["v_trans_sort"], "gate_in");
    EXPECT_EQ(lastInner()["v_record_sort"], "card");

    storage::GatePassOut out;
    EXPECT_EQ(pass("G", "1000000001", 11, &out), 0);
    // Still one request, so the second passage never reached the cloud.
    EXPECT_EQ(sim->requestCount(), 1u);
    EXPECT_EQ(out.ReplyText, "");
    // These fields held 77 before the call, so the zeros show that a passage without booking
    // clears its outputs.
    EXPECT_DOUBLE_EQ(out.CoinQty1, 0.0);
    EXPECT_DOUBLE_EQ(out.CoinQty2, 0.0);
    EXPECT_EQ(out.TicketQty, 0);
    EXPECT_DOUBLE_EQ(out.LocalAmount, 0.0);
    EXPECT_EQ(out.LocalText, "");
    EXPECT_EQ(out.LocalCount, 0);
    EXPECT_EQ(out.BalanceSortText, "0");

    const auto found = rows();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].deductType, 1);
    EXPECT_EQ(found[1].deductType, 0);
    EXPECT_EQ(found[1].card, "1000000001");
    EXPECT_EQ(found[1].memberId, 11);
    EXPECT_EQ(counters(), (std::vector<int>{1, -1, 0, 1})); // only the booked entry counts
}

TEST_F(GateTest, SingleEntryRefusesWhileInsideAndPassesAfterTheExit)
{
    flags(true, true);
    // Books the entry and leaves an open row, which is what makes the next attempt count as being
    // inside already.
    ASSERT_EQ(pass("G", "1000000001", 11), 0);
    storage::GatePassOut out;
    // A refusal by the local rule returns -5 and also reports 5 in CoinQty1. No request is sent,
    // unlike a refusal by the cloud, which returns -100.
    EXPECT_EQ(pass("G", "1000000001", 11, &out), -5);
    EXPECT_DOUBLE_EQ(out.CoinQty1, 5.0);
    EXPECT_EQ(out.BalanceSortText, "0");
    EXPECT_EQ(out.ReplyText, "");
    EXPECT_EQ(sim->requestCount(), 1u);

    // A card exit is booked and closes the row.
    EXPECT_EQ(pass("E", "1000000001", 11), 0);
    EXPECT_EQ(sim->requestCount(), 2u);
    EXPECT_EQ(lastInner()["v_trans_sort"], "gate_out");
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_FALSE(rows()[0].open);

    // The exit closed the row but did not remove it. The member is no longer inside, yet today's
    // booked entry still counts, so this entry passes without a third request and gets a row with
    // deduct_type 0.
    EXPECT_EQ(pass("G", "1000000001", 11), 0);
    EXPECT_EQ(sim->requestCount(), 2u);
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows()[1].deductType, 0);
    EXPECT_TRUE(rows()[1].open);
}

// Decided fix: a face exit closes the member's own face row; the original closed the
// oldest open face row at the gate, whoever it belonged to.
TEST_F(GateTest, FaceExitPassesAndClosesOnlyTheMembersOwnRow)
{
    // Face rows carry card "0", so the two differ by member id alone. Member 21's row is the older
    // one, and picking by age or by card would close the wrong row.
    addRow(m_gate, 21, "0", 1);
    addRow(m_gate, 22, "0", 1);
    storage::GatePassOut out;
    // The empty card text marks this as a face passage. It is settled locally, with no request
    // sent.
    EXPECT_EQ(pass("E", "", 22, &out), 0);
    EXPECT_EQ(sim->requestCount(), 0u);
    EXPECT_EQ(out.ReplyText, "");
    const auto found = rows();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].open);  // member 21
    EXPECT_FALSE(found[1].open); // member 22
}

TEST_F(GateTest, CardExitIsBookedAndClosesTheOldestRowOnlyWithMultiInOut)
{
    struct Case
    {
        const char *name;
        bool multiInOut;
        bool firstClosed;
    };
    const Case cases[] = {{"multi in-out on", true, true}, {"multi in-out off", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so rows and recorded requests of the previous case have to
        // go before the counts below mean anything.
        exec("DELETE FROM devices_busy_inarea WHERE org_id = ?", {m_org});
        sim->clearRequests();
        flags(c.multiInOut, false);
        // Two open rows of the same card and one of another. With multi in-out on, the exit closes
        // the first and leaves the second open. With it off, the exit is booked just the same but
        // no row changes.
        addRow(m_gate, 11, "1000000001", 1);
        addRow(m_gate, 11, "1000000001", 1);
        addRow(m_gate, 12, "2000000002", 1);
        EXPECT_EQ(pass("E", "1000000001", 11), 0);
        EXPECT_EQ(sim->requestCount(), 1u);
        const auto found = rows();
        ASSERT_EQ(found.size(), 3u);
        EXPECT_EQ(found[0].open, !c.firstClosed);
        EXPECT_TRUE(found[1].open);
        EXPECT_TRUE(found[2].open);
    }
}

TEST_F(GateTest, PassageMediaAndTheirBookings)
{
    // As a plain gate the device applies no play-area rule, so every case reaches the cloud and
    // its request can be inspected.
    device().DevKind = 0;
    // Builds an eight-digit hex serial from the org id, with the top bit masked off: org 1000
    // gives "000003E8". The buffer's ninth byte is for the terminator.
    const std::string serial = [this] {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(m_org) & 0x7FFFFFFFu);
        return std::string(text);
    }();
    // Clears a mapping left by an earlier run before inserting this one. The lookup by serial must
    // lead to card 2000000002.
    exec("DELETE FROM com2_card_sn WHERE member_idcardsn = ?", {serial});
    exec("INSERT INTO com2_card_sn (org_code, member_cardno, member_idcardsn) VALUES ('T', '2000000002', ?)", {serial});

    // Input first, then what the request must hold. cardMember names the JSON member in which
    // cardValue is expected, since a paper ticket travels in a different one from the other media.
    struct Case
    {
        const char *name;
        std::string card;
        std::string ticketCode;
        std::string readerNo;
        int32_t memberId;
        // expected
        const char *record;
        const char *cardMember;
        std::string cardValue;
        int media;
        int64_t vMember;
        int64_t vNum;
    };
    // A card text beginning with 3 is a paper ticket: its number moves to v_ticket_num and the
    // member id is sent as 0, although 55 was passed in. A ticket code takes the place of the card
    // number in v_card_num. Member cards give media 10, 11 or 13 for a first digit of 1, 2 or 5,
    // and the reader 66912345 turns v_num from 1 into 0.
    const Case cases[] = {
        {"paper ticket", "3000000003", "", "R051", 55, "ticket", "v_ticket_num", "3000000003", 30, 0, 1},
        {"ticket code", "1000000001", "T-778", "R051", 55, "ticket", "v_card_num", "T-778", 0, 55, 1},
        {"member card 5", "5000000005", "", "R051", 14, "card", "v_card_num", "5000000005", 13, 14, 1},
        {"reader 669", "1000000001", "", "66912345", 11, "card", "v_card_num", "1000000001", 10, 11, 0},
        {"other text", "ABC", "", "R051", 11, "", "v_card_num", "ABC", 0, 11, 1},
        // Last: the mapping leaves IdCardFlag set for the bookings after it.
        {"identity card", "cc" + serial, "", "R051", 12, "card", "v_card_num", "2000000002", 11, 12, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim->clearRequests();
        // The result is ignored on purpose, as this test is about the request that was sent.
        pass("G", c.card, c.memberId, nullptr, c.ticketCode, c.readerNo);
        ASSERT_EQ(sim->requestCount(), 1u);
        const nlohmann::json inner = lastInner();
        EXPECT_EQ(inner["v_trans_sort"], "gate_in");
        EXPECT_EQ(inner["v_record_sort"], std::string(c.record));
        EXPECT_EQ(inner[c.cardMember], c.cardValue);
        EXPECT_EQ(inner["v_card_media"], c.media);
        EXPECT_EQ(inner["v_member_id"], c.vMember);
        EXPECT_EQ(inner["v_num"], c.vNum);
        EXPECT_EQ(inner["v_reader_no"], c.readerNo);
        EXPECT_EQ(inner["v_dev_trans_sn"], 8);
        EXPECT_EQ(inner["v_card_trans_sn"], 2);
        EXPECT_EQ(inner["v_amount"], 1);
    }
    exec("DELETE FROM com2_card_sn WHERE member_idcardsn = ?", {serial});
}

TEST_F(GateTest, MemberCardBeginningWith5IsRecordedWith2)
{
    flags(true, false);
    EXPECT_EQ(pass("G", "5000000005", 14), 0);
    ASSERT_EQ(rows().size(), 1u);
    // The stored row has the first digit changed from 5 to 2, while the media test shows that the
    // request keeps the card number as given. A lookup in the in-area table therefore has to use
    // the changed form.
    EXPECT_EQ(rows()[0].card, "2000000005");
    EXPECT_EQ(rows()[0].deductType, 1);
}

TEST_F(GateTest, DeviceInsideALargerAreaPassesOnlyWhileTheMemberIsInside)
{
    // The play-area rule is out of the way here, so the main device alone decides who may pass.
    device().DevKind = 0;
    device().MainDeviceId = m_main;
    device().MainLimitTimes = 2;
    storage::GatePassOut out;
    // The member has no open row at the main device yet, so the passage is refused locally with
    // the same -5 and 5.0 as a repeated single entry.
    EXPECT_EQ(pass("G", "1000000001", 11, &out), -5);
    EXPECT_DOUBLE_EQ(out.CoinQty1, 5.0);

    // One open row at the main device with a limit of 2 gives a bound of 1 + 2 - 1 = 2. The next
    // two entries find 0 and 1 open rows at this gate and pass, and the third finds 2 and is
    // refused.
    addRow(m_main, 11, "1000000001", 1);
    EXPECT_EQ(pass("G", "1000000001", 11, &out), 0);
    EXPECT_DOUBLE_EQ(out.CoinQty1, 0.0);
    EXPECT_EQ(pass("G", "1000000001", 11), 0);
    // Two open rows here: 2 >= 1 + 2 - 1.
    EXPECT_EQ(pass("G", "1000000001", 11), -5);
    // All four attempts were decided from the tables, without the cloud.
    EXPECT_EQ(sim->requestCount(), 0u);
    const auto found = rows();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[1].deviceId, m_gate);
    EXPECT_EQ(found[1].deductType, 0);
    // Entries let through by this rule leave rows but touch no counter, as all four are still
    // NULL.
    EXPECT_EQ(counters(), (std::vector<int>{-1, -1, -1, -1}));
}

TEST_F(GateTest, MainLimitZeroMeansAHundred)
{
    // MainLimitTimes is not set in this test, which is the zero limit that the rule reads as 100.
    device().DevKind = 0;
    device().MainDeviceId = m_main;
    addRow(m_main, 11, "1000000001", 1);
    for (int i = 0; i < 99; ++i)
        addRow(m_gate, 11, "1000000001", 0);
    EXPECT_EQ(pass("G", "1000000001", 11), 0); // 99 open here, below 1 + 100 - 1
    // The passage before added the hundredth open row, so now 100 >= 1 + 100 - 1 and the member is
    // refused.
    EXPECT_EQ(pass("G", "1000000001", 11), -5);
}

// Decided fix: gate_in_ticket counts a ticket entry once; the original added the balance
// kind itself (2 for kind 2).
TEST_F(GateTest, GateCountersFollowTheBookedBalanceKind)
{
    // With no play area and no main device set, each passage below is booked and counted by the
    // balance kind in its reply.
    device().DevKind = 0;
    scriptReply(0, "", {{"v_return", 0}, {"v_balance_sort", 2}});
    EXPECT_EQ(pass("G", "1000000001", 11), 0);
    // Kind 2 is a ticket entry. The coin counter goes from NULL to 0, so an entry writes both even
    // though it raises one.
    EXPECT_EQ(counters(), (std::vector<int>{1, -1, 1, 0}));
    scriptReply(0, "", {{"v_return", 0}, {"v_balance_sort", 0}});
    EXPECT_EQ(pass("G", "1000000001", 11), 0);
    // Kind 0 raises the coin counter and leaves the ticket counter at 1.
    EXPECT_EQ(counters(), (std::vector<int>{2, -1, 1, 1}));
    scriptReply(0, "", {{"v_return", 0}});
    EXPECT_EQ(pass("E", "1000000001", 11), 0);
    // An exit raises gate_out alone and leaves the three entry counters as they were.
    EXPECT_EQ(counters(), (std::vector<int>{2, 1, 1, 1}));
    EXPECT_TRUE(rows().empty()); // not a play area
}

// A passage on a caller's own connection (the terminal server's) gives up the shared lock
// while its counter statement waits on the database: here a row lock held by another
// connection keeps the statement waiting, and the tables stay free meanwhile.
TEST_F(GateTest, PrivateConnectionStatementsWaitWithoutTheSharedLock)
{
    device().DevKind = 0;
    // The scripted reply lets the booking succeed, so the passage gets as far as its counter
    // statement.
    scriptReply(0, "", {{"v_return", 0}, {"v_balance_sort", 0}});
    storage::DbConnection own("conConnHttp");
    // Copies the main connection's parameters, so the second connection works on the same database
    // and meets the row lock taken below.
    own.setParams(dm().ConnMain.params());
    own.open();
    ASSERT_TRUE(own.isOpen());
    // FOR UPDATE holds its row lock until the transaction ends, so it needs the explicit
    // transaction. Without it the lock could be gone before the passage starts.
    exec("START TRANSACTION");
    query("SELECT gate_in FROM devices_info WHERE device_id = ? AND org_id = ? FOR UPDATE", {m_gate, m_org});

    std::future<int32_t> passage = passOnOwnConnection(own);
    // Booked with the stand-in, then waiting on the row: the lock is free all the while.
    EXPECT_EQ(passage.wait_for(std::chrono::milliseconds(800)), std::future_status::timeout);
    EXPECT_TRUE(sharedLockFree()) << "the passage holds the shared lock across its database wait";
    // Releases the row lock, after which the counter statement can complete.
    exec("COMMIT");
    ASSERT_EQ(passage.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(passage.get(), 0);
    // The wait must not cost the update: the entry is counted once, as a coin entry.
    EXPECT_EQ(counters(), (std::vector<int>{1, -1, 0, 1}));
}

// The play-area rule's look-ups on the caller's own connection also wait without the shared
// lock: the in-area table is write-locked by another connection, so the single-entry count
// waits, and the tables stay free meanwhile.
TEST_F(GateTest, PrivateConnectionRuleLookUpsWaitWithoutTheSharedLock)
{
    // Single entry has to be on, because it is this rule that reads the in-area table before the
    // booking.
    flags(true, true);
    scriptReply(0, "", {{"v_return", 0}, {"v_balance_sort", 0}});
    storage::DbConnection own("conConnHttp");
    own.setParams(dm().ConnMain.params());
    own.open();
    ASSERT_TRUE(own.isOpen());
    // A write lock keeps other connections from even reading the table. A row lock would not do,
    // since a plain SELECT does not wait for one.
    exec("LOCK TABLES devices_busy_inarea WRITE");

    std::future<int32_t> passage = passOnOwnConnection(own);
    EXPECT_EQ(passage.wait_for(std::chrono::milliseconds(800)), std::future_status::timeout);
    EXPECT_TRUE(sharedLockFree()) << "the passage holds the shared lock across its rule look-ups";
    // Has to come before rows(), and it also lets the waiting count go on.
    exec("UNLOCK TABLES");
    ASSERT_EQ(passage.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(passage.get(), 0);
    EXPECT_EQ(rows().size(), 1u); // booked, then the entry's row
}

TEST_F(GateTest, OtherControlTypeBooksAnEmptySortWithoutRowOrCounter)
{
    // A control type that is neither G nor E is still sent to the cloud, but with an empty
    // v_trans_sort. It counts as neither entry nor exit, so nothing is written locally.
    flags(true, false);
    EXPECT_EQ(pass("X", "1000000001", 11), 0);
    EXPECT_EQ(lastInner()["v_trans_sort"], "");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(counters(), (std::vector<int>{-1, -1, -1, -1}));
}

TEST_F(GateTest, RefusalWritesNeitherRowNorCounter)
{
    flags(true, false);
    // A non-zero code from the cloud makes the passage return -100.
    scriptReply(3, "x", nlohmann::json::object());
    storage::GatePassOut out;
    EXPECT_EQ(pass("G", "1000000001", 11, &out), -100);
    // The cloud's message still reaches the caller on a refusal, wrapped as JSON, so it can be
    // shown at the gate.
    EXPECT_EQ(out.ReplyText, R"({"sReturnMsg":"x"})");
    EXPECT_EQ(out.BalanceSortText, "0");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(counters(), (std::vector<int>{-1, -1, -1, -1}));
}

TEST_F(GateTest, BookedEntryCopiesTheResultAndUpdatesTheMemberCache)
{
    device().DevKind = 0;
    // The member is cached with known balances first, so that the changes made by the booking can
    // be told from the values that stay.
    cacheMember("1000000001", 11, 0);
    core::SetMemberBalance(tables(), "1000000001", 1, 1, 1, 40, 2);
    scriptReply(0, "ok",
                {{"v_return", 0},
                 {"v_coin_qty1", 60},
                 {"v_coin_qty2", 10},
                 {"v_ticket_qty", 4},
                 {"v_ticket_name", "day"},
                 {"v_balance_sort", 0}});
    storage::GatePassOut out;
    EXPECT_EQ(pass("G", "1000000001", 11, &out), 0);
    EXPECT_DOUBLE_EQ(out.CoinQty1, 60);
    EXPECT_DOUBLE_EQ(out.CoinQty2, 10);
    EXPECT_EQ(out.TicketQty, 0); // only for balance kind 1
    // A booked passage leaves LocalText alone, whereas one passed by the local rule clears it.
    EXPECT_EQ(out.LocalText, "kept");
    // Ticket fields that the reply left out still appear in the text, as 0 or as an empty string.
    EXPECT_EQ(out.ReplyText, R"({"sReturnMsg":"ok","v_ticket_name":"day","v_ticket_num":0,"v_ticket_remain":0,)"
                             R"("v_ticket_time":0,"v_ticket_type":""})");
    const core::TMember member = cachedMember("1000000001");
    // v_coin_qty1 is the total including the bonus coins, so the cache stores 60 - 10 = 50 as Coin
    // and 10 as BonusCoin.
    EXPECT_DOUBLE_EQ(member.Coin, 50);
    EXPECT_DOUBLE_EQ(member.BonusCoin, 10);
    EXPECT_DOUBLE_EQ(member.Money, 40); // the reply carried no v_fee_amt
    EXPECT_DOUBLE_EQ(member.BonusMoney, 2);

    // The same ticket quantity with balance kind 1 now does reach TicketQty.
    scriptReply(0, "", {{"v_return", 0}, {"v_ticket_qty", 4}, {"v_balance_sort", 1}});
    EXPECT_EQ(pass("G", "1000000001", 11, &out), 0);
    EXPECT_EQ(out.TicketQty, 4);
    EXPECT_EQ(out.BalanceSortText, "1");
}

TEST_F(GateTest, SaveKindsBookWithoutLocalRules)
{
    // Both flags are on, so a play-area rule would refuse or pass some of these locally if it
    // applied. Each case reaches the cloud instead.
    flags(true, true);
    struct Case
    {
        const char *ctrlType;
        const char *ticketCode;
        const char *trans;
        const char *record;
    };
    // The control type picks the sort, and an unknown one gives an empty sort. The record kind
    // depends on whether a ticket code is present, not on the card.
    const Case cases[] = {
        {"G", "TK1", "gate_in_save", "play_ticket"}, {"E", "", "gate_out_save", "ele_coin"}, {"X", "", "", "ele_coin"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ctrlType);
        scriptReply(0, "", {{"v_return", 0}, {"v_coin_qty1", 3}, {"v_ticket_qty", 9}, {"v_balance_sort", 1}});
        storage::GatePassArgs args;
        args.MemberId = 11;
        args.CardText = "5000000005";
        args.CtrlType = c.ctrlType;
        args.TicketCode = c.ticketCode;
        args.Amount = 2;
        args.Slot = SLOT;
        storage::GatePassOut out;
        EXPECT_EQ(dm().Exec_sp_gate_save(args, out), 0);
        const nlohmann::json inner = lastInner();
        EXPECT_EQ(inner["v_trans_sort"], std::string(c.trans));
        EXPECT_EQ(inner["v_record_sort"], std::string(c.record));
        EXPECT_EQ(inner["v_card_num"], "5000000005");
        // v_num stays 1 although Amount is 2.
        EXPECT_EQ(inner["v_num"], 1);
        EXPECT_DOUBLE_EQ(out.CoinQty1, 3);
        EXPECT_EQ(out.TicketQty, 9);
        EXPECT_EQ(out.BalanceSortText, "1");
    }
    // Three successful bookings, among them an entry and an exit, leave no row and no counter
    // behind.
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(counters(), (std::vector<int>{-1, -1, -1, -1}));
}

TEST_F(GateTest, CardTapBooksACardInWithEmptyNumbers)
{
    scriptReply(0, "",
                {{"v_return", 0}, {"v_fee_amt", 2}, {"v_coin_qty1", 9}, {"v_ticket_qty", 3}, {"v_balance_sort", -1}});
    storage::TransOut out;
    // The 0 passed as reader id is replaced by the device's own record id in the request. The
    // device number "D051" is not sent on: v_device_no is empty.
    EXPECT_EQ(dm().mysql_incard("1000000001", "D051", 11, 0, SLOT, out), 0);
    const nlohmann::json inner = lastInner();
    EXPECT_EQ(inner["v_trans_sort"], "in_card");
    EXPECT_EQ(inner["v_record_sort"], "");
    EXPECT_EQ(inner["v_reader_no"], "");
    EXPECT_EQ(inner["v_device_no"], "");
    EXPECT_EQ(inner["v_reader_id"], transit::DEVICE_RECORD_ID);
    EXPECT_EQ(inner["v_member_id"], 11);
    EXPECT_EQ(inner["v_num"], 0);
    EXPECT_EQ(inner["v_amount"], 0);
    EXPECT_EQ(inner["v_repeat"], 0);
    EXPECT_EQ(inner["v_dev_trans_sn"], 0);
    EXPECT_DOUBLE_EQ(out.FeeAmt, 2);
    EXPECT_DOUBLE_EQ(out.CoinQty1, 9);
    // The reply has no v_coin_qty2, and a missing balance is reported as -1 and not as 0.
    EXPECT_DOUBLE_EQ(out.CoinQty2, -1);
    EXPECT_EQ(out.TicketQty, 3);
    EXPECT_EQ(out.BalanceSort, -1);
    EXPECT_EQ(out.BalanceSortText, ""); // not an output of the tap

    scriptReply(3, "no", nlohmann::json::object());
    // A reader id other than 0 is sent as given. The same output object is used again, so FeeAmt
    // going from 2 to 1.0 shows that a refusal overwrites it.
    EXPECT_EQ(dm().mysql_incard("1000000001", "D051", 11, 4321, SLOT, out), -100);
    EXPECT_EQ(lastInner()["v_reader_id"], 4321);
    EXPECT_DOUBLE_EQ(out.FeeAmt, 1.0);
}

TEST_F(GateTest, CardTapLoadsTheCardIntoTheMemberCacheBeforeTheBooking)
{
    // The member exists in the database alone and is not put in the cache, so what the cache holds
    // later was loaded by the tap.
    exec("INSERT INTO web_member (member_id, org_id, card_num, coin, money, card_trans_sn, updated_at) "
         "VALUES (?, ?, '2000000777', 33, 8, 4, NOW())",
         {m_org + 5, m_org});
    tables().rebuildShopOrgIdList();
    scriptReply(0, "", {{"v_return", 0}, {"v_coin_qty1", 31}, {"v_balance_sort", 0}});
    storage::TransOut out;
    EXPECT_EQ(dm().mysql_incard("2000000777", "", m_org + 5, 0, SLOT, out), 0);
    const core::TMember member = cachedMember("2000000777");
    EXPECT_EQ(member.MemberId, m_org + 5);
    // The reply carries no serial number, so the 4 can come only from the loaded row.
    EXPECT_EQ(member.CardTransSn, 4);
    EXPECT_DOUBLE_EQ(member.Coin, 31); // the booking's balance over the loaded one
    // The reply names no money balance, so the loaded 8 stays, while Coin goes from 33 to 31.
    EXPECT_DOUBLE_EQ(member.Money, 8);
    EXPECT_EQ(tables().MemberCache.MemberCount, 1);
}

TEST_F(GateTest, DeviceLogRowCarriesTheShopOfTheSerial)
{
    // Slot 1 is given an org of its own, so a row filed through the device's shop can be told from
    // one filed under the default org.
    tables().ShopConfigTable[1].OrgId = m_org + 3;
    device().ShopSlot = 1;
    struct Case
    {
        const char *name;
        const char *serial;
        int32_t orgId;
    };
    // A serial that matches the device takes the org of its shop slot. One that matches no device
    // is still logged, under the fixture's own org.
    const Case cases[] = {{"known serial", transit::DEVICE_SN_TEXT, m_org + 3}, {"unknown serial", "00000001", m_org}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(dm().SaveDeviceLog("1000000001", "2000000002", "Dev_SellItem", "R051", c.serial));
        const auto r = query("SELECT reader_no, log_type, log_value, value_string1, value_string2, "
                             "TIMESTAMPDIFF(SECOND, datime, NOW()) AS age, updated_at IS NOT NULL AS stamped "
                             "FROM devices_busy_log WHERE reader_sn = ? AND org_id = ?",
                             {c.serial, c.orgId});
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]["reader_no"].toText(), "R051");
        EXPECT_EQ(r[0]["log_type"].toInt(), 2);
        EXPECT_EQ(r[0]["log_value"].toInt(), 1);
        EXPECT_EQ(r[0]["value_string1"].toText(), "1000000001");
        EXPECT_EQ(r[0]["value_string2"].toText(), "2000000002");
        // Allows a few seconds between the insert and this query, where an exact time would fail
        // at random.
        EXPECT_LE(r[0]["age"].toInt(), 5);
        EXPECT_EQ(r[0]["stamped"].toInt(), 1);
    }

    // The insert's failure is logged and reported, not raised.
    storagetest::LogCapture log;
    // Log rows go through ConnCtrl, so closing it makes the insert fail while the other
    // connections stay up.
    dm().DisconnectDatabase(dm().ConnCtrl);
    EXPECT_FALSE(dm().SaveDeviceLog("1", "2", "insert coin", "R051", transit::DEVICE_SN_TEXT));
    EXPECT_TRUE(log.contains("SaveDeviceLog "));
}

TEST_F(GateTest, QueuedDeviceLogRowsAreWrittenTogetherByTheFlush)
{
    tables().ShopConfigTable[1].OrgId = m_org + 3;
    device().ShopSlot = 1;
    // One serial is known and one is not, so a single flush has to write rows for two different
    // orgs.
    dm().QueueDeviceLog("1000000001", "2000000002", "R051", transit::DEVICE_SN_TEXT);
    dm().QueueDeviceLog("2000000002", "3000000003", "R052", "00000001");
    // Counts by reader number and not by org, because the two rows end up under different orgs.
    const auto count = [&] {
        return query("SELECT COUNT(*) AS n FROM devices_busy_log WHERE reader_no IN ('R051', 'R052')", {})[0]["n"]
            .toInt();
    };
    // Queueing alone writes nothing; the rows wait for FlushDeviceLogs.
    EXPECT_EQ(count(), 0) << "written before the flush";
    EXPECT_TRUE(dm().FlushDeviceLogs());
    const auto r = query("SELECT reader_no, reader_sn, org_id, log_type, log_value, value_string1, value_string2 "
                         "FROM devices_busy_log WHERE reader_no IN ('R051', 'R052') ORDER BY reader_no",
                         {});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["reader_sn"].toText(), transit::DEVICE_SN_TEXT);
    EXPECT_EQ(r[0]["org_id"].toInt(), m_org + 3);
    EXPECT_EQ(r[0]["value_string1"].toText(), "1000000001");
    EXPECT_EQ(r[0]["value_string2"].toText(), "2000000002");
    EXPECT_EQ(r[1]["reader_sn"].toText(), "00000001");
    EXPECT_EQ(r[1]["org_id"].toInt(), m_org);
    EXPECT_EQ(r[1]["log_type"].toInt(), 2);
    EXPECT_EQ(r[1]["log_value"].toInt(), 1);
    // An empty queue counts as success, and the count after it shows that the first two rows were
    // not written a second time.
    EXPECT_TRUE(dm().FlushDeviceLogs()) << "nothing queued";
    EXPECT_EQ(count(), 2);

    // A failed insert is logged and reported, and its rows are not written again.
    storagetest::LogCapture log;
    dm().QueueDeviceLog("1", "2", "R053", transit::DEVICE_SN_TEXT);
    dm().DisconnectDatabase(dm().ConnCtrl);
    EXPECT_FALSE(dm().FlushDeviceLogs());
    EXPECT_TRUE(log.contains("SaveDeviceLog "));
    // The connection is still closed, so this can succeed only because the failed flush emptied
    // the queue. A row whose insert fails is lost, not retried.
    EXPECT_TRUE(dm().FlushDeviceLogs());
}

} // namespace
