// The data module TdmMySQLQY: the database connections (ConnMain, ConnCtrl, ConnTimer,
// conConnHttp, UniConnCloud) with OpenConnections, CloseConnections, ConnectDatabase,
// DisconnectDatabase, TryConnect, DecodeDBPassword and ConnMainAfterConnect; the
// parameter store (GetSystemParam*, SetSystemParam*, OpenSQL, ExecSQL,
// GetCardKeysFromDB, LoadMqSettings, SaveMqSettings); the run lease (RenewRunLease,
// GetRunLeaseHolder, ReleaseRunLease); LoadSystemParams and SetProtocolVersion.
// Window thread, except where a member says otherwise. Created once at start with the
// shared tables and the installation settings; no global instance.
//
// There is no ADO / SQL Server connection (conWebOrderDB): the web-order database of the
// first login is not reached from here. The named queries of the original (UniQryExec,
// UniQryOpen, UniQryParam, ...) are one DbQuery per operation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/startup_params.h"
#include "storage/db_connection.h"
#include "storage/db_query.h"
#include "storage/system_params.h"

namespace core {
struct SharedTables;
}

namespace storage {

// How a failure that escapes a connection attempt reaches the operator. The shell shows
// the text in a message box (caption, OK button) and ends the program.
class IFatalErrorReporter
{
public:
    virtual ~IFatalErrorReporter() = default;
    // Must show the text and end the process; if it returns (tests), the data module
    // treats the connection as not opened.
    virtual void reportFatalError(const std::string &caption, const std::string &text) = 0;
};

class TdmMySQLQY
{
public:
    TdmMySQLQY(core::SharedTables &tables, core::InstallSettings settings);
    TdmMySQLQY(const TdmMySQLQY &) = delete;
    TdmMySQLQY &operator=(const TdmMySQLQY &) = delete;

    DbConnection ConnMain{"ConnMain"};
    DbConnection ConnCtrl{"ConnCtrl"};
    DbConnection ConnTimer{"ConnTimer"};
    DbConnection conConnHttp{"conConnHttp"}; // the HTTP server copies its params()
    DbConnection UniConnCloud{"UniConnCloud"};

    // ---- connections (db_connections.cpp) ----
    // Connects the four main-database connections, then UniConnCloud in mode "cloud".
    void OpenConnections();
    // Disconnects the four; UniConnCloud stays as it is.
    void CloseConnections();
    // mode "cloud" (exact) takes the cloud print database's settings, anything else the
    // main database's. Closes the connection first when it is open.
    void ConnectDatabase(DbConnection &connection, const std::string &mode);
    void DisconnectDatabase(DbConnection &connection);
    // Up to three attempts with a pause after the first and the second: 0 opened, -1 not.
    int32_t TryConnect(DbConnection &connection);
    std::string DecodeDBPassword(const std::string &stored) const;
    void ConnMainAfterConnect(DbConnection &connection);

    // Follows the main connection: open after a successful ConnectDatabase(ConnMain),
    // closed after DisconnectDatabase(ConnMain) or a lost connection.
    bool DbConnected() const { return ConnMain.isOpen(); }
    // Database errors logged since the watchdog last reset it (any thread).
    std::atomic<int32_t> LogErrorCount{0};

    using PauseFunction = std::function<void(std::chrono::milliseconds)>;
    // The pause of TryConnect (500 ms twice per opening); tests pass a function that
    // does not sleep.
    void setPauseFunction(PauseFunction pause);
    void setFatalErrorReporter(IFatalErrorReporter *reporter) { m_fatalReporter = reporter; }

    // ---- parameter store (param_store.cpp) ----
    // slot: index into ShopConfigTable; global: use org_id 0 instead of the slot's OrgId.
    // Getters give the default when the row is missing; 0, 0.0, the current date-time or
    // an empty text when ConnMain is closed or the read fails. Texts come trimmed.
    int32_t GetSystemParamInt(int32_t slot, bool global, const std::string &name, int32_t defaultValue);
    double GetSystemParamFloat(int32_t slot, bool global, const std::string &name, double defaultValue);
    double GetSystemParamDate(int32_t slot, bool global, const std::string &name, double defaultValue);
    std::string GetSystemParamStr(int32_t slot, bool global, const std::string &name, const std::string &defaultValue);
    std::string GetSystemParam2(int32_t slot, bool global, const std::string &name, const std::string &defaultValue);
    // Setters insert the row or change only their column (and updated_at); false when
    // ConnMain is closed or the statement fails.
    bool SetSystemParamInt(int32_t slot, bool global, const std::string &name, int32_t value);
    bool SetSystemParamFloat(int32_t slot, bool global, const std::string &name, double value);
    bool SetSystemParamQY(int32_t slot, bool global, const std::string &name, double dateTime);
    bool SetSystemParamStr(int32_t slot, bool global, const std::string &name, const std::string &value);
    bool SetSystemParam2(int32_t slot, bool global, const std::string &name, const std::string &value);

