/*
 * Keeps the columns of a report list in step across three places: the model's column list, the
 * per-column state vector and the header's sections, with each insert or delete updating all three
 * at the same index. Optional fill columns share the viewport's spare width. m_fillExtra records
 * each one's share, so a section's size minus its share is its own width, and LayOutFill
 * recomputes the shares after resizes, often deferred through a timer. ShowColumn hides a column
 * by giving its section width 0, moving it to the left end and fixing its size, and it moves the
 * column back and restores its width when shown. Header drags, divider double-clicks, Ctrl with
 * keypad plus, and a header context menu all lead into these same width and visibility calls.
 */
#include <QAbstractItemDelegate>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QToolTip>

#include <cmath>

#include "controls/DialogBuilder.h"

#include "controls/ReportCtrl.h"
#include "controls/ReportCtrlHeader.h"
#include "controls/ReportCtrlModel.h"

// LVSCW_AUTOSIZE and LVSCW_AUTOSIZE_USEHEADER as width requests.
constexpr int AUTOSIZE = -1;
constexpr int AUTOSIZE_USEHEADER = -2;

// The unnamed last parameter is ignored.
int CReportCtrl::InsertColumn(int index, const QString& heading, int format, int width, int) {
    EndEdit(true);
    if (index < 0)
        return -1;
    // The model clamps an index past the end to an append and returns where the column went. That
    // position, not the requested one, is used below for the state vector and the header. Rows
    // with a colour record get RC_SYSTEM_COLOR for the new column.
    const int at = m_model->InsertColumn(index, CReportModel::Column{heading, format, -1, false},
                                         RC_SYSTEM_COLOR, RC_SYSTEM_COLOR);
    if (at < 0)
        return -1;
    // A negative width is stored and applied as 0.
    width = std::max(width, 0);
    m_columns.insert(m_columns.begin() + at, ColumnState{1, width, -1});
    // m_fillExtra only gets a zero share here when fill columns are set; LayOutFill resizes the
    // vector to the column count anyway.
    if (!m_fillColumns.empty() && at <= std::ssize(m_fillExtra))
        m_fillExtra.insert(m_fillExtra.begin() + at, 0);
    m_header->setSectionResizeMode(at, QHeaderView::Interactive);
    m_header->resizeSection(at, width);
    return at;
}

// Removes the column at the same index from the model, the state vector and the fill shares. It
// then renumbers the editable-column list: the deleted index is dropped and every higher index
// moves down one. For example, editable {1,3,5} with column 3 deleted becomes {1,4}.
bool CReportCtrl::DeleteColumn(int column) {
    EndEdit(true);
    // An index outside the model returns false before anything is touched.
    if (!m_model->IsColumn(column))
        return false;
    m_model->RemoveColumn(column);
    m_columns.erase(m_columns.begin() + column);
    if (column < std::ssize(m_fillExtra))
        m_fillExtra.erase(m_fillExtra.begin() + column);
    m_editableColumns.erase(
        std::remove(m_editableColumns.begin(), m_editableColumns.end(), unsigned(column)),
        m_editableColumns.end());
    for (unsigned& c : m_editableColumns) {
        if (c > unsigned(column))
            --c;
    }
    return true;
}

int CReportCtrl::GetColumnCount() const {
    return m_model->columnCount();
}

QString CReportCtrl::GetColumnHeading(int column) const {
    return m_model->IsColumn(column) ? m_model->ColumnAt(column).heading : QString();
}

// The column's own width: the last column may be drawn wider to fill the list, but the spare
// width is not its own and is neither stored nor remembered when it is hidden.
int CReportCtrl::GetColumnWidth(int column) const {
    if (!m_model->IsColumn(column))
        return 0;
    // With fill columns, the share handed out by LayOutFill is subtracted. For example, a
    // 150-pixel section carrying a 40-pixel share reports 110.
    if (!m_fillColumns.empty())
        return std::max(0, m_header->sectionSize(column) - GetColumnFill(column));
    // Without fill columns, only the last visible section can be stretched by the header, so any
    // other column reads its section size directly.
    if (!m_header->stretchLastSection() || column != m_header->logicalIndex(LastVisualColumn()))
        return m_header->sectionSize(column);
    // The header gives the last section its own size back while it does not stretch.
    m_header->setStretchLastSection(false);
    const int own = m_header->sectionSize(column);
    m_header->setStretchLastSection(true);
    return own;
}

