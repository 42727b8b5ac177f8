// Command 3 (DoFrame_03): coins in (0), card tap to play or pass a gate (1), cancel (2), coins
// out (3), coins saved into the card (4), prize out (5), payout into the card (6), pushed order
// ends (7, 8, 9), input states (13); 10, 11, 12, 15 acknowledged; 14 and 16..255 ignored.
// Refusals carry an 8-byte text at 29..36; the send mark (record byte 65) is 1 when the
// result byte is not 0. A repeated coin or prize report books nothing and answers 0.
#include "devices/v2_cmd03_transactions.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/dev_ctrl_request.h"
#include "core/json_compact_writer.h"
#include "core/json_object_map.h"
#include "core/log.h"
#include "core/member_cache.h"
#include "core/member_sync.h"
#include "devices/display_text.h"
#include "devices/frame_bytes.h"
#include "devices/frame_readers.h"
#include "lang/lang_text.h"
#include "storage/dm_mysql_qy.h"

namespace devices {

namespace {

constexpr size_t TEXT_OFFSET = 29;
constexpr size_t TEXT_BYTES = 8;
constexpr size_t LABEL_BYTES = 6;
constexpr size_t LINE_BYTES = 11;
// Both numbers are fixed: the handlers that book coins, payouts or prizes put this value in the
// result byte when the booking came back negative, and saveFail supplies the matching text. Being
// non-zero, it also turns the send mark to 1.
constexpr uint8_t SAVE_FAIL_RESULT = 129;
// Card text standing for no card at all. DoFrame_03_04 compares the mapped card number with it and
// then falls back to the last card tapped on the device.
constexpr const char *NO_CARD = "0000000000";

// One text in two languages. A null simplified pointer marks a code that has no text of its own,
// so refusalText must test it before use.
struct TextPair
{
    const char *simplified;
    const char *english;
};

// Refusal texts of a card tap by code 1..11: card play, gate.
constexpr TextPair PLAY_REFUSALS[] = {
    {"扣费失败 1", "1 Pay Fail"},    {"余额不足 2", "2 No Balance"},  {"卡没入场 3", "3 No Exit"},
    {"禁止退币 4", "4 No Out-Coin"}, {"卡被锁定 5", "5 Card Lock"},   {"卡被停用 6", "6 Card Pause"},
    {"刷卡太快 7", "7 Too Fast"},    {"设备禁止 8", "8 Disable DEV"}, {"禁服务卡 9", "9 No Svr-Card"},
    {"卡末激活 A", "A Inactive"},    {"用上按纽 B", "B Use Btn B"},
};
// Must keep eleven entries like PLAY_REFUSALS, because refusalText indexes both tables with code -
// 1 under the same 1..11 check. The null pairs hold the places of codes 9 and 10, so that code 11
// still lands on the last entry.
constexpr TextPair GATE_REFUSALS[] = {
    {"卡被锁定 1", "1 Card Lock"},
    {"余额不足 2", "2 No Balance"},
    {"卡过过期 3", "3 Overdue"},
    {"禁止退币 4", "4 No Out-coin"},
    {"禁止重入 5", "5 No Reenter"},
    {"禁止重入 6", "6 No Reenter"},
    {"卡没入场 7", "7 No Exit"},
    {"卡在漫游 8", "8 Inactive"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {"用上按纽 B", "9 Use Btn B"},
};

bool isGate(const std::string &ctrlType)
{
    return ctrlType == "G" || ctrlType == "E";
}

int64_t trunc(double value)
{
    return amountToInt(value);
}

// Looks the code up in the gate or the play table and falls back to a generic text with the code's
// low byte in hex. Code 2 at a play device takes entry 1, "2 No Balance"; code 9 at a gate finds a
// null entry and ends in "09"; code 300 is outside the range and ends in "2C".
std::string refusalText(int32_t lang, int32_t code, bool gate)
{
    const TextPair *table = gate ? GATE_REFUSALS : PLAY_REFUSALS;
    if (code >= 1 && code <= 11 && table[code - 1].simplified)
        return lang::LangTextExBytes(lang, table[code - 1].simplified, table[code - 1].english);
    // Masking with 0xFF keeps the output at two digits, so the buffer cannot be overrun by a large
    // or negative code.
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(code) & 0xFF);
    return lang::LangTextExBytes(lang, "末知错误", "Unknow Err") + hex;
}

// Gives the booking note for the frame's reason byte: 0 and 1 take the caller's texts, and a
// higher value is written out, so 3 becomes "Reason=3".
std::string reasonText(uint8_t reason, const char *normal, const char *powerOn)
{
    if (reason == 0)
        return normal;
    if (reason == 1)
        return powerOn;
    return "Reason=" + std::to_string(reason);
}

std::string shortestDecimal(double value)
{
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%.15g", value);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// The value is not seconds but decimal digits packed as hhmmss, taken apart by division: 13005
// gives 1, 30 and 5, so "01:30:05". Hours wrap at 100.
std::string clockText(int64_t rest)
{
    char text[32];
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", static_cast<int>(rest / 10000 % 100),
                  static_cast<int>(rest / 100 % 100), static_cast<int>(rest % 100));
    return text;
}

// Strips blanks only, not tabs or line ends. A text of nothing but blanks returns early, so the
// search for the last character below is sure to find one.
std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A display text into its field, cut on a character boundary and blank-padded.
void putText(Frame_V2 &frame, size_t offset, size_t length, const std::string &text)
{
    frame.setText(offset, length, cutAtCharBoundary(text, length));
}

} // namespace

// Returns true whatever QueueDeviceLog does, so the result tells a caller nothing about the log
// entry. The unnamed third argument, the activity text, is not passed on.
bool DmCommand3Bookings::SaveDeviceLog(const std::string &previousCardNo, const std::string &cardNo,
                                       const std::string &, const std::string &readerNo, const std::string &readerSn)
{
    m_dm.QueueDeviceLog(previousCardNo, cardNo, readerNo, readerSn);
    return true;
}

// Everything goes to the V2ServiceParts base, through whose members the handlers reach tables,
// reply buffer, checks and bookings. Only the hooks are taken by value and moved; the rest comes
// by reference from the caller.
Command3Service::Command3Service(core::SharedTables &tables, FrameReplyBuffers &buffers, FrameSender &sender,
                                 DeviceChecks &checks, const storage::SystemParamGlobals &params,
                                 ICommand3Bookings &bookings, Command3Hooks hooks)
    : V2ServiceParts(tables, buffers, sender, checks, params, bookings, std::move(hooks))
{
}

// Writes the text only. The caller sets the result byte itself, since a text beside result 0 would
// still read as success.
void Command3Service::saveFail(int32_t lang)
{
    putText(m_buffers.V2Reply.frame, TEXT_OFFSET, TEXT_BYTES, lang::LangTextExBytes(lang, "保存失败", "Save Fail"));
}

// Must run after the handler has written its result, because the send mark is derived from the
// reply as it stands now. The command byte is read from the same frame, so that has to be prepared
// before DoFrame_03 is entered.
void Command3Service::send(int16_t slot, bool repeat, uint8_t channel)
{
    auto &reply = m_buffers.V2Reply;
    reply.tail.setChannel(reply.frame.result() != 0 ? 1 : 0);
    m_sender.Send_Frame_V2(slot, reply.frame.command(), repeat, channel);
}

// Picks the handler by sub-command and sends the reply that the handler left in the shared V2Reply
// buffer. The returned flag is the handler's own; false goes with a refusal, and it is returned
// after the reply has been sent.
bool Command3Service::DoFrame_03(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel)
{
    // Ignored sub-commands count as handled and leave before the lock is taken and without any
    // reply.
    if (sub > 15 || sub == 14)
        return true;
    // Held over the handler and the send together, so the device row pointer, the card mapping
    // with its IdCardFlag and the shared reply buffer all belong to this one frame. The handlers
    // below rely on it and do not lock for themselves.
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    bool result = true;
    bool reply = true;
    switch (sub) {
    case 0:
        result = DoFrame_03_00(record, slot, repeat);
        break;
    case 1:
        result = DoFrame_03_01(record, slot, repeat);
        break;
    case 2:
        result = DoFrame_03_02(record, slot, repeat);
        break;
    case 3:
        result = DoFrame_03_03(record, slot, repeat);
        break;
    case 4:
        result = DoFrame_03_04(record, slot, repeat, false);
        break;
    case 5:
        result = DoFrame_03_05(record, slot, repeat);
        break;
    case 6:
        // Payout shares the handler of sub-command 4; the last argument selects the other booking
        // and leaves the count unscaled.
        result = DoFrame_03_04(record, slot, repeat, true);
        break;
    case 7:
    case 8:
    case 9:
        // Order ends and input states are taken in without a reply from here; their result is
        // still returned.
        reply = false;
        result = DoFrame_03_07(record, sub, slot);
        break;
    case 13:
        reply = false;
        result = DoFrame_03_0D(record, slot, repeat);
        break;
    default:
        break; // 10, 11, 12, 15: the prepared frame
    }
    if (reply)
        send(slot, repeat, channel);
    return result;
}

// Books a coin report, unless it is a repeat or belongs to a gate passage that a card tap has
// already booked.
bool Command3Service::DoFrame_03_00(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    // Negative from the start, so a report from an unknown device, which reaches no booking, ends
    // as a save failure.
    int32_t status = -100;
    int32_t lang = dev ? dev->Lang : 0;
    // Checked before the device, so a repeat is answered with 0 even when the device is unknown,
    // and the transaction number stays as it was.
    if (repeat) {
        status = 0;
    } else if (dev) {
        bool booked = false;
        // DoFrame_03_01 sets GateBusy when a tap lets somebody through, and the coin report that
        // follows belongs to that same passage. It is used up here without a booking; the next
        // report finds the flag at 0 and is booked.
        if (isGate(dev->CtrlType) && dev->GateBusy) {
            dev->GateBusy = 0;
            status = 0;
            booked = true;
        }
        // Advances for the report swallowed by the gate flag too, not only for a booked one.
        ++dev->LastTransSn;
        if (!booked) {
            storage::TransArgs args;
            args.ReaderId = dev->Id;
            args.Slot = slot;
            args.DevTransSn = dev->LastTransSn;
            args.TransCode = reasonText(record.frame.at(36), "Normal Back ", "Power-on Back ");
            args.Amount = GetFrameWord37(record.frame); // the coin count: DevGateCoin books the amount
            args.CtrlType = dev->CtrlType;
            args.ReaderNo = dev->ReaderNo;
            args.DeviceNo = dev->DeviceNo;
            status = m_bookings.DevGateCoin(args);
        }
    }
    if (status >= 0) {
        f.setResult(0);
        return true;
    }
    f.setResult(SAVE_FAIL_RESULT);
    saveFail(lang);
    return false;
}

// Charges a card tap in three stages: check device, button and freshness, book through the gate or
// the coin path, then build the display reply from the balances that came back. A booking counts
// only when its status and its first balance are both not negative.
bool Command3Service::DoFrame_03_01(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    const std::string card = m_bookings.MapIdCardToCardNo(GetFrameCardNo(record.frame));
    const int32_t memberId = core::GetMemberID(m_tables, card);
    core::TMachRec *dev = device(slot);
    const bool ok = dev && m_checks.CheckDeviceSN(slot, false, 0);
    // Asked for each tap, even when the device check has failed; the answer decides later between
    // booking and the "Too Fast" text.
    const bool fresh = m_checks.IsNewTransaction(slot, card);
    const int32_t lang = dev ? dev->Lang : 0;
    const bool gate = dev && isGate(dev->CtrlType);
    int32_t status = 1;
    // The balances start below zero so that a path which books nothing, or a booking that fills in
    // no balance, cannot pass the success test further down.
    double balance = -1.0;
    double second = -1.0;
    double remaining = 0.0;
    int32_t pulses = 0;
    std::string mode;
    std::string ticketName;
    std::string gateMessage;
    bool buttonRefused = false;

    // Byte 36 above 1 is a press of the second button. With that button disabled the tap is
    // refused before any booking, and code 11 selects the "Use Btn B" text.
    if (ok && record.frame.at(36) > 1 && dev->Btn2Enable == 0) {
        status = 11;
        buttonRefused = true;
    } else if (ok && fresh) {
        if (dev->AutoCredit == 0 && dev->LastCardNo != card)
            m_bookings.SaveDeviceLog(dev->LastCardNo, card, "insert coin", dev->ReaderNo, dev->ReaderSn);
        dev->LastCardNo = card;
        // These types book nothing here. The balance stays -1, so the tap falls through to the
        // refusal branch with code 1.
        if (dev->CtrlType == "B" || dev->CtrlType == "M") {
            status = 1;
        } else if (gate) {
            // A repeated frame keeps the number of the first attempt, so the booking receives the
            // same DevTransSn together with Repeat = 1.
            if (!repeat)
                ++dev->LastTransSn;
            storage::GatePassArgs args;
            args.MemberId = memberId;
            args.ReaderId = dev->Id;
            args.CardText = card;
            args.IdCardFlag = m_tables.IdCardFlag; // this frame's mapping, under the same hold
            args.DeviceNo = dev->DeviceNo;
            args.ReaderNo = dev->ReaderNo;
            args.CtrlType = dev->CtrlType;
            args.Amount = static_cast<int32_t>(trunc(dev->Price1));
            args.Repeat = repeat ? 1 : 0;
            args.DevTransSn = dev->LastTransSn;
            args.CardTransSn = core::GetMemberStatus(m_tables, card, !repeat);
            args.Slot = slot;
            storage::GatePassOut out;
            // Filled with -1 before the call, so an output the booking leaves alone reads as
            // refused and not as an empty balance.
            out.CoinQty1 = -1.0;
            out.CoinQty2 = -1.0;
            status = m_bookings.Exec_sp_gate(args, out);
            balance = out.CoinQty1;
            second = out.CoinQty2;
            remaining = out.TicketQty < 0 ? 0 : out.TicketQty;
            mode = trim(out.BalanceSortText);
            // Parsing with exceptions turned off: a reply text that is empty or not JSON gives a
            // discarded value, is_object is false, and both texts simply stay empty.
            const auto json = nlohmann::json::parse(out.ReplyText, nullptr, false);
            if (json.is_object()) {
                if (json.contains("v_ticket_name") && json["v_ticket_name"].is_string())
                    ticketName = json["v_ticket_name"].get<std::string>();
                if (json.contains("sReturnMsg") && json["sReturnMsg"].is_string())
                    gateMessage = json["sReturnMsg"].get<std::string>();
            }
        } else {
            // The repeat flag alone is not enough: the frame's sequence number must also equal the
            // low byte of the last one stored for the device. A flagged frame with another number
            // is booked as new.
            const bool repeated = repeat && (dev->LastFrameSeq & 0xFF) == record.frame.seq();
            storage::TransArgs args;
            args.MemberId = memberId;
            args.ReaderId = dev->Id;
            args.Slot = slot;
            args.TransCode = "2";
            args.CoinMedium = "1";
            args.Num = 1;
            args.Amount = static_cast<double>(trunc(dev->Price1));
            args.CtrlType = dev->CtrlType;
            args.ReaderNo = dev->ReaderNo;
            args.DeviceNo = dev->DeviceNo;
            args.CardNo = card;
            // Still this frame's mapping: the lock has been held since it.
            args.IdCardFlag = m_tables.IdCardFlag;
            args.Repeat = repeated ? 1 : 0;
            storage::TransOut out;
            status = m_bookings.DevCoinInCached(args, out);
            balance = out.CoinQty1;
            second = out.CoinQty2;
            remaining = out.PTicketQty;
            mode = trim(out.BalanceSortText);
            pulses = out.LessCoin;
            // After any status other than 0 the stored sequence number is stepped back, so a
            // resend of this frame no longer matches it and is booked afresh. With 5 stored it
            // becomes 4, and a resend numbered 5 then counts as new; a low byte of 0 becomes 255.
            if (status != 0)
                dev->LastFrameSeq = (dev->LastFrameSeq & 0xFF) == 0 ? 255 : dev->LastFrameSeq - 1;
        }
    }

    if (!buttonRefused && ok && fresh && status >= 0 && trunc(balance) >= 0) {
        // Only a passage that went through waits for its coin report; a refused one leaves
        // the gate free, so that the next coin report is booked.
        if (gate)
            dev->GateBusy = 1;
        dev->LastTransTime = core::NowDateTime();
        dev->LastTransText = card;
        // Each balance is made whole before adding, so the sum agrees with the two figures shown
        // in the "Coin=" line.
        const int64_t number = trunc(balance) + trunc(second);
        int64_t rest = trunc(remaining);
        const auto name = [&](size_t i) { return lang::deviceTextBytes(lang, m_params.BalDisplayName[i]); };
        std::string label1 = name(1);
        std::string label2;
        std::string text;
        // An empty mode is treated like "0", payment in coins. The other modes handled below are
        // "1" ticket, "2" visits and "3" time.
        const bool coinMode = mode == "0" || mode.empty();
        if (!gate) {
            if (coinMode) {
                label2 = name(2);
                text = second != 0.0 ? lang::deviceTextBytes(lang, "币=" + std::to_string(trunc(balance)) + "+" +
                                                                       std::to_string(trunc(second)))
                                     : card;
            } else {
                label1 = name(5);
                label2 = name(3);
                text = lang::LangTextExBytes(lang, "扣门票入场", "Use Ticket");
            }
        } else {
            label2 = name(3);
            if (coinMode)
                text = balance == 0.0 ? lang::LangTextExBytes(lang, "免扣费 入场", "Free Enter")
                                      : lang::LangTextExBytes(lang, "扣代币入场", "Use Coin");
            else if (mode == "1")
                text = lang::deviceTextBytes(lang, ticketName);
            else
                text = lang::LangTextExBytes(lang, "时间入场", "Use Time");
        }
        // Modes 2 and 3 replace the labels and the line chosen above, for gates and play devices
        // alike, so this has to follow that choice.
        if (mode == "2") {
            label1 = name(1);
            label2 = lang::LangTextExBytes(lang, "次数", "Times");
            text = lang::LangTextExBytes(lang, "余次数", "Left ") + std::to_string(number);
        } else if (mode == "3") {
            label1 = name(1);
            label2 = lang::LangTextExBytes(lang, "时间", "Time");
            // The clock text needs the packed time in rest, so it is made before rest is cleared
            // for gates below.
            text = lang::LangTextExBytes(lang, "余", "Left ") + clockText(rest);
        }
        // Placed after the mode texts because the farewell at this type wins over all of them.
        if (dev->CtrlType == "E")
            text = lang::LangTextExBytes(lang, "欢迎下次光临", "Thank your visit ");
        // At a gate in a mode other than coins or tickets, bytes 34..36 carry 0; remaining time
        // has already gone into the line as text.
        if (gate && !coinMode && mode != "1")
            rest = 0;
        // The pulse count comes from the booking first, then from DfSignalOut, then from
        // SignalOut. With 0, 0 and 3 the device is told 3. A negative count from the booking skips
        // DfSignalOut and goes straight to SignalOut. Gate passages start with 0 here and so use
        // the device's own settings.
        int32_t out = pulses;
        if (out == 0)
            out = dev->DfSignalOut;
        if (out < 1)
            out = dev->SignalOut;
        f.setResult(0);
        f.set(29, static_cast<uint8_t>(out));
        // The mode goes out as a number; atoi gives 0 for text that does not start with digits,
        // the same as an empty mode.
        f.set(30, static_cast<uint8_t>(mode.empty() ? 0 : std::atoi(mode.c_str())));
        f.setLe24(31, number);
        f.setLe24(34, rest);
        putText(f, 37, LABEL_BYTES, label1);
        putText(f, 43, LABEL_BYTES, label2);
        putText(f, 49, LINE_BYTES, text);
        core::PublishMemberBalance(card);
        return true;
    }

    std::string text;
    if ((ok && fresh) || buttonRefused) {
        // A status of 0 arrives here when the balance was negative; it is turned into 1, because a
        // result of 0 would tell the device that the tap succeeded. A status of -2 becomes code 2.
        const int32_t code = status == 0 ? 1 : std::abs(status);
        f.setResult(static_cast<uint8_t>(code));
        text = refusalText(lang, code, gate);
    } else {
        f.setResult(1);
        text = lang::LangTextExBytes(lang, "扣费失败 0", "Pay Fail");
    }
    // Changes the text only; the result byte stays 1 as set just above.
    if (ok && !fresh && !buttonRefused)
        text = lang::LangTextExBytes(lang, "刷卡太频繁", "Too Fast");
    // A message from the gate booking is more exact than the table text, so it is applied last and
    // replaces it.
    if (!gateMessage.empty())
        text = lang::deviceTextBytes(lang, gateMessage);
    putText(f, TEXT_OFFSET, TEXT_BYTES, text);
    return false;
}

// Cancels a charge by booking a coin-in with a negative amount, through the same DevCoinInCached
// as a tap. There is no freshness check, so a cancel right after its tap is not turned away as too
// fast.
bool Command3Service::DoFrame_03_02(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    const std::string card = m_bookings.MapIdCardToCardNo(GetFrameCardNo(record.frame));
    core::TMachRec *dev = device(slot);
    const bool ok = dev && m_checks.CheckDeviceSN(slot, false, 0);
    double balance = -1.0;
    int32_t status = 0;
    if (ok) {
        // Logs the change of card but leaves LastCardNo as it is, unlike a tap.
        if (dev->LastCardNo != card)
            m_bookings.SaveDeviceLog(dev->LastCardNo, card, "insert coin", dev->ReaderNo, dev->ReaderSn);
        storage::TransArgs args;
        args.MemberId = core::GetMemberID(m_tables, card);
        args.ReaderId = dev->Id;
        args.Slot = slot;
        args.TransCode = "2";
        args.CoinMedium = "1";
        args.Num = 1;
        // The frame carries the count to give back as a positive word: 5 is booked as -5.0.
        args.Amount = -static_cast<double>(GetFrameWord37(record.frame));
        args.CtrlType = dev->CtrlType;
        args.ReaderNo = dev->ReaderNo;
        args.DeviceNo = dev->DeviceNo;
        args.CardNo = card;
        // Still this frame's mapping: the lock has been held since it.
        args.IdCardFlag = m_tables.IdCardFlag;
        // The same test as for a tap: flag and sequence number must both match, and the step back
        // below makes a failed cancel bookable again when it is resent.
        args.Repeat = (repeat && (dev->LastFrameSeq & 0xFF) == record.frame.seq()) ? 1 : 0;
        storage::TransOut out;
        status = m_bookings.DevCoinInCached(args, out);
        balance = out.CoinQty1;
        if (status != 0)
            dev->LastFrameSeq = (dev->LastFrameSeq & 0xFF) == 0 ? 255 : dev->LastFrameSeq - 1;
    }
    // A refused booking fails even when it reports a balance.
    if (ok && status >= 0 && trunc(balance) >= 0) {
        f.setResult(0);
        return true;
    }
    const int32_t lang = dev ? dev->Lang : 0;
    if (ok) {
        const int32_t code = status == 0 ? 1 : std::abs(status);
        f.setResult(static_cast<uint8_t>(code));
        putText(f, TEXT_OFFSET, TEXT_BYTES, lang::LangTextExBytes(lang, "撤销失败", "Cancel Fail"));
    } else {
        // The device is unknown or failed its check, so no booking was asked for and there is no
        // status to report.
        f.setResult(1);
        putText(f, TEXT_OFFSET, TEXT_BYTES, lang::LangTextExBytes(lang, "设备无效", "DEV Disable"));
    }
    return false;
}

// Books coins paid out by the machine. On success nothing is written to the reply, which goes out
// as it was prepared.
bool Command3Service::DoFrame_03_03(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    core::TMachRec *dev = device(slot);
    if (!dev)
        return true;
    const std::string card = m_bookings.MapIdCardToCardNo(GetFrameCardNo(record.frame));
    storage::TransArgs args;
    args.MemberId = core::GetMemberID(m_tables, card);
    args.ReaderId = dev->Id;
    args.Slot = slot;
    args.CardTransSn = core::GetMemberStatus(m_tables, card, true);
    // Advances for a repeat as well; the booking can recognise a repeat only by args.Repeat.
    args.DevTransSn = ++dev->LastTransSn;
    args.TransCode = reasonText(record.frame.at(36), "Normal Back ", "Power-on Back ");
    args.Repeat = repeat ? 1 : 0;
    args.Num = GetFrameWord37(record.frame);
    args.CoinMedium = "0";
    args.ReaderNo = dev->ReaderNo;
    args.DeviceNo = dev->DeviceNo;
    args.CardNo = card;
    // Still this frame's mapping: the lock has been held since it.
    args.IdCardFlag = m_tables.IdCardFlag;
    storage::TransOut out;
    // A refused booking is told to the device, which reports again.
    if (m_bookings.DevCoinOut(args, out) < 0) {
        m_buffers.V2Reply.frame.setResult(SAVE_FAIL_RESULT);
        saveFail(dev->Lang);
        return false;
    }
    return true;
}

// Credits a card, either with coins saved at the machine, scaled by the device's rate, or with a
// payout taken as counted. On success the reply carries the new balances and the display names of
// both.
bool Command3Service::DoFrame_03_04(const FrameQueue72 &record, int16_t slot, bool repeat, bool payout)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    const int32_t lang = dev ? dev->Lang : 0;
    int32_t status = -100;
    storage::TransOut out;
    std::string card = m_bookings.MapIdCardToCardNo(GetFrameCardNo(record.frame));
    if (dev) {
        // A rate of zero or less counts as not set and becomes 1.0, so the coins are not booked as
        // nothing.
        const double rate = dev->UnitRate > 0.0 ? dev->UnitRate : 1.0;
        const uint8_t reason = record.frame.at(36);
        std::string reasonNote;
        int32_t count = GetFrameWord37(record.frame);
        if (payout) {
            reasonNote = reasonText(reason, "Normal  ", "Power-on  ");
        } else {
            // Only saved coins are scaled: 10 coins at a rate of 0.5 are booked as 5.
            count = static_cast<int32_t>(trunc(count * rate));
            const std::string saveNote = "Machine SaveCoin " + shortestDecimal(rate);
            // For reasons 0 and 1 the note records the rate used, such as "Machine SaveCoin 0.5".
            // The two empty texts are never chosen, since reasonText is called only for reasons
            // above 1.
            reasonNote = reason <= 1 ? saveNote : reasonText(reason, "", "");
        }
        // A frame without a card credits the last card tapped on this device. This must come
        // before the member lookup, which takes the replaced number.
        if (card == NO_CARD)
            card = trim(dev->LastCardNo);
        storage::TransArgs args;
        args.MemberId = core::GetMemberID(m_tables, card);
        args.ReaderId = dev->Id;
        args.Slot = slot;
        // The card's status is asked with false for a repeat, while the device number below
        // advances either way.
        args.CardTransSn = core::GetMemberStatus(m_tables, card, !repeat);
        args.DevTransSn = ++dev->LastTransSn;
        args.Repeat = repeat ? 1 : 0;
        args.Num = count;
        args.TransCode = reasonNote;
        args.CoinMedium = "1";
        args.CtrlType = dev->CtrlType;
        args.ReaderNo = dev->ReaderNo;
        args.DeviceNo = dev->DeviceNo;
        args.CardNo = card;
        // Still this frame's mapping: the lock has been held since it.
        args.IdCardFlag = m_tables.IdCardFlag;
        status = payout ? m_bookings.DevPayout(args, out) : m_bookings.DevCoinOut(args, out);
    }
    // Also catches an unknown device, for which the status is still -100.
    if (status < 0) {
        f.setResult(SAVE_FAIL_RESULT);
        saveFail(lang);
        return false;
    }
    f.setResult(0);
    f.set(29, 0);
    f.set(30, 0);
    f.setLe24(31, trunc(out.CoinQty1));
    f.setLe24(34, out.PTicketQty);
    putText(f, 37, LABEL_BYTES, lang::deviceTextBytes(lang, m_params.BalDisplayName[1]));
    putText(f, 43, LABEL_BYTES, lang::deviceTextBytes(lang, m_params.BalDisplayName[2]));
    core::PublishMemberBalance(card);
    return true;
}