    // sql is a statement of the code with '?' placeholders; values are bound.
    // OpenSQL throws DbError; ExecSQL logs and gives false.
    DbResult OpenSQL(const std::string &sql, const std::vector<DbValue> &params = {});
    bool ExecSQL(const std::string &sql, const std::vector<DbValue> &params = {});

    // CustomerCreditKey of the slot split into its parts; an empty key writes nothing.
    void GetCardKeysFromDB(int32_t slot, std::string &setupCrcText, std::string &checkCrcText,
                           std::string &initCardPassword, std::string &leagueCardPassword, std::string &readKey,
                           std::string &marker);
    // Reads MqSettings of the slot and the queue names of every used slot; true when
    // the settings are complete (MqParamError 0).
    bool LoadMqSettings(int32_t slot);
    // Writes MqSettings back (logins and passwords scrambled): 1 when every write
    // succeeded, 0 when one failed.
    int32_t SaveMqSettings(int32_t slot);
    MqSettingsRec MqSettings;
    uint8_t MqParamError = 1;

    // ---- run lease (run_lease.cpp) ----
    // Takes or renews slot 0's lease for CtrlHostId (expiry: server time + 60 s) unless
    // another holder's lease is live; false (and a log line) when refused or failed.
    bool RenewRunLease();
    // True with the holder when slot 0's lease is live, whoever holds it. Throws DbError
    // when the lease cannot be read.
    bool GetRunLeaseHolder(std::string &holder);
    // Clears the leases of every used slot that this computer holds.
    void ReleaseRunLease();

    // ---- system parameters (system_params.cpp) ----
    void LoadSystemParams();
    // False until a LoadSystemParams ran with ConnMain open.
    bool SystemParamsLoaded() const { return m_systemParamsLoaded; }
    void SetProtocolVersion();
    SystemParamGlobals SysParams;
    ProtocolGlobals Protocol;

    // ---- device-control forwards and device transactions ----
    // (dev_ctrl_forwards.cpp, device_transactions_*.cpp, card_tap.cpp, gate_transactions.cpp)
    // ---- end device transactions ----

    // ---- device table loader, device lists, card-number mapping, cabinets ----
    // (device_loader.cpp, device_types.cpp, device_lists.cpp, cabinet_records.cpp)
    // ---- end device table loader ----

    // ---- member cache database side ----
    // (member_cache_db.cpp)
    // ---- end member cache ----

    core::SharedTables &tables() { return m_tables; }
    const core::SharedTables &tables() const { return m_tables; }
    const core::InstallSettings &settings() const { return m_settings; }

private:
    void logDbError(const std::string &label, const std::string &error);
    // org_id of a slot (0 with the global flag); false for a slot outside the table.
    bool orgIdOf(int32_t slot, bool global, int32_t &orgId) const;
    bool buildParams(DbConnection &connection, const std::string &mode, DbConnectParams &params);
    template <typename Read>
    void readParam(int32_t slot, bool global, const std::string &name, const char *label, Read read);
    bool writeParam(int32_t slot, bool global, const std::string &name, const DbValue &value, const char *sql,
                    const char *label);
    MqSettingsRec mqDefaults() const;
    void pause(std::chrono::milliseconds duration);

    // ---- private: device transactions ----
    // ---- end private: device transactions ----
    // ---- private: device table loader ----
    // ---- end private: device table loader ----
    // ---- private: member cache ----
    // ---- end private: member cache ----

    core::SharedTables &m_tables;
    core::InstallSettings m_settings;
    PauseFunction m_pause;
    IFatalErrorReporter *m_fatalReporter = nullptr;
    bool m_systemParamsLoaded = false;
};

} // namespace storage
