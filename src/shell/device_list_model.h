// The device list clDeviceList as an item model over snapshots: DeviceListFilter (the
// filters of the device page), buildDeviceListItems (RefreshDeviceList's selection and item
// texts), and DeviceListModel with the colours and check states of clDeviceListDrawItem.
// Window thread: the snapshot is copied under SharedTables::dataLock; painting never
// touches the tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QAbstractListModel>

namespace core {
struct SharedTables;
struct TMachRec;
} // namespace core

namespace shell {

struct DeviceListFilter
{
    enum class Link
    {
        All,
        Com,  // channels 1..4
        Tcp,  // channels 5..8 and 10
        Wifi, // channel 9
    };
    enum class State
    {
        All,
        Online, // Age below 120
        Offline,
    };
    enum class Kind
    {
        All,
        Game, // KindCode "0"
        Auto, // any other KindCode
    };
    Link link = Link::All;
    State state = State::All;
    Kind kind = Kind::All;
    int32_t orgId = 0; // 0: all shops
};

struct DeviceListItem
{
    std::string text; // ShortNoText + "_" + ReaderName, or the serial in hex for "9999"/"0000"
    int32_t age = 0;
};

constexpr int32_t ONLINE_AGE_LIMIT = 120;

// The key of a device in the list (the item text before "_"): ShortNoText, or the serial
// as 8 upper-case hex digits for "9999" and "0000"; empty for such a device with serial 0.
std::string deviceListKey(const core::TMachRec &device);

// Slots 1001..2000 that are loaded and pass every filter, in slot order.
std::vector<DeviceListItem> buildDeviceListItems(core::SharedTables &tables, const DeviceListFilter &filter);

class DeviceListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit DeviceListModel(QObject *parent = nullptr);

    // RefreshDeviceList: a new snapshot of the table.
    void refresh(core::SharedTables &tables, const DeviceListFilter &filter);
    // The ageing repaint: the ages of the listed devices, taken again.
    void refreshAges(core::SharedTables &tables);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Items drawn online with a checked box (Age below 58), as labTotal counts them.
    int onlineCount() const;
    const std::vector<DeviceListItem> &items() const { return m_items; }

private:
    std::vector<DeviceListItem> m_items;
    DeviceListFilter m_filter;
};

} // namespace shell
