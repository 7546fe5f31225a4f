/*
 * A QTreeView made to act as a flat report list with an index-based interface: rows, cells with
 * text and image, user data, per-cell colours, state flags, check boxes and in-place editing. Rows
 * live in CReportModel. Each row holds its cells and a record of user data plus one text colour
 * and one background colour per column. A colour is stored as COLORREF: either RC_SYSTEM_COLOR, a
 * literal RGB value, or a shade tag that is resolved against the current light or dark palette
 * only when it is painted. Row states are put together from the selection model, the row's checked
 * flag and the current index. Mouse presses wrap the base handler and then decide between a check
 * toggle, a row notification and starting an edit. An empty list can show rotating hints.
 */
#include "controls/ReportCtrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cstdio>

#include "controls/CellEditor.h"
#include "controls/PaletteColors.h"
#include "controls/ReportCtrlHeader.h"
#include "controls/ReportCtrlModel.h"
#include "platform/Tick.h"

namespace {

COLORREF ToColorRef(const QColor& c) {
    // COLORREF keeps red in the low byte. ToQColor takes the three bytes back apart in the same
    // order.
    return RGB(c.red(), c.green(), c.blue());
}

QColor ToQColor(COLORREF c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Each hint stays for 6 s, so the four hints come round again every 24 s.
constexpr int HINT_PERIOD_MS = 6000;

}  // namespace

int ApplyWindowTheme(QWidget*, const char*, const char*, const char*) {
    return 1;
}

CReportCtrl::CReportCtrl(QWidget* parent) : QTreeView(parent) {
    // The model and header are children of the control, so Qt deletes them with it.
    m_model = new CReportModel(this);
    m_header = new CReportHeader(this);
    setHeader(m_header);
    setModel(m_model);
    // The tree view makes its header clickable only with its own sorting on; ours sorts itself.
    m_header->setSectionsClickable(true);
    // The divider double click is ours: it must leave hidden columns alone.
    disconnect(m_header, &QHeaderView::sectionHandleDoubleClicked, this,
               &QTreeView::resizeColumnToContents);
    // These calls make the tree act as a plain list: no expand decorations, whole rows selected,
    // extended selection, and no built-in edit triggers, since HandleClick starts edits. Uniform
    // row heights let the view skip measuring each row.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setIconSize(QSize(16, 16));
    setTabKeyNavigation(false);

    // A child of the viewport, so the editor scrolls and clips with the cells. The control filters
    // the editor's events and its own.
    m_edit = new CCellEditor(viewport());
    m_edit->hide();
    m_edit->installEventFilter(this);
    installEventFilter(this);

    connect(m_header, &QHeaderView::sectionClicked, this, &CReportCtrl::OnColumnClick);
    connect(m_header, &QHeaderView::sectionMoved, this, &CReportCtrl::OnHeaderEndDrag);
    connect(m_header, &QHeaderView::sectionHandleDoubleClicked, this,
            &CReportCtrl::OnHeaderDividerDblClick);
    // Only the user's scrolling ends an edit; scrolling done by the list itself does not.
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this] { EndEdit(false); });
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this] { EndEdit(false); });

    m_hintTimer.setSingleShot(true);
    // The timer only asks for a repaint. PaintHints starts it again, so the hints rotate only
    // while the list is empty and hints are shown.
    connect(&m_hintTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

CReportCtrl::~CReportCtrl() {
    // Stops the timer and removes the filters so that no callback reaches a control that is partly
    // torn down.
    m_hintTimer.stop();
    m_edit->removeEventFilter(this);
    removeEventFilter(this);
}

// ---- look ----

void CReportCtrl::SetExtendedStyle(unsigned exStyle) {
    // Full-row select and subitem images stay on whatever the caller passes.
    m_exStyle = exStyle | LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES;
    m_header->setSectionsMovable((m_exStyle & LVS_EX_HEADERDRAGDROP) != 0);
    // Signalling column 0 of every row makes the view redraw it under the new style, check boxes
    // included.
    if (m_model->rowCount() > 0)
        Q_EMIT m_model->dataChanged(m_model->index(0, 0),
                                    m_model->index(m_model->rowCount() - 1, 0));
    viewport()->update();
}

int CReportCtrl::ApplyExplorerTheme() {
    return ApplyWindowTheme(this, "ListView", "Explorer", nullptr);
}

void CReportCtrl::SetImageList(CImageList* list) {
    m_imageList = list;
    viewport()->update();
}

void CReportCtrl::SetHeaderImageList(CImageList* list) {
    m_headerImageList = list;
    m_header->viewport()->update();
}

void CReportCtrl::ShowHints(bool show) {
    m_showHints = show;
    viewport()->update();
}

QString CReportCtrl::HintText(uint32_t tickCount) {
    // For tick 13000: 13000 / 6000 = 2, and 2 % 4 = 2, giving the sorting hint.
    switch ((tickCount / HINT_PERIOD_MS) % 4) {
        case 0:
            return QStringLiteral("Load your files by clicking the \"Add Files\" toolbar button");
        case 1:
            return QStringLiteral(
                "Right click items in the file list, then click the floating popup menu to "
                "perform various file operations");
        case 2:
            return QStringLiteral("Click the column header to sort the file list");
        default:
            return QStringLiteral(
                "Right click the column header, then click the floating popup menu to show/hide "
                "columns");
    }
}

QString CReportCtrl::CurrentHint() const {
    return HintText(GetTickCount());
}

void CReportCtrl::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    // Drawn after the base paint, so it lies over the empty list. This happens only when hints are
    // on and no row exists.
    if (m_showHints && m_model->rowCount() == 0)
        PaintHints();
}

