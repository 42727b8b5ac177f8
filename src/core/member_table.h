// The member cache's record TMember and the layout of MemberTable (401 entries, at most
// 400 members kept). The cache operations of the messaging library fill it.
// No lock of its own: the table lives in SharedTables, reached under its dataLock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace core {

constexpr size_t MEMBER_TABLE_SIZE = 401;
constexpr size_t MEMBER_FUNCTION_FLAGS = 10;

// One member; the default values are the start values of an entry.
struct TMember
{
    int16_t Slot = 0;
    int32_t MemberId = 0;
    int32_t CardTransSn = 0;
    std::string MemberIdText;
    std::string Sex;
    std::string Phone;
    std::string Name;
    std::string MemberNum;
    std::string IdCardNum;
    std::string CardNum; // key of the cache
    std::string PayPassword;
    std::string EntityCard;
    std::string GradeId;
    std::string GradeName;
    double UpdatedAt = 0.0;
    double EndTime = 0.0;
    double Birth = 0.0;
    double WinTicket = 0.0;
    double Coin = 0.0;
    double BonusCoin = 0.0;
    double Integral = 0.0;
    double Money = 0.0;
    double BonusMoney = 0.0;
    std::array<uint8_t, MEMBER_FUNCTION_FLAGS> Functions{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    int32_t Status = 0;
};

using TMemberTable = std::array<TMember, MEMBER_TABLE_SIZE>;

// Back to the start values, as the cache does before it fills an entry.
inline void resetMember(TMember &member)
{
    member = TMember();
}

} // namespace core
