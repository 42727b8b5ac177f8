// Command 4: the card-selling machine's confirmation (0x0A) and the card swipe to pay or
// play (0x0B) with the goods slot readers. The device loader keeps a goods line's name in
// GoodsCode / Goods2Code itself, so the slot readers return that text.
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/member_cache.h"
#include "core/member_sync.h"
#include "devices/frame_readers.h"
#include "devices/v2_cmd04_detail.h"
#include "devices/v2_cmd04_service.h"

namespace devices {

using namespace cmd04;

namespace {

constexpr size_t GOODS_ENTRIES = core::DEVICE_GOODS_ENTRIES;
// Highest value a request counter reaches before it starts again at 2.
constexpr int32_t REQ_COUNTER_WRAP = 254;
// Sent in place of a reference of 0 in the swipe answer.
constexpr uint16_t NO_REFERENCE = 0x5678;

// Counts 0, 1, 2 up to 254 and then goes back to 2, so 0 and 1 occur only before the first wrap.
void advanceCounter(int32_t &counter)
{
    ++counter;
    if (counter > REQ_COUNTER_WRAP)
        counter = 2;
}

// Refusal texts of a card swipe by the low byte of the result, 1..13.
constexpr TextPair SWIPE_REFUSALS[] = {
    {"设备无效", "Dev Disable"}, {"余额不足", "No Balance"}, {"卡末激活", "Inactive"},    {"卡已暂停", "Paused"},
    {"卡被禁用", "Disable"},     {"禁止入场", "No Enter"},   {"卡末入场", "No Exit"},     {"卡已注销", "Inactive"},
    {"卡已报失", "Inactive"},    {"卡末激活", "Inactive"},   {"指纹验证", "Fingerprint"}, {"照片验证", "Picture"},
    {"人脸验证", "Face Check"},
};

// Gives empty text for a reply that is malformed, is no object or has no text under this key, so
// the caller's check for an empty message covers all of these.
std::string returnMessage(const std::string &replyText)
{
    const auto json = nlohmann::json::parse(replyText, nullptr, false);
    if (json.is_object() && json.contains("sReturnMsg") && json["sReturnMsg"].is_string())
        return json["sReturnMsg"].get<std::string>();
    return {};
}

// Month and day of today read as a hexadecimal number: 17 December gives 0x1217.
uint16_t dateCode()
{
    const std::time_t now = static_cast<std::time_t>(core::UnixNow());
    std::tm parts{};
    gmtime_r(&now, &parts); // UnixNow counts local wall-clock seconds
    const int month = parts.tm_mon + 1;
    const int day = parts.tm_mday;
    // Each decimal digit gets four bits of its own: 5 March gives 0 << 12 | 3 << 8 | 0 << 4 | 5,
    // which is 0x0305.
    return static_cast<uint16_t>((month / 10) << 12 | (month % 10) << 8 | (day / 10) << 4 | (day % 10));
}

// The three negative results that ask for a fingerprint, picture or face check and that the swipe
// treats as positive.
bool verificationResult(int32_t status)
{
    return status == -11 || status == -12 || status == -13;
}

} // namespace

// An empty result means no device, a slot outside the table or a line without a name. The last two
// also advance GoodsReqCounter, so a mere read can change the device record.
std::string Command4Service::GetGoodsSlotText(int16_t slot, int32_t goodsSlot)
{
    core::TMachRec *dev = device(slot);
    if (!dev)
        return {};
    std::string name;
    if (goodsSlot >= 0 && goodsSlot < static_cast<int32_t>(GOODS_ENTRIES))
        name = dev->GoodsCode[static_cast<size_t>(goodsSlot)];
    if (name.empty())
        advanceCounter(dev->GoodsReqCounter);
    return name;
}

double Command4Service::GetGoodsSlotPrice(int16_t slot, int32_t goodsSlot)
{
    core::TMachRec *dev = device(slot);
    if (!dev)
        return 0.0;
    // The range is tested first because the slot indexes the arrays below; a slot outside it still
    // counts as a request.
    if (goodsSlot < 0 || goodsSlot >= static_cast<int32_t>(GOODS_ENTRIES)) {
        advanceCounter(dev->GoodsReqCounter);
        return 0.0;
    }
    // A missing name advances the counter but does not blank the price: the stored value is
    // returned either way.
    if (dev->GoodsCode[static_cast<size_t>(goodsSlot)].empty())
        advanceCounter(dev->GoodsReqCounter);
    return dev->GoodsMoney[static_cast<size_t>(goodsSlot)];
}

// The coin price, read from the second goods table with its own counter, so a gap here does not
// touch GoodsReqCounter.
double Command4Service::GetGoodsSlotPrice2(int16_t slot, int32_t goodsSlot)
{
    core::TMachRec *dev = device(slot);
    if (!dev)
        return 0.0;
    if (goodsSlot < 0 || goodsSlot >= static_cast<int32_t>(GOODS_ENTRIES)) {
        advanceCounter(dev->Goods2ReqCounter);
        return 0.0;
    }
    if (dev->Goods2Code[static_cast<size_t>(goodsSlot)].empty())
        advanceCounter(dev->Goods2ReqCounter);
    return dev->Goods2Coin[static_cast<size_t>(goodsSlot)];
}

bool Command4Service::DoFrame_04_0A(const FrameQueue72 &record, int16_t slot)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    if (!dev) {
        refuse(1, lang::LangTextExBytes(lang, "设备无效", "Dev Disable"));
        return false;
    }
    const std::string deviceIdText = hex8(record.frame.sourceId());
    const std::string lastCard = dev->LastCardNo;
    // Cleared on every confirmation, even when no order is pending.
    dev->PushCardNo.clear();
    f.setResult(0);
    f.fill(29, 15, 0);
    putText(f, LINE_OFFSET, LINE_BYTES, lang::LangTextExBytes(lang, "出卡成功!", "Save OK"));
    sendV2();
    // The cloud update comes after the reply, so the machine does not wait for it.
    core::UpdateCloudMember(lastCard);
    // The order is reported before its fields are cleared, because reportOrder needs PushTransNo.
    if (dev->PushTransNo > 0) {
        reportOrder(deviceIdText, dev->PushTransNo, 0);
        dev->PushOrderNo.clear();
        dev->PushCardNo.clear();
        dev->PushTransNo = 0;
        dev->PushType = 0;
        dev->PushValue1 = 0;
        dev->PushResend = 0;
    }
    return true;
}

