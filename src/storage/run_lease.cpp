// TdmMySQLQY: the run lease (TakeRunLease, RenewRunLease, GetRunLeaseHolder,
// ReleaseRunLease). Window thread.
//
// Design note. One centre per shop database: the lease is the system_params row
// (param_name = slot 0's LeaseName, org_id = slot 0's OrgId) with the holder in
// value_string and the expiry in value_date; value_int 1, value_string2 the lease name
// again, Category "system". A lease is live while value_date lies after the server's
// NOW(); only the server's clock counts, so the centres' clocks may differ.
// - The holder is this running instance, not the computer: CtrlHostId + "#" + an id drawn
//   when the data module is made ("SHOP-PC#5c0f3e9a1b7d2264"). Two centres on one
//   computer are two holders; the refusal text shows the part before "#".
// - Take or renew is one INSERT ... ON DUPLICATE KEY UPDATE whose update applies only
//   when the row is free (holder or expiry NULL), expired, or ours; the expiry becomes
//   NOW() + 60 s at once, also for the first take. The row lock of that one statement
//   orders racing starts: exactly one of them takes a free lease.
//   The original checked and then wrote unconditionally in two statements (two centres
//   starting together both served) and made the first take expire at once.
// - The affected rows tell the outcome: 1 inserted, 2 taken or renewed, 0 unchanged:
//   refused, or renewed twice within one tick of the clock. A 0 is told apart by
//   reading the row: ours and live means renewed.
// - Release clears holder and expiry of the rows this instance holds, nobody else's.
// Renewal every 45 s keeps the lease live; a centre that stops renewing loses it
// 15 to 60 s later.
#include "storage/dm_mysql_qy.h"

#include <cstdio>
#include <random>

#include "core/log.h"
#include "core/shared_tables.h"

namespace storage {

namespace {

// The update condition repeats in each assignment, so that the outcome does not depend
// on whether the server sees earlier assignments of the same statement; value_date goes
// last because the condition reads it.
const std::string &takeLeaseStatement()
{
    static const std::string free =
        "(value_string IS NULL OR value_string = ? OR value_date IS NULL OR value_date <= NOW())";
    static const std::string statement =
        "INSERT INTO system_params (param_name, param_type, value_string, value_int, value_float, value_date, "
        "value_string2, Category, org_id, updated_at) "
        "VALUES (?, 'C', ?, 1, 0, NOW() + INTERVAL 60 SECOND, ?, 'system', ?, NOW()) "
        "ON DUPLICATE KEY UPDATE updated_at = IF(" +
        free + ", NOW(), updated_at), value_string = IF(" + free + ", ?, value_string), value_date = IF(" + free +
        ", NOW() + INTERVAL 60 SECOND, value_date)";
    return statement;
}

constexpr const char *LIVE_LEASE = "SELECT * FROM system_params WHERE param_name = ? AND org_id = ? "
                                   "AND value_date > NOW()";

constexpr const char *RELEASE_LEASE = "UPDATE system_params SET value_string = NULL, value_date = NULL, "
                                      "updated_at = NOW() WHERE param_name = ? AND org_id = ? AND value_string = ?";

constexpr char HOLDER_SEPARATOR = '#';

} // namespace

std::string TdmMySQLQY::newInstanceId()
{
    std::random_device random;
    const uint64_t id = (static_cast<uint64_t>(random()) << 32) ^ random();
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    return text;
}

std::string TdmMySQLQY::RunLeaseHolderId() const
{
    return m_tables.CtrlHostId + HOLDER_SEPARATOR + m_instanceId;
}

std::string TdmMySQLQY::leaseHolderHost(const std::string &holderId)
{
    return holderId.substr(0, holderId.find(HOLDER_SEPARATOR));
}

TdmMySQLQY::LeaseTake TdmMySQLQY::TakeRunLease(std::string &holder)
{
    holder.clear();
    const core::TShopConfig &shop = m_tables.ShopConfigTable[0];
    const std::string &name = shop.LeaseName;
    if (name.empty() || m_tables.CtrlHostId.empty()) {
        core::WriteLog(core::LogKind::Data, "RenewRunLease: no lease name or host name yet", true, true);
        return LeaseTake::Failed;
    }
    const std::string self = RunLeaseHolderId();
    try {
        DbQuery query(ConnMain);
        const uint64_t affected =
            query.exec(takeLeaseStatement(), {name, self, name, shop.OrgId, self, self, self, self});
        if (affected == 1 || affected == 2)
            return LeaseTake::Taken;
        const DbResult rows = query.open(LIVE_LEASE, {name, shop.OrgId});
        const std::string current = rows.empty() ? std::string() : rows[0]["value_string"].toText();
        if (!rows.empty() && current == self)
            return LeaseTake::Taken;
        if (rows.empty()) {
            core::WriteLog(core::LogKind::Data, "RenewRunLease: the run lease " + name + " was neither taken nor live",
                           true, true);
            return LeaseTake::Failed;
        }
        holder = leaseHolderHost(current);
        core::WriteLog(core::LogKind::Data, "RenewRunLease: the run lease " + name + " is held by [" + holder + "]",
                       true, true);
        return LeaseTake::Refused;
    } catch (const std::exception &e) {
        logDbError("RenewRunLease ", e.what());
        return LeaseTake::Failed;
    }
}

bool TdmMySQLQY::RenewRunLease()
{
    std::string holder;
    return TakeRunLease(holder) == LeaseTake::Taken;
}

bool TdmMySQLQY::GetRunLeaseHolder(std::string &holder)
{
    holder.clear();
    const core::TShopConfig &shop = m_tables.ShopConfigTable[0];
    const DbResult rows = OpenSQL(LIVE_LEASE, {shop.LeaseName, shop.OrgId});
    if (rows.empty())
        return false;
    holder = leaseHolderHost(rows[0]["value_string"].toText());
    return true;
}

void TdmMySQLQY::ReleaseRunLease()
{
    if (m_tables.CtrlHostId.empty())
        return;
    const std::string self = RunLeaseHolderId();
    for (int slot = 0; slot < core::SHOP_SLOTS_USED; ++slot) {
        const core::TShopConfig &shop = m_tables.ShopConfigTable[static_cast<size_t>(slot)];
        if (shop.OrgId > 0)
            ExecSQL(RELEASE_LEASE, {shop.LeaseName, shop.OrgId, self});
    }
}

} // namespace storage
