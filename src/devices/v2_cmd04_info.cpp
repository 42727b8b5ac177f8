// Command 4: the answers without a cloud booking: last POS order number (0x0C), pending order
// cleared (0x0D), card returned (0x0F), fingerprint template halves (0x10, 0x11, long frame),
// start-stop requests (0x14), fixed test reply (0x15), package list (0x16, long frame),
// acknowledgement (0x18) and the receipt-print test reply (0x1C, long frame).
#include <cctype>

#include "core/json_compact_writer.h"
#include "core/member_cache.h"
#include "devices/frame_readers.h"
#include "devices/v2_cmd04_detail.h"
#include "devices/v2_cmd04_service.h"
#include "lang/codepage.h"

namespace devices {

using namespace cmd04;

namespace {

// The packed order number takes bytes 39 to 50 of the reply.
constexpr size_t ORDER_NO_OFFSET = 39;
// Twelve bytes hold 24 hexadecimal digits, two to a byte.
constexpr size_t ORDER_NO_BYTES = 12;
constexpr size_t TEMPLATE_HALF_BYTES = 256;

// Returns -1 for a character that is no hex digit, which lets hexPair tell it apart from a real 0.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A pair of hex digits as a byte; a pair that is not hexadecimal, or beyond the text, is 0.
uint8_t hexPair(const std::string &text, size_t at)
{
    // A lone last digit has no partner and counts as missing: "123" read at 2 gives 0, not 3.
    if (at + 1 >= text.size())
        return 0;
    const int high = hexDigit(text[at]);
    const int low = hexDigit(text[at + 1]);
    if (high < 0 || low < 0)
        return 0;
    // The first digit is the high half: "4F" gives 4 << 4 | 15, which is 0x4F.
    return static_cast<uint8_t>(high << 4 | low);
}

// The fingerprint store: none is kept, every template is empty.
std::string GetFingerPrints(const std::string &)
{
    return {};
}

} // namespace

// Looks the order up by the frame's source id as hexadecimal text, so no device slot is needed.
bool Command4Service::DoFrame_04_0C(const FrameQueue72 &record)
{
    auto &f = m_buffers.V2Reply.frame;
    const std::string orderNo = m_bookings.GetLastPosOrderNo(hex8(record.frame.sourceId()));
    f.setResult(0);
    // All twelve bytes are written whatever the length: "1234" gives 0x12, 0x34 and ten zeros, an
    // empty number gives twelve zeros, and digits past the 24th are dropped.
    for (size_t i = 0; i < ORDER_NO_BYTES; ++i)
        f.set(ORDER_NO_OFFSET + i, hexPair(orderNo, 2 * i));
    return true;
}

bool Command4Service::DoFrame_04_0D(const FrameQueue72 &record, int16_t slot)
{
    core::TMachRec *dev = device(slot);
    if (!dev)
        return true;
    // The frame carries only the low 16 bits of the order id, hence the mask below: pending order
    // 70000 matches a frame value of 4464.
    const int32_t transId = GetFrameWord37(record.frame);
    // Only the device's own pending order is cleared.
    if (transId == (dev->PushTransNo & 0xFFFF)) {
        dev->PushBusy = 0;
        dev->PushCardNo.clear();
        dev->PushTransNo = 0;
        dev->PushType = 0;
        dev->PushValue1 = 0;
        dev->PushValue2 = 0;
        dev->PushResend = 0;
    }
    sendV2();
    // Reports the id from the frame, whether or not it matched the pending order, and only after
    // the reply has gone out.
    reportOrder(hex8(record.frame.sourceId()), transId, 0);
    return true;
}

bool Command4Service::DoFrame_04_0F(const FrameQueue72 &record, int16_t slot)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    const std::string card = GetFrameCardNo(record.frame);
    // Both amounts stay -1 when the slot has no device and become 0 when it has one.
    int64_t amount1 = -1;
    int64_t amount2 = -1;
    if (dev) {
        // A log entry is made only when the returned card differs from the last card seen on this
        // device.
        if (dev->LastCardNo != card)
            m_bookings.SaveDeviceLog(dev->LastCardNo, card, "insert coin", dev->ReaderNo, dev->ReaderSn);
        amount1 = 0;
        amount2 = 0;
    }
    f.setResult(0);
    f.fill(29, 2, 0);
    f.setLe24(31, amount1);
    f.setLe24(34, amount2);
    f.fill(37, 7, 0);
    putText(f, LINE_OFFSET, LINE_BYTES, lang::LangTextExBytes(lang, "回收成功", "Save OK"));
    return true;
}

