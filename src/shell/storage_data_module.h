// StorageDataModule: IDataModule over the data module storage::TdmMySQLQY.
// Window thread, like the data module's shared connections.
#pragma once

#include "shell/centre_services.h"

namespace storage {
// A forward declaration is enough, as only references to the module appear below; users of this
// header do not pull in the storage header.
class TdmMySQLQY;
}

namespace shell {

// Keeps no state besides the reference. Most calls pass straight through; the lease calls also
// turn errors and enum values into the interface's terms, and setUseCacheServer updates a second
// copy of the flag.
class StorageDataModule : public IDataModule
{
public:
    explicit StorageDataModule(storage::TdmMySQLQY &module);

    void OpenConnections() override;
    void CloseConnections() override;
    bool DbConnected() const override;
    int32_t LogErrorCount() const override;
    void ResetLogErrorCount() override;

    int32_t GetShopParamInt(int32_t slot, const std::string &name, int32_t defaultValue) override;
    double GetShopParamDate(int32_t slot, const std::string &name, double defaultValue) override;
    bool SetShopParamInt(int32_t slot, const std::string &name, int32_t value) override;
    bool SetShopParamFloat(int32_t slot, const std::string &name, double value) override;
    bool SetShopParamStr(int32_t slot, const std::string &name, const std::string &value) override;
    bool SetShopParamDate(int32_t slot, const std::string &name, double dateTime) override;

    CardKeyTexts GetCardKeysFromDB(int32_t slot) override;

    // On an exception in the module the result is false and holder is empty.
    bool GetRunLeaseHolder(std::string &holder) override;
    bool RenewRunLease() override;
    LeaseTake TakeRunLease(std::string &holder) override;
    void ReleaseRunLease() override;

    void LoadSystemParams() override;
    bool LoadMqSettings(int32_t slot) override;
    int32_t SaveMqSettings(int32_t slot) override;
    uint8_t MqParamError() const override;
    void setMqParamError(uint8_t value) override;
    std::string MqQueueShop() const override;
    storage::SystemParamGlobals &SysParams() override;
    void setUseCacheServer(uint8_t on) override;

    // Gives access to the module itself, for callers that need more than IDataModule offers.
    storage::TdmMySQLQY &module() { return m_module; }

private:
    // Not owned: whoever creates the module must keep it alive longer than this object.
    storage::TdmMySQLQY &m_module;
};

} // namespace shell
