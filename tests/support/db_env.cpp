// DbEnv reader for the env file of scripts/mariadb-start.
#include "support/db_env.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>

namespace testsupport {

namespace {

// The value part of KEY=VALUE in sh syntax: single-quoted pieces and bare characters.
std::string unquote(const std::string &raw)
{
    std::string value;
    bool quoted = false;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && c == '\\' && i + 1 < raw.size()) {
            value.push_back(raw[++i]);
        } else {
            value.push_back(c);
        }
    }
    return value;
}

} // namespace

std::map<std::string, std::string> loadEnvFile(const std::filesystem::path &path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        values[line.substr(0, eq)] = unquote(line.substr(eq + 1));
    }
    return values;
}

std::optional<DbEnv> loadDbEnvFile(const std::filesystem::path &path)
{
    if (!std::filesystem::exists(path))
        return std::nullopt;
    std::map<std::string, std::string> values = loadEnvFile(path);
    DbEnv env;
    env.host = values["HZN_DB_HOST"];
    env.port = static_cast<unsigned>(std::strtoul(values["HZN_DB_PORT"].c_str(), nullptr, 10));
    env.name = values["HZN_DB_NAME"];
    env.user = values["HZN_DB_USER"];
    env.password = values["HZN_DB_PASSWORD"];
    env.printName = values["HZN_DB_PRINT_NAME"];
    env.printUser = values["HZN_DB_PRINT_USER"];
    env.printPassword = values["HZN_DB_PRINT_PASSWORD"];
    env.rootPassword = values["HZN_DB_ROOT_PASSWORD"];
    env.socket = values["HZN_DB_SOCKET"];
    if (env.host.empty() || env.port == 0 || env.user.empty() || env.name.empty())
        return std::nullopt;
    return env;
}

std::optional<DbEnv> loadDbEnv(const std::filesystem::path &defaultPath)
{
    if (const char *file = std::getenv("HZN_DB_ENV_FILE"); file != nullptr && *file != '\0')
        return loadDbEnvFile(file);
    // The fixture gives each suite on it a database of its own, described next to the
    // server's facts under the suite's (this program's) name.
    const std::filesystem::path own = defaultPath.parent_path() / (std::string(program_invocation_short_name) + ".env");
    if (std::filesystem::exists(own))
        return loadDbEnvFile(own);
    return loadDbEnvFile(defaultPath);
}

} // namespace testsupport