// Centred in the area below the header, drawn straight into the window in the palette's
// placeholder colour over whatever the list painted; a timer repaints at the next 6-second
// boundary so the hints rotate.
void CReportCtrl::PaintHints() {
    const uint32_t tick = GetTickCount();
    QPainter painter(viewport());
    QFont font = this->font();
    font.setPointSizeF(15.6);
    painter.setFont(font);
    QRect area = viewport()->rect();
    const int textHeight = QFontMetrics(font).height();
    // Moves the top down by half the free height, so the first text line is centred vertically.
    // Wrapped text grows below it.
    area.setTop(area.top() + (area.height() - textHeight) / 2);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, HintText(tick));
    // For tick 13000: 13000 % 6000 = 1000, so the timer waits 5000 + 20 ms. The extra 20 ms puts
    // the repaint just past the 18000 boundary, where the next hint shows.
    m_hintTimer.start(static_cast<int>(HINT_PERIOD_MS - tick % HINT_PERIOD_MS) + 20);
}

void CReportCtrl::SetRedraw(bool on) {
    // While off, nothing in the viewport is painted, so many changes show up as one repaint when
    // it is turned back on.
    viewport()->setUpdatesEnabled(on);
}

void CReportCtrl::changeEvent(QEvent* event) {
    QTreeView::changeEvent(event);
    // Cells resolve their colours as they paint, so a repaint is all a new palette needs.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        viewport()->update();
        m_header->viewport()->update();
    }
}

