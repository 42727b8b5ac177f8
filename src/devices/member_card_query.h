// IMemberCardQuery: what the member card query of command 2 asks of the data module and the
// member cache (MapIdCardToCardNo, VerifyCardPassword, mysql_incard), and StorageMemberCardQuery,
// its implementation over storage::TdmMySQLQY and core::MemberSync.
// Window thread; the calls may block on the cloud (5 s read time-out) and take
// SharedTables::dataLock themselves.
#pragma once

#include <cstdint>
#include <string>

namespace core {
class MemberSync;
}

namespace storage {
class TdmMySQLQY;
}

namespace devices {

// The card tap of a device.
struct IncardRequest
{
    std::string CardNo;
    std::string DeviceNo;
    int32_t Slot = -1;
    int32_t Id = 0; // the device's record id, the reader id of the booking
    std::string UseLevel;
    std::string CtrlType;
    bool UseScore = false;
};

// The answer; the starting values are what a refused or failed booking leaves.
struct IncardResult
{
    int32_t Result = -1; // 0 or more: the card may play
    double Coins = -1.0;
    double Bonus = 0.0;
    double Third = 0.0;
    int32_t Count = 0;
    int32_t GateValue = 0;
    int32_t ChargeMode = 0; // 2: visits left in Count, 3: time left in Count as hhmmss
};

class IMemberCardQuery
{
public:
    virtual ~IMemberCardQuery() = default;

    // The card number of a card text: an identity-card code becomes its member card number,
    // anything else comes back unchanged.
    virtual std::string MapIdCardToCardNo(const std::string &cardText) = 0;

    // True when password (six characters) is the card's pay password, for the device in slot.
    virtual bool VerifyCardPassword(const std::string &cardNo, const std::string &password, int32_t slot) = 0;

    // The card tap booked with the cloud. Never throws; a failure gives a negative Result with
    // the numbers at their starting values.
    virtual IncardResult mysql_incard(const IncardRequest &request) = 0;
};

// The running centre's query: the data module books the tap and maps the card, the member
// sync checks the password. The numbers of the tap come from the booking's outputs:
//   Coins CoinQty1 (v_coin_qty1)   Bonus CoinQty2 (v_coin_qty2)   Third FeeAmt (v_fee_amt)
//   Count TicketQty (v_ticket_qty) GateValue PTicketQty (v_pticket_qty)
//   ChargeMode BalanceSort (v_balance_sort: 2 visits, 3 time)
class StorageMemberCardQuery : public IMemberCardQuery
{
public:
    StorageMemberCardQuery(storage::TdmMySQLQY &db, core::MemberSync &members);

    std::string MapIdCardToCardNo(const std::string &cardText) override;
    bool VerifyCardPassword(const std::string &cardNo, const std::string &password, int32_t slot) override;
    IncardResult mysql_incard(const IncardRequest &request) override;

private:
    storage::TdmMySQLQY &m_db;
    core::MemberSync &m_members;
};

} // namespace devices