// Books a prize handed out. A repeat skips the booking and the device lookup's outcome and is
// answered with 0.
bool Command3Service::DoFrame_03_05(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    int32_t status = 0;
    if (!repeat) {
        // Lowered only for a first report, so that an unknown device is refused while a repeat is
        // not.
        status = -100;
        if (dev) {
            const std::string card = m_bookings.MapIdCardToCardNo(GetFrameCardNo(record.frame));
            storage::TransArgs args;
            args.ReaderId = dev->Id;
            args.CardNo = card;
            // Still this frame's mapping: the lock has been held since it.
            args.IdCardFlag = m_tables.IdCardFlag;
            args.Slot = slot;
            args.CardTransSn = core::GetMemberStatus(m_tables, card, true);
            args.DevTransSn = ++dev->LastTransSn;
            args.TransCode = reasonText(record.frame.at(36), "Normal  ", "Power-on  ");
            args.Num = GetFrameWord37(record.frame);
            args.CtrlType = dev->CtrlType;
            args.ReaderNo = dev->ReaderNo;
            args.DeviceNo = dev->DeviceNo;
            status = m_bookings.DevPrizeOut(args);
        }
    }
    if (status < 0) {
        f.setResult(SAVE_FAIL_RESULT);
        saveFail(dev ? dev->Lang : 0);
        return false;
    }
    f.setResult(0);
    return true;
}

