// Command 4 (DoFrame_04): the sub-command table, the shared booking inputs, and the coin and
// ticket transactions: coin make-up report (0), coin withdrawal (1), coin save (2), withdrawal
// report (3), ticket or coin save (4), recharge and card-issue report (5), acknowledgements
// (6, 0x20), pushed order finished (7) and received (9), coin output report (8).
// Sub-commands 0x1D..0x1F and above 0x20 are ignored without an answer.
#include <mutex>

#include "core/clock.h"
#include "core/log.h"
#include "core/member_cache.h"
#include "core/member_sync.h"
#include "devices/frame_readers.h"
#include "devices/v2_cmd04_detail.h"
#include "devices/v2_cmd04_service.h"

namespace devices {

using namespace cmd04;

namespace {

// The largest count a ticket or coin save takes: the 16-bit range, whose top reads as a
// negative count (65536 - count).
constexpr uint32_t SAVE_COUNT_LIMIT = 65536;
// Exclusive: 60000 is still taken as a plain count, and 60001 is the first one turned round (65536
// - 60001 = 5535).
constexpr uint32_t SAVE_NEGATIVE_FROM = 60000;

// The members every booking takes from the gathered inputs and the device; card names the
// member that carries the card text.
template <typename Args, typename Inputs>
Args bookingArgs(const Inputs &in, const core::TMachRec &dev, int16_t slot, bool repeat, std::string Args::*card)
{
    // The card text has another member name in each argument type (CardNo, CardText), so the
    // caller passes a pointer to it; the other members must exist under the same names in both.
    Args args;
    args.MemberId = in.memberId;
    args.ReaderId = dev.Id;
    args.*card = in.card;
    args.IdCardFlag = in.idCard;
    args.DeviceNo = dev.DeviceNo;
    args.ReaderNo = dev.ReaderNo;
    args.CtrlType = dev.CtrlType;
    args.Repeat = repeat ? 1 : 0;
    args.DevTransSn = in.devSn;
    args.CardTransSn = in.cardSn;
    args.Slot = slot;
    return args;
}

} // namespace

Command4Service::Command4Service(core::SharedTables &tables, FrameReplyBuffers &buffers, FrameSender &sender,
                                 DeviceChecks &checks, const storage::SystemParamGlobals &params,
                                 ICommand4Bookings &bookings, Command4Hooks hooks)
    : V2ServiceParts(tables, buffers, sender, checks, params, bookings, std::move(hooks))
{
}

// Null both for a slot without a record and for one whose serial check fails, so a handler needs
// just one test before it touches device fields.
core::TMachRec *Command4Service::device(int16_t slot)
{
    core::TMachRec *dev = slotRecord(slot);
    return dev != nullptr && m_checks.CheckDeviceSN(slot, false, 0) ? dev : nullptr;
}

// Reads the language without the serial check of device(), so a refused device still gets its
// refusal in its own language. Slot 0, negative slots and slots past the table give 0 instead of
// an index outside MachTable.
int32_t Command4Service::langOf(int16_t slot)
{
    if (slot < 1 || slot >= static_cast<int32_t>(m_tables.MachTable.size()))
        return 0;
    return m_tables.MachTable[static_cast<size_t>(slot)].Lang;
}

void Command4Service::reportOrder(const std::string &deviceIdText, int32_t transNo, int32_t resultCode)
{
    if (m_hooks.reportOrderResult)
        m_hooks.reportOrderResult(std::string(), deviceIdText, transNo, resultCode);
}

// Only fills the prepared reply. A handler that returns after it without calling sendV2 relies on
// DoFrame_04 to send the frame.
void Command4Service::refuse(uint8_t result, const std::string &text)
{
    auto &f = m_buffers.V2Reply.frame;
    f.setResult(result);
    putText(f, TEXT_OFFSET, TEXT_BYTES, text);
}

// Sends the reply buffer with the slot, repeat flag and channel stored by DoFrame_04, so the frame
// must be complete before the call. Setting m_replied keeps DoFrame_04 from sending the same
// answer a second time.
void Command4Service::sendV2(bool mark)
{
    auto &reply = m_buffers.V2Reply;
    // Read from the frame at this moment, so the result must be set before: 0 gives channel 0, any
    // other result, such as 0x81, gives channel 1.
    if (mark)
        reply.tail.setChannel(reply.frame.result() != 0 ? 1 : 0);
    m_sender.Send_Frame_V2(m_slot, reply.frame.command(), m_repeat, m_channel);
    m_replied = true;
}

// Collects card, member and serial numbers for a booking. It changes the device record, so a
// handler calls it once per frame, and the serial stays used when the booking then fails.
Command4Service::Inputs Command4Service::gather(const std::string &card, core::TMachRec &dev, bool repeat)
{
    Inputs in;
    in.card = card;
    in.idCard = m_tables.IdCardFlag;
    in.cardSn = core::GetMemberStatus(m_tables, card, !repeat);
    // A repeated frame keeps the serial of its first arrival: with LastTransSn at 41 a new frame
    // books as 42, and its repetition right after it carries 42 again. The increment must stay
    // ahead of the read below.
    if (!repeat)
        ++dev.LastTransSn;
    in.devSn = dev.LastTransSn;
    in.memberId = core::GetMemberID(m_tables, card);
    return in;
}

storage::TransArgs Command4Service::transArgs(const Inputs &in, const core::TMachRec &dev, int16_t slot,
                                              bool repeat) const
{
    return bookingArgs(in, dev, slot, repeat, &storage::TransArgs::CardNo);
}

storage::GatePassArgs Command4Service::gateArgs(const Inputs &in, const core::TMachRec &dev, int16_t slot,
                                                bool repeat) const
{
    return bookingArgs(in, dev, slot, repeat, &storage::GatePassArgs::CardText);
}

// Runs one sub-command under the data lock. The frame's slot, repeat flag, channel and m_replied
// are set before the switch, because sendV2 reads them from the members. The returned bool is the
// handler's verdict and does not tell whether an answer went out.
bool Command4Service::DoFrame_04(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel)
{
    if ((sub >= 0x1D && sub <= 0x1F) || sub > 0x20)
        return true;
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    m_slot = slot;
    m_repeat = repeat;
    m_channel = channel;
    m_replied = false;
    bool result = true;
    switch (sub) {
    case 0x00:
        result = DoFrame_04_00(record, slot, repeat);
        break;
    case 0x01:
        result = DoFrame_04_01(record, slot, repeat);
        break;
    case 0x02:
        result = DoFrame_04_02(record, slot, repeat);
        break;
    case 0x03:
        result = DoFrame_04_03(record, slot, repeat);
        break;
    case 0x04:
        result = DoFrame_04_04(record, slot, repeat);
        break;
    case 0x05:
        result = DoFrame_04_05(record);
        break;
    case 0x07:
        result = DoFrame_04_07(record, slot);
        break;
    case 0x08:
        result = DoFrame_04_08(record, slot, repeat);
        break;
    case 0x09:
        result = DoFrame_04_09(record, slot);
        break;
    case 0x0A:
        result = DoFrame_04_0A(record, slot);
        break;
    case 0x0B:
        result = DoFrame_04_0B(record, slot, repeat);
        break;
    case 0x0C:
        result = DoFrame_04_0C(record);
        break;
    case 0x0D:
        result = DoFrame_04_0D(record, slot);
        break;
    case 0x0E:
        result = DoFrame_04_0E(record, slot, repeat);
        break;
    case 0x0F:
        result = DoFrame_04_0F(record, slot);
        break;
    case 0x10:
    case 0x11:
        result = DoFrame_04_10(record, sub, channel);
        break;
    case 0x12:
        result = DoFrame_04_12(record, slot, repeat);
        break;
    case 0x13:
        result = DoFrame_04_13(slot);
        break;
    case 0x14:
        result = DoFrame_04_14(repeat);
        break;
    case 0x15:
        result = DoFrame_04_15();
        break;
    case 0x16:
        result = DoFrame_04_16(record, slot, channel);
        break;
    case 0x17:
        result = DoFrame_04_17(record, slot);
        break;
    case 0x18:
        result = DoFrame_04_18();
        break;
    case 0x19:
        result = DoFrame_04_19(record, slot, repeat);
        break;
    case 0x1A:
        result = DoFrame_04_1A(record, slot, repeat);
        break;
    case 0x1B:
        result = DoFrame_04_1B(record, slot);
        break;
    case 0x1C:
        result = DoFrame_04_1C(record, channel);
        break;
    default:
        break; // 0x06, 0x20: the prepared frame
    }
    // Sends what a handler only prepared, such as a refusal or the answer of sub-command 3.
    // Handlers that have already called sendV2, to answer before they publish a balance or report
    // an order, are passed over.
    if (!m_replied)
        sendV2();
    return result;
}

// Uses the same DevCoinExchange as the withdrawal with the sign turned: a frame count of 5 is
// booked here as Amount and Num -5, in the withdrawal as 5.
bool Command4Service::DoFrame_04_00(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    const TextPair failText{"补币失败", "Save Fail"};
    if (!dev) {
        refuse(SAVE_FAIL_RESULT, deviceText(lang, failText));
        return false;
    }
    const int32_t count = -static_cast<int32_t>(GetFrameWord37(record.frame));
    const int32_t transId = GetFrameWord39(record.frame);
    const Inputs in = gather(GetFrameCardNo(record.frame), *dev, repeat);
    storage::TransArgs args = transArgs(in, *dev, slot, repeat);
    args.Amount = count;
    args.Num = count;
    storage::TransOut out;
    const int32_t status = m_bookings.DevCoinExchange(args, out);
    // When the booking returns no positive balance, the answer shows the one that the last
    // accepted withdrawal stored in CachedResult. This is for display; the status alone decides
    // the result.
    double amount = out.CoinQty1;
    if (amount <= 0)
        amount = dev->CachedResult.CoinQty1;
    bool result = false;
    if (status >= 0) {
        dev->AmountBal = out.LessCoin < 0 ? 0 : out.LessCoin;
        dev->OrderActive = 0;
        f.setResult(0);
        f.set(29, 0);
        f.set(30, 0);
        f.setLe24(31, trunc(amount));
        f.setLe24(34, out.PTicketQty);
        putText(f, 37, LABEL_BYTES, lang::deviceTextBytes(lang, m_params.BalDisplayName[1]));
        putText(f, 43, LABEL_BYTES, lang::deviceTextBytes(lang, m_params.BalDisplayName[2]));
        f.setLe16(57, dev->AmountBal);
        f.set(59, 0);
        result = true;
    } else {
        refuse(SAVE_FAIL_RESULT, deviceText(lang, failText));
    }
    // An accepted and a refused booking are both answered here, ahead of the order report. The
    // report's code depends on the count alone: 5 when the frame reported 0 coins, otherwise 6.
    sendV2();
    reportOrder(hex8(record.frame.sourceId()), transId, count == 0 ? 5 : 6);
    return result;
}

bool Command4Service::DoFrame_04_01(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    const TextPair failText{"提币失败", "Save Fail"};
    if (!dev) {
        refuse(1, deviceText(lang, failText));
        return false;
    }
    const Inputs in = gather(GetFrameCardNo(record.frame), *dev, repeat);
    storage::TransArgs args = transArgs(in, *dev, slot, repeat);
    args.Amount = GetFrameWord37(record.frame);
    args.Num = static_cast<int32_t>(args.Amount);
    storage::TransOut out;
    int32_t status = m_bookings.DevCoinExchange(args, out);
    const int64_t amount = trunc(out.CoinQty1);
    // The booking can also refuse through the balance: status 0 with CoinQty1 -3 becomes status -3
    // and is refused below. Without this step the negative amount would be sent as a balance.
    if (status >= 0 && amount < 0)
        status = static_cast<int32_t>(amount);
    if (status < 0) {
        refuse(1, deviceText(lang, failText));
        return false;
    }
    // Kept for the coin make-up report, which falls back on this balance. It is written only after
    // the refusals, so a failed withdrawal leaves the earlier value in place.
    dev->CachedResult.CoinQty1 = out.CoinQty1;
    dev->AmountBal = out.LessCoin < 0 ? 0 : out.LessCoin;
    f.setResult(0);
    f.set(29, 0);
    // Amounts and labels start one byte earlier than in the make-up answer (30, 33, 36 and 42
    // against 31, 34, 37 and 43), so offsets cannot be copied between the two.
    f.setLe24(30, amount);
    f.setLe24(33, out.PTicketQty);
    putText(f, 36, LABEL_BYTES, lang::deviceTextBytes(lang, m_params.BalDisplayName[1]));
    putText(f, 42, LABEL_BYTES, lang::deviceTextBytes(lang, m_params.BalDisplayName[2]));
    f.setLe16(57, dev->AmountBal);
    f.set(59, 0);
    sendV2();
    core::PublishMemberBalance(in.card);
    return true;
}

// The success answer of the saves (2, 4) and the gift-exchange deduction (0x19).
static void saveAnswer(Frame_V2 &f, int32_t lang, const storage::SystemParamGlobals &params, double amount,
                       int32_t counted, const std::string &card)
{
    f.setResult(0);
    f.set(29, 0);
    f.set(30, 0);
    f.setLe24(31, trunc(amount));
    f.setLe24(34, counted);
    putText(f, 37, LABEL_BYTES, lang::deviceTextBytes(lang, params.BalDisplayName[1]));
    // A ten-character card number and six blanks fill the 16 bytes of the line exactly.
    putText(f, LINE_OFFSET, LINE_BYTES, card + "      ");
}

bool Command4Service::DoFrame_04_02(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    const TextPair failText{"存币失败", "Save Fail"};
    if (!dev) {
        refuse(SAVE_FAIL_RESULT, deviceText(lang, failText));
        return false;
    }
    // A rate of 0 or below counts as 1. The count is scaled before it is booked: 10 at a rate of
    // 0.5 puts 5 into both Amount and Num.
    const double rate = dev->UnitRate > 0.0 ? dev->UnitRate : 1.0;
    const int64_t count = trunc(static_cast<double>(record.frame.le24(37)) * rate);
    const Inputs in = gather(GetFrameCardNo(record.frame), *dev, repeat);
    storage::TransArgs args = transArgs(in, *dev, slot, repeat);
    args.TransCode = "8";
    args.CoinMedium = "1";
    args.Amount = static_cast<double>(count);
    args.Num = static_cast<int32_t>(count);
    storage::TransOut out;
    const int32_t status = m_bookings.DevCoinOut(args, out);
    // With chkClearRAM set, a refused booking is still answered as saved, with the amounts as they
    // stand in out. The balance is then not published, because that depends on the status below.
    if (status < 0 && !chkClearRAM) {
        refuse(SAVE_FAIL_RESULT, deviceText(lang, failText));
        return false;
    }
    saveAnswer(f, lang, m_params, out.CoinQty1, out.PTicketQty, in.card);
    sendV2();
    if (status >= 0)
        core::PublishMemberBalance(in.card);
    return true;
}

bool Command4Service::DoFrame_04_03(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    const TextPair failText{"提币报告", "Report"};
    if (!dev) {
        refuse(1, deviceText(lang, failText));
        return false;
    }
    const Inputs in = gather(GetFrameCardNo(record.frame), *dev, repeat);
    storage::TransArgs args = transArgs(in, *dev, slot, repeat);
    args.CoinCount1 = GetFrameWord37(record.frame);
    args.CoinCount2 = GetFrameWord39(record.frame);
    storage::TransOut out;
    if (m_bookings.DevCoinExchangeDiff(args, out) < 0) {
        refuse(1, deviceText(lang, failText));
        return false;
    }
    m_buffers.V2Reply.frame.setResult(0);
    return true;
}

bool Command4Service::DoFrame_04_04(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    const TextPair failText{"存票失败", "Save Fail"};
    uint32_t count = record.frame.le24(37);
    // Counts past the 16-bit range are no save a device reports: refused, nothing booked.
    if (!dev || count > SAVE_COUNT_LIMIT) {
        refuse(SAVE_FAIL_RESULT, deviceText(lang, failText));
        return false;
    }
    // 65535 books 1 and 65530 books 6; 65536 itself passes the check above and books 0. Unlike the
    // coin save, the count is not scaled by UnitRate.
    if (count > SAVE_NEGATIVE_FROM)
        count = SAVE_COUNT_LIMIT - count;
    const Inputs in = gather(GetFrameCardNo(record.frame), *dev, repeat);
    storage::TransArgs args = transArgs(in, *dev, slot, repeat);
    args.TransCode = "8";
    args.Amount = count;
    args.Num = static_cast<int32_t>(count);
    storage::TransOut out;
    const int32_t status = m_bookings.DevPayout(args, out);
    if (status < 0 && !chkClearRAM) {
        refuse(SAVE_FAIL_RESULT, deviceText(lang, failText));
        return false;
    }
    saveAnswer(f, lang, m_params, out.CoinQty1, out.PTicketQty, in.card);
    sendV2();
    if (status >= 0)
        core::PublishMemberBalance(in.card);
    return true;
}

// Books nothing and makes no device check. The kind in byte 36 goes back in the same byte and
// picks the text: 2 for a recharge, 5 and 6 for a card issue, a third text for the rest.
bool Command4Service::DoFrame_04_05(const FrameQueue72 &record)
{
    auto &f = m_buffers.V2Reply.frame;
    const int32_t lang = langOf(m_slot);
    const uint8_t kind = record.frame.at(36);
    f.setResult(0);
    f.fill(29, 7, 0);
    f.set(36, kind);
    f.set(39, 1);
    f.fill(40, 4, 0);
    const char *text = kind == 2 ? "充值成功" : (kind == 5 || kind == 6) ? "办卡成功" : "收纱成功";
    putText(f, LINE_OFFSET, LINE_BYTES, lang::LangTextExBytes(lang, text, "Save OK"));
    return true;
}

bool Command4Service::DoFrame_04_07(const FrameQueue72 &record, int16_t slot)
{
    noAnswer();
    core::TMachRec *dev = device(slot);
    if (!dev)
        return true;
    const int32_t transId = GetFrameWord39(record.frame);
    // The frame carries 16 bits of the number, so only the low half is compared: PushTransNo 70000
    // matches a frame value of 4464. A finish report with another number leaves the current push
    // untouched.
    if (transId == (dev->PushTransNo & 0xFFFF)) {
        dev->PushBusy = 0;
        dev->PushCardNo.clear();
        dev->PushTransNo = 0;
        dev->PushType = 0;
        dev->PushValue1 = 0;
        dev->PushResend = 0;
    }
    // Reached also when the number does not match the current push. The make-up report sets
    // OrderActive back to 0 once its booking succeeds.
    dev->OrderActive = 1;
    reportOrder(hex8(record.frame.sourceId()), transId, 0);
    return true;
}

bool Command4Service::DoFrame_04_08(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    if (!dev) {
        refuse(1, lang::LangTextExBytes(lang, "设备无效", "DEV Disable"));
        return false;
    }
    const std::string card = GetFrameCardNo(record.frame);
    if (dev->LastCardNo != card)
        m_bookings.SaveDeviceLog(dev->LastCardNo, card, "insert coin", dev->ReaderNo, dev->ReaderSn);
    // Filled by hand and not through gather, so LastTransSn is not advanced here; the serials and
    // the identity-card flag keep the defaults of Inputs.
    Inputs in;
    in.card = card;
    in.memberId = core::GetMemberID(m_tables, card);
    storage::TransArgs args = transArgs(in, *dev, slot, repeat);
    args.TransCode = "2";
    args.CoinMedium = "1";
    args.Num = 1;
    // The coins are booked as a negative amount while Num counts one operation: a frame value of 5
    // gives Amount -5 and Num 1.
    args.Amount = -static_cast<double>(GetFrameWord37(record.frame));
    storage::TransOut out;
    const int32_t status = m_bookings.DevCoinInCached(args, out);
    // Takes the frame sequence one step back: 7 becomes 6, and 0 wraps to 255 instead of going to
    // -1. Any nonzero status does this, while the refusal below needs a negative one.
    if (status != 0)
        dev->LastFrameSeq = (dev->LastFrameSeq & 0xFF) == 0 ? 255 : dev->LastFrameSeq - 1;
    // The booking's result decides; the amount it returns does not.
    if (status < 0) {
        refuse(resultByte(status), lang::LangTextExBytes(lang, "出币失败", "Save Fail"));
        return false;
    }
    m_buffers.V2Reply.frame.setResult(0);
    sendV2();
    core::PublishMemberBalance(card);
    return true;
}

// Clears only the busy mark; the card, number and values of the push stay until sub-command 7
// reports the same number as finished.
bool Command4Service::DoFrame_04_09(const FrameQueue72 &record, int16_t slot)
{
    noAnswer();
    core::TMachRec *dev = device(slot);
    if (dev && GetFrameWord39(record.frame) == (dev->PushTransNo & 0xFFFF))
        dev->PushBusy = 0;
    return true;
}

// The handler keeps a reference to service, so service must outlive dispatcher.
void registerCommand4Handlers(V2Dispatcher &dispatcher, Command4Service &service)
{
    dispatcher.registerHandler(
        4, [&service](const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel) {
            return service.DoFrame_04(record, sub, slot, repeat, channel);
        });
}

} // namespace devices
