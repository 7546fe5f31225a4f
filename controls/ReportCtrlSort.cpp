#include <QMetaObject>

#include <algorithm>

#include "controls/ListBusy.h"
#include "controls/ReportCtrl.h"
#include "controls/ReportCtrlHeader.h"
#include "controls/ReportCtrlModel.h"

namespace {

// UTF-16 compared in code point order, which is the unsigned byte order of the same texts in
// UTF-8, without converting them.
int CompareText(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const QChar* pa = a.constData();
    const QChar* pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = pa[i].unicode();
        char16_t y = pb[i].unicode();
        if (x == y)
            continue;
        if (x >= 0xD800 && y >= 0xD800) {
            // Surrogates stand for code points above every other unit.
            x = x >= 0xE000 ? char16_t(x - 0x800) : char16_t(x + 0x2000);
            y = y >= 0xE000 ? char16_t(y - 0x800) : char16_t(y + 0x2000);
        }
        return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename T>
int Compare(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The shades are stored as roles and resolved from the palette when a cell paints: on a light
// palette RGB(255,225,241) bad, RGB(227,230,242) and RGB(244,245,252) odd (sorted column and
// others), RGB(241,242,247) and white even.
constexpr COLORREF BAD_ROW = SHADE_BAD;
constexpr COLORREF ODD_SORTED = SHADE_ODD_SORTED;
constexpr COLORREF ODD_OTHER = SHADE_ODD;
constexpr COLORREF EVEN_SORTED = SHADE_EVEN_SORTED;
constexpr COLORREF EVEN_OTHER = SHADE_EVEN;

}  // namespace

void CReportCtrl::SetSortKeys(std::vector<ColumnSortInfo> keys) {
    if (keys.size() > RC_MAX_SORT_KEYS)
        keys.resize(RC_MAX_SORT_KEYS);
    m_sortKeys = std::move(keys);
}

void CReportCtrl::SetRecordSortColumns(const std::vector<int>& columns) {
    m_recordSortColumns.clear();
    for (int column : columns) {
        if (column < 0)
            continue;
        if (column >= std::ssize(m_recordSortColumns))
            m_recordSortColumns.resize(static_cast<size_t>(column) + 1, 0);
        m_recordSortColumns[static_cast<size_t>(column)] = 1;
    }
}

// The clicked column becomes the primary key; clicking the primary key again flips it, and a
// former key keeps its own direction.
void CReportCtrl::OnColumnClick(int column) {
    if (m_clickSortGuard && !m_clickSortGuard())
        return;
    int32_t ascending = 1;
    const auto found =
        std::find_if(m_sortKeys.begin(), m_sortKeys.end(),
                     [column](const ColumnSortInfo& k) { return k.column == column; });
    if (found != m_sortKeys.end()) {
        ascending = found->ascending;
        if (found == m_sortKeys.begin())
            ascending = ascending ? 0 : 1;
        m_sortKeys.erase(found);
    }
    m_sortKeys.insert(m_sortKeys.begin(), ColumnSortInfo{column, ascending});
    while (m_sortKeys.size() > RC_MAX_SORT_KEYS)
        m_sortKeys.pop_back();
    EndEdit(true);
    if (m_model->IsColumn(column) && !m_header->isHidden() && m_sortable)
        SortItems(0, m_model->rowCount() - 1, true);
}

void CReportCtrl::SortItems(int first, int last, bool highlight) {
    if (m_slicedSort) {
        RunSortSlices(-1);
        FinishSlicedSort(true);
    }
    g_listBusy.store(1);
    SetRedraw(false);
    if (!m_sortKeys.empty()) {
        const ColumnSortInfo primary = m_sortKeys.front();
        SortRange(first, last, primary.column, primary.ascending != 0);
        const int ascending = primary.ascending ? 1 : 0;
        SetSortMark(primary.column, ascending != 0);
        QMetaObject::invokeMethod(
            this, [this, primary, ascending] { Q_EMIT ListSorted(primary.column, ascending); },
            Qt::QueuedConnection);
        if (m_notifyWnd)
            m_notifyWnd->Post(
                Message{WM_LIST_SORTED, static_cast<uintptr_t>(primary.column), ascending, {}});
    }
    RefreshRowColors(highlight);
    g_listBusy.store(0);
}

// The rows move as a whole (texts, images, record with its colours, check, selection and
// focus) in one layout change, so nothing repaints per row.
bool CReportCtrl::SortRange(int first, int last, int column, bool ascending) {
    const int count = m_model->rowCount();
    if (!(first < last && first >= 0 && first < count && last >= 0 && last < count))
        return false;
    std::vector<int> rows = PrepareSort(first, last, column, ascending);
    QuickSort(rows, 0, static_cast<int>(rows.size()) - 1, column, ascending);
    ApplySortedRows(first, rows);
    return true;
}

std::vector<int> CReportCtrl::PrepareSort(int first, int last, int column, bool ascending) {
    std::vector<int> rows(static_cast<size_t>(last - first + 1));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = first + static_cast<int>(i);
    ReadRecordKeys(first, last, column);
    m_tieSign = ascending ? 1 : -1;
    // A column the keys already compared cannot break their tie.
    m_activeTieColumns.clear();
    for (int tie : m_tieBreakColumns) {
        bool keyed = tie == column;
        for (size_t k = 1; k < m_sortKeys.size(); ++k)
            keyed = keyed || m_sortKeys[k].column == tie;
        if (!keyed && m_model->IsColumn(tie) && !IsRecordSortColumn(tie))
            m_activeTieColumns.push_back(tie);
    }
    return rows;
}

void CReportCtrl::ApplySortedRows(int first, const std::vector<int>& rows) {
    m_recordKeys.clear();
    const int count = m_model->rowCount();
    std::vector<int> order(static_cast<size_t>(count));
    for (int r = 0; r < count; ++r)
        order[static_cast<size_t>(r)] = r;
    std::copy(rows.begin(), rows.end(), order.begin() + first);
    m_model->Permute(order);
}

void CReportCtrl::ReadRecordKeys(int first, int last, int column) {
    const size_t depths = std::max<size_t>(m_sortKeys.size(), 1);
    m_recordKeys.assign(depths, {});
    const auto rows = static_cast<size_t>(m_model->rowCount());
    for (size_t depth = 0; depth < depths; ++depth) {
        const int keyColumn = depth == 0 ? column : m_sortKeys[depth].column;
        if (!IsRecordSortColumn(keyColumn))
            continue;
        RecordKeyValues& key = m_recordKeys[depth];
        key.values.assign(rows, 0);
        key.present.assign(rows, 0);
        for (int r = first; r <= last; ++r) {
            if (const CReportItemData* data = GetItemData(r)) {
                key.values[static_cast<size_t>(r)] = data->SortValue(keyColumn);
                key.present[static_cast<size_t>(r)] = 1;
            }
        }
    }
}

// Hoare partition around the middle row. The primary direction applies to the whole
// comparison, tie-breakers included. The smaller side recurses and the larger one loops, which
// keeps the stack at log n without changing the resulting order.
void CReportCtrl::QuickSort(std::vector<int>& a, int lo, int hi, int column, bool ascending) const {
    while (lo < hi) {
        int i = 0;
        int j = 0;
        Partition(a, lo, hi, column, ascending, i, j);
        if (j - lo < hi - i) {
            if (lo < j)
                QuickSort(a, lo, j, column, ascending);
            lo = i;
        } else {
            if (i < hi)
                QuickSort(a, i, hi, column, ascending);
            hi = j;
        }
    }
}

void CReportCtrl::Partition(std::vector<int>& a, int lo, int hi, int column, bool ascending, int& i,
                            int& j) const {
    const int pivot = a[static_cast<size_t>((lo + hi) / 2)];
    i = lo;
    j = hi;
    const int sign = ascending ? 1 : -1;
    while (i <= j) {
        while (sign * CompareRows(a[static_cast<size_t>(i)], pivot, column, 0) < 0)
            ++i;
        while (sign * CompareRows(a[static_cast<size_t>(j)], pivot, column, 0) > 0)
            --j;
        if (i <= j) {
            if (i < j)
                std::swap(a[static_cast<size_t>(i)], a[static_cast<size_t>(j)]);
            ++i;
            --j;
        }
    }
}

int CReportCtrl::CompareRows(int row1, int row2, int column, int depth) const {
    int result = 0;
    if (IsRecordSortColumn(column)) {
        const RecordKeyValues& key = m_recordKeys[static_cast<size_t>(depth)];
        const bool has1 = key.present[static_cast<size_t>(row1)] != 0;
        const bool has2 = key.present[static_cast<size_t>(row2)] != 0;
        if (!has1 || !has2) {
            // A row without a record sorts before the rows with one.
            result = Compare(has1, has2);
        } else {
            result = Compare(key.values[static_cast<size_t>(row1)],
                             key.values[static_cast<size_t>(row2)]);
        }
    } else if (m_model->IsColumn(column)) {
        const auto c = static_cast<size_t>(column);
        result =
            CompareText(m_model->RowAt(row1).cells[c].text, m_model->RowAt(row2).cells[c].text);
    }
    if (result != 0)
        return result;
    if (depth + 1 < std::ssize(m_sortKeys))
        return CompareRows(row1, row2, m_sortKeys[static_cast<size_t>(depth + 1)].column,
                           depth + 1);
    for (int tie : m_activeTieColumns) {
        const auto c = static_cast<size_t>(tie);
        result =
            CompareText(m_model->RowAt(row1).cells[c].text, m_model->RowAt(row2).cells[c].text);
        if (result != 0)
            return m_tieSign * result;
    }
    return 0;
}

void CReportCtrl::RefreshRowColors(bool highlight) {
    SetRedraw(false);
    const int sorted = m_sortKeys.empty() ? -1 : m_sortKeys.front().column;
    const int rows = m_model->rowCount();
    for (int r = 0; r < rows; ++r) {
        ReportRowRecord* record = m_model->RowAt(r).record.get();
        if (record == nullptr)
            continue;
        const bool bad = record->userData != nullptr && record->userData->IsBad();
        const bool odd = (r % 2) != 0;
        for (size_t k = 0; k < record->backColors.size(); ++k) {
            const bool tinted = highlight && static_cast<int>(k) == sorted;
            COLORREF color =
                odd ? (tinted ? ODD_SORTED : ODD_OTHER) : (tinted ? EVEN_SORTED : EVEN_OTHER);
            record->backColors[k] = bad ? BAD_ROW : color;
        }
    }
    // Only the rows in view are announced: the tree view walks every announced row, which on a
    // long list costs more than the whole recolouring, and rows scrolled into view later read
    // their colours then. The repaint below shows the new colours.
    if (rows > 0 && m_model->columnCount() > 0) {
        const int top = indexAt(QPoint(0, 0)).row();
        const int bottom = indexAt(QPoint(0, viewport()->height() - 1)).row();
        const int firstShown = std::max(top, 0);
        const int lastShown = bottom < 0 ? rows - 1 : bottom;
        Q_EMIT m_model->dataChanged(m_model->index(firstShown, 0),
                                    m_model->index(lastShown, m_model->columnCount() - 1),
                                    {Qt::BackgroundRole});
    }
    SetRedraw(true);
    viewport()->repaint();
}
