// DataSetToJsonRows.
#include "storage/dataset_json.h"

#include <cstdio>

namespace storage {

namespace {

std::string trimRight(std::string text)
{
    size_t end = text.size();
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 characters,
    // would be negative there and be trimmed like blanks.
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 0x20)
        --end;
    text.resize(end);
    return text;
}

void appendString(std::string &out, const std::string &text)
{
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

} // namespace

std::string DataSetToJsonRows(const DbResult &result, size_t current)
{
    // Checked before the row is taken, so an empty result or an index past the end never reaches
    // result[current].
    if (result.columns().empty() || current >= result.size())
        return {};
    const DbRow &row = result[current];
    const std::vector<std::string> &names = result.columns();
    std::string out = "{";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ',';
        appendString(out, names[i]);
        out += ':';
        appendString(out, trimRight(row[i].toText()));
    }
    out += '}';
    return out;
}

} // namespace storage
