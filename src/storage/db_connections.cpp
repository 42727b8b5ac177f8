// TdmMySQLQY: the connections, OpenConnections, CloseConnections, ConnectDatabase,
// DisconnectDatabase, TryConnect, DecodeDBPassword and ConnMainAfterConnect.
// Window thread.
#include "storage/dm_mysql_qy.h"

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "core/shared_tables.h"
#include "storage/db_password.h"

namespace storage {

namespace {

constexpr auto ATTEMPT_PAUSE = std::chrono::milliseconds(500);
constexpr const char *CLOUD_MODE = "cloud";
constexpr const char *LEASE_NAME_PREFIX = "DevCtrlRunning";

// Accepts a text only when all of it is a decimal number from 1 to 65535. On failure port keeps
// its earlier value.
bool parsePort(const std::string &text, unsigned &port)
{
    unsigned value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The pointer check rejects trailing characters: "3306x" parses as 3306 but stops before the
    // x. An empty text fails through ec, and "70000" fails on the range.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value == 0 || value > 65535)
        return false;
    port = value;
    return true;
}

} // namespace

TdmMySQLQY::TdmMySQLQY(core::SharedTables &tables, core::InstallSettings settings)
    : m_tables(tables), m_settings(std::move(settings)), m_clock(&core::systemClock())
{
    SetProtocolVersion();
}

// Waits through m_clock rather than sleeping directly, so the clock set there governs the waits
// between connection attempts.
void TdmMySQLQY::pause(std::chrono::milliseconds duration)
{
    m_clock->pause(duration);
}

void TdmMySQLQY::logDbError(const std::string &label, const std::string &error)
{
    ++LogErrorCount;
    core::WriteLog(core::LogKind::Data, label + error, true, true);
}

// ConnMain comes first, and its ConnMainAfterConnect runs before the other connections are opened.
// Each connection with a valid port takes at least the two pauses of TryConnect, so the five
// together need five seconds or more.
void TdmMySQLQY::OpenConnections()
{
    ConnectDatabase(ConnMain, std::string());
    ConnectDatabase(ConnCtrl, std::string());
    ConnectDatabase(ConnTimer, std::string());
    ConnectDatabase(conConnHttp, std::string());
    ConnectDatabase(UniConnCloud, CLOUD_MODE);
}

void TdmMySQLQY::CloseConnections()
{
    DisconnectDatabase(ConnMain);
    DisconnectDatabase(ConnCtrl);
    DisconnectDatabase(ConnTimer);
    DisconnectDatabase(conConnHttp);
}

std::string TdmMySQLQY::DecodeDBPassword(const std::string &stored) const
{
    return decodeDbPassword(stored, m_tables.StartupParams[core::StartupParam::KeyText]);
}

// Fills params from the install settings in cloud mode, otherwise from the startup parameters.
// Only the main password goes through DecodeDBPassword; the cloud one is used as stored. A false
// result means the port text was invalid, with the other fields already filled.
bool TdmMySQLQY::buildParams(DbConnection &connection, const std::string &mode, DbConnectParams &params)
{
    const core::StartupParamTexts &startup = m_tables.StartupParams;
    std::string portText;
    if (mode == CLOUD_MODE) {
        params.host = m_settings.get(core::installkey::CLOUD_PRINT_DB_SERVER);
        // Only the host falls back to the main server; an empty cloud user, password or database
        // name stays empty.
        if (params.host.empty())
            params.host = startup[core::StartupParam::Server];
        params.user = m_settings.get(core::installkey::CLOUD_PRINT_DB_USER);
        params.password = m_settings.get(core::installkey::CLOUD_PRINT_DB_PASSWORD);
        params.database = m_settings.get(core::installkey::CLOUD_PRINT_DB_NAME);
        portText = m_settings.get(core::installkey::CLOUD_PRINT_DB_PORT);
    } else {
        params.host = startup[core::StartupParam::Server];
        params.user = startup[core::StartupParam::UserName];
        params.password = DecodeDBPassword(startup[core::StartupParam::EncipheredPassword]);
        params.database = startup[core::StartupParam::Database];
        portText = startup[core::StartupParam::Port];
    }
    if (!parsePort(portText, params.port)) {
        core::WriteLog(core::LogKind::Data, connection.name() + "  invalid port \"" + portText + "\"", true, true);
        return false;
    }
    return true;
}

void TdmMySQLQY::ConnectDatabase(DbConnection &connection, const std::string &mode)
{
    // The values go to the connector as parameters. The original pasted them into a
    // connect-string template unescaped, so a ';' in a password rewrote the string.
    DbConnectParams params;
    const bool usable = buildParams(connection, mode, params);
    if (connection.isOpen())
        connection.close();
    // Stored even when the port was invalid, so params() then shows the new host and login with
    // the default port.
    connection.setParams(params);
    if (!usable) {
        DisconnectDatabase(connection);
        return;
    }
    try {
        // TryConnect handles each DbError of open() itself and answers -1, so a server that cannot
        // be reached ends here with a closed connection and log lines. The handler below gets what
        // escapes TryConnect, such as an exception from ConnMainAfterConnect.
        if (TryConnect(connection) != 0)
            DisconnectDatabase(connection);
    } catch (const std::exception &e) {
        const core::StartupParamTexts &startup = m_tables.StartupParams;
        // Names the main database also in the cloud mode, as the operator knows it.
        const std::string text = "Can not connect to database. Please check your ODBC Setting of " +
                                 startup[core::StartupParam::Server] + "." + startup[core::StartupParam::Database] +
                                 "\r\nIf you using a network database, please check network connection ready or "
                                 "not.\r\nError message:\r\n" +
                                 e.what();
        core::WriteLog(core::LogKind::Data, text, true, true);
        // With a reporter set, control returns to the caller with the connection closed; without
        // one the process ends here.
        if (m_fatalReporter != nullptr) {
            m_fatalReporter->reportFatalError("Question", text);
            DisconnectDatabase(connection);
            return;
        }
        std::exit(EXIT_FAILURE);
    }
}

void TdmMySQLQY::DisconnectDatabase(DbConnection &connection)
{
    connection.close();
}

// Makes up to three attempts and returns 0 once open() has succeeded, or -1 when all three failed.
// Each failed attempt is logged under the connection's name.
int32_t TdmMySQLQY::TryConnect(DbConnection &connection)
{
    int32_t result = -1;
    auto attempt = [&] {
        try {
            connection.open();
            result = 0;
        } catch (const DbError &e) {
            core::WriteLog(core::LogKind::Data, connection.name() + "  " + e.what(), true, true);
            return;
        }
        // Outside the try block, so an exception from the follow-up work is not taken for a failed
        // attempt: it leaves TryConnect at once, without a retry.
        if (&connection == &ConnMain)
            ConnMainAfterConnect(connection);
    };
    // Two pauses always, also after a first attempt that succeeds.
    attempt();
    pause(ATTEMPT_PAUSE);
    if (result != 0)
        attempt();
    pause(ATTEMPT_PAUSE);
    if (result != 0)
        attempt();
    return result;
}

// Runs after every successful open of ConnMain through TryConnect, so its steps must bear
// repetition: the lease names are rebuilt from the prefix, not extended.
void TdmMySQLQY::ConnMainAfterConnect(DbConnection &)
{
    {
        std::lock_guard<core::DataLock> lock(m_tables.dataLock);
        for (int slot = 0; slot < core::SHOP_SLOTS_USED; ++slot) {
            core::TShopConfig &shop = m_tables.ShopConfigTable[static_cast<size_t>(slot)];
            shop.LeaseName = LEASE_NAME_PREFIX;
            // A DevId of 12 gives DevCtrlRunning12; a slot with DevId 0 keeps the bare prefix.
            if (shop.DevId != 0)
                shop.LeaseName += std::to_string(shop.DevId);
        }
    }
    // Called after the block above has released its hold on dataLock.
    GetAllDeviceInfo(std::string());
    SetProtocolVersion();
}

} // namespace storage