// RC_SYSTEM_COLOR is tested first, so it is never read as a literal or a shade. A value whose top
// byte is not RC_SHADE_TAG is a literal RGB. Anything else names a shade role, and an unknown role
// falls back to the plain background.
QColor CReportCtrl::ResolveBack(COLORREF stored) const {
    const QPalette& pal = palette();
    if (stored == RC_SYSTEM_COLOR)
        return pal.color(QPalette::Base);
    if ((stored & 0xFF000000) != RC_SHADE_TAG)
        return ToQColor(stored);
    if (!IsDarkPalette(pal)) {
        switch (stored) {
            case SHADE_ODD:
                return QColor(244, 245, 252);
            case SHADE_EVEN_SORTED:
                return QColor(241, 242, 247);
            case SHADE_ODD_SORTED:
                return QColor(227, 230, 242);
            case SHADE_BAD:
                return QColor(255, 225, 241);
            default:
                return QColor(255, 255, 255);
        }
    }
    // The same roles derived from a dark palette: alternate rows, a tint of the highlight
    // for the sorted column, a tint of red for a file that cannot be converted.
    const QColor base = pal.color(QPalette::Base);
    QColor alternate = pal.color(QPalette::AlternateBase);
    // Some palettes give the same colour to both. Mixing 6% of the text colour keeps odd rows
    // apart from even ones.
    if (alternate == base)
        alternate = MixColors(base, pal.color(QPalette::Text), 0.06);
    const QColor highlight = pal.color(QPalette::Highlight);
    switch (stored) {
        case SHADE_ODD:
            return alternate;
        case SHADE_EVEN_SORTED:
            return MixColors(base, highlight, 0.12);
        case SHADE_ODD_SORTED:
            return MixColors(alternate, highlight, 0.16);
        case SHADE_BAD:
            return MixColors(base, QColor(255, 0, 0), 0.22);
        default:
            return base;
    }
}

QColor CReportCtrl::CellBackColor(int row, int column) const {
    return ResolveBack(GetStoredColor(row, column, false));
}

QColor CReportCtrl::CellTextColor(int row, int column) const {
    // In a light palette a stored text colour is used as it is. In a dark one it goes through
    // EnsureContrast against the cell's resolved background.
    const COLORREF stored = GetStoredColor(row, column, true);
    if (stored == RC_SYSTEM_COLOR)
        return palette().color(QPalette::Text);
    const QColor text = ToQColor(stored);
    if (!IsDarkPalette(palette()))
        return text;
    return EnsureContrast(text, CellBackColor(row, column));
}

// ---- rows and cells ----

int CReportCtrl::InsertItem(int index, const QString& text, CReportItemData* userData, int image) {
    // Any edit in progress is ended before rows shift under it. A negative index is refused
    // without inserting.
    EndEdit(true);
    if (index < 0)
        return -1;
    const auto columns = static_cast<size_t>(m_model->columnCount());
    CReportModel::Row row;
    row.record = std::make_unique<ReportRowRecord>();
    row.record->userData = userData;
    // The colour arrays are sized to the columns present now. Columns added later have no entry
    // and read back as RC_SYSTEM_COLOR through GetStoredColor.
    row.record->textColors.assign(columns, RC_SYSTEM_COLOR);
    row.record->backColors.assign(columns, RC_SYSTEM_COLOR);
    // At least one cell, so cells[0] exists even in a list with no columns.
    row.cells.resize(std::max<size_t>(columns, 1));
    row.cells[0].text = text;
    row.cells[0].image = image;
    return m_model->InsertRow(index, std::move(row));
}

int CReportCtrl::GetItemCount() const {
    return m_model->rowCount();
}

CReportItemData* CReportCtrl::GetItemData(int row) const {
    // A row without a record has no user data to give back, so it reads as null.
    if (!m_model->IsRow(row) || !m_model->RowAt(row).record)
        return nullptr;
    return m_model->RowAt(row).record->userData;
}

bool CReportCtrl::SetItemData(int row, CReportItemData* data) {
    if (!m_model->IsRow(row) || !m_model->RowAt(row).record)
        return false;
    m_model->RowAt(row).record->userData = data;
    return true;
}

QString CReportCtrl::GetItemText(int row, int column) const {
    if (!m_model->IsRow(row) || !m_model->IsColumn(column))
        return {};
    return m_model->RowAt(row).cells[static_cast<size_t>(column)].text;
}

