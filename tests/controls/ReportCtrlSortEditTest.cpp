/*
 * Checks CReportCtrl's header-driven multi-key sorting and its in-place cell editor on small lists
 * built with ReportListFixture. Before each test, init builds a fresh shown list whose sort keys
 * start as column 0 ascending; cleanup destroys it, so no state carries over between tests. Sort
 * tests click headers or call the sort methods, then read names, keys, colours, the busy flag and
 * the owner's notifications. Edit tests open the editor by StartEdit or by clicks, type into it,
 * and check which way of ending an edit commits and which cancels.
 */
#include <QLineEdit>
#include <QSignalSpy>
#include <QWheelEvent>

#include "controls/ListBusy.h"
#include "platform/Message.h"
#include "tests/controls/ReportCtrlFixture.h"
#include "tests/fixtures/GuiTestMain.h"

using Keys = std::vector<ColumnSortInfo>;
// Registers the vector types used as QTest data columns, which QFETCH needs in order to store and
// copy them.
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<COLORREF>)

// The owner's side of the list's messages: a port on this thread's queue that records them.
struct OwnerPort {
    CMessageQueue queue;
    std::vector<Message> received;
    std::function<void(const Message&)> onMessage;
    // The handler runs onMessage first, while the message is still whole, then moves it into
    // received and answers 0. It captures this, so an OwnerPort must stay where it was built for
    // as long as the port can deliver.
    std::shared_ptr<CWindowPort> port = CWindowPort::Create(queue, [this](Message& m) {
        if (onMessage)
            onMessage(m);
        received.push_back(std::move(m));
        return intptr_t(0);
    });
};

class ReportCtrlSortEditTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ReportListFixture> f;

    // Rows with the given names and sizes, in that order.
    void Fill(const std::vector<std::pair<const char*, double>>& rows) {
        for (const auto& [name, size] : rows)
            f->AddRow(QString::fromUtf8(name), size);
    }

