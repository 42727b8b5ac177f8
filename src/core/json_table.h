// JSON texts loaded into an in-memory table for the table download: the table class
// MemoryTable (the stand-in for the database components' in-memory table) and ClearTable,
// DefineTableFields, JsonObjectToTable, JsonArrayToTable, JsonDocToTable.
// Not thread-safe: one table belongs to one thread (the window thread).
#pragma once

// Field values
// ------------
// A text field holds what its code page 936 (GBK) form can hold, kept as UTF-8: a
// character GBK lacks becomes "?", the text ends at a character 0, and it is cut at the
// last character boundary at which its GBK form is at most the field size (254 bytes), so
// a double-byte character that would straddle the limit is dropped whole instead of
// halved. An empty field is std::nullopt; setting an empty text leaves it empty.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_object_map.h"

namespace core {

struct MemoryField
{
    std::string name;
    size_t size = 0; // bytes of the GBK form
    bool required = false;
};

class MemoryTable
{
public:
    using Record = std::vector<std::optional<std::string>>;

    static constexpr size_t TEXT_FIELD_SIZE = 254;

    bool isOpen() const { return m_open; }
    void open() { m_open = true; }
    // Closing keeps fields and records; the pending record is dropped.
    void close();

    const std::vector<MemoryField> &fields() const { return m_fields; }
    // False for a name that an existing field matches ignoring letter case, or while
    // the table holds records or a pending record.
    bool addTextField(std::string_view name, size_t size, bool required = false);
    // False while the table holds records or a pending record.
    bool clearFields();
    // Index of the field whose name equals name ignoring ASCII letter case, or -1.
    int findField(std::string_view name) const;

    const std::vector<Record> &records() const { return m_records; }
    void deleteAllRecords();

    // Starts a pending record with every field empty; false when the table is closed
    // or a record is pending already.
    bool append();
    bool hasPending() const { return m_pending.has_value(); }
    // Sets a field of the pending record by the rule above; false without a pending
    // record or for a bad index.
    bool setFieldText(size_t field, std::string_view text);
    // Stores the pending record at the end; false without one.
    bool post();
    void cancel() { m_pending.reset(); }

private:
    bool m_open = false;
    std::vector<MemoryField> m_fields;
    std::vector<Record> m_records;
    std::optional<Record> m_pending;
};

// Opens the table when closed and removes every record and field. True.
bool ClearTable(MemoryTable &table);
// ClearTable, then one text field of 254 bytes per member of the row object in member
// order (a row that is not an object adds none). False when a field is refused.
bool DefineTableFields(const Json &row, MemoryTable &table);
// An object whose members are rows, in member order. Not an object (invalid text
// included) or no members: true, table unchanged. A row member without a field stops the
// load with false; the records stored before stay and the unfinished one is dropped.
bool JsonObjectToTable(std::string_view text, MemoryTable &table);
// An array of rows. Not an array (invalid text included): false, table unchanged; an
// empty array: true, table unchanged.
bool JsonArrayToTable(std::string_view text, MemoryTable &table);
// Invalid JSON: false, table unchanged. Otherwise the text goes to JsonArrayToTable and
// the result is true whatever it gave (callers do not act on it).
bool JsonDocToTable(std::string_view text, MemoryTable &table);

} // namespace core
