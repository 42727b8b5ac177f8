// TdmMySQLQY: the parameter store system_params (GetSystemParamInt/Float/Date/Str,
// GetSystemParam2, SetSystemParamInt/Float/QY/Str, SetSystemParam2), OpenSQL, ExecSQL,
// GetCardKeysFromDB, LoadMqSettings and SaveMqSettings. Window thread.
#include "storage/dm_mysql_qy.h"

#include <mutex>

#include "core/clock.h"
#include "core/log.h"
#include "core/scramble.h"
#include "core/shared_tables.h"
#include "core/utils.h"

namespace storage {

namespace {

// Rows are looked up by name and org_id together; org_id 0 holds the global values, so a name can
// have one value per shop besides the global one.
constexpr const char *SELECT_PARAM = "SELECT param_name, param_type, value_string, value_int, value_float, value_date, "
                                     "value_string2 FROM system_params WHERE param_name = ? AND org_id = ?";

// Inserted rows hold 0 or an empty text in the other value columns and the server's
// time in value_date; an existing row changes only the written column and updated_at.
constexpr const char *UPSERT_INT = "INSERT INTO system_params (param_name, param_type, value_string, value_int, "
                                   "value_float, value_date, org_id) VALUES (?, 'N', '', ?, 0, NOW(), ?) "
                                   "ON DUPLICATE KEY UPDATE value_int = ?, updated_at = NOW()";
// The upserts all take name, value, org id, value in that order, because writeParam binds them
// that way. The update part runs only on a unique key collision, and param_type then stays as
// first inserted.
constexpr const char *UPSERT_FLOAT = "INSERT INTO system_params (param_name, param_type, value_string, value_int, "
                                     "value_float, value_date, org_id) VALUES (?, 'N', '', 0, ?, NOW(), ?) "
                                     "ON DUPLICATE KEY UPDATE value_float = ?, updated_at = NOW()";
constexpr const char *UPSERT_DATE = "INSERT INTO system_params (param_name, param_type, value_string, value_int, "
                                    "value_float, value_date, org_id) VALUES (?, 'D', '', 0, 0, ?, ?) "
                                    "ON DUPLICATE KEY UPDATE value_date = ?, updated_at = NOW()";
constexpr const char *UPSERT_STR = "INSERT INTO system_params (param_name, param_type, value_string, value_int, "
                                   "value_float, value_date, org_id) VALUES (?, 'C', ?, 0, 0, NOW(), ?) "
                                   "ON DUPLICATE KEY UPDATE value_string = ?, updated_at = NOW()";
// Writes the second text column, apart from value_string. A row first created here has an empty
// value_string, so GetSystemParamStr on that name then gives empty text, not the default.
constexpr const char *UPSERT_STR2 = "INSERT INTO system_params (param_name, param_type, value_string, value_int, "
                                    "value_float, value_date, value_string2, org_id) "
                                    "VALUES (?, 'C', '', 0, 0, NOW(), ?, ?) "
                                    "ON DUPLICATE KEY UPDATE value_string2 = ?, updated_at = NOW()";

// Characters [first, first + count) counted from 1, shorter at the end of the text.
std::string part(const std::string &text, size_t first, size_t count)
{
    // substr throws when its start lies past the end, so a text that is too short gives an empty
    // part instead. From ABCDEF, first 5 and count 4 give EF; from ABC they give nothing. first
    // must be at least 1, as 0 would wrap round in first - 1.
    if (text.size() < first)
        return std::string();
    return text.substr(first - 1, count);
}

constexpr const char *CARD_INIT_PASSWORD = "FFFFFFFFFFFF"; // MIFARE factory key
constexpr const char *CARD_KEYS_MARKER = "SetupCRCCheckCRC";

} // namespace

// Global parameters use org id 0, yet the slot must be in range for them too. On false, orgId is
// left untouched.
bool TdmMySQLQY::orgIdOf(int32_t slot, bool global, int32_t &orgId) const
{
    if (slot < 0 || static_cast<size_t>(slot) >= m_tables.ShopConfigTable.size())
        return false;
    orgId = global ? 0 : m_tables.ShopConfigTable[static_cast<size_t>(slot)].OrgId;
    return true;
}

// The one getter: hands the key's row (or null when there is none) to read; leaves the
// caller's failure value when ConnMain is closed or the read fails.
template <typename Read>
void TdmMySQLQY::readParam(int32_t slot, bool global, const std::string &name, const char *label, Read read)
{
    if (!ConnMain.isOpen())
        return;
    try {
        int32_t orgId = 0;
        // Thrown to reach the catch below, so a bad slot is logged like a failed read.
        if (!orgIdOf(slot, global, orgId))
            throw DbError("shop slot " + std::to_string(slot) + " out of range");
        DbQuery query(ConnMain);
        const DbResult rows = query.open(SELECT_PARAM, {name, orgId});
        // Called inside the try, so an exception while converting the value is logged too and the
        // caller's failure value stays. The row pointer is good only during this call, since rows
        // ends with the block.
        read(rows.empty() ? nullptr : &rows[0]);
    } catch (const std::exception &e) {
        logDbError(label, e.what());
    }
}

// The default stands for a missing row only. With a default of 5, no row gives 5, a stored 0 gives
// 0, and a closed connection or failed read gives 0, not 5.
int32_t TdmMySQLQY::GetSystemParamInt(int32_t slot, bool global, const std::string &name, int32_t defaultValue)
{
    int32_t result = 0;
    readParam(slot, global, name, "GetSystemParam ",
              [&](const DbRow *row) { result = row == nullptr ? defaultValue : (*row)["value_int"].toInt(); });
    return result;
}

double TdmMySQLQY::GetSystemParamFloat(int32_t slot, bool global, const std::string &name, double defaultValue)
{
    double result = 0.0;
    readParam(slot, global, name, "GetSystemParam ",
              [&](const DbRow *row) { result = row == nullptr ? defaultValue : (*row)["value_float"].toDouble(); });
    return result;
}

double TdmMySQLQY::GetSystemParamDate(int32_t slot, bool global, const std::string &name, double defaultValue)
{
    // A closed connection or failed read gives the current time here; defaultValue is used only
    // when the row is missing.
    double result = core::NowDateTime();
    readParam(slot, global, name, "GetSystemParam ",
              [&](const DbRow *row) { result = row == nullptr ? defaultValue : (*row)["value_date"].toDateTime(); });
    return result;
}

std::string TdmMySQLQY::GetSystemParamStr(int32_t slot, bool global, const std::string &name,
                                          const std::string &defaultValue)
{
    // Stays empty on a failed read, which LoadMqSettings then notices as missing queues. Stored
    // text is trimmed, the default is returned as given.
    std::string result;
    readParam(slot, global, name, "GetSystemParam ", [&](const DbRow *row) {
        result = row == nullptr ? defaultValue : core::trimmedText((*row)["value_string"].toText());
    });
    return result;
}

std::string TdmMySQLQY::GetSystemParam2(int32_t slot, bool global, const std::string &name,
                                        const std::string &defaultValue)
{
    std::string result;
    readParam(slot, global, name, "GetSystemParam2 ", [&](const DbRow *row) {
        result = row == nullptr ? defaultValue : core::trimmedText((*row)["value_string2"].toText());
    });
    return result;
}

// False covers a bad slot and a closed connection, both without a log line, and a database error,
// which is logged under label.
bool TdmMySQLQY::writeParam(int32_t slot, bool global, const std::string &name, const DbValue &value, const char *sql,
                            const char *label)
{
    int32_t orgId = 0;
    if (!orgIdOf(slot, global, orgId) || !ConnMain.isOpen())
        return false;
    try {
        DbQuery query(ConnMain);
        // value is bound twice: first for the inserted row, last for the ON DUPLICATE KEY UPDATE
        // part.
        query.exec(sql, {name, value, orgId, value});
        return true;
    } catch (const std::exception &e) {
        logDbError(label, e.what());
        return false;
    }
}

bool TdmMySQLQY::SetSystemParamInt(int32_t slot, bool global, const std::string &name, int32_t value)
{
    return writeParam(slot, global, name, value, UPSERT_INT, "SetSystemParam ");
}

bool TdmMySQLQY::SetSystemParamFloat(int32_t slot, bool global, const std::string &name, double value)
{
    return writeParam(slot, global, name, value, UPSERT_FLOAT, "SetSystemParam ");
}

bool TdmMySQLQY::SetSystemParamQY(int32_t slot, bool global, const std::string &name, double dateTime)
{
    // The wrapper makes the bound value a date-time; SetSystemParamFloat passes its double as a
    // plain number.
    return writeParam(slot, global, name, DbDateTime{dateTime}, UPSERT_DATE, "SetSystemParamQY ");
}

bool TdmMySQLQY::SetSystemParamStr(int32_t slot, bool global, const std::string &name, const std::string &value)
{
    return writeParam(slot, global, name, value, UPSERT_STR, "SetSystemParam ");
}

bool TdmMySQLQY::SetSystemParam2(int32_t slot, bool global, const std::string &name, const std::string &value)
{
    return writeParam(slot, global, name, value, UPSERT_STR2, "SetSystemParam2 ");
}

// Database errors reach the caller as exceptions, so an empty result means no rows; ExecSQL logs
// them and returns false instead.
DbResult TdmMySQLQY::OpenSQL(const std::string &sql, const std::vector<DbValue> &params)
{
    DbQuery query(ConnMain);
    return query.open(sql, params);
}

bool TdmMySQLQY::ExecSQL(const std::string &sql, const std::vector<DbValue> &params)
{
    try {
        DbQuery query(ConnMain);
        query.exec(sql, params);
        return true;
    } catch (const std::exception &e) {
        logDbError("ExecSQL ", e.what());
        return false;
    }
}

// Cuts one stored text at fixed positions: characters 1 to 4, 5 to 8 and 9 to 20.
// AAAABBBBCCCCCCCCCCCC gives setupCrcText AAAA, checkCrcText BBBB and leagueCardPassword
// CCCCCCCCCCCC. A shorter text gives shorter parts: with 10 characters leagueCardPassword gets 2.
void TdmMySQLQY::GetCardKeysFromDB(int32_t slot, std::string &setupCrcText, std::string &checkCrcText,
                                   std::string &initCardPassword, std::string &leagueCardPassword, std::string &readKey,
                                   std::string &marker)
{
    const std::string keys = GetSystemParam2(slot, false, "CustomerCreditKey", std::string());
    // A missing row, blank text and a failed read all end here with the six outputs unchanged, so
    // the caller's initial values remain.
    if (keys.empty())
        return;
    setupCrcText = part(keys, 1, 4);
    checkCrcText = part(keys, 5, 4);
    leagueCardPassword = part(keys, 9, 12);
    initCardPassword = CARD_INIT_PASSWORD;
    readKey = m_settings.get(core::installkey::CARD_READ_KEY);
    marker = CARD_KEYS_MARKER;
}

namespace {

// Ties a parameter name to its field through a member pointer, so loading, unscrambling and saving
// can each be one loop over MQ_KEYS.
struct MqKey
{
    const char *name;
    std::string MqSettingsRec::*field;
    bool scrambled;
};

// The keys in the order they are read and written.
constexpr MqKey MQ_KEYS[] = {
    {"mq_cloud_host", &MqSettingsRec::CloudHost, false},  {"mq_cloud_port", &MqSettingsRec::CloudPort, false},
    {"mq_cloud_login", &MqSettingsRec::CloudLogin, true}, {"mq_cloud_password", &MqSettingsRec::CloudPassword, true},
    {"mq_queue_shop", &MqSettingsRec::QueueShop, false},  {"mq_queue_send", &MqSettingsRec::QueueSend, false},
    {"mq_shop_host", &MqSettingsRec::ShopHost, false},    {"mq_shop_port", &MqSettingsRec::ShopPort, false},
    {"mq_shop_login", &MqSettingsRec::ShopLogin, true},   {"mq_shop_password", &MqSettingsRec::ShopPassword, true},
};

constexpr const char *MQ_REPLY_QUEUE = "drovenil";

} // namespace

// Fallbacks for LoadMqSettings, which also compares against them to spot a value never set.
// QueueShop and QueueSend get no default and stay empty, so they must come from the store.
MqSettingsRec TdmMySQLQY::mqDefaults() const
{
    MqSettingsRec defaults;
    defaults.CloudHost = m_settings.get(core::installkey::MQ_CLOUD_HOST);
    defaults.CloudPort = "61613";
    defaults.CloudLogin = "username";
    defaults.CloudPassword = m_settings.get(core::installkey::MQ_CLOUD_PASSWORD_UNSET);
    defaults.ShopHost = m_settings.get(core::installkey::LOCAL_BROKER_HOST);
    defaults.ShopPort = "1883";
    defaults.ShopLogin = "mqttuser";
    defaults.ShopPassword = m_settings.get(core::installkey::SHOP_BROKER_PASSWORD);
    return defaults;
}

// Reads all keys, names the shop queues, then unscrambles logins and passwords and checks the
// result. MqParamError starts at 1 and is cleared only at the successful end. What was read
// remains in MqSettings even when false is returned.
bool TdmMySQLQY::LoadMqSettings(int32_t slot)
{
    MqParamError = 1;
    const MqSettingsRec defaults = mqDefaults();
    for (const MqKey &key : MQ_KEYS)
        MqSettings.*key.field = GetSystemParamStr(slot, false, key.name, defaults.*key.field);

    {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        for (int i = 0; i < core::SHOP_SLOTS_USED; ++i) {
            core::TShopConfig &shop = m_tables.ShopConfigTable[static_cast<size_t>(i)];
            // Slots without a positive org id are passed over and keep the queue names they had.
            if (shop.OrgId <= 0)
                continue;
            // OrgId 12 and DevId 3 give ORG12_DEV3_QUEUE.
            shop.MqQueue = "ORG" + std::to_string(shop.OrgId) + "_DEV" + std::to_string(shop.DevId) + "_QUEUE";
            shop.MqReply0 = MQ_REPLY_QUEUE;
            shop.MqReply2 = MQ_REPLY_QUEUE;
            shop.MqReply1 = MQ_REPLY_QUEUE;
        }
    }

    // A stored value equal to its default is the unset placeholder and stays as it is.
    const core::ScrambleKey scrambleKey = core::scrambleKeyFromSettings(m_settings);
    for (const MqKey &key : MQ_KEYS) {
        std::string &value = MqSettings.*key.field;
        // The comparison must come before unscrambling, while value is still as stored, because
        // the defaults are held unscrambled.
        if (key.scrambled && value != defaults.*key.field)
            value = core::UnscrambleHex2(value, scrambleKey);
    }

    // Hosts, ports and the shop login aren't needed for success. After a failed read the queues
    // are empty, so a closed connection ends in false here.
    if (!MqSettings.QueueShop.empty() && !MqSettings.QueueSend.empty() && !MqSettings.CloudLogin.empty() &&
        !MqSettings.CloudPassword.empty()) {
        MqParamError = 0;
        return true;
    }
    return false;
}

// Writes the current MqSettings in table order. Logins and passwords are scrambled even when still
// at their defaults, so the next load finds them different from the defaults and unscrambles them.
int32_t TdmMySQLQY::SaveMqSettings(int32_t slot)
{
    const core::ScrambleKey scrambleKey = core::scrambleKeyFromSettings(m_settings);
    bool allWritten = true;
    for (const MqKey &key : MQ_KEYS) {
        const std::string &value = MqSettings.*key.field;
        const std::string stored = key.scrambled ? core::ScrambleHex2(value, scrambleKey) : value;
        // A failure doesn't stop the loop: the remaining keys are still tried, so a result of 0
        // can mean that some of the settings were stored.
        if (!SetSystemParamStr(slot, false, key.name, stored))
            allWritten = false;
    }
    // The original answered 1 whatever the writes gave; a failed write is reported now.
    if (!allWritten) {
        core::WriteLog(core::LogKind::Data, "SaveMqSettings: not every setting was written", true, true);
        return 0;
    }
    return 1;
}

} // namespace storage
