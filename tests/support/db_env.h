// The facts of the test servers that the start scripts write as sh KEY='value' lines:
// loadEnvFile for any of them, DbEnv and loadDbEnv for MariaDB's server.env. Any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

struct DbEnv
{
    std::string host;
    unsigned port = 0;
    std::string name;
    std::string user;
    std::string password;
    std::string printName;
    std::string printUser;
    std::string printPassword;
    std::string socket;
    std::string rootPassword; // the private server's root (HZN_DB_ROOT_PASSWORD)
};

// Every KEY=value line of an env file (sh quoting: '\'' inside a value); comments and
// lines without "=" are passed over. Empty when the file is missing.
std::map<std::string, std::string> loadEnvFile(const std::filesystem::path &path);

// Reads an env file of KEY='value' lines (sh quoting: '\'' inside a value).
// No value when the file is missing or lacks host, port, user or database.
std::optional<DbEnv> loadDbEnvFile(const std::filesystem::path &path);

// $HZN_DB_ENV_FILE when set, else defaultPath (the CTest fixture's
// <build>/test-servers/mariadb/server.env).
std::optional<DbEnv> loadDbEnv(const std::filesystem::path &defaultPath);

} // namespace testsupport
