// buildOrderClause.
#include "storage/sql_order.h"

#include <vector>

namespace storage {

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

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
    const char *direction = "";
    if (parts.size() == 2) {
        if (sameIgnoringCase(parts[1], "DESC"))
            direction = " DESC";
        else if (!sameIgnoringCase(parts[1], "ASC"))
            return false;
    }
    for (const std::string_view column : columns) {
        if (sameIgnoringCase(parts[0], column)) {
            clause = std::string(column) + direction;
            return true;
        }
    }
    return false;
}

} // namespace storage
