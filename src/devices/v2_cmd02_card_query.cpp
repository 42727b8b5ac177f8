// Command 2, the member card query (DoFrame_02): sub-command 0 the query with display texts,
// 1 the pay password check, 2 the numbers only; any other sub-command gets the prepared reply.
// Reply bytes (little-endian numbers, texts code page 936 or Big5, blank-padded and cut):
//   sub 0 ok      28 0, 29 0, 30..32 total, 33..35 count, 36..41 label 1, 42..47 label 2,
//                 48..59 line
//   sub 0 refused 28 the result's magnitude (1 for 0), 29..36 the refusal text
//   sub 1         28 0, or 1 with "密码错误" in 29..36 (not handled: the device may ask again)
//   sub 2 ok      28 0, 29 0, 30..32 coins, 33..35 bonus, 36..38 third, 39..40 gate value,
//                 41..42 count, 43..57 0, 58..59 FF
//   sub 2 refused as sub 0 refused (not handled)
// The card of the last successful sub-command 0 query (any device) and its numbers are kept;
// sub-command 2 for that card answers from them without asking the cloud.
// A sub-command 2 booking that the cloud refused is answered as a refusal, not with its
// numbers under result 0 (the original answered success whatever the cloud said).
#include "devices/v2_dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "devices/frame_readers.h"
#include "lang/lang_text.h"