bool CReportCtrl::SetItemText(int row, int column, const QString& text) {
    // The edit is ended even when the row or column is refused.
    EndEdit(true);
    if (!m_model->IsRow(row) || !m_model->IsColumn(column))
        return false;
    m_model->RowAt(row).cells[static_cast<size_t>(column)].text = text;
    m_model->CellChanged(row, column);
    return true;
}

QString CReportCtrl::FormatNumber(double value, int precision) {
    // First pass: snprintf with a null buffer returns the length the text needs. The buffer gets
    // one byte more for the terminator, and the resize after the second pass drops it again.
    const int size = precision < 0 ? std::snprintf(nullptr, 0, "%f", value)
                                   : std::snprintf(nullptr, 0, "%.*f", precision, value);
    std::string text(static_cast<size_t>(std::max(size, 0)) + 1, '\0');
    if (precision < 0)
        std::snprintf(text.data(), text.size(), "%f", value);
    else
        std::snprintf(text.data(), text.size(), "%.*f", precision, value);
    text.resize(static_cast<size_t>(std::max(size, 0)));
    // A negative precision means trimming: 2.500000 becomes "2.5", 3.000000 becomes "3". The zeros
    // before the point stay, because the point stops the first loop: 100.000000 becomes "100".
    if (precision < 0) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        while (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return QString::fromStdString(text);
}

bool CReportCtrl::SetItemText(int row, int column, double value, int precision) {
    return SetItemText(row, column, FormatNumber(value, precision));
}

int CReportCtrl::GetItemImage(int row, int column) const {
    if (!m_model->IsRow(row) || !m_model->IsColumn(column))
        return -1;
    return m_model->RowAt(row).cells[static_cast<size_t>(column)].image;
}

bool CReportCtrl::SetItemImage(int row, int column, int image) {
    if (!m_model->IsRow(row) || !m_model->IsColumn(column))
        return false;
    m_model->RowAt(row).cells[static_cast<size_t>(column)].image = image;
    m_model->CellChanged(row, column);
    return true;
}

// Returns the raw stored value, shade tags included. A missing row or a column past the row's
// colour array reads as RC_SYSTEM_COLOR.
COLORREF CReportCtrl::GetStoredColor(int row, int column, bool text) const {
    if (!m_model->IsRow(row) || !m_model->RowAt(row).record)
        return RC_SYSTEM_COLOR;
    const ReportRowRecord& record = *m_model->RowAt(row).record;
    const auto& colors = text ? record.textColors : record.backColors;
    return column >= 0 && column < std::ssize(colors) ? colors[static_cast<size_t>(column)]
                                                      : RC_SYSTEM_COLOR;
}

COLORREF CReportCtrl::GetItemTextColor(int row, int column) const {
    // Returns the colour as resolved for the current palette, so a shade tag comes back as the
    // actual RGB, not as the tag that was set.
    return ToColorRef(CellTextColor(row, column));
}

COLORREF CReportCtrl::GetItemBkColor(int row, int column) const {
    return ToColorRef(CellBackColor(row, column));
}

void CReportCtrl::SetItemTextColor(int row, int column, COLORREF color, bool redraw) {
    ApplyColor(row, column, color, true, redraw);
}

void CReportCtrl::SetItemBkColor(int row, int column, COLORREF color, bool redraw) {
    ApplyColor(row, column, color, false, redraw);
}

// An invalid row or column stands for all of them.
void CReportCtrl::ApplyColor(int row, int column, COLORREF color, bool text, bool redraw) {
    // For row -1 and column 2, column 2 of every row is set. On an empty list lastRow is -1, so
    // nothing is set or signalled.
    const int rows = m_model->rowCount();
    const int columns = m_model->columnCount();
    const bool oneRow = m_model->IsRow(row);
    const bool oneColumn = m_model->IsColumn(column);
    const int firstRow = oneRow ? row : 0;
    const int lastRow = oneRow ? row : rows - 1;
    const int firstColumn = oneColumn ? column : 0;
    const int lastColumn = oneColumn ? column : columns - 1;
    for (int r = firstRow; r <= lastRow; ++r) {
        ReportRowRecord* record = m_model->RowAt(r).record.get();
        if (record == nullptr)
            continue;
        auto& colors = text ? record->textColors : record->backColors;
        // Columns past a row's colour array are skipped, not grown.
        for (int c = firstColumn; c <= lastColumn && c < std::ssize(colors); ++c)
            colors[static_cast<size_t>(c)] = color;
    }
    if (lastRow >= firstRow && lastColumn >= firstColumn)
        Q_EMIT m_model->dataChanged(m_model->index(firstRow, firstColumn),
                                    m_model->index(lastRow, lastColumn));
    if (redraw)
        viewport()->repaint();
}

bool CReportCtrl::DeleteItem(int row, bool selectNext) {
    if (IsEditing())
        EndEdit(m_editRow != row);
    if (!m_model->IsRow(row))
        return false;
    // The next row is selected while it still has its old index, before the removal shifts it up.
    if (selectNext && m_model->IsRow(row + 1))
        ApplyStates(row + 1, RC_ITEM_SELECTED);
    m_model->RemoveRows(row, row);
    return true;
}

int CReportCtrl::DeleteItems(unsigned filter) {
    EndEdit(false);
    setUpdatesEnabled(false);
    int deleted = 0;
    // RC_ITEM_ALL clears every row at once. A filter of 0 deletes nothing.
    if (filter & RC_ITEM_ALL) {
        deleted = m_model->rowCount();
        m_model->Clear();
    } else if (filter != 0) {
        // Matching rows are found first and removed in runs from the bottom, which deletes the
        // same rows as walking down one at a time without shifting rows per deletion.
        const std::vector<char> selected = SelectedRows();
        std::vector<int> doomed;
        for (int r = 0; r < m_model->rowCount(); ++r) {
            if (Matches(StatesOf(r, selected), filter))
                doomed.push_back(r);
        }
        deleted = static_cast<int>(doomed.size());
        // For doomed rows {2,3,4,7}: the first run removed is 7..7, then first walks from 4 down
        // to 2 and 2..4 is removed. Removing from the bottom leaves the indices still pending
        // unchanged.
        for (auto last = doomed.rbegin(); last != doomed.rend();) {
            auto first = last;
            while (std::next(first) != doomed.rend() && *std::next(first) == *first - 1)
                ++first;
            m_model->RemoveRows(*first, *last);
            last = std::next(first);
        }
    }
    setUpdatesEnabled(true);
    return deleted;
}

// ---- states ----

std::vector<char> CReportCtrl::SelectedRows() const {
    // One flag per row, built from the selection ranges with a bounds check. Callers use it so
    // that each row does not query the selection model on its own.
    std::vector<char> selected(static_cast<size_t>(m_model->rowCount()), 0);
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r) {
            if (r >= 0 && r < std::ssize(selected))
                selected[static_cast<size_t>(r)] = 1;
        }
    }
    return selected;
}