private Q_SLOTS:
    // Runs before every test function and every data row. Keys {0, 1} mean column 0 ascending, so
    // a first click on column 0 turns it descending.
    void init() {
        f = std::make_unique<ReportListFixture>();
        f->Create();
        f->list->SetSortKeys({{0, 1}});
    }
    void cleanup() { f.reset(); }

    // Clicking the primary column flips its direction. Clicking a new column puts it first,
    // ascending, ahead of the older keys. Clicking a column already among the keys moves it to the
    // front with the direction it had.
    void keySequence() {
        Fill({{"b.ogg", 2}, {"a.ogg", 1}});
        f->ClickHeader(0);
        QCOMPARE(f->list->GetSortKeys(), (Keys{{0, 0}}));
        f->ClickHeader(3);
        QCOMPARE(f->list->GetSortKeys(), (Keys{{3, 1}, {0, 0}}));
        f->ClickHeader(0);  // a former key keeps its direction
        QCOMPARE(f->list->GetSortKeys(), (Keys{{0, 0}, {3, 1}}));
    }

    // Starting from {0, 1}, clicks on columns 1 to 6 would make seven keys; the list keeps the six
    // newest, newest first.
    void atMostSixKeys() {
        for (int c = 1; c <= 6; ++c)
            f->list->OnColumnClick(c);
        const Keys keys = f->list->GetSortKeys();
        QCOMPARE(keys.size(), size_t(6));
        QCOMPARE(keys.front().column, 6);
        QCOMPARE(keys.back().column, 1);  // the oldest, column 0, dropped out
    }

    void order_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("names");
        // Sizes: b 2, A 1, a 2, c 1. Equal sizes fall back to Name in the primary's direction.
        QTest::newRow("name ascending, upper case first")
            << 0 << 0 << Strings({"A.ogg", "a.ogg", "b.ogg", "c.ogg"});
        // One click on the primary column reverses it. In byte order 'A' comes before 'a', so
        // "A.ogg" ends up last.
        QTest::newRow("name descending") << 0 << 1 << Strings({"c.ogg", "b.ogg", "a.ogg", "A.ogg"});
        // One click on Size makes the keys {3,1},{0,1}: size 1 (A, c) comes before size 2 (a, b),
        // and each pair is by name ascending.
        QTest::newRow("size ascending, ties by name ascending")
            << 3 << 1 << Strings({"A.ogg", "c.ogg", "a.ogg", "b.ogg"});
        // Two clicks make Size descending. The tied pairs then come out name-descending too, b
        // before a and c before A, although the stored Name key is still ascending.
        QTest::newRow("size descending, ties by name descending")
            << 3 << 2 << Strings({"b.ogg", "a.ogg", "c.ogg", "A.ogg"});
    }
    void order() {
        QFETCH(int, column);
        QFETCH(int, clicks);
        QFETCH(QStringList, names);
        Fill({{"b.ogg", 2}, {"A.ogg", 1}, {"a.ogg", 2}, {"c.ogg", 1}});
        // Sorts once by the initial name key, so every data row starts from the same order before
        // its clicks.
        f->list->SortItems(0, f->list->GetItemCount() - 1, true);
        for (int i = 0; i < clicks; ++i)
            f->ClickHeader(column);
        QCOMPARE(f->Names(), names);
    }

    // As text the sizes would order "10.00", "100.00", "9.50"; Size is a record column, so the
    // values 9.5 < 10 < 100 decide.
    void sizeSortsByValueNotText() {
        Fill({{"ten.ogg", 10.0}, {"nine.ogg", 9.5}, {"hundred.ogg", 100.0}});
        f->list->OnColumnClick(3);
        QCOMPARE(f->Names(), Strings({"nine.ogg", "ten.ogg", "hundred.ogg"}));
    }

    void textOrderIsUtf8ByteOrder_data() {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("ascending");
        QTest::newRow("accents after ASCII")
            << Strings({"\u00e9t\u00e9", "zoo", "eau"}) << Strings({"eau", "zoo", "\u00e9t\u00e9"});
        // UTF-16 would put the surrogate pair first; UTF-8 puts U+1F3B5 after U+FF21.
        QTest::newRow("beyond the basic plane last")
            << Strings({"\U0001F3B5", "\uFF21", "a"}) << Strings({"a", "\uFF21", "\U0001F3B5"});
        QTest::newRow("prefix first") << Strings({"ab", "a", "abc"}) << Strings({"a", "ab", "abc"});
    }
    void textOrderIsUtf8ByteOrder() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, ascending);
        QStringList byBytes = input;
        // Checks the expectation against a plain comparison of UTF-8 bytes, so a wrong expected
        // list fails here before the list is involved. In the first row 'é' encodes to bytes above
        // every ASCII letter.
        std::sort(byBytes.begin(), byBytes.end(),
                  [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
        QCOMPARE(byBytes, ascending);  // the expectation itself is the byte order
        for (const QString& name : input)
            f->AddRow(name);
        // The list must reproduce that same byte order.
        f->list->SortItems(0, f->list->GetItemCount() - 1, true);
        QCOMPARE(f->Names(), ascending);
    }

    // Only the columns the owner names order by record; there a row without a record comes
    // first, and any other column orders by its text even where the rows have records.
    void recordSortColumnsAreTheOwners_data() {
        QTest::addColumn<std::vector<int>>("recordColumns");
        QTest::addColumn<QStringList>("ascending");
        // With column 3 as a record column, the row without a record comes first, and the others
        // follow by value: 9.5, 10, 100.
        QTest::newRow("size by record")
            << std::vector<int>{3} << Strings({"bare.ogg", "nine.ogg", "ten.ogg", "hundred.ogg"});
        // With only 6 and 7 as record columns, Size orders by text: "10.00" < "100.00" < "50.00" <
        // "9.50".
        QTest::newRow("size by text")
            << std::vector<int>{6, 7}
            << Strings({"ten.ogg", "hundred.ogg", "bare.ogg", "nine.ogg"});
    }
    void recordSortColumnsAreTheOwners() {
        QFETCH(std::vector<int>, recordColumns);
        QFETCH(QStringList, ascending);
        f->list->SetRecordSortColumns(recordColumns);
        Fill({{"ten.ogg", 10.0}, {"nine.ogg", 9.5}});
        // Inserted at position 1 without a record, between ten and nine, with a size text that
        // only the text ordering can use.
        const int bare = f->list->InsertItem(1, QStringLiteral("bare.ogg"));
        f->list->SetItemText(bare, 3, QStringLiteral("50.00"));
        f->AddRow(QStringLiteral("hundred.ogg"), 100.0);
        f->list->OnColumnClick(3);
        QCOMPARE(f->Names(), ascending);
    }

    // A record column as a later key orders rows the earlier keys leave equal by value too.
    void recordKeyBreaksTiesByValue() {
        // Three rows tie on name; the second key, Size, then orders them by value, so 9.50 comes
        // before 10.00, whereas text order would put it last.
        Fill({{"same.ogg", 10.0}, {"same.ogg", 9.5}, {"a.ogg", 1.0}, {"same.ogg", 100.0}});
        f->list->SetSortKeys({{0, 1}, {3, 1}});
        f->list->SortItems(0, f->list->GetItemCount() - 1, true);
        QStringList sizes;
        for (int r = 0; r < f->list->GetItemCount(); ++r)
            sizes << f->list->GetItemText(r, 3);
        QCOMPARE(sizes, Strings({"1.00", "9.50", "10.00", "100.00"}));
    }

    void recordColumnsSortByValue_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");
        // a: 8000 Hz, 6 channels; b: 44100 Hz, 1 channel; c: 22050 Hz, 2 channels
        QTest::newRow("Frequency") << 6 << Strings({"a", "c", "b"});
        QTest::newRow("Channel") << 7 << Strings({"b", "c", "a"});
    }
    void recordColumnsSortByValue() {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        f->AddRow(QStringLiteral("a"), 1.0, 0, 8000, 6);
        f->AddRow(QStringLiteral("b"), 1.0, 0, 44100, 1);
        f->AddRow(QStringLiteral("c"), 1.0, 0, 22050, 2);
        f->ClickHeader(column);
        QCOMPARE(f->Names(), ascending);
    }

    // SortRange orders rows first to last inclusive by the given column. A range with first equal
    // to last, last past the final row, or a negative first returns false and leaves the rows as
    // they are.
    void sortRangeBoundsAndOneLayoutChange() {
        Fill({{"d", 1}, {"c", 1}, {"b", 1}, {"a", 1}});
        int busy = -1, layouts = 0;
        // Samples the busy flag from inside the layout change, to show it is raised while rows
        // move, and counts how many layout changes one sort emits.
        connect(f->list->model(), &QAbstractItemModel::layoutChanged, this, [&] {
            busy = g_listBusy.load();
            ++layouts;
        });
        // Only rows 1 and 2 ("c", "b") swap; "d" and "a" stay in place.
        QVERIFY(f->list->SortRange(1, 2, 0, true));
        QCOMPARE(f->Names(), Strings({"d", "b", "c", "a"}));
        QVERIFY(!f->list->SortRange(2, 2, 0, true));
        QVERIFY(!f->list->SortRange(2, 4, 0, true));
        QVERIFY(!f->list->SortRange(-1, 2, 0, true));
        QCOMPARE(f->Names(), Strings({"d", "b", "c", "a"}));
        layouts = 0;
        // A full sort must reorder all four rows within a single layoutChanged.
        f->list->SortItems(0, 3, true);
        QCOMPARE(layouts, 1);
        QCOMPARE(busy, 1);  // set while the rows move
        QCOMPARE(g_listBusy.load(), 0);
    }

    // The record pointer travels with its row, and the selection and focus flags follow c.ogg from
    // row 0 to row 2.
    void selectionFollowsTheRowAndRecordsStay() {
        Fill({{"c.ogg", 3}, {"a.ogg", 1}, {"b.ogg", 2}});
        CReportItemData* record = f->list->GetItemData(0);
        f->list->setCurrentIndex(f->list->model()->index(0, 0));  // selects and focuses c.ogg
        f->list->OnColumnClick(3);                                // by size: a b c
        QCOMPARE(f->Names(), Strings({"a.ogg", "b.ogg", "c.ogg"}));
        QCOMPARE(f->list->GetItemData(2), record);
        QCOMPARE(f->list->GetItemText(2, 3), QStringLiteral("3.00"));
        QVERIFY(f->list->GetItemStates(2) & RC_ITEM_SELECTED);
        QVERIFY(f->list->GetItemStates(2) & RC_ITEM_FOCUSED);
        QVERIFY(f->list->GetItemStates(0) & RC_ITEM_UNSELECTED);
    }

    // The pink background marks a bad record in all eight columns; 1 - bad is the good row,
    // checked in one column.
    void badRowsArePinkInEveryColumn() {
        f->AddRow(QStringLiteral("good.ogg"), 1.0, 0);
        f->AddRow(QStringLiteral("bad.ogg"), 2.0, 1);
        f->list->SortItems(0, 1, true);
        // Found by name, so the check holds whichever row the sort placed it in.
        const int bad = f->Names().indexOf(QStringLiteral("bad.ogg"));
        for (int c = 0; c < 8; ++c)
            QCOMPARE(f->list->GetItemBkColor(bad, c), RGB(255, 225, 241));
        QVERIFY(f->list->GetItemBkColor(1 - bad, 1) != RGB(255, 225, 241));
    }

    // The busy flag is already clear when OnColumnClick returns, while ListSorted may arrive
    // later, so the test waits for it. Its arguments are the column and 1 for ascending.
    void sortReportsToTheOwnerAndClearsBusy() {
        Fill({{"b.ogg", 2}, {"a.ogg", 1}});
        QSignalSpy sorted(f->list.get(), &CReportCtrl::ListSorted);
        f->list->OnColumnClick(3);
        QCOMPARE(g_listBusy.load(), 0);
        QVERIFY(sorted.wait(1000));
        QCOMPARE(sorted.first().at(0).toInt(), 3);
        QCOMPARE(sorted.first().at(1).toInt(), 1);
    }

    // A guard returning false means a header click changes neither the keys nor the row order.
    void guardRefusesClicks() {
        Fill({{"b.ogg", 2}, {"a.ogg", 1}});
        f->list->SetClickSortGuard([] { return false; });
        f->ClickHeader(3);
        QCOMPARE(f->list->GetSortKeys(), (Keys{{0, 1}}));
        QCOMPARE(f->Names(), Strings({"b.ogg", "a.ogg"}));
    }

    void sortedColumnTintAndAlternatingRows_data() {
        QTest::addColumn<bool>("highlight");
        QTest::addColumn<std::vector<COLORREF>>("rowColours");  // per row: other, sorted column
        const COLORREF pink = RGB(255, 225, 241);
        // Highlighted: column 3 differs from the row's other columns in rows 0, 1 and 3. Row 2
        // holds the bad record and is pink in both.
        QTest::newRow("highlighted") << true << std::vector<COLORREF>{RGB(255, 255, 255),
                                                                      RGB(241, 242, 247),
                                                                      RGB(244, 245, 252),
                                                                      RGB(227, 230, 242),
                                                                      pink,
                                                                      pink,
                                                                      RGB(244, 245, 252),
                                                                      RGB(227, 230, 242)};
        // Plain: the sorted column matches the rest of its row, which leaves only the alternation
        // between even and odd rows.
        QTest::newRow("plain") << false << std::vector<COLORREF>{RGB(255, 255, 255),
                                                                 RGB(255, 255, 255),
                                                                 RGB(244, 245, 252),
                                                                 RGB(244, 245, 252),
                                                                 pink,
                                                                 pink,
                                                                 RGB(244, 245, 252),
                                                                 RGB(244, 245, 252)};
    }
    void sortedColumnTintAndAlternatingRows() {
        QFETCH(bool, highlight);
        QFETCH(std::vector<COLORREF>, rowColours);
        f->AddRow(QStringLiteral("d.ogg"), 4.0);
        f->AddRow(QStringLiteral("c.ogg"), 3.0, 1);  // bad: pink, also in the sorted column
        f->AddRow(QStringLiteral("b.ogg"), 2.0);
        f->AddRow(QStringLiteral("a.ogg"), 1.0);
        f->ClickHeader(3);  // by size: a b c d, sorted column 3
        QCOMPARE(f->Names(), Strings({"a.ogg", "b.ogg", "c.ogg", "d.ogg"}));
        // Turns the sorted-column tint off after the sort; the plain data row expects every row to
        // have been recoloured by this call.
        if (!highlight)
            f->list->RefreshRowColors(false);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 8; ++c) {
                // Picks the row's pair entry: for r = 1, c = 3 the index is 2 * 1 + 1 = 3.
                const COLORREF expected = rowColours[size_t(2 * r + (c == 3 ? 1 : 0))];
                QVERIFY2(f->list->GetItemBkColor(r, c) == expected,
                         qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(c)));
            }
        }
        // The view paints what the records hold.
        QCOMPARE(f->list->model()->index(1, 3).data(Qt::BackgroundRole).value<QBrush>().color(),
                 QColor(highlight ? 227 : 244, highlight ? 230 : 245, highlight ? 242 : 252));
    }

    void ownerHearsOfSortsAlsoWithOneRow_data() {
        QTest::addColumn<int>("rows");
        QTest::newRow("one row") << 1;
        QTest::newRow("three rows") << 3;
    }
    // One row still yields two notifications, so the owner hears of a sort even when no row can
    // move.
    void ownerHearsOfSortsAlsoWithOneRow() {
        QFETCH(int, rows);
        OwnerPort owner;
        // Sends the list's notifications to the test's port.
        f->list->m_notifyWnd = owner.port;
        for (int r = 0; r < rows; ++r)
            f->AddRow(QStringLiteral("f%1.ogg").arg(r), 1.0 + r);
        f->ClickHeader(3);
        f->ClickHeader(3);  // descending
        // Delivers the messages queued by the two clicks; received keeps them in arrival order.
        owner.queue.ProcessAll();
        QCOMPARE(owner.received.size(), size_t(2));
        for (const Message& m : owner.received) {
            QCOMPARE(m.id, WM_LIST_SORTED);
            QCOMPARE(m.wParam, uintptr_t(3));
        }
        // lParam is 1 after the first click (ascending) and 0 after the second (descending).
        QCOMPARE(owner.received[0].lParam, intptr_t(1));
        QCOMPARE(owner.received[1].lParam, intptr_t(0));
        // Descending by size puts the last added row first: f2.ogg for three rows, f0.ogg for one.
        QCOMPARE(f->list->GetItemText(0, 0), QStringLiteral("f%1.ogg").arg(rows - 1));
        QCOMPARE(f->list->GetItemBkColor(0, 3), RGB(241, 242, 247));  // recoloured either way
    }

    // With sortable off, a header click still puts column 3 first among the keys but leaves the
    // rows unsorted.
    void headerWithoutButtonsOnlyRecordsTheKey() {
        Fill({{"b.ogg", 1}, {"a.ogg", 2}});
        QVERIFY(f->list->SetSortable(false));
        f->ClickHeader(3);
        QCOMPARE(f->list->GetSortKeys(), (Keys{{3, 1}, {0, 1}}));
        QCOMPARE(f->Names(), Strings({"b.ogg", "a.ogg"}));
        QVERIFY(f->list->SetSortable(true));
        // Column 0 comes back to the front with its ascending direction, so with sorting back on,
        // a.ogg sorts before b.ogg.
        f->ClickHeader(0);
        QCOMPARE(f->Names(), Strings({"a.ogg", "b.ogg"}));
    }

    // ---- in-place editing ----

    void ownerGetsTheEditedCellWithTheNewText() {
        OwnerPort owner;
        f->list->m_notifyWnd = owner.port;
        f->AddRow(QStringLiteral("one.ogg"));
        f->AddRow(QStringLiteral("two.ogg"));
        f->list->EnableEdit(true);
        f->list->AddEditableColumn(0);
        QString seen;
        // Runs inside the port's handler, so it captures the cell text as it is when the message
        // is handled.
        owner.onMessage = [&](const Message&) { seen = f->list->GetItemText(1, 0); };
        // Opening the editor selects the name up to the last period, so typing "zwei" replaces
        // "two" and keeps ".ogg".
        QVERIFY(f->list->StartEdit(1, 0));
        QTest::keyClicks(f->list->GetEditor(), QStringLiteral("zwei"));
        QTest::keyClick(f->list->GetEditor(), Qt::Key_Return);
        QCOMPARE(owner.received.size(), size_t(1));  // sent: handled before Enter returned
        QCOMPARE(owner.received[0].id, WM_LIST_CELL_EDITED);
        // wParam carries the row and lParam the column of the edited cell.
        QCOMPARE(owner.received[0].wParam, uintptr_t(1));
        QCOMPARE(owner.received[0].lParam, intptr_t(0));
        QCOMPARE(seen, QStringLiteral("zwei.ogg"));
        QCOMPARE(f->list->GetItemText(0, 0), QStringLiteral("one.ogg"));
    }

    // Writing the old text back from inside CellEdited must not raise a second notification or
    // leave the editor open.
    void ownerWritingTheOldTextBackEndsOnce() {
        f->AddRow(QStringLiteral("a.ogg"));
        f->list->EnableEdit(true);
        f->list->AddEditableColumn(0);
        int notified = 0;
        connect(f->list.get(), &CReportCtrl::CellEdited, this,
                [&](int row, int column, const QString& oldText) {
                    ++notified;
                    QCOMPARE(oldText, QStringLiteral("a.ogg"));
                    // A failed rename puts the old name back while the notification runs.
                    f->list->SetItemText(row, column, oldText);
                });
        QVERIFY(f->list->StartEdit(0, 0));
        // Replaces the selected "a", so "b.ogg" is committed before the handler restores "a.ogg".
        QTest::keyClicks(f->list->GetEditor(), QStringLiteral("b"));
        QTest::keyClick(f->list->GetEditor(), Qt::Key_Return);
        QCOMPARE(notified, 1);
        QVERIFY(!f->list->IsEditing());
        QCOMPARE(f->list->GetItemText(0, 0), QStringLiteral("a.ogg"));
    }

    void tabVisitsTheEditableColumns_data() {
        QTest::addColumn<std::vector<int>>("editable");
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<int>("next");
        // Tab follows the order the columns were added in (0, 5, 2), not their index, so from 5
        // the next column is 2.
        QTest::newRow("tab to the next") << std::vector<int>{0, 5, 2} << 5 << false << 2;
        QTest::newRow("tab wraps to the first") << std::vector<int>{0, 5, 2} << 2 << false << 0;
        // Shift+Tab goes back along that order, from 5 to 0.
        QTest::newRow("shift tab back") << std::vector<int>{0, 5, 2} << 5 << true << 0;
        QTest::newRow("shift tab wraps to the last") << std::vector<int>{0, 5, 2} << 0 << true << 2;
        // With a single editable column, Tab commits the cell and reopens the same one.
        QTest::newRow("one column reopens itself") << std::vector<int>{0} << 0 << false << 0;
    }
    void tabVisitsTheEditableColumns() {
        QFETCH(std::vector<int>, editable);
        QFETCH(int, start);
        QFETCH(bool, shift);
        QFETCH(int, next);
        f->AddRow(QStringLiteral("one.ogg"));
        f->AddRow(QStringLiteral("two.ogg"));
        f->list->EnableEdit(true);
        for (int c : editable)
            QVERIFY(f->list->AddEditableColumn(c));
        // Adding a column a second time, or a column past the eighth, returns false.
        QVERIFY(!f->list->AddEditableColumn(editable.front()));  // each column once
        QVERIFY(!f->list->AddEditableColumn(8));
        QSignalSpy edited(f->list.get(), &CReportCtrl::CellEdited);
        QVERIFY(f->list->StartEdit(1, start));
        QTest::keyClicks(f->list->GetEditor(), QStringLiteral("x"));
        QTest::keyClick(f->list->GetEditor(), Qt::Key_Tab,
                        shift ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(edited.count(), 1);  // the left cell was committed
        QVERIFY(f->list->IsEditing());
        QCOMPARE(f->list->GetEditRow(), 1);
        QCOMPARE(f->list->GetEditColumn(), next);
    }

    // Moves the current index without selecting anything; Space must then select nothing, since no
    // edit is open.
    void spaceWithoutAnEditLeavesTheSelection() {
        Fill({{"one.ogg", 1}, {"two.ogg", 2}});
        f->list->setFocus();
        f->list->selectionModel()->setCurrentIndex(f->list->model()->index(1, 0),
                                                   QItemSelectionModel::NoUpdate);
        QTest::keyClick(f->list.get(), Qt::Key_Space);
        QCOMPARE(f->list->GetItemCount(RC_ITEM_SELECTED), 0);
    }

    void whatEndsAnEdit_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("committed");
        QTest::newRow("adding a row commits") << QStringLiteral("insert") << true;
        QTest::newRow("setting a text commits") << QStringLiteral("text") << true;
        QTest::newRow("a header click commits") << QStringLiteral("header") << true;
        QTest::newRow("deleting another row commits") << QStringLiteral("deleteOther") << true;
        QTest::newRow("disabling editing commits") << QStringLiteral("disable") << true;
        // Deleting the edited row or all rows, and resizing a column, close the editor without
        // CellEdited.
        QTest::newRow("deleting the edited row cancels") << QStringLiteral("deleteEdited") << false;
        QTest::newRow("deleting all rows cancels") << QStringLiteral("deleteAll") << false;
        QTest::newRow("a column resize cancels") << QStringLiteral("resize") << false;
    }
    void whatEndsAnEdit() {
        QFETCH(QString, action);
        QFETCH(bool, committed);
        f->AddRow(QStringLiteral("one.ogg"));
        f->AddRow(QStringLiteral("two.ogg"));
        f->list->EnableEdit(true);
        f->list->AddEditableColumn(0);
        QSignalSpy edited(f->list.get(), &CReportCtrl::CellEdited);
        QVERIFY(f->list->StartEdit(1, 0));
        QTest::keyClicks(f->list->GetEditor(), QStringLiteral("new"));
        if (action == QLatin1String("insert"))
            f->AddRow(QStringLiteral("three.ogg"));
        else if (action == QLatin1String("text"))
            f->list->SetItemText(0, 2, QStringLiteral("OGG"));
        else if (action == QLatin1String("header"))
            f->ClickHeader(2);
        else if (action == QLatin1String("deleteOther"))
            f->list->DeleteItem(0);
        else if (action == QLatin1String("disable"))
            f->list->EnableEdit(false);
        else if (action == QLatin1String("deleteEdited"))
            f->list->DeleteItem(1);
        else if (action == QLatin1String("deleteAll"))
            f->list->DeleteItems(RC_ITEM_ALL);
        else if (action == QLatin1String("resize")) {
            // One pixel inside the right edge of section 0, on the divider; dragging it 30 pixels
            // to the right resizes the column.
            const int x = f->Header()->sectionViewportPosition(0) + f->list->GetColumnWidth(0) - 1;
            Drag(f->Header()->viewport(), QPoint(x, 5), QPoint(x + 30, 5));
        }
        // Every action must close and hide the editor, whether it committed or not.
        QVERIFY(!f->list->IsEditing());
        QVERIFY(f->list->GetEditor()->isHidden());
        QCOMPARE(edited.count(), committed ? 1 : 0);
        // A commit writes "new.ogg" into exactly one row, wherever that row ended up.
        if (committed)
            QCOMPARE(f->Names().count(QStringLiteral("new.ogg")), 1);
    }

    void editSelectsUpToTheLastPeriod() {
        f->AddRow(QStringLiteral("track.live.ogg"));
        f->list->EnableEdit(true);
        f->list->AddEditableColumn(0);
        QVERIFY(f->list->StartEdit(0, 0));
        QCOMPARE(f->list->GetEditor()->selectedText(), QStringLiteral("track.live"));
    }

    void endKeys_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("edited");
        // Enter with nothing changed ends the edit without CellEdited.
        QTest::newRow("enter unchanged") << QString() << int(Qt::Key_Return) << false;
        QTest::newRow("escape after typing")
            << QStringLiteral("new") << int(Qt::Key_Escape) << false;
        QTest::newRow("enter after typing") << QStringLiteral("new") << int(Qt::Key_Return) << true;
    }
    void endKeys() {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(bool, edited);
        f->AddRow(QStringLiteral("old.ogg"));
        f->list->EnableEdit(true);
        f->list->AddEditableColumn(0);
        QSignalSpy spy(f->list.get(), &CReportCtrl::CellEdited);
        QVERIFY(f->list->StartEdit(0, 0));
        if (!typed.isEmpty())
            QTest::keyClicks(f->list->GetEditor(), typed);
        QTest::keyClick(f->list->GetEditor(), Qt::Key(key));
        QVERIFY(!f->list->IsEditing());
        QCOMPARE(spy.count(), edited ? 1 : 0);
        if (edited) {
            // The signal's first two arguments are the row and the column, both 0 here.
            QCOMPARE(spy.first().at(0).toInt(), 0);
            QCOMPARE(spy.first().at(1).toInt(), 0);
            QCOMPARE(f->list->GetItemText(0, 0), QStringLiteral("new.ogg"));
        } else {
            QCOMPARE(f->list->GetItemText(0, 0), QStringLiteral("old.ogg"));
        }
    }

    // Down on the last row moves the editor to row 0, and Up from row 0 goes back to the last row;
    // the editor stays open.
    void downOnTheLastRowWraps() {
        f->AddRow(QStringLiteral("one.ogg"));
        f->AddRow(QStringLiteral("two.ogg"));
        f->list->EnableEdit(true);
        f->list->AddEditableColumn(0);
        QVERIFY(f->list->StartEdit(1, 0));
        QTest::keyClick(f->list->GetEditor(), Qt::Key_Down);
        QVERIFY(f->list->IsEditing());
        QCOMPARE(f->list->GetEditRow(), 0);
        QTest::keyClick(f->list->GetEditor(), Qt::Key_Up);
        QCOMPARE(f->list->GetEditRow(), 1);
    }

    void wheelCancelsAndFocusLossDoesNot() {
        f->AddRow(QStringLiteral("one.ogg"));
        f->list->EnableEdit(true);
        f->list->AddEditableColumn(0);
        QSignalSpy spy(f->list.get(), &CReportCtrl::CellEdited);
        QVERIFY(f->list->StartEdit(0, 0));
        // Another widget takes the focus, and the editor still stays open.
        QLineEdit elsewhere;
        elsewhere.show();
        elsewhere.setFocus();
        QApplication::processEvents();
        QVERIFY(f->list->IsEditing());  // losing the focus keeps the editor
        QTest::keyClicks(f->list->GetEditor(), QStringLiteral("x"));
        // One notch down (angleDelta -120), sent to the viewport. It cancels the edit, so the
        // typed "x" is never committed.
        QWheelEvent wheel(QPointF(10, 10), f->list->viewport()->mapToGlobal(QPoint(10, 10)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(f->list->viewport(), &wheel);
        QVERIFY(!f->list->IsEditing());
        QCOMPARE(spy.count(), 0);
        QCOMPARE(f->list->GetItemText(0, 0), QStringLiteral("one.ogg"));
    }

    // The first click on an unselected row only selects it. The wait outlasts the double-click
    // interval so the next click is not a double click; a second click on the now selected
    // editable cell then opens the editor.
    void onlyASecondClickOpensTheEditor() {
        f->AddRow(QStringLiteral("one.ogg"));
        f->AddRow(QStringLiteral("two.ogg"));
        f->list->EnableEdit(true);
        f->list->AddEditableColumn(0);
        f->ClickCell(1, 0);
        QVERIFY(!f->list->IsEditing());  // the first click only selects
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        f->ClickCell(1, 0);
        QVERIFY(f->list->IsEditing());
        QCOMPARE(f->list->GetEditRow(), 1);
        QCOMPARE(f->list->GetEditColumn(), 0);
        f->list->EndEdit(false);
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        // Column 3 was never made editable, so the same kind of second click opens nothing.
        f->ClickCell(1, 3);  // not an editable column
        QVERIFY(!f->list->IsEditing());
    }
};

QUILLON_GUI_TEST(ReportCtrlSortEditTest);
#include "ReportCtrlSortEditTest.moc"
