// Command 3, the transactions of card readers on game machines and gates (DoFrame_03 and its
// sub-command handlers DoFrame_03_00 .. DoFrame_03_0D), booked through ICommand3Bookings
// (DmCommand3Bookings forwards to the data module TdmMySQLQY).
// Window thread only; device fields are written under SharedTables::dataLock.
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

namespace core {
class ICloudHttp;
}

namespace devices {

// The bookings of command 3: 0 or more success, negative the cloud's refusal, -100 no answer.
class ICommand3Bookings
{
public:
    virtual ~ICommand3Bookings() = default;
    virtual int32_t DevGateCoin(const storage::TransArgs &args) = 0;
    // out: CoinQty1 balance, CoinQty2 second balance, PTicketQty remaining value,
    // BalanceSortText mode, LessCoin pulses.
    virtual int32_t DevCoinInCached(const storage::TransArgs &args, storage::TransOut &out) = 0;
    // out: CoinQty1 balance, PTicketQty the second amount.
    virtual int32_t DevCoinOut(const storage::TransArgs &args, storage::TransOut &out) = 0;
    virtual int32_t DevPayout(const storage::TransArgs &args, storage::TransOut &out) = 0;
    virtual int32_t DevPrizeOut(const storage::TransArgs &args) = 0;
    // out: CoinQty1 balance, CoinQty2 second balance, TicketQty remaining value,
    // BalanceSortText mode, ReplyText the JSON with "v_ticket_name" and "sReturnMsg".
    virtual int32_t Exec_sp_gate(const storage::GatePassArgs &args, storage::GatePassOut &out) = 0;
    virtual bool SaveDeviceLog(const std::string &previousCardNo, const std::string &cardNo, const std::string &note,
                               const std::string &readerNo, const std::string &readerSn) = 0;
    virtual std::string MapIdCardToCardNo(const std::string &cardText) = 0;
};

class DmCommand3Bookings : public DmBookingForwards<ICommand3Bookings>
{
public:
    using DmBookingForwards::DmBookingForwards;
    // Queued with the other taps of the pump pass (written by FlushDeviceLogs after it).
    bool SaveDeviceLog(const std::string &previousCardNo, const std::string &cardNo, const std::string &note,
                       const std::string &readerNo, const std::string &readerSn) override;
};

struct Command3Hooks
{
    // ReportOrderResult(order number (may be empty), device serial text, transaction number,
    // the device's result code); sub-commands 7, 8 and 9 report result code 0.
    std::function<void(const std::string &orderNo, const std::string &deviceIdText, int32_t transNo,
                       int32_t resultCode)>
        reportOrderResult;
    // The input report to the cloud: slot and the "dev_interface" JSON members in order.
    std::function<void(int16_t slot, const std::string &json)> reportInputs;
    // PushCtrlFrame_V2(slot, device id text, the 16 OutBytes).
    std::function<void(int16_t slot, const std::string &deviceIdText, const core::ByteList16 &outBytes)> pushCtrlFrame;
};

class Command3Service : private V2ServiceParts<ICommand3Bookings, Command3Hooks>
{
public:
    Command3Service(core::SharedTables &tables, FrameReplyBuffers &buffers, FrameSender &sender, DeviceChecks &checks,
                    const storage::SystemParamGlobals &params, ICommand3Bookings &bookings, Command3Hooks hooks = {});

    bool DoFrame_03(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel);

private:
    bool DoFrame_03_00(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_03_01(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_03_02(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_03_03(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_03_04(const FrameQueue72 &record, int16_t slot, bool repeat, bool payout);
    bool DoFrame_03_05(const FrameQueue72 &record, int16_t slot, bool repeat);
    bool DoFrame_03_07(const FrameQueue72 &record, uint8_t sub, int16_t slot);
    bool DoFrame_03_0D(const FrameQueue72 &record, int16_t slot, bool repeat);

    core::TMachRec *device(int16_t slot) { return slotRecord(slot); }
    void saveFail(int32_t lang);
    void send(int16_t slot, bool repeat, uint8_t channel);
};

// The input report of sub-command 13 to the cloud (Command3Hooks::reportInputs of the running
// centre): DevCtrlRequest "dev_interface" with json for the shop slot of the device in slot.
// The reply's s and m are read and not used; a device or shop slot outside its table posts
// nothing. Never throws (a failure is logged).
void ReportInputsToCloud(core::SharedTables &tables, core::ICloudHttp &http, const std::string &cloudApiHost,
                         int16_t slot, const std::string &json);

// Installs DoFrame_03 of service as the handler of command 3; service must outlive dispatcher.
void registerCommand3Handlers(V2Dispatcher &dispatcher, Command3Service &service);

} // namespace devices
