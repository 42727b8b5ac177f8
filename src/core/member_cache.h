// The member cache's index and switches (MemberCacheState: MemberCardIndex, MemberIdIndex,
// MemberIdList2, UseCacheServer, MemberCacheBusy, MemberCacheFull, MemberCount,
// LastMemberUpdate) and its operations on SharedTables: the readers GetMemberID,
// NextCardTransSn / GetMemberStatus, GetMemberBalance, GetMemberInfo, GetMemberInfoByID,
// GetMemberRec, the balance update SetMemberBalance and the loader's placement steps.
// Threads: every operation takes SharedTables::dataLock (recursive) for its whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/member_table.h"

namespace core {

struct SharedTables;

// Design note: entry i of each index list belongs to MemberTable[i]; the lists only grow
// (single-card loads and balance updates append) until the next full reload clears them.
// A full reload takes at most 200 rows, the cache at most 400 cards; MemberTable[400] is
// never used. Entries are never removed one by one.
constexpr int32_t MEMBER_CACHE_LIMIT = 400;
constexpr int32_t MEMBER_FULL_RELOAD_ROWS = 200;

// Lives in SharedTables (member MemberCache), reached under dataLock.
struct MemberCacheState
{
    std::vector<std::string> MemberCardIndex; // trimmed card numbers
    std::vector<std::string> MemberIdIndex;   // member ids as text ("0" for balance-only cards)
    std::vector<std::string> MemberIdList2;   // kept in step with MemberIdIndex, not read

    // The cache switch: 1 at start (window creation); the shell sets it from the stored
    // parameters and the settings tab. While 0 every operation does nothing and every
    // reader answers "not found".
    uint8_t UseCacheServer = 1;
    // Set while a full reload, a single-card load or a balance update runs; a load does not
    // start while it is set. The card-tap booking may set it around its own work.
    uint8_t MemberCacheBusy = 0;
    uint8_t MemberCacheFull = 0;   // the last load found the cache full
    int32_t MemberCount = 0;       // 0 after a full reload; the card-tap booking counts up
    double LastMemberUpdate = 0.0; // newest updated_at seen by a full reload
};

// Card numbers are trimmed of blanks and control characters at both ends before any look-up.
std::string trimMemberText(std::string_view text);

// Index 0..399 of the card in MemberCardIndex, -1 when absent or the switch is off.
int32_t MemberCardIndex(SharedTables &tables, std::string_view cardNo);
// Index of the member id (text, trimmed) in MemberIdIndex, -1 when absent or switched off.
int32_t MemberIdIndexOf(SharedTables &tables, std::string_view memberId);

// MemberId of the card, 0 when absent.
int32_t GetMemberID(SharedTables &tables, std::string_view cardNo);

// The card's CardTransSn, first increased by 1 when advance is set; 0 (nothing advanced)
// for an empty card, "0000000000", the switch off or a card not cached.
int32_t NextCardTransSn(SharedTables &tables, std::string_view cardNo, bool advance);
inline int32_t GetMemberStatus(SharedTables &tables, std::string_view cardNo, bool advance)
{
    return NextCardTransSn(tables, cardNo, advance);
}

// Overwrites each of the five balances whose value is 0 or more; a negative value leaves it.
// An unknown card is added (MemberId 0) while fewer than 400 cards are cached. True only
// when an already cached entry was updated. Sets MemberCacheBusy while it runs and puts
// back the value it found.
bool SetMemberBalance(SharedTables &tables, std::string_view cardNo, double coin, double winTicket, double bonusCoin,
                      double money, double bonusMoney);

struct MemberBalance
{
    double Coin = 0.0;
    double WinTicket = 0.0;
    double BonusCoin = 0.0;
    double Money = 0.0;
    int32_t MemberId = 0;
};
// False with a zero balance when the card is not cached.
bool GetMemberBalance(SharedTables &tables, std::string_view cardNo, MemberBalance &balance);

// Dates as "yyyy-mm-dd".
struct MemberInfo
{
    std::string Name;
    std::string CardNum;
    std::string Sex;
    std::string Phone;
    std::string Birth;
    std::string EndTime;
    std::string GradeName;
};
// By card (CardNum is the trimmed card) or by member id (text); false with empty texts
// when not found.
bool GetMemberInfo(SharedTables &tables, std::string_view cardNo, MemberInfo &info);
bool GetMemberInfoByID(SharedTables &tables, std::string_view memberId, MemberInfo &info);

// A copy of the whole record; false with a default record when not found.
bool GetMemberRec(SharedTables &tables, std::string_view cardNo, TMember &member);

// "yyyy-mm-dd" of a date-time (days since 1899-12-30).
std::string memberDateText(double dateTime);

// ---- loader steps (storage::TdmMySQLQY::GetMemberFile) ----
// The columns of one vw_x_member row as the loader reads them.
struct MemberRow
{
    int32_t memberId = 0;
    std::string cardNum;
    std::string memberNum;
    std::string payPassword;
    double updatedAt = 0.0;
    std::string entityCard;
    double endTime = 0.0;
    std::string gradeId;
    double birth = 0.0;
    double winTicket = 0.0;
    double coin = 0.0;
    double bonusCoin = 0.0;
    double integral = 0.0;
    double money = 0.0;
    double bonusMoney = 0.0;
    std::string name;
    std::string gradeName;
    std::string sex;
    std::string functions;
    int32_t cardTransSn = 0;
    bool deleted = false; // deleted_at not null
    int32_t status = 0;
    std::string phone;
    std::string idCardNum;
};

// Fills the record from the row (Slot stays). True when it counts as new: the stored
// status was 3 (deleted) and the row's is not.
bool FillMemberRecord(TMember &member, const MemberRow &row);

// Full reload start: busy set, MemberCount 0, the lists cleared, entries 0..199 reset.
void BeginMemberFullReload(SharedTables &tables);
// A full-reload row: appended to the three lists, its entry filled; updates
// LastMemberUpdate. Index of the entry, -1 once 200 rows are in.
int32_t AddFullReloadMember(SharedTables &tables, const MemberRow &row);
// A single-card row: the cached entry of its card, or the next free one (reset, marked new)
// while fewer than 400 cards are cached; -1 with MemberCacheFull set when full. added tells
// that the card was appended; countsAsNew also covers FillMemberRecord's rule.
struct MemberPlacement
{
    int32_t index = -1;
    bool added = false;
    bool countsAsNew = false;
};
MemberPlacement StoreSingleMember(SharedTables &tables, const MemberRow &row);

} // namespace core
