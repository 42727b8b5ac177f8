// DataSetToJsonRows: the current row of a query result as one flat JSON object text, every
// column a string member in column order (the POS order call's body). Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "storage/db_query.h"

namespace storage {

// {"name":"text",...} of row `current`: each cell's text (DbValue::toText, NULL empty) with
// its trailing blanks and control characters removed. Empty for a result without columns
// or without that row. A quote, backslash or control character inside a text is escaped,
// so the object stays readable JSON (the original wrote the texts unescaped).
std::string DataSetToJsonRows(const DbResult &result, size_t current = 0);

} // namespace storage
