// MemoryTable and the JSON table loaders.
#include "core/json_table.h"

#include <cstdint>
#include <limits>

#include <iconv.h>

#include "core/json_compact_writer.h"
#include "core/utils.h"

namespace core {

namespace {

// One UTF-8 -> CP936 converter for one call.
class Cp936Encoder
{
public:
    Cp936Encoder() : m_cd(iconv_open("CP936", "UTF-8")) {}
    ~Cp936Encoder()
    {
        if (m_cd != invalid())
            iconv_close(m_cd);
    }
    // The converter handle has one owner; a copy would close it a second time.
    Cp936Encoder(const Cp936Encoder &) = delete;
    Cp936Encoder &operator=(const Cp936Encoder &) = delete;

    // Bytes of the character's CP936 form, or 0 when CP936 cannot hold it.
    size_t encodedLength(std::string_view utf8Char)
    {
        if (m_cd == invalid())
            return 2; // no converter: count every non-ASCII character as double-byte
        // A call without buffers returns the converter to its initial state, so a failed character
        // cannot affect the next one.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char in[4];
        char out[8];
        // The caller passes one valid UTF-8 sequence, which is at most four bytes long and fits
        // the buffer.
        utf8Char.copy(in, sizeof in);
        char *inPtr = in;
        char *outPtr = out;
        size_t inLeft = utf8Char.size();
        size_t outLeft = sizeof out;
        if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            return 0;
        return sizeof out - outLeft;
    }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t m_cd;
};

// The text as a CP936 field holds it (see the header): "?" for what CP936 lacks, up to
// a character 0, at most maxBytes of CP936 form, cut at a character boundary.
std::string fitCodePage936(std::string_view text, size_t maxBytes)
{
    Cp936Encoder encoder;
    std::string out;
    size_t used = 0;
    for (size_t pos = 0; pos < text.size();) {
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b == 0)
            break;
        std::string_view piece = text.substr(pos, 1);
        size_t encoded = 1;
        size_t step = 1;
        if (b >= 0x80) {
            uint32_t cp = 0;
            const size_t len = json_detail::utf8SequenceLength(text, pos, cp);
            if (len != 0) {
                step = len;
                encoded = encoder.encodedLength(text.substr(pos, len));
            } else {
                // The step stays 1, so each byte that starts no valid sequence becomes its own
                // "?".
                encoded = 0;
            }
            if (encoded == 0) {
                piece = "?";
                encoded = 1;
            } else {
                piece = text.substr(pos, len);
            }
        }
        // The limit counts CP936 bytes although UTF-8 is stored. With a limit of 3, "ab" plus a
        // double-byte character needs 4, so the result is "ab". The loop ends here, so a shorter
        // character further on is not pulled forward.
        if (used + encoded > maxBytes)
            break;
        out += piece;
        used += encoded;
        pos += step;
    }
    return out;
}

std::string fieldNameOf(std::string_view memberName)
{
    // Names get the same "?" substitution but no length cut. Defining and looking up fields both
    // go through here, so the two forms agree.
    return fitCodePage936(memberName, std::numeric_limits<size_t>::max());
}

// One row into one record: the first row defines the fields.
bool loadRow(const Json &row, bool first, MemoryTable &table)
{
    // Defining the fields also clears the table, so the first row discards the earlier contents
    // even if the load fails later.
    if (first && !DefineTableFields(row, table))
        return false;
    if (!table.append())
        return false;
    // A row that is not an object still stores a record with every field empty. In [1,{"a":2}] the
    // first row defines no fields, so the second one fails at "a".
    if (row.is_object()) {
        for (const auto &[name, value] : row.get_ref<const Json::object_t &>()) {
            const int field = table.findField(fieldNameOf(name));
            if (field < 0) {
                // Without this the unfinished record would stay pending and block the next append.
                table.cancel();
                return false;
            }
            // Members the row lacks stay empty, whereas a JSON null is stored as the text "null".
            table.setFieldText(static_cast<size_t>(field), jsonValueText(value));
        }
    }
    return table.post();
}

} // namespace

void MemoryTable::close()
{
    m_pending.reset();
    m_open = false;
}

bool MemoryTable::addTextField(std::string_view name, size_t size, bool required)
{
    // Records are sized from the field list when they are started, so the list may not change
    // while one exists.
    if (!m_records.empty() || m_pending || findField(name) >= 0)
        return false;
    m_fields.push_back(MemoryField{std::string(name), size, required});
    return true;
}

bool MemoryTable::clearFields()
{
    if (!m_records.empty() || m_pending)
        return false;
    m_fields.clear();
    return true;
}

int MemoryTable::findField(std::string_view name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (sameTextIgnoringCase(m_fields[i].name, name))
            return static_cast<int>(i);
    }
    return -1;
}

void MemoryTable::deleteAllRecords()
{
    m_records.clear();
    m_pending.reset();
}

bool MemoryTable::append()
{
    if (!m_open || m_pending)
        return false;
    m_pending = Record(m_fields.size());
    return true;
}

bool MemoryTable::setFieldText(size_t field, std::string_view text)
{
    if (!m_pending || field >= m_fields.size())
        return false;
    std::string value = fitCodePage936(text, m_fields[field].size);
    // A text that begins with a character 0 also arrives here empty and clears the field.
    if (value.empty())
        (*m_pending)[field].reset();
    else
        (*m_pending)[field] = std::move(value);
    return true;
}

bool MemoryTable::post()
{
    if (!m_pending)
        return false;
    m_records.push_back(std::move(*m_pending));
    // Moving the record out leaves the optional engaged, so the reset is what ends the pending
    // state.
    m_pending.reset();
    return true;
}

bool ClearTable(MemoryTable &table)
{
    if (!table.isOpen())
        table.open();
    // Records go first, because clearFields refuses while any are left.
    table.deleteAllRecords();
    return table.clearFields();
}

bool DefineTableFields(const Json &row, MemoryTable &table)
{
    ClearTable(table);
    if (!row.is_object())
        return true;
    for (const auto &member : row.get_ref<const Json::object_t &>()) {
        // Names that differ in JSON can collide here: two different characters that CP936 lacks
        // both become "?", and the second is refused. Fields added before it remain.
        if (!table.addTextField(fieldNameOf(member.first), MemoryTable::TEXT_FIELD_SIZE))
            return false;
    }
    return true;
}

bool JsonObjectToTable(std::string_view text, MemoryTable &table)
{
    const std::optional<Json> doc = parseJson(text);
    if (!doc || !doc->is_object() || doc->empty())
        return true;
    bool first = true;
    // Rows come in sorted name order, not text order: with the names "2" and "10", the row "10"
    // comes first and defines the fields.
    for (const auto &member : doc->get_ref<const Json::object_t &>()) {
        if (!loadRow(member.second, first, table))
            return false;
        first = false;
    }
    return true;
}

bool JsonArrayToTable(std::string_view text, MemoryTable &table)
{
    const std::optional<Json> doc = parseJson(text);
    if (!doc || !doc->is_array())
        return false;
    bool first = true;
    for (const Json &row : doc->get_ref<const Json::array_t &>()) {
        if (!loadRow(row, first, table))
            return false;
        first = false;
    }
    return true;
}

bool JsonDocToTable(std::string_view text, MemoryTable &table)
{
    if (!parseJson(text))
        return false;
    // This parses the text again; a valid document that is not an array leaves the table as it
    // was.
    JsonArrayToTable(text, table);
    return true;
}

} // namespace core
