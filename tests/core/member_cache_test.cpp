// Unit tests of the member cache: look-ups, the balance update, the loader's placement steps.
#include "core/member_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/shared_tables.h"

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so every test starts from its own
// SharedTables and no cached card leaks from one test into the next.
class MemberCacheTest : public ::testing::Test
{
protected:
    // Gives an active member (status 1) with eight function flags switched on. Balances, dates and
    // texts stay as MemberRow constructs them, so a test sets only the fields it is about.
    static core::MemberRow row(int32_t memberId, const std::string &card)
    {
        core::MemberRow r;
        r.memberId = memberId;
        r.cardNum = card;
        r.status = 1;
        r.functions = "11111111";
        return r;
    }

    // A card cached by a one-card load with known balances.
    void cacheCard(int32_t memberId, const std::string &card)
    {
        core::MemberRow r = row(memberId, card);
        r.coin = 10;
        r.winTicket = 20;
        r.bonusCoin = 30;
        r.money = 40;
        r.bonusMoney = 50;
        // ASSERT_GE works here because the helper returns void. On failure it leaves the helper
        // only; the calling test runs on with the card missing.
        ASSERT_GE(core::StoreSingleMember(*tables, r).index, 0);
    }

    // Looks the card up by the index and returns the table entry behind it. A miss is recorded as
    // a failure and answered with entry 400, which lies past the 400 usable entries (0 to 399), so
    // the index -1 is never cast to a huge size_t. EXPECT_GE is used since ASSERT_GE cannot stand
    // in a function that returns a value.
    const core::TMember &entry(const std::string &card)
    {
        const int32_t index = core::MemberCardIndex(*tables, card);
        EXPECT_GE(index, 0) << card;
        return tables->MemberTable[static_cast<size_t>(index < 0 ? 400 : index)];
    }

    // Held by pointer so that a test can swap in fresh tables between its cases. A reference
    // obtained from entry() dies with such a swap.
    std::unique_ptr<core::SharedTables> tables = std::make_unique<core::SharedTables>();
};

TEST_F(MemberCacheTest, SwitchedOffEveryReaderAnswersNotFoundAndNothingIsStored)
{
    // The card is cached before the switch goes off, so each "not found" below comes from the
    // switch and not from an empty cache.
    cacheCard(501, "2000000101");
    tables->MemberCache.UseCacheServer = 0;
    const std::string card = "2000000101";

    core::MemberBalance balance;
    core::MemberInfo info;
    core::TMember rec;
    EXPECT_EQ(core::MemberCardIndex(*tables, card), -1);
    EXPECT_EQ(core::MemberIdIndexOf(*tables, "501"), -1);
    EXPECT_EQ(core::GetMemberID(*tables, card), 0);
    EXPECT_EQ(core::NextCardTransSn(*tables, card, true), 0);
    EXPECT_FALSE(core::GetMemberBalance(*tables, card, balance));
    EXPECT_FALSE(core::GetMemberInfo(*tables, card, info));
    EXPECT_FALSE(core::GetMemberInfoByID(*tables, "501", info));
    EXPECT_FALSE(core::GetMemberRec(*tables, card, rec));
    EXPECT_EQ(rec.CardNum, "");

    // Tries both ways through the update, a cached card and an unknown one. The index must still
    // hold one card afterwards, so the second call has not added an entry.
    EXPECT_FALSE(core::SetMemberBalance(*tables, card, 1, 1, 1, 1, 1));
    EXPECT_FALSE(core::SetMemberBalance(*tables, "3999999999", 1, 1, 1, 1, 1));
    EXPECT_EQ(tables->MemberCache.MemberCardIndex.size(), 1u);
    EXPECT_EQ(tables->MemberCache.MemberCacheBusy, 0);

    // Switching the cache on again makes the old entry readable. Coin is still 10 rather than 1,
    // and CardTransSn is still 0 although NextCardTransSn was called with true while the cache was
    // off.
    tables->MemberCache.UseCacheServer = 1;
    EXPECT_DOUBLE_EQ(entry(card).Coin, 10);
    EXPECT_EQ(entry(card).CardTransSn, 0);
}

