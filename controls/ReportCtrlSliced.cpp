#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include "controls/ListBusy.h"
#include "controls/ReportCtrl.h"
#include "controls/ReportCtrlModel.h"

// A long list sorted in one turn freezes the window: the same partitions run here a few at a
// time between turns of the event loop. The ranges are disjoint, so the order in which they
// are partitioned does not change the result.
void CReportCtrl::SortItemsInSlices(int first, int last, bool highlight, int sliceMs,
                                    std::function<void()> done) {
    if (m_slicedSort) {
        RunSortSlices(-1);
        FinishSlicedSort(true);
    }
    const int count = m_model->rowCount();
    const bool sortable = first < last && first >= 0 && first < count && last >= 0 && last < count;
    if (m_sortKeys.empty() || !sortable) {
        SortItems(first, last, highlight);
        if (done)
            done();
        return;
    }
    g_listBusy.store(1);
    auto sort = std::make_unique<SlicedSort>();
    sort->first = first;
    sort->count = count;
    sort->highlight = highlight;
    sort->primary = m_sortKeys.front();
    sort->done = std::move(done);
    sort->rows = PrepareSort(first, last, sort->primary.column, sort->primary.ascending != 0);
    sort->pending.emplace_back(0, static_cast<int>(sort->rows.size()) - 1);
    m_slicedSort = std::move(sort);
    m_sliceMs = sliceMs;
    if (RunSortSlices(sliceMs))
        FinishSlicedSort(false);
    else
        ScheduleSortSlice();
}

bool CReportCtrl::RunSortSlices(int sliceMs) {
    SlicedSort& sort = *m_slicedSort;
    const int column = sort.primary.column;
    const bool ascending = sort.primary.ascending != 0;
    QElapsedTimer slice;
    slice.start();
    // At least one partition per slice, so that every slice moves the sort on.
    bool first = true;
    while (!sort.pending.empty() && (first || sliceMs < 0 || slice.elapsed() < sliceMs)) {
        first = false;
        auto [lo, hi] = sort.pending.back();
        sort.pending.pop_back();
        int i = 0;
        int j = 0;
        Partition(sort.rows, lo, hi, column, ascending, i, j);
        if (lo < j)
            sort.pending.emplace_back(lo, j);
        if (i < hi)
            sort.pending.emplace_back(i, hi);
    }
    return sort.pending.empty();
}

void CReportCtrl::ScheduleSortSlice() {
    QTimer::singleShot(0, this, [this, sort = m_slicedSort.get()] {
        // A sort finished or replaced meanwhile owns no more turns.
        if (m_slicedSort.get() != sort)
            return;
        if (RunSortSlices(m_sliceMs))
            FinishSlicedSort(false);
        else
            ScheduleSortSlice();
    });
}

// The rows are rewritten in one turn; unless sameTurn, the colours and the repaint (which lays
// the view out again) come in the next, so no turn carries both.
void CReportCtrl::FinishSlicedSort(bool sameTurn) {
    std::unique_ptr<SlicedSort> sort = std::move(m_slicedSort);
    std::function<void()> done = std::move(sort->done);
    if (m_model->rowCount() != sort->count) {
        // The rows changed under the sort after all: sort them again as they now stand.
        m_recordKeys.clear();
        SortItems(0, m_model->rowCount() - 1, sort->highlight);
        if (done)
            done();
        return;
    }
    SetRedraw(false);
    ApplySortedRows(sort->first, sort->rows);
    const ColumnSortInfo primary = sort->primary;
    const int ascending = primary.ascending ? 1 : 0;
    SetSortMark(primary.column, ascending != 0);
    QMetaObject::invokeMethod(
        this, [this, primary, ascending] { Q_EMIT ListSorted(primary.column, ascending); },
        Qt::QueuedConnection);
    if (m_notifyWnd)
        m_notifyWnd->Post(
            Message{WM_LIST_SORTED, static_cast<uintptr_t>(primary.column), ascending, {}});
    auto recolour = [this, highlight = sort->highlight, done = std::move(done)] {
        RefreshRowColors(highlight);
        g_listBusy.store(0);
        if (done)
            done();
    };
    if (sameTurn) {
        recolour();
        return;
    }
    // The view lays out every row again after the rewrite: a turn of its own too.
    QTimer::singleShot(0, this, [this, recolour = std::move(recolour)] {
        executeDelayedItemsLayout();
        QTimer::singleShot(0, this, recolour);
    });
}
