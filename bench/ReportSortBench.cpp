// Sorts 1,000, 10,000 and 50,000 rows of the file list by Name and by Size(MB), offscreen, and
// prints the times, the growth from 10,000 to 50,000 rows (n log n allows about 5.9; the target
// is at most 7) and how often the list painted while sorting: the same few times at every size,
// never once per row.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QRandomGenerator>

#include <cstdio>
#include <deque>

#include "bench/PaintCounter.h"
#include "controls/ReportCtrl.h"
#include "tests/fixtures/ListRow.h"

namespace {

struct Result {
    double ms;
    int paints;
};

Result SortOnce(int rows, int column) {
    CReportCtrl list;
    list.resize(1000, 600);
    static const char* titles[8] = {"Name",          "Path",     "Type",      "Size(MB)",
                                    "Last Modified", "Duration", "Frequency", "Channel"};
    for (int c = 0; c < 8; ++c)
        list.InsertColumn(c, QString::fromLatin1(titles[c]), c < 2 ? LVCFMT_LEFT : LVCFMT_RIGHT,
                          100);
    list.SetTieBreakColumns({0, 1});
    list.SetRecordSortColumns(
        {ListRow::SIZE_COLUMN, ListRow::FREQUENCY_COLUMN, ListRow::CHANNEL_COLUMN});
    std::deque<ListRow> items;
    QRandomGenerator random(rows);
    for (int r = 0; r < rows; ++r) {
        ListRow& item = items.emplace_back();
        item.sizeMB = random.bounded(10000) / 100.0;
        item.rate = 44100;
        item.channels = 2;
        const int row =
            list.InsertItem(r, QStringLiteral("track %1.ogg").arg(random.generate()), &item);
        list.SetItemText(row, 3, item.sizeMB, 2);
    }
    list.SetSortKeys({{column == 0 ? 3 : 0, 1}});
    list.show();
    QApplication::processEvents();
    PaintCounter counter;
    list.viewport()->installEventFilter(&counter);
    QElapsedTimer timer;
    timer.start();
    list.OnColumnClick(column);
    QApplication::processEvents();
    return {static_cast<double>(timer.nsecsElapsed()) / 1e6, counter.paints};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int column : {0, 3}) {
        double at10k = 0, at50k = 0;
        for (int rows : {1000, 10000, 50000}) {
            const Result r = SortOnce(rows, column);
            std::printf("sort by %-8s %6d rows: %9.1f ms, %d paint(s)\n",
                        column == 0 ? "Name" : "Size(MB)", rows, r.ms, r.paints);
            if (rows == 10000)
                at10k = r.ms;
            if (rows == 50000)
                at50k = r.ms;
        }
        std::printf("  50,000 / 10,000 rows: %.2f (target <= 7)\n", at50k / at10k);
    }
    return 0;
}