// The header's own last-section stretch is switched off while fill columns take the spare width,
// and back on when the list is empty. Qt::UniqueConnection keeps repeated calls from connecting
// the timer or the resize signal twice. All shares restart at 0 and no column is kept, so the
// first layout spreads the spare evenly.
void CReportCtrl::SetFillColumns(std::vector<int> columns) {
    m_fillColumns = std::move(columns);
    m_header->setStretchLastSection(m_fillColumns.empty());
    m_fillTimer.setSingleShot(true);
    m_fillTimer.setInterval(0);
    connect(&m_fillTimer, &QTimer::timeout, this, &CReportCtrl::LayOutFill, Qt::UniqueConnection);
    connect(m_header, &QHeaderView::sectionResized, this, &CReportCtrl::OnSectionResized,
            Qt::UniqueConnection);
    m_fillExtra.assign(static_cast<size_t>(GetColumnCount()), 0);
    m_fillKeep = -1;
    LayOutFill();
}

// Returns 0 for any column outside m_fillExtra rather than reading past it.
int CReportCtrl::GetColumnFill(int column) const {
    return column >= 0 && column < std::ssize(m_fillExtra) ? m_fillExtra[size_t(column)] : 0;
}

// Resizes made by LayOutFill itself are ignored (m_fillLayout is set around them), so only outside
// changes, such as a user's drag, are handled here.
void CReportCtrl::OnSectionResized(int column, int, int newSize) {
    if (m_fillLayout || m_fillColumns.empty() || column < 0 || column >= std::ssize(m_fillExtra))
        return;
    // The user's new width includes the share shown with it; only a width below the share
    // takes from it.
    int& extra = m_fillExtra[static_cast<size_t>(column)];
    // With a 40-pixel share, dragging to 200 keeps the share at 40, giving an own width of 160.
    // Dragging to 30 cuts the share to 30 and the own width to 0.
    extra = std::min(extra, newSize);
    // The resized column keeps its size in the next layout while the others share what remains.
    // The layout runs from the timer, after this signal returns.
    m_fillKeep = column;
    m_fillTimer.start(0);
}

void CReportCtrl::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    // A new width is shared out anew by all fill columns; a scroll bar coming or going below
    // changes only the height.
    if (!m_fillColumns.empty() && event->size().width() != event->oldSize().width()) {
        m_fillKeep = -1;
        LayOutFill();
    }
}

// Every visible non-fill column, and the kept column, counts at its full section size. Each other
// visible fill column (a taker) counts only its own width, its section size minus its share. The
// remaining viewport width is split among the takers, with the first spare % n of them getting one
// pixel more. For example, 10 spare pixels over 3 takers give 4, 3 and 3. Hidden columns lose
// their share.
void CReportCtrl::LayOutFill() {
    if (m_fillColumns.empty())
        return;
    // A divider being dragged keeps its place under the pointer until it is let go.
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        // Polls again every 50 ms until the button is released.
        m_fillTimer.start(50);
        return;
    }
    // m_fillExtra is grown or cut to one entry per column, with new entries 0. m_columns is
    // indexed over the same range, so it must also hold one entry per column.
    m_fillExtra.resize(static_cast<size_t>(GetColumnCount()), 0);
    int used = 0;
    std::vector<int> takers;
    for (int c = 0; c < GetColumnCount(); ++c) {
        if (!m_columns[static_cast<size_t>(c)].visible) {
            m_fillExtra[static_cast<size_t>(c)] = 0;
            continue;
        }
        const bool fills =
            std::find(m_fillColumns.begin(), m_fillColumns.end(), c) != m_fillColumns.end();
        if (fills && c != m_fillKeep)
            takers.push_back(c);
        else
            used += m_header->sectionSize(c);
    }
    // When no other visible fill column is left, the kept column takes the spare itself. Its full
    // size comes out of used, and only its own width goes back in below.
    if (takers.empty() && m_fillKeep >= 0 && m_columns[size_t(m_fillKeep)].visible) {
        used -= m_header->sectionSize(m_fillKeep);
        takers.push_back(m_fillKeep);
    }
    for (int c : takers)
        used += m_header->sectionSize(c) - m_fillExtra[static_cast<size_t>(c)];
    // A viewport narrower than the counted widths leaves no spare, so each taker drops to its own
    // width with a share of 0.
    const int spare = std::max(0, viewport()->width() - used);
    // The sectionResized signals raised by the resizes below reach OnSectionResized while this is
    // set, and are ignored there.
    m_fillLayout = true;
    // With no takers the loop body never runs, so the division by n cannot be by zero.
    const int n = std::ssize(takers);
    for (int i = 0; i < n; ++i) {
        const int c = takers[static_cast<size_t>(i)];
        int& extra = m_fillExtra[static_cast<size_t>(c)];
        const int share = spare / n + (i < spare % n ? 1 : 0);
        const int own = m_header->sectionSize(c) - extra;
        extra = share;
        m_header->resizeSection(c, own + share);
    }
    m_fillLayout = false;
}