// Reads the request, books it as a goods sale or a gate passage, and builds one answer from the
// shared result variables. Both kinds of booking fill status, kind and balanceCount, so the answer
// part hardly needs to know which one ran.
bool Command4Service::DoFrame_04_0B(const FrameQueue72 &record, int16_t slot, bool repeat)
{
    auto &f = m_buffers.V2Reply.frame;
    core::TMachRec *dev = device(slot);
    const int32_t lang = langOf(slot);
    if (!dev) {
        refuse(1, lang::LangTextExBytes(lang, "设备无效", "Dev Disable"));
        return false;
    }

    uint8_t mode = record.frame.at(36);
    bool verify = false;
    uint8_t check = 0;
    // Mode 2 is mode 1 plus a verification mark; from here on both follow the same path.
    if (mode == 2) {
        verify = true;
        mode = 1;
    }
    uint8_t saleKind = record.frame.at(39);
    // Mode 1 overrides the sale kind in the frame, so such a swipe never takes the saleKind 0
    // branch.
    if (mode == 1)
        saleKind = 1;
    uint16_t reference = GetFrameWord37(record.frame);
    const uint8_t goodsSlot = record.frame.at(40);
    int32_t quantity = record.frame.at(41);
    // A quantity of 0 means one piece.
    if (quantity == 0)
        quantity = 1;
    // Bytes 42 to 57 as sent; they are kept on the device record and shown again in the answer to
    // a goods sale.
    const std::string deviceLine(reinterpret_cast<const char *>(record.frame.bytes.data()) + 42, 16);

    const std::string card = m_bookings.MapIdCardToCardNo(GetFrameCardNo(record.frame));
    dev->LastGoodsIndex = goodsSlot;
    dev->LastGoodsText = deviceLine;
    // The slot is a byte and can be as high as 255, so it is checked against the table; outside it
    // the goods id is 0.
    const int32_t goodsId = goodsSlot < GOODS_ENTRIES ? dev->Goods2Id[goodsSlot] : 0;
    // This call and the next both count a missing name, so one swipe on an unnamed line moves
    // GoodsReqCounter on by two.
    const std::string goodsName = GetGoodsSlotText(slot, goodsSlot);
    const double moneyPrice = GetGoodsSlotPrice(slot, goodsSlot);
    const double coinPrice = GetGoodsSlotPrice2(slot, goodsSlot);
    const Inputs in = gather(card, *dev, repeat);
    // Without a card the money price applies, with a card the coin price.
    const double price = card == NO_CARD ? moneyPrice : coinPrice;

    if (card != NO_CARD && card != dev->LastCardNo)
        m_bookings.SaveDeviceLog(dev->LastCardNo, card, "Dev_SellItem", dev->ReaderNo, dev->ReaderSn);

    // Slot 0 on such a device is a passage and not an article, unless saleKind is 0, which is
    // tested first below.
    const bool passageDevice = dev->AutoCredit == 1 && goodsSlot == 0;
    int32_t status = -100;
    double booked = price;
    int32_t balanceCount = 0;
    std::string kind;
    uint8_t flag43 = 0;
    double gateAmount1 = 0.0;
    double gateAmount2 = 0.0;
    std::string message;
    uint8_t byte39 = 0;
    int32_t bytes40 = 0;
    // Runs one sale and leaves its outcome in the variables above, which it captures by reference.
    // The price shown later is the one the booking returns, not the one sent, and a nonzero
    // SortThousands asks for verification.
    const auto goodsSale = [&](int32_t priceMode) {
        storage::TransArgs args = transArgs(in, *dev, slot, repeat);
        args.UnitPrice = price;
        args.SaleQty = quantity;
        args.GoodsId = goodsId;
        args.GoodsKind = "1";
        args.PriceMode = priceMode;
        storage::TransOut out;
        status = m_bookings.DevGoodsSale(args, out);
        booked = out.UnitPrice;
        balanceCount = out.BalanceInt;
        kind = out.SortUnitText;
        flag43 = static_cast<uint8_t>(out.SortHundreds);
        if (out.SortThousands != 0)
            verify = true;
    };
    // A sale of kind 0 answers with today's date code instead of the reference from the frame.
    if (saleKind == 0) {
        goodsSale(0);
        reference = dateCode();
    } else if (passageDevice) {
        dev->GateBusy = 1;
        storage::GatePassArgs args = gateArgs(in, *dev, slot, repeat);
        storage::GatePassOut out;
        status = m_bookings.Exec_sp_gate(args, out);
        gateAmount1 = out.CoinQty1;
        gateAmount2 = out.CoinQty2;
        balanceCount = out.TicketQty;
        kind = out.BalanceSortText;
        message = returnMessage(out.ReplyText);
        // Keeps the kind of check for byte 42 and for the text. Only a gate passage sets it, so
        // after a goods sale it stays 0.
        if (status == -11)
            check = 1;
        else if (status == -12)
            check = PICTURE_CHECK_CODE;
        else if (status == -13)
            check = 2;
        if (check != 0)
            verify = true;
    } else {
        // Only this branch reports the quantity back, with 3 in byte 39; for the other two both
        // fields stay 0.
        goodsSale(saleKind);
        byte39 = 3;
        bytes40 = quantity;
    }
    // Steps the sequence number back by one within a byte: 7 becomes 6, and a low byte of 0
    // becomes 255. Being negative, the verification results do this too.
    if (status < 0)
        dev->LastFrameSeq = (dev->LastFrameSeq & 0xFF) == 0 ? 255 : dev->LastFrameSeq - 1;

    const int64_t amount = passageDevice ? trunc(gateAmount1) + trunc(gateAmount2) : trunc(booked);
    // The booking decides: a cloud verification request (-11..-13) is a positive answer,
    // the device's own verification mark (mode 2) never turns a refusal into one.
    if (status >= 0 || verificationResult(status)) {
        f.setResult(0);
        f.set(29, 0);
        // For an article both the amount and the balance are sent. For slot 0 the first field is 0
        // and the second holds the amount if the kind is "0", otherwise the balance.
        if (goodsSlot != 0) {
            f.setLe24(30, amount);
            f.setLe24(33, balanceCount);
        } else {
            f.setLe24(30, 0);
            f.setLe24(33, kind == "0" ? amount : balanceCount);
        }
        f.set(36, 0);
        f.setLe16(37, reference == 0 ? NO_REFERENCE : reference);
        f.set(39, byte39);
        f.setLe16(40, bytes40);
        f.set(42, verify ? check : 0);
        f.set(43, flag43);
        std::string text;
        // If verify is set while check is still 0, as with mode 2 and a plain success, none of the
        // texts below applies and the line stays empty.
        if (verify) {
            if (check == 1)
                text = lang::LangTextExBytes(lang, "请验证指纹!", "Finger Print Check");
            else if (check == PICTURE_CHECK_CODE)
                text = lang::LangTextExBytes(lang, "请对比照片!", "Picture Check");
            else if (check == 2)
                text = lang::LangTextExBytes(lang, "请检测人脸!", "Check Face");
        } else if (goodsSlot != 0) {
            text = deviceLine;
        } else {
            text = balanceKindText(lang, kind, balanceCount);
        }
        // Comes last on purpose of order: on an exit device the farewell replaces whatever text
        // was chosen above, a verification prompt included.
        if (dev->CtrlType == "E")
            text = lang::LangTextExBytes(lang, "欢迎下次光临", "Thank your visit ");
        putText(f, LINE_OFFSET, 12, text);
        // The counters go up before they are written to bytes 56 to 59, so the answer already
        // includes this swipe. Verification requests are counted as well.
        if (kind == "0")
            ++dev->GateInCoin;
        else
            ++dev->GateInTicket;
        ++dev->AmountBal;
        f.setLe16(56, dev->GateInCoin);
        f.setLe16(58, dev->GateInTicket);
        sendV2();
        core::PublishMemberBalance(card);
        return true;
    }

    const uint8_t code = resultByte(status);
    std::string text;
    // Codes 1 to 13 index the table from 0. Only a gate passage fills message, so a refused goods
    // sale with another code gets the fixed text.
    if (code >= 1 && code <= 13)
        text = deviceText(lang, SWIPE_REFUSALS[code - 1]);
    else if (!message.empty())
        text = lang::deviceTextBytes(lang, message);
    else
        text = lang::LangTextExBytes(lang, "扣费失败", "Pay Fail");
    refuse(code, text);
    return false;
}

} // namespace devices
