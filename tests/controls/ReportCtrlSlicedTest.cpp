// The sort that runs a slice at a time between turns of the event loop.
#include <QSignalSpy>
#include <QTimer>

#include <random>

#include "controls/ListBusy.h"
#include "tests/controls/ReportCtrlFixture.h"
#include "tests/fixtures/GuiTestMain.h"

using Keys = std::vector<ColumnSortInfo>;
Q_DECLARE_METATYPE(Keys)

namespace {

// Rows with few distinct names and sizes, so that the keys tie often; column 2 marks each row
// so that rows equal in every key can still be told apart.
void FillRandom(ReportListFixture& f, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, 40);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1 track.ogg").arg(pick(random));
        const int row = f.AddRow(name, pick(random) / 4.0, pick(random) == 0);
        f.list->SetItemText(row, 2, QString::number(i));
    }
}

QStringList Order(const ReportListFixture& f) {
    QStringList order;
    for (int r = 0; r < f.list->GetItemCount(); ++r)
        order << f.list->GetItemText(r, 2);
    return order;
}

std::vector<COLORREF> Colours(const ReportListFixture& f) {
    std::vector<COLORREF> colours;
    for (int r = 0; r < f.list->GetItemCount(); ++r)
        for (int c = 0; c < 8; ++c)
            colours.push_back(f.list->GetItemBkColor(r, c));
    return colours;
}

}  // namespace

class ReportCtrlSlicedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameOrderAndColoursAsInOneTurn_data() {
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<int>("rows");
        QTest::newRow("name ascending") << Keys{{0, 1}} << 3000;
        QTest::newRow("name descending") << Keys{{0, 0}} << 3000;
        QTest::newRow("size, then name") << Keys{{3, 1}, {0, 0}} << 3000;
        QTest::newRow("size descending") << Keys{{3, 0}} << 3000;
        QTest::newRow("two rows") << Keys{{0, 1}} << 2;
        QTest::newRow("one row") << Keys{{0, 1}} << 1;
    }
    void sameOrderAndColoursAsInOneTurn() {
        QFETCH(Keys, keys);
        QFETCH(int, rows);
        ReportListFixture once;
        once.Create();
        ReportListFixture sliced;
        sliced.Create();
        for (ReportListFixture* f : {&once, &sliced}) {
            FillRandom(*f, rows, 7);
            f->list->SetSortKeys(keys);
        }
        once.list->SortItems(0, rows - 1, true);

        QSignalSpy sorted(sliced.list.get(), &CReportCtrl::ListSorted);
        int done = 0;
        bool busyMeanwhile = true;
        int turns = 0;
        // Every partition in a turn of its own: the most turns this sort can take.
        sliced.list->SortItemsInSlices(0, rows - 1, true, 0, [&] { ++done; });
        while (done == 0 && turns < 100000) {
            busyMeanwhile = busyMeanwhile && g_listBusy.load() == 1;
            QCoreApplication::processEvents();
            ++turns;
        }
        QCOMPARE(done, 1);
        QVERIFY(busyMeanwhile);
        QCOMPARE(g_listBusy.load(), 0);
        if (rows > 100)
            QVERIFY(turns > 10);  // it did run over many turns
        QCOMPARE(Order(sliced), Order(once));
        QCOMPARE(Colours(sliced), Colours(once));
        QTRY_COMPARE(sorted.count(), 1);
        QCOMPARE(sliced.list->IsSortingInSlices(), false);
    }

    // A sort asked for in one turn while a sliced one runs ends that one first: its caller is
    // told once, and the rows come out as the new sort orders them.
    void aSortInOneTurnFinishesTheSlicedOne() {
        ReportListFixture sliced;
        sliced.Create();
        ReportListFixture once;
        once.Create();
        for (ReportListFixture* f : {&once, &sliced}) {
            FillRandom(*f, 3000, 11);
            f->list->SetSortKeys({{0, 1}});
        }
        int done = 0;
        sliced.list->SortItemsInSlices(0, 2999, true, 0, [&] { ++done; });
        QCoreApplication::processEvents();
        QVERIFY(sliced.list->IsSortingInSlices());
        sliced.list->SetSortKeys({{3, 0}});
        sliced.list->SortItems(0, 2999, true);
        QCOMPARE(done, 1);
        QVERIFY(!sliced.list->IsSortingInSlices());
        QCOMPARE(g_listBusy.load(), 0);
        // Rows equal in every key keep the order the first sort left them in.
        once.list->SortItems(0, 2999, true);
        once.list->SetSortKeys({{3, 0}});
        once.list->SortItems(0, 2999, true);
        QCOMPARE(Order(sliced), Order(once));
        // Nothing of the finished sort runs later.
        QTest::qWait(20);
        QCOMPARE(done, 1);
        QCOMPARE(Order(sliced), Order(once));
    }
};

QUILLON_GUI_TEST(ReportCtrlSlicedTest);
#include "ReportCtrlSlicedTest.moc"
