// The member card query over the data module and the member sync.
#include "devices/member_card_query.h"

#include <exception>

#include "core/log.h"
#include "core/member_sync.h"
#include "storage/dm_mysql_qy.h"

namespace devices {

namespace {

// Adapts the data module and the member sync to the card query interface, turning each
// std::exception into a log line and a fallback answer. A tap copies the answer's starting values
// into the booking's outputs, books, and copies the outputs back, so an output the booking leaves
// alone keeps its default.
constexpr int32_t RESULT_FAILED = -100;

void logFailure(const char *what, const char *message)
{
    core::WriteLog(core::LogKind::Data, std::string(what) + " " + message);
}

} // namespace

StorageMemberCardQuery::StorageMemberCardQuery(storage::TdmMySQLQY &db, core::MemberSync &members)
    : m_db(db), m_members(members)
{
}

std::string StorageMemberCardQuery::MapIdCardToCardNo(const std::string &cardText)
{
    try {
        return m_db.MapIdCardToCardNo(cardText);
    } catch (const std::exception &e) {
        logFailure("MapIdCardToCardNo", e.what());
        // On failure the caller gets its own text back, just as for a text that needs no mapping.
        return cardText;
    }
}

bool StorageMemberCardQuery::VerifyCardPassword(const std::string &cardNo, const std::string &password, int32_t slot)
{
    try {
        return m_members.VerifyCardPassword(cardNo, password, slot);
    } catch (const std::exception &e) {
        logFailure("VerifyCardPassword", e.what());
        // A failed check counts as a wrong password, so an error never lets a card through.
        return false;
    }
}

IncardResult StorageMemberCardQuery::mysql_incard(const IncardRequest &request)
{
    IncardResult answer;
    // The booking writes only the outputs it got; the others keep these starting values.
    storage::TransOut out;
    out.CoinQty1 = answer.Coins;
    out.CoinQty2 = answer.Bonus;
    out.FeeAmt = answer.Third;
    out.TicketQty = answer.Count;
    out.PTicketQty = answer.GateValue;
    out.BalanceSort = answer.ChargeMode;
    try {
        answer.Result = m_db.mysql_incard(request.CardNo, request.DeviceNo, 0, request.Id, request.Slot, out);
    } catch (const std::exception &e) {
        logFailure("mysql_incard", e.what());
        // A fresh result, so outputs written before the exception are discarded: Result is -100,
        // Coins -1 and the other numbers 0.
        return IncardResult{RESULT_FAILED};
    }
    answer.Coins = out.CoinQty1;
    answer.Bonus = out.CoinQty2;
    answer.Third = out.FeeAmt;
    answer.Count = out.TicketQty;
    answer.GateValue = out.PTicketQty;
    answer.ChargeMode = out.BalanceSort;
    return answer;
}

} // namespace devices
