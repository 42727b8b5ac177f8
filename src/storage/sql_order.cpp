// buildOrderClause.
#include "storage/sql_order.h"

#include <vector>

#include "core/utils.h"

namespace storage {

namespace {

// Splits an order text into words at blanks and tabs, then matches the first against the allowed
// columns and an optional second against ASC or DESC.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> found;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const size_t begin = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > begin)
            found.push_back(text.substr(begin, i - begin));
    }
    return found;
}

} // namespace

bool buildOrderClause(std::string_view order, std::initializer_list<std::string_view> columns, std::string &clause)
{
    const std::vector<std::string_view> parts = words(order);
    if (parts.empty() || parts.size() > 2)
        return false;
    // Stays empty for ASC as well, since that is SQL's default: "mach_no asc" yields just
    // "mach_no".
    const char *direction = "";
    if (parts.size() == 2) {
        if (core::sameTextIgnoringCase(parts[1], "DESC"))
            direction = " DESC";
        else if (!core::sameTextIgnoringCase(parts[1], "ASC"))
            return false;
    }
    for (const std::string_view column : columns) {
        if (core::sameTextIgnoringCase(parts[0], column)) {
            // Assigned only on a match, so a false return leaves the caller's clause untouched.
            // The text comes from columns, which keeps grid input out of the SQL.
            clause = std::string(column) + direction;
            return true;
        }
    }
    return false;
}

} // namespace storage