// Closes a pushed order: takes the order's identity out of the device row, clears the push state
// and then reports the end. The values have to be read before they are cleared, since the report
// needs them.
bool Command3Service::DoFrame_03_07(const FrameQueue72 &record, uint8_t sub, int16_t slot)
{
    core::TMachRec *dev = device(slot);
    if (!dev)
        return true;
    const std::string deviceIdText = hex8(record.frame.sourceId());
    std::string orderNo;
    int32_t transNo = 0;
    // Sub-command 7 has its transaction number at byte 39, the other two at byte 41. Only 7 picks
    // up the order number; 8 and 9 report an empty one.
    if (sub == 7) {
        transNo = getLe16(record.frame.bytes, 39);
        orderNo = dev->PushOrderNo;
        dev->PushOrderNo.clear();
        dev->PushCardNo.clear();
    } else {
        transNo = getLe16(record.frame.bytes, 41);
        // A 9 without a number of its own falls back to the one remembered for the device, so this
        // must precede the reset below.
        if (sub == 9 && transNo == 0)
            transNo = dev->PushTransNo;
        dev->PushTransNo = 0;
    }
    dev->PushBusy = 0;
    dev->PushType = 0;
    dev->PushValue1 = 0;
    dev->PushValue2 = 0;
    dev->PushResend = 0;
    // A gate reports through sub-command 9 alone; other device types report all three. The hook is
    // optional and is skipped when not set.
    if ((sub == 9 || !isGate(dev->CtrlType)) && m_hooks.reportOrderResult)
        m_hooks.reportOrderResult(orderNo, deviceIdText, transNo, 0);
    return true;
}

