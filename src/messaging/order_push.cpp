// OrderPush: the push entry, the push frames, the result report and the scheduler jobs.
#include "messaging/order_push.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/clock.h"
#include "core/json_compact_writer.h"
#include "core/log.h"
#include "core/member_cache.h"
#include "core/order_trace.h"
#include "core/utils.h"
#include "devices/channel_code.h"
#include "devices/device_lookup.h"
#include "devices/frame_bytes.h"

namespace messaging {

namespace {

// Times such as NowDateTime(), LastSeen and the arrival of an order are counted in days; a
// difference times this gives seconds, so 0.01 day is 864 s.
constexpr double SECONDS_PER_DAY = 86400.0;
// Bound for each memory on its own: seen orders, pushed orders, push keys and acknowledged orders.
// Entry number 20001 pushes out the oldest one, so a repeat older than that is no longer
// recognised.
constexpr size_t MAX_REMEMBERED_ORDERS = 20000;
constexpr int32_t UXA_DEV_KIND = 2; // DevKind of the Uxa family

// Keeps the low 16 bits and pads to four upper-case digits: 770 gives "0302" and 65793 (0x10101)
// gives "0101". The push keys depend on this exact form, as rememberPushed and ReportOrderResult
// both build them with it.
std::string hex4(int32_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value) & 0xFFFFu);
    return text;
}

// Gates differ from other devices in three places: their orders leave the waiting list at once, a
// push of type 0 gets another sub command, and a timeout is reported as result 3 instead of as a
// failure.
bool isGate(const std::string &ctrlType)
{
    return ctrlType == "G" || ctrlType == "E";
}

// A hex pair (one or two digits); anything else gives 0.
uint8_t hexPair(const std::string &text)
{
    unsigned value = 0;
    for (char c : text) {
        const int digit = core::hexDigitValue(c);
        if (digit < 0)
            return 0;
        value = (value << 4) | static_cast<unsigned>(digit);
    }
    return static_cast<uint8_t>(value);
}

// Reads at most eight digits in pairs, first pair highest: "0012AB34" gives 0x0012AB34. A pair
// that is not hex counts as 0 without stopping the rest, an odd last digit counts as a pair of its
// own, and empty text gives 0.
uint32_t hexValue(const std::string &text)
{
    uint32_t value = 0;
    for (size_t i = 0; i + 1 < text.size() + 1 && i < 8; i += 2)
        value = (value << 8) | hexPair(text.substr(i, 2));
    return value;
}

// The members of a cloud order's JSON that a result report needs. The two "has" flags tell a
// missing member from an empty one, because a member that is present replaces the value the caller
// already had, even when it is empty.
struct OrderJsonFields
{
    int32_t msgType = 0;
    std::string orderSn;
    bool hasOrderSn = false;
    int64_t transId = 0;
    std::string readerSn;
    bool hasReaderSn = false;
    int32_t devId = 0;
    int32_t readerId = 0;
    int32_t orgId = 0;
    int32_t goodsId = 0;
};

