/*
 * Test helpers for CReportCtrl. Free functions build string lists and send synthetic mouse events.
 * ReportListFixture gives each test a private HOME and configuration folder, then a shown list
 * with the eight main-window columns. Rows added through AddRow carry ListRow records owned by the
 * fixture. Construct the fixture first so the environment is set, then call Create, then add rows;
 * the click helpers need the shown, laid-out widget.
 */
#pragma once

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>

#include "controls/ReportCtrl.h"
#include "tests/fixtures/ListRow.h"

// Builds a QStringList from UTF-8 literals in the given order, used for expected row orders such
// as Strings({"a.ogg", "b.ogg"}).
inline QStringList Strings(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* t : texts)
        list << QString::fromUtf8(t);
    return list;
}

// Delivers one mouse event straight to target, bypassing the window system. The event's button is
// always the left one while buttons gives the held state, so a release passes Qt::NoButton.
inline void SendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, target->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Presses at from, moves to to with the button held, releases: a real divider or section drag.
inline void Drag(QWidget* target, QPoint from, QPoint to) {
    SendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // A quarter of the distance after QPoint's rounding division, so four steps can stop short of
    // `to` or pass it; the extra move afterwards lands exactly on `to` before the release.
    const QPoint step = (to - from) / 4;
    for (int i = 1; i <= 4; ++i)
        SendMouse(target, QEvent::MouseMove, from + step * i, Qt::LeftButton);
    SendMouse(target, QEvent::MouseMove, to, Qt::LeftButton);
    SendMouse(target, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// A shown file list with the eight columns of the main window and a private profile folder.
struct ReportListFixture {
    // Default column widths in pixels, one per column, taken by AddColumns when it is given no
    // widths.
    static constexpr int WIDTHS[8] = {150, 150, 65, 85, 120, 88, 96, 88};

    // Removed with its contents when the fixture is destroyed; it serves as HOME and as the
    // configuration root, so settings the list saves land inside it.
    QTemporaryDir home;
    std::unique_ptr<CReportCtrl> list;
    std::deque<ListRow> items;  // stable addresses for the rows' records

    ReportListFixture() {
        // Set in the constructor so both variables are in place before Create builds the list.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
        // The settings library keeps the first user folder it saw; point it at ours.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           home.path() + QStringLiteral("/.config"));
    }

    // Replaces any earlier list. It sets the record sort columns before any column or row exists,
    // then shows the widget and waits until it is exposed, because header clicks and cell
    // rectangles need laid-out geometry. Pass false to leave the header empty for a test that adds
    // the columns itself.
    void Create(bool withColumns = true) {
        list = std::make_unique<CReportCtrl>();
        SortByRecords();
        list->resize(1000, 320);
        if (withColumns)
            AddColumns();
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    }

    void SortByRecords() const {
        list->SetRecordSortColumns(
            {ListRow::SIZE_COLUMN, ListRow::FREQUENCY_COLUMN, ListRow::CHANNEL_COLUMN});
    }

    void AddColumns(const std::vector<int>& widths = {}) {
        static const char* titles[8] = {"Name",          "Path",     "Type",      "Size(MB)",
                                        "Last Modified", "Duration", "Frequency", "Channel"};
        for (int c = 0; c < 8; ++c) {
            // A non-empty widths must hold at least eight entries; it is indexed without a bounds
            // check.
            const int width = widths.empty() ? WIDTHS[c] : widths[size_t(c)];
            // Name and Path are left-aligned; the six other columns are right-aligned.
            list->InsertColumn(c, QString::fromLatin1(titles[c]),
                               c < 2 ? LVCFMT_LEFT : LVCFMT_RIGHT, width);
        }
    }

    // Appends a row whose record is a new ListRow kept in items; any nonzero error marks the
    // record bad. Columns 0, 1, 3, 6 and 7 get text, with the size written with two decimals, so
    // 3.0 shows as "3.00"; columns 2, 4 and 5 stay empty.
    int AddRow(const QString& name, double sizeMB = 1.0, int error = 0, uint32_t rate = 44100,
               uint32_t channels = 2) {
        ListRow& item = items.emplace_back();
        item.sizeMB = sizeMB;
        item.bad = error != 0;
        item.rate = rate;
        item.channels = channels;
        // The list keeps the record's address, which is why items must never relocate its
        // elements.
        const int row = list->InsertItem(list->GetItemCount(), name, &item);
        list->SetItemText(row, 1, QStringLiteral("/music/"));
        list->SetItemText(row, 3, sizeMB, 2);
        list->SetItemText(row, 6, QStringLiteral("%1 Hz").arg(rate));
        list->SetItemText(row, 7, QString::number(channels));
        return row;
    }

    QStringList Names() const {
        QStringList names;
        for (int r = 0; r < list->GetItemCount(); ++r)
            names << list->GetItemText(r, 0);
        return names;
    }

    QHeaderView* Header() const { return list->header(); }

    // Viewport x of the middle of the column's section, found through sectionViewportPosition so
    // scrolling or moved sections are accounted for, at half the header's height.
    QPoint SectionCenter(int column) const {
        return QPoint(Header()->sectionViewportPosition(column) + Header()->sectionSize(column) / 2,
                      Header()->height() / 2);
    }

    QPoint CellCenter(int row, int column) const {
        return list->visualRect(list->model()->index(row, column)).center();
    }

    // A press and a release on the section, delivered straight to the header.
    void ClickHeader(int column) const {
        QWidget* target = Header()->viewport();
        const QPoint at = SectionCenter(column);
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }

    void ClickCell(int row, int column) const {
        // Goes through QTest, so two calls close together can count as a double click; the tests
        // wait past the double-click interval between them.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CellCenter(row, column));
    }
};
