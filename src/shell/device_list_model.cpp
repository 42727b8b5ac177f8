// buildDeviceListItems and DeviceListModel.
#include "shell/device_list_model.h"

#include <cstdio>
#include <mutex>

#include <QBrush>
#include <QColor>

#include "core/mach_table.h"
#include "core/shared_tables.h"

namespace shell {

namespace {

// Turns the shared device table into a filtered list of text and age pairs and shows it through a
// Qt list model. buildDeviceListItems copies what it needs under the data lock; the model then
// works on that copy. refresh stores the filter and replaces the list, and refreshAges reuses the
// stored filter, so refresh has to run first for the filter to be other than the default. Colours
// and check boxes follow from an item's age alone.
constexpr int32_t CHECKED_AGE_LIMIT = 58;
constexpr int32_t GRAYED_AGE_LIMIT = 115;
// data paints all ages below this in one green, and refreshAges relies on that to skip rows; both
// must keep using the same limit.
constexpr int32_t FRESH_AGE_LIMIT = 7;

// The filters are combined with "and": the first one that does not match rejects the device. A
// channel outside 1..10 passes with Link::All alone.
bool passes(const core::TMachRec &device, const DeviceListFilter &filter)
{
    using F = DeviceListFilter;
    const bool online = device.Age < ONLINE_AGE_LIMIT;
    if ((filter.state == F::State::Online && !online) || (filter.state == F::State::Offline && online))
        return false;
    const int16_t channel = device.Channel;
    if (filter.link == F::Link::Com && !(channel >= 1 && channel <= 4))
        return false;
    if (filter.link == F::Link::Tcp && !((channel >= 5 && channel <= 8) || channel == 10))
        return false;
    if (filter.link == F::Link::Wifi && channel != 9)
        return false;
    if (filter.kind == F::Kind::Game && device.KindCode != "0")
        return false;
    if (filter.kind == F::Kind::Auto && device.KindCode == "0")
        return false;
    return filter.orgId == 0 || device.OrgId == filter.orgId;
}

// The item text, empty when the device is not listed.
std::string itemText(const core::TMachRec &device)
{
    // An empty key must give an empty text, not "_" plus the name, because buildDeviceListItems
    // drops devices by that empty text.
    const std::string key = deviceListKey(device);
    return key.empty() ? std::string() : key + "_" + device.ReaderName;
}

} // namespace

std::string deviceListKey(const core::TMachRec &device)
{
    // Devices with these two numbers would share one key, so the serial takes its place: 6699
    // becomes "00001A2B". The buffer holds eight digits and the closing zero.
    if (device.ShortNoText == "9999" || device.ShortNoText == "0000") {
        if (device.Sn == 0)
            return std::string();
        char hex[9] = {};
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(device.Sn));
        return hex;
    }
    return device.ShortNoText;
}

std::vector<DeviceListItem> buildDeviceListItems(core::SharedTables &tables, const DeviceListFilter &filter)
{
    std::vector<DeviceListItem> items;
    // Held for the whole walk, so the items belong to one state of the table. Texts and ages are
    // copied, and the result can be used after the lock is released.
    std::lock_guard<core::DataLock> lock(tables.dataLock);
    for (int slot = core::FIRST_DEVICE_SLOT; slot <= core::LAST_RESET_SLOT; ++slot) {
        const core::TMachRec &device = tables.MachTable[static_cast<size_t>(slot)];
        if (device.ReaderNo == core::FREE_SLOT_READER_NO || !passes(device, filter))
            continue;
        std::string text = itemText(device);
        if (!text.empty())
            items.push_back({std::move(text), device.Age});
    }
    return items;
}

DeviceListModel::DeviceListModel(QObject *parent) : QAbstractListModel(parent) {}

void DeviceListModel::refresh(core::SharedTables &tables, const DeviceListFilter &filter)
{
    // Qt requires this call before the rows change and endResetModel after it; otherwise attached
    // views would work with outdated rows.
    beginResetModel();
    m_filter = filter;
    m_items = buildDeviceListItems(tables, filter);
    endResetModel();
}

void DeviceListModel::refreshAges(core::SharedTables &tables)
{
    // The same selection again; rows whose text is unchanged keep their place.
    std::vector<DeviceListItem> fresh = buildDeviceListItems(tables, m_filter);
    // With another row count the old and new rows can't be paired by position, so the whole list
    // is reset. With an equal count, a row that now holds another device differs in text and is
    // announced below.
    if (fresh.size() != m_items.size()) {
        beginResetModel();
        m_items = std::move(fresh);
        endResetModel();
        return;
    }
    // Only rows that look different are announced: the view measures every announced row
    // again, which for all of 999 rows holds the window thread for several milliseconds.
    const auto looksAlike = [](const DeviceListItem &a, const DeviceListItem &b) {
        if (a.text != b.text)
            return false;
        // Mirrors the bands of data: ages 3 and 6 share one green and 130 and 500 one red, while
        // 57 and 58 differ in colour and check state.
        const bool bothFresh = a.age < FRESH_AGE_LIMIT && b.age < FRESH_AGE_LIMIT;
        const bool bothOffline = a.age >= ONLINE_AGE_LIMIT && b.age >= ONLINE_AGE_LIMIT;
        return a.age == b.age || bothFresh || bothOffline;
    };
    const int rows = static_cast<int>(fresh.size());
    int first = -1;
    // Runs one step past the last row, where changed is false, to close a run that reaches the
    // end. With 5 rows of which 2, 3 and 4 changed, step 5 announces 2..4 in one signal.
    for (int row = 0; row <= rows; ++row) {
        const bool changed =
            row < rows && !looksAlike(m_items[static_cast<size_t>(row)], fresh[static_cast<size_t>(row)]);
        // Stored even when the row looks alike, so later comparisons start from the current age.
        // It must come before the signal below, since a view may read the rows at once.
        if (row < rows)
            m_items[static_cast<size_t>(row)] = std::move(fresh[static_cast<size_t>(row)]);
        if (changed && first < 0)
            first = row;
        if (!changed && first >= 0) {
            emit dataChanged(index(first), index(row - 1));
            first = -1;
        }
    }
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return QVariant();
    const DeviceListItem &item = m_items[static_cast<size_t>(index.row())];
    const bool online = item.age < ONLINE_AGE_LIMIT;
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(item.text);
    case Qt::BackgroundRole:
        if (!online)
            return QBrush(QColor(240, 0, 0));
        if (item.age < FRESH_AGE_LIMIT)
            return QBrush(QColor(0, 250, 0));
        // From green to red as the device stays silent.
        return QBrush(QColor(2 * item.age, 255 - 2 * item.age, 0));
    case Qt::ForegroundRole:
        return online ? QBrush(QColor(0, 0, 240)) : QBrush(QColor(255, 255, 220));
    case Qt::CheckStateRole:
        // Ages 116..119 are still coloured as online but already unchecked; 58..115 show the
        // partial state and lower ages the full check.
        if (!online || item.age > GRAYED_AGE_LIMIT)
            return Qt::Unchecked;
        return item.age < CHECKED_AGE_LIMIT ? Qt::Checked : Qt::PartiallyChecked;
    default:
        return QVariant();
    }
}

int DeviceListModel::onlineCount() const
{
    // Stricter than the online colours: a device of age 60 is painted as online but not counted.
    int count = 0;
    for (const DeviceListItem &item : m_items)
        count += item.age < CHECKED_AGE_LIMIT ? 1 : 0;
    return count;
}

} // namespace shell
