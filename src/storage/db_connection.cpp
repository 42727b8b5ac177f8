// DbConnection over MariaDB Connector/C: open with the options, close, ping, and the
// lost-connection rule. One thread at a time per connection.
#include "storage/db_connection.h"

#include <mutex>

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include "storage/db_value.h"

namespace storage {

namespace {

// mysql_library_init is not thread-safe; run it once before the first mysql_init.
void initLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

} // namespace

bool isConnectionLostError(unsigned errorCode)
{
    switch (errorCode) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case ER_CONNECTION_KILLED:
    case 4031: // ER_CLIENT_INTERACTION_TIMEOUT (server 10.11, not in the client's table)
        return true;
    default:
        return false;
    }
}

DbConnection::DbConnection(std::string name) : m_name(std::move(name)) {}

DbConnection::~DbConnection()
{
    close();
}

void DbConnection::open()
{
    close();
    initLibraryOnce();
    MYSQL *mysql = mysql_init(nullptr);
    if (mysql == nullptr)
        throw DbError("out of memory for a database connection");

    const unsigned connectTimeout = m_params.connectTimeoutSeconds;
    const unsigned readTimeout = m_params.readTimeoutSeconds;
    const unsigned writeTimeout = m_params.writeTimeoutSeconds;
    const unsigned protocol = MYSQL_PROTOCOL_TCP; // also for "localhost": the port counts
    const my_bool off = 0;
    const unsigned localInfile = 0;
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(mysql, MYSQL_OPT_RECONNECT, &off);
    mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &localInfile);

    // Multi-results: a CALL may return result sets. No multi-statements.
    const char *database = m_params.database.empty() ? nullptr : m_params.database.c_str();
    if (mysql_real_connect(mysql, m_params.host.c_str(), m_params.user.c_str(), m_params.password.c_str(), database,
                           m_params.port, nullptr, CLIENT_MULTI_RESULTS) == nullptr) {
        const unsigned code = mysql_errno(mysql);
        const std::string message = mysql_error(mysql);
        mysql_close(mysql);
        throw DbError(message, code);
    }
    m_handle = mysql;
}

void DbConnection::close() noexcept
{
    if (m_handle != nullptr) {
        mysql_close(m_handle);
        m_handle = nullptr;
    }
}

bool DbConnection::ping()
{
    if (m_handle == nullptr)
        return false;
    if (mysql_ping(m_handle) == 0)
        return true;
    noteError(mysql_errno(m_handle));
    return false;
}

void DbConnection::noteError(unsigned errorCode) noexcept
{
    if (isConnectionLostError(errorCode))
        close();
}

} // namespace storage
