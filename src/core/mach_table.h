// The device record TMachRec, the table layout of MachTable, the per-slot reset of a load
// and FindMachByHexId.
// No lock of its own: the table lives in SharedTables and is reached under its dataLock
// from threads other than the window thread.
//
// Slots: 0..1000 are never loaded and keep their start values; every load resets 1001..2000
// and marks them free (ReaderNo "none"), then fills 1001..1999 in query order. DeviceCount
// is 1001 plus the devices loaded, and scans run from 1001 to DeviceCount inclusive, so they
// also visit the first free slot. A reload (keep-state flag) keeps each device's run-time
// fields: the loader carries them with the device (id + serial) to whatever slot it gets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/shared_records.h"

namespace core {

constexpr int MACH_TABLE_SIZE = 2001;
constexpr int FIRST_DEVICE_SLOT = 1001;
constexpr int LAST_DEVICE_SLOT = 1999; // last slot a device is loaded into
constexpr int LAST_RESET_SLOT = 2000;  // reset by every load, never loaded
constexpr int MAX_LOADED_DEVICES = LAST_DEVICE_SLOT - FIRST_DEVICE_SLOT + 1;
constexpr int MAX_DEVICE_COUNT = LAST_RESET_SLOT;
constexpr int FIND_BY_HEX_ID_LAST_SLOT = 1999;
constexpr const char *FREE_SLOT_READER_NO = "none";
constexpr int DEVICE_GOODS_ENTRIES = 16;

// LastFrameSeq after a load: 8 in its low bits (what a sign-on reports to the device), with
// the sign bit set until a frame of the device is handled, so that a first frame carrying
// sequence 8 is not taken for a repeat (the original started at a plain 8).
constexpr int32_t FRAME_SEQ_AT_LOAD = static_cast<int32_t>(0x80000008u);

// A frame repeats the last one handled when its sequence byte equals LastFrameSeq's low byte.
inline bool IsRepeatFrameSeq(int32_t lastFrameSeq, uint8_t seq)
{
    return lastFrameSeq >= 0 && static_cast<uint8_t>(lastFrameSeq & 0xFF) == seq;
}

// Last result of the cached device-transaction calls.
struct CachedTransResult
{
    int32_t Result = 0;
    double CoinQty1 = 0.0;
    double CoinQty2 = 0.0;
    int32_t TicketCount = 0;
    std::string BalSortText;
    std::string SpareText; // nothing uses it
};

using TextList16 = std::array<std::string, DEVICE_GOODS_ENTRIES>;
using DoubleList16 = std::array<double, DEVICE_GOODS_ENTRIES>;
using IntList16 = std::array<int32_t, DEVICE_GOODS_ENTRIES>;
using ByteList16 = std::array<uint8_t, DEVICE_GOODS_ENTRIES>;

// One device. Texts UTF-8, date-times days since 1899-12-30. All fields start zero/empty.
struct TMachRec
{
    int32_t Id = 0;
    int32_t DeviceId = 0;
    std::string ReaderNo;
    std::string DeviceNo;
    std::string ReaderSn;
    std::string ShortNo;
    std::string ReaderName;
    std::string Remark;
    std::string OutDrivePot;
    std::string OutCountPot;
    int32_t OutTicketSpeed = 0;
    int32_t InCoinSpeed = 0;
    uint32_t Sn = 0;
    int32_t LastFrameSeq = 0;
    std::string LastCardNo;
    int32_t SignalOut = 0;
    int32_t DfSignalOut = 0;
    double Price1 = 0.0;
    double Price2 = 0.0;
    double Price3 = 0.0;
    int32_t AutoCredit = 0;
    double UnitRate = 0.0;
    std::string UseLevel;
    std::string CtrlType;
    std::string UseScore;
    int32_t Lang = 0;
    int32_t ReaderActive = 0;
    std::string ShortNoText;
    int32_t HttpPort = 0;
    int16_t DisplayAngle = 0;
    int32_t DeviceClassId = 0;
    std::string KindCode;
    int16_t DevKind = 0;
    int16_t OrderOnSignOn = 0;
    int16_t SignOnFlag = 0;
    uint8_t QrSent = 0;
    int32_t Btn2Enable = 0;
    int32_t Btn2Multi = 0;
    int32_t Btn2Bonus = 0;
    int32_t SignOnCode = 0;
    std::string WelcomeStr;
    int32_t MainDeviceId = 0;
    int32_t MainLimitTimes = 0;
    int16_t GroupSplitTime = 0;
    double LastTransTime = 0.0;
    double LastTransTime2 = 0.0;
    std::string LastTransText;
    CachedTransResult CachedResult;
    uint8_t GateBusy = 0;
    std::array<int32_t, 6> Meter{};
    uint8_t SignedOn = 0;
    uint8_t DevTypeCode = 0;
    uint8_t DevLangCode = 0;
    int32_t Age = 0;
    double LastSeen = 0.0;
    std::shared_ptr<std::vector<uint8_t>> QrBuffer; // the 1352-byte QR image being delivered
    uint8_t OrderActive = 0;
    uint8_t PushBusy = 0;
    std::string PushOrderNo;
    std::string PushCardNo;
    int32_t PushTransNo = 0;
    int32_t PushType = 0;
    int32_t PushValue1 = 0;
    int32_t PushValue2 = 0;
    int32_t PushResend = 0;
    int16_t Channel = 0;
    std::string ReplyAddr;
    uint8_t OrderQueryFlag = 0;
    double OrderQueryAmount = 0.0;
    int32_t DevGoodsId = 0;
    uint8_t PayPending = 0;
    std::string PayKindText;
    double PayAmount = 0.0;
    std::string PayText;  // the mobile payment code of the last gate payment
    double PayTime = 0.0; // when it was asked for
    uint8_t PayStatusKnown = 0;
    uint8_t PayStatus = 0;
    std::string OrderCode;
    TDevGiftParam GiftParam;
    int32_t GoodsCount = 0;
    TextList16 GoodsCode;
    TextList16 GoodsName;
    DoubleList16 GoodsMoney{};
    DoubleList16 GoodsCoin{};
    IntList16 GoodsId{};
    int32_t GoodsReqCounter = 0;
    int32_t Goods2Num = 0;
    TextList16 Goods2Code;
    DoubleList16 Goods2Coin{};
    IntList16 Goods2Id{};
    int32_t Goods2ReqCounter = 0;
    int32_t Goods2Count = 0;
    int32_t LastGoodsIndex = 0;
    std::string LastGoodsText;
    TextList16 BalKey;
    TextList16 BalName; // balance display names (gates: as BalKey)
    int32_t AmountBal = 0;
    int32_t GateInTicket = 0;
    int32_t GateInCoin = 0;
    int16_t PayoutSort = 0;
    int32_t LastTransSn = 0;
    std::string BaseLocation;
    std::string SimcardCcid;
    int32_t OrgId = 0;
    int32_t ShopSlot = 0;
    int32_t StatusSeen = 0;
    ByteList16 OutBytes{};
    ByteList16 OutFlags{};
    int32_t OutputsPushed = 0; // 0 until the outputs were pushed after a sign-on that lost them
};

using TMachTable = std::array<TMachRec, MACH_TABLE_SIZE>;

// The reset a load gives one slot before it fills it: the every-load fields always, the
// first-load fields only when keepState is false; the other fields are never touched.
// now is the local date-time that LastTransTime receives.
void resetSlotForLoad(TMachRec &rec, bool keepState, double now);

// resetSlotForLoad for slots 1001..2000 with the current local time.
void resetSlotsForLoad(TMachTable &table, bool keepState);

// ShopSlot of the last of slots 0..1999 whose Sn written as exactly 8 upper-case hex digits
// equals hexId (case-sensitive); 0 when none matches or the match is a free slot (below 0).
int32_t FindMachByHexId(const TMachTable &table, const std::string &hexId);

// Sn as the 8 upper-case hex digits that name a device in messages.
std::string snHexText(uint32_t sn);

} // namespace core