// Walks visual positions from the right and returns the first whose section the header does not
// report hidden, or -1 when there is none.
int CReportCtrl::LastVisualColumn() const {
    for (int v = m_header->count() - 1; v >= 0; --v) {
        if (!m_header->isSectionHidden(m_header->logicalIndex(v)))
            return v;
    }
    return -1;
}

// A column whose state says hidden is refused, which is why ShowColumn sets visible before
// restoring a width and clears it only after setting 0. AUTOSIZE takes the content hint;
// AUTOSIZE_USEHEADER also takes at least the header section's hint. Any other negative width is
// rejected.
bool CReportCtrl::SetColumnWidth(int column, int width) {
    if (!m_model->IsColumn(column) || !m_columns[static_cast<size_t>(column)].visible)
        return false;
    if (width == AUTOSIZE || width == AUTOSIZE_USEHEADER) {
        const int content = sizeHintForColumn(column);
        width = width == AUTOSIZE_USEHEADER ? std::max(content, m_header->sectionSizeHint(column))
                                            : std::max(content, 0);
    }
    if (width < 0)
        return false;
    m_header->resizeSection(column, width);
    return true;
}

// Column -1 sizes every column and then returns true, even if hidden columns refused.
bool CReportCtrl::AutoSizeColumn(int column, bool useHeader) {
    const int request = useHeader ? AUTOSIZE_USEHEADER : AUTOSIZE;
    if (column != -1)
        return SetColumnWidth(column, request);
    for (int c = 0; c < GetColumnCount(); ++c)
        SetColumnWidth(c, request);
    return true;
}

// order[v] is the logical column at visual position v.
std::vector<int> CReportCtrl::GetColumnOrder() const {
    std::vector<int> order(static_cast<size_t>(GetColumnCount()));
    for (int v = 0; v < std::ssize(order); ++v)
        order[static_cast<size_t>(v)] = m_header->logicalIndex(v);
    return order;
}

// Moves each listed column to visual position v, from left to right. A move only brings a section
// from further right, so positions already placed stay put. For example, visual [0,1,2] with order
// [2,0,1]: column 2 moves from 2 to 0, and columns 0 and 1 then already sit at 1 and 2.
bool CReportCtrl::SetColumnOrder(const std::vector<int>& order) {
    if (std::ssize(order) != GetColumnCount())
        return false;
    // OnHeaderEndDrag returns at once while m_movingSections is set.
    m_movingSections = true;
    for (int v = 0; v < std::ssize(order); ++v) {
        const int from = m_header->visualIndex(order[static_cast<size_t>(v)]);
        // visualIndex gives -1 for a value that is not a column, and that value is skipped.
        if (from >= 0 && from != v)
            m_header->moveSection(from, v);
    }
    m_movingSections = false;
    return true;
}

bool CReportCtrl::IsColumnVisible(int column) const {
    return m_model->IsColumn(column) && m_columns[static_cast<size_t>(column)].visible;
}

ColumnState CReportCtrl::GetColumnState(int column) const {
    return m_model->IsColumn(column) ? m_columns[static_cast<size_t>(column)] : ColumnState{};
}

