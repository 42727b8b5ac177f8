// TdmMySQLQY: the numbering forwards DevMobilePayCached and DevCoinInCached, the pushed
// coin order DevCoinPush by device serial, and the member-cache update of the bookings.
// Under SharedTables::dataLock (taken here).
//
// Design note: numbering and repeats.
// - A new transaction (Repeat not 1) advances the card's counter in the member cache and
//   the device's LastTransSn before it is booked, so a failed booking uses up its numbers.
// - Its result (code, CoinQty1, CoinQty2, PTicketQty, BalanceSortText) is stored under the
//   device (record id and serial) and the forward's kind; a repeat (Repeat 1) is answered
//   from that entry with BalanceSort 0, advancing nothing and booking nothing. The original
//   kept one result per slot for both forwards, so a repeated coin-in could be answered
//   with the last mobile payment's result.
// - A repeat without a stored entry (the centre restarted, or the first frame never
//   arrived) is booked as a new transaction, with v_repeat 1 for the cloud to judge.
// The device record's CachedResult still holds the last result of either forward.
#include "storage/dm_mysql_qy.h"

#include <algorithm>
#include <limits>

#include "core/log.h"
#include "core/member_cache.h"
#include "core/shared_tables.h"
#include "storage/device_loader.h"

namespace storage {

namespace {

void logLine(const std::string &text)
{
    core::WriteLog(core::LogKind::Data, text, true, true, "mmRunLog");
}

int32_t nextSerial(int32_t serial)
{
    return serial == std::numeric_limits<int32_t>::max() ? 1 : serial + 1;
}

} // namespace

void TdmMySQLQY::updateMemberBalance(const char *operation, const std::string &cardNo, double coin, double winTicket,
                                     double bonusCoin, double money, double bonusMoney)
{
    try {
        core::SetMemberBalance(m_tables, cardNo, coin, winTicket, bonusCoin, money, bonusMoney);
    } catch (const std::exception &e) {
        logLine(std::string(operation) + " booked, member cache not updated: " + e.what());
    }
}

int32_t TdmMySQLQY::bookCachedForward(RepeatKind kind, const TransArgs &args, TransOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    const char *operation = kind == RepeatKind::MobilePay ? "DevMobilePayCached" : "DevCoinInCached";
    core::TMachRec *device = loadedDevice(args.Slot, operation);
    if (!device)
        return core::DevCtrlCalls::RESULT_FAILED;

    const RepeatKey key{device->Id, device->Sn, kind};
    const core::CachedTransResult *stored = args.Repeat == 1 ? m_repeatCache.find(key) : nullptr;
    const int32_t cardTransSn = core::NextCardTransSn(m_tables, args.CardNo, stored == nullptr);
    if (stored) {
        out.BalanceSort = 0;
        out.CoinQty1 = stored->CoinQty1;
        out.CoinQty2 = stored->CoinQty2;
        out.PTicketQty = stored->TicketCount;
        out.BalanceSortText = stored->BalSortText;
        return stored->Result;
    }

    device->LastTransSn = nextSerial(device->LastTransSn);
    TransArgs numbered = args;
    numbered.DevTransSn = device->LastTransSn;
    numbered.CardTransSn = cardTransSn;
    const int32_t result = kind == RepeatKind::MobilePay ? DevMobilePay(numbered, out) : DevCoinIn(numbered, out);

    core::CachedTransResult kept = device->CachedResult;
    kept.Result = result;
    kept.CoinQty1 = out.CoinQty1;
    kept.CoinQty2 = out.CoinQty2;
    kept.TicketCount = out.PTicketQty;
    kept.BalSortText = out.BalanceSortText;
    m_repeatCache.store(key, kept);
    device->CachedResult = kept;
    return result;
}

int32_t TdmMySQLQY::DevMobilePayCached(const TransArgs &args, TransOut &out)
{
    return bookCachedForward(RepeatKind::MobilePay, args, out);
}

int32_t TdmMySQLQY::DevCoinInCached(const TransArgs &args, TransOut &out)
{
    return bookCachedForward(RepeatKind::CoinIn, args, out);
}

int32_t TdmMySQLQY::DevCoinPush(const std::string &CardNo, const std::string &DeviceSn, const std::string &CoinMedium,
                                double Amount, int32_t Repeat, TransOut &out)
{
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    // The device comes first: the original advanced the card's counter and then read the
    // slot -1 of an unknown serial.
    uint32_t sn = 0;
    int32_t slot = -1;
    uint8_t flag = 0;
    std::string readerNo;
    if (!parseReaderSn(DeviceSn, sn) || !FindWifiDeviceByID(m_tables, sn, slot, flag, readerNo)) {
        logLine("DevCoinPush no device of serial [" + DeviceSn + "], nothing booked");
        return core::DevCtrlCalls::RESULT_FAILED;
    }
    const core::TMachRec *device = loadedDevice(slot, "DevCoinPush");
    if (!device)
        return core::DevCtrlCalls::RESULT_FAILED;

    TransArgs args;
    args.MemberId = core::GetMemberID(m_tables, CardNo);
    args.CardTransSn = std::max(0, core::NextCardTransSn(m_tables, CardNo, Repeat != 1));
    args.ReaderId = device->Id;
    args.DevTransSn = std::max(0, device->LastTransSn);
    args.DeviceNo = device->DeviceNo;
    args.CardNo = CardNo;
    args.ReaderNo = DeviceSn;
    args.CoinMedium = CoinMedium;
    args.Amount = Amount;
    args.Repeat = static_cast<int16_t>(
        std::clamp<int32_t>(Repeat, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
    args.Slot = slot;

    TransOut booked = out;
    const int32_t result = DevCoinPush(args, booked);
    out.CoinQty1 = booked.CoinQty1;
    out.PTicketQty = booked.PTicketQty;
    out.BalanceSort = booked.BalanceSort;
    return result;
}

} // namespace storage
