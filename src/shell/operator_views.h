// The operator views' rules without widgets: the debug log's device filter
// (DebugFilterByAddr), the grids' title sort keys and the access-point monitor (BuildApList,
// ScanNextAp and the colours of clCheckAPListDrawItem).
// Window thread; ApMonitor pings through a seam (PingHost in the program).
#pragma once

#include <cstdint>
#include <functional>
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

    ApMonitor(core::TAPTable &table, Ping ping);

    // BuildApList of the installation's subnet ("a.b.c." prefix); the count of used records.
    int BuildApList(const std::string &networkPrefix);
    // One ping of the next record; the Panel48 text after it.
    void ScanNextAp();
    // The same step in two halves, so that the ping can run off the window thread:
    // beginScan gives the address to ping ("" when the record is not in use, then nothing
    // is pinged), finishScan applies the answer and moves to the next record.
    std::string beginScan();
    void finishScan(bool reached);
    const Ping &ping() const { return m_ping; }

    // "%s - %s" of Name and Label for each used record.
    std::vector<std::string> itemTexts() const;
    int usedCount() const;
    int scanIndex() const { return m_scanIndex; }
    int reachCount() const { return m_reachCount; }
    const std::string &panelText() const { return m_panelText; }

private:
    core::TAPTable &m_table;
    Ping m_ping;
    int m_scanIndex = 0;
    int m_reachCount = 0;
    std::string m_panelText;
};

} // namespace shell
