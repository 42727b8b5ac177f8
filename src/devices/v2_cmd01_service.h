// Command 1, the device service channel (DoFrame_01): sign-on, meter report, gift parameters,
// device and shop texts, goods list B, balance names, web addresses and pay switches.
// Given names: DoFrame_01, DB_DeviceSaveMeter (through IDeviceMeterStore), LogMeterChange.
// The QR image pieces (2..43, 51, 52) and the firmware offer and blocks (241, 242) go to hooks.
// Window thread only; device fields are written under SharedTables::dataLock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/shared_tables.h"
#include "devices/device_checks.h"
#include "devices/device_service_state.h"
#include "devices/frame_record.h"
#include "devices/frame_reply.h"
#include "devices/frame_send.h"
#include "devices/v2_dispatch.h"
#include "storage/system_params.h"

namespace storage {
class TdmMySQLQY;
}

namespace devices {

// The meter store of a meter report (table devices_info_reader).
class IDeviceMeterStore
{
public:
    virtual ~IDeviceMeterStore() = default;
    // Meters in the order prevOut4, prevOut3, prevIn2, prevIn1, new4, new3, new2, new1.
    virtual void DB_DeviceSaveMeter(const std::string &readerNo, const std::string &ctrlType, int32_t unused,
                                    const std::string &simText, const std::string &locationText, int32_t prevEOut,
                                    int32_t prevRealOut, int32_t prevECoinIn, int32_t prevRealCoinIn, int32_t newEOut,
                                    int32_t newRealOut, int32_t newECoinIn, int32_t newRealCoinIn, uint32_t serial) = 0;
};

// The meter store of the data module (TdmMySQLQY::DB_DeviceSaveMeter); LogMeterChange for
// each meter that changed once the meters were written.
class DmDeviceMeterStore : public IDeviceMeterStore
{
public:
    explicit DmDeviceMeterStore(storage::TdmMySQLQY &dm) : m_dm(dm) {}
    void DB_DeviceSaveMeter(const std::string &readerNo, const std::string &ctrlType, int32_t unused,
                            const std::string &simText, const std::string &locationText, int32_t prevEOut,
                            int32_t prevRealOut, int32_t prevECoinIn, int32_t prevRealCoinIn, int32_t newEOut,
                            int32_t newRealOut, int32_t newECoinIn, int32_t newRealCoinIn, uint32_t serial) override;

private:
    storage::TdmMySQLQY &m_dm;
};

struct Command1Hooks
{
    // TFMqttServer.SubscribeDevQueue(OrgId, DeviceId).
    std::function<void(int32_t orgId, int32_t deviceId)> subscribeDevQueue;
    // Sub-commands 2..43, 51, 52 and 241: fill V2Reply bytes 28..59 (the reply is then sent here).
    std::function<void(const FrameQueue72 &record, uint8_t sub, int16_t slot)> qrOrFirmware;
    // Sub-command 242: sends its own Frame_QY.
    std::function<void(const FrameQueue72 &record, int16_t slot, uint8_t channel)> firmwareBlock;
    StatusMessageFn showMessage;
    // The sign-on offers the QR image download (bytes 54..55) only when a service answers
    // its piece requests: the QR image service sets this with qrOrFirmware.
    bool qrImagesServed = false;
};

// Always 1.
int32_t LogMeterChange(const std::string &readerNo, uint32_t serial, int32_t unused, int32_t value, int32_t kind);

class Command1Service
{
public:
    Command1Service(core::SharedTables &tables, FrameReplyBuffers &buffers, FrameSender &sender, DeviceChecks &checks,
                    const storage::SystemParamGlobals &params, IDeviceMeterStore &meters, DeviceServiceState &state,
                    Command1Hooks hooks = {});

    bool DoFrame_01(const FrameQueue72 &record, uint8_t sub, int16_t slot, bool repeat, uint8_t channel);

private:
    bool signOn(const FrameQueue72 &record, int16_t slot);
    void meterReport(const FrameQueue72 &record, core::TMachRec &dev, uint8_t channel);
    void giftParams(core::TMachRec &dev);
    void deviceTexts(const FrameQueue72 &record, uint8_t sub, const core::TMachRec &dev);
    void goodsEntry(uint8_t index, const core::TMachRec &dev);
    void balanceNames(uint8_t group, const core::TMachRec &dev);
    void shopTexts(const core::TMachRec &dev);
    void urlHalf(std::string text, bool second, bool keepPlaceholder);

    core::SharedTables &m_tables;
    FrameReplyBuffers &m_buffers;
    FrameSender &m_sender;
    DeviceChecks &m_checks;
    const storage::SystemParamGlobals &m_params;
    IDeviceMeterStore &m_meters;
    DeviceServiceState &m_state;
    Command1Hooks m_hooks;
};

// Installs DoFrame_01 of service as the handler of command 1; service must outlive dispatcher.
void registerCommand1Handlers(V2Dispatcher &dispatcher, Command1Service &service);

} // namespace devices
