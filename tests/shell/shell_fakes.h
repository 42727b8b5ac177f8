// Fakes for the shell's tests: FakeDataModule (IDataModule recording every call into a
// shared call log), ManualTickSource (ITickSource that the test ticks), LogCapture (lines of
// the log service), recordHooks (every service hook appends its call to the log), the one
// QApplication of the test process (offscreen) and the Application options over the fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "shell/application.h"
#include "shell/centre_services.h"
#include "shell/tick_source.h"
#include "storage/system_params.h"

class QApplication;

namespace shelltest {

using CallLog = std::vector<std::string>;

class FakeDataModule : public shell::IDataModule
{
public:
    explicit FakeDataModule(CallLog &log) : m_log(log) {}

    // Behaviour.
    bool connected = false;
    bool connectSucceeds = true;
    int32_t logErrors = 0;
    uint8_t mqParamError = 1;
    std::string leaseHolder; // live lease holder; empty: no live lease
    std::string ownHost;     // the holder RenewRunLease writes
    bool renewSucceeds = true;
    std::map<std::string, int32_t> intParams;
    std::map<std::string, double> dateParams;
    std::map<int32_t, shell::CardKeyTexts> cardKeys;
    std::string queueShop = "ORG3_SHOP_QUEUE";
    storage::SystemParamGlobals params;

    // Written parameters: "name=value".
    std::vector<std::string> writes;
    int renewCount = 0;

    void OpenConnections() override
    {
        m_log.push_back("OpenConnections");
        connected = connectSucceeds;
    }
    void CloseConnections() override
    {
        m_log.push_back("CloseConnections");
        connected = false;
    }
    bool DbConnected() const override { return connected; }
    int32_t LogErrorCount() const override { return logErrors; }
    void ResetLogErrorCount() override
    {
        m_log.push_back("ResetLogErrorCount");
        logErrors = 0;
    }
    int32_t GetShopParamInt(int32_t slot, const std::string &name, int32_t defaultValue) override
    {
        m_log.push_back("GetShopParamInt " + std::to_string(slot) + " " + name);
        const auto found = intParams.find(name);
        return found == intParams.end() ? defaultValue : found->second;
    }
    double GetShopParamDate(int32_t slot, const std::string &name, double defaultValue) override
    {
        m_log.push_back("GetShopParamDate " + std::to_string(slot) + " " + name);
        const auto found = dateParams.find(name);
        return found == dateParams.end() ? defaultValue : found->second;
    }
    bool SetShopParamInt(int32_t slot, const std::string &name, int32_t value) override
    {
        return write(slot, name, std::to_string(value));
    }
    bool SetShopParamFloat(int32_t slot, const std::string &name, double value) override
    {
        return write(slot, name, std::to_string(value));
    }
    bool SetShopParamStr(int32_t slot, const std::string &name, const std::string &value) override
    {
        return write(slot, name, value);
    }
    bool SetShopParamDate(int32_t slot, const std::string &name, double dateTime) override
    {
        dateParams[name] = dateTime;
        return write(slot, name, std::to_string(dateTime));
    }
    shell::CardKeyTexts GetCardKeysFromDB(int32_t slot) override
    {
        m_log.push_back("GetCardKeysFromDB " + std::to_string(slot));
        return cardKeys[slot];
    }
    bool GetRunLeaseHolder(std::string &holder) override
    {
        m_log.push_back("GetRunLeaseHolder");
        holder = leaseHolder;
        return !leaseHolder.empty();
    }
    bool RenewRunLease() override
    {
        m_log.push_back("RenewRunLease");
        ++renewCount;
        if (renewSucceeds)
            leaseHolder = ownHost;
        return renewSucceeds;
    }
    LeaseTake TakeRunLease(std::string &holder) override
    {
        m_log.push_back("TakeRunLease");
        ++renewCount;
        holder.clear();
        if (!leaseHolder.empty() && leaseHolder != ownHost) {
            holder = leaseHolder;
            return LeaseTake::Refused;
        }
        if (!renewSucceeds)
            return LeaseTake::Failed;
        leaseHolder = ownHost;
        return LeaseTake::Taken;
    }
    void ReleaseRunLease() override
    {
        m_log.push_back("ReleaseRunLease");
        leaseHolder.clear();
    }
    void LoadSystemParams() override { m_log.push_back("LoadSystemParams"); }
    bool LoadMqSettings(int32_t slot) override
    {
        m_log.push_back("LoadMqSettings " + std::to_string(slot));
        return mqParamError == 0;
    }
    int32_t SaveMqSettings(int32_t slot) override
    {
        m_log.push_back("SaveMqSettings " + std::to_string(slot));
        return 1;
    }
    uint8_t MqParamError() const override { return mqParamError; }
    void setMqParamError(uint8_t value) override { mqParamError = value; }
    std::string MqQueueShop() const override { return queueShop; }
    storage::SystemParamGlobals &SysParams() override { return params; }

private:
    bool write(int32_t slot, const std::string &name, const std::string &value)
    {
        m_log.push_back("Set " + std::to_string(slot) + " " + name + "=" + value);
        writes.push_back(name + "=" + value);
        return connected;
    }

    CallLog &m_log;
};

class ManualTickSource : public shell::ITickSource
{
public:
    void setHandler(std::function<void()> handler) override { m_handler = std::move(handler); }
    void start(int intervalMs) override
    {
        interval = intervalMs;
        active = true;
        ++starts;
    }
    void stop() override
    {
        active = false;
        ++stops;
    }
    bool isActive() const override { return active; }
    // One tick of the timer, whether or not it is active (the test decides).
    void tick()
    {
        if (m_handler)
            m_handler();
    }

    bool active = false;
    int interval = 0;
    int starts = 0;
    int stops = 0;

private:
    std::function<void()> m_handler;
};

// Lines of the log service while alive.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    std::vector<core::LogLine> lines() const;
    bool contains(const std::string &text) const;
    // Texts of the lines meant for the view (e.g. "mmRunLog").
    std::vector<std::string> texts(const std::string &view) const;

private:
    int m_handle = 0;
    mutable std::mutex m_lock;
    std::vector<core::LogLine> m_lines;
};

// Sets every hook to append "<name>(<arguments>)" to the log; the value hooks answer with
// the given values.
struct HookAnswers
{
    int32_t linkMissCount = 0;
    int32_t httpFailCount = 0;
    bool cloudApiAlive = true;
    bool login = true;
};
void recordHooks(shell::CentreHooks &hooks, CallLog &log, const HookAnswers &answers = HookAnswers());

// The offscreen QApplication all tests of the process share.
QApplication &testApplication();

// The options of an Application over the test's fakes: its settings files and log folder in
// dir, no host lookup, the data module, tick source and clock given.
shell::ApplicationOptions testOptions(const std::filesystem::path &dir, FakeDataModule &data, ManualTickSource &ticks,
                                      core::Clock &clock);

} // namespace shelltest
