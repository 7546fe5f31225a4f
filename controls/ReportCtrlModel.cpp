/*
 * Holds the rows and columns behind the report list as a flat Qt table model. Each row carries one
 * cell per column plus an optional record of colours and user data, and each column has a heading,
 * a format and a header image. Views read text, icons, colours, alignment, tooltips and check
 * states through data and headerData, while image lists, colours and the extended style come from
 * the owning control. Row and column changes are bracketed by the matching begin and end calls so
 * attached views stay in step, and Permute reorders rows while moving persistent indexes with
 * them.
 */
#include "controls/ReportCtrlModel.h"

#include <QColor>

namespace {

Qt::Alignment AlignmentOf(int format) {
    // Only the low two bits of the format choose the alignment. Any value other than the right or
    // centre flag aligns left, and every result is vertically centred.
    switch (format & 3) {
        case LVCFMT_RIGHT:
            return Qt::AlignRight | Qt::AlignVCenter;
        case LVCFMT_CENTER:
            return Qt::AlignHCenter | Qt::AlignVCenter;
        default:
            return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

}  // namespace

// The control is the QObject parent, and is kept for image lists, colours and the extended style.
CReportModel::CReportModel(CReportCtrl* ctrl) : QAbstractTableModel(ctrl), m_ctrl(ctrl) {}

// No row has children, so any valid parent has no rows.
int CReportModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CReportModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant CReportModel::data(const QModelIndex& index, int role) const {
    // An invalid index, or a row or column outside the lists, gives an empty QVariant for every
    // role.
    if (!index.isValid() || !IsRow(index.row()) || !IsColumn(index.column()))
        return {};
    const Row& row = RowAt(index.row());
    const auto column = static_cast<size_t>(index.column());
    switch (role) {
        case Qt::DisplayRole:
            return row.cells[column].text;
        case Qt::DecorationRole: {
            const CImageList* images = m_ctrl->GetImageList();
            if (images == nullptr || row.cells[column].image < 0)
                return {};
            return images->Icon(row.cells[column].image);
        }
        case Qt::ForegroundRole:
            // A colour is reported only when the row has a record whose colour list reaches this
            // column; the control then supplies the colour.
            if (row.record && column < row.record->textColors.size())
                return m_ctrl->CellTextColor(index.row(), index.column());
            return {};
        case Qt::BackgroundRole:
            if (row.record && column < row.record->backColors.size())
                return m_ctrl->CellBackColor(index.row(), index.column());
            return {};
        case Qt::ToolTipRole:
            if (row.record && row.record->userData) {
                const std::string tip = row.record->userData->ToolTip();
                // An empty tip yields no data, which lets the control show cut-off cell text as
                // the tip instead.
                if (!tip.empty())
                    return QString::fromStdString(tip);
            }
            return {};
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(AlignmentOf(ColumnAt(index.column()).format));
        case Qt::CheckStateRole:
            // The check state exists only in column 0, and only while the checkbox style is set.
            if (index.column() == 0 && (m_ctrl->GetExtendedStyle() & LVS_EX_CHECKBOXES))
                return row.checked ? Qt::Checked : Qt::Unchecked;
            return {};
        default:
            return {};
    }
}

bool CReportModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only check-state edits are accepted. The row's flag is set and column 0 is reported changed,
    // whatever column the index names.
    if (role != Qt::CheckStateRole || !index.isValid() || !IsRow(index.row()))
        return false;
    RowAt(index.row()).checked = value.toInt() == Qt::Checked;
    CellChanged(index.row(), 0);
    return true;
}

QVariant CReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || !IsColumn(section))
        return {};
    const Column& column = ColumnAt(section);
    switch (role) {
        case Qt::DisplayRole:
            return column.heading;
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(AlignmentOf(column.format));
        case Qt::DecorationRole: {
            const CImageList* images = m_ctrl->GetHeaderImageList();
            if (images == nullptr || column.image < 0)
                return {};
            return images->Icon(column.image);
        }
        default:
            return {};
    }
}

