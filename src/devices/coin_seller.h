// Coin-seller desks: SellerFrame8 (the 8-byte frames of both directions), TCoinSeller (one
// desk) and CoinSellerDesks (SellerTable with the frame routines, the pay-out, the reader of
// received data, the idle tick, the link check and the entry points of desk commands that
// come over MQTT). The socket port is SellerSocketServer's.
// Window thread only.
//
// The desks are those of the settings (name, remark, address, id text); one more slot after
// them takes a desk that connects from an address none of them has: it gets the link query
// and nothing it sends is processed. A desk whose address is set answers only from that
// address: data that names its id from another address is ignored.
// Frames the reader builds in answer (the acknowledgement of a report, the re-send after an
// error) are sent at once. An acknowledgement from the desk is not acknowledged again (that
// would echo without end).
// A desk command that comes over MQTT is taken as a command (acknowledgement, link query or
// pay-out and its coins) and the frame is built here with the desk's sequence and checksum.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace devices {

using SellerFrame8 = std::array<uint8_t, 8>;

constexpr uint8_t SELLER_ACK = 0x00;
constexpr uint8_t SELLER_ERROR = 0x01;
constexpr uint8_t SELLER_PAYOUT = 0x02;
constexpr uint8_t SELLER_HAND = 0x03;
constexpr uint8_t SELLER_RUNNING = 0x04;
constexpr uint8_t SELLER_PAYOUT2 = 0x82;
constexpr uint8_t SELLER_HAND2 = 0x83;
constexpr uint8_t SELLER_RUNNING2 = 0x84;

struct TCoinSeller
{
    std::string Code;
    std::string Name;
    std::string Remark;
    std::string Ip;
    std::string IdText;
    uint32_t Socket = 0;
    int32_t IdleCount = 0;
    int32_t Linked = 0;
    uint8_t Busy = 0;
    int32_t AskCoins = 0;
    int32_t DoneCoins = 0;
    uint8_t Seq = 0;
    std::array<uint8_t, 32> OutFrame{};
    std::array<uint8_t, 9> InFrame{};
    int32_t OutCoins = 0;
    int32_t Report = 0;
    int32_t PendingCoins = 0;
    int32_t RunningCoins = 0;
    uint8_t Mode = 0;
    std::string StatusText;
    std::deque<std::string> DeskLog; // newest first, at most DESK_LOG_LINES
};

// One desk of the settings: "name,remark,address,id" (blanks around the parts are dropped).
struct SellerDeskIdentity
{
    std::string Name;
    std::string Remark;
    std::string Ip;
    std::string IdText;
};
bool ParseSellerDeskLine(std::string_view line, SellerDeskIdentity &desk);

class CoinSellerDesks
{
public:
    static constexpr int32_t IDLE_LIMIT = 120;
    static constexpr int32_t LINK_CHECK_IDLE = 20;
    static constexpr size_t MAX_KNOWN_DESKS = 200;
    static constexpr size_t DESK_LOG_LINES = 100;

    using SendBytes = std::function<bool(uint32_t handle, const uint8_t *bytes, size_t size)>;
    using Publish = std::function<void(const std::string &deskId, const std::string &hex)>;

    explicit CoinSellerDesks(uint8_t headByte = 0xEA);

    // The known desks (at most MAX_KNOWN_DESKS); the table is rebuilt, the unknown slot last.
    void setDesks(const std::vector<SellerDeskIdentity> &desks);
    void setHeadByte(uint8_t head) { m_head = head; }
    uint8_t headByte() const { return m_head; }
    void setSend(SendBytes send) { m_send = std::move(send); }
    void setPublish(Publish publish) { m_publish = std::move(publish); }
    // Timer_Seller on (true) or off.
    void setTimerSwitch(std::function<void(bool)> timerSwitch) { m_timerSwitch = std::move(timerSwitch); }
    // The desk list (cbbSellerList) is to be refilled: a known desk connected, or the table
    // was rebuilt.
    void setListChanged(std::function<void()> listChanged) { m_listChanged = std::move(listChanged); }

    // FillSellerList's items: one per desk with a Name ("Name Remark IdText Linked"), and the
    // desk slot of each item.
    struct ListItem
    {
        int32_t slot = 0;
        std::string text;
    };
    std::vector<ListItem> sellerListItems() const;
    // The names of the known desks that count as connected.
    std::vector<std::string> linkedDeskNames() const;

    size_t knownCount() const { return m_table.size() - 1; }
    int32_t unknownSlot() const { return static_cast<int32_t>(m_table.size() - 1); }
    TCoinSeller &desk(int32_t slot) { return m_table.at(static_cast<size_t>(slot)); }
    const TCoinSeller &desk(int32_t slot) const { return m_table.at(static_cast<size_t>(slot)); }

    // Frame routines: each writes the desk's OutFrame.
    void SellerMakeFrame(int32_t slot, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4);
    void SellerFrameOK(int32_t slot) { SellerMakeFrame(slot, SELLER_ACK, 0, 0, 0, 0); }
    void SellerFrameERR(int32_t slot) { SellerMakeFrame(slot, SELLER_ERROR, 0, 0, 0, 0); }
    void SellerFrameHand(int32_t slot) { SellerMakeFrame(slot, SELLER_HAND, 0, 0, 0, 0); }
    void SellerFrameHand1(int32_t slot) { SellerMakeFrame(slot, SELLER_HAND2, 0, 0, 0, 0); }
    void SellerFrameResend(int32_t slot);
    // 0 report, 1 bad frame, 2 acknowledged, 3 error, 4 handshake, 5 second handshake,
    // 7 running; StatusText says what was received.
    int SellerParseFrame(int32_t slot, const uint8_t *frame);

    // 0, -1 (not linked) or -2 (busy); coins 0 is the link query (no checks).
    int SellerOutCoin(int32_t slot, int32_t coins, bool variant);
    void SellerTestLink(int32_t slot) { SellerOutCoin(slot, 0, false); }
    void SellerReplyOK(int32_t slot);
    void SellerReplyERR(int32_t slot);
    void SellerReplyHand(int32_t slot);
    void SellerReplyHand1(int32_t slot);
    void SellerResend(int32_t slot);
    void SendSellerBuffer(int32_t slot);

    int32_t FindSellerByIP(const std::string &address) const;
    int32_t FindSellerByID(const std::string &idText) const;

    void SellerIdleTick();
    void CheckSellerLinks();
    void TimerSellerTick();

    // A new connection of the desk port.
    void accept(uint32_t handle, const std::string &address);
    // One unit of received data: a frame and the bytes after it up to the next head pair.
    void read(uint32_t handle, const std::string &address, const uint8_t *data, size_t size);
    // The connection has gone: no desk keeps its handle.
    void gone(uint32_t handle);

    // Desk commands over MQTT: 16 hex digits of one frame (head, command, value).
    void SendSellerCmdByIP(const std::string &address, const std::string &hex);
    void SendSellerCmdByID(const std::string &idText, const std::string &hex);

private:
    bool valid(int32_t slot) const { return slot >= 0 && static_cast<size_t>(slot) < m_table.size(); }
    void sendFrame(int32_t slot);
    void sellerCommand(int32_t slot, const std::string &hex);

    std::vector<TCoinSeller> m_table;
    uint8_t m_head;
    SendBytes m_send;
    Publish m_publish;
    std::function<void(bool)> m_timerSwitch;
    std::function<void()> m_listChanged;
};

} // namespace devices