unsigned CReportCtrl::StatesOf(int row, const std::vector<char>& selected) const {
    // Each state sets either its positive or its negative flag, so a filter can ask for unselected
    // or unchecked rows as well.
    unsigned states = selected[static_cast<size_t>(row)] ? RC_ITEM_SELECTED : RC_ITEM_UNSELECTED;
    states |= m_model->RowAt(row).checked ? RC_ITEM_CHECKED : RC_ITEM_UNCHECKED;
    states |= currentIndex().row() == row && currentIndex().isValid() ? RC_ITEM_FOCUSED
                                                                      : RC_ITEM_UNFOCUSED;
    return states;
}

bool CReportCtrl::Matches(unsigned states, unsigned filter) {
    if (filter == 0)
        return false;
    if (filter & RC_ITEM_ALL)
        return true;
    // Every bit of the filter must be present: RC_ITEM_SELECTED | RC_ITEM_CHECKED needs both. A
    // filter with a flag and its opposite never matches.
    return (states & filter) == filter;
}

unsigned CReportCtrl::GetItemStates(int row) const {
    if (!m_model->IsRow(row))
        return 0;
    // Asks the selection model directly. This suits one row, where building the whole SelectedRows
    // vector would cost more.
    unsigned states = selectionModel()->isSelected(m_model->index(row, 0)) ? RC_ITEM_SELECTED
                                                                           : RC_ITEM_UNSELECTED;
    states |= m_model->RowAt(row).checked ? RC_ITEM_CHECKED : RC_ITEM_UNCHECKED;
    states |= currentIndex().isValid() && currentIndex().row() == row ? RC_ITEM_FOCUSED
                                                                      : RC_ITEM_UNFOCUSED;
    return states;
}