// Hidden columns gather at the left end with width 0; a column shown again walks to the right
// end (past every position up to its restorePos, and past hidden ones) and gets its width back.
bool CReportCtrl::ShowColumn(int column, bool show) {
    if (!m_model->IsColumn(column))
        return false;
    ColumnState& state = m_columns[static_cast<size_t>(column)];
    SetRedraw(false);
    std::vector<int> order = GetColumnOrder();
    const int n = std::ssize(order);
    const bool wasVisible = state.visible != 0;
    int p = -1;
    if (show) {
        // When showing, once the column's position is found, it is swapped onward past every
        // position up to restorePos and past each hidden column. A column hidden by this function
        // has restorePos n, so it travels all the way to the right end.
        for (int i = 0; i < n; ++i) {
            if (p < 0) {
                if (order[static_cast<size_t>(i)] == column)
                    p = i;
                continue;
            }
            if (i <= state.restorePos ||
                !m_columns[static_cast<size_t>(order[size_t(i)])].visible) {
                std::swap(order[static_cast<size_t>(p)], order[static_cast<size_t>(i)]);
                p = i;
            }
        }
    } else {
        // When hiding, the column is swapped step by step down to position 0, and the columns
        // before it shift one place right. For example, order [0,1,2] with column 2 hidden gives
        // [2,0,1].
        for (int i = n - 1; i >= 0; --i) {
            if (p < 0) {
                if (order[static_cast<size_t>(i)] == column) {
                    p = i;
                    // restorePos n lies past every position, so the show walk later passes all of
                    // them.
                    state.restorePos = n;
                }
                continue;
            }
            std::swap(order[static_cast<size_t>(p)], order[static_cast<size_t>(i)]);
            p = i;
        }
    }
    SetColumnOrder(order);
    if (show) {
        state.visible = 1;
        // Only the low 16 bits of the stored width are applied. With fill columns, this resize
        // reaches OnSectionResized, which marks this column as kept; resetting m_fillKeep
        // afterwards undoes that before the timer's layout runs.
        SetColumnWidth(column, state.width & 0xFFFF);
        // Shown again, it is not a column the user just sized: the fill columns share anew.
        m_fillKeep = -1;
        m_header->setSectionResizeMode(column, QHeaderView::Interactive);
    } else {
        // Hiding a hidden column must not forget the width it will come back with.
        if (wasVisible)
            state.width = GetColumnWidth(column);
        // For an already hidden column, this call returns false and changes nothing.
        SetColumnWidth(column, 0);
        state.visible = 0;
        // Fixed keeps the user from dragging the zero-width section open.
        m_header->setSectionResizeMode(column, QHeaderView::Fixed);
    }
    SetRedraw(true);
    viewport()->update();
    return true;
}

// Compares the section's span, shifted by the scroll value, with the viewport's width, and
// partialOK accepts any overlap. Otherwise a column that fits and starts inside the view is
// scrolled just enough to bring its right edge in. A wider column, or one starting left of the
// view, is scrolled to put its left edge at the view's left. For example, span 300 to 400, scroll
// 0, viewport 350 gives dx = 400 − 350 − 0 = 50. Returns true for every existing column.
bool CReportCtrl::EnsureColumnVisible(int column, bool partialOK) {
    if (!m_model->IsColumn(column))
        return false;
    const int left = m_header->sectionPosition(column);
    const int right = left + m_header->sectionSize(column);
    const int clientLeft = 0;
    const int clientRight = viewport()->width();
    const int scroll = horizontalScrollBar()->value();
    if (partialOK && left - scroll < clientRight && right - scroll > 0)
        return true;
    int dx = 0;
    if (right - left <= clientRight - clientLeft && left - scroll >= 0) {
        if (right - scroll <= clientRight)
            return true;
        dx = right - clientRight - scroll;
    } else {
        dx = left - scroll;
    }
    if (dx != 0)
        horizontalScrollBar()->setValue(scroll + dx);
    return true;
}

void CReportCtrl::SetHeaderImage(int column, int image, bool imageOnLeft) {
    if (!m_model->IsColumn(column))
        return;
    // With no header image list set, the item image list becomes the header's from now on.
    if (m_headerImageList == nullptr)
        m_headerImageList = m_imageList;
    CReportModel::Column& header = m_model->ColumnAt(column);
    header.image = image;
    header.imageOnLeft = imageOnLeft;
    // HeaderChanged makes views read headerData again for the new icon.
    m_model->HeaderChanged(column);
}

int CReportCtrl::GetHeaderImage(int column) const {
    return m_model->IsColumn(column) ? m_model->ColumnAt(column).image : -1;
}

bool CReportCtrl::SetSortable(bool sortable) {
    // The call is refused while the header is hidden; otherwise only the flag changes and the
    // header repaints.
    if (m_header->isHidden())
        return false;
    m_sortable = sortable;
    m_header->viewport()->update();
    return true;
}

void CReportCtrl::SetSortMark(int column, bool ascending) {
    // A column outside the model is passed on as -1.
    m_header->SetSortMark(m_model->IsColumn(column) ? column : -1, ascending);
}

int CReportCtrl::GetSortMarkColumn() const {
    return m_header->SortMarkColumn();
}

bool CReportCtrl::IsSortMarkAscending() const {
    return m_header->SortMarkAscending();
}

