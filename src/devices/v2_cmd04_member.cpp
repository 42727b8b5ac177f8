// Command 4: leaving with a member card (0x12), the phone check code (0x13, always refused),
// pay or deduct (0x17, always refused), the ticket deduction of a gift exchange machine
// (0x19), and the payment wait (0x1A) and status (0x1B) of a mobile payment.
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/member_cache.h"
#include "core/member_sync.h"
#include "devices/frame_readers.h"
#include "devices/v2_cmd04_detail.h"
#include "devices/v2_cmd04_service.h"
#include "lang/codepage.h"

namespace devices {

using namespace cmd04;

namespace {

// Refusal texts of an exit by the low byte of the result, 1..13.
constexpr TextPair EXIT_REFUSALS[] = {
    {"卡已暂停", "Paused"},     {"余额不足", "No Balance"},    {"卡已过期", "Overdue"},
    {"卡被禁入", "No Eneter"},  {"卡已入场", "Have Eneter"},   {"入场太多", "Many Enter"},
    {"卡没入场", "No Exit"},    {"卡在漫游", "Inactive"},      {"卡已报失", "Inactive"},
    {"卡没激活", "Inactive"},   {"指纹授权", "Finger Auther"}, {"照片对比", "Picture Check"},
    {"人脸识别", "Face Check"},
};

// The pay code fills bytes 29 to 46 of the request.
constexpr size_t PAY_CODE_OFFSET = 29;
constexpr size_t PAY_CODE_LENGTH = 18;

// Takes the message text out of a cloud reply, or returns empty text when there is none, so
// callers can fall back to a fixed text.
std::string returnMessage(const std::string &replyText)
{
    // With exceptions switched off, empty or malformed text parses to a discarded value, which
    // fails the is_object test below instead of throwing.
    const auto json = nlohmann::json::parse(replyText, nullptr, false);
    if (json.is_object() && json.contains("sReturnMsg") && json["sReturnMsg"].is_string())
        return json["sReturnMsg"].get<std::string>();
    return {};
}

// Zero bytes fail as well, so a code shorter than its field and padded with zeros is turned away.
// Empty text passes.
bool printableAscii(const std::string &text)
{
    // The casts matter where char is signed: a byte such as 0xB0 would otherwise compare as a
    // negative number.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

} // namespace

// Books the exit through Exec_sp_gate and turns its status into one of four answers: 0 is a
// farewell, -11 to -13 ask for a verification, -10 and -9 leave the reply buffer alone, and the
// rest are refusals.
bool Command4Service::DoFrame_04_12(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    if (!dev) {
        refuse(1, lang::LangTextExBytes(lang, "设备无效", "Dev Disable"));
        return false;
    }
    std::string card = GetFrameCardNo(record.frame);
    const std::string check = GetFrameCardCheck(record.frame);
    // Numbers starting with "1" or "2" are complete without the check digits. The digits are added
    // before MapIdCardToCardNo, so the lookup sees the full number.
    if (check != "0000" && card.rfind('2', 0) != 0 && card.rfind('1', 0) != 0)
        card += check;
    const uint32_t reference = GetFrameTransNo(record.frame);
    card = m_bookings.MapIdCardToCardNo(card);
    const Inputs in = gather(card, *dev, repeat);
    dev->GateBusy = 1;
    storage::GatePassArgs args = gateArgs(in, *dev, slot, repeat);
    // Replaces what gateArgs filled in, so the passage is booked as an exit whatever control type
    // the device has.
    args.CtrlType = "E";
    args.ReaderNo = dev->ReaderNo; // the exit machine number is the reader number
    storage::GatePassOut out;
    const int32_t status = m_bookings.Exec_sp_gate(args, out);
    const std::string message = returnMessage(out.ReplyText);
    // The sign is turned round: a CoinQty1 of -3 means 3 coins of overtime, and a positive amount
    // gives no overtime.
    const int64_t overtime = trunc(-out.CoinQty1);
    // Only 16 bits fit in the reply. A reference whose low half is zero, such as 0x10000, is
    // replaced by a code made from the current time, like a missing one.
    const uint16_t low = static_cast<uint16_t>(reference & 0xFFFF);
    const uint16_t referenceCode = low != 0 ? low : dayFractionCode(core::NowDateTime());
    // Writes the bytes that both positive answers share, 37 to 41 and 43. Byte 42 is left to the
    // caller because it depends on the kind of verification.
    const auto passageTail = [&] {
        f.setLe16(37, referenceCode);
        f.set(39, 0);
        f.setLe16(40, 1);
        f.set(43, 0);
    };

    if (status == 0) {
        f.fill(28, 9, 0);
        passageTail();
        f.set(42, 0);
        std::string text;
        // The overtime text needs both the balance kind "0" and a positive overtime; a CoinQty1 of
        // -3 then shows as "Overtime3Coin" in English.
        if (out.BalanceSortText == "0" && overtime > 0)
            text = lang::LangTextExBytes(lang, "超时", "Overtime") + std::to_string(overtime) +
                   lang::LangTextExBytes(lang, "币", "Coin");
        else
            text = lang::LangTextExBytes(lang, "欢迎下次光临", "Thank your visit ");
        putText(f, LINE_OFFSET, LINE_BYTES, text);
        return true;
    }
    // These negative results are no refusals: the device gets a positive frame that tells it which
    // check to carry out.
    if (status == -11 || status == -12 || status == -13) {
        f.fill(28, 5, 0);
        // Each amount is truncated before the addition, so fractions of the two never add up to a
        // whole coin.
        f.setLe24(33, trunc(out.CoinQty1) + trunc(out.CoinQty2));
        f.set(36, 0);
        passageTail();
        std::string text;
        if (status == -11) {
            // Byte 42 is 1 for both the fingerprint and the picture check and 2 for the face
            // check; only the text separates the first two.
            f.set(42, 1);
            text = lang::LangTextExBytes(lang, "请验证指纹 ...", "Fingerprint Check...");
        } else if (status == -12) {
            f.set(42, 1);
            text = lang::LangTextExBytes(lang, "请对比照片 ...", "Picture Check...");
        } else {
            f.set(42, 2);
            text = lang::LangTextExBytes(lang, "正检测人脸 ...", "Face Check...");
        }
        putText(f, LINE_OFFSET, LINE_BYTES, text);
        return true;
    }
    if (status == -10 || status == -9)
        return true; // the device's own frame back
    const uint8_t value = resultByte(status);
    std::string text;
    // The range test guards the table: value 1 reads entry 0 and value 13 the last one. Outside it
    // the cloud's own message is used, and the fixed text only if that is empty.
    if (value >= 1 && value <= 13)
        text = deviceText(lang, EXIT_REFUSALS[value - 1]);
    else if (!message.empty())
        text = lang::deviceTextBytes(lang, message);
    else
        text = lang::LangTextExBytes(lang, "扣费失败", "Pay Fail");
    refuse(value, text);
    return false;
}

bool Command4Service::DoFrame_04_13(int16_t slot)
{
    auto &f = m_buffers.V2Reply.frame;
    f.setResult(1);
    putText(f, TEXT_OFFSET, 12, lang::LangTextExBytes(langOf(slot), "设备状态无效", "Dev disabled"));
    // Clears bytes 41 to 59, so nothing from earlier use of the buffer is left there.
    f.fill(41, 19, 0);
    return false;
}

bool Command4Service::DoFrame_04_17(const FrameQueue72 &record, int16_t slot)
{
    // Called for its side effect only: an empty goods name advances GoodsReqCounter. The returned
    // text is dropped.
    GetGoodsSlotText(slot, record.frame.at(37));
    refuse(1, lang::LangTextExBytes(langOf(slot), "设备无效", "Dev disabled"));
    return false;
}

bool Command4Service::DoFrame_04_19(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    const TextPair failText{"兑换失败", "Save Fail"};
    if (!dev) {
        refuse(SAVE_FAIL_RESULT, deviceText(lang, failText));
        return false;
    }
    const Inputs in = gather(GetFrameCardNo(record.frame), *dev, repeat);
    storage::TransArgs args = transArgs(in, *dev, slot, repeat);
    args.TransCode = "9";
    // The ticket count is booked as a negative amount: 50 in the frame becomes -50.0, and Num
    // becomes -50. A 24-bit count fits both types exactly.
    args.Amount = -static_cast<double>(record.frame.le24(37));
    args.Num = static_cast<int32_t>(args.Amount);
    storage::TransOut out;
    const int32_t status = m_bookings.DevPayout(args, out);
    // Only negative results refuse; zero and above count as booked.
    if (status < 0) {
        refuse(SAVE_FAIL_RESULT, deviceText(lang, failText));
        return false;
    }
    f.setResult(0);
    f.set(29, 0);
    f.set(30, 0);
    f.setLe24(31, trunc(out.CoinQty1));
    f.setLe24(34, out.PTicketQty);
    putText(f, 37, LABEL_BYTES, lang::deviceTextBytes(lang, m_params.BalDisplayName[1]));
    putText(f, LINE_OFFSET, LINE_BYTES, in.card);
    // The reply leaves before the balance is published, so the device does not wait for that step.
    sendV2();
    core::PublishMemberBalance(in.card);
    return true;
}

bool Command4Service::DoFrame_04_1A(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    // The length is given explicitly, since the field has no closing zero and any zero bytes must
    // reach the check below.
    const std::string payCode(reinterpret_cast<const char *>(record.frame.bytes.data()) + PAY_CODE_OFFSET,
                              PAY_CODE_LENGTH);
    // A pay code is text; anything else is no payment to ask the cloud about.
    if (!dev || !printableAscii(payCode)) {
        f.setResult(1);
        f.set(29, 0);
        return true;
    }
    storage::TransArgs args;
    // No member is looked up for a mobile payment. The ids stay 0 and the pay code travels in the
    // card number field.
    args.MemberId = 0;
    args.ReaderId = 0;
    args.Slot = slot;
    args.CardNo = payCode;
    args.ReaderNo = dev->ReaderNo;
    args.DeviceNo = dev->DeviceNo;
    args.CtrlType = dev->CtrlType;
    args.TransCode = "1";
    args.CoinMedium = "2";
    args.Amount = 0;
    args.Repeat = repeat ? 1 : 0;
    storage::TransOut out;
    const int32_t status = m_bookings.DevMobilePayCached(args, out);
    for (size_t i = 0; i < dev->ReaderNo.size() && i < LINE_BYTES; ++i)
        f.set(LINE_OFFSET + i, static_cast<uint8_t>(dev->ReaderNo[i]));
    // Any status other than 0, positive ones included, is reported as 1.
    f.setResult(status == 0 ? 0 : 1);
    f.set(29, 0);
    return true;
}

bool Command4Service::DoFrame_04_1B(const FrameQueue72 &record, int16_t slot)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    if (dev) {
        const char *text = nullptr;
        // The paid case must be tested first, because the next branch takes every other record
        // with PayPending 0 as failed. A PayPending other than 0 or 1 leaves text null, and then
        // neither the result nor byte 29 is set here.
        if (dev->PayPending == 0 && dev->PayStatusKnown == 1) {
            f.set(29, 0);
            text = "支付成功";
        } else if (dev->PayPending == 0) {
            f.set(29, 2);
            text = "支付失败";
        } else if (dev->PayPending == 1) {
            f.set(29, 1);
            text = "等待支付";
        }
        if (text) {
            f.setResult(0);
            // Each text is four Chinese characters, which is exactly 8 bytes in GBK. The device
            // language is not consulted.
            putText(f, LINE_OFFSET, 8, lang::utf8ToGbk(text));
        }
    }
    // Set and sent even when the slot has no device.
    f.set(39, 1);
    sendV2();
    if (dev)
        core::PublishMemberBalance(GetFrameCardNo(record.frame));
    return true;
}

} // namespace devices
