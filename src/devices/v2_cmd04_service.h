// Command 4, the transactions of self-service machines (DoFrame_04 and its sub-command
// handlers): coin and ticket bookings (v2_cmd04_coin.cpp), card sale and card swipe
// (v2_cmd04_sale.cpp), gate entry (v2_cmd04_gate.cpp), information replies and long frames
// (v2_cmd04_info.cpp), member-card exit, deductions and payment waits (v2_cmd04_member.cpp).
// Bookings go through ICommand4Bookings (DmCommand4Bookings forwards to the data module);
// the ticket service and the order report are hooks.
// Window thread only; device fields are written under SharedTables::dataLock.
//
// A frame from a device that is not configured (slot -1 or a free slot) is refused before
// anything is booked or written: the sub-command's refusal reply, or none where it has none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/shared_tables.h"
#include "devices/device_checks.h"
#include "devices/frame_record.h"
#include "devices/frame_reply.h"
#include "devices/frame_send.h"
#include "devices/v2_dispatch.h"
#include "devices/v2_service_parts.h"
#include "storage/device_transactions.h"
#include "storage/system_params.h"

namespace storage {
class TdmMySQLQY;
}

namespace devices {

// The bookings of command 4: 0 or more success, negative the cloud's refusal, -100 no answer.
class ICommand4Bookings
{
public:
    virtual ~ICommand4Bookings() = default;
    // out: CoinQty1 amount, PTicketQty counted quantity, LessCoin remaining count.
    virtual int32_t DevCoinExchange(const storage::TransArgs &args, storage::TransOut &out) = 0;
    virtual int32_t DevCoinExchangeDiff(const storage::TransArgs &args, storage::TransOut &out) = 0;
    // out: CoinQty1 amount, PTicketQty counted quantity.
    virtual int32_t DevCoinOut(const storage::TransArgs &args, storage::TransOut &out) = 0;
    virtual int32_t DevPayout(const storage::TransArgs &args, storage::TransOut &out) = 0;
    virtual int32_t DevCoinInCached(const storage::TransArgs &args, storage::TransOut &out) = 0;
    virtual int32_t DevMobilePayCached(const storage::TransArgs &args, storage::TransOut &out) = 0;
    // out: UnitPrice booked amount, BalanceInt balance count, SortThousands verification mark,
    // SortHundreds the flag of byte 43, SortUnitText balance kind.
    virtual int32_t DevGoodsSale(const storage::TransArgs &args, storage::TransOut &out) = 0;
    virtual int32_t Exec_sp_gate(const storage::GatePassArgs &args, storage::GatePassOut &out) = 0;
    virtual int32_t Exec_sp_gate_save(const storage::GatePassArgs &args, storage::GatePassOut &out) = 0;
    // Sets the device's PayPending / PayStatusKnown from the cloud's reply.
    virtual int32_t QueryOrderPayStatus(const core::OrderQueryRequest &request) = 0;
    virtual bool SaveDeviceLog(const std::string &previousCardNo, const std::string &cardNo, const std::string &note,
                               const std::string &readerNo, const std::string &readerSn) = 0;
    virtual std::string MapIdCardToCardNo(const std::string &cardText) = 0;
    // The order_no of the newest web_order row of order_type '3' for the device id text;
    // "000000000000000000000000" when there is none or the query fails.
    virtual std::string GetLastPosOrderNo(const std::string &deviceIdText) = 0;
};

class DmCommand4Bookings : public DmBookingForwards<ICommand4Bookings>
{
public:
    using DmBookingForwards::DmBookingForwards;
    std::string GetLastPosOrderNo(const std::string &deviceIdText) override;
};

struct Command4Hooks
{
    // ReportOrderResult(order number (may be empty), device id text, transaction number,
    // result code).
    std::function<void(const std::string &orderNo, const std::string &deviceIdText, int32_t transNo,
                       int32_t resultCode)>
        reportOrderResult;
    // The ticket service: ConsumeTicket and CheckTicket(ticket code, device id text, event
    // type 1 entry / 2 exit) give 0 when the ticket is good, negative otherwise; unset they
    // refuse (-2).
    std::function<int32_t(const std::string &ticketCode, const std::string &deviceId, int32_t eventType)> consumeTicket;
    std::function<int32_t(const std::string &ticketCode, const std::string &deviceId, int32_t eventType)> checkTicket;
    // ReportTicketUse(ticket key, device id text, allow times, left times, event type): the
    // device id is the one the ticket was consumed with, so the report names the same shop.
    std::function<bool(const std::string &ticketKey, const std::string &deviceId, int32_t allowTimes, int32_t leftTimes,
                       int32_t eventType)>
        reportTicketUse;
};

// The fixed test address of the receipt-print test reply.
inline constexpr const char *RECEIPT_TEST_QR_CODE = "http://hzn.example/receipt/test";
// Byte 42 when the member's picture is to be compared.
inline constexpr uint8_t PICTURE_CHECK_CODE = 3;

class Command4Service : private V2ServiceParts<ICommand4Bookings, Command4Hooks>
{
public:
    Command4Service(core::SharedTables &tables, FrameReplyBuffers &buffers, FrameSender &sender, DeviceChecks &checks,
                    const storage::SystemParamGlobals &params, ICommand4Bookings &bookings, Command4Hooks hooks = {});

