// Command 4: gate entry and exit (0x0E) with a member card, a member-card QR code, an
// identity card, a ticket of the ticket service or a mobile payment, in this order: the QR
// check, the pay code, the card mapping, the repeat guard, the ticket (consumed, else checked;
// only for a new transaction), the passage booking or the cached passage of a repeated frame,
// the mobile payment check. The answer opens (0), asks for a verification (-11..-13) or
// refuses; a refusal leaves the repeat guard as it was, so the code can be tried again.
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/member_cache.h"
#include "core/member_sync.h"
#include "devices/card_qr_check.h"
#include "devices/frame_readers.h"
#include "devices/v2_cmd04_detail.h"
#include "devices/v2_cmd04_service.h"

namespace devices {

using namespace cmd04;

namespace {

// The low bytes of the two payment results, 145 for -401 and 144 for -400, lie outside the 1 to 13
// of the refusal texts, so the answer shows the payment message instead.
constexpr int32_t RESULT_PAY_PENDING = -401;
constexpr int32_t RESULT_PAY_FAILED = -400;
constexpr int32_t TICKET_REFUSED = -2;

// Refusal texts by the low byte of the result, 1..13: with the ticket mark, and otherwise.
constexpr TextPair TICKET_REFUSALS[] = {
    {"此票无效", "Invalid Ticket"}, {"票已使用", "Ticket Used"},   {"卡已过期", "Overdue"},
    {"卡被禁入", "No Enter"},       {"卡已入场", "Entered"},       {"入场太多", "Many Enter"},
    {"卡没入场", "No Exit"},        {"卡已注销", "Inactive"},      {"卡已报失", "Inactive"},
    {"卡没激活", "Inactive"},       {"指纹授权", "Finger Author"}, {"照片对比", "Picture Check"},
    {"人验识别", "Face Check"},
};
// Without the ticket mark only the first two texts differ: -2 reads as no balance here and as a
// used ticket in the table above. From 3 on both cases share that table.
constexpr TextPair CARD_REFUSALS_1_2[] = {{"卡已暂停", "Inactive"}, {"余额不足", "No Balance"}};

struct TicketValues
{
    int64_t type = 0;
    std::string name;
    int64_t num = 0;
    int64_t time = 0;
    int64_t remain = 0;
    std::string message;
};

// Accepts a number or a text holding one, so "12" gives 12. A missing key, another type or a text
// that stoll rejects gives 0, and no conversion exception of stoll leaves the function.
int64_t jsonInt(const nlohmann::json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end())
        return 0;
    if (it->is_number())
        return it->get<int64_t>();
    if (it->is_string()) {
        try {
            return std::stoll(it->get<std::string>());
        } catch (const std::exception &) {
            return 0;
        }
    }
    return 0;
}

std::string jsonText(const nlohmann::json &json, const char *key)
{
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Parses with exceptions turned off: an empty or broken text gives a value that is no object, and
// the defaults are returned. Negative counts are raised to 0, while type and time are taken as
// they come.
TicketValues ticketValues(const std::string &replyText)
{
    TicketValues v;
    const auto json = nlohmann::json::parse(replyText, nullptr, false);
    if (!json.is_object())
        return v;
    v.type = jsonInt(json, "v_ticket_type");
    v.name = jsonText(json, "v_ticket_name");
    v.num = std::max<int64_t>(0, jsonInt(json, "v_ticket_num"));
    v.time = jsonInt(json, "v_ticket_time");
    v.remain = std::max<int64_t>(0, jsonInt(json, "v_ticket_remain"));
    v.message = jsonText(json, "sReturnMsg");
    return v;
}

bool startsWith(const std::string &text, const char *head)
{
    return text.rfind(head, 0) == 0;
}

// The pay kind by the pay code's first two digits read as a decimal number.
std::string payKindText(const std::string &payCode)
{
    if (payCode.size() >= 2 && std::isdigit(static_cast<unsigned char>(payCode[0])) &&
        std::isdigit(static_cast<unsigned char>(payCode[1]))) {
        // "13..." gives 13 and the first service, "28..." gives 28 and the second. Numbers between
        // or outside the two ranges, such as 16, end at the unknown kind, as does a code without
        // two leading digits.
        const int kind = (payCode[0] - '0') * 10 + (payCode[1] - '0');
        if (kind >= 10 && kind <= 15)
            return "微信支付";
        if (kind >= 25 && kind <= 30)
            return "支付宝支付";
    }
    return "末知方式支付";
}

// Writes no trailing zeros: 10.0 gives "10" and 12.5 gives "12.5".
std::string decimalText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

} // namespace

// Each way through sets result and kind, and the answer part at the end works from these: 0 opens,
// -11 to -13 ask for a verification, anything else refuses. The initial -2 stands when no way is
// taken, as for a frame stopped by the repeat guard.
bool Command4Service::DoFrame_04_0E(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    if (!dev) {
        f.setResult(1);
        putText(f, TEXT_OFFSET, LINE_BYTES, lang::LangTextExBytes(lang, "设备无效", "Dev Disable"));
        return false;
    }

    // 1..3: code, ticket mark, QR code, pay code.
    std::string code = GetFrameCardNo(record.frame) + GetFrameCardCheck(record.frame);
    std::string payCode = GetFrameCodeTail(record.frame);
    // Decided on the code as read, before the QR check and the mapping can change it. It later
    // picks the refusal texts and decides whether the ticket use is reported.
    const bool ticketMark = !startsWith(code, "CC") && !startsWith(code, "1") && !startsWith(code, "2");
    // An accepted QR code is reduced to its first ten characters, the card number. A failed one
    // goes on with CC in front, so it is looked up under that text and not as the card.
    if (code.size() == 14 && (startsWith(code, "1") || startsWith(code, "2"))) {
        const CardQrCheck qr = CheckCardQrCode(m_tables.ShopConfigTable, dev->ShopSlot, code, 1);
        code = qr.ok ? code.substr(0, 10) : "CC" + code;
    }
    // From here on at most one of code and payCode is filled. The pay code counts only when the
    // card number is ten zeros and neither its own first four nor its last four characters are
    // 0000.
    if (payCode.substr(0, 4) != "0000" && payCode.substr(payCode.size() - 4) != "0000" && code.substr(0, 10) == NO_CARD)
        code.clear();
    else
        payCode.clear();

    // 4..6: mapping, repeat guard (kept as it was for a refusal), serials.
    int32_t memberId = 0;
    // Mapped ahead of the repeat guard, because an opened passage stores the mapped number in
    // LastTransText and the guard has to be asked with the same form.
    if (!code.empty()) {
        code = m_bookings.MapIdCardToCardNo(code);
        memberId = core::GetMemberID(m_tables, code);
    }
    // Copied before IsNewTransaction runs, so that a refusal can put them back. The verification
    // answers return earlier and do not restore them.
    const double guardTime = dev->LastTransTime;
    const std::string guardText = dev->LastTransText;
    const bool fresh = m_checks.IsNewTransaction(slot, code);
    Inputs in = gather(code, *dev, repeat);
    // Keeps 0 for a mobile payment, where gather has looked up an empty card.
    in.memberId = memberId;

    int32_t result = -2;
    double amount1 = 0.0;
    double amount2 = 0.0;
    int64_t count = 0;
    std::string kind;
    std::string message;
    std::string payKind;
    TicketValues ticket;
    const int32_t direction = dev->CtrlType == "E" ? 2 : 1;

    // 7, 8: a ticket of the ticket service, only for a new transaction.
    bool ticketAccepted = false;
    // The check is asked only when consuming was refused, and a hook that is not set counts as a
    // refusal. A ticket turned down by both is not refused yet: it goes on to the ordinary passage
    // booking below.
    if (fresh && (startsWith(code, "31") || startsWith(code, "32"))) {
        int32_t answer = m_hooks.consumeTicket ? m_hooks.consumeTicket(code, dev->ReaderSn, direction) : TICKET_REFUSED;
        if (answer < 0)
            answer = m_hooks.checkTicket ? m_hooks.checkTicket(code, dev->ReaderSn, direction) : TICKET_REFUSED;
        ticketAccepted = answer >= 0;
    }
    if (ticketAccepted) {
        storage::GatePassArgs args = gateArgs(in, *dev, slot, repeat);
        storage::GatePassOut out;
        result = m_bookings.Exec_sp_gate_save(args, out);
        kind = "1";
    } else if (fresh && !code.empty()) {
        std::string replyText;
        // Answers a repeated frame from the stored passage, so that it is not booked a second
        // time. Without a stored success that has a kind text, the repetition goes to the booking
        // with Repeat set.
        if (repeat && dev->CachedResult.Result == 0 && !dev->CachedResult.BalSortText.empty()) {
            result = 0;
            amount1 = dev->CachedResult.CoinQty1;
            amount2 = dev->CachedResult.CoinQty2;
            count = dev->CachedResult.TicketCount;
            kind = dev->CachedResult.BalSortText;
            replyText = dev->CachedResult.SpareText;
        } else {
            storage::GatePassArgs args = gateArgs(in, *dev, slot, repeat);
            storage::GatePassOut out;
            result = m_bookings.Exec_sp_gate(args, out);
            amount1 = out.CoinQty1;
            amount2 = out.CoinQty2;
            count = out.TicketQty;
            kind = out.BalanceSortText;
            replyText = out.ReplyText;
            if (result == 0) {
                dev->GateBusy = 1;
                dev->CachedResult.Result = 0;
                dev->CachedResult.CoinQty1 = amount1;
                dev->CachedResult.CoinQty2 = amount2;
                dev->CachedResult.TicketCount = static_cast<int32_t>(count);
                dev->CachedResult.BalSortText = kind;
                dev->CachedResult.SpareText = replyText;
            }
        }
        ticket = ticketValues(replyText);
        message = ticket.message;
    } else if (fresh && !payCode.empty()) {
        payKind = payKindText(payCode);
        dev->PayText = payCode;
        dev->PayTime = core::NowDateTime();
        dev->PayKindText = payKind;
        dev->PayStatus = 0;
        core::OrderQueryRequest request;
        request.TransSort = "mobile_pay";
        request.RecordSort = "gate_in";
        request.PayCode = payCode;
        request.OrderId = "0";
        request.ReaderNo = dev->ReaderNo;
        request.GoodsId = dev->DevGoodsId;
        request.ReaderId = dev->Id;
        request.GoodsQty = 1;
        request.Slot = slot;
        request.GoodsAmt = dev->Price3;
        kind = "10";
        // A failed query clears both marks, so what an earlier payment left in them cannot open
        // the gate; the result is then -400.
        if (m_bookings.QueryOrderPayStatus(request) != 0) {
            dev->PayPending = 0;
            dev->PayStatusKnown = 0;
        }
        if (dev->PayPending) {
            result = RESULT_PAY_PENDING;
            message = "等待 " + payKind + " ... " + decimalText(dev->Price3);
        } else if (dev->PayStatusKnown) {
            result = 0;
            message = "支付已完成!";
        } else {
            result = RESULT_PAY_FAILED;
            message = "支付失败!";
        }
    }

    const int64_t amount = trunc(amount1) + trunc(amount2);
    const uint16_t transLow = static_cast<uint16_t>(GetFrameTransNo(record.frame) & 0xFFFF);
    // A transaction number whose low 16 bits are 0, such as 65536, is replaced by a code from the
    // time of day.
    const uint16_t reference = transLow != 0 ? transLow : dayFractionCode(core::NowDateTime());

    // The result byte is 0 here as well; byte 42 names the check the device has to make, where the
    // open answer writes 0. Entry counters and ticket use are left alone, since nobody has passed
    // yet.
    if (result == -11 || result == -12 || result == -13) {
        f.setResult(0);
        f.fill(29, 4, 0);
        f.setLe24(33, amount);
        f.set(36, 0);
        f.setLe16(37, reference);
        f.set(39, 0);
        f.setLe16(40, 1);
        f.set(43, 0);
        std::string text;
        if (result == -11) {
            f.set(42, 1);
            text = lang::LangTextExBytes(lang, "请验证指纹 ...", "Fingerprint Check...");
        } else if (result == -12) {
            f.set(42, PICTURE_CHECK_CODE);
            text = lang::LangTextExBytes(lang, "请检查照片 ...", "Picture Check...");
        } else {
            f.set(42, 2);
            text = lang::LangTextExBytes(lang, "正检测人脸 ...", "Face Check...");
        }
        putText(f, LINE_OFFSET, LINE_BYTES, text);
        sendV2();
        return true;
    }

    if (result == 0) {
        dev->LastTransTime = core::NowDateTime();
        // Empty after a mobile payment, whose card code was cleared above.
        dev->LastTransText = code;
        f.fill(28, 5, 0);
        if (kind == "0")
            f.setLe24(33, amount);
        else if (kind == "1")
            f.setLe24(33, count);
        f.set(36, 0);
        f.setLe16(37, reference);
        f.set(39, 0);
        f.setLe16(40, 1);
        f.set(42, 0);
        f.set(43, 0);
        std::string text;
        if (kind == "10")
            text = lang::deviceTextBytes(lang, payKind) + lang::LangTextExBytes(lang, "成功", "Pay OK");
        else
            text = balanceKindText(lang, kind, count);
        if (dev->CtrlType == "E") {
            putClearedText(f, LINE_OFFSET, LINE_BYTES, lang::LangTextExBytes(lang, "欢迎下次光临", "Thank your visit"));
        } else if (dev->CtrlType == "G") {
            // Must follow the general part above, which has set bytes 39 and 43 to 0.
            f.set(30, static_cast<uint8_t>(ticket.type));
            f.set(31, static_cast<uint8_t>(ticket.time >> 2));
            f.set(32, static_cast<uint8_t>(ticket.time & 0xFF));
            f.set(39, static_cast<uint8_t>(ticket.num));
            f.set(43, static_cast<uint8_t>(ticket.remain));
            // Only kinds 1 and 0 raise an entry counter and AmountBal; plays, time and mobile
            // payments (2, 3 and 10) raise none.
            if (kind == "1") {
                putClearedText(f, LINE_OFFSET, LINE_BYTES, lang::deviceTextBytes(lang, ticket.name));
                ++dev->GateInTicket;
                ++dev->AmountBal;
            } else if (kind == "0") {
                putClearedText(f, LINE_OFFSET, LINE_BYTES, text);
                ++dev->GateInCoin;
                ++dev->AmountBal;
            }
        } else {
            putClearedText(f, LINE_OFFSET, LINE_BYTES - 1, text);
            f.set(LINE_OFFSET + LINE_BYTES - 1, 0);
        }
        if (dev->GateInCoin < 0)
            dev->GateInCoin = 0;
        if (dev->GateInTicket < 0)
            dev->GateInTicket = 0;
        // Bytes 56 to 59 are the last four of the 16-byte line at 44, so the counters must be
        // written after the text, which keeps 12 bytes. In the other order the text would
        // overwrite them.
        f.setLe16(56, dev->GateInCoin);
        f.setLe16(58, dev->GateInTicket);
        sendV2();
        core::PublishMemberBalance(code);
        if (ticketMark && !code.empty() && m_hooks.reportTicketUse)
            m_hooks.reportTicketUse(code, dev->ReaderSn, 1, 0, dev->CtrlType == "G" ? 1 : 0);
        return true;
    }

    // Refused: the repeat guard as it was before this frame.
    dev->LastTransTime = guardTime;
    dev->LastTransText = guardText;
    // -2 gives 2 and -11 would give 11. The repeat guard's text is tested first, because a frame
    // it stopped still has the initial -2 and would otherwise read as no balance or a used ticket.
    const uint8_t value = resultByte(result);
    std::string text;
    if (!fresh)
        text = lang::LangTextExBytes(lang, "刷卡太频繁", "Too fast Pay");
    else if (value >= 1 && value <= 13)
        text =
            deviceText(lang, (!ticketMark && value <= 2) ? CARD_REFUSALS_1_2[value - 1] : TICKET_REFUSALS[value - 1]);
    else
        text = lang::deviceTextBytes(lang, message);
    f.setResult(value);
    // Takes 16 bytes at offset 29, twice the room that refuse() uses. The frame is sent by
    // DoFrame_04 after the return.
    putText(f, TEXT_OFFSET, LINE_BYTES, text);
    return false;
}

} // namespace devices
