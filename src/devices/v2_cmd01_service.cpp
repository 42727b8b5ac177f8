// Command 1 (DoFrame_01): the sub-command selects the service; every reply but 242's goes back
// through Send_Frame_V2 with the send mark (record byte 65): 0 for 2..43, 48..63 and 65..111,
// otherwise 1 when result byte 28 is not 0. Numbers little-endian, texts code page 936 (Big5
// for a device of language 3). A device not in the table (slot -1) gets the prepared frame,
// except a sign-on, which is refused.
#include "devices/v2_cmd01_service.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/clock.h"
#include "core/log.h"
#include "devices/device_lookup.h"
#include "devices/display_text.h"
#include "devices/frame_bytes.h"
#include "lang/lang_text.h"
#include "storage/dm_mysql_qy.h"

namespace devices {

namespace {

// Text replies start on the result byte itself, so byte 28 is then a character. sendMarkIsZero
// covers those sub-commands, which keeps a character from being taken for a nonzero result.
constexpr size_t TEXT_START = 28;
constexpr size_t TEXT_BYTES = 32;
constexpr uint8_t SUB_SIGN_ON = 0;
constexpr uint8_t SUB_METERS = 1;
constexpr uint8_t SUB_GIFT = 48;
constexpr uint8_t SUB_SHORT_NO = 49;
constexpr uint8_t SUB_REMARK = 50;
constexpr uint8_t SUB_GOODS_COUNT = 64;
constexpr uint8_t SUB_SHOP = 80;
constexpr uint8_t SUB_QUERY = 83;
constexpr uint8_t SUB_PAY_SWITCHES = 96;
constexpr uint8_t SUB_ZERO = 99;
constexpr uint8_t SUB_FIRMWARE_OFFER = 241;
constexpr uint8_t SUB_FIRMWARE_BLOCK = 242;
// Three 0xFF bytes in a report mean that the meter has no value; meterReport turns them into 0.
constexpr uint32_t NO_METER = 0xFFFFFF;
constexpr const char *NO_LOCATION = "00000000";

// Removes blanks only, not tabs or line ends. A text of nothing but blanks becomes empty.
std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string rtrim(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool isGate(const std::string &ctrlType)
{
    return ctrlType == "G" || ctrlType == "E";
}

int64_t trunc(double value)
{
    return amountToInt(value);
}

// The bytes cut to length on a character boundary, zeros after them.
void putZeroPadded(Frame_V2 &frame, size_t offset, size_t length, const std::string &text)
{
    // Clearing the field first removes what the prepared reply held there, so a shorter text
    // leaves no old bytes behind it.
    frame.fill(offset, length, 0);
    const std::string_view cut = cutAtCharBoundary(text, length);
    for (size_t i = 0; i < cut.size(); ++i)
        frame.set(offset + i, static_cast<uint8_t>(cut[i]));
}

// The bytes cut to length on a character boundary, blanks after them.
void putPadded(Frame_V2 &frame, size_t offset, size_t length, const std::string &text)
{
    frame.setText(offset, length, cutAtCharBoundary(text, length));
}

// The decimal value of two characters of a text; 0 when they are not a number.
uint8_t twoDigits(const std::string &text, size_t from)
{
    // With "0712", offset 0 gives 7 and offset 2 gives 12. A part with other characters in it,
    // such as "1x", gives 0 because the whole part must be consumed.
    if (from >= text.size())
        return 0;
    const std::string part = trim(text.substr(from, 2));
    int value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    return (ec == std::errc() && end == part.data() + part.size()) ? static_cast<uint8_t>(value) : 0;
}

std::string shortestDecimal(double value)
{
    char text[32];
    // Gives the shortest digits that read back as the same value, independent of the locale: 3.0
    // becomes "3" and 2.5 stays "2.5".
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

bool sendMarkIsZero(uint8_t sub)
{
    return (sub >= 2 && sub <= 43) || (sub >= 48 && sub <= 63) || (sub >= 65 && sub <= 111);
}

// "mm/dd hh:nn:ss" of the local time.
std::string clockText()
{
    const std::time_t local = static_cast<std::time_t>(core::DateTimeToUnix(core::NowDateTime()));
    std::tm tm{};
    // gmtime_r splits the value without applying a time zone, so core::NowDateTime has to deliver
    // local time already. The text is 14 characters long, the size of its field in deviceTexts.
    gmtime_r(&local, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

// The first "%ID%", in any case, removed.
std::string withoutIdPlaceholder(const std::string &text)
{
    // upper keeps the length of the text, so a position found in the upper-case copy is valid in
    // the original.
    const auto pos = upper(text).find("%ID%");
    return pos == std::string::npos ? text : text.substr(0, pos) + text.substr(pos + 4);
}

// Two upper-case digits for each byte, so the four location bytes give eight characters that can
// be compared with NO_LOCATION.
std::string hexDigits(const Frame64 &frame, size_t offset, size_t count)
{
    std::string text;
    char two[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02X", frame.at(offset + i));
        text += two;
    }
    return text;
}

} // namespace

int32_t LogMeterChange(const std::string &, uint32_t, int32_t, int32_t, int32_t)
{
    return 1;
}

void DmDeviceMeterStore::DB_DeviceSaveMeter(const std::string &readerNo, const std::string &ctrlType, int32_t,
                                            const std::string &simText, const std::string &locationText,
                                            int32_t prevEOut, int32_t prevRealOut, int32_t prevECoinIn,
                                            int32_t prevRealCoinIn, int32_t newEOut, int32_t newRealOut,
                                            int32_t newECoinIn, int32_t newRealCoinIn, uint32_t serial)
{
    // When the meters could not be written, no change is reported either.
    if (!m_dm.DB_DeviceSaveMeter(readerNo, ctrlType, simText, locationText, prevEOut, prevRealOut, prevECoinIn,
                                 prevRealCoinIn, newEOut, newRealOut, newECoinIn, newRealCoinIn, serial))
        return;
    const bool coins = ctrlType == "C";
    // The kind depends on the meter and, for the two outputs, on whether the device is a coin
    // device. If real out of a type C device goes from 100 to 120, the call carries the new value
    // 120 with kind 8, not the difference.
    const struct
    {
        int32_t previous, value, kind;
    } meters[] = {{prevRealCoinIn, newRealCoinIn, 6},
                  {prevECoinIn, newECoinIn, 9},
                  {prevRealOut, newRealOut, coins ? 8 : 7},
                  {prevEOut, newEOut, coins ? 11 : 10}};
    for (const auto &m : meters)
        if (m.value != m.previous)
            LogMeterChange(readerNo, serial, 0, m.value, m.kind);
}

Command1Service::Command1Service(core::SharedTables &tables, FrameReplyBuffers &buffers, FrameSender &sender,
                                 DeviceChecks &checks, const storage::SystemParamGlobals &params,
                                 IDeviceMeterStore &meters, DeviceServiceState &state, Command1Hooks hooks)
    : m_tables(tables)
    , m_buffers(buffers)
    , m_sender(sender)
    , m_checks(checks)
    , m_params(params)
    , m_meters(meters)
    , m_state(state)
    , m_hooks(std::move(hooks))
{
}

bool Command1Service::DoFrame_01(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel)
{
    auto &reply = m_buffers.V2Reply;
    bool result = true;
    // Handled before the lock is taken and before the common send below, because the hook sends
    // its own frame. Without a hook nothing is sent.
    if (sub == SUB_FIRMWARE_BLOCK) {
        if (m_hooks.firmwareBlock)
            m_hooks.firmwareBlock(record, slot, channel);
        return true;
    }
    // Held until after the send, so the hooks called from here on run with the data lock taken and
    // see the same device record.
    std::lock_guard<core::DataLock> lock(m_tables.dataLock);
    const bool known = slot >= 1 && slot < static_cast<int32_t>(m_tables.MachTable.size());
    // Comes before the test for a known slot, since a refused sign-on needs its own reply. It is
    // also the one branch that can make the return value false.
    if (sub == SUB_SIGN_ON) {
        result = signOn(record, slot);
    } else if (known) {
        auto &dev = m_tables.MachTable[slot];
        const uint8_t lang = static_cast<uint8_t>(dev.Lang);
        auto &f = reply.frame;
        if (sub == SUB_METERS) {
            meterReport(record, dev, channel);
        } else if ((sub >= 2 && sub <= 43) || sub == 51 || sub == 52 || sub == SUB_FIRMWARE_OFFER) {
            // Without a hook the prepared frame is sent unchanged.
            if (m_hooks.qrOrFirmware)
                m_hooks.qrOrFirmware(record, sub, slot);
        } else if (sub == SUB_GIFT) {
            giftParams(dev);
        } else if (sub == SUB_SHORT_NO || sub == SUB_REMARK) {
            deviceTexts(record, sub, dev);
        } else if (sub == SUB_GOODS_COUNT) {
            f.setResult(0);
            f.set(29, static_cast<uint8_t>(dev.Goods2Count));
            f.set(30, 12);
        } else if (sub >= 65 && sub <= 76) {
            // Sub-commands 65 to 76 become entries 0 to 11; 70, for example, asks for entry 5.
            goodsEntry(static_cast<uint8_t>(sub - 65), dev);
        } else if (sub >= 77 && sub <= 79) {
            balanceNames(static_cast<uint8_t>(sub - 77), dev);
        } else if (sub == SUB_SHOP) {
            shopTexts(dev);
        } else if (sub == 81 || sub == 82) {
            // The trimmed copy only decides whether an address is set. The first hint is exactly
            // 32 bytes long, so the texts of 81 and 82 join into one sentence, just as the two
            // halves of an address do.
            const std::string url = trim(m_params.WebBarcardUrl);
            if (url.empty())
                putZeroPadded(f, TEXT_START, TEXT_BYTES,
                              sub == 81 ? "Please set the system parameter " : "master_web_barcard ");
            else
                urlHalf(m_params.WebBarcardUrl, sub == 82, true);
        } else if (sub == SUB_QUERY) {
            f.setResult(1);
            f.fill(29, 31, 0);
        } else if (sub == SUB_PAY_SWITCHES) {
            f.setResult(0);
            // The five switches go to bytes 29 to 33. Only the last three have texts, in fields of
            // 8 bytes at 36, 44 and 52, which end at byte 59.
            const int16_t pays[] = {m_params.WebPay1, m_params.WebPay2, m_params.WebPay3, m_params.WebPay4,
                                    m_params.WebPay5};
            for (size_t i = 0; i < 5; ++i)
                f.set(29 + i, static_cast<uint8_t>(pays[i]));
            f.set(34, 0);
            f.set(35, 0);
            putPadded(f, 36, 8, lang::deviceTextBytes(lang, m_params.WebPay3Text));
            putPadded(f, 44, 8, lang::deviceTextBytes(lang, m_params.WebPay4Text));
            putPadded(f, 52, 8, lang::deviceTextBytes(lang, m_params.WebPay5Text));
        } else if (sub == 97 || sub == 98) {
            urlHalf(m_params.WebOrderPayUrl, sub == 98, false);
        } else if (sub == SUB_ZERO) {
            f.setResult(0);
            f.set(29, 0);
        }
    }
    // Has to follow the branches, because it reads the result byte they wrote. A refused sign-on
    // with result 2 gets mark 1; a shop text gets 0 whatever its first character is.
    reply.tail.setChannel(sendMarkIsZero(sub) ? 0 : (reply.frame.result() != 0 ? 1 : 0));
    m_sender.Send_Frame_V2(slot, reply.frame.command(), repeat, channel);
    return result;
}

bool Command1Service::signOn(const FrameQueue72 &record, int16_t slot)
{
    auto &f = m_buffers.V2Reply.frame;
    const uint32_t serial = record.frame.sourceId();
    // This check guards the table access further down: slot is used as an index only after it has
    // been accepted here.
    if (!m_checks.CheckDeviceSN(slot, true, serial, record.frame.deviceType(), record.frame.language())) {
        f.setResult(2);
        putPadded(f, 29, 8, lang::LangTextExBytes(0, "无序列号", "SN Error"));
        if (m_hooks.showMessage)
            m_hooks.showMessage("无序列号 " + hex8(serial));
        return false;
    }
    auto &dev = m_tables.MachTable[slot];
    if (m_hooks.subscribeDevQueue)
        m_hooks.subscribeDevQueue(dev.OrgId, dev.DeviceId);
    if (record.frame.at(29) == 0)
        dev.OutputsPushed = 0;
    // Stays 1 until a meter report or a request for the gift parameters sets it back to 0.
    dev.OrderActive = 1;

    const bool q = dev.CtrlType == "Q";
    double price = q ? 0.0 : dev.Price1;
    const double fallback = q ? 0.0 : dev.DfSignalOut;
    int32_t code = GetCtrlTypeCode(dev.CtrlType);
    // A gate whose serial text starts with 666 signs on with the code of type P. Its price of 0
    // becomes 1.0 here, before the fallback is looked at, so DfSignalOut is not used for it.
    if (hex8(dev.Sn).substr(0, 3) == "666" && isGate(dev.CtrlType)) {
        code = GetCtrlTypeCode("P");
        if (price == 0.0)
            price = 1.0;
    }
    // For the other devices a price of 0 is replaced by DfSignalOut: Price1 0 with DfSignalOut 2.5
    // is sent as 25 tenths. Type Q has 0 for both and stays at 0.
    if (price == 0.0)
        price = fallback;

    // Stays null when the device has no valid shop slot; the card key and the check value are then
    // sent as zeros.
    const core::TShopConfig *shop = nullptr;
    if (dev.ShopSlot >= 0 && static_cast<size_t>(dev.ShopSlot) < m_tables.ShopConfigTable.size())
        shop = &m_tables.ShopConfigTable[dev.ShopSlot];

    f.setResult(0);
    f.set(30, static_cast<uint8_t>(code));
    f.setLe16(31, tenthsOf(price));
    // The doubled speed has to fit one byte, so the setting can go up to 127; 50 is sent as 100.
    f.set(33, static_cast<uint8_t>(dev.InCoinSpeed * 2));
    f.set(34, static_cast<uint8_t>(dev.InCoinSpeed * 2));
    f.set(35, static_cast<uint8_t>(dev.OutTicketSpeed));
    f.set(36, static_cast<uint8_t>(dev.OutTicketSpeed));
    for (size_t i = 0; i < 6; ++i)
        f.set(37 + i, shop ? shop->CardKey[i] : 0);
    f.setLe16(43, shop ? (shop->CheckCrc & 0xFFFF) : 0);
    f.set(45, static_cast<uint8_t>(dev.Lang));
    f.fill(46, 3, 0);
    const std::string kind = trim(dev.KindCode);
    // For kinds 1, 2 and 3 the automatic credit is reported as off, whatever the device record
    // says.
    f.set(49, (kind == "1" || kind == "2" || kind == "3") ? 0 : static_cast<uint8_t>(dev.AutoCredit));
    f.set(50, static_cast<uint8_t>(dev.DisplayAngle));
    f.set(51, static_cast<uint8_t>(trunc(dev.UnitRate)));
    f.set(52, twoDigits(dev.ShortNoText, 0));
    f.set(53, twoDigits(dev.ShortNoText, 2));
    // The halving is an integer division: with a count of 5 a download is offered while fewer than
    // 2 are active, and with a count of 1 there is no offer.
    const bool qrDownload = m_hooks.qrImagesServed && m_params.QrDownloadEnabled != 0 && dev.QrSent == 0 &&
                            m_state.QrDownloadsActive < m_params.QrDownloadCount / 2;
    f.set(54, qrDownload ? 0x18 : 0);
    f.set(55, qrDownload ? 0x4C : 0);
    if (qrDownload)
        m_state.QrIdleCount = 0;
    // The low 24 bits go out high byte first, unlike the little-endian numbers in the rest of the
    // frame: 0x012345 is sent as 01, 23, 45.
    const uint32_t seq = static_cast<uint32_t>(dev.LastFrameSeq) & 0xFFFFFF;
    f.set(56, static_cast<uint8_t>(seq >> 16));
    f.set(57, static_cast<uint8_t>(seq >> 8));
    f.set(58, static_cast<uint8_t>(seq));
    f.set(59, 0);
    return true;
}

void Command1Service::meterReport(const FrameQueue72 &record, core::TMachRec &dev, uint8_t channel)
{
    auto &f = m_buffers.V2Reply.frame;
    const auto &in = record.frame;
    uint32_t m[4];
    // The four meters lie at bytes 30, 33, 36 and 39, in the order real in, e-coins in, real out,
    // e-out. The same layout is used when they are given back.
    for (size_t i = 0; i < 4; ++i) {
        m[i] = in.le24(30 + 3 * i);
        if (m[i] == NO_METER)
            m[i] = 0;
    }
    const std::string location = hexDigits(in, 43, 4);
    const std::string sim = hexDigits(in, 47, 10);
    // A report without a location keeps the last known one in the device record, while the meter
    // store still gets the text as received. The SIM text is replaced by every report.
    if (location != NO_LOCATION)
        dev.BaseLocation = location;
    dev.SimcardCcid = sim;

    const bool coinDevice = dev.CtrlType == "C";
    // Meter order: real in, e-coins in, e-tickets out, real tickets out, e-coins out, real coins out.
    const size_t out3 = coinDevice ? 5 : 3;
    const size_t out4 = coinDevice ? 4 : 2;
    // Copied before the record is changed: these values serve as the previous meters for the store
    // and as the ones given back to the device.
    const int32_t r[4] = {dev.Meter[0], dev.Meter[1], dev.Meter[out3], dev.Meter[out4]};
    const bool anyNew = m[0] || m[1] || m[2] || m[3];
    const std::string readerNo = trim(dev.ReaderNo);
    const std::string ctrl = upper(dev.CtrlType);
    // One nonzero meter is enough for the four to be taken as a set, zeros included. The store
    // expects them in reverse order, e-out first, for both the previous and the new values.
    if (anyNew) {
        m_meters.DB_DeviceSaveMeter(readerNo, ctrl, 0, sim, location, r[3], r[2], r[1], r[0],
                                    static_cast<int32_t>(m[3]), static_cast<int32_t>(m[2]), static_cast<int32_t>(m[1]),
                                    static_cast<int32_t>(m[0]), dev.Sn);
        dev.Meter[0] = static_cast<int32_t>(m[0]);
        dev.Meter[1] = static_cast<int32_t>(m[1]);
        dev.Meter[out3] = static_cast<int32_t>(m[2]);
        dev.Meter[out4] = static_cast<int32_t>(m[3]);
    } else {
        // With no meters in the report the call still carries the SIM and location texts. Previous
        // and new values are equal, so DmDeviceMeterStore sees no meter change, and the meters in
        // the table stay as they are.
        m_meters.DB_DeviceSaveMeter(readerNo, ctrl, 0, sim, location, 0, 0, 0, 0, 0, 0, 0, 0, dev.Sn);
    }

    f.setResult(0);
    // A device that reports nothing while the table holds values gets those values back, with byte
    // 29 set to 1. With 100 and 40 stored and four zeros reported, the reply carries 100 and 40
    // again.
    const bool giveBack = !anyNew && (r[0] || r[1] || r[2] || r[3]);
    f.set(29, giveBack ? 1 : 0);
    if (giveBack)
        for (size_t i = 0; i < 4; ++i)
            f.setLe24(30 + 3 * i, r[i]);
    const bool q = dev.CtrlType == "Q";
    f.setLe16(42, tenthsOf(q ? 0.0 : dev.Price3));
    // Bytes 44 and 45 are written here first and may be replaced by a two-byte price near the end,
    // for kind 1 and for kind 4 without serial head 666. The order must stay.
    f.set(44, dev.AutoCredit == 1 ? 0 : 1);
    f.set(45, trim(dev.OutCountPot) == "1" ? 1 : 0);
    f.set(46, trim(dev.OutDrivePot) == "1" ? 1 : 0);
    const std::string kind = trim(dev.KindCode);
    const int32_t tap = m_params.TapCardSeconds;
    // Kinds 2 and 3 get three times the configured seconds, 30 for a setting of 10. One byte
    // limits the setting to 85 for them.
    f.set(47, static_cast<uint8_t>((kind == "2" || kind == "3") ? tap * 3 : tap));
    f.setLe16(48, kind == "4" ? dev.GateInCoin : dev.AmountBal);
    const std::string head = hex8(dev.Sn).substr(0, 3);
    const bool kind34 = dev.DevKind == 3 || dev.DevKind == 4;
    // For serial heads 666 and 669, byte 50 is written only when DevKind is 3 or 4; otherwise it
    // keeps the value of the prepared reply.
    if (head == "666") {
        if (kind34)
            f.set(50, 0);
    } else if (head == "669") {
        if (kind34)
            f.set(50, 3);
    } else {
        f.set(50, static_cast<uint8_t>(dev.DevKind));
    }
    f.set(51, 1);
    const uint8_t signal = record.tail.sourceByte();
    uint8_t first = 0;
    // Bytes 52 and 53 get the same value: the high byte of the signal glyph when UseProtocolV1 is
    // set, otherwise the channel of this frame.
    if (m_params.UseProtocolV1 != 0)
        first = static_cast<uint8_t>(GetWifiSignalGlyph(m_params.WifiSignGlyphs, signal) >> 8);
    else
        first = channel;
    f.set(52, first);
    f.set(53, first);
    const std::string &ct = dev.CtrlType;
    f.set(54, (ct == "T" || ct == "AT" || ct == "C" || ct == "I") ? static_cast<uint8_t>(dev.PayoutSort) : 3);
    f.set(55, static_cast<uint8_t>(dev.Btn2Multi));
    f.set(56, static_cast<uint8_t>(dev.ReaderActive));
    const int64_t price2 = tenthsOf(dev.Price2);
    // The kind decides what bytes 57 and 58 mean: Price2, the balance amount, or the ticket amount
    // of a gate. Where an amount takes that place, Price2 moves to 44 and 45. Any other kind
    // leaves 57 and 58 as prepared.
    if (kind == "0" || kind == "2" || kind == "3") {
        f.setLe16(57, price2);
    } else if (kind == "1") {
        f.setLe16(57, dev.AmountBal);
        f.setLe16(44, price2);
    } else if (kind == "4") {
        if (head == "666") {
            f.set(50, 0);
            f.setLe16(57, price2);
        } else {
            f.setLe16(57, dev.GateInTicket);
            f.setLe16(44, price2);
        }
    }
    f.set(59, 5);
    dev.OrderActive = 0;
}

void Command1Service::giftParams(core::TMachRec &dev)
{
    auto &f = m_buffers.V2Reply.frame;
    const auto &g = dev.GiftParam;
    f.setResult(0);
    const int16_t head[] = {g.Music, g.CoinNums, g.Times, g.PlayTime, g.CanEmpty, g.PlayMode};
    for (size_t i = 0; i < 6; ++i)
        f.set(29 + i, static_cast<uint8_t>(head[i]));
    f.setLe16(35, g.WinRate);
    const double reals[] = {g.StrongPower, g.WeakPower, g.StrongTime};
    for (size_t i = 0; i < 3; ++i) {
        // Each value takes two bytes, whole part and first decimal: 2.3 has 23 tenths, so 2 and 23
        // - 20 = 3 are sent.
        const int64_t whole = trunc(reals[i]);
        f.set(37 + 2 * i, static_cast<uint8_t>(whole));
        // the first decimal digit; (x - Trunc(x)) * 10 would give 2 for 2.3
        f.set(38 + 2 * i, static_cast<uint8_t>(tenthsOf(reals[i]) - whole * 10));
    }
    f.set(43, static_cast<uint8_t>(g.ToWeakAtTop));
    f.set(44, static_cast<uint8_t>(g.PoweronNoClear));
    f.set(45, static_cast<uint8_t>(g.BonusEvery));
    dev.OrderActive = 0;
}

void Command1Service::deviceTexts(const FrameQueue72 &record, uint8_t sub, const core::TMachRec &dev)
{
    auto &f = m_buffers.V2Reply.frame;
    // The result byte of the request selects the part of the text wanted. A value without a branch
    // leaves the prepared frame, which DoFrame_01 still sends.
    const uint8_t asked = record.frame.result();
    if (sub == SUB_SHORT_NO) {
        if (asked != 0)
            return;
        f.setResult(0);
        // Four leading blanks make the text long enough for the cut and align it to the right:
        // "12" gives two blanks and "12", "12345" gives "2345".
        const std::string shortNo = "    " + dev.ShortNo;
        f.setText(30, 4, shortNo.substr(shortNo.size() - 4));
        putZeroPadded(f, 34, 10, lang::deviceTextBytes(dev.Lang, trim(dev.ReaderNo)));
        putZeroPadded(f, 44, 16, lang::deviceTextBytes(dev.Lang, trim(dev.ReaderName)));
        return;
    }
    if (asked == 0) {
        f.setResult(0);
        std::string remark = lang::deviceTextBytes(dev.Lang, dev.Remark);
        // Filling up with blanks first means that a short remark is followed by blanks in its 16
        // bytes. A zero remains only where a double-byte character would have been split at the
        // end.
        remark.resize(std::max<size_t>(remark.size(), 31), ' ');
        putZeroPadded(f, 29, 16, remark);
        f.setText(45, 14, clockText());
    } else if (asked == 1) {
        f.setResult(0);
        putZeroPadded(f, 29, 31, lang::deviceTextBytes(dev.Lang, trim(dev.WelcomeStr)));
    }
}

void Command1Service::goodsEntry(uint8_t index, const core::TMachRec &dev)
{
    auto &f = m_buffers.V2Reply.frame;
    // An index at or past the goods count gets an empty name, but the price field is still filled.
    const std::string name =
        index < dev.Goods2Count ? lang::deviceTextBytes(dev.Lang, dev.Goods2Code[index]) : std::string();
    std::string price;
    // With automatic credit the first entry shows a fixed text instead of its coin price.
    if (dev.AutoCredit == 1 && index == 0)
        price = lang::LangTextExBytes(dev.Lang, "门票或币", "Ticket/Coin");
    else
        price = shortestDecimal(dev.Goods2Coin[index]) + lang::LangTextExBytes(dev.Lang, "币", "Coin");
    f.fill(28, 32, 0);
    putPadded(f, 28, 16, name);
    putZeroPadded(f, 44, 16, rtrim(price));
}

void Command1Service::balanceNames(uint8_t group, const core::TMachRec &dev)
{
    auto &f = m_buffers.V2Reply.frame;
    // Group 2 with i = 3 reads name 11 and writes it to bytes 52 to 59, the end of the text area.
    for (size_t i = 0; i < 4; ++i)
        putZeroPadded(f, 28 + 8 * i, 8, lang::deviceTextBytes(dev.Lang, rtrim(dev.BalName[4 * group + i])));
}

void Command1Service::shopTexts(const core::TMachRec &dev)
{
    auto &f = m_buffers.V2Reply.frame;
    // Stands in when the shop slot is invalid, so the three fields are still written and do not
    // keep bytes of the prepared reply.
    core::TShopConfig empty;
    const core::TShopConfig *shop = &empty;
    if (dev.ShopSlot >= 0 && static_cast<size_t>(dev.ShopSlot) < m_tables.ShopConfigTable.size())
        shop = &m_tables.ShopConfigTable[dev.ShopSlot];
    putPadded(f, 28, 8, lang::deviceTextBytes(dev.Lang, shop->CompanyName));
    putPadded(f, 36, 8, lang::deviceTextBytes(dev.Lang, shop->ShopName));
    putPadded(f, 44, 16, lang::deviceTextBytes(dev.Lang, shop->CompanyTel));
}

// The placeholder is removed before the cut, so both halves come from the same text and fit
// together. An address of 40 bytes gives 32 and then 8 followed by zeros; anything past 64 bytes
// is not sent.
void Command1Service::urlHalf(std::string text, bool second, bool keepPlaceholder)
{
    if (!keepPlaceholder)
        text = withoutIdPlaceholder(text);
    // The size test comes first because substr throws when its start lies past the end of the
    // text, as it would for the second half of a short address.
    const std::string half =
        text.size() > (second ? TEXT_BYTES : 0) ? text.substr(second ? TEXT_BYTES : 0, TEXT_BYTES) : std::string();
    putZeroPadded(m_buffers.V2Reply.frame, TEXT_START, TEXT_BYTES, half);
}

void registerCommand1Handlers(V2Dispatcher &dispatcher, Command1Service &service)
{
    dispatcher.registerHandler(
        1, [&service](const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel) {
            // The dispatcher receives false only for a refused sign-on.
            return service.DoFrame_01(record, sub, slot, repeat, channel);
        });
}

} // namespace devices