Qt::ItemFlags CReportModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // No cell gets ItemIsEditable here; column 0 becomes user-checkable while the checkbox style
    // is set.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0 && (m_ctrl->GetExtendedStyle() & LVS_EX_CHECKBOXES))
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// A negative index fails with -1, and one past the end appends. The row's cells are resized to the
// column count, padded or cut, so every row holds one cell per column.
int CReportModel::InsertRow(int index, Row row) {
    const int count = static_cast<int>(m_rows.size());
    if (index < 0)
        return -1;
    index = std::min(index, count);
    row.cells.resize(m_columns.size());
    beginInsertRows(QModelIndex(), index, index);
    m_rows.insert(m_rows.begin() + index, std::move(row));
    endInsertRows();
    return index;
}

// first and last are inclusive and must name existing rows with first ≤ last; nothing is checked
// here.
void CReportModel::RemoveRows(int first, int last) {
    beginRemoveRows(QModelIndex(), first, last);
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    endRemoveRows();
}

void CReportModel::Clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// Clamps the index the same way as InsertRow. Each row gets an empty cell at the new index. A row
// with a record also gets the given colours, inserted at the index, or appended when its list is
// shorter.
int CReportModel::InsertColumn(int index, Column column, COLORREF text, COLORREF back) {
    const int count = static_cast<int>(m_columns.size());
    if (index < 0)
        return -1;
    index = std::min(index, count);
    beginInsertColumns(QModelIndex(), index, index);
    m_columns.insert(m_columns.begin() + index, std::move(column));
    for (Row& row : m_rows) {
        row.cells.insert(row.cells.begin() + index, Cell{});
        if (!row.record)
            continue;
        auto& texts = row.record->textColors;
        auto& backs = row.record->backColors;
        texts.insert(texts.begin() + std::min<ptrdiff_t>(index, std::ssize(texts)), text);
        backs.insert(backs.begin() + std::min<ptrdiff_t>(index, std::ssize(backs)), back);
    }
    endInsertColumns();
    return index;
}

// column must name an existing column; no check is made here.
void CReportModel::RemoveColumn(int column) {
    beginRemoveColumns(QModelIndex(), column, column);
    m_columns.erase(m_columns.begin() + column);
    for (Row& row : m_rows) {
        row.cells.erase(row.cells.begin() + column);
        if (!row.record)
            continue;
        // Colours follow their columns, so later columns keep theirs.
        auto& texts = row.record->textColors;
        auto& backs = row.record->backColors;
        // A colour list shorter than the column count has nothing to remove for columns past its
        // end.
        if (column < std::ssize(texts))
            texts.erase(texts.begin() + column);
        if (column < std::ssize(backs))
            backs.erase(backs.begin() + column);
    }
    endRemoveColumns();
}

void CReportModel::CellChanged(int row, int column) {
    // With no columns there is no valid index to report, so nothing is emitted.
    if (!IsRow(row) || m_columns.empty())
        return;
    // A negative column reports the whole row; for example, column -1 in a 4-column model covers
    // columns 0 to 3.
    const int first = column < 0 ? 0 : column;
    const int last = column < 0 ? columnCount() - 1 : column;
    Q_EMIT dataChanged(index(row, first), index(row, last));
}

void CReportModel::HeaderChanged(int column) {
    Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

// order[i] is the old row that ends up at position i, and it must list every row exactly once.
// newPosition inverts it so persistent indexes, such as a view's selection, follow their rows.
// With order [2,0,1], old row 2 goes to 0, row 0 to 1 and row 1 to 2.
void CReportModel::Permute(const std::vector<int>& order) {
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<Row> rows;
    rows.reserve(m_rows.size());
    std::vector<int> newPosition(m_rows.size());
    for (size_t i = 0; i < order.size(); ++i) {
        rows.push_back(std::move(m_rows[static_cast<size_t>(order[i])]));
        newPosition[static_cast<size_t>(order[i])] = static_cast<int>(i);
    }
    m_rows = std::move(rows);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before)
        after.push_back(index(newPosition[static_cast<size_t>(old.row())], old.column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
