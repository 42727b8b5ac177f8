// DebugFilterByAddr, the title sort keys and the access-point monitor.
#include "shell/operator_views.h"

#include <algorithm>

#include "lang/lang_text.h"

namespace shell {

// An address of one or two characters gives just those and a blank: "62" becomes "62 ".
std::string debugFilterKey(const std::string &address)
{
    return address.substr(0, 2) + " " + (address.size() > 2 ? address.substr(2, 2) : std::string());
}

// A line needs at least 22 characters before position 22 is compared, because compare throws when
// the start lies past the end. It clips the piece to what the line still has, so a key shorter
// than five characters matches only a line that ends right after it. The order of the lines is
// kept.
std::vector<std::string> DebugFilterByAddr(const std::vector<std::string> &lines, const std::string &address)
{
    const std::string key = debugFilterKey(address);
    std::vector<std::string> shown;
    for (const std::string &line : lines) {
        // Characters 23..27 (1-based) hold the device address of a frame line.
        if (line.size() >= 22 && line.compare(22, 5, key) == 0)
            shown.push_back(line);
    }
    return shown;
}

GridTableModel::GridTableModel(std::vector<Title> titles, QObject *parent)
    : QAbstractTableModel(parent), m_titles(std::move(titles))
{
}

// The whole model is reset because new rows can also change the column count. Views must drop
// their old indexes, so the swap has to stay between the begin and end calls.
void GridTableModel::setRows(GridRows rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

std::string GridTableModel::fieldOf(int column) const
{
    if (column < 0)
        return std::string();
    if (static_cast<size_t>(column) < m_rows.columns.size())
        return m_rows.columns[static_cast<size_t>(column)];
    if (static_cast<size_t>(column) < m_titles.size())
        return m_titles[static_cast<size_t>(column)].field;
    return std::string();
}

// headerData picks the language at each call, so views only need telling to ask again. The max
// keeps the last section at 0 when there are no columns.
void GridTableModel::retitle()
{
    emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount() - 1));
}

int GridTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.rows.size());
}

int GridTableModel::columnCount(const QModelIndex &parent) const
{
    // The wider of the two counts, so titles show before rows arrive and untitled row columns
    // still appear.
    return parent.isValid() ? 0 : static_cast<int>(std::max(m_titles.size(), m_rows.columns.size()));
}

QVariant GridTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    const std::vector<std::string> &row = m_rows.rows[static_cast<size_t>(index.row())];
    // A row may be shorter than the column count; its missing cells stay blank.
    if (static_cast<size_t>(index.column()) >= row.size())
        return QVariant();
    return QString::fromStdString(row[static_cast<size_t>(index.column())]);
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0)
        return QAbstractTableModel::headerData(section, orientation, role);
    // For the shown text the title wins over the rows' column name, the reverse of the order in
    // fieldOf.
    if (static_cast<size_t>(section) < m_titles.size()) {
        const Title &title = m_titles[static_cast<size_t>(section)];
        return QString::fromStdString(lang::SelectLangText(title.simplified, title.english));
    }
    return QString::fromStdString(fieldOf(section));
}

// If the caller remembers each result, clicks on "Name" give "Name", "Name DESC ", then "Name"
// again, since the descending key no longer equals the field.
std::string nextSortKey(const std::string &remembered, const std::string &field)
{
    return field == remembered ? field + " DESC " : field;
}

ApItemColours apItemColours(int32_t failCount)
{
    if (failCount <= 2)
        return {QColor(0, 240, 0), false};
    // Integer division darkens the red as failures grow: 3 gives 80, 4 gives 60, 8 gives 30. From
    // 9 on it jumps to the full 240.
    if (failCount <= 8)
        return {QColor(240 / failCount, 0, 0), true};
    return {QColor(240, 0, 0), true};
}

ApMonitor::ApMonitor(core::TAPTable &table, Ping ping) : m_table(table), m_ping(std::move(ping)) {}

int ApMonitor::BuildApList(const std::string &networkPrefix)
{
    core::BuildApList(m_table, networkPrefix);
    m_scanIndex = 0;
    m_reachCount = 0;
    m_panelText = std::to_string(usedCount());
    return usedCount();
}

// An empty address or an unset ping counts as not reached. finishScan runs either way, since it
// moves the index on.
void ApMonitor::ScanNextAp()
{
    const std::string address = beginScan();
    finishScan(!address.empty() && m_ping && m_ping(address));
}

std::string ApMonitor::beginScan()
{
    if (m_scanIndex < 0 || m_scanIndex >= static_cast<int>(m_table.size()))
        m_scanIndex = 0;
    // An unused record ends the pass, so the scan starts over at record 0 there as well as at the
    // table's end.
    if (m_table[static_cast<size_t>(m_scanIndex)].InUse == 0)
        m_scanIndex = 0;
    // The count of reached records belongs to one pass and starts again with it.
    if (m_scanIndex == 0)
        m_reachCount = 0;
    const core::TAPRecord &record = m_table[static_cast<size_t>(m_scanIndex)];
    return record.InUse != 0 ? record.Ip : std::string();
}

void ApMonitor::finishScan(bool reached)
{
    if (m_scanIndex < 0 || m_scanIndex >= static_cast<int>(m_table.size()))
        return;
    core::TAPRecord &record = m_table[static_cast<size_t>(m_scanIndex)];
    if (record.InUse != 0) {
        if (reached) {
            record.FailCount = 0;
            ++m_reachCount;
            m_panelText = "扫描... " + std::to_string(m_reachCount) + " / " + std::to_string(usedCount());
        } else {
            // A failure leaves the panel text as it was; one success sets the count back to 0.
            ++record.FailCount;
        }
    }
    // The index may now equal the table size; beginScan wraps it.
    ++m_scanIndex;
}

std::vector<std::string> ApMonitor::itemTexts() const
{
    std::vector<std::string> texts;
    for (const core::TAPRecord &record : m_table) {
        if (record.InUse != 0)
            texts.push_back(record.Name + " - " + record.Label);
    }
    return texts;
}

int ApMonitor::usedCount() const
{
    int count = 0;
    for (const core::TAPRecord &record : m_table)
        count += record.InUse != 0 ? 1 : 0;
    return count;
}

} // namespace shell
