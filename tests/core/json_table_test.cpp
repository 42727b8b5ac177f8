// JSON texts into MemoryTable: field definition, record order, value texts, cuts and
// the results on invalid or empty texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json_compact_writer.h"
#include "core/json_table.h"

using core::MemoryTable;

namespace {

std::vector<std::string> fieldNames(const MemoryTable &table)
{
    std::vector<std::string> names;
    for (const auto &field : table.fields())
        names.push_back(field.name);
    return names;
}

// Two different marker texts keep the failures apart: "<missing>" means there is no such field or
// record, "<empty>" means the field is there but holds no value. The index is checked before it is
// cast to size_t, since findField gives -1 for an unknown name.
std::string cell(const MemoryTable &table, size_t record, const std::string &field)
{
    const int index = table.findField(field);
    if (index < 0 || record >= table.records().size())
        return "<missing>";
    const auto &value = table.records()[record][static_cast<size_t>(index)];
    return value ? *value : "<empty>";
}

// A table holding one field "old" and one record, to see that a load leaves it alone.
MemoryTable preparedTable()
{
    MemoryTable table;
    table.open();
    table.addTextField("old", 254);
    // A record is built in three steps: append starts a pending one, setFieldText fills it by
    // field index, and post moves it to the stored records. Without post the table would hold no
    // record.
    table.append();
    table.setFieldText(0, "kept");
    table.post();
    return table;
}

// An ASSERT macro may only be used in a function returning void, and it leaves just this helper,
// not the calling test.
void expectPrepared(const MemoryTable &table)
{
    EXPECT_EQ(fieldNames(table), std::vector<std::string>{"old"});
    ASSERT_EQ(table.records().size(), 1u);
    EXPECT_EQ(cell(table, 0, "old"), "kept");
}

// Repeats a piece of several bytes, which the std::string count constructor cannot do, as it
// repeats a single char.
std::string repeat(const std::string &piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

const std::string ZHONG = "\xE4\xB8\xAD"; // 中: two bytes in GBK

} // namespace

// The first row alone decides the fields, in sorted name order and not in the order of the text.
// Later rows are matched to them without regard to letter case.
TEST(JsonTable, FirstRowDefinesTextFieldsInMemberOrder)
{
    MemoryTable table;
    ASSERT_TRUE(core::JsonArrayToTable(R"([{"b":"1","a":"2"},{"A":"3"}])", table));
    EXPECT_TRUE(table.isOpen());
    EXPECT_EQ(fieldNames(table), (std::vector<std::string>{"a", "b"}));
    for (const auto &field : table.fields()) {
        EXPECT_EQ(field.size, 254u);
        EXPECT_FALSE(field.required);
    }
    ASSERT_EQ(table.records().size(), 2u);
    EXPECT_EQ(cell(table, 0, "a"), "2");
    EXPECT_EQ(cell(table, 0, "b"), "1");
    EXPECT_EQ(cell(table, 1, "a"), "3");       // member A fills field a
    EXPECT_EQ(cell(table, 1, "b"), "<empty>"); // a later row without b
}

TEST(JsonTable, ObjectRowsFollowMemberOrderOfTheirNames)
{
    MemoryTable table;
    // Row names are compared as text and not as numbers: '1' sorts before '2', so "10" comes ahead
    // of "2".
    ASSERT_TRUE(core::JsonObjectToTable(R"({"2":{"id":"two"},"10":{"id":"ten"}})", table));
    ASSERT_EQ(table.records().size(), 2u);
    EXPECT_EQ(cell(table, 0, "id"), "ten");
    EXPECT_EQ(cell(table, 1, "id"), "two");
}

TEST(JsonTable, StoresValueTextsOfEveryKind)
{
    MemoryTable table;
    ASSERT_TRUE(core::JsonArrayToTable(
        R"([{"n":null,"t":true,"i":7,"f":2.50,"o":{"b":1,"a":"x/y"},"s":"a/b","e":"","z":"x\u0000y"}])", table));
    ASSERT_EQ(table.records().size(), 1u);
    EXPECT_EQ(cell(table, 0, "n"), "null");
    EXPECT_EQ(cell(table, 0, "t"), "true");
    EXPECT_EQ(cell(table, 0, "i"), "7");
    EXPECT_EQ(cell(table, 0, "f"), "2.5");
    EXPECT_EQ(cell(table, 0, "o"), R"({"a":"x\/y","b":1})");
    EXPECT_EQ(cell(table, 0, "s"), "a/b");
    EXPECT_EQ(cell(table, 0, "e"), "<empty>"); // an empty text leaves the field empty
    EXPECT_EQ(cell(table, 0, "z"), "x");       // ends at a character 0
}

TEST(JsonTable, CutsValuesToFieldSizeOfTheirGbkForm)
{
    struct Case
    {
        const char *name;
        std::string value;
        std::string stored;
    };
    // The limit of 254 counts GBK bytes, while the texts here are UTF-8. 127 characters of 中 take
    // 381 bytes in UTF-8 but 127 * 2 = 254 in GBK, so they fit; cutting by UTF-8 length would keep
    // only 84 of them.
    const Case cases[] = {
        {"300 ASCII bytes keep 254", std::string(300, 'x'), std::string(254, 'x')},
        {"127 double-byte characters fit exactly", repeat(ZHONG, 127), repeat(ZHONG, 127)},
        // 1 + 127 * 2 = 255 bytes: the character across the limit is dropped whole
        {"no half character", "a" + repeat(ZHONG, 127), "a" + repeat(ZHONG, 126)},
        {"character outside GBK becomes ?",
         "a\xF0\x9F\x98\x80"
         "b",
         "a?b"},
        {"euro sign is one byte in code page 936", repeat("\xE2\x82\xAC", 255), repeat("\xE2\x82\xAC", 254)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTable table;
        table.open();
        ASSERT_TRUE(table.addTextField("v", 254));
        ASSERT_TRUE(table.append());
        ASSERT_TRUE(table.setFieldText(0, c.value));
        ASSERT_TRUE(table.post());
        EXPECT_EQ(cell(table, 0, "v"), c.stored);
    }
}

TEST(JsonTable, StrayBytesAreStoredAsQuestionMarks)
{
    MemoryTable table;
    table.open();
    table.addTextField("v", 254);
    table.append();
    // The literal is split so that the compiler does not read 'b' as a further hex digit of \xB8.
    // FF cannot start a character, and E4 B8 lacks its third byte; each of the three bytes becomes
    // its own question mark.
    table.setFieldText(0, "a\xFF\xE4\xB8"
                          "b");
    table.post();
    EXPECT_EQ(cell(table, 0, "v"), "a???b");
}

// The loaders differ in what they report, not in what they leave behind. The object loader returns
// true even for invalid text, the array loader refuses an object, and the doc loader takes both
// kinds but refuses invalid or empty text.
TEST(JsonTable, InvalidOrEmptyTextsLeaveTableAsItWas)
{
    struct Case
    {
        const char *name;
        // The three loaders share one signature, so a single table of cases can drive them all.
        bool (*load)(std::string_view, MemoryTable &);
        const char *text;
        bool result;
    };
    const Case cases[] = {
        {"object loader, invalid text", core::JsonObjectToTable, "{\"a\":", true},
        {"object loader, array text", core::JsonObjectToTable, R"([{"a":"1"}])", true},
        {"object loader, single value", core::JsonObjectToTable, "7", true},
        {"object loader, empty object", core::JsonObjectToTable, "{}", true},
        {"array loader, invalid text", core::JsonArrayToTable, "[{", false},
        {"array loader, object text", core::JsonArrayToTable, R"({"r":{"a":"1"}})", false},
        {"array loader, empty array", core::JsonArrayToTable, "[]", true},
        {"doc loader, invalid text", core::JsonDocToTable, "[{]", false},
        {"doc loader, empty text", core::JsonDocToTable, "", false},
        {"doc loader, object text", core::JsonDocToTable, R"({"r":{"a":"1"}})", true},
        {"doc loader, empty array", core::JsonDocToTable, "[]", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new table for each case keeps a change made by one load from carrying over into the
        // next check.
        MemoryTable table = preparedTable();
        EXPECT_EQ(c.load(c.text, table), c.result);
        expectPrepared(table);
    }
}

TEST(JsonTable, DocLoaderLoadsArrays)
{
    MemoryTable table = preparedTable();
    EXPECT_TRUE(core::JsonDocToTable(R"([{"a":"1"},{"a":"2"}])", table));
    // The prepared field "old" is gone: a load with rows replaces the definition and the records
    // instead of adding to them.
    EXPECT_EQ(fieldNames(table), std::vector<std::string>{"a"});
    ASSERT_EQ(table.records().size(), 2u);
    EXPECT_EQ(cell(table, 1, "a"), "2");
}

TEST(JsonTable, RowMemberWithoutFieldStopsLoadKeepingStoredRecords)
{
    MemoryTable table;
    // Only field "a" is defined by the first row. Rows one and two are stored, row three fails on
    // member "b" and is not posted, and row four is not reached, so two records remain.
    EXPECT_FALSE(core::JsonArrayToTable(R"([{"a":"1"},{"a":"2"},{"a":"3","b":"x"},{"a":"4"}])", table));
    ASSERT_EQ(table.records().size(), 2u);
    EXPECT_EQ(cell(table, 1, "a"), "2");
    EXPECT_FALSE(table.hasPending()); // the unfinished record is dropped

    MemoryTable objTable;
    // Row "1" defines field "a" and is stored; row "2" brings "c", which has no field, and ends
    // the load.
    EXPECT_FALSE(core::JsonObjectToTable(R"({"1":{"a":"1"},"2":{"c":"2"}})", objTable));
    EXPECT_EQ(objTable.records().size(), 1u);
}

TEST(JsonTable, NonObjectRowsGiveRecordsWithoutValues)
{
    MemoryTable table;
    // A first row that is not an object has no members to make fields from, yet each of the two
    // rows still adds a record.
    EXPECT_TRUE(core::JsonArrayToTable("[1,\"x\"]", table));
    EXPECT_TRUE(table.fields().empty());
    EXPECT_EQ(table.records().size(), 2u);
}

TEST(JsonTable, ClearAndDefineLeaveTableOpenWithExactlyNewFields)
{
    MemoryTable table = preparedTable();
    // Closing the table first shows that ClearTable opens it by itself.
    table.close();
    EXPECT_TRUE(core::ClearTable(table));
    EXPECT_TRUE(table.isOpen());
    EXPECT_TRUE(table.fields().empty());
    EXPECT_TRUE(table.records().empty());

    table = preparedTable();
    // The nested object under "y" becomes one field; its inner member "q" does not get a field of
    // its own.
    core::Json row = core::parseJson(R"({"z":1,"y":{"q":2}})").value();
    EXPECT_TRUE(core::DefineTableFields(row, table));
    EXPECT_EQ(fieldNames(table), (std::vector<std::string>{"y", "z"}));
    EXPECT_TRUE(table.records().empty());

    // A number has no members, so the fields "y" and "z" from the call before are dropped and none
    // take their place.
    EXPECT_TRUE(core::DefineTableFields(core::Json(5), table));
    EXPECT_TRUE(table.isOpen());
    EXPECT_TRUE(table.fields().empty());
}

// The calls build on each other, so their order matters. Each refusal depends on the state left by
// the line before it: closed, open with a pending record, or open with a stored one.
TEST(MemoryTable, RefusesDuplicateFieldsAndRecordsWhileClosed)
{
    MemoryTable table;
    EXPECT_FALSE(table.append()); // closed
    EXPECT_TRUE(table.addTextField("Name", 254));
    EXPECT_FALSE(table.addTextField("NAME", 254));
    EXPECT_EQ(table.findField("nAmE"), 0);
    EXPECT_EQ(table.findField("other"), -1);
    table.open();
    EXPECT_TRUE(table.append());
    EXPECT_FALSE(table.append()); // one pending record at a time
    EXPECT_FALSE(table.setFieldText(1, "x"));
    // Being open is not what blocks this by itself: preparedTable adds its field to an open table.
    // Here a record is already pending.
    EXPECT_FALSE(table.addTextField("more", 254));
    EXPECT_TRUE(table.post());
    EXPECT_FALSE(table.post());
    // The table is open and holds the posted record, so its field definition may not be cleared.
    EXPECT_FALSE(table.clearFields());
}