// Stores the device's input states, reports them through a hook and, on the first such frame,
// sends the device its outputs.
bool Command3Service::DoFrame_03_0D(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    core::TMachRec *dev = device(slot);
    if (!dev)
        return true;
    // Read before the flag is set on the next line; otherwise the push at the end would never
    // happen.
    const bool first = dev->OutputsPushed == 0;
    dev->OutputsPushed = 1;
    std::string inputs;
    // Takes bytes 29..44. Each value is appended in decimal without a separator, so 1, 0, 1 begins
    // the text with "101".
    for (size_t i = 0; i < 16; ++i) {
        dev->OutFlags[i] = record.frame.at(29 + i);
        inputs += std::to_string(dev->OutFlags[i]);
    }
    const int door = record.frame.at(29);
    // Byte 30 has two meanings: busy at type "G", alarm at every other type, including "E". The
    // value that does not apply is reported as 0.
    const int busy = dev->CtrlType == "G" ? record.frame.at(30) : 0;
    const int alarm = dev->CtrlType == "G" ? 0 : record.frame.at(30);
    // A repeat still refreshes the stored states above but is not reported a second time.
    if (!repeat && m_hooks.reportInputs) {
        core::Json j = core::Json::object();
        core::jsonSet(j, "v_trans_sort", "collect");
        core::jsonSet(j, "v_record_sort", "switch");
        core::jsonSet(j, "v_datime", core::UnixNow());
        core::jsonSet(j, "v_reader_id", dev->Id);
        core::jsonSet(j, "v_device_id", dev->DeviceId);
        core::jsonSet(j, "v_reader_sn", dev->ReaderSn);
        core::jsonSet(j, "v_door", door);
        core::jsonSet(j, "v_busy", busy);
        core::jsonSet(j, "v_alarm", alarm);
        core::jsonSet(j, "v_inputs", inputs);
        m_hooks.reportInputs(slot, core::writeCompactJson(j));
    }
    // Depends only on the device's flag, so it also runs when the first frame seen is marked as a
    // repeat.
    if (first && m_hooks.pushCtrlFrame)
        m_hooks.pushCtrlFrame(slot, hex8(record.frame.sourceId()), dev->OutBytes);
    return true;
}

