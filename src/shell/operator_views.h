// The operator views' rules without widgets: the debug log's device filter
// (DebugFilterByAddr), the grids' title sort keys and the access-point monitor (BuildApList,
// ScanNextAp and the colours of clCheckAPListDrawItem).
// Window thread; ApMonitor pings through a seam (PingHost in the program, on a pool thread so
// that an access point that does not answer does not hold up the window thread for the ping's
// time-out).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>

#include "core/shared_records.h"
#include "shell/centre_services.h"

namespace shell {

// The key of the debug log's frame lines for a device address: characters 1..2, a blank
// and characters 3..4 ("62000012" gives "62 00").
std::string debugFilterKey(const std::string &address);
// The lines of the debug log whose characters 23..27 equal that key.
std::vector<std::string> DebugFilterByAddr(const std::vector<std::string> &lines, const std::string &address);

// A grid of the main window over GridRows: the column titles by index in the system
// language (SelectLangText), the rows' texts, and the field name behind each column.
class GridTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct Title
    {
        const char *simplified;
        const char *english;
        const char *field; // the order key of the column when the rows name none
    };

    GridTableModel(std::vector<Title> titles, QObject *parent = nullptr);

    void setRows(GridRows rows);
    const GridRows &rows() const { return m_rows; }
    // The order key of a column: the rows' column name, else the title's field.
    std::string fieldOf(int column) const;
    // The language was applied again.
    void retitle();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<Title> m_titles;
    GridRows m_rows;
};

// A grid's next order key after a click on the title of field: the field, or field +
// " DESC " when the field is the key the grid remembers.
std::string nextSortKey(const std::string &remembered, const std::string &field);

// One item of clCheckAPList as drawn.
struct ApItemColours
{
    QColor background;
    bool failed = false; // text in the tooltip background colour instead of the window text
};
ApItemColours apItemColours(int32_t failCount);

// The access-point monitor over APTable.
class ApMonitor
{
public:
    using Ping = std::function<bool(const std::string &address)>;
    // Pings address and calls done with the answer, at once or later on the window thread.
    using AsyncPing = std::function<void(const std::string &address, std::function<void(bool reached)> done)>;

    ApMonitor(core::TAPTable &table, Ping ping);
    ApMonitor(core::TAPTable &table, AsyncPing ping, std::function<void()> answered);

    // BuildApList of the installation's subnet ("a.b.c." prefix); the count of used records.
    int BuildApList(const std::string &networkPrefix);
    // One ping of the next record; the Panel48 text after its answer. While a ping waits for
    // its answer, the next scan is skipped.
    void ScanNextAp();

    // "%s - %s" of Name and Label for each used record.
    std::vector<std::string> itemTexts() const;
    int usedCount() const;
    int scanIndex() const { return m_scanIndex; }
    int reachCount() const { return m_reachCount; }
    const std::string &panelText() const { return m_panelText; }

private:
    void answered(size_t index, bool reached);

    core::TAPTable &m_table;
    AsyncPing m_ping;
    std::function<void()> m_answered;
    // Answers that come after the monitor has gone find it expired.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    bool m_waiting = false;
    int m_scanIndex = 0;
    int m_reachCount = 0;
    std::string m_panelText;
};

} // namespace shell