// Takes a number however the sender wrote it: an integer as it is, a fraction cut towards zero
// (3.9 gives 3), a text by its leading digits ("12" gives 12). A missing member, another type or a
// text that stoll refuses gives 0, so the caller cannot tell these from a real 0.
int64_t intMember(const core::Json &object, const char *name)
{
    const core::Json *value = core::jsonGet(object, name);
    if (value == nullptr)
        return 0;
    if (value->is_number_integer())
        return value->get<int64_t>();
    if (value->is_number())
        return static_cast<int64_t>(value->get<double>());
    if (value->is_string()) {
        // stoll throws on a text without digits and on one out of range; both end as 0 here, so
        // that one bad member does not stop the report of the order.
        try {
            return std::stoll(value->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// Text that is no JSON object, the empty text of an order no longer waiting included, gives the
// defaults: msgType 0, ids 0 and both flags false. The caller then reports with the order number
// and serial it already has.
OrderJsonFields readOrderJson(const std::string &text)
{
    OrderJsonFields fields;
    std::optional<core::Json> json = core::parseJson(text);
    if (!json || !json->is_object())
        return fields;
    fields.msgType = static_cast<int32_t>(intMember(*json, "msg_type"));
    if (const core::Json *sn = core::jsonGet(*json, "order_sn")) {
        fields.hasOrderSn = true;
        fields.orderSn = core::jsonValueText(*sn);
    }
    fields.transId = intMember(*json, "trans_id");
    if (const core::Json *sn = core::jsonGet(*json, "reader_sn")) {
        fields.hasReaderSn = true;
        fields.readerSn = core::jsonValueText(*sn);
    }
    fields.devId = static_cast<int32_t>(intMember(*json, "dev_id"));
    fields.readerId = static_cast<int32_t>(intMember(*json, "reader_id"));
    fields.orgId = static_cast<int32_t>(intMember(*json, "org_id"));
    fields.goodsId = static_cast<int32_t>(intMember(*json, "goods_id"));
    return fields;
}

// Changes ASCII letters only. Push keys are built from the upper-case serial, so a serial reported
// in lower case still finds its order.
std::string upperText(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Copies out the push fields that the journal keeps. syncSlot compares this copy with the last one
// written, so a push field that is missing here would neither cause a record nor come back after a
// restart.
JournalDevice pushStateOf(const core::TMachRec &dev)
{
    JournalDevice d;
    d.pushBusy = dev.PushBusy;
    d.orderNo = dev.PushOrderNo;
    d.cardNo = dev.PushCardNo;
    d.transNo = dev.PushTransNo;
    d.pushType = dev.PushType;
    d.value1 = dev.PushValue1;
    d.value2 = dev.PushValue2;
    d.resend = dev.PushResend;
    return d;
}

} // namespace

// The online list may be null, in which case isOnline goes by the device's age alone; it is held
// as a pointer, so it must outlive this object. Each hook may be left empty and is tested before
// it is called.
OrderPush::OrderPush(core::SharedTables &tables, devices::FrameReplyBuffers &buffers, devices::FrameSender &sender,
                     const std::vector<std::string> *onlineMqttDevices, OrderPushHooks hooks, OrderPushTimings timings)
    : m_tables(tables)
    , m_buffers(buffers)
    , m_sender(sender)
    , m_online(onlineMqttDevices)
    , m_hooks(std::move(hooks))
    , m_timings(timings)
{
}

void OrderPush::log(const std::string &text) const
{
    core::WriteLog(core::LogKind::Cloud, text);
}

int32_t OrderPush::findBySerial(const std::string &devSn) const
{
    // The serial as a number, compared with each record's Sn: no text per record. Only the
    // text of eight upper-case hex digits names a device, as in FindWifiDeviceBySN.
    if (devSn.size() != 8)
        return -1;
    uint32_t serial = 0;
    for (char c : devSn) {
        const int digit = core::hexDigitValue(c);
        // Lower-case digits are refused although they would give the same number: the serial has
        // to be written exactly as the device's own text is.
        if (digit < 0 || (c >= 'a' && c <= 'f'))
            return -1;
        serial = (serial << 4) | static_cast<uint32_t>(digit);
    }
    devices::DeviceLookup found = devices::FindWifiDeviceByID(m_tables, serial);
    return found.found ? found.slot : -1;
}

// Looks for the device's Id, not its serial, and returns the first slot from 1001 to 2000 that has
// it, or -1. CheckOrderTimeout uses it, since the order's JSON names the device by reader_id.
int32_t OrderPush::findById(int32_t id) const
{
    for (int32_t slot = 1001; slot <= 2000; ++slot)
        if (m_tables.MachTable[static_cast<size_t>(slot)].Id == id)
            return slot;
    return -1;
}

// Either sign is enough: the serial stands in the MQTT list, or the device's Age is below the
// limit. An empty or all-zero serial names no device and skips the list.
bool OrderPush::isOnline(const std::string &devSn, const core::TMachRec &dev) const
{
    if (m_online != nullptr && !devSn.empty() && devSn != "00000000") {
        for (const std::string &entry : *m_online)
            if (entry == devSn)
                return true;
    }
    return dev.Age < m_timings.onlineAge;
}

// Searches from the front, so when the same order number waits twice the older entry is found.
// Returns -1 when there is none; the index holds only until the next removal.
int32_t OrderPush::pendingIndex(const std::string &orderNo) const
{
    for (size_t i = 0; i < m_pendingNos.size(); ++i)
        if (m_pendingNos[i] == orderNo)
            return static_cast<int32_t>(i);
    return -1;
}

// The three lists are parallel, one entry per waiting order, and must shrink together or the JSON
// and arrival times would slide to other orders. Pass journal = false when a result record
// follows, as that record takes the order out itself. The index must be valid.
void OrderPush::removePending(size_t index, bool journal)
{
    if (m_journal && journal)
        m_journal->pendingRemoved(m_pendingNos[index]);
    m_pendingNos.erase(m_pendingNos.begin() + static_cast<std::ptrdiff_t>(index));
    m_pendingJsons.erase(m_pendingJsons.begin() + static_cast<std::ptrdiff_t>(index));
    m_pendingSince.erase(m_pendingSince.begin() + static_cast<std::ptrdiff_t>(index));
}

bool OrderPush::SavePushOrder(const std::string &, const std::string &, uint8_t, int32_t, double, int32_t, int32_t,
                              const std::string &)
{
    // Nothing is stored for a pushed order; the cloud order stands for it.
    return true;
}

// Returns true only when the order became the device's current push, whether its frame went out at
// once or waits for the device to be free. False covers refusals and also an order put in the
// queue, so it does not by itself mean that the order is lost.
bool OrderPush::V2_PushOrderToTask(const std::string &orderNo, const std::string &devSn, const std::string &cardNoIn,
                                   int32_t transNo, int32_t pushType, double amount, int32_t coins, int32_t byPulses,
                                   int32_t resend, const std::string &, uint8_t localOrder,
                                   const std::string &orderJson, int32_t msgType)
{
    try {
        std::string cardNo = core::trimmedText(cardNoIn).empty() ? std::string("0000000000") : cardNoIn;
        // A cloud order is entered among the waiting ones and journalled before the device is even
        // looked up. An order refused further down therefore still has an entry, which a result or
        // CheckOrderTimeout can settle later.
        if (localOrder == 0) {
            std::string kept = orderJson;
            if (!orderJson.empty()) {
                std::optional<core::Json> json = core::parseJson(orderJson);
                if (json && json->is_object()) {
                    // The message type comes as an argument and is written into the kept JSON,
                    // because readOrderJson takes it from there when the result is reported,
                    // possibly after a restart. Text that is no JSON object is kept unchanged.
                    core::jsonSet(*json, "msg_type", msgType);
                    kept = core::writeCompactJson(*json);
                }
            }
            m_pendingNos.push_back(orderNo);
            m_pendingJsons.push_back(kept);
            m_pendingSince.push_back(core::NowDateTime());
            // Remembered apart from the waiting list, so isKnownCloudOrder still recognises the
            // order after its result has taken it out of that list.
            rememberSeen(orderNo);
            if (m_journal)
                m_journal->pendingAdded({orderNo, kept, m_pendingSince.back()});
            core::orderTrace("journal", orderNo);
        }
        // Held to the end of the push. sendCurrent leads to MakePushFrame_V2, which takes the same
        // lock again on this thread, so DataLock has to allow being taken twice by its holder.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        const int32_t slot = findBySerial(devSn);
        if (slot < 0) {
            log("找不到设备 SN=" + devSn);
            return false;
        }
        core::TMachRec &dev = m_tables.MachTable[static_cast<size_t>(slot)];
        if (pushType != 2 && pushType != 3 && pushType != 4)
            SavePushOrder(orderNo, devSn, localOrder, coins, amount, pushType, transNo, cardNo);
        if (!isOnline(devSn, dev)) {
            log("设备不在线! DevSN=" + devSn + " @ " + dev.ReplyAddr);
            if (m_hooks.reportOrderStatus)
                m_hooks.reportOrderStatus(orderNo, devSn, 4, 1);
            return false;
        }
        // A gate's order leaves the waiting list, so no timeout will come up for that entry, but
        // the push itself still goes on below.
        if (isGate(dev.CtrlType)) {
            log(devSn + " " + orderNo + " Ctrl=G, no need to execute");
            const int32_t index = pendingIndex(orderNo);
            if (index >= 0)
                removePending(static_cast<size_t>(index));
        }
        // A device has one current push at a time. A further order goes to the queue with the
        // values as they came in, and ProcessPushOrderQueue works out its count and checks it for
        // repeats when its turn comes.
        if (dev.PushBusy == 1) {
            log("上次订单没执行完!  DevSN=" + devSn + " Trans=" + hex4(dev.PushTransNo));
            auto order = std::make_unique<TPushOrder>();
            order->OrderNo = orderNo;
            order->DevSn = devSn;
            order->CardNo = cardNo;
            order->TransNo = transNo;
            order->PushType = pushType;
            order->Amount = amount;
            order->Coins = coins;
            order->ByPulses = byPulses;
            order->Resend = resend;
            order->LocalOrder = localOrder;
            queueOrder(std::move(order));
            core::orderTrace("busy", orderNo);
            return false;
        }
        // Two signs of a repeat: the device's last push has the same transaction number (0 means
        // none and does not count), or this cloud order was already made a push. Local orders are
        // not checked by order number, since only cloud orders are put in m_pushedOrders.
        const bool repeatedOrder = localOrder == 0 && m_pushedOrders.count(orderNo) > 0;
        if ((dev.PushTransNo == transNo && transNo != 0) || repeatedOrder) {
            log("单号重复!  DevSN=" + devSn + " TransID=" + hex4(transNo));
            if (m_hooks.reportOrderStatus)
                m_hooks.reportOrderStatus(orderNo, devSn, 4, 3);
            return false;
        }
        // Once the device has had a push, its next number is derived from the last one and the
        // number passed in is dropped. Adding 257 (0x0101) raises both bytes: 513 (0x0201) gives
        // 770 (0x0302), and 65535 wraps to 256. The repeat check above needs the number as passed
        // in, so it has to come first.
        if (dev.PushTransNo != 0)
            transNo = (dev.PushTransNo + 257) % 65536;
        // Makes the text at least 12 characters long; the ten digits of the default card become 22
        // characters. MakePushFrame_V2 trims the blanks off again before it uses the digits.
        if (cardNo.size() < 12)
            cardNo += std::string(12, ' ');
        // With the parameter set, coins are turned into output signals: 5 coins at a SignalOut of
        // 2 give a count of 10. An order by pulses then takes this count as its amount, so the
        // balance below goes down by 10 and not by the amount passed in.
        int32_t count = m_signalOutByParam ? coins * dev.SignalOut : coins;
        if (byPulses != 0)
            amount = count;
        dev.LastCardNo = cardNo;
        // The cast drops the fraction, so an amount of 2.5 lowers the balance by 2.
        if (pushType == 1)
            dev.AmountBal -= static_cast<int32_t>(amount);
        // The booking may change the count, so it has to run before the push fields are filled:
        // what it returns is what the frame carries.
        if (pushType == 3 && m_hooks.bookCardInsert)
            count = m_hooks.bookCardInsert(slot, cardNo, count);
        // From here on the fields describe the current push. sendCurrent, the resend job and the
        // journal all read them from the device record, so they must be complete before the send
        // below.
        dev.PushBusy = 1;
        dev.PushOrderNo = orderNo;
        dev.PushCardNo = cardNo;
        dev.PushTransNo = transNo;
        dev.PushType = pushType;
        dev.PushValue1 = count;
        dev.PushValue2 = count;
        dev.PushResend = resend;
        PushGuard = 20;
        if (m_hooks.pushed)
            m_hooks.pushed();
        // Comes after the transaction number was settled above: the key must hold the number the
        // device gets, because its result is matched by that number when no order number comes
        // with it.
        if (localOrder == 0)
            rememberPushed(orderNo, devSn, transNo);
        // The first send uses up one of the resends: with 3 passed in, 2 are left for
        // SaveWebOrder. When the device is in the middle of an order nothing is sent or used up,
        // and SaveWebOrder sends the push once OrderActive is 0 again.
        if (dev.OrderActive == 0) {
            --dev.PushResend;
            markSent(slot);
            sendCurrent(slot);
        } else {
            log("设备忙, 稍后发送" + devSn);
        }
        // Written after the counter went down, so a restart goes on with the resends that are
        // really left.
        syncSlot(slot);
        compactJournal();
        return true;
    } catch (const std::exception &error) {
        core::WriteLog(core::LogKind::Cloud, std::string("V2_PushOrderToTask ") + error.what());
        return false;
    }
}

// The steady clock does not jump when the local time is set, so a wait between resends neither
// ends early nor hangs. The value has a meaning only as a difference within one run.
int64_t OrderPush::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes when the slot's frame goes out and whether it was a repeat, which decides how long
// resendDue waits before the next one. A slot outside 0 to 2000 is ignored.
void OrderPush::markSent(int32_t slot, bool resent)
{
    if (slot < 0 || slot > 2000)
        return;
    m_lastSend[static_cast<size_t>(slot)] = {nowMs(), resent};
}

// After the first send the wait is resendFirstMs, after a repeat resendNextMs; a wait of 0 or less
// switches the delay off. A slot without a send time is due at once, as is a push restored from
// the journal, which holds no send times. The slot is not checked here.
bool OrderPush::resendDue(int32_t slot) const
{
    const LastSend &last = m_lastSend[static_cast<size_t>(slot)];
    const int32_t wait = last.resent ? m_timings.resendNextMs : m_timings.resendFirstMs;
    return wait <= 0 || last.atMs == 0 || nowMs() - last.atMs >= wait;
}

// Sends what the device record holds as its current push, so the push fields must be set before
// the call. It changes neither the resend counter nor the send time; callers do both first. For
// the Uxa family the frame is left to the hook, and without that hook nothing is sent.
void OrderPush::sendCurrent(int32_t slot)
{
    const core::TMachRec &dev = m_tables.MachTable[static_cast<size_t>(slot)];
    core::orderTrace("push", dev.PushOrderNo);
    if (dev.DevKind == UXA_DEV_KIND) {
        if (m_hooks.makePushFrameUxa)
            m_hooks.makePushFrameUxa(slot, dev.PushOrderNo, dev.PushValue2, dev.PushType, dev.PushTransNo,
                                     dev.PushCardNo, devices::hex8(dev.Sn));
        return;
    }
    MakePushFrame_V2(slot, dev.PushOrderNo, dev.PushValue2, dev.PushValue2, dev.PushType, dev.PushTransNo,
                     dev.PushCardNo, devices::hex8(dev.Sn));
}

// Builds the frame in the shared V2Push buffer and sends it from there. The data lock stays held
// from the first byte to the send, or a second push could overwrite the buffer half way.
void OrderPush::MakePushFrame_V2(int32_t slot, const std::string &, int32_t count, int32_t, int32_t pushType,
                                 int32_t transNo, const std::string &cardNoIn, const std::string &devSn)
{
    try {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        const core::TMachRec &dev = m_tables.MachTable[static_cast<size_t>(slot)];
        const std::string cardNo = core::trimmedText(cardNoIn);
        // Without a channel or a reply address there is nowhere to send to. The push fields are
        // left as they are, so a push that still has PushBusy set can be tried again by the resend
        // job.
        if (dev.Channel <= 0 || dev.ReplyAddr == "00000000") {
            core::WriteLog(core::LogKind::Cloud,
                           "--设备尚没连接! IP=" + std::to_string(slot) +
                               " CommType=" + devices::ChannelName(dev.Channel) + "  ID=" + dev.ReplyAddr,
                           true, false, "mmDebug");
            return;
        }
        // Command and sub command follow from the push type: 1 gives 4/7, 2 gives 4/9, 3 gives
        // 3/8, 4 gives 4/13, and an unknown type keeps 3/7. The sub command also decides the
        // layout of the bytes from 35 on.
        uint8_t command = 3;
        uint8_t sub = 7;
        switch (pushType) {
        case 0:
            if (isGate(dev.CtrlType) ? devSn.rfind("666", 0) != 0 : false)
                sub = 9;
            // Checked after the gate case, so a count of 0 gives sub 8 for gates as well. Sub 8
            // carries the member's balance instead of a plain count.
            if (count == 0)
                sub = 8;
            break;
        case 1:
            command = 4;
            sub = 7;
            break;
        case 2:
            command = 4;
            sub = 9;
            break;
        case 3:
            sub = 8;
            break;
        case 4:
            command = 4;
            sub = 13;
            break;
        default:
            break;
        }
        devices::Frame_V2 &frame = m_buffers.V2Push.frame;
        frame.setPushHead(m_v2Sync, hexValue(devSn), static_cast<uint8_t>(dev.LastFrameSeq & 0xFF));
        // The transaction number goes in twice: 24 bits here and its low 16 bits again behind the
        // values, at 39 or 41 depending on the layout.
        frame.setLe24(23, transNo);
        frame.set(26, command);
        frame.set(27, sub);
        frame.set(28, 0);
        // Packs the first ten digits into five bytes, two digits each: "12345" gives 12, 34, 05,
        // 00, 00 in hex. The size test keeps substr from throwing on a short card number.
        for (size_t i = 0; i < 5; ++i)
            frame.set(29 + i, hexPair(cardNo.size() > i * 2 ? cardNo.substr(i * 2, 2) : std::string()));
        const int32_t trans16 = transNo & 0xFFFF;
        if (sub == 7) {
            frame.setLe16(35, count);
            frame.setLe16(37, 0);
            frame.setLe16(39, trans16);
        } else if (sub == 8) {
            // Here the two values take three bytes each, which moves the transaction number to 41.
            // They are the member's coins and tickets from the member table, cut to whole numbers;
            // for a card not found there the count fills both places.
            core::MemberBalance balance;
            if (core::GetMemberBalance(m_tables, cardNo, balance)) {
                frame.setLe24(35, static_cast<int64_t>(balance.Coin));
                frame.setLe24(38, static_cast<int64_t>(balance.WinTicket));
            } else {
                frame.setLe24(35, count);
                frame.setLe24(38, count);
            }
            frame.setLe16(41, trans16);
        } else {
            // Sub 9 and 13 share this branch, and the command decides where the transaction number
            // goes: at 41 behind a zero for command 3, at 39 for command 4.
            frame.setLe16(35, count);
            frame.setLe16(37, 0);
            if (command == 3) {
                frame.setLe16(39, 0);
                frame.setLe16(41, trans16);
            } else {
                frame.setLe16(39, trans16);
            }
        }
        frame.set(43, static_cast<uint8_t>(pushType));
        // The blanks make sure that eleven characters can be read however short the card number
        // is. A card "0012345678" gives "ID:12345678", which fills the eleven bytes exactly.
        std::string idText =
            "ID:" + (cardNo.size() > 8 ? cardNo.substr(cardNo.size() - 8) : cardNo) + std::string(20, ' ');
        for (size_t i = 0; i < 11; ++i)
            frame.set(49 + i, static_cast<uint8_t>(idText[i]));
        // The reply address in the tail says which device is meant, the channel which way the
        // frame goes out; both come from the device record as it stands now.
        m_buffers.V2Push.tail.setReplyAddr(hexValue(dev.ReplyAddr));
        m_sender.Push_Frame_V2(static_cast<uint8_t>(dev.Channel));
    } catch (const std::exception &error) {
        core::WriteLog(core::LogKind::Cloud, std::string("Push_Frame_V2 ") + error.what());
    }
}

// Sends sixteen output bytes straight to a device. Unlike an order push it sets no push fields, so
// it is not journalled, not repeated by SaveWebOrder and goes out even while an order is the
// current push. It fills the same shared buffer and so needs the data lock too.
void OrderPush::PushCtrlFrame_V2(int32_t slot, const std::string &devSn, const core::ByteList16 &outBytes)
{
    try {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        if (slot < 0 || slot > 2000)
            return;
        const core::TMachRec &dev = m_tables.MachTable[static_cast<size_t>(slot)];
        if (dev.Channel <= 0 || dev.ReplyAddr == "00000000") {
            core::WriteLog(core::LogKind::Cloud,
                           "--设备尚没连接! DevSN=" + devSn + " CommType=" + devices::ChannelName(dev.Channel) +
                               "  ID=" + dev.ReplyAddr,
                           true, false, "mmDebug");
            return;
        }
        devices::Frame_V2 &frame = m_buffers.V2Push.frame;
        frame.setPushHead(m_v2Sync, hexValue(devSn), static_cast<uint8_t>(dev.LastFrameSeq & 0xFF));
        // The output push carries no transaction number.
        frame.setLe24(23, 0);
        frame.set(26, 3);
        frame.set(27, 14);
        frame.set(28, 0);
        for (size_t i = 0; i < 16; ++i)
            frame.set(29 + i, outBytes[i]);
        // Blanks out the eleven bytes where an order push puts its card text, so that nothing of
        // an earlier frame in the shared buffer goes out with this one.
        frame.fill(49, 11, ' ');
        m_buffers.V2Push.tail.setReplyAddr(hexValue(dev.ReplyAddr));
        m_sender.Push_Frame_V2(static_cast<uint8_t>(dev.Channel));
    } catch (const std::exception &error) {
        core::WriteLog(core::LogKind::Cloud, std::string("Push_Frame_V2 ") + error.what());
    }
}

// Settles an order by the device's answer: find the order number, journal the device's state, take
// the order out of the waiting ones and report it. It returns false on every path, so the return
// value says nothing about whether a report went out.
bool OrderPush::ReportOrderResult(const std::string &orderNoIn, const std::string &serialIn, int32_t transNo,
                                  int32_t result)
{
    try {
        std::string orderNo = orderNoIn;
        std::string serial = serialIn;
        const std::string transHex = hex4(transNo);
        core::orderTrace("devres", upperText(serialIn));
        if (orderNo.empty() && m_hooks.getOrderNoByTrans)
            orderNo = m_hooks.getOrderNoByTrans(serial, transHex);
        // The last way to the order is the push key, for instance "0012AB34:0302". These keys are
        // journalled, so an answer that arrives after a restart still finds the order pushed
        // before it.
        if (orderNo.empty()) {
            const auto known = m_pushKeys.find(upperText(serial) + ":" + transHex);
            if (known != m_pushKeys.end())
                orderNo = known->second;
        }
        {
            // Brings the journal up to date with push fields that changed before this call. The
            // block ends the lock early, so the report below does not run under a lock taken here.
            // An unknown serial gives slot -1, which syncSlot ignores.
            std::lock_guard<core::DataLock> lock(m_tables.dataLock);
            syncSlot(findBySerial(serialIn));
        }
        core::WriteLog(core::LogKind::Cloud, "TransID=" + transHex + ", OrderNo=" + orderNo + ", DevSN=" + serial, true,
                       false, "mmDebug");
        std::string json;
        // An order may also wait under the four hex digits of its transaction number instead of
        // its order number, so that is tried second.
        int32_t index = orderNo.empty() ? -1 : pendingIndex(orderNo);
        if (index < 0)
            index = pendingIndex(transHex);
        if (index >= 0)
            json = m_pendingJsons[static_cast<size_t>(index)];
        // Results 5 and 6, and answers that match no order number, end here without a report; a
        // waiting entry that was found is still removed, so it cannot time out later.
        if (orderNo.empty() || result == 5 || result == 6) {
            if (index >= 0)
                removePending(static_cast<size_t>(index));
            return false;
        }
        // What the cloud sent goes before what the device gave. For message type 1 the report
        // carries trans_id in decimal, which replaces even an order_sn taken just before.
        const OrderJsonFields fields = readOrderJson(json);
        if (fields.hasOrderSn)
            orderNo = fields.orderSn;
        if (fields.hasReaderSn)
            serial = fields.readerSn;
        if (fields.msgType == 1)
            orderNo = std::to_string(fields.transId);
        JournalResult report;
        if (index >= 0) {
            // Copied before the entry is erased. The number reported can differ from the one the
            // order waits under, and the result record needs the latter to take the right order
            // out.
            report.pendingNo = m_pendingNos[static_cast<size_t>(index)];
            // The result record takes the order out of the waiting ones.
            removePending(static_cast<size_t>(index), false);
        }
        report.msgType = fields.msgType;
        report.orgId = fields.orgId;
        report.devId = fields.devId;
        report.readerId = fields.readerId;
        report.goodsId = fields.goodsId;
        report.serial = serial;
        report.orderNo = orderNo;
        // 0 and 1 are reported as 3, the rest as 4; 5 and 6 have already returned above.
        report.result = (result == 0 || result == 1) ? 3 : 4;
        core::orderTrace("result", orderNo);
        reportResult(report);
        core::orderTrace("reported", orderNo);
    } catch (const std::exception &error) {
        core::WriteLog(core::LogKind::Cloud, std::string("ReportOrderResult ") + error.what());
    }
    return false;
}

// The resend job: goes over the device slots and sends a current push again that has had no answer
// yet. It also makes the first send of a push that was held back because its device was busy.
void OrderPush::SaveWebOrder()
{
    // A hook called while sending could lead back into this job; the flag turns such a nested call
    // away, so no resend is counted twice. It is cleared after the catch, so an exception does not
    // block later runs.
    if (m_inResend)
        return;
    m_inResend = true;
    try {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        const double now = core::NowDateTime();
        const int32_t last = std::min(m_tables.DeviceCount, 2000);
        for (int32_t slot = 1001; slot <= last; ++slot) {
            core::TMachRec &dev = m_tables.MachTable[static_cast<size_t>(slot)];
            // A mobile payment of unknown state holds back this device only.
            if (dev.PayPending == 1 && dev.PayStatusKnown == 0)
                continue;
            // Only a current push on a device that is not in the middle of an order is repeated.
            if (dev.PushBusy != 1 || dev.OrderActive != 0)
                continue;
            // A device that has been silent for too long is passed over without using up a resend,
            // so its push is still there when the device is heard again. The difference in days is
            // rounded to milliseconds: 0.001 day is 86400 ms.
            if (std::llround((now - dev.LastSeen) * SECONDS_PER_DAY * 1000.0) >=
                m_timings.resendSilenceSeconds * 1000LL)
                continue;
            if (!resendDue(slot))
                continue;
            markSent(slot, true);
            // The last resend frees the device before the frame goes out. With 2 left, one round
            // leaves 1 and stays busy; the next leaves 0, clears PushBusy and still sends, as the
            // other push fields remain. From then on the queue may use the device, while a cloud
            // order goes on waiting for its result or timeout.
            if (dev.PushResend > 0)
                --dev.PushResend;
            if (dev.PushResend == 0)
                dev.PushBusy = 0;
            core::orderTrace("resend", dev.PushOrderNo);
            sendCurrent(slot);
            syncSlot(slot);
        }
    } catch (const std::exception &error) {
        core::WriteLog(core::LogKind::Cloud, std::string("SaveWebOrder ") + error.what());
    }
    m_inResend = false;
}

// The queue job: hands over results that had to wait, journals changed device states, then gives
// free devices their next order. Returns true when at least one queued order became a current
// push.
bool OrderPush::ProcessPushOrderQueue()
{
    bool made = false;
    try {
        // Done before the data lock is taken, so the link's hooks do not run under a lock from
        // this job.
        resumeResults();
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        // Push state that the device handlers changed without a result report (gates).
        syncAll();
        // One pass over the queue: each device is looked up once, the orders of a busy device
        // are passed over at the cost of a hash look-up, and the orders that leave are taken
        // out together at the end (the rest keep their order).
        std::unordered_map<std::string, int32_t> slots;
        // Orders that leave are only marked during the pass; erasing at once would shift the
        // indexes the loop runs on.
        std::vector<bool> leaving(m_queue.size(), false);
        bool anyLeaving = false;
        for (size_t i = 0; i < m_queue.size(); ++i) {
            TPushOrder &order = *m_queue[i];
            auto known = slots.find(order.DevSn);
            if (known == slots.end())
                known = slots.emplace(order.DevSn, findBySerial(order.DevSn)).first;
            const int32_t slot = known->second;
            // An order for an unknown or busy device stays queued. Since a push sets PushBusy, the
            // later orders of the same device wait for another run, which keeps them in order;
            // after a refused repeat the next one gets its turn in the same pass.
            if (slot < 0 || m_tables.MachTable[static_cast<size_t>(slot)].PushBusy != 0)
                continue;
            core::TMachRec &dev = m_tables.MachTable[static_cast<size_t>(slot)];
            leaving[i] = anyLeaving = true;
            if (m_journal)
                m_journal->unqueued(order.OrderNo, order.DevSn);
            // Checked again although the entry method does so too: an order queued there was not
            // yet compared, and others may have been pushed while it waited.
            const bool repeatedOrder = order.LocalOrder == 0 && m_pushedOrders.count(order.OrderNo) > 0;
            if ((dev.PushTransNo == order.TransNo && order.TransNo != 0) || repeatedOrder) {
                log("单号重复!  DevSN=" + order.DevSn + " TransID=" + hex4(order.TransNo));
                if (m_hooks.reportOrderStatus)
                    m_hooks.reportOrderStatus(order.OrderNo, order.DevSn, 4, 3);
                continue;
            }
            std::string cardNo = order.CardNo;
            if (cardNo.size() < 12)
                cardNo += std::string(12, ' ');
            // The same count rule as a push that went out at once.
            const int32_t count = m_signalOutByParam ? order.Coins * dev.SignalOut : order.Coins;
            dev.LastCardNo = cardNo;
            dev.PushBusy = 1;
            dev.PushOrderNo = order.OrderNo;
            dev.PushCardNo = cardNo;
            dev.PushTransNo = order.TransNo;
            dev.PushType = order.PushType;
            dev.PushValue1 = count;
            dev.PushValue2 = count;
            dev.PushResend = order.Resend;
            PushGuard = 20;
            if (m_hooks.pushed)
                m_hooks.pushed();
            // Set as soon as the order is the current push, even if the device is busy and the
            // frame goes out later.
            made = true;
            if (order.LocalOrder == 0)
                rememberPushed(order.OrderNo, order.DevSn, order.TransNo);
            core::orderTrace("dequeued", order.OrderNo);
            if (dev.OrderActive == 0) {
                --dev.PushResend;
                markSent(slot);
                sendCurrent(slot);
            } else {
                // Now the device's current push: the resend job sends it once the device is free.
                log("设备忙, 稍后发送" + order.DevSn);
            }
            syncSlot(slot);
        }
        // The remaining orders are moved into a new queue in one go, which keeps their order and
        // costs one pass however many leave.
        if (anyLeaving) {
            std::deque<std::unique_ptr<TPushOrder>> kept;
            for (size_t i = 0; i < m_queue.size(); ++i)
                if (!leaving[i])
                    kept.push_back(std::move(m_queue[i]));
            m_queue.swap(kept);
        }
        // Has to follow the removal above: a snapshot taken earlier would write orders that
        // already left back into the journal as queued.
        compactJournal();
    } catch (const std::exception &error) {
        core::WriteLog(core::LogKind::Cloud, std::string("ProcessPushOrderQueue ") + error.what());
    }
    return made;
}

// Drops the oldest waiting order once it is too old: out of the queue, off its device, then
// reported. Orders are added at the back as they arrive, so looking at the front is enough. One
// call settles at most one order; more expired ones need further calls.
void OrderPush::CheckOrderTimeout()
{
    try {
        if (m_pendingNos.empty())
            return;
        const double age = (core::NowDateTime() - m_pendingSince.front()) * SECONDS_PER_DAY;
        if (age <= m_timings.orderTimeoutSeconds)
            return;
        // Copied first, because the removal erases both entries and the rest of the method still
        // needs them.
        const std::string pendingNo = m_pendingNos.front();
        const std::string json = m_pendingJsons.front();
        // The result record below takes the order out of the waiting ones.
        removePending(0, false);
        core::orderTrace("timeout", pendingNo);
        // A dropped order is not carried out any more.
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        // The index moves on only when nothing was erased, as the next order slides into the freed
        // place. A local order with the same number is left alone.
        for (size_t i = 0; i < m_queue.size();) {
            if (m_queue[i]->OrderNo == pendingNo && m_queue[i]->LocalOrder == 0)
                unqueue(i);
            else
                ++i;
        }
        const int32_t last = std::min(m_tables.DeviceCount, 2000);
        for (int32_t slot = 1001; slot <= last; ++slot) {
            core::TMachRec &dev = m_tables.MachTable[static_cast<size_t>(slot)];
            // Clearing PushBusy stops the resend job and lets the queue use the device. The
            // transaction number stays, since the next push derives its own from it.
            if (dev.PushBusy == 1 && dev.PushOrderNo == pendingNo) {
                dev.PushBusy = 0;
                syncSlot(slot);
            }
        }
        // The number to report is chosen as in ReportOrderResult: order_sn when present, trans_id
        // for message type 1, otherwise the number the order waited under.
        const OrderJsonFields fields = readOrderJson(json);
        std::string orderNo = pendingNo;
        if (fields.hasOrderSn)
            orderNo = fields.orderSn;
        if (fields.msgType == 1)
            orderNo = std::to_string(fields.transId);
        // A gate is recognised through the order's reader_id. Its expired order is reported as
        // result 3, that of any other or unknown device as a failure with 4.
        const int32_t slot = findById(fields.readerId);
        const bool gate = slot >= 0 && isGate(m_tables.MachTable[static_cast<size_t>(slot)].CtrlType);
        log(gate ? "订单超时 " + orderNo : "订单因超时被取消! " + orderNo);
        JournalResult report;
        report.pendingNo = pendingNo;
        report.msgType = fields.msgType;
        report.orgId = fields.orgId;
        report.devId = fields.devId;
        report.readerId = fields.readerId;
        report.goodsId = fields.goodsId;
        report.serial = fields.readerSn;
        report.orderNo = orderNo;
        report.result = gate ? 3 : 4;
        report.fail = gate ? 0 : 1;
        // Runs with the data lock still held, so the hooks it reaches must not wait for another
        // thread that needs that lock.
        reportResult(report);
    } catch (const std::exception &error) {
        core::WriteLog(core::LogKind::Cloud, std::string("CheckOrderTimeout ") + error.what());
    }
}

} // namespace messaging

namespace messaging {

// Takes ownership of the order. The record is written first, because the move leaves the pointer
// empty.
void OrderPush::queueOrder(std::unique_ptr<TPushOrder> order)
{
    if (m_journal)
        m_journal->queued({order->OrderNo, order->DevSn, order->CardNo, order->TransNo, order->PushType, order->Amount,
                           order->Coins, order->ByPulses, order->Resend, order->LocalOrder});
    m_queue.push_back(std::move(order));
}

// Takes out a single order; the indexes behind it move down by one. The journal record needs the
// order's fields and so comes before the erase. ProcessPushOrderQueue does without it and removes
// its orders in one batch.
void OrderPush::unqueue(size_t index)
{
    if (m_journal)
        m_journal->unqueued(m_queue[index]->OrderNo, m_queue[index]->DevSn);
    m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(index));
}

// The set answers the question, the deque holds the age so that the oldest can go when the limit
// is passed. A number already known keeps its old place and is not renewed. No journal record is
// written here, so setJournal can use it while loading.
void OrderPush::rememberSeen(const std::string &orderNo)
{
    if (!m_seen.insert(orderNo).second)
        return;
    m_seenOrder.push_back(orderNo);
    if (m_seenOrder.size() > MAX_REMEMBERED_ORDERS) {
        m_seen.erase(m_seenOrder.front());
        m_seenOrder.pop_front();
    }
}

// Keeps two things: the order number, to refuse a second push of it, and a key of serial and
// transaction number that leads back to the order, to match an answer that carries no order
// number. Called for cloud orders only.
void OrderPush::rememberPushed(const std::string &orderNo, const std::string &devSn, int32_t transNo)
{
    const std::string key = upperText(devSn) + ":" + hex4(transNo);
    if (m_pushedOrders.insert(orderNo).second) {
        m_pushedOrder.push_back(orderNo);
        if (m_pushedOrder.size() > MAX_REMEMBERED_ORDERS) {
            m_pushedOrders.erase(m_pushedOrder.front());
            m_pushedOrder.pop_front();
        }
    }
    // Transaction numbers wrap at 16 bits, so a key can come up again. It then points to the newer
    // order but keeps its old place in the age list, which must hold each key once or the first
    // removal would drop a key still in use.
    if (m_pushKeys.count(key) == 0)
        m_pushKeyOrder.push_back(key);
    m_pushKeys[key] = orderNo;
    if (m_pushKeyOrder.size() > MAX_REMEMBERED_ORDERS) {
        m_pushKeys.erase(m_pushKeyOrder.front());
        m_pushKeyOrder.pop_front();
    }
    if (m_journal)
        m_journal->pushedOrder(orderNo, key);
}

// Both memories are asked because each has its own limit: a number may have left one and still be
// in the other.
bool OrderPush::isKnownCloudOrder(const std::string &orderNo) const
{
    return m_seen.count(orderNo) > 0 || m_pushedOrders.count(orderNo) > 0;
}

bool OrderPush::isAcknowledged(const std::string &orderNo) const
{
    return m_acked.count(orderNo) > 0;
}

// Only the first call for an order number writes a record; repeats change nothing.
void OrderPush::noteAcknowledged(const std::string &orderNo)
{
    if (!m_acked.insert(orderNo).second)
        return;
    m_ackedOrder.push_back(orderNo);
    if (m_ackedOrder.size() > MAX_REMEMBERED_ORDERS) {
        m_acked.erase(m_ackedOrder.front());
        m_ackedOrder.pop_front();
    }
    if (m_journal)
        m_journal->acknowledged(orderNo);
}

// Call it after a batch of orders and before the broker is told that they are kept: until then the
// records may not have reached the disk. Without a journal it does nothing.
void OrderPush::makeDurable()
{
    if (m_journal)
        m_journal->sync();
}

// Lets another thread do the disk sync. The function returned can be empty, without a journal or
// with nothing written, so test it before calling.
std::function<void()> OrderPush::durableWork()
{
    return m_journal ? m_journal->syncWork() : std::function<void()>();
}

// The result hook gets settled and calls it once the result is taken over, which may be later. The
// failure hook has no such callback, so there, and when no hook is set, settled runs at once. It
// must therefore not be empty.
void OrderPush::handOver(const JournalResult &r, std::function<void()> settled)
{
    if (r.fail == 0 && m_hooks.reportDevCtrlResult) {
        m_hooks.reportDevCtrlResult(r.msgType, r.orgId, r.devId, r.readerId, r.goodsId, r.serial, r.orderNo,
                                    static_cast<int16_t>(r.result), std::move(settled));
        return;
    }
    if (r.fail != 0 && m_hooks.reportDevCtrlFail)
        m_hooks.reportDevCtrlFail(r.msgType, r.orgId, r.devId, r.readerId, r.goodsId, r.serial, r.orderNo);
    settled();
}

// Builds the callback that writes the "handed over" record. It may be called after this object is
// gone, so it holds a weak pointer to m_alive and looks at that before it touches a member. It
// writes to the journal and so belongs on the window thread.
std::function<void()> OrderPush::markHanded(const std::string &orderNo)
{
    return [this, alive = std::weak_ptr<bool>(m_alive), orderNo] {
        if (alive.expired())
            return;
        if (m_hooks.crashPoint)
            m_hooks.crashPoint("result handed");
        if (m_journal)
            m_journal->resultHanded(orderNo);
    };
}

void OrderPush::reportResult(const JournalResult &r)
{
    // Fixed first: a centre that ends before the link has it hands it over at its start.
    if (m_journal)
        m_journal->resultFixed(r);
    if (m_hooks.crashPoint)
        m_hooks.crashPoint("result fixed");
    // No link to take it yet: it waits, fixed, and goes with the queue job once there is one.
    if (m_hooks.resultsReady && !m_hooks.resultsReady()) {
        // Waits in memory, already fixed in the journal. compactJournal copies this list into the
        // snapshot, so the result is not lost when the file is rewritten meanwhile.
        m_unsentResults.push_back(r);
        return;
    }
    // Marked handed only once the cloud or the spool has it: a centre killed while a result
    // post is under way posts it again rather than losing it.
    handOver(r, markHanded(r.orderNo));
}

// Hands over the results that waited for the link, including those read from the journal at the
// start. Without a resultsReady hook the link counts as ready.
void OrderPush::resumeResults()
{
    if (m_unsentResults.empty() || (m_hooks.resultsReady && !m_hooks.resultsReady()))
        return;
    // The list is emptied before the first hand-over: a hook that leads back here then finds
    // nothing to send twice, and a result added meanwhile does not disturb the loop.
    std::vector<JournalResult> results;
    results.swap(m_unsentResults);
    for (const JournalResult &r : results) {
        log("订单结果重新提交 " + r.orderNo);
        handOver(r, markHanded(r.orderNo));
    }
}

// Writes a device record only when its push fields differ from the last ones written, so it is
// cheap to call after each possible change. The caller holds the data lock.
void OrderPush::syncSlot(int32_t slot)
{
    // Until restoreDevices has run, the table does not yet hold the push state from the journal; a
    // record written now would replace the kept state with blank fields.
    if (!m_journal || !m_devicesRestored || slot < 1001 || slot > 2000)
        return;
    const core::TMachRec &dev = m_tables.MachTable[static_cast<size_t>(slot)];
    // The journal knows a device by its serial and not by its slot, so the state finds its device
    // again even if it sits in another slot after a restart.
    const std::string serial = devices::hex8(dev.Sn);
    const JournalDevice now = pushStateOf(dev);
    auto it = m_journalDevices.find(serial);
    if (it == m_journalDevices.end()) {
        // A device never pushed needs no record.
        if (now == JournalDevice{})
            return;
        it = m_journalDevices.emplace(serial, JournalDevice{}).first;
    }
    if (it->second == now)
        return;
    it->second = now;
    m_journal->device(serial, now);
}

// Catches changes made to the push fields outside this class. Costs one comparison per device and
// writes only for those that changed; the caller holds the data lock.
void OrderPush::syncAll()
{
    const int32_t last = std::min(m_tables.DeviceCount, 2000);
    for (int32_t slot = 1001; slot <= last; ++slot)
        syncSlot(slot);
}

// Rewrites the journal from memory once its records pile up. The snapshot replaces the file, so
// whatever must survive a restart has to be copied here; a new kind of record needs its list added
// too.
void OrderPush::compactJournal()
{
    if (!m_journal)
        return;
    const int64_t live =
        static_cast<int64_t>(m_pendingNos.size() + m_queue.size() + m_journalDevices.size() + m_seenOrder.size() +
                             m_pushedOrder.size() + m_pushKeyOrder.size() + m_ackedOrder.size());
    // Waits for at least 50000 records and for twice the number of live entries: with 1000 live it
    // rewrites at 50000, with 30000 at 60000. The second bound keeps a large state from being
    // rewritten over and over.
    if (m_journal->records() < std::max<int64_t>(50000, live * 2))
        return;
    JournalState state;
    for (size_t i = 0; i < m_pendingNos.size(); ++i)
        state.pending.push_back({m_pendingNos[i], m_pendingJsons[i], m_pendingSince[i]});
    for (const auto &order : m_queue)
        state.queue.push_back({order->OrderNo, order->DevSn, order->CardNo, order->TransNo, order->PushType,
                               order->Amount, order->Coins, order->ByPulses, order->Resend, order->LocalOrder});
    // A device whose push fields are all at their defaults needs no record, as a missing one is
    // read the same way.
    for (const auto &[serial, d] : m_journalDevices)
        if (!(d == JournalDevice{}))
            state.devices[serial] = d;
    // Not yet applied to the device table: still to be kept.
    if (!m_devicesRestored)
        for (const auto &[serial, d] : m_restoredDevices)
            state.devices[serial] = d;
    state.seen.assign(m_seenOrder.begin(), m_seenOrder.end());
    state.acked.assign(m_ackedOrder.begin(), m_ackedOrder.end());
    state.results = m_unsentResults;
    state.pushed.assign(m_pushedOrder.begin(), m_pushedOrder.end());
    // Written from the oldest to the newest, so that after a reload the oldest keys are again the
    // first to go.
    for (const std::string &key : m_pushKeyOrder)
        state.pushKeys.emplace_back(key, m_pushKeys[key]);
    m_journal->snapshot(state);
}

// Takes over what the journal held and then writes to it; null detaches the journal. The object is
// not owned and must stay alive while it is set. The entries are added to the lists in memory, so
// it is meant for a fresh OrderPush, before orders come in.
void OrderPush::setJournal(OrderJournal *journal)
{
    // Stays null while the lists are filled, so that nothing just read is written back to the file
    // as a new record.
    m_journal = nullptr;
    if (journal == nullptr)
        return;
    const JournalState &state = journal->loaded();
    for (const JournalPending &p : state.pending) {
        m_pendingNos.push_back(p.orderNo);
        m_pendingJsons.push_back(p.json);
        m_pendingSince.push_back(p.since);
    }
    for (const std::string &orderNo : state.seen)
        rememberSeen(orderNo);
    for (const std::string &orderNo : state.acked)
        if (m_acked.insert(orderNo).second)
            m_ackedOrder.push_back(orderNo);
    m_unsentResults = state.results;
    for (const std::string &orderNo : state.pushed)
        if (m_pushedOrders.insert(orderNo).second)
            m_pushedOrder.push_back(orderNo);
    // A key that appears twice gets one place in the age list and the order number read last, as
    // in rememberPushed.
    for (const auto &[key, orderNo] : state.pushKeys) {
        if (m_pushKeys.count(key) == 0)
            m_pushKeyOrder.push_back(key);
        m_pushKeys[key] = orderNo;
    }
    for (const JournalQueued &q : state.queue) {
        auto order = std::make_unique<TPushOrder>();
        order->OrderNo = q.orderNo;
        order->DevSn = q.devSn;
        order->CardNo = q.cardNo;
        order->TransNo = q.transNo;
        order->PushType = q.pushType;
        order->Amount = q.amount;
        order->Coins = q.coins;
        order->ByPulses = q.byPulses;
        order->Resend = q.resend;
        order->LocalOrder = q.localOrder;
        m_queue.push_back(std::move(order));
    }
    // The device states are set aside until restoreDevices can apply them to the device table.
    // With none to apply the step counts as done, so that syncSlot writes from the start.
    m_restoredDevices = state.devices;
    m_devicesRestored = m_restoredDevices.empty();
    m_journal = journal;
    if (!state.pending.empty() || !state.queue.empty() || !state.devices.empty() || !state.results.empty())
        log("订单日志: 待结果 " + std::to_string(state.pending.size()) + ", 排队 " +
            std::to_string(state.queue.size()) + ", 设备 " + std::to_string(state.devices.size()) + ", 未交结果 " +
            std::to_string(state.results.size()));
}

// Puts the kept push state back into the device records, so the resend job goes on where it
// stopped. Call it once the device table is filled, since devices are looked up by serial; later
// calls do nothing.
void OrderPush::restoreDevices()
{
    if (m_devicesRestored)
        return;
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    for (const auto &[serial, d] : m_restoredDevices) {
        // Noted before the look-up, so the state of a serial that is not in the table still goes
        // into later snapshots. For a device that is found it also tells syncSlot that these
        // fields are already in the journal.
        m_journalDevices[serial] = d;
        const int32_t slot = findBySerial(serial);
        if (slot < 0)
            continue;
        core::TMachRec &dev = m_tables.MachTable[static_cast<size_t>(slot)];
        dev.PushBusy = d.pushBusy;
        dev.PushOrderNo = d.orderNo;
        dev.PushCardNo = d.cardNo;
        dev.PushTransNo = d.transNo;
        dev.PushType = d.pushType;
        dev.PushValue1 = d.value1;
        dev.PushValue2 = d.value2;
        dev.PushResend = d.resend;
        if (d.pushBusy == 1)
            PushGuard = 20;
    }
    m_restoredDevices.clear();
    // Set last: from here on syncSlot compares the table with the journal and writes the
    // differences.
    m_devicesRestored = true;
}

} // namespace messaging
