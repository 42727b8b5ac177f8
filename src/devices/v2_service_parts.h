// What the V2 command services (Command3Service, Command4Service) share: V2ServiceParts, the
// tables, reply buffers, sender, device checks, parameters, bookings and hooks a service works
// with and the device record of a slot; and DmBookingForwards, the data module's bookings
// (TdmMySQLQY) behind a service's booking interface.
// Both are instantiated for the two services in v2_service_parts.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "core/shared_tables.h"
#include "devices/device_checks.h"
#include "devices/frame_reply.h"
#include "devices/frame_send.h"
#include "storage/device_transactions.h"
#include "storage/system_params.h"

namespace core {
struct OrderQueryRequest;
}

namespace storage {
class TdmMySQLQY;
}

namespace devices {

template <typename Bookings, typename Hooks> class V2ServiceParts
{
protected:
    V2ServiceParts(core::SharedTables &tables, FrameReplyBuffers &buffers, FrameSender &sender, DeviceChecks &checks,
                   const storage::SystemParamGlobals &params, Bookings &bookings, Hooks hooks);

    // The record of slot in the device table, or null for a slot outside it (-1 among them).
    core::TMachRec *slotRecord(int16_t slot);

    core::SharedTables &m_tables;
    FrameReplyBuffers &m_buffers;
    FrameSender &m_sender;
    DeviceChecks &m_checks;
    const storage::SystemParamGlobals &m_params;
    Bookings &m_bookings;
    Hooks m_hooks;
};

// Each forward calls the data module's booking of the same name. A forward that the interface
// declares overrides it; the others are there for the other service's interface.
template <typename Interface> class DmBookingForwards : public Interface
{
public:
    explicit DmBookingForwards(storage::TdmMySQLQY &dm);

    int32_t DevGateCoin(const storage::TransArgs &args);
    int32_t DevPrizeOut(const storage::TransArgs &args);
    int32_t DevCoinExchange(const storage::TransArgs &args, storage::TransOut &out);
    int32_t DevCoinExchangeDiff(const storage::TransArgs &args, storage::TransOut &out);
    int32_t DevCoinOut(const storage::TransArgs &args, storage::TransOut &out);
    int32_t DevPayout(const storage::TransArgs &args, storage::TransOut &out);
    int32_t DevCoinInCached(const storage::TransArgs &args, storage::TransOut &out);
    int32_t DevMobilePayCached(const storage::TransArgs &args, storage::TransOut &out);
    int32_t DevGoodsSale(const storage::TransArgs &args, storage::TransOut &out);
    int32_t Exec_sp_gate(const storage::GatePassArgs &args, storage::GatePassOut &out);
    int32_t Exec_sp_gate_save(const storage::GatePassArgs &args, storage::GatePassOut &out);
    int32_t QueryOrderPayStatus(const core::OrderQueryRequest &request);
    bool SaveDeviceLog(const std::string &previousCardNo, const std::string &cardNo, const std::string &note,
                       const std::string &readerNo, const std::string &readerSn);
    std::string MapIdCardToCardNo(const std::string &cardText);

protected:
    storage::TdmMySQLQY &m_dm;
};

} // namespace devices
