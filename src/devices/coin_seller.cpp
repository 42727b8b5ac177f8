// Coin-seller desks: frames, the desk table and its routines.
#include "devices/coin_seller.h"

#include <algorithm>
#include <cstdio>

#include <QDateTime>

#include "core/log.h"
#include "core/utils.h"

namespace devices {

namespace {

// Keeps a table of coin-seller desks, builds and parses their 8-byte frames, and turns received
// data, timer ticks and MQTT commands into state changes and answers. Received data enters through
// read, which finds the desk's slot, parses the frame and acts on the result; commands pass
// through sellerCommand to SellerOutCoin. Outgoing frames are built by SellerMakeFrame in the
// slot's OutFrame and sent from there, so a re-send can start from what is left in it. Linked,
// Busy, PendingCoins and IdleCount tie the paths together. Until setDesks has filled the table
// only the unknown slot exists, and received data is dropped.
std::string hexByte(uint8_t b)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

// Drops spaces and tabs at both ends only; a text of nothing but blanks gives an empty string, and
// line-end characters stay.
std::string trimmed(std::string_view text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

std::string withoutBlanks(const std::string &text)
{
    std::string out;
    for (const char c : text)
        if (c != ' ')
            out.push_back(c);
    return out;
}

} // namespace

// Splits at the first three commas, so further commas stay in the id part. "Desk1, hall,,0A1B2C3D"
// gives a desk without an address. A line needs a name and at least an address or an id, since
// those two are the keys a desk is found by. On false, desk is left untouched.
bool ParseSellerDeskLine(std::string_view line, SellerDeskIdentity &desk)
{
    std::string parts[4];
    size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t end = i < 3 ? line.find(',', begin) : line.size();
        if (end == std::string_view::npos)
            return false;
        parts[i] = trimmed(line.substr(begin, end - begin));
        // After a comma in last place begin equals line.size(), which substr still accepts and
        // answers with an empty part.
        begin = end + 1;
    }
    if (parts[0].empty() || (parts[2].empty() && parts[3].empty()))
        return false;
    desk = SellerDeskIdentity{parts[0], parts[1], parts[2], parts[3]};
    return true;
}

// The table starts with the unknown slot alone; it must never be empty, because knownCount and
// unknownSlot subtract 1 from its size.
CoinSellerDesks::CoinSellerDesks(uint8_t headByte) : m_table(1), m_head(headByte) {}

void CoinSellerDesks::setDesks(const std::vector<SellerDeskIdentity> &desks)
{
    const size_t count = std::min(desks.size(), MAX_KNOWN_DESKS);
    // Every slot starts afresh, so sockets, sequence numbers, pending coins and desk logs of the
    // former table are lost. The extra slot at the end stays without a name, address or id.
    m_table.assign(count + 1, TCoinSeller());
    for (size_t i = 0; i < count; ++i) {
        m_table[i].Name = desks[i].Name;
        m_table[i].Remark = desks[i].Remark;
        m_table[i].Ip = desks[i].Ip;
        m_table[i].IdText = desks[i].IdText;
    }
    // Called only once the table is complete, because the listener may read it straight away.
    if (m_listChanged)
        m_listChanged();
}

std::vector<std::string> CoinSellerDesks::linkedDeskNames() const
{
    std::vector<std::string> names;
    for (size_t i = 0; i < knownCount(); ++i)
        if (m_table[i].Linked != 0 && !m_table[i].Name.empty())
            names.push_back(m_table[i].Name);
    return names;
}

std::vector<CoinSellerDesks::ListItem> CoinSellerDesks::sellerListItems() const
{
    std::vector<ListItem> items;
    for (size_t i = 0; i < m_table.size(); ++i) {
        const TCoinSeller &d = m_table[i];
        // Desks without a name are skipped, so an item's position can differ from its slot; that
        // is why each item carries the slot.
        if (!d.Name.empty())
            items.push_back(
                {static_cast<int32_t>(i), d.Name + " " + d.Remark + " " + d.IdText + " " + std::to_string(d.Linked)});
    }
    return items;
}

// Builds a frame as head, head, b0, b1, b2, sequence, b4, sum. The fourth byte argument is
// ignored: the desk's own Seq goes there. The sum is the low byte of b0 to b4 added up. For 300
// coins with command 0x02 and Seq going from 4 to 5, the value bytes are 1 and 44 and the sum is
// 2+1+44+5+0 = 52.
void CoinSellerDesks::SellerMakeFrame(int32_t slot, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t, uint8_t b4)
{
    if (!valid(slot))
        return;
    TCoinSeller &d = desk(slot);
    // Only a first-time frame with a non-zero value takes a new sequence number. Commands with bit
    // 7 set and frames of value 0 keep the current one, so a repeated pay-out carries the number
    // of the original.
    if ((b0 & 0x80) == 0 && (b1 != 0 || b2 != 0)) {
        ++d.Seq;
        // The counter wraps from 255 to 1; 0 is reserved for a record that has not built a frame
        // yet.
        if (d.Seq == 0)
            d.Seq = 1;
    }
    if (d.Seq == 0)
        d.Seq = 1; // a new record's first frame uses 1
    const uint8_t b3 = d.Seq;
    d.OutFrame[0] = m_head;
    d.OutFrame[1] = m_head;
    d.OutFrame[2] = b0;
    d.OutFrame[3] = b1;
    d.OutFrame[4] = b2;
    d.OutFrame[5] = b3;
    d.OutFrame[6] = b4;
    d.OutFrame[7] = static_cast<uint8_t>(b0 + b1 + b2 + b3 + b4);
}

void CoinSellerDesks::SellerFrameResend(int32_t slot)
{
    if (!valid(slot))
        return;
    const auto &f = desk(slot).OutFrame;
    // Setting bit 7 marks a repeat and keeps the sequence number, so 0x02 goes out again as 0x82.
    // The sum is worked out anew because the command byte has changed.
    SellerMakeFrame(slot, static_cast<uint8_t>(f[2] | 0x80), f[3], f[4], f[5], f[6]);
}

// Updates the desk from one frame and returns the code read acts on. The frame needs 8 readable
// bytes and the slot must exist, as desk() throws otherwise. Sync, sum and unknown-command errors
// all return 1 and differ only in StatusText.
int CoinSellerDesks::SellerParseFrame(int32_t slot, const uint8_t *frame)
{
    TCoinSeller &d = desk(slot);
    std::string text = "REC  ";
    for (int i = 0; i < 8; ++i)
        text += " " + hexByte(frame[i]);
    text += " ";
    const uint8_t cmd = frame[2];
    // The value is big-endian: bytes 0x01 0x2C give 300.
    const int32_t value = frame[3] * 256 + frame[4];
    int result = 1;
    std::string outcome;
    if (frame[0] != m_head || frame[1] != m_head) {
        // A received frame's sum covers bytes 2 to 4 only, unlike the sum of a sent frame, which
        // also takes in bytes 5 and 6.
        outcome = " Sync err";
    } else if (frame[7] != static_cast<uint8_t>(frame[2] + frame[3] + frame[4])) {
        outcome = " Sum err " + hexByte(frame[7]);
    } else if (cmd == SELLER_HAND && value == 0) {
        d.Linked = 1;
        result = 4;
    } else if (cmd == SELLER_HAND2 && value == 0) {
        d.Linked = 1;
        result = 5;
    } else if (cmd == SELLER_ACK) {
        d.Linked = 1;
        outcome = " res ok";
        result = 2;
    } else if (cmd == SELLER_ERROR) {
        outcome = " res err";
        result = 3;
    } else if (cmd == SELLER_PAYOUT) {
        d.Report = value;
        d.Linked = 1;
        outcome = " rpt ok";
        result = 0;
    } else if (cmd == SELLER_RUNNING) {
        d.RunningCoins = value;
        outcome = " rpt running";
        result = 7;
    } else if (cmd == SELLER_PAYOUT2) {
        d.Linked = 1;
        // Mode 1 means that the previous frame was bad. A repeated report with the value already
        // stored then counts as 0, so the same coins are not reported twice; a different value is
        // taken as it is.
        d.Report = (d.Mode == 1 && value == d.Report) ? 0 : value;
        outcome = " rpt2 ok";
        result = 0;
    } else if (cmd == SELLER_RUNNING2) {
        d.RunningCoins = value;
        outcome = " rpt2 running";
        result = 7;
    } else {
        outcome = " sort err";
    }
    d.StatusText = text + outcome;
    return result;
}

// Sends just the 8 frame bytes, whereas SendSellerBuffer sends the whole 32-byte OutFrame. Both do
// nothing without a sender or a socket.
void CoinSellerDesks::sendFrame(int32_t slot)
{
    TCoinSeller &d = desk(slot);
    if (m_send && d.Socket != 0)
        m_send(d.Socket, d.OutFrame.data(), 8);
}

int CoinSellerDesks::SellerOutCoin(int32_t slot, int32_t coins, bool variant)
{
    if (!valid(slot))
        return -1;
    TCoinSeller &d = desk(slot);
    // A link query has 0 coins and skips both checks, since it must reach desks that are not
    // linked or still busy.
    if (coins > 0) {
        if (d.Linked == 0)
            return -1;
        if (d.Busy != 0)
            return -2;
    }
    // The value has two bytes in the frame, so larger amounts are cut to 65535 and negative ones
    // become a link query.
    coins = std::clamp(coins, 0, 0xFFFF);
    d.Busy = 1;
    d.OutCoins = coins;
    // PendingCoins stays set until the desk acknowledges, and TimerSellerTick repeats the pay-out
    // from it. OutCoins outlives the acknowledgement and is compared with the running count.
    d.PendingCoins = coins;
    SellerMakeFrame(slot, variant ? SELLER_PAYOUT2 : SELLER_PAYOUT, static_cast<uint8_t>(coins >> 8),
                    static_cast<uint8_t>(coins & 0xFF), 0, 0);
    sendFrame(slot);
    return 0;
}

void CoinSellerDesks::SellerReplyOK(int32_t slot)
{
    SellerFrameOK(slot);
    if (valid(slot))
        sendFrame(slot);
}

void CoinSellerDesks::SellerReplyERR(int32_t slot)
{
    SellerFrameERR(slot);
    if (valid(slot))
        sendFrame(slot);
}

void CoinSellerDesks::SellerReplyHand(int32_t slot)
{
    SellerFrameHand(slot);
    if (valid(slot))
        sendFrame(slot);
}

void CoinSellerDesks::SellerReplyHand1(int32_t slot)
{
    SellerFrameHand1(slot);
    if (valid(slot))
        sendFrame(slot);
}

void CoinSellerDesks::SellerResend(int32_t slot)
{
    SellerFrameResend(slot);
    if (valid(slot))
        sendFrame(slot);
}

void CoinSellerDesks::SendSellerBuffer(int32_t slot)
{
    if (!valid(slot))
        return;
    TCoinSeller &d = desk(slot);
    if (m_send && d.Socket != 0)
        m_send(d.Socket, d.OutFrame.data(), d.OutFrame.size());
}

// Spaces are removed from the wanted address only, so the table must hold its addresses without
// them. The first match wins. An empty address finds nothing; otherwise it would match desks that
// have none.
int32_t CoinSellerDesks::FindSellerByIP(const std::string &address) const
{
    const std::string wanted = withoutBlanks(address);
    if (wanted.empty())
        return -1;
    for (size_t i = 0; i < m_table.size(); ++i)
        if (m_table[i].Ip == wanted)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t CoinSellerDesks::FindSellerByID(const std::string &idText) const
{
    if (idText.empty())
        return -1;
    for (size_t i = 0; i < m_table.size(); ++i)
        if (m_table[i].IdText == idText)
            return static_cast<int32_t>(i);
    return -1;
}

// IdleCount stops at IDLE_LIMIT, and a desk there loses its link. Accepting a connection or
// reading data sets the count back to 0, so the limit is 120 ticks in a row without either.
void CoinSellerDesks::SellerIdleTick()
{
    for (TCoinSeller &d : m_table) {
        d.IdleCount = std::min(d.IdleCount + 1, IDLE_LIMIT);
        if (d.IdleCount >= IDLE_LIMIT)
            d.Linked = 0;
    }
}

void CoinSellerDesks::CheckSellerLinks()
{
    // From the 21st idle tick on, each call sends a query again until the desk is heard.
    for (size_t i = 0; i < knownCount(); ++i)
        if (!m_table[i].Name.empty() && m_table[i].IdleCount > LINK_CHECK_IDLE)
            SellerTestLink(static_cast<int32_t>(i));
}

void CoinSellerDesks::TimerSellerTick()
{
    SellerIdleTick();
    for (size_t i = 0; i < knownCount(); ++i) {
        const auto slot = static_cast<int32_t>(i);
        TCoinSeller &d = m_table[i];
        // The repeat uses 0x82, so it keeps the sequence number of the first pay-out. An unlinked
        // desk gets a link query instead; a linked desk with nothing pending is sent its OutFrame
        // unchanged.
        if (d.Linked != 0 && d.PendingCoins > 0)
            SellerMakeFrame(slot, SELLER_PAYOUT2, static_cast<uint8_t>((d.PendingCoins >> 8) & 0xFF),
                            static_cast<uint8_t>(d.PendingCoins & 0xFF), 0, 0);
        else if (d.Linked == 0)
            SellerMakeFrame(slot, SELLER_PAYOUT, 0, 0, 0, 0);
        SendSellerBuffer(slot);
    }
}

void CoinSellerDesks::accept(uint32_t handle, const std::string &address)
{
    std::string line = "Accept:" + address + " Seller";
    const int32_t slot = FindSellerByIP(address);
    if (slot >= 0 && static_cast<size_t>(slot) < knownCount()) {
        TCoinSeller &d = desk(slot);
        d.Socket = handle;
        d.IdleCount = 0;
        d.Linked = 1;
        SellerTestLink(slot);
        if (m_listChanged)
            m_listChanged();
        line += " " + d.Name;
    } else {
        line += " New!";
        // The unknown slot holds one handle, so a later unknown connection replaces the earlier
        // one.
        desk(unknownSlot()).Socket = handle;
        SellerTestLink(unknownSlot());
    }
    core::WriteLog(core::LogKind::Main, line);
}

// Only the handle is cleared. Linked stays as it is until SellerIdleTick reaches its limit.
void CoinSellerDesks::gone(uint32_t handle)
{
    for (TCoinSeller &d : m_table)
        if (d.Socket == handle)
            d.Socket = 0;
}

void CoinSellerDesks::read(uint32_t handle, const std::string &address, const uint8_t *data, size_t size)
{
    std::string dump;
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        dump += (i == 0 ? "" : " ") + hexByte(data[i]);
        hex += hexByte(data[i]);
    }
    std::string id;
    if (size >= 12) {
        for (size_t i = 8; i < 12; ++i)
            id += hexByte(data[i]);
    } else {
        std::string digits;
        for (const char c : address)
            if (c != '.')
                digits.push_back(c);
        id = digits.size() > 8 ? digits.substr(digits.size() - 8) : digits;
    }
    int32_t slot = FindSellerByID(id);
    // A desk without a set address is accepted from anywhere by its id; one with an address must
    // match it exactly.
    if (slot >= 0 && !desk(slot).Ip.empty() && desk(slot).Ip != address) {
        core::WriteLog(core::LogKind::Main,
                       "Seller " + id + " from " + address + " ignored: the desk is at " + desk(slot).Ip);
        return;
    }
    // An id that no desk has still leads to the desk set for this address.
    if (slot < 0)
        slot = FindSellerByIP(address);
    if (slot < 0 || static_cast<size_t>(slot) >= knownCount())
        return;
    TCoinSeller &d = desk(slot);
    d.Socket = handle;
    d.IdleCount = 0;
    d.Linked = 1;
    d.DeskLog.push_front(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString() +
                         " @ " + dump);
    if (d.DeskLog.size() > DESK_LOG_LINES)
        d.DeskLog.pop_back();
    // Cleared first, so that a short unit is parsed with zeros and not with bytes of the previous
    // frame.
    d.InFrame.fill(0);
    std::copy_n(data, std::min<size_t>(size, d.InFrame.size()), d.InFrame.begin());
    if (m_publish)
        m_publish(d.IdText.empty() ? id : d.IdText, hex);

    switch (SellerParseFrame(slot, d.InFrame.data())) {
    case 0:
        // A good report ends the error mode and frees the desk before it is acknowledged.
        d.Mode = 0;
        d.Busy = 0;
        SellerReplyOK(slot);
        break;
    case 1:
        d.Mode = 1;
        break;
    case 2:
        // The desk has taken the pay-out, so the repeats stop. Busy is cleared here only for a
        // link query (OutCoins 0); after a real pay-out it stays set until a report arrives or the
        // running count reaches OutCoins.
        if (m_timerSwitch)
            m_timerSwitch(false);
        d.PendingCoins = 0;
        if (d.OutCoins == 0)
            d.Busy = 0;
        break;
    case 3:
        SellerResend(slot);
        break;
    case 4:
        SellerFrameHand(slot);
        d.Busy = 0;
        SendSellerBuffer(slot);
        break;
    case 5:
        SellerFrameHand1(slot);
        // Coins still waiting for an acknowledgement are sent again by the timer, so the desk
        // stays busy; otherwise it is free.
        if (d.PendingCoins != 0) {
            if (m_timerSwitch)
                m_timerSwitch(true);
        } else {
            d.Busy = 0;
        }
        SendSellerBuffer(slot);
        break;
    case 7:
        if (d.OutCoins == d.RunningCoins)
            d.Busy = 0;
        break;
    default:
        break;
    }
}

// Takes only the command and value from the 16 hex digits. The head, sequence and sum given there
// are not looked at, since the frame is built anew for the desk.
void CoinSellerDesks::sellerCommand(int32_t slot, const std::string &hex)
{
    const auto bytes = hex.size() == 16 ? core::hexToBytes(hex) : std::nullopt;
    if (!bytes || bytes->size() != 8) {
        core::WriteLog(core::LogKind::Main, "Seller command refused: not one frame");
        return;
    }
    const auto byte = [&bytes](size_t i) { return static_cast<uint8_t>((*bytes)[i]); };
    const uint8_t cmd = byte(2);
    const int32_t coins = byte(3) * 256 + byte(4);
    if (cmd == SELLER_ACK) {
        SellerReplyOK(slot);
        return;
    }
    if (cmd != SELLER_PAYOUT && cmd != SELLER_PAYOUT2) {
        core::WriteLog(core::LogKind::Main, "Seller command refused: command " + hexByte(cmd));
        return;
    }
    // A pay-out command with value 0 becomes a link query and so never fails with -1 or -2 here.
    const int result = SellerOutCoin(slot, coins, cmd == SELLER_PAYOUT2);
    if (result != 0)
        core::WriteLog(core::LogKind::Main, std::string(result == -1 ? "售币机没连接! " : "售币机正繁忙! ") +
                                                desk(slot).Name + " " + desk(slot).IdText);
}

void CoinSellerDesks::SendSellerCmdByIP(const std::string &address, const std::string &hex)
{
    const int32_t slot = FindSellerByIP(address);
    if (slot >= 0 && static_cast<size_t>(slot) < knownCount())
        sellerCommand(slot, hex);
}

void CoinSellerDesks::SendSellerCmdByID(const std::string &idText, const std::string &hex)
{
    const int32_t slot = FindSellerByID(idText);
    if (slot >= 0 && static_cast<size_t>(slot) < knownCount())
        sellerCommand(slot, hex);
}

} // namespace devices