int CReportCtrl::DefaultColumnWidth(const QString& heading, int templatePixels) const {
    // 6 pixels is the average letter of the 8-point dialog font the pixel defaults were
    // chosen for; dialog units measure the same letter.
    const double letter = GetDialogBaseUnits(font()).cx;
    // For example, 60 template pixels with a 7-pixel letter give lround(60 × 7 / 6) = 70.
    const int scaled = static_cast<int>(std::lround(templatePixels * letter / 6.0));
    QStyleOptionHeader option;
    option.initFrom(m_header);
    option.text = heading;
    // The title is measured with room for a sort arrow, and the larger of the scaled width and the
    // title width is returned.
    option.sortIndicator = QStyleOptionHeader::SortDown;
    const QSize title =
        m_header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), m_header);
    return std::max(scaled, title.width());
}

// For tooltips, a cell whose model gives its own tip gets default handling. Otherwise the cell's
// display text is shown only when the delegate asks for more width than the cell has, meaning the
// text is cut off. Passing the cell rectangle hides the tip once the pointer leaves the cell.
bool CReportCtrl::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QTreeView::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    if (!index.isValid() || !index.data(Qt::ToolTipRole).toString().isEmpty())
        return QTreeView::viewportEvent(event);
    const QRect cell = visualRect(index);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = cell;
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty() &&
        itemDelegateForIndex(index)->sizeHint(option, index).width() > cell.width()) {
        QToolTip::showText(help->globalPos(), text, viewport(), cell);
    } else {
        QToolTip::hideText();
        // The event is still reported as handled, so QTreeView::viewportEvent never sees it.
        event->ignore();
    }
    return true;
}

void CReportCtrl::SetColumnHeaderVisible(bool visible) {
    m_header->setHidden(!visible);
}

// ---- header notifications ----

bool CReportCtrl::OnHeaderBeginTrack(int column) {
    EndEdit(false);
    // Returns true only for an existing column whose state is hidden.
    return m_model->IsColumn(column) && !m_columns[static_cast<size_t>(column)].visible;
}

// A column dragged in front of the hidden ones lands right after them instead.
void CReportCtrl::OnHeaderEndDrag(int column, int, int newVisual) {
    // Moves made by SetColumnOrder and by the correction below return here, so they are not
    // corrected again.
    if (m_movingSections)
        return;
    EndEdit(false);
    int firstVisible = 0;
    // firstVisible counts the hidden columns at the left end, skipping the dragged one. For
    // example, with hidden columns at visual 1 and 2 and the dragged column dropped at 0,
    // firstVisible is 2, and the move puts the dragged column after them.
    for (int v = 0; v < GetColumnCount(); ++v) {
        const int logical = m_header->logicalIndex(v);
        if (logical == column)
            continue;
        if (m_columns[static_cast<size_t>(logical)].visible)
            break;
        ++firstVisible;
    }
    if (newVisual < firstVisible) {
        m_movingSections = true;
        m_header->moveSection(newVisual, firstVisible);
        m_movingSections = false;
    }
}

void CReportCtrl::OnHeaderDividerDblClick(int column) {
    // Sizes to the content only, not to the header text.
    AutoSizeColumn(column, false);
}

void CReportCtrl::keyPressEvent(QKeyEvent* event) {
    OnKeyDown(event);
}

void CReportCtrl::OnKeyDown(QKeyEvent* event) {
    // Ctrl with the keypad plus key sizes every column to its content; all other keys go to
    // QTreeView.
    if (event->key() == Qt::Key_Plus && (event->modifiers() & Qt::KeypadModifier) &&
        (event->modifiers() & Qt::ControlModifier)) {
        AutoSizeColumn(-1, false);
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// ---- column menu ----

void CReportCtrl::OnContextMenu(const QPoint& globalPos) {
    const QPoint at = m_header->mapFromGlobal(globalPos);
    // Only a click inside a visible header opens the menu.
    if (m_header->isHidden() || !m_header->rect().contains(at))
        return;
    QMenu menu(this);
    for (int c = 0; c < GetColumnCount(); ++c) {
        // A separator comes before column 3, and columns 0 and 1 are listed but disabled, so they
        // cannot be toggled.
        if (c == 3)
            menu.addSeparator();
        // Headings are cut to 511 characters, and each entry carries its column index as data and
        // is checked while that column is visible.
        QAction* action = menu.addAction(GetColumnHeading(c).left(511));
        action->setData(c);
        action->setCheckable(true);
        action->setChecked(IsColumnVisible(c));
        action->setEnabled(c >= 2);
    }
    const QAction* chosen = menu.exec(globalPos);
    // A dismissed menu returns null and does nothing.
    if (chosen != nullptr)
        OnCommand(chosen->data().toInt());
}

void CReportCtrl::OnCommand(int column) {
    // An index outside the model is ignored.
    if (m_model->IsColumn(column))
        ShowColumn(column, !IsColumnVisible(column));
}