bool CReportCtrl::IsItemChecked(int row) const {
    return m_model->IsRow(row) && m_model->RowAt(row).checked;
}

bool CReportCtrl::ApplyStates(int row, unsigned flags) {
    if (!m_model->IsRow(row))
        return false;
    const QModelIndex index = m_model->index(row, 0);
    QItemSelectionModel* selection = selectionModel();
    // Select and unselect are applied in that order, so a row given both ends unselected.
    if (flags & RC_ITEM_SELECTED)
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (flags & RC_ITEM_UNSELECTED)
        selection->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    if (flags & (RC_ITEM_CHECKED | RC_ITEM_UNCHECKED)) {
        // When both check flags are given, checked wins.
        m_model->RowAt(row).checked = (flags & RC_ITEM_CHECKED) != 0;
        m_model->CellChanged(row, 0);
    }
    // NoUpdate moves the current row without changing the selection.
    if (flags & RC_ITEM_FOCUSED)
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // Unfocusing clears the current index only when this row holds it.
    if ((flags & RC_ITEM_UNFOCUSED) && currentIndex().row() == row)
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    return true;
}

bool CReportCtrl::SetItemStates(int row, unsigned flags) {
    if (flags == 0)
        return false;
    return ApplyStates(row, flags);
}

int CReportCtrl::SetAllItemStates(unsigned filter, unsigned flags) {
    if (filter == 0 || flags == 0)
        return 0;
    // The matching rows are collected before anything changes, so each row is judged by its states
    // before this call.
    const std::vector<char> selected = SelectedRows();
    std::vector<int> rows;
    for (int r = 0; r < m_model->rowCount(); ++r) {
        if (Matches(StatesOf(r, selected), filter))
            rows.push_back(r);
    }
    // Selection changes go in as one selection of row runs, so selecting every row of a long
    // list costs one change, not one per row.
    if (flags & (RC_ITEM_SELECTED | RC_ITEM_UNSELECTED)) {
        QItemSelection runs;
        const int lastColumn = std::max(m_model->columnCount() - 1, 0);
        // Rows {0,1,2,5} give the ranges 0..2 and 5..5. Each range spans all columns, as the Rows
        // flag does in ApplyStates.
        for (size_t i = 0; i < rows.size();) {
            size_t j = i;
            while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
                ++j;
            runs.select(m_model->index(rows[i], 0), m_model->index(rows[j], lastColumn));
            i = j + 1;
        }
        if (flags & RC_ITEM_SELECTED)
            selectionModel()->select(runs, QItemSelectionModel::Select);
        if (flags & RC_ITEM_UNSELECTED)
            selectionModel()->select(runs, QItemSelectionModel::Deselect);
    }
    // The check and focus flags are applied row by row, after the selection change.
    const unsigned rest = flags & ~(RC_ITEM_SELECTED | RC_ITEM_UNSELECTED);
    if (rest != 0) {
        for (int r : rows)
            ApplyStates(r, rest);
    }
    return static_cast<int>(rows.size());
}

