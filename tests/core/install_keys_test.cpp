// scripts/install-keys, the README's table of installation settings: one row for every
// core::InstallKey declared under src/ (also a declaration written over two lines), no
// secret default printed, and every header it names is one the README points at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/startup_params.h"

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// text, so a wrong path shows up later as a failed count or a missing name.
std::string readText(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the script through a shell and gives its output line by line. If the pipe cannot be opened
// the result is empty, which the size check in the test turns into a failure.
std::vector<std::string> scriptRows()
{
    std::vector<std::string> rows;
    FILE *pipe = ::popen("sh '" HZN_SOURCE_DIR "/scripts/install-keys'", "r");
    if (pipe == nullptr)
        return rows;
    // fgets takes at most 1023 characters at a time, so a longer output line would arrive as two
    // rows and upset the row count.
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string row(line);
        if (!row.empty() && row.back() == '\n')
            row.pop_back();
        rows.push_back(row);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    return rows;
}

} // namespace

TEST(InstallKeysScript, ListsEveryDeclaredKeyOnceWithoutSecrets)
{
    const std::vector<std::string> rows = scriptRows();
    // This has to stop the test: rows[0] needs a row, and rows.size() - 2 below is unsigned and
    // would wrap around with fewer than two.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "| section | key | default | declared in |");

    // \s also matches a line break, which is how a declaration over two lines is counted. The name
    // and brace keep plain uses of the type out.
    const std::regex declaration(R"(InstallKey\s+[A-Z0-9_]+\s*\{)");
    size_t declared = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(HZN_SOURCE_DIR "/src")) {
        if (entry.path().extension() != ".h")
            continue;
        const std::string text = readText(entry.path());
        declared += static_cast<size_t>(
            std::distance(std::sregex_iterator(text.begin(), text.end(), declaration), std::sregex_iterator()));
    }
    EXPECT_EQ(rows.size() - 2, declared);

    const auto hasRow = [&rows](const std::string &row) {
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    };
    EXPECT_TRUE(hasRow("| `MainDatabase` | `Server` | `127.0.0.1` | `src/core/startup_params.h` |"));
    EXPECT_TRUE(hasRow("| `OpenApi` | `IdCardRegShopCode` |  | `src/core/startup_params.h` |")); // two lines
    EXPECT_TRUE(hasRow("| `OpenApi` | `AppSecret` | `(secret)` | `src/core/startup_params.h` |"));
    for (const std::string &row : rows)
        EXPECT_EQ(row.find(core::installkey::OPEN_API_APP_SECRET.defaultValue), std::string::npos) << row;

    // The README names every header that declares installation settings.
    const std::string readme = readText(HZN_SOURCE_DIR "/README.md");
    std::set<std::string> headers;
    // The $ ties the match to the last column, so a path elsewhere in a row is not taken.
    const std::regex header(R"(\| `(src/[^`]+)` \|$)");
    for (const std::string &row : rows) {
        std::smatch match;
        if (std::regex_search(row, match, header))
            headers.insert(match[1]);
    }
    EXPECT_GE(headers.size(), 2u);
    for (const std::string &name : headers)
        EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << name << " is not named in README.md";
}
