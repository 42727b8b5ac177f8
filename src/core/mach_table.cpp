// The load reset of a device slot and FindMachByHexId.
#include "core/mach_table.h"

#include <cstdio>

#include "core/clock.h"
#include "core/utils.h"

namespace core {

namespace {

void resetEveryLoadFields(TMachRec &rec, double now)
{
    rec.Id = 0;
    rec.ReaderNo = FREE_SLOT_READER_NO;
    rec.DeviceNo.clear();
    rec.ShortNo.clear();
    rec.ReaderName.clear();
    rec.Remark.clear();
    rec.OutDrivePot.clear();
    rec.OutCountPot.clear();
    rec.OutTicketSpeed = 0;
    rec.InCoinSpeed = 0;
    rec.Sn = 0;
    // The sign bit makes the value negative, and IsRepeatFrameSeq answers false for a negative
    // value whatever the sequence byte is.
    rec.LastFrameSeq = FRAME_SEQ_AT_LOAD;
    rec.LastCardNo.clear();
    rec.SignalOut = 1;
    rec.DfSignalOut = 1;
    rec.Price1 = 1.0;
    rec.Price2 = 0.0;
    rec.Price3 = 0.0;
    rec.AutoCredit = 0;
    rec.UnitRate = 1.0;
    rec.UseLevel.clear();
    rec.CtrlType.clear();
    rec.UseScore.clear();
    rec.Lang = 0;
    rec.ReaderActive = 0;
    rec.ShortNoText = "0000";
    rec.HttpPort = 6220;
    rec.DisplayAngle = 0;
    rec.DeviceClassId = 0;
    rec.KindCode = "0";
    rec.DevKind = 0;
    rec.OrderOnSignOn = 0;
    rec.SignOnFlag = 0;
    rec.Btn2Enable = 1;
    rec.Btn2Multi = 1;
    rec.Btn2Bonus = 0;
    rec.SignOnCode = 5;
    rec.WelcomeStr.clear();
    rec.MainDeviceId = 0;
    rec.MainLimitTimes = 0;
    rec.GroupSplitTime = 2;
    rec.LastTransTime = now;
    rec.LastTransText.clear();
    rec.Meter.fill(0);
    rec.DevTypeCode = 0;
    rec.DevLangCode = 0;
    rec.LastTransSn = 0;
    rec.OrgId = 0;
    // -1 means no shop. 0 cannot serve for that, because it is a real index into ShopConfigTable.
    rec.ShopSlot = -1;
    rec.StatusSeen = 0;
}

void resetFirstLoadFields(TMachRec &rec)
{
    rec.QrSent = 0;
    rec.SignedOn = 0;
    rec.Age = 9999;
    // Day 0 is 1899-12-30, so a device not heard since a first load falls outside the age limits
    // in member_sync.cpp. With keepState the old time survives, and a reload does not make devices
    // look silent.
    rec.LastSeen = 0.0;
    rec.QrBuffer.reset();
    rec.PushBusy = 0;
    rec.PushCardNo.clear();
    rec.PushTransNo = 0;
    rec.PushType = 0;
    rec.PushValue1 = 0;
    rec.PushValue2 = 0;
    rec.PushResend = 0;
    rec.Channel = 0;
    // Eight zeros stand for no address; BuildOnlineMqttDevices skips such a device.
    rec.ReplyAddr = "00000000";
    rec.DevGoodsId = 0;
    rec.PayPending = 0;
    rec.PayStatusKnown = 0;
    rec.GoodsCount = 0;
    for (std::string &code : rec.GoodsCode)
        code.clear();
    rec.GoodsMoney.fill(0.0);
    rec.GoodsReqCounter = 1;
    rec.Goods2Count = 0;
    rec.AmountBal = 0;
    rec.GateInTicket = 0;
    rec.GateInCoin = 0;
    rec.OutBytes.fill(0);
    rec.OutFlags.fill(1);
    rec.OutputsPushed = 0;
}

} // namespace

void resetSlotForLoad(TMachRec &rec, bool keepState, double now)
{
    resetEveryLoadFields(rec, now);
    if (!keepState)
        resetFirstLoadFields(rec);
}

void resetSlotsForLoad(TMachTable &table, bool keepState)
{
    // The clock is read once, so all slots of one load get the same LastTransTime.
    const double now = NowDateTime();
    for (int slot = FIRST_DEVICE_SLOT; slot <= LAST_RESET_SLOT; ++slot)
        resetSlotForLoad(table[slot], keepState, now);
}

std::string snHexText(uint32_t sn)
{
    // Eight digits and the terminating zero; a 32-bit value never needs more.
    char text[9];
    std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(sn));
    return text;
}

int32_t FindMachByHexId(const TMachTable &table, const std::string &hexId)
{
    // Sn written as 8 upper-case digits equals hexId exactly when hexId is 8 upper-case
    // digits of the same value, so the text is read once instead of formatting every Sn.
    if (hexId.size() != 8)
        return 0;
    uint32_t sn = 0;
    for (char c : hexId) {
        const bool upperHex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (!upperHex)
            return 0;
        // Eight digits fill the 32 bits exactly, so nothing overflows: "0000001A" ends as 1 * 16 +
        // 10 = 26.
        sn = sn * 16 + static_cast<uint32_t>(hexDigitValue(c));
    }
    // Running downwards lets the highest slot win when several hold the same Sn. The first match
    // ends the search even if it is a free slot.
    for (int slot = FIND_BY_HEX_ID_LAST_SLOT; slot >= 0; --slot) {
        if (table[slot].Sn == sn)
            return table[slot].ShopSlot < 0 ? 0 : table[slot].ShopSlot;
    }
    // The same 0 is also the answer for a device of shop slot 0, so a caller cannot tell the two
    // apart.
    return 0;
}

} // namespace core
