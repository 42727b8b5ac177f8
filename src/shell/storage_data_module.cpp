// StorageDataModule: the forwards to storage::TdmMySQLQY.
#include "shell/storage_data_module.h"

#include <exception>
#include <mutex>

#include "core/log.h"
#include "core/shared_tables.h"
#include "storage/dm_mysql_qy.h"

namespace shell {

// Keeps a reference only, so the module must outlive this object. Nothing is connected here; that
// waits for OpenConnections.
StorageDataModule::StorageDataModule(storage::TdmMySQLQY &module) : m_module(module) {}

void StorageDataModule::OpenConnections()
{
    m_module.OpenConnections();
}

void StorageDataModule::CloseConnections()
{
    m_module.CloseConnections();
}

bool StorageDataModule::DbConnected() const
{
    return m_module.DbConnected();
}

int32_t StorageDataModule::LogErrorCount() const
{
    return m_module.LogErrorCount.load();
}

void StorageDataModule::ResetLogErrorCount()
{
    m_module.LogErrorCount = 0;
}

int32_t StorageDataModule::GetShopParamInt(int32_t slot, const std::string &name, int32_t defaultValue)
{
    return m_module.GetSystemParamInt(slot, false, name, defaultValue);
}

double StorageDataModule::GetShopParamDate(int32_t slot, const std::string &name, double defaultValue)
{
    return m_module.GetSystemParamDate(slot, false, name, defaultValue);
}

bool StorageDataModule::SetShopParamInt(int32_t slot, const std::string &name, int32_t value)
{
    return m_module.SetSystemParamInt(slot, false, name, value);
}

bool StorageDataModule::SetShopParamFloat(int32_t slot, const std::string &name, double value)
{
    return m_module.SetSystemParamFloat(slot, false, name, value);
}

bool StorageDataModule::SetShopParamStr(int32_t slot, const std::string &name, const std::string &value)
{
    return m_module.SetSystemParamStr(slot, false, name, value);
}

// The counterpart of GetShopParamDate: the module's writer for a date is SetSystemParamQY, and the
// date and time travel as one double.
bool StorageDataModule::SetShopParamDate(int32_t slot, const std::string &name, double dateTime)
{
    return m_module.SetSystemParamQY(slot, false, name, dateTime);
}

CardKeyTexts StorageDataModule::GetCardKeysFromDB(int32_t slot)
{
    // The module fills the six fields in place, so their order in the call must match its
    // parameter list.
    CardKeyTexts keys;
    // The card key is the league card password (characters 9..20 of CustomerCreditKey),
    // not the factory initial key.
    m_module.GetCardKeysFromDB(slot, keys.setupCrc, keys.checkCrc, keys.initKey, keys.cardKey, keys.readKey,
                               keys.marker);
    return keys;
}

// False has two sources: the module's own answer, or an exception caught here. Callers that must
// tell them apart have only the log line to go by.
bool StorageDataModule::GetRunLeaseHolder(std::string &holder)
{
    try {
        return m_module.GetRunLeaseHolder(holder);
    } catch (const std::exception &e) {
        // Unreadable: the start goes on, and taking the lease still refuses a live one.
        core::WriteLog(core::LogKind::Data, std::string("GetRunLeaseHolder ") + e.what(), true, true);
        // The call may have written to holder before it threw, so it is emptied to keep a
        // half-read name from the caller.
        holder.clear();
        return false;
    }
}

bool StorageDataModule::RenewRunLease()
{
    return m_module.RenewRunLease();
}

// Translates the module's LeaseTake into the interface's enum of the same name, so callers need
// not know the storage type. Exceptions are not caught here, unlike in GetRunLeaseHolder.
IDataModule::LeaseTake StorageDataModule::TakeRunLease(std::string &holder)
{
    switch (m_module.TakeRunLease(holder)) {
    case storage::TdmMySQLQY::LeaseTake::Taken:
        return LeaseTake::Taken;
    case storage::TdmMySQLQY::LeaseTake::Refused:
        return LeaseTake::Refused;
    // Failed leaves the switch and shares the final return, so a value outside the three cases
    // also counts as Failed and never as a lease held.
    case storage::TdmMySQLQY::LeaseTake::Failed:
        break;
    }
    return LeaseTake::Failed;
}

void StorageDataModule::ReleaseRunLease()
{
    m_module.ReleaseRunLease();
}

void StorageDataModule::LoadSystemParams()
{
    m_module.LoadSystemParams();
}

bool StorageDataModule::LoadMqSettings(int32_t slot)
{
    return m_module.LoadMqSettings(slot);
}

int32_t StorageDataModule::SaveMqSettings(int32_t slot)
{
    return m_module.SaveMqSettings(slot);
}

uint8_t StorageDataModule::MqParamError() const
{
    return m_module.MqParamError;
}

void StorageDataModule::setMqParamError(uint8_t value)
{
    m_module.MqParamError = value;
}

std::string StorageDataModule::MqQueueShop() const
{
    return m_module.MqSettings.QueueShop;
}

// Hands out the live parameters, not a copy. Change UseCacheServer through setUseCacheServer
// instead, because a write through this reference does not reach the member cache.
storage::SystemParamGlobals &StorageDataModule::SysParams()
{
    return m_module.SysParams;
}

// The base version sets the parameter alone, which suits an implementation without a member cache;
// StorageDataModule overrides it.
void IDataModule::setUseCacheServer(uint8_t on)
{
    SysParams().UseCacheServer = on;
}

// The flag lives in two places, the system parameters and the shared MemberCache, and both must be
// set together or they would disagree.
void StorageDataModule::setUseCacheServer(uint8_t on)
{
    m_module.SysParams.UseCacheServer = on;
    // MemberCache belongs to the shared tables, so its copy is written under dataLock, which is
    // held until the method returns.
    std::lock_guard<core::DataLock> guard(m_module.tables().dataLock);
    m_module.tables().MemberCache.UseCacheServer = on;
}

} // namespace shell
