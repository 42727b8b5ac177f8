// What the shell benchmarks (scheduler_tick_bench, operator_ui_bench) run on: a data module
// that answers from memory, a tick source stepped by hand and the device table loaded with
// BENCH_DEVICES devices.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/shared_tables.h"
#include "shell/centre_services.h"
#include "shell/tick_source.h"
#include "storage/system_params.h"

namespace benchrig {

inline constexpr int BENCH_DEVICES = 999;

// The data module's answers from memory: connected, no errors, usable queue settings.
class MemoryDataModule : public shell::IDataModule
{
public:
    void OpenConnections() override;
    void CloseConnections() override;
    bool DbConnected() const override;
    int32_t LogErrorCount() const override;
    void ResetLogErrorCount() override;
    int32_t GetShopParamInt(int32_t, const std::string &, int32_t defaultValue) override;
    double GetShopParamDate(int32_t, const std::string &, double) override;
    bool SetShopParamInt(int32_t, const std::string &, int32_t) override;
    bool SetShopParamFloat(int32_t, const std::string &, double) override;
    bool SetShopParamStr(int32_t, const std::string &, const std::string &) override;
    bool SetShopParamDate(int32_t, const std::string &, double dateTime) override;
    shell::CardKeyTexts GetCardKeysFromDB(int32_t) override;
    bool GetRunLeaseHolder(std::string &) override;
    bool RenewRunLease() override;
    void ReleaseRunLease() override;
    void LoadSystemParams() override;
    bool LoadMqSettings(int32_t) override;
    int32_t SaveMqSettings(int32_t) override;
    uint8_t MqParamError() const override;
    void setMqParamError(uint8_t) override;
    std::string MqQueueShop() const override;
    storage::SystemParamGlobals &SysParams() override;

private:
    bool m_connected = true;
    double m_busyDate = 0.0;
    storage::SystemParamGlobals m_params;
};

// A tick source that ticks when tick() is called.
class HandTickSource : public shell::ITickSource
{
public:
    void setHandler(std::function<void()> handler) override;
    void start(int) override;
    void stop() override;
    bool isActive() const override;
    void tick();

private:
    std::function<void()> m_handler;
    bool m_active = true;
};

// BENCH_DEVICES devices from the first device slot on: numbers "0001".., names "机台1"..,
// every tenth a kind-1 device, MQTT and GPRS in turn, ages 0..149.
void loadDevices(core::SharedTables &tables);

} // namespace benchrig
