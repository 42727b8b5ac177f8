// buildOrderClause: an ORDER BY clause from a grid's order text ("reader_sn",
// "mach_no DESC "), checked against the columns a statement delivers.
// Stateless; any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace storage {

// order: a column name, optionally followed by ASC or DESC (either case), blanks around.
// The clause names the column as spelled in columns (compared ignoring ASCII case) and
// carries nothing of order's own text. False for any other text, the empty one included.
bool buildOrderClause(std::string_view order, std::initializer_list<std::string_view> columns, std::string &clause);

} // namespace storage
