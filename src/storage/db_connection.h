// DbConnection: one MariaDB/MySQL connection (MariaDB Connector/C) with its connect
// parameters, opened over TCP with utf8mb4 and connect/read/write time-outs.
// A connection is used by one thread at a time; different connections may be used on
// different threads.
//
// Connect parameters go to the connector as they are: there is no connect-string text
// that could be bent by a value holding ';' or '='.
#pragma once

#include <string>

struct st_mysql;

namespace storage {

struct DbConnectParams
{
    std::string host;
    unsigned port = 3306;
    std::string user;
    std::string password;
    std::string database;
    unsigned connectTimeoutSeconds = 5;
    unsigned readTimeoutSeconds = 30;
    unsigned writeTimeoutSeconds = 30;
};

class DbConnection
{
public:
    // name: the component name used in log lines ("ConnMain").
    explicit DbConnection(std::string name);
    ~DbConnection();
    DbConnection(const DbConnection &) = delete;
    DbConnection &operator=(const DbConnection &) = delete;

    const std::string &name() const { return m_name; }

    // Parameters for the next open(); kept after close so that others can copy them.
    void setParams(const DbConnectParams &params) { m_params = params; }
    const DbConnectParams &params() const { return m_params; }

    // Opens with params(), closing first when open. Throws DbError when the server
    // cannot be reached or refuses the login; the connection is closed then.
    void open();
    void close() noexcept;
    bool isOpen() const { return m_handle != nullptr; }

    // True when the server answers; a connection that is gone is closed.
    bool ping();

    // For DbQuery. Null while closed.
    st_mysql *handle() const { return m_handle; }

    // Called by DbQuery after a failed statement: a lost connection (server gone,
    // killed, timed out) is closed so that isOpen() tells the truth.
    void noteError(unsigned errorCode) noexcept;

private:
    std::string m_name;
    DbConnectParams m_params;
    st_mysql *m_handle = nullptr;
};

// True for the connector's and server's error numbers of a lost connection.
bool isConnectionLostError(unsigned errorCode);

} // namespace storage