int CReportCtrl::GetItemCount(unsigned filter) const {
    // RC_ITEM_ALL is tested before the zero filter, so it counts every row without building the
    // selection vector.
    if (filter & RC_ITEM_ALL)
        return m_model->rowCount();
    if (filter == 0)
        return 0;
    const std::vector<char> selected = SelectedRows();
    int count = 0;
    for (int r = 0; r < m_model->rowCount(); ++r)
        count += Matches(StatesOf(r, selected), filter) ? 1 : 0;
    return count;
}

int CReportCtrl::GetNextItem(unsigned filter, int after) const {
    if (filter == 0)
        return -1;
    // Any negative after starts the search at row 0. The result is -1 when no later row matches.
    after = std::max(after, -1);
    const std::vector<char> selected = SelectedRows();
    for (int r = after + 1; r < m_model->rowCount(); ++r) {
        if (Matches(StatesOf(r, selected), filter))
            return r;
    }
    return -1;
}

// ---- mouse ----

void CReportCtrl::mousePressEvent(QMouseEvent* event) {
    // A press that arrives while HandleClick is running the base handler goes straight to the tree
    // view, so the click logic runs only once.
    if (m_inClick) {
        QTreeView::mousePressEvent(event);
        return;
    }
    HandleClick(event, false);
}

void CReportCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    HandleClick(event, true);
}

void CReportCtrl::HandleClick(QMouseEvent* event, bool doubleClick) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex hit = indexAt(pos);
    // A click outside the rows gives row and column -1. The row checks below then fail, and
    // IsItemChecked(-1) is false.
    const int row = hit.isValid() ? hit.row() : -1;
    const int column = hit.isValid() ? hit.column() : -1;
    // These states are read before the base handler changes the selection. wasCurrent lets only a
    // second click on a row that was already selected and current start an edit.
    const bool wasChecked = IsItemChecked(row);
    const bool wasEditing = IsEditing();
    EndEdit(true);
    const bool left = event->button() == Qt::LeftButton;
    const bool wasCurrent = left && (GetItemStates(row) & (RC_ITEM_SELECTED | RC_ITEM_FOCUSED)) ==
                                        (RC_ITEM_SELECTED | RC_ITEM_FOCUSED);

    m_inClick = true;
    if (doubleClick)
        QTreeView::mouseDoubleClickEvent(event);
    else
        QTreeView::mousePressEvent(event);
    m_inClick = false;

    // The check box sits at the start of the first cell.
    if (left && column == 0 && (m_exStyle & LVS_EX_CHECKBOXES) && m_model->IsRow(row)) {
        // The hit area is the style's indicator width plus 6 px from the left edge of the cell.
        const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) + 6;
        if (pos.x() - visualRect(hit).left() < box)
            ApplyStates(row, wasChecked ? RC_ITEM_UNCHECKED : RC_ITEM_CHECKED);
    }
    bool acted = false;
    // When the check state changed during this click, that row becomes the only one selected and
    // current, and the owner is told. acted then keeps the same click from also starting an edit.
    if (m_model->IsRow(row) && IsItemChecked(row) != wasChecked) {
        selectionModel()->setCurrentIndex(
            m_model->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Q_EMIT RowClicked(row, static_cast<int>(event->button()));
        if (m_notifyWnd)
            m_notifyWnd->Send(Message{WM_LIST_ROW_CLICKED,
                                      static_cast<uintptr_t>(row),
                                      static_cast<intptr_t>(event->button()),
                                      {}});
        acted = true;
    }
    if (left && m_editEnabled && !acted && !wasEditing && wasCurrent && IsEditableColumn(column))
        StartEdit(row, column);

    if (event->button() == Qt::RightButton)
        Q_EMIT RightClicked(row, event->globalPosition().toPoint());
    if (doubleClick && left)
        Q_EMIT DoubleClicked(row);
}

void CReportCtrl::contextMenuEvent(QContextMenuEvent* event) {
    // Row menus are the owner's business (RightClicked); the header has its own menu.
    event->ignore();
}
