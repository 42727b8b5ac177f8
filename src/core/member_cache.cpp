// The member cache's look-ups, balance update and loader steps over SharedTables.
#include "core/member_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/shared_tables.h"
#include "core/utils.h"

namespace core {

namespace {

using Lock = std::lock_guard<core::DataLock>;

constexpr std::string_view NO_CARD = "0000000000";

// Linear search with an exact compare, so the key must already be trimmed. With duplicate keys the
// lowest index wins. The limit keeps the result within the 400 usable entries of MemberTable.
int32_t findIn(const std::vector<std::string> &list, const std::string &key)
{
    const size_t limit = std::min(list.size(), static_cast<size_t>(MEMBER_CACHE_LIMIT));
    for (size_t i = 0; i < limit; ++i) {
        if (list[i] == key)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// The caller must hold dataLock and pass a trimmed card. With the switch off a cached card looks
// absent, though the lists keep their content.
int32_t cardIndexLocked(SharedTables &tables, const std::string &card)
{
    if (tables.MemberCache.UseCacheServer == 0)
        return -1;
    return findIn(tables.MemberCache.MemberCardIndex, card);
}

// Sets MemberCacheBusy and restores the value it found, so that a busy flag set by an
// outer caller (the card-tap booking) is not cleared underneath it.
class BusyScope
{
public:
    // Create it only while dataLock is held, and after the lock object: destructors run in reverse
    // order, so the flag is put back before the lock is released.
    explicit BusyScope(MemberCacheState &state) : m_state(state), m_previous(state.MemberCacheBusy)
    {
        m_state.MemberCacheBusy = 1;
    }
    ~BusyScope() { m_state.MemberCacheBusy = m_previous; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    MemberCacheState &m_state;
    uint8_t m_previous;
};

// Copies the texts, so info stays valid after the caller gives up dataLock. A date of 0.0 comes
// out as "1899-12-30", not as an empty text.
void fillInfo(const TMember &member, MemberInfo &info)
{
    info.Name = member.Name;
    info.CardNum = member.CardNum;
    info.Sex = member.Sex;
    info.Phone = member.Phone;
    info.Birth = memberDateText(member.Birth);
    info.EndTime = memberDateText(member.EndTime);
    info.GradeName = member.GradeName;
}

// The only place that adds to the lists. All three grow together, because one index must mean the
// same member in each of them and in MemberTable; the size of MemberCardIndex is thus the next
// free entry.
void appendIndex(MemberCacheState &state, const std::string &card, const std::string &memberId)
{
    state.MemberCardIndex.push_back(card);
    state.MemberIdIndex.push_back(memberId);
    state.MemberIdList2.push_back(memberId);
}

void resetEntry(TMember &member, size_t index)
{
    resetMember(member);
    // Set after resetMember, so the entry carries its own index whatever the reset leaves in Slot.
    member.Slot = static_cast<int16_t>(index);
}

} // namespace

std::string trimMemberText(std::string_view text)
{
    return trimmedText(text);
}

int32_t MemberCardIndex(SharedTables &tables, std::string_view cardNo)
{
    Lock lock(tables.dataLock);
    return cardIndexLocked(tables, trimMemberText(cardNo));
}

int32_t MemberIdIndexOf(SharedTables &tables, std::string_view memberId)
{
    Lock lock(tables.dataLock);
    if (tables.MemberCache.UseCacheServer == 0)
        return -1;
    // Ids are compared as text: "007" does not find "7", and "0" finds the first card that was
    // cached by a balance update alone.
    return findIn(tables.MemberCache.MemberIdIndex, trimMemberText(memberId));
}

int32_t GetMemberID(SharedTables &tables, std::string_view cardNo)
{
    Lock lock(tables.dataLock);
    const int32_t index = cardIndexLocked(tables, trimMemberText(cardNo));
    // 0 also comes back for a cached card whose id is not known yet, so it does not prove that the
    // card is absent.
    return index < 0 ? 0 : tables.MemberTable[static_cast<size_t>(index)].MemberId;
}

int32_t NextCardTransSn(SharedTables &tables, std::string_view cardNo, bool advance)
{
    Lock lock(tables.dataLock);
    const std::string card = trimMemberText(cardNo);
    if (card.empty() || card == NO_CARD)
        return 0;
    const int32_t index = cardIndexLocked(tables, card);
    if (index < 0)
        return 0;
    TMember &member = tables.MemberTable[static_cast<size_t>(index)];
    // The increase comes before the read: with 41 stored, advance returns 42 and stores it, while
    // a call without advance returns 41. Both happen under one lock, so two threads cannot draw
    // the same number.
    if (advance)
        ++member.CardTransSn;
    return member.CardTransSn;
}

bool SetMemberBalance(SharedTables &tables, std::string_view cardNo, double coin, double winTicket, double bonusCoin,
                      double money, double bonusMoney)
{
    Lock lock(tables.dataLock);
    MemberCacheState &state = tables.MemberCache;
    if (state.UseCacheServer == 0)
        return false;
    const std::string card = trimMemberText(cardNo);
    BusyScope busy(state);

    // Zero is a real balance and is written; only a negative argument means "leave as is". With
    // coin 12, winTicket -1 and money 0, Coin becomes 12, Money becomes 0 and WinTicket keeps its
    // value.
    auto apply = [&](TMember &member) {
        if (coin >= 0)
            member.Coin = coin;
        if (winTicket >= 0)
            member.WinTicket = winTicket;
        if (bonusCoin >= 0)
            member.BonusCoin = bonusCoin;
        if (money >= 0)
            member.Money = money;
        if (bonusMoney >= 0)
            member.BonusMoney = bonusMoney;
    };

    const int32_t index = cardIndexLocked(tables, card);
    if (index >= 0) {
        apply(tables.MemberTable[static_cast<size_t>(index)]);
        return true;
    }
    // Taken before appendIndex, because afterwards the size would point one past the new entry.
    const size_t next = state.MemberCardIndex.size();
    if (next >= static_cast<size_t>(MEMBER_CACHE_LIMIT))
        return false;
    // The id "0" is a placeholder until StoreSingleMember gets a row for this card and writes the
    // real id into both id lists.
    appendIndex(state, card, "0");
    TMember &member = tables.MemberTable[next];
    // Must precede apply: balances passed as negative then stay at their reset values instead of
    // showing those of an earlier holder of the entry.
    resetEntry(member, next);
    member.CardNum = card;
    apply(member);
    return false;
}

bool GetMemberBalance(SharedTables &tables, std::string_view cardNo, MemberBalance &balance)
{
    Lock lock(tables.dataLock);
    // Cleared before the look-up, so a caller that ignores the result reads zeros and not the
    // previous card's balances.
    balance = MemberBalance();
    const int32_t index = cardIndexLocked(tables, trimMemberText(cardNo));
    if (index < 0)
        return false;
    const TMember &member = tables.MemberTable[static_cast<size_t>(index)];
    balance.Coin = member.Coin;
    balance.WinTicket = member.WinTicket;
    balance.BonusCoin = member.BonusCoin;
    balance.Money = member.Money;
    balance.MemberId = member.MemberId;
    return true;
}

bool GetMemberInfo(SharedTables &tables, std::string_view cardNo, MemberInfo &info)
{
    Lock lock(tables.dataLock);
    info = MemberInfo();
    const int32_t index = cardIndexLocked(tables, trimMemberText(cardNo));
    if (index < 0)
        return false;
    fillInfo(tables.MemberTable[static_cast<size_t>(index)], info);
    return true;
}

bool GetMemberInfoByID(SharedTables &tables, std::string_view memberId, MemberInfo &info)
{
    Lock lock(tables.dataLock);
    info = MemberInfo();
    // MemberIdIndexOf takes dataLock a second time on this thread, which works only because the
    // lock is recursive. Keeping the outer lock ensures the index still fits the table when it is
    // used below.
    const int32_t index = MemberIdIndexOf(tables, memberId);
    if (index < 0)
        return false;
    fillInfo(tables.MemberTable[static_cast<size_t>(index)], info);
    return true;
}

bool GetMemberRec(SharedTables &tables, std::string_view cardNo, TMember &member)
{
    Lock lock(tables.dataLock);
    const int32_t index = cardIndexLocked(tables, trimMemberText(cardNo));
    if (index < 0) {
        member = TMember();
        return false;
    }
    member = tables.MemberTable[static_cast<size_t>(index)];
    return true;
}

std::string memberDateText(double dateTime)
{
    // Civil date of a day count from 1899-12-30 (days-from-civil inverted, proleptic Gregorian).
    const auto days = static_cast<int64_t>(std::floor(dateTime)) - 25569; // days since 1970-01-01
    // Counts from 0000-03-01, so that a leap day is the last day of its year. Example 45351: days
    // is 19782 and z 739250, which gives era 5, doe 8765, yoe 23, doy 365 and mp 11, hence day 29,
    // month 2, year 23 + 2000 + 1: "2024-02-29".
    const int64_t z = days + 719468;
    // Integer division rounds towards zero; the offset for negative z makes it round down, which
    // keeps doe within 0..146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so 10 and 11 are January and February, which belong to the
    // next calendar year.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day));
    return text;
}

bool FillMemberRecord(TMember &member, const MemberRow &row)
{
    // Has to be worked out before Status is overwritten at the end. A stored 3 with a row status
    // of 1 counts as new; 3 followed by 3 does not.
    const bool countsAsNew = member.Status == 3 && row.status != 3;
    member.MemberId = row.memberId;
    member.CardTransSn = row.cardTransSn;
    member.MemberIdText = std::to_string(row.memberId);
    if (row.sex == "1")
        member.Sex = "男";
    else if (row.sex == "0")
        member.Sex = "女";
    else
        member.Sex = row.sex;
    member.Phone = row.phone;
    member.Name = row.name;
    member.MemberNum = row.memberNum;
    member.IdCardNum = row.idCardNum;
    // Trimmed the same way as the index key, so CardNum and MemberCardIndex hold the same text.
    member.CardNum = trimMemberText(row.cardNum);
    member.PayPassword = row.payPassword;
    // A deleted row gets "2" whatever its own entityCard says.
    member.EntityCard = row.deleted ? std::string("2") : row.entityCard;
    member.GradeId = row.gradeId;
    member.GradeName = row.gradeName;
    member.UpdatedAt = row.updatedAt;
    member.EndTime = row.endTime;
    member.Birth = row.birth;
    member.WinTicket = row.winTicket;
    member.Coin = row.coin;
    member.BonusCoin = row.bonusCoin;
    member.Integral = row.integral;
    member.Money = row.money;
    member.BonusMoney = row.bonusMoney;
    // Flags 1..8 follow the characters of functions only for an active member.
    for (size_t i = 0; i < MEMBER_FUNCTION_FLAGS; ++i) {
        // With status 1 and functions "101", flags 0 and 2 become 1 and the other flags below
        // index 8 become 0, since missing characters count as off. With any other status every
        // flag is 1.
        if (i < 8 && row.status == 1)
            member.Functions[i] = (i < row.functions.size() && row.functions[i] == '1') ? 1 : 0;
        else
            member.Functions[i] = 1;
    }
    member.Status = row.status;
    return countsAsNew;
}

void BeginMemberFullReload(SharedTables &tables)
{
    Lock lock(tables.dataLock);
    MemberCacheState &state = tables.MemberCache;
    // Stays set on return, unlike with BusyScope, because the rows follow in separate
    // AddFullReloadMember calls.
    state.MemberCacheBusy = 1;
    state.MemberCount = 0;
    state.MemberCardIndex.clear();
    state.MemberIdIndex.clear();
    state.MemberIdList2.clear();
    // Entries from 200 up keep their old content. The cleared lists no longer reach them, and
    // whoever appends there later has to reset the entry first.
    for (size_t i = 0; i < static_cast<size_t>(MEMBER_FULL_RELOAD_ROWS); ++i)
        resetEntry(tables.MemberTable[i], i);
}

// Expects BeginMemberFullReload to have run, since it fills entries without resetting them. Cards
// are not checked for duplicates: a second row with the same card takes its own entry, and
// look-ups by card find the first.
int32_t AddFullReloadMember(SharedTables &tables, const MemberRow &row)
{
    Lock lock(tables.dataLock);
    MemberCacheState &state = tables.MemberCache;
    const size_t index = state.MemberCardIndex.size();
    if (index >= static_cast<size_t>(MEMBER_FULL_RELOAD_ROWS))
        return -1;
    const std::string memberId = std::to_string(row.memberId);
    appendIndex(state, trimMemberText(row.cardNum), memberId);
    // Keeps the maximum, so the order of the rows does not matter. BeginMemberFullReload does not
    // clear it, so it never moves backwards here.
    if (row.updatedAt > state.LastMemberUpdate)
        state.LastMemberUpdate = row.updatedAt;
    TMember &member = tables.MemberTable[index];
    member.Slot = static_cast<int16_t>(index);
    FillMemberRecord(member, row);
    return static_cast<int32_t>(index);
}

MemberPlacement StoreSingleMember(SharedTables &tables, const MemberRow &row)
{
    Lock lock(tables.dataLock);
    MemberCacheState &state = tables.MemberCache;
    MemberPlacement placement;
    const std::string card = trimMemberText(row.cardNum);
    // Searches the list directly, because cardIndexLocked answers -1 while the switch is off and a
    // cached card would then be appended a second time.
    int32_t index = findIn(state.MemberCardIndex, card);
    if (index < 0) {
        const size_t next = state.MemberCardIndex.size();
        if (next >= static_cast<size_t>(MEMBER_CACHE_LIMIT)) {
            state.MemberCacheFull = 1;
            return placement;
        }
        appendIndex(state, card, std::to_string(row.memberId));
        // A new card starts from a cleared entry, not from what an earlier reload left there.
        resetEntry(tables.MemberTable[next], next);
        index = static_cast<int32_t>(next);
        placement.added = true;
    } else {
        // A card first cached by a balance update (member id 0) gets its id in the lists.
        state.MemberIdIndex[static_cast<size_t>(index)] = std::to_string(row.memberId);
        state.MemberIdList2[static_cast<size_t>(index)] = std::to_string(row.memberId);
    }
    TMember &member = tables.MemberTable[static_cast<size_t>(index)];
    member.Slot = static_cast<int16_t>(index);
    // The stored Status decides the result, so this relies on the entry being either reset above
    // or still holding the member's earlier row. A cached card going from 3 to 1 gives countsAsNew
    // true with added false.
    const bool revived = FillMemberRecord(member, row);
    placement.index = index;
    placement.countsAsNew = placement.added || revived;
    return placement;
}

} // namespace core