// Sends the input states to the cloud with the configuration of the shop that the device belongs
// to. An unusable slot or shop index ends it without a request.
void ReportInputsToCloud(core::SharedTables &tables, core::ICloudHttp &http, const std::string &cloudApiHost,
                         int16_t slot, const std::string &json)
{
    try {
        core::TShopConfig shop;
        {
            // The shop record is copied inside this block and the lock released before the
            // request, so a slow network does not hold up the frame handlers that need the same
            // lock.
            std::lock_guard<core::DataLock> lock(tables.dataLock);
            // Slot 0 is turned away along with negative ones; the upper bound is tested after
            // that, so the cast never sees a negative value.
            if (slot < 1 || static_cast<size_t>(slot) >= tables.MachTable.size())
                return;
            const int32_t shopSlot = tables.MachTable[static_cast<size_t>(slot)].ShopSlot;
            if (shopSlot < 0 || static_cast<size_t>(shopSlot) >= tables.ShopConfigTable.size())
                return;
            shop = tables.ShopConfigTable[static_cast<size_t>(shopSlot)];
        }
        // The reply's status and message are read and dropped; the caller learns nothing of the
        // outcome.
        if (const auto reply =
                core::ParseDevCtrlReply(core::DevCtrlRequest(http, cloudApiHost, shop, "dev_interface", json))) {
            (void)core::replyStatus(*reply);
            (void)core::replyMessage(*reply);
        }
    } catch (const std::exception &e) {
        // Standard exceptions from the request or the parsing end here as a log entry, so a failed
        // report does not reach the caller.
        core::WriteLog(core::LogKind::Cloud, std::string("DoFrame_03_0D ") + e.what(), true, true);
    }
}

// The handler keeps a reference to the service, not a copy, so the service must live as long as
// the dispatcher can still call it.
void registerCommand3Handlers(V2Dispatcher &dispatcher, Command3Service &service)
{
    dispatcher.registerHandler(
        3, [&service](const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel) {
            return service.DoFrame_03(record, sub, slot, repeat, channel);
        });
}

} // namespace devices
