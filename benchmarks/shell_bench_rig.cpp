// The shell benchmarks' in-memory data module, hand tick source and device load.
#include "shell_bench_rig.h"

#include <cstdio>

#include "core/mach_table.h"

namespace benchrig {

void MemoryDataModule::OpenConnections()
{
    m_connected = true;
}
void MemoryDataModule::CloseConnections()
{
    m_connected = false;
}
bool MemoryDataModule::DbConnected() const
{
    return m_connected;
}
int32_t MemoryDataModule::LogErrorCount() const
{
    return 0;
}
void MemoryDataModule::ResetLogErrorCount() {}
// Hands back the caller's own default, so each setting reads as if it had never been stored.
int32_t MemoryDataModule::GetShopParamInt(int32_t, const std::string &, int32_t defaultValue)
{
    return defaultValue;
}
// The default is ignored, unlike in GetShopParamInt: the result is 0.0 until a date has been set.
double MemoryDataModule::GetShopParamDate(int32_t, const std::string &, double)
{
    return m_busyDate;
}
bool MemoryDataModule::SetShopParamInt(int32_t, const std::string &, int32_t)
{
    return true;
}
bool MemoryDataModule::SetShopParamFloat(int32_t, const std::string &, double)
{
    return true;
}
bool MemoryDataModule::SetShopParamStr(int32_t, const std::string &, const std::string &)
{
    return true;
}
// One field serves all shops and keys, so a date stored under one key is read back under any
// other.
bool MemoryDataModule::SetShopParamDate(int32_t, const std::string &, double dateTime)
{
    m_busyDate = dateTime;
    return true;
}
shell::CardKeyTexts MemoryDataModule::GetCardKeysFromDB(int32_t)
{
    return {};
}
bool MemoryDataModule::GetRunLeaseHolder(std::string &)
{
    return false;
}
bool MemoryDataModule::RenewRunLease()
{
    return true;
}
void MemoryDataModule::ReleaseRunLease() {}
void MemoryDataModule::LoadSystemParams() {}
bool MemoryDataModule::LoadMqSettings(int32_t)
{
    return true;
}
int32_t MemoryDataModule::SaveMqSettings(int32_t)
{
    return 1;
}
uint8_t MemoryDataModule::MqParamError() const
{
    return 0;
}
void MemoryDataModule::setMqParamError(uint8_t) {}
std::string MemoryDataModule::MqQueueShop() const
{
    return "SHOP_QUEUE";
}
// Gives out the member itself, so changes made through the reference persist and it is valid only
// while this module lives.
storage::SystemParamGlobals &MemoryDataModule::SysParams()
{
    return m_params;
}

void HandTickSource::setHandler(std::function<void()> handler)
{
    m_handler = std::move(handler);
}
// The interval is dropped; only tick() makes time pass.
void HandTickSource::start(int)
{
    m_active = true;
}
void HandTickSource::stop()
{
    m_active = false;
}
bool HandTickSource::isActive() const
{
    return m_active;
}
// Does not look at m_active, so it fires even after stop(). A handler must be set first, or the
// empty std::function throws.
void HandTickSource::tick()
{
    m_handler();
}

void loadDevices(core::SharedTables &tables)
{
    for (int i = 0; i < BENCH_DEVICES; ++i) {
        core::TMachRec &rec = tables.MachTable[static_cast<size_t>(core::FIRST_DEVICE_SLOT + i)];
        char shortNo[8];
        std::snprintf(shortNo, sizeof shortNo, "%04d", i + 1);
        rec.ReaderNo = shortNo;
        rec.ShortNoText = shortNo;
        rec.ReaderName = "机台" + std::to_string(i + 1);
        // Serials follow the index, so they are unique: i = 998 gives 0x620003E6.
        rec.Sn = 0x62000000u + static_cast<uint32_t>(i);
        // Indexes 0, 10, 20 and so on to 990 get kind "1", which makes 100 of the 999 devices.
        rec.KindCode = i % 10 == 0 ? "1" : "0";
        rec.Channel = i % 2 == 0 ? 9 : 10;
        rec.Age = i % 150;
    }
    // One past the last filled slot, so it exceeds BENCH_DEVICES by the slots that lie before the
    // first device.
    tables.DeviceCount = core::FIRST_DEVICE_SLOT + BENCH_DEVICES;
}

} // namespace benchrig