TEST_F(MemberCacheTest, BalanceUpdateWritesOnlyValuesOfZeroOrMore)
{
    struct Case
    {
        const char *name;
        double in[5]; // Coin, WinTicket, BonusCoin, Money, BonusMoney
        double out[5];
    };
    // cacheCard starts each case at 10, 20, 30, 40, 50. A negative input means "leave this field",
    // even -0.5, while 0 is a real balance: {0, 0, -1, 0, -1} therefore ends as {0, 0, 30, 0, 50}.
    const Case cases[] = {
        {"all new", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {"coins -1 keep the coins", {-1, 2, 3, 4, 5}, {10, 2, 3, 4, 5}},
        {"all negative keep all", {-1, -0.5, -100, -1, -1}, {10, 20, 30, 40, 50}},
        {"zero is written", {0, 0, -1, 0, -1}, {0, 0, 30, 0, 50}},
        {"fractions", {-1, -1, -1, 12.75, 0.25}, {10, 20, 30, 12.75, 0.25}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New tables for each case, otherwise the kept values would be those the previous case
        // wrote.
        tables = std::make_unique<core::SharedTables>();
        cacheCard(501, "2000000101");
        // The result is true because the card was already cached.
        EXPECT_TRUE(core::SetMemberBalance(*tables, "2000000101", c.in[0], c.in[1], c.in[2], c.in[3], c.in[4]));
        const core::TMember &m = entry("2000000101");
        EXPECT_DOUBLE_EQ(m.Coin, c.out[0]);
        EXPECT_DOUBLE_EQ(m.WinTicket, c.out[1]);
        EXPECT_DOUBLE_EQ(m.BonusCoin, c.out[2]);
        EXPECT_DOUBLE_EQ(m.Money, c.out[3]);
        EXPECT_DOUBLE_EQ(m.BonusMoney, c.out[4]);
        EXPECT_EQ(m.MemberId, 501);
    }
}

TEST_F(MemberCacheTest, BalanceUpdateAddsAnUnknownCardWithMemberIdZero)
{
    // The result is false although an entry is made: it tells that the card was not cached before.
    // With no older balance to keep, a negative input leaves the cleared 0, so WinTicket -1 reads
    // as 0.
    EXPECT_FALSE(core::SetMemberBalance(*tables, " 2000000199 ", 7, -1, 2, -1, 0));

    EXPECT_EQ(core::GetMemberID(*tables, "2000000199"), 0);
    core::MemberBalance balance;
    ASSERT_TRUE(core::GetMemberBalance(*tables, "2000000199", balance));
    EXPECT_DOUBLE_EQ(balance.Coin, 7);
    EXPECT_DOUBLE_EQ(balance.WinTicket, 0);
    EXPECT_DOUBLE_EQ(balance.BonusCoin, 2);
    EXPECT_EQ(balance.MemberId, 0);
    // The id lists receive "0" as a placeholder, which keeps them the same length as the card
    // index. One position then means the same entry in all of them.
    EXPECT_EQ(tables->MemberCache.MemberIdIndex, std::vector<std::string>{"0"});
    EXPECT_EQ(tables->MemberCache.MemberIdList2, std::vector<std::string>{"0"});
    EXPECT_EQ(entry("2000000199").CardNum, "2000000199");
    EXPECT_EQ(entry("2000000199").Slot, 0);
}

TEST_F(MemberCacheTest, BalanceUpdateStartsANewEntryClearedAndPutsTheBusyFlagBack)
{
    // Entry 0 holds what an earlier reload left behind, but no index points at it.
    tables->MemberTable[0].Name = "old";
    tables->MemberTable[0].Integral = 99;
    tables->MemberTable[0].MemberId = 77;
    // The two passes take different paths. With the flag at 0 the card is new and gets an entry;
    // with the flag at 1 it is already cached and only updated. Both must leave the flag as they
    // found it rather than simply clear it.
    for (const uint8_t before : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(before);
        tables->MemberCache.MemberCacheBusy = before;
        core::SetMemberBalance(*tables, "2000000301", 5, 5, 5, 5, 5);
        EXPECT_EQ(tables->MemberCache.MemberCacheBusy, before);
    }
    // An add that wrote just the card number and the balances would let "old", 99 and 77 show
    // through here and give the new card another member's data.
    const core::TMember &m = entry("2000000301");
    EXPECT_EQ(m.Name, "");
    EXPECT_DOUBLE_EQ(m.Integral, 0);
    EXPECT_EQ(m.MemberId, 0);
}

TEST_F(MemberCacheTest, HoldsAtMost400Cards)
{
    // Fills entries 0 to 399 with cards 2000000000 to 2000000399, each with its own number i as
    // Coin, so card and entry position can be compared later.
    for (int i = 0; i < 400; ++i)
        core::SetMemberBalance(*tables, std::to_string(2000000000 + i), i, -1, -1, -1, -1);
    ASSERT_EQ(tables->MemberCache.MemberCardIndex.size(), 400u);

    // The 401st distinct card is not cached, by a balance update nor by a one-card load.
    EXPECT_FALSE(core::SetMemberBalance(*tables, "3000000401", 1, 1, 1, 1, 1));
    EXPECT_EQ(core::MemberCardIndex(*tables, "3000000401"), -1);
    EXPECT_EQ(tables->MemberCache.MemberCardIndex.size(), 400u);
    core::MemberBalance balance;
    EXPECT_FALSE(core::GetMemberBalance(*tables, "3000000401", balance));

    // The one-card load reports the refusal by index -1 and also raises MemberCacheFull.
    const core::MemberPlacement full = core::StoreSingleMember(*tables, row(401, "3000000401"));
    EXPECT_EQ(full.index, -1);
    EXPECT_EQ(tables->MemberCache.MemberCacheFull, 1);
    // Entry 400 exists in the table but must stay empty; entry() relies on it as its fallback.
    EXPECT_TRUE(tables->MemberTable[400].CardNum.empty());

    // Cached cards still update, the last one included.
    EXPECT_TRUE(core::SetMemberBalance(*tables, "2000000399", 1000, -1, -1, -1, -1));
    EXPECT_EQ(core::MemberCardIndex(*tables, "2000000399"), 399);
    EXPECT_DOUBLE_EQ(tables->MemberTable[399].Coin, 1000);
    // A full cache stops new cards only. This card is found at 399, so its row is written in place
    // and added stays false.
    const core::MemberPlacement known = core::StoreSingleMember(*tables, row(400, "2000000399"));
    EXPECT_EQ(known.index, 399);
    EXPECT_FALSE(known.added);
}

TEST_F(MemberCacheTest, CardNumbersAreTrimmed)
{
    cacheCard(501, "  2000000101\t");
    struct Case
    {
        const char *card;
        int32_t memberId;
    };
    // Blanks, tabs and line ends are cut from both ends, and then the whole text must match. One
    // digit less or one digit more finds nothing, so a look-up never matches by prefix. The answer
    // for a missing card is member id 0.
    const Case cases[] = {
        {"2000000101", 501},
        {" 2000000101", 501},
        {"2000000101  ", 501},
        {"\t2000000101\r\n", 501},
        {"200000010", 0},
        {"20000001011", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.card);
        EXPECT_EQ(core::GetMemberID(*tables, c.card), c.memberId);
    }
    // The stored text must be trimmed as well, otherwise a trimmed look-up could not match it.
    EXPECT_EQ(tables->MemberCache.MemberCardIndex.front(), "2000000101");
    EXPECT_EQ(entry("2000000101").CardNum, "2000000101");
}

TEST_F(MemberCacheTest, CardTransSnAdvancesOnlyForARealCachedCard)
{
    cacheCard(501, "2000000101");
    // With false the serial is only read; with true it is advanced first and the new value
    // returned. GetMemberStatus with true moves the same counter, so the calls give 0, 1, 2 and
    // the last read still gives 2.
    EXPECT_EQ(core::NextCardTransSn(*tables, "2000000101", false), 0);
    EXPECT_EQ(core::NextCardTransSn(*tables, "2000000101", true), 1);
    EXPECT_EQ(core::GetMemberStatus(*tables, " 2000000101 ", true), 2);
    EXPECT_EQ(core::NextCardTransSn(*tables, "2000000101", false), 2);

    // "0000000000" and the empty card answer 0 even when an entry holds them.
    core::SetMemberBalance(*tables, "0000000000", 1, 1, 1, 1, 1);
    core::SetMemberBalance(*tables, "", 1, 1, 1, 1, 1);
    // The padded texts trim to one of the two special cards, while "2999999999" is an ordinary
    // number that was never cached.
    for (const char *card : {"0000000000", " 0000000000 ", "", "   ", "2999999999"}) {
        SCOPED_TRACE(card);
        EXPECT_EQ(core::NextCardTransSn(*tables, card, true), 0);
    }
    // An answer of 0 could hide a counter that moved, so the entry itself is checked too.
    EXPECT_EQ(entry("0000000000").CardTransSn, 0);
}

TEST_F(MemberCacheTest, FunctionFlagsFollowTheTextOnlyForAnActiveMember)
{
    struct Case
    {
        const char *name;
        const char *functions;
        int32_t status;
        // Flags 1 to 8 follow the characters of the text by position; flags 9 and 10 are 1 in
        // every case.
        uint8_t flags[10];
    };
    // For status 1 only the character '1' sets a flag, and positions past the end of a short text
    // count as 0. "2Y1 1111" gives 0, 0, 1, 0, 1, 1, 1, 1 for the first eight. Status 2 and 3
    // ignore the text and set all ten.
    const Case cases[] = {
        {"first and third", "10100000", 1, {1, 0, 1, 0, 0, 0, 0, 0, 1, 1}},
        {"status 2 all set", "10100000", 2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"status 3 all set", "00000000", 3, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"short text", "01", 1, {0, 1, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"long text: 9 and 10 stay set", "0000000000", 1, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"only '1' allows", "2Y1 1111", 1, {0, 0, 1, 0, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        core::TMember member;
        core::MemberRow r = row(1, "1");
        r.functions = c.functions;
        r.status = c.status;
        core::FillMemberRecord(member, r);
        for (size_t i = 0; i < 10; ++i)
            EXPECT_EQ(member.Functions[i], c.flags[i]) << "flag " << i + 1;
    }
}

TEST_F(MemberCacheTest, RowFillMapsSexDeletionAndDates)
{
    struct Case
    {
        const char *sex;
        const char *stored;
    };
    // Only "1" and "0" are translated; any other text, the empty one included, is stored
    // unchanged.
    const Case cases[] = {{"1", "男"}, {"0", "女"}, {"", ""}, {"M", "M"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sex);
        core::TMember member;
        core::MemberRow r = row(50001, "2000000101");
        r.sex = c.sex;
        core::FillMemberRecord(member, r);
        EXPECT_EQ(member.Sex, c.stored);
    }

    core::TMember member;
    core::MemberRow r = row(50001, "2000000101");
    // The row says "1", but the deletion mark wins and the record must show "2".
    r.entityCard = "1";
    r.deleted = true;
    r.birth = 41030;       // 2012-05-01
    r.endTime = 47848.999; // 2030-12-31 23:58
    r.name = "张小明";
    r.gradeName = "普通会员";
    r.phone = "13800000101";
    core::FillMemberRecord(member, r);
    EXPECT_EQ(member.EntityCard, "2");
    EXPECT_EQ(member.MemberIdText, "50001");

    ASSERT_GE(core::StoreSingleMember(*tables, r).index, 0);
    core::MemberInfo info;
    // The id is trimmed like a card number, hence the leading blank.
    ASSERT_TRUE(core::GetMemberInfoByID(*tables, " 50001", info));
    EXPECT_EQ(info.CardNum, "2000000101");
    EXPECT_EQ(info.Name, "张小明");
    EXPECT_EQ(info.Birth, "2012-05-01");
    // The time of day is cut off, not rounded: 47848.999 rounded to a whole day would give
    // 2031-01-01.
    EXPECT_EQ(info.EndTime, "2030-12-31");
    EXPECT_EQ(info.GradeName, "普通会员");
    EXPECT_EQ(info.Phone, "13800000101");
    ASSERT_TRUE(core::GetMemberInfo(*tables, "2000000101", info));
    EXPECT_EQ(info.Sex, "");
    // info still holds the member of the previous call. A failed look-up must clear it, or a
    // caller that ignores the result would show the wrong person.
    EXPECT_FALSE(core::GetMemberInfoByID(*tables, "50002", info));
    EXPECT_EQ(info.Name, "");
}

TEST(MemberDateText, FormatsDayCountsFrom18991230)
{
    // Expected dates from Python: date(1899, 12, 30) + timedelta(days=n).
    struct Case
    {
        double dateTime;
        const char *text;
    };
    // Day 0 is 1899-12-30, so day 2 is the first day of 1900. The pair 45292 and 45292.9999 shows
    // that a fraction never moves the text to the next day.
    const Case cases[] = {{0, "1899-12-30"},     {2, "1900-01-01"},          {36526, "2000-01-01"},
                          {45292, "2024-01-01"}, {45292.9999, "2024-01-01"}, {73050, "2099-12-31"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::memberDateText(c.dateTime), c.text);
    }
}

TEST_F(MemberCacheTest, FullReloadRebuildsTheIndexFromTheRowsInOrder)
{
    // Leaves a card and a count from before the reload, so the checks below can tell that both are
    // gone.
    core::SetMemberBalance(*tables, "2000000900", 1, 1, 1, 1, 1);
    tables->MemberCache.MemberCount = 12;

    // Must run before the first AddFullReloadMember: it raises the busy flag, zeroes the count,
    // empties the index, clears the entries and numbers their Slot fields. The flag is still
    // raised when it returns.
    core::BeginMemberFullReload(*tables);
    EXPECT_EQ(tables->MemberCache.MemberCacheBusy, 1);
    EXPECT_EQ(tables->MemberCache.MemberCount, 0);
    EXPECT_TRUE(tables->MemberCache.MemberCardIndex.empty());
    EXPECT_EQ(tables->MemberTable[0].CardNum, "");
    EXPECT_EQ(tables->MemberTable[199].Slot, 199);

    core::MemberRow a = row(11, " 2000000011 ");
    a.updatedAt = 45000.5;
    core::MemberRow b = row(12, "2000000012");
    b.updatedAt = 45100.25;
    // The higher id goes in first, so the positions 0 and 1 show that the order of the calls
    // decides and not the id. LastMemberUpdate keeps the newest time: the older 45000.5 added
    // afterwards does not pull it back from 45100.25.
    EXPECT_EQ(core::AddFullReloadMember(*tables, b), 0);
    EXPECT_EQ(core::AddFullReloadMember(*tables, a), 1);
    EXPECT_DOUBLE_EQ(tables->MemberCache.LastMemberUpdate, 45100.25);
    EXPECT_EQ(tables->MemberCache.MemberCardIndex, (std::vector<std::string>{"2000000012", "2000000011"}));
    EXPECT_EQ(tables->MemberCache.MemberIdIndex, (std::vector<std::string>{"12", "11"}));
    EXPECT_EQ(tables->MemberCache.MemberIdList2, tables->MemberCache.MemberIdIndex);
    EXPECT_EQ(core::GetMemberID(*tables, "2000000011"), 11);
    EXPECT_EQ(core::MemberCardIndex(*tables, "2000000900"), -1);
    EXPECT_EQ(entry("2000000011").Slot, 1);

    // Entries 0 and 1 are taken, so these 198 rows fill 2 to 199.
    for (int i = 2; i < 200; ++i)
        EXPECT_EQ(core::AddFullReloadMember(*tables, row(100 + i, std::to_string(2100000000 + i))), i);
    // A full reload accepts 200 rows, fewer than the 400 cards that single additions can reach.
    // Row 201 gets -1 and leaves the index untouched.
    EXPECT_EQ(core::AddFullReloadMember(*tables, row(999, "2199999999")), -1);
    EXPECT_EQ(tables->MemberCache.MemberCardIndex.size(), 200u);
}

TEST_F(MemberCacheTest, OneCardLoadUpdatesInPlaceOrAppends)
{
    cacheCard(501, "2000000101");
    core::SetMemberBalance(*tables, "2000000102", 3, -1, -1, -1, -1); // known only by its balance

    struct Case
    {
        const char *name;
        int32_t memberId;
        const char *card;
        int32_t storedStatus; // forced before the load; -1 leaves it
        int32_t status;
        int32_t index;
        bool added;
        bool countsAsNew;
    };
    // The cases share one set of tables and depend on their order: entries 0 and 1 exist already,
    // so the new card lands at 2. countsAsNew is wider than added: an entry with status 3 that
    // receives a row of status 1 counts as new although it is rewritten in place at index 0.
    const Case cases[] = {
        {"cached card", 501, "2000000101", -1, 1, 0, false, false},
        {"balance-only card gets its id", 502, "2000000102", -1, 1, 1, false, false},
        {"new card appended", 503, "2000000103", -1, 1, 2, true, true},
        {"deleted card comes back", 501, "2000000101", 3, 1, 0, false, true},
        {"deleted stays deleted", 501, "2000000101", 3, 3, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Looked up before the load, so the new card gives -1 and the forced status is skipped for
        // it.
        const int32_t at = core::MemberCardIndex(*tables, c.card);
        if (c.storedStatus >= 0 && at >= 0)
            tables->MemberTable[static_cast<size_t>(at)].Status = c.storedStatus;
        core::MemberRow r = row(c.memberId, c.card);
        r.status = c.status;
        r.coin = 66;
        const core::MemberPlacement placement = core::StoreSingleMember(*tables, r);
        EXPECT_EQ(placement.index, c.index);
        EXPECT_EQ(placement.added, c.added);
        EXPECT_EQ(placement.countsAsNew, c.countsAsNew);
        EXPECT_EQ(core::GetMemberID(*tables, c.card), c.memberId);
        EXPECT_DOUBLE_EQ(entry(c.card).Coin, 66);
        // For the balance-only card this proves that the placeholder "0" at position 1 was
        // replaced by "502"; a stale id list would still find nothing under the new id.
        EXPECT_EQ(core::MemberIdIndexOf(*tables, std::to_string(c.memberId)), c.index);
    }
    // Three loads of member 501 leave a single "501", and no "0" remains.
    EXPECT_EQ(tables->MemberCache.MemberIdList2, (std::vector<std::string>{"501", "502", "503"}));
}

} // namespace