bool Command4Service::DoFrame_04_10(const FrameQueue72 &record, uint8_t sub, uint8_t channel)
{
    std::string card = GetFrameCardNo(record.frame);
    const std::string check = GetFrameCardCheck(record.frame);
    // The check digits become part of the card number unless they are "0000" or the number starts
    // with "CC" or "2".
    if (card.rfind("CC", 0) != 0 && card.rfind('2', 0) != 0 && check != "0000")
        card += check;
    const std::string fingerprints = GetFingerPrints(card);
    StartV3Reply(m_buffers);
    auto &v3 = m_buffers.V3Reply;
    v3.frame.set(28, 0);
    v3.frame.set(29, 0);
    const size_t firstDigit = sub == 0x10 ? 0 : 2 * 2 * TEMPLATE_HALF_BYTES;
    for (size_t i = 0; i < TEMPLATE_HALF_BYTES; ++i) {
        const size_t at = firstDigit + 2 * i;
        // The copy stops at the end of the template text. With an empty store it stops on the
        // first pass, so no template byte is set.
        if (at + 1 >= fingerprints.size())
            break;
        v3.frame.set(30 + i, hexPair(fingerprints, at));
    }
    // The tail repeats whether byte 28 is set. It was cleared above, so the mark is 0 here.
    v3.tail.setChannel(v3.frame.at(28) != 0 ? 1 : 0);
    m_sender.Send_Frame_V3(channel);
    noAnswer();
    return false;
}

bool Command4Service::DoFrame_04_14(bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    // A repeat only sets the result and keeps the other reply bytes; a first request clears bytes
    // 28 to 39.
    if (repeat)
        f.setResult(0);
    else
        f.fill(28, 12, 0);
    sendV2();
    return false;
}

bool Command4Service::DoFrame_04_15()
{
    auto &f = m_buffers.V2Reply.frame;
    f.setResult(0);
    const std::string text = lang::deviceTextBytes(2, lang::SelectLangText("小朋友", ""));
    for (size_t i = 0; i < text.size() && 29 + i < 60; ++i)
        f.set(29 + i, static_cast<uint8_t>(text[i]));
    // The date goes in after the text and covers bytes 35 to 42, so at most six text bytes, 29 to
    // 34, remain in front of it. The loop counts to 8 to leave out the closing zero of the array.
    const char date[] = "20101213";
    for (size_t i = 0; i < 8; ++i)
        f.set(35 + i, static_cast<uint8_t>(date[i]));
    sendV2(false);
    return true;
}

bool Command4Service::DoFrame_04_16(const FrameQueue72 &record, int16_t slot, uint8_t channel)
{
    auto &v3 = m_buffers.V3Reply;
    // The frame is zeroed before StartV3Reply, because zeroing it afterwards would wipe what that
    // call writes.
    v3.frame.bytes.fill(0);
    StartV3Reply(m_buffers);
    v3.frame.fill(28, 65, 0);
    // Dropping the names makes GetGoodsSlotText return empty text and advance GoodsReqCounter
    // until the list is filled again.
    if (core::TMachRec *dev = device(slot)) {
        for (auto &goods : dev->GoodsCode)
            goods.clear();
        dev->GoodsCount = 0;
    }
    const uint8_t list = record.frame.at(36);
    // Lists 1 and 3 are answered with one entry whose 16-byte name is blank; for other values byte
    // 28 is 0.
    if (list == 1 || list == 3) {
        v3.frame.set(28, 1);
        v3.frame.fill(29, 16, ' ');
    } else {
        v3.frame.set(28, 0);
    }
    v3.tail.setChannel(v3.frame.at(28) != 0 ? 1 : 0);
    m_sender.Send_Frame_V3(channel);
    noAnswer();
    return true;
}

bool Command4Service::DoFrame_04_18()
{
    m_buffers.V2Reply.frame.setResult(0);
    sendV2(false);
    return false;
}

bool Command4Service::DoFrame_04_1C(const FrameQueue72 &record, uint8_t channel)
{
    StartV3bReply(m_buffers, record);
    auto &v3b = m_buffers.V3bReply;
    core::Json receipt = core::Json::object();
    receipt["Line1"] = "收据";
    receipt["Line2"] = "价格：12元";
    receipt["Line3"] = "有效期：12：30";
    receipt["Line4"] = "商品：淘气堡门票";
    receipt["Line5"] = "应收金额：120";
    receipt["Line6"] = "娃娃：120";
    receipt["QRcode"] = RECEIPT_TEST_QR_CODE;
    // The text is converted before it is cut, so the limit of 16 below counts GBK bytes; they fill
    // bytes 28 to 43.
    const std::string text = lang::utf8ToGbk(core::writeCompactJson(receipt));
    for (size_t i = 0; i < 16 && i < text.size(); ++i)
        v3b.frame.set(28 + i, static_cast<uint8_t>(text[i]));
    // The send mark of this frame lies in its body.
    v3b.frame.set(65, 1);
    m_sender.Send_Frame_V3b(channel);
    noAnswer();
    return true;
}

} // namespace devices
