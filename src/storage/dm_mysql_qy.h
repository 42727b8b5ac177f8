// The data module TdmMySQLQY. Its members come in six facets, one group each below, and a
// member lives in a file of its facet:
//   connections      ConnMain, ConnCtrl, ConnTimer, conConnHttp, UniConnCloud, OpenConnections,
//                    ConnectDatabase, TryConnect, ...: db_connections.cpp
//   parameter store  GetSystemParam*, SetSystemParam*, OpenSQL, ExecSQL, LoadMqSettings, ...:
//                    param_store.cpp; the run lease: run_lease.cpp; LoadSystemParams and
//                    SetProtocolVersion: system_params.cpp
//   transactions     CallDevInterface and the other forwards: dev_ctrl_forwards.cpp; the
//                    Dev* bookings: device_transactions_book.cpp, device_transactions_cached.cpp;
//                    mysql_incard, SaveDeviceLog: card_tap.cpp; Exec_sp_gate*: gate_transactions.cpp;
//                    the order hooks: order_hooks.cpp; the unsettled bookings (private):
//                    unsettled_bookings.cpp
//   devices          LoadMachineData and the device lists: device_loader.cpp, device_lists.cpp;
//                    MapIdCardToCardNo*: card_number_map.cpp; DB_DeviceSaveMeter: device_meters.cpp
//   members          GetMemberFile, WebUpdateMember: member_cache_db.cpp
//   cabinets         SaveCabinetLogin, SaveCabinetCell: cabinet_records.cpp
// Window thread, except where a member says otherwise. Created once at start with the
// shared tables and the installation settings; no global instance.
//
// There is no ADO / SQL Server connection (conWebOrderDB): the web-order database of the
// first login is not reached from here. The named queries of the original (UniQryExec,
// UniQryOpen, UniQryParam, ...) are one DbQuery per operation.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/shared_records.h"
#include "core/startup_params.h"
#include "storage/db_connection.h"
#include "storage/db_query.h"
#include "storage/device_transactions.h"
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

    // ==== connections (db_connections.cpp) ====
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

    // The pause of TryConnect (500 ms twice per opening); not owned, must outlive this
    // object. The system clock until set; tests pass one that does not sleep.
    void setClock(core::Clock &clock) { m_clock = &clock; }
    void setFatalErrorReporter(IFatalErrorReporter *reporter) { m_fatalReporter = reporter; }

    // ==== parameter store (param_store.cpp, run_lease.cpp, system_params.cpp) ====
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

    // ---- parameter store: run lease (run_lease.cpp) ----
    enum class LeaseTake
    {
        Taken,   // taken or renewed: this instance holds the lease for 60 s more
        Refused, // another instance's lease is live
        Failed   // not connected or the statement failed (logged)
    };
    // Takes or renews slot 0's lease for this instance (RunLeaseHolderId) in one statement,
    // unless another holder's lease is live; when refused, holder is the computer name
    // of the live lease's holder.
    LeaseTake TakeRunLease(std::string &holder);
    // TakeRunLease without the holder; false (and a log line) when refused or failed.
    bool RenewRunLease();
    // True with the holder's computer name when slot 0's lease is live, whoever holds it.
    // Throws DbError when the lease cannot be read.
    bool GetRunLeaseHolder(std::string &holder);
    // Clears the leases of every used slot that this instance holds.
    void ReleaseRunLease();
    // The holder text this instance writes: CtrlHostId + "#" + an id drawn at construction.
    std::string RunLeaseHolderId() const;
    // The computer name of a holder text (the text up to "#").
    static std::string leaseHolderHost(const std::string &holderId);

    // ---- parameter store: system parameters (system_params.cpp) ----
    void LoadSystemParams();
    // False until a LoadSystemParams ran with ConnMain open.
    bool SystemParamsLoaded() const { return m_systemParamsLoaded; }
    void SetProtocolVersion();
    SystemParamGlobals SysParams;
    ProtocolGlobals Protocol;

    // ==== transactions: device-control forwards and device transactions ====
    // (dev_ctrl_forwards.cpp, device_transactions_*.cpp, card_tap.cpp, gate_transactions.cpp)
    // Locking: every member here takes SharedTables::dataLock itself (recursive) around the
    // tables; the cloud exchange runs with every hold of the calling thread given up
    // (SaveDeviceLog's insert and mysql_incard's member load run outside it too). Whether
    // the card was an identity card travels with the arguments (IdCardFlag), never through
    // the shared flag.
    // Results: the cloud's v_return (0 when absent), -100 when the booking failed; nothing
    // escapes. A booking the cloud accepted stays booked: a later local failure (an
    // unreadable result object, the member cache) is logged and the result kept.

    // The bookings' cloud link; cloudApiHost defaults to the installation setting.
    // Until it is set every booking fails (-100, one log line).
    void setCloud(core::ICloudHttp &http);
    void setCloud(core::ICloudHttp &http, std::string cloudApiHost);

    // core::DevCtrlCalls for the device table and shop table; an error (unreadable
    // reply, no cloud link, a slot outside its table) gives -100 and a log line, with the
    // starting values in result.
    int32_t CallDevInterface(const core::DevInterfaceRequest &request, core::DevInterfaceResult &result);
    // True when a failed post of a booking may still have reached the cloud: the failure
    // came after the request was sent (a read time-out, a connection broken off, an error
    // status), not while connecting.
    static bool postMayHaveReachedCloud(const std::string &failureReply);
    int32_t QueryOrderPayStatus(const core::OrderQueryRequest &request);
    int32_t QueryOrder(const core::OrderQueryRequest &request, core::OrderQueryResult &result);
    int32_t GetPrintOrder(const core::PrintOrderRequest &request, core::PrintOrderResult &result);

    // Bookings. out fields written (others keep the caller's values):
    //   DevMobilePay, DevCoinPush  CoinQty1 CoinQty2(MobilePay) PTicketQty BalanceSort BalanceSortText
    //   DevCoinIn                  CoinQty1 CoinQty2 PTicketQty BalanceSort BalanceSortText LessCoin
    //   DevCardIn                  FeeAmt CoinQty1 CoinQty2 PTicketQty TicketQty BalanceSort BalanceSortText
    //   DevCoinExchange            CoinQty1 PTicketQty LessCoin
    //   DevCoinExchangeDiff, DevCoinOut, DevPayout   CoinQty1 PTicketQty
    //   DevGoodsSale               UnitPrice BalanceInt SortTens SortUnitText SortHundreds SortThousands
    // DevCoinIn, DevGateCoin, DevPrizeOut, DevPayout and DevGoodsSale return 0 without a
    // booking for CtrlType "Q". A slot that holds no loaded device books nothing: -100.
    int32_t DevMobilePay(const TransArgs &args, TransOut &out);
    int32_t DevCoinIn(const TransArgs &args, TransOut &out);
    int32_t DevGateCoin(const TransArgs &args);
    int32_t DevCardIn(const TransArgs &args, TransOut &out);
    int32_t DevPrizeOut(const TransArgs &args);
    int32_t DevCoinExchange(const TransArgs &args, TransOut &out);
    int32_t DevCoinExchangeDiff(const TransArgs &args, TransOut &out);
    int32_t DevCoinOut(const TransArgs &args, TransOut &out);
    int32_t DevPayout(const TransArgs &args, TransOut &out);
    int32_t DevCoinPush(const TransArgs &args, TransOut &out);
    int32_t DevGoodsSale(const TransArgs &args, TransOut &out);
    // Does nothing; the dispatcher calls it for a serial that names no device.
    int32_t SaveUnknownDevice(int32_t, const std::string &, const std::string &, const std::string &, int32_t, int32_t);

    // The numbering forwards of the window: the card counter from the member cache, the
    // device's LastTransSn, and for Repeat 1 the stored result of this device and kind
    // without a booking. Write the fields of their member (DevCoinInCached leaves
    // LessCoin alone on a repeat).
    int32_t DevMobilePayCached(const TransArgs &args, TransOut &out);
    int32_t DevCoinInCached(const TransArgs &args, TransOut &out);
    // A pushed coin order for the device of serial DeviceSn (8 hex digits), booked as
    // "in_coin_push"; writes CoinQty1, PTicketQty and BalanceSort. -100 for an unknown
    // serial, without touching a counter.
    int32_t DevCoinPush(const std::string &CardNo, const std::string &DeviceSn, const std::string &CoinMedium,
                        double Amount, int32_t Repeat, TransOut &out);

    // The card tap: RefreshMemberFile of the card (MemberCount counts the taps), then
    // DevCardIn with empty reader and device numbers (deviceNo is not sent). Writes FeeAmt,
    // CoinQty1, CoinQty2, PTicketQty, BalanceSort and TicketQty. Window thread.
    int32_t mysql_incard(const std::string &cardNo, const std::string &deviceNo, int32_t memberId, int32_t readerId,
                         int32_t slot, TransOut &out);
    // One devices_busy_log row (log_type 2, log_value 1) on ConnCtrl, org_id of the shop of
    // the device whose serial is readerSn (slot 0's when none); note is not stored.
    // False (and a log line) when the insert fails.
    bool SaveDeviceLog(const std::string &previousCardNo, const std::string &cardNo, const std::string &note,
                       const std::string &readerNo, const std::string &readerSn);
    // The same row, kept until FlushDeviceLogs writes every kept row in one insert, so that a
    // burst of taps (every reader's first card at the start) waits for one database round
    // trip instead of one each. The frame pump flushes after each pass.
    void QueueDeviceLog(const std::string &previousCardNo, const std::string &cardNo, const std::string &readerNo,
                        const std::string &readerSn);
    // False (and a log line) when the insert fails; the rows are dropped then.
    bool FlushDeviceLogs();

    // The gate passage: -5 refused locally, 0 with an empty ReplyText passed locally (in-area
    // row with deduct_type 0), else the booking's result.
    int32_t Exec_sp_gate(GatePassArgs args, GatePassOut &out);
    // "gate_in_save"/"gate_out_save" without local rules; writes CoinQty1, TicketQty
    // (balance kind 1), BalanceSortText, ReplyText.
    int32_t Exec_sp_gate_save(const GatePassArgs &args, GatePassOut &out);
    // Open in-area rows of the member at the device today; 0 for member id 0 or less, a
    // direction other than "gate_in"/"gate_out", or a database error.
    int32_t CountInArea(DbConnection &db, int32_t orgId, int32_t deviceId, int32_t memberId,
                        const std::string &direction);
    // True when the passage may go without a booking: an entry of a member booked in at
    // the device today, or a face exit.
    bool QY_CheckGateInOutMulit(DbConnection &db, bool face, int32_t orgId, int32_t deviceId, int32_t memberId,
                                const std::string &direction);
    // Entry: a new row; exit: closes the oldest open row today of this card (of this member
    // for a face, card text "0"). False when no member could be found for the row.
    bool SaveInAreaRecord(DbConnection &db, int32_t orgId, int32_t deviceId, int32_t readerId, int32_t memberId,
                          int32_t deductType, const std::string &readerNo, const std::string &deviceNo,
                          const std::string &direction, std::string cardText);
    // "E": gate_out + 1; "G": gate_in + 1, gate_in_ticket + 1 for a balance kind other
    // than 0, gate_in_coin + 1 for kind 0. Always true.
    bool AddGateCounter(DbConnection &db, int32_t orgId, int32_t deviceId, int32_t balanceKind,
                        const std::string &ctrlType);
    // ==== end transactions ====

    // ==== devices: device table loader, device lists, card-number mapping ====
    // (device_loader.cpp, device_lists.cpp, card_number_map.cpp; Get_DeviceName in
    // device_types.h, FindWifiDeviceByID in device_loader.h)

    // What a device-table load hands to the main window: rowsRead is the total that its
    // device list shows (rows beyond the 999th included).
    struct MachineLoadResult
    {
        bool loaded = false;
        int32_t rowsRead = 0;
    };
    // No effect; the loader calls it with true before every load.
    void PrepareDeviceReload(bool) {}
    // No effect; the frame dispatcher calls it after every handled V2 frame.
    void FrameDoneHook() {}
    // PrepareDeviceReload(true), then LoadMachineData(keep). keep false: the centre's start;
    // true: the scheduler's refresh, the refresh button, the cloud download.
    MachineLoadResult ReloadMachineData(bool keep);
    // Loads slots 1001..1999 from vw_x_device_list (the shops of ShopOrgIdList, each org id
    // a bound value) and sets DeviceCount. The run-time fields that a load keeps travel with
    // the device (same id and reader_sn), not with the slot: keep true keeps them for every
    // device loaded before, keep false resets them; a new device starts as after a first
    // load. The new table replaces the old one only when every query succeeded: a failure
    // logs "Load MachineData " + the error, leaves slots and DeviceCount as they were and
    // reports the last successful rowsRead. Window thread; holds dataLock while it swaps.
    MachineLoadResult LoadMachineData(bool keep);

    // A list the main window shows; open false: closed (never opened or the last try failed).
    struct DeviceList
    {
        bool open = false;
        DbResult rows;
    };
    // Today's MQTT serials of devices_busy_status: MqttSN, MachSN, MachNO, datime; order: a
    // column of the list or of the table, optionally + " DESC " (empty: MqttSN, datime DESC).
    // ConnMain closed: the list stays as it is. Errors: logged, the list stays closed.
    void LoadListMqttSN2MachSN(const std::string &order);
    DeviceList qryMqttMach;
    // reader_ipaddr "000"/"999" becomes "9999", then sp_timer_Set_device_goods per used shop
    // slot with a ShopCode; each statement's error is logged and the rest still run.
    void ResetUnuseDeviceAddr();
    // The devices of shop slot 0 with a reader_no (mach_no, mach_name, device_addr,
    // head_serid, ...); order as for LoadListMqttSN2MachSN (empty: reader_sn).
    void GetAllDeviceInfo(const std::string &order);
    DeviceList qryAllDevice;
    std::string GetExitMachNo(const std::string &machNo) const { return machNo; }

    // Card text -> card number: "CC"+serial (either case) an identity card, mapped through
    // com2_card_sn on ConnCtrl, else registered through the open API while slot 0's ShopCode
    // begins with IdCardRegShopCode (the new card number is the result), else the 8-character
    // serial; "1..."/"2..." the first 10 characters; any other text unchanged. idCardFlag
    // (and SharedTables::IdCardFlag) tells whether it was an identity card. A database
    // error is logged ("MapIdCardToCardNo ") and gives the unmapped result. Any thread;
    // takes dataLock for the call (callers that book the card hold it already).
    std::string MapIdCardToCardNo(const std::string &cardText, bool &idCardFlag);
    std::string MapIdCardToCardNo(const std::string &cardText);
    // The same on the caller's own connection, without registration; an identity card
    // without a mapping gives the whole text. Errors are swallowed.
    std::string MapIdCardToCardNoQ(DbConnection &connection, const std::string &cardText, bool &idCardFlag);
    std::string MapIdCardToCardNoQ(DbConnection &connection, const std::string &cardText);
    // Returns the text; IdCardFlag keeps the value of the last mapping.
    std::string KeepCardNo(const std::string &cardText) const { return cardText; }
    // The open API's card number of an identity-card serial for an org id ("" when none),
    // core::OpenApiClient::CardSnToCardNo in the running centre. Unset: no registration.
    using CardSnLookup = std::function<std::string(const std::string &serial, int32_t orgId)>;
    void setCardSnLookup(CardSnLookup lookup) { m_cardSnLookup = std::move(lookup); }
    // goods_coin of dev_get_device_member_price for slot 0's shop; 0 on failure (logged
    // with the call) and when the procedure leaves it null.
    double DB_Get_device_memberpriceQY(const std::string &cardNo, const std::string &goodsNo,
                                       const std::string &deviceNo);
    // member_id of com_member on UniConnCloud; 0 when none or on an error (logged).
    int32_t GetMemberIdByCardNo(const std::string &cardNo);

    // ==== cabinets (cabinet_records.cpp) ====
    // Battery cabinets: upserts by cabinet_no, and by cabinet_no + cell_id. False on a
    // database error (logged); the handler then ends the message's handling.
    [[nodiscard]] bool SaveCabinetLogin(const std::string &cabinetNo, const std::string &hardVer,
                                        const std::string &verCtrl, const std::string &verCell,
                                        const std::string &verApk, const std::string &protocolVer,
                                        const std::string &imsi, const std::string &cellId, const std::string &lac,
                                        const std::string &tac, int16_t devStatus, int16_t devType);
    // Empty values leave the stored ones of an existing cell as they are.
    [[nodiscard]] bool SaveCabinetCell(const std::string &cabinetNo, int32_t cellNo, const std::string &doorOpen,
                                       const std::string &batStatus, const std::string &cellTemp,
                                       const std::string &batSn, const std::string &batChipNum,
                                       const std::string &batChipVol, const std::string &batVoltage,
                                       const std::string &batVolRate);

    // The cabinet-wide status values (dev_temp, gsm_signal, gsm_cellId, gsm_lng, gsm_lat):
    // last_update := now and each non-empty value into its column for that cabinet_no;
    // false with the database's message in error.
    [[nodiscard]] bool UpdateCabinetStatus(const std::string &cabinetNo, const std::array<std::string, 5> &values,
                                           std::string &error);

    // ==== transactions: order hooks (order_hooks.cpp) ====
    // Order hooks with fixed results; they read and write nothing.
    std::string GetOrderNoByTrans(const std::string &deviceSerial, const std::string &transNoHex) const;
    std::string GetWebOrderJson(const std::string &orderNo) const;
    void SavePosOrderPaid(const std::string &orderNo, uint8_t paid, const std::string &payType) const;
    bool SaveWebOrderFields(const core::OrderFieldLists &fields, const std::string &orderType) const;
    bool CloseExecQuery(const core::TStringList &orderRow) const;
    void AfterMemberDownload(int32_t memberId) const;
    // ==== end order hooks ====

    // ==== members: member cache database side ====
    // (member_cache_db.cpp; the cache and its look-ups are core/member_cache.h, the cloud
    // calls of the member jobs core/member_sync.h)
    enum class MemberLoad
    {
        Skipped,   // a guard said no: ConnMain or ConnCtrl closed, cache busy or off, no card
        Loaded,    // rows stored (a full reload may store none)
        NotFound,  // one-card load: no active row for the card
        CacheFull, // one-card load of a new card while 400 are cached (MemberCacheFull set)
        Failed,    // no org id, no connection, or the query failed (logged); cache unchanged
    };
    // GetMemberFile: full true reloads the cache with the newest 200 active members of the
    // shops of ShopOrgIdList; otherwise loads the one card cardNo (its highest member id).
    // Reads vw_x_member over a connection of its own with conConnHttp's parameters, opened
    // only after the guards passed; org ids are bound values. The query runs outside
    // dataLock; the cache is changed under it. Window thread.
    MemberLoad GetMemberFile(const std::string &cardNo, bool full);
    MemberLoad RefreshMemberFile(const std::string &cardNo, bool full) { return GetMemberFile(cardNo, full); }
    // WebUpdateMember: an empty id runs sp_web_UpdateMember(ShopCode of slot 0, '') on
    // ConnTimer when it is open (a failure is logged and otherwise ignored); a member id
    // runs nothing. Then the empty table upload hook. A call made while one runs does
    // nothing. Window thread. SyncWebMember is the scheduler's entry.
    void WebUpdateMember(const std::string &memberId);
    void SyncWebMember(const std::string &memberId) { WebUpdateMember(memberId); }
    // ==== end members ====

    // ==== devices: device meters (device_meters.cpp) ====
    // DB_DeviceSaveMeter: a device's meter report into its devices_info_reader row (the row
    // of readerNo and the serial's 8 hex digits). A location other than "00000000" sets
    // LastTransTime, base_location and simcard_ccid first (errors to the debug log). The
    // meters are written only when one of the new ones is not 0 and one differs from its
    // previous value: for ctrlType "C" the out meters go to MeterRealCoinOUT and
    // MeterECoinOUT, otherwise to MeterRealTicketOUT and MeterETicketOUT. Bound values only.
    // Returns true when the meter statement ran without error. Window thread (ConnMain).
    bool DB_DeviceSaveMeter(const std::string &readerNo, const std::string &ctrlType, const std::string &simText,
                            const std::string &locationText, int32_t prevEOut, int32_t prevRealOut, int32_t prevECoinIn,
                            int32_t prevRealCoinIn, int32_t newEOut, int32_t newRealOut, int32_t newECoinIn,
                            int32_t newRealCoinIn, uint32_t serial);
    // ==== end device meters ====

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

    // ---- private: transactions ----
    struct BookingOutcome
    {
        int32_t result = -100;
        bool answered = false;   // the cloud answered: the outputs hold its values (or their defaults)
        bool feeCarried = false; // the reply's result object held v_fee_amt
    };
    // The device of a slot when the slot holds a loaded device, else null (logged).
    core::TMachRec *loadedDevice(int32_t slot, const char *operation);
    // Fills the fixed fields (time, user, org, IdCardFlag) and books; see the section note.
    BookingOutcome book(const char *operation, core::DevInterfaceRequest &request, core::DevInterfaceResult &result);
    // A booking the cloud may have made although it counts as failed (unsettled_bookings.cpp).
    void recordUnsettledBooking(const char *operation, const core::DevInterfaceRequest &request,
                                const std::string &failure);
    int32_t bookCachedForward(RepeatKind kind, const TransArgs &args, TransOut &out);
    // What the local rules of a gate passage decide (gate_transactions.cpp); the member
    // look-ups fill the passage's member id.
    enum class GateRule
    {
        Book,
        PassFree,
        Refuse,
    };
    // What the rules read of the gate and the settings, copied under dataLock so that their
    // statements can run without it.
    struct GateRuleInputs
    {
        bool playAreaRule = false; // a play-area gate whose in-area rows decide
        bool singleEntry = false;
        bool face = false;
        int32_t deviceId = 0;
        int32_t mainDeviceId = 0; // another device whose area holds this one; 0: none
        int32_t mainLimit = 0;
        bool needsMember() const { return playAreaRule || mainDeviceId != 0; }
    };
    GateRuleInputs gateRuleInputs(const core::TMachRec &gate, const Passage &passage) const;
    // Runs only statements on db: no table is read, so the caller may give up dataLock when
    // db is its own connection.
    GateRule gateRule(DbConnection &db, const GateRuleInputs &inputs, int32_t orgId, const std::string &direction,
                      const Passage &passage);
    // SetMemberBalance of the member cache; a failure is logged and leaves the result.
    void updateMemberBalance(const char *operation, const std::string &cardNo, double coin, double winTicket,
                             double bonusCoin, double money, double bonusMoney);

    core::ICloudHttp *m_cloudHttp = nullptr;
    std::string m_cloudApiHost;
    RepeatCache m_repeatCache;
    // ---- end private: transactions ----
    // ---- private: devices ----
    std::string mapIdCard(const std::string &serial);
    CardSnLookup m_cardSnLookup;
    int32_t m_lastRowsRead = 0;
    // ---- end private: devices ----
    // ---- private: members ----
    bool m_webUpdateMemberRunning = false;
    // ---- end private: members ----
    // ---- private: device log ----
    int32_t deviceLogOrgId(const std::string &readerSn);
    std::vector<DbValue> m_queuedDeviceLogs; // four values a row: reader no, serial, cards
    std::vector<int32_t> m_queuedDeviceLogOrgs;
    // ---- end private: device log ----

    core::SharedTables &m_tables;
    core::InstallSettings m_settings;
    static std::string newInstanceId();
    std::string m_instanceId = newInstanceId(); // this running instance, part of the lease holder
    std::atomic<bool> m_unsettledTableReady{false};
    core::Clock *m_clock;
    IFatalErrorReporter *m_fatalReporter = nullptr;
    bool m_systemParamsLoaded = false;
};

} // namespace storage