namespace devices {

namespace {

constexpr size_t PASSWORD_OFFSET = 37;
constexpr size_t PASSWORD_BYTES = 6;
constexpr size_t REFUSAL_TEXT = 29;
constexpr size_t REFUSAL_TEXT_BYTES = 8;
constexpr size_t LABEL_BYTES = 6;
constexpr size_t LINE_BYTES = 12;
constexpr uint8_t SUB_QUERY = 0;
constexpr uint8_t SUB_PASSWORD = 1;
constexpr uint8_t SUB_NUMBERS = 2;
constexpr int32_t CHARGE_VISITS = 2;
constexpr int32_t CHARGE_TIME = 3;

struct TextPair
{
    const char *simplified;
    const char *english;
};

// Texts of the refusal codes -1..-13.
constexpr TextPair REFUSALS[] = {
    {"卡被停用", "Card Pause"}, {"余额不足", "Insufficient"}, {"卡已过期", "Overdue"},     {"设备禁用", "Disable DEV"},
    {"卡已入场", "Entered"},    {"禁止入场", "No Enter"},     {"卡末入场", "No Exit"},     {"卡已注销", "Inactive"},
    {"卡已报失", "Inactive"},   {"卡末激活", "Inactive"},     {"指纹识别", "FingerPrint"}, {"照片对比", "Picture"},
    {"人脸识别", "Face Check"},
};

int64_t whole(double amount)
{
    return amountToInt(amount);
}

bool isGate(const std::string &ctrlType)
{
    return ctrlType == "G" || ctrlType == "E";
}

std::string refusalText(int32_t lang, int64_t code)
{
    const int64_t index = -code - 1;
    if (index >= 0 && index < static_cast<int64_t>(std::size(REFUSALS)))
        return lang::LangTextExBytes(lang, REFUSALS[index].simplified, REFUSALS[index].english);
    return lang::LangTextExBytes(lang, "错误", "ERR") + std::to_string(std::llabs(code));
}

// Byte 28 of a refusal: the result code's magnitude, never 0 (which reads as success) and
// 255 for a magnitude past one byte.
uint8_t refusalByte(int64_t code)
{
    const int64_t magnitude = std::llabs(code);
    return static_cast<uint8_t>(magnitude == 0 ? 1 : std::min<int64_t>(magnitude, 255));
}

// The count of a time charge, hhmmss, as "hh:mm:ss".
std::string clockText(int32_t count)
{
    char text[16];
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", count / 10000 % 100, count / 100 % 100, count % 100);
    return text;
}

} // namespace

// What command 2 reads of the device, copied under the data lock.
struct V2Dispatcher::CardDevice
{
    int32_t slot = -1;
    bool known = false;
    int32_t Lang = 0;
    std::string CtrlType;
    std::string DeviceNo;
    int32_t Id = 0;
    std::string UseLevel;
    bool UseScore = false;
};

V2Dispatcher::CardDevice V2Dispatcher::cardDevice(int16_t slot)
{
    CardDevice device;
    device.slot = slot;
    if (slot < 0 || slot >= core::MACH_TABLE_SIZE)
        return device;
    std::lock_guard<core::DataLock> guard(m_tables.dataLock);
    const core::TMachRec &rec = m_tables.MachTable[static_cast<size_t>(slot)];
    device.known = true;
    device.Lang = rec.Lang;
    device.CtrlType = rec.CtrlType;
    device.DeviceNo = rec.DeviceNo;
    device.Id = rec.Id;
    device.UseLevel = rec.UseLevel;
    device.UseScore = rec.UseScore == "1";
    return device;
}

bool V2Dispatcher::DoFrame_02(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel)
{
    const std::string card = m_cards.MapIdCardToCardNo(GetFrameCardNo(record.frame));
    const CardDevice device = cardDevice(slot);
    bool handled = true;
    switch (sub) {
    case SUB_PASSWORD:
        handled = cardPassword(record, card, device);
        break;
    case SUB_NUMBERS:
        handled = cardNumbers(card, device);
        break;
    case SUB_QUERY:
        handled = cardQuery(card, device);
        break;
    default:
        break;
    }
    sendReply(slot, repeat, channel);
    return handled;
}

bool V2Dispatcher::cardPassword(const FrameQueue72 &record, const std::string &card, const CardDevice &device)
{
    const auto &bytes = record.frame.bytes;
    const std::string password(bytes.begin() + PASSWORD_OFFSET, bytes.begin() + PASSWORD_OFFSET + PASSWORD_BYTES);
    auto &reply = m_buffers.V2Reply.frame;
    if (m_cards.VerifyCardPassword(card, password, device.slot)) {
        reply.setResult(0);
        return true;
    }
    reply.setResult(1);
    reply.setText(REFUSAL_TEXT, REFUSAL_TEXT_BYTES, lang::LangTextExBytes(device.Lang, "密码错误", "Err Password"));
    return false;
}

bool V2Dispatcher::cardNumbers(const std::string &card, const CardDevice &device)
{
    if (device.known) {
        std::lock_guard<core::DataLock> guard(m_tables.dataLock);
        m_tables.MachTable[static_cast<size_t>(device.slot)].LastCardNo = card;
    }
    IncardResult numbers;
    if (!m_lastCardQuery.CardNo.empty() && card == m_lastCardQuery.CardNo) {
        numbers.Result = 0; // kept from a successful query
        numbers.Coins = m_lastCardQuery.Coins;
        numbers.Bonus = m_lastCardQuery.Bonus;
        numbers.Third = m_lastCardQuery.Third;
        numbers.Count = m_lastCardQuery.Count;
        numbers.GateValue = m_lastCardQuery.GateValue;
    } else {
        // The numbers are not kept.
        numbers = m_cards.mysql_incard(
            {card, device.DeviceNo, device.slot, device.Id, device.UseLevel, device.CtrlType, device.UseScore});
    }
    auto &reply = m_buffers.V2Reply.frame;
    if (numbers.Result < 0) {
        reply.setResult(refusalByte(numbers.Result));
        reply.setText(REFUSAL_TEXT, REFUSAL_TEXT_BYTES, refusalText(device.Lang, numbers.Result));
        return false;
    }
    reply.setResult(0);
    reply.set(29, 0);
    reply.setAmount24(30, numbers.Coins);
    reply.setAmount24(33, numbers.Bonus);
    reply.setAmount24(36, numbers.Third);
    reply.setLe16(39, numbers.GateValue);
    reply.setLe16(41, numbers.Count);
    reply.fill(43, 15, 0);
    reply.set(58, 0xFF);
    reply.set(59, 0xFF);
    return true;
}

bool V2Dispatcher::cardQuery(const std::string &card, const CardDevice &device)
{
    IncardResult numbers; // result -1, coins -1.0, count 0, gate value 0 until asked
    if (m_checks.CheckDeviceSN(device.slot, false, 0, 0, 0)) {
        {
            std::lock_guard<core::DataLock> guard(m_tables.dataLock);
            m_tables.MachTable[static_cast<size_t>(device.slot)].LastCardNo = card;
        }
        numbers = m_cards.mysql_incard(
            {card, device.DeviceNo, device.slot, device.Id, device.UseLevel, device.CtrlType, device.UseScore});
        if (numbers.Result >= 0)
            m_lastCardQuery = {card, numbers.Coins, numbers.Bonus, numbers.Third, numbers.Count, numbers.GateValue};
    }

    int32_t count = numbers.Count < 0 ? 0 : numbers.Count;
    int64_t total = whole(numbers.Coins);
    const bool gate = isGate(device.CtrlType);
    const bool visitsOrTime = numbers.ChargeMode == CHARGE_VISITS || numbers.ChargeMode == CHARGE_TIME;
    if (gate || visitsOrTime)
        count = numbers.GateValue;

    auto &reply = m_buffers.V2Reply.frame;
    const int32_t lang = device.Lang;
    if (total >= 0 && numbers.Result >= 0) {
        const int64_t coins = whole(numbers.Coins);
        const int64_t bonus = whole(numbers.Bonus);
        total = device.CtrlType == "S" ? coins : coins + bonus;
        std::string line = numbers.Bonus != 0.0 ? lang::LangTextExBytes(lang, "币=", "Coin=") + std::to_string(coins) +
                                                      "+" + std::to_string(bonus)
                                                : card;
        std::string label1 = lang::LangTextExBytes(lang, "代币", "Coin");
        std::string label2 = lang::LangTextExBytes(lang, "奖票", "Ticket");
        if (gate) {
            label1 = lang::deviceTextBytes(lang, m_params.BalDisplayName[1]);
            label2 = lang::LangTextExBytes(lang, "门票", "Ticket");
        }
        if (numbers.ChargeMode == CHARGE_VISITS)
            line = lang::LangTextExBytes(lang, "剩余 ", "Left") + std::to_string(count);
        else if (numbers.ChargeMode == CHARGE_TIME)
            line = lang::LangTextExBytes(lang, "余", "Left") + clockText(count);

        reply.setResult(0);
        reply.set(29, 0);
        reply.setLe24(30, total);
        reply.setLe24(33, gate && count < 1 && !visitsOrTime ? 0 : count);
        reply.setText(36, LABEL_BYTES, label1);
        reply.setText(42, LABEL_BYTES, label2);
        reply.setText(48, LINE_BYTES, line);
        return true;
    }

    const int64_t code = numbers.Result < 0 && total >= 0 ? numbers.Result : total;
    reply.setResult(refusalByte(numbers.Result));
    reply.setText(REFUSAL_TEXT, REFUSAL_TEXT_BYTES, refusalText(lang, code));
    return false;
}

} // namespace devices
