// The device list: which slots are listed with which text, the filters, and the colours and
// check states by age.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include <QBrush>
#include <QColor>

#include "core/shared_tables.h"
#include "shell/device_list_model.h"

namespace {

using shell::DeviceListFilter;

// Builds device tables in memory and checks what the list shows of them, through the plain list
// builder as well as through the Qt model. Each test gives its devices as rows of this struct,
// tablesWith turns them into tables, and the list code reads those. The model tests call refresh
// first, since refreshAges renews the ages of rows that refresh has set up. Age drives the online
// filter, the colours, the check state and the online count, with different limits.
struct Device
{
    int slot;
    const char *readerNo;
    const char *shortNo;
    uint32_t sn;
    int32_t age;
    int16_t channel;
    const char *kind;
    int32_t orgId;
};

// Slot numbers index MachTable directly and are not checked, so they have to lie within it. The
// name is derived from the slot, 1001 giving Reader1001, and the expected texts count on that.
std::unique_ptr<core::SharedTables> tablesWith(std::initializer_list<Device> devices)
{
    auto tables = std::make_unique<core::SharedTables>();
    // Frees the whole range first, both ends included, so that a slot no test row names stays out
    // of the list.
    for (int slot = core::FIRST_DEVICE_SLOT; slot <= core::LAST_RESET_SLOT; ++slot)
        tables->MachTable[static_cast<size_t>(slot)].ReaderNo = core::FREE_SLOT_READER_NO;
    for (const Device &d : devices) {
        core::TMachRec &rec = tables->MachTable[static_cast<size_t>(d.slot)];
        rec.ReaderNo = d.readerNo;
        rec.ShortNoText = d.shortNo;
        rec.ReaderName = "Reader" + std::to_string(d.slot);
        rec.Sn = d.sn;
        rec.Age = d.age;
        rec.Channel = d.channel;
        rec.KindCode = d.kind;
        rec.OrgId = d.orgId;
    }
    return tables;
}

// Keeps the order in which the builder returns the items, so the comparisons check the order as
// well as the selection.
std::vector<std::string> texts(core::SharedTables &tables, const DeviceListFilter &filter)
{
    std::vector<std::string> out;
    for (const shell::DeviceListItem &item : shell::buildDeviceListItems(tables, filter))
        out.push_back(item.text);
    return out;
}

TEST(RefreshDeviceList, ListsLoadedSlotsByTheirShortNumberOrSerial)
{
    auto tables = tablesWith({
        {1001, "R1", "0012", 0x11, 3, 9, "0", 3},
        {1002, "R2", "0000", 0x1A2B3C4D, 3, 10, "0", 3},
        {1003, "R3", "9999", 0, 3, 10, "0", 3},     // no serial: not listed
        {1004, "none", "0014", 0x14, 3, 9, "0", 3}, // free slot
        {2000, "R5", "0020", 0x20, 3, 9, "1", 7},   // the last reset slot is listed too
    });
    // An empty filter lists everything that is loaded. Slot 1002 has the short number 0000 and is
    // shown by its serial in hex instead; slot 1004 has a serial but is left out because its
    // reader number marks it free.
    EXPECT_EQ(texts(*tables, {}),
              (std::vector<std::string>{"0012_Reader1001", "1A2B3C4D_Reader1002", "0020_Reader2000"}));
}

// The ages 119 and 120 sit on either side of the online limit. The TCP filter takes channel 10 as
// well as 6, but not the WiFi channel 9.
TEST(RefreshDeviceList, FiltersByStateLinkKindAndShop)
{
    auto tables = tablesWith({
        {1001, "R1", "0001", 1, 119, 9, "0", 3},  // online, WiFi, game machine
        {1002, "R2", "0002", 2, 120, 10, "1", 3}, // offline, GPRS, self-service
        {1003, "R3", "0003", 3, 0, 2, "0", 7},    // online, serial, game machine
        {1004, "R4", "0004", 4, 50, 6, "1", 7},   // online, TCP controller line
    });
    using F = DeviceListFilter;
    struct Case
    {
        const char *name;
        DeviceListFilter filter;
        std::vector<std::string> shortNos;
    };
    // An orgId of 0 means all shops, just as All does for the other three fields.
    const auto filter = [](F::Link link, F::State state, F::Kind kind, int32_t orgId) {
        DeviceListFilter f;
        f.link = link;
        f.state = state;
        f.kind = kind;
        f.orgId = orgId;
        return f;
    };
    const Case cases[] = {
        {"online", filter(F::Link::All, F::State::Online, F::Kind::All, 0), {"0001", "0003", "0004"}},
        {"offline", filter(F::Link::All, F::State::Offline, F::Kind::All, 0), {"0002"}},
        {"WIFI", filter(F::Link::Wifi, F::State::All, F::Kind::All, 0), {"0001"}},
        {"TCP", filter(F::Link::Tcp, F::State::All, F::Kind::All, 0), {"0002", "0004"}},
        {"COM", filter(F::Link::Com, F::State::All, F::Kind::All, 0), {"0003"}},
        {"game machines", filter(F::Link::All, F::State::All, F::Kind::Game, 0), {"0001", "0003"}},
        {"self-service", filter(F::Link::All, F::State::All, F::Kind::Auto, 0), {"0002", "0004"}},
        {"shop 7", filter(F::Link::All, F::State::All, F::Kind::All, 7), {"0003", "0004"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> shortNos;
        // The short numbers here have four digits and none is 0000, so the first four characters
        // of a text identify the device.
        for (const std::string &text : texts(*tables, c.filter))
            shortNos.push_back(text.substr(0, 4));
        EXPECT_EQ(shortNos, c.shortNos);
    }
}

// Between the two fixed colours red is twice the age and green is 255 minus that: 57 gives 114 and
// 141. Age 3 still has the fixed green, and at 120 the fixed red applies, where the formula would
// leave green at 15.
TEST(DeviceListModel, ColoursAndCheckStatesFollowTheAge)
{
    struct Case
    {
        int32_t age;
        QColor background;
        Qt::CheckState check;
    };
    const Case cases[] = {
        {3, QColor(0, 250, 0), Qt::Checked},      {10, QColor(20, 235, 0), Qt::Checked},
        {57, QColor(114, 141, 0), Qt::Checked},   {60, QColor(120, 135, 0), Qt::PartiallyChecked},
        {116, QColor(232, 23, 0), Qt::Unchecked}, {120, QColor(240, 0, 0), Qt::Unchecked},
        {9999, QColor(240, 0, 0), Qt::Unchecked},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.age);
        auto tables = tablesWith({{1001, "R1", "0001", 1, c.age, 9, "0", 3}});
        shell::DeviceListModel model;
        model.refresh(*tables, {});
        ASSERT_EQ(model.rowCount(), 1);
        const QModelIndex index = model.index(0);
        EXPECT_EQ(model.data(index, Qt::BackgroundRole).value<QBrush>().color(), c.background);
        EXPECT_EQ(model.data(index, Qt::CheckStateRole).toInt(), static_cast<int>(c.check));
        // The text colour changes at 120, later than the check mark: age 116 is unchecked but
        // still has the online colour.
        const bool online = c.age < 120;
        EXPECT_EQ(model.data(index, Qt::ForegroundRole).value<QBrush>().color() == QColor(0, 0, 240), online);
        // The count is stricter than the online filter: a device aged 60 passes the filter but is
        // not counted.
        EXPECT_EQ(model.onlineCount(), c.age < 58 ? 1 : 0);
    }
}

TEST(DeviceListModel, AgeingRepaintKeepsRowsAndTakesNewAges)
{
    auto tables = tablesWith({{1001, "R1", "0001", 1, 3, 9, "0", 3}, {1002, "R2", "0002", 2, 100, 9, "0", 3}});
    shell::DeviceListModel model;
    model.refresh(*tables, {});
    EXPECT_EQ(model.onlineCount(), 1);
    tables->MachTable[1001].Age = 70;
    tables->MachTable[1002].Age = 0;
    model.refreshAges(*tables);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), Qt::CheckStateRole).toInt(), static_cast<int>(Qt::PartiallyChecked));
    EXPECT_EQ(model.data(model.index(1), Qt::CheckStateRole).toInt(), static_cast<int>(Qt::Checked));
    EXPECT_EQ(model.data(model.index(2), Qt::DisplayRole), QVariant());
}

