// The facts of the test MariaDB server that scripts/mariadb-start writes (server.env):
// DbEnv and loadDbEnv. Plain data; any thread.
#pragma once

#include <filesystem>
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
};

// Reads an env file of KEY='value' lines (sh quoting: '\'' inside a value).
// No value when the file is missing or lacks host, port, user or database.
std::optional<DbEnv> loadDbEnvFile(const std::filesystem::path &path);

// $HZN_DB_ENV_FILE when set, else defaultPath (the CTest fixture's
// <build>/test-servers/mariadb/server.env).
std::optional<DbEnv> loadDbEnv(const std::filesystem::path &defaultPath);

} // namespace testsupport