    void setHooks(Command4Hooks hooks) { m_hooks = std::move(hooks); }

    bool DoFrame_04(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel);

    // The test option "清空存票存币RAM": sub-commands 2 and 4 answer success whatever the
    // booking gave. Off at start and never stored.
    bool chkClearRAM = false;

    // Goods slot readers of the card swipe: the name (characters 33..82 of GoodsCode), the
    // money price of list A and the coin price of list B; empty / 0 for a slot above 15. An
    // empty name advances the list's request counter (above 254 it becomes 2).
    std::string GetGoodsSlotText(int16_t slot, int32_t goodsSlot);
    double GetGoodsSlotPrice(int16_t slot, int32_t goodsSlot);
    double GetGoodsSlotPrice2(int16_t slot, int32_t goodsSlot);

private:
    // Booking inputs of sub-commands 0..4 and the card swipes.
    struct Inputs
    {
        std::string card;
        int32_t cardSn = 0;
        int32_t devSn = 0;
        int32_t memberId = 0;
        bool idCard = false; // the frame's card was an identity card (its mapping just before)
    };
    Inputs gather(const std::string &card, core::TMachRec &dev, bool repeat);
    storage::TransArgs transArgs(const Inputs &in, const core::TMachRec &dev, int16_t slot, bool repeat) const;
    storage::GatePassArgs gateArgs(const Inputs &in, const core::TMachRec &dev, int16_t slot, bool repeat) const;

    // v2_cmd04_coin.cpp
    bool DoFrame_04_00(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_04_01(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_04_02(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_04_03(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_04_04(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_04_05(const FrameQueue72 &record);
    bool DoFrame_04_07(const FrameQueue72 &record, int16_t slot);
    bool DoFrame_04_08(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_04_09(const FrameQueue72 &record, int16_t slot);
    // v2_cmd04_sale.cpp
    bool DoFrame_04_0A(const FrameQueue72 &record, int16_t slot);
    bool DoFrame_04_0B(const FrameQueue72 &record, int16_t slot, bool repeat);
    // v2_cmd04_gate.cpp
    bool DoFrame_04_0E(const FrameQueue72 &record, int16_t slot, bool repeat);
    // v2_cmd04_info.cpp
    bool DoFrame_04_0C(const FrameQueue72 &record);
    bool DoFrame_04_0D(const FrameQueue72 &record, int16_t slot);
    bool DoFrame_04_0F(const FrameQueue72 &record, int16_t slot);
    bool DoFrame_04_10(const FrameQueue72 &record, uint8_t sub, uint8_t channel);
    bool DoFrame_04_14(bool repeat);
    bool DoFrame_04_15();
    bool DoFrame_04_16(const FrameQueue72 &record, int16_t slot, uint8_t channel);
    bool DoFrame_04_18();
    bool DoFrame_04_1C(const FrameQueue72 &record, uint8_t channel);
    // v2_cmd04_member.cpp
    bool DoFrame_04_12(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_04_13(int16_t slot);
    bool DoFrame_04_17(const FrameQueue72 &record, int16_t slot);
    bool DoFrame_04_19(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_04_1A(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_04_1B(const FrameQueue72 &record, int16_t slot);

    // The configured device of a slot, or null (slot -1, a free slot, a serial mismatch).
    core::TMachRec *device(int16_t slot);
    int32_t langOf(int16_t slot);
    void reportOrder(const std::string &deviceIdText, int32_t transNo, int32_t resultCode);
    // A refusal: byte 28 and an 8-byte text at 29..36.
    void refuse(uint8_t result, const std::string &text);
    // Send_Frame_V2 of V2Reply on the frame's channel; with mark the send mark (record byte
    // 65) := 1 when byte 28 is not 0, else 0.
    void sendV2(bool mark = true);
    // A handler that answers nothing.
    void noAnswer() { m_replied = true; }

    // The frame being handled.
    int16_t m_slot = -1;
    bool m_repeat = false;
    uint8_t m_channel = 0;
    // Set once the frame is answered (or a handler answers nothing).
    bool m_replied = false;
};

// Installs DoFrame_04 of service as the handler of command 4; service must outlive dispatcher.
void registerCommand4Handlers(V2Dispatcher &dispatcher, Command4Service &service);

} // namespace devices
