// V2ServiceParts and DmBookingForwards, instantiated for commands 3 and 4.
#include "devices/v2_service_parts.h"

#include "devices/v2_cmd03_transactions.h"
#include "devices/v2_cmd04_service.h"
#include "storage/dm_mysql_qy.h"

namespace devices {

// Holds the shared base of the command 3 and command 4 services and the adapter that hands their
// bookings to the data module. A service calls its bookings interface, and DmBookingForwards
// passes each call on to the same-named method of TdmMySQLQY. Because the template bodies stand in
// this source file, other files can use them only for the types instantiated at its end.
template <typename Bookings, typename Hooks>
V2ServiceParts<Bookings, Hooks>::V2ServiceParts(core::SharedTables &tables, FrameReplyBuffers &buffers,
                                                FrameSender &sender, DeviceChecks &checks,
                                                const storage::SystemParamGlobals &params, Bookings &bookings,
                                                Hooks hooks)
    : m_tables(tables)
    , m_buffers(buffers)
    , m_sender(sender)
    , m_checks(checks)
    , m_params(params)
    , m_bookings(bookings)
    , m_hooks(std::move(hooks))
{
}

template <typename Bookings, typename Hooks> core::TMachRec *V2ServiceParts<Bookings, Hooks>::slotRecord(int16_t slot)
{
    // Slot 0 is refused along with -1, and the upper bound is the table size: with 2000 entries,
    // 1999 is the last slot accepted. Only the range is tested, so a free slot still gives a
    // record, and the lock is left to the caller.
    if (slot < 1 || slot >= static_cast<int32_t>(m_tables.MachTable.size()))
        return nullptr;
    return &m_tables.MachTable[static_cast<size_t>(slot)];
}

template <typename Interface> DmBookingForwards<Interface>::DmBookingForwards(storage::TdmMySQLQY &dm) : m_dm(dm) {}

template <typename Interface> int32_t DmBookingForwards<Interface>::DevGateCoin(const storage::TransArgs &args)
{
    // The result code passes through unchanged, here and in the forwards below, so the service
    // itself must tell a refusal from a missing answer. ICommand4Bookings does not declare this
    // call or DevPrizeOut.
    return m_dm.DevGateCoin(args);
}
template <typename Interface> int32_t DmBookingForwards<Interface>::DevPrizeOut(const storage::TransArgs &args)
{
    return m_dm.DevPrizeOut(args);
}
template <typename Interface>
int32_t DmBookingForwards<Interface>::DevCoinExchange(const storage::TransArgs &args, storage::TransOut &out)
{
    // The caller's out object is handed on as it is, with no reset here, so the caller should
    // start with a fresh one.
    return m_dm.DevCoinExchange(args, out);
}
template <typename Interface>
int32_t DmBookingForwards<Interface>::DevCoinExchangeDiff(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevCoinExchangeDiff(args, out);
}
template <typename Interface>
int32_t DmBookingForwards<Interface>::DevCoinOut(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevCoinOut(args, out);
}
template <typename Interface>
int32_t DmBookingForwards<Interface>::DevPayout(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevPayout(args, out);
}
template <typename Interface>
int32_t DmBookingForwards<Interface>::DevCoinInCached(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevCoinInCached(args, out);
}
template <typename Interface>
int32_t DmBookingForwards<Interface>::DevMobilePayCached(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevMobilePayCached(args, out);
}
template <typename Interface>
int32_t DmBookingForwards<Interface>::DevGoodsSale(const storage::TransArgs &args, storage::TransOut &out)
{
    return m_dm.DevGoodsSale(args, out);
}
template <typename Interface>
int32_t DmBookingForwards<Interface>::Exec_sp_gate(const storage::GatePassArgs &args, storage::GatePassOut &out)
{
    // Gate passes have their own argument and result types, so TransArgs can't be passed here by
    // mistake.
    return m_dm.Exec_sp_gate(args, out);
}
template <typename Interface>
int32_t DmBookingForwards<Interface>::Exec_sp_gate_save(const storage::GatePassArgs &args, storage::GatePassOut &out)
{
    return m_dm.Exec_sp_gate_save(args, out);
}
template <typename Interface>
int32_t DmBookingForwards<Interface>::QueryOrderPayStatus(const core::OrderQueryRequest &request)
{
    // The return value is only a code; the payment state itself reaches the caller through the
    // device's PayPending and PayStatusKnown.
    return m_dm.QueryOrderPayStatus(request);
}
template <typename Interface>
bool DmBookingForwards<Interface>::SaveDeviceLog(const std::string &previousCardNo, const std::string &cardNo,
                                                 const std::string &note, const std::string &readerNo,
                                                 const std::string &readerSn)
{
    // All five arguments are strings, so the compiler would not notice a swap; the previous card
    // comes before the current one.
    return m_dm.SaveDeviceLog(previousCardNo, cardNo, note, readerNo, readerSn);
}
template <typename Interface> std::string DmBookingForwards<Interface>::MapIdCardToCardNo(const std::string &cardText)
{
    return m_dm.MapIdCardToCardNo(cardText);
}

// These lines must follow the definitions above, since an explicit instantiation covers only
// members already defined at that point. A service for a further command needs its own pair here,
// or the link fails.
template class V2ServiceParts<ICommand3Bookings, Command3Hooks>;
template class V2ServiceParts<ICommand4Bookings, Command4Hooks>;
template class DmBookingForwards<ICommand3Bookings>;
template class DmBookingForwards<ICommand4Bookings>;

} // namespace devices