TEST(DeviceListModel, AgeingRepaintAnnouncesOnlyRowsThatLookDifferent)
{
    // Rows 0-1 stay fresh, row 2 turns from fresh to ageing, rows 3-4 stay offline, row 5
    // ages within the gradient.
    auto tables = tablesWith({{1001, "R1", "0001", 1, 0, 9, "0", 3},
                              {1002, "R2", "0002", 2, 2, 9, "0", 3},
                              {1003, "R3", "0003", 3, 6, 9, "0", 3},
                              {1004, "R4", "0004", 4, 9999, 9, "0", 3},
                              {1005, "R5", "0005", 5, 9999, 9, "0", 3},
                              {1006, "R6", "0006", 6, 30, 9, "0", 3}});
    shell::DeviceListModel model;
    model.refresh(*tables, {});
    // One step of age for each device: 6 to 7 leaves the fixed green, 30 to 31 shifts the gradient
    // to red 62 and green 193, and 9999 to 10000 changes nothing visible.
    for (int slot = 1001; slot <= 1006; ++slot)
        ++tables->MachTable[static_cast<size_t>(slot)].Age;
    std::vector<std::pair<int, int>> announced;
    // Connected after refresh, so that only the signals of refreshAges are recorded.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &top, const QModelIndex &bottom) {
        announced.emplace_back(top.row(), bottom.row());
    });
    model.refreshAges(*tables);
    EXPECT_EQ(announced, (std::vector<std::pair<int, int>>{{2, 2}, {5, 5}}));
    EXPECT_EQ(model.data(model.index(5), Qt::BackgroundRole).value<QBrush>().color(), QColor(62, 193, 0));
}

} // namespace
