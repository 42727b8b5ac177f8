// Arguments and results of the data module's device transactions (TdmMySQLQY: DevCoinIn,
// DevMobilePay, ..., DevCoinPush, DevGoodsSale, mysql_incard, Exec_sp_gate) and the
// repeat cache of the cached forwards (RepeatCache). Plain data; the operations
// that fill them run under SharedTables::dataLock.
#pragma once

// Each member reads the fields of TransArgs that its argument list names and writes only
// the fields of TransOut that it returns; every other field keeps the caller's value. So
// a caller that fills a TransOut before the call sees, after a failure, what it put there
// wherever the member did not get as far as writing.

#include <compare>
#include <cstdint>
#include <map>
#include <string>

#include "core/dev_ctrl_calls.h"
#include "core/mach_table.h"

namespace storage {

class DbConnection;

// The shared argument vocabulary of the booking members.
struct TransArgs
{
    int32_t MemberId = 0;
    int32_t ReaderId = 0; // 0: the device's Id
    std::string CardNo{}; // card or ticket number; the pay code of a mobile payment
    std::string DeviceNo{};
    std::string ReaderNo{};
    std::string CtrlType{}; // "Q" books nothing (members that take it)
    std::string TransCode{};
    std::string CoinMedium{};
    double Amount = 0.0; // a whole number except for pushed coin orders
    int32_t Num = 0;
    int16_t Repeat = 0;      // 1: the device sends a transaction again
    int32_t DevTransSn = 0;  // ignored by the cached forwards, which number themselves
    int32_t CardTransSn = 0; // ignored by the cached forwards
    int32_t Slot = 0;        // the device's slot in MachTable
    int32_t CoinCount1 = 0;  // DevCoinExchangeDiff
    int32_t CoinCount2 = 0;
    std::string GoodsKind{}; // DevGoodsSale: "1" gate coin, "2" gate ticket, "3" goods
    int32_t PriceMode = 0;   // DevGoodsSale: 0 returns the fee as UnitPrice
    int32_t GoodsId = 0;
    int32_t SaleQty = 0;
    double UnitPrice = 0.0;
    bool IdCardFlag = false; // the card text was an identity card (mapped by the caller)
};

// Results written into the caller's variables.
struct TransOut
{
    double CoinQty1 = -1.0;
    double CoinQty2 = -1.0;
    int32_t PTicketQty = -1;
    int32_t TicketQty = -1;
    double FeeAmt = 1.0;
    int32_t BalanceSort = 0; // the reply's 16-bit v_balance_sort, widened with its sign
    std::string BalanceSortText{};
    int32_t LessCoin = 0;
    // DevGoodsSale
    double UnitPrice = 0.0;
    int32_t BalanceInt = 0;
    int32_t SortTens = 0;
    std::string SortUnitText{};
    int32_t SortHundreds = 0;
    uint8_t SortThousands = 0;
};

// A gate passage (Exec_sp_gate, Exec_sp_gate_save).
struct GatePassArgs
{
    int32_t MemberId = 0;
    int32_t ReaderId = 0;
    std::string CardText{}; // card, identity card ("CC"...), paper ticket ("3"...), empty for a face
    std::string DeviceNo{};
    std::string ReaderNo{};  // a reader number beginning "669" books v_num 0
    std::string CtrlType{};  // "G" entry, "E" exit
    int16_t BalanceSort = 0; // the booking's starting balance kind
    int32_t Amount = 0;
    int16_t Repeat = 0;
    std::string TicketCode{}; // not empty: a ticket passage with this code
    int32_t DevTransSn = 0;
    int32_t CardTransSn = 0;
    int32_t Slot = 0;
    // The connection of the in-area and counter statements: the caller's own on the
    // terminal server's threads (a connection serves one thread at a time); ConnMain
    // when null.
    DbConnection *Db = nullptr;
    bool IdCardFlag = false; // CardText is an identity card the caller mapped already
};

struct GatePassOut
{
    double CoinQty1 = 0.0;
    double CoinQty2 = 0.0;
    int32_t TicketQty = 0;
    double LocalAmount = 0.0; // 0.0 on a local answer, else not written
    std::string LocalText{};  // emptied on a local answer
    int32_t LocalCount = 0;   // 0 on a local answer
    std::string BalanceSortText{};
    std::string ReplyText{};
};

// A gate passage as the local rules see it: medium "card", "ticket", "face" or empty.
struct Passage
{
    std::string medium{};
    std::string cardText{};
    int32_t memberId = 0;
    bool idCard = false; // the card text was an identity card, mapped to cardText
};

// Which of the cached forwards a stored result belongs to.
enum class RepeatKind
{
    MobilePay,
    CoinIn,
};

// A stored result belongs to one device (record id and serial) and one kind, so that a
// repeated frame is never answered with another transaction's result.
struct RepeatKey
{
    int32_t DeviceRecordId = 0;
    uint32_t Sn = 0;
    RepeatKind Kind = RepeatKind::CoinIn;
    auto operator<=>(const RepeatKey &) const = default;
};

// The last result of each device and kind of the cached forwards.
class RepeatCache
{
public:
    // Null when nothing is stored for the key.
    const core::CachedTransResult *find(const RepeatKey &key) const
    {
        const auto it = m_results.find(key);
        return it == m_results.end() ? nullptr : &it->second;
    }
    void store(const RepeatKey &key, const core::CachedTransResult &result) { m_results[key] = result; }
    void clear() { m_results.clear(); }

private:
    std::map<RepeatKey, core::CachedTransResult> m_results;
};

} // namespace storage
