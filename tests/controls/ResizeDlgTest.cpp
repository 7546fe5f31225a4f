/*
 * Checks how CResizeDlg keeps anchored controls in place as its window is resized, minimised and
 * maximised, and how it handles its size grip and its least size. TestDlg takes a callback that
 * OnInitDialog runs after the base initialisation, so a test can register anchors there.
 * ProbeDialog builds a 300 x 150 dialog with one tagged label, and the anchor-kind rows check its
 * moves against worked numbers. Each test shows its dialog and waits in Settle before it resizes.
 * The label must exist and carry its id before initialisation runs, because AddAnchor refuses an
 * id with no control.
 */
#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include <functional>

#include "DialogTests.h"
#include "controls/ResizeDlg.h"
#include "controls/SizeGripExt.h"
#include "tests/fixtures/GuiTestMain.h"

namespace {

// Id the probe label is tagged with and anchored under.
constexpr int PROBE_ID = 500;
// Id given to the status bar that the main-window test builds; AddAnchor finds controls by such
// ids.
constexpr int STATUS_BAR_ID = 59393;

// A resizable dialog whose derived initialisation the test supplies.
class TestDlg : public CResizeDlg {
public:
    using Init = std::function<void(TestDlg&)>;
    // A template id of 0, as ProbeDialog passes it, gives a window without a template.
    TestDlg(int templateId, Init init) : CResizeDlg(templateId), m_init(std::move(init)) {}
    using CResizeDlg::m_initialClientRect;
    using CResizeDlg::m_lastClientRect;

protected:
    // The base initialisation runs first and its result is returned unchanged; the callback only
    // adds anchors on top, and an empty callback is skipped.
    bool OnInitDialog() override {
        const bool result = CResizeDlg::OnInitDialog();
        if (m_init) {
            m_init(*this);
        }
        return result;
    }

private:
    // May be empty, in which case initialisation adds no anchors.
    Init m_init;
};

// An empty 300 x 150 dialog with one probe control at (100, 50) size 60 x 20.
std::unique_ptr<TestDlg> ProbeDialog(unsigned hKind, unsigned vKind) {
    // One kind is passed for both horizontal edges and one for both vertical edges; the trailing
    // arguments go through as given. A failing QVERIFY here returns only from the lambda, but it
    // still fails the test.
    auto dlg = std::make_unique<TestDlg>(0, [hKind, vKind](TestDlg& d) {
        QVERIFY(d.AddAnchor(PROBE_ID, hKind, hKind, vKind, vKind, 0, 1, -1, -1, -1));
    });
    // The 300 x 150 client that every worked number in anchorKinds_data starts from.
    dlg->resize(300, 150);
    auto* probe = new QLabel(QStringLiteral("probe"), dlg.get());
    probe->setGeometry(100, 50, 60, 20);
    // Without the id, AddAnchor would find no control and the callback's QVERIFY would fail.
    SetControlId(probe, PROBE_ID);
    return dlg;
}

// Processes pending events, then waits for the window to be exposed. A minimised window may never
// be exposed, so being minimised also counts as settled.
bool Settle(QWidget& w) {
    QCoreApplication::processEvents();
    return QTest::qWaitForWindowExposed(&w) || w.isMinimized();
}

}  // namespace

class ResizeDlgTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Widening by 100 moves both right edges by 100. Adding 50 to the height moves the list's
    // bottom and both of the status bar's edges down by 50. Undoing both steps must give back the
    // exact starting rectangles, with no drift left from rounding.
    void anchoredListFollowsTheWindow() {
        // The main window's layout: the list on all four sides, the status bar at the bottom.
        TestDlg dlg(IDD_MAIN, [](TestDlg& d) {
            auto* bar = new QStatusBar(&d);
            bar->setGeometry(0, d.height() - 25, d.width(), 25);
            SetControlId(bar, STATUS_BAR_ID);
            QVERIFY(
                d.AddAnchor(1003, ANCHOR_STRETCH, ANCHOR_STRETCH, ANCHOR_STRETCH, ANCHOR_STRETCH));
            QVERIFY(d.AddAnchor(STATUS_BAR_ID, ANCHOR_STRETCH, ANCHOR_STRETCH, ANCHOR_MOVE,
                                ANCHOR_MOVE));
        });
        dlg.show();
        QVERIFY(Settle(dlg));
        // The test never creates 1003, so it comes from the IDD_MAIN template.
        QWidget* list = dlg.Control(1003);
        QWidget* bar = dlg.Control(STATUS_BAR_ID);
        const QRect list0 = list->geometry();
        const QRect bar0 = bar->geometry();

        dlg.resize(dlg.width() + 100, dlg.height());
        QCOMPARE(list->geometry(), list0.adjusted(0, 0, 100, 0));
        QCOMPARE(bar->geometry(), bar0.adjusted(0, 0, 100, 0));

        dlg.resize(dlg.width(), dlg.height() + 50);
        QCOMPARE(list->geometry(), list0.adjusted(0, 0, 100, 50));
        QCOMPARE(bar->geometry(), bar0.adjusted(0, 50, 100, 50));

        dlg.resize(dlg.width() - 100, dlg.height() - 50);
        QCOMPARE(list->geometry(), list0);
        QCOMPARE(bar->geometry(), bar0);
        // Back at the starting size, the last and the initial client rectangles both match the
        // window's size.
        QCOMPARE(dlg.m_lastClientRect.size(), dlg.size());
        QCOMPARE(dlg.m_initialClientRect.size(), dlg.size());
    }

    // Each row gives the two anchor kinds, the new client size and the probe rectangle expected
    // after the resize. Stretch adds the size change to the width and height, for example 60 +
    // (420 − 300) = 180. Move adds it to the position, for example 100 + 120 = 220. Fixed and an
    // unknown kind leave the rectangle alone.
    void anchorKinds_data() {
        QTest::addColumn<unsigned>("hKind");
        QTest::addColumn<unsigned>("vKind");
        QTest::addColumn<QSize>("newSize");
        QTest::addColumn<QRect>("expected");
        // Start: client 300 x 150, control (100, 50) 60 x 20, centre (130, 60).
        const QSize bigger(420, 210);
        QTest::newRow("fixed") << unsigned(ANCHOR_FIXED) << unsigned(ANCHOR_FIXED) << bigger
                               << QRect(100, 50, 60, 20);
        QTest::newRow("stretch") << unsigned(ANCHOR_STRETCH) << unsigned(ANCHOR_STRETCH) << bigger
                                 << QRect(100, 50, 180, 80);
        QTest::newRow("move") << unsigned(ANCHOR_MOVE) << unsigned(ANCHOR_MOVE) << bigger
                              << QRect(220, 110, 60, 20);
        // 420 * 130 / 300 - 30 = 152; 210 * 60 / 150 - 10 = 74.
        QTest::newRow("center") << unsigned(ANCHOR_CENTER) << unsigned(ANCHOR_CENTER) << bigger
                                << QRect(152, 74, 60, 20);
        QTest::newRow("stretch across, move down")
            << unsigned(ANCHOR_STRETCH) << unsigned(ANCHOR_MOVE) << bigger
            << QRect(100, 110, 180, 20);
        QTest::newRow("center across, fixed height")
            << unsigned(ANCHOR_CENTER) << unsigned(ANCHOR_FIXED) << bigger
            << QRect(152, 50, 60, 20);
        // Shrinking by 50 and 10 takes the 60 x 20 control down to 10 x 10.
        QTest::newRow("stretch, smaller") << unsigned(ANCHOR_STRETCH) << unsigned(ANCHOR_STRETCH)
                                          << QSize(250, 140) << QRect(100, 50, 10, 10);
        // The same shrink moves the control to 100 − 50 = 50 across and 50 − 10 = 40 down.
        QTest::newRow("move, smaller") << unsigned(ANCHOR_MOVE) << unsigned(ANCHOR_MOVE)
                                       << QSize(250, 140) << QRect(50, 40, 60, 20);
        // 301 * 130 / 300 - 30 = 100.43 -> 100; 149 * 0.4 - 10 = 49.6 -> 49 (toward zero).
        QTest::newRow("center truncates") << unsigned(ANCHOR_CENTER) << unsigned(ANCHOR_CENTER)
                                          << QSize(301, 149) << QRect(100, 49, 60, 20);
        // Kind 9 matches none of the ANCHOR_ constants, and the control keeps its place.
        QTest::newRow("unknown kind stays") << 9u << 9u << bigger << QRect(100, 50, 60, 20);
    }

    // Checks both the widget and the rectangle stored in the first anchor record. The stored right
    // and bottom lie one past the control, so width is right − left.
    void anchorKinds() {
        QFETCH(unsigned, hKind);
        QFETCH(unsigned, vKind);
        QFETCH(QSize, newSize);
        QFETCH(QRect, expected);
        auto dlg = ProbeDialog(hKind, vKind);
        dlg->show();
        QVERIFY(Settle(*dlg));
        QCOMPARE(dlg->Control(PROBE_ID)->geometry(), QRect(100, 50, 60, 20));
        dlg->resize(newSize);
        QCOMPARE(dlg->Control(PROBE_ID)->geometry(), expected);
        const AnchorRect r = dlg->Anchors().front().rect;
        QCOMPARE(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), expected);
    }

    // The centre's fraction comes from the control's starting place, not from the 0.9 argument, as
    // the hRatio check shows. At every width the size stays 20 x 20 and the centre stays within
    // one pixel of width / 3. For example, width 600 puts the centre at 200 and the left edge at
    // 190.
    void centredControlKeepsItsFraction() {
        // Centre at one third of the width: (90 + 110) / 2 = 100 of 300.
        auto dlg = std::make_unique<TestDlg>(0, [](TestDlg& d) {
            QVERIFY(d.AddAnchor(PROBE_ID, ANCHOR_CENTER, ANCHOR_CENTER, ANCHOR_FIXED, ANCHOR_FIXED,
                                0, 0.9 /* ignored */));
        });
        dlg->resize(300, 150);
        auto* probe = new QLabel(dlg.get());
        probe->setGeometry(90, 10, 20, 20);
        SetControlId(probe, PROBE_ID);
        dlg->show();
        QVERIFY(Settle(*dlg));
        QCOMPARE(dlg->Anchors().front().hRatio, 1.0 / 3.0);
        // The widths include odd values, a width below the start and a very large one, so that
        // rounding and very small and very large windows are all covered.
        for (int width : {600, 451, 999, 120, 300, 3000}) {
            dlg->resize(width, 150);
            const QRect g = probe->geometry();
            QCOMPARE(g.size(), QSize(20, 20));
            const double centre = g.left() + g.width() / 2.0;
            QVERIFY2(std::abs(centre - width / 3.0) < 1.0,
                     qPrintable(QStringLiteral("%1 at %2").arg(centre).arg(width)));
        }
    }

    void shrinkingPastZeroComesBack() {
        auto dlg = ProbeDialog(ANCHOR_STRETCH, ANCHOR_STRETCH);
        dlg->show();
        QVERIFY(Settle(*dlg));
        dlg->resize(100, 40);  // 200 narrower, 110 lower: the control would be negative
        // The stretched size 60 − 200 by 20 − 110 would be negative, and it is held at 0 x 0.
        QCOMPARE(dlg->Control(PROBE_ID)->size(), QSize(0, 0));
        dlg->resize(300, 150);
        // Back at 300 x 150 the original rectangle returns exactly, so the clamping does not build
        // up.
        QCOMPARE(dlg->Control(PROBE_ID)->geometry(), QRect(100, 50, 60, 20));
    }

    void minimisingChangesNothing() {
        auto dlg = ProbeDialog(ANCHOR_STRETCH, ANCHOR_MOVE);
        dlg->show();
        QVERIFY(Settle(*dlg));
        dlg->resize(400, 200);
        const QRect before = dlg->Control(PROBE_ID)->geometry();
        // Stretching across and moving down at 400 x 200 gives width 60 + 100 = 160 and top 50 +
        // 50 = 100.
        QCOMPARE(before, QRect(100, 100, 160, 20));
        const QRect gripBefore = dlg->SizeGrip()->geometry();

        dlg->showMinimized();
        QVERIFY(Settle(*dlg));
        QVERIFY(dlg->isMinimized());
        // What a platform reports for a minimised window's client area.
        dlg->resize(160, 30);
        // A resize while minimised leaves the controls, the grip and the last client rectangle as
        // they were.
        QCOMPARE(dlg->Control(PROBE_ID)->geometry(), before);
        QCOMPARE(dlg->SizeGrip()->geometry(), gripBefore);
        QCOMPARE(dlg->m_lastClientRect.size(), QSize(400, 200));

        dlg->resize(400, 200);
        dlg->showNormal();
        QVERIFY(Settle(*dlg));
        QCOMPARE(dlg->Control(PROBE_ID)->geometry(), before);
    }

    // AddAnchor refuses id 4711, which has no control. Adding PROBE_ID a second time replaces its
    // record in place rather than adding another, and the new kinds and flags take effect: a
    // 10-pixel widening moves the probe from 100 to 110.
    void anchorsRegisterOnceById() {
        auto dlg = ProbeDialog(ANCHOR_FIXED, ANCHOR_FIXED);
        dlg->show();
        QVERIFY(Settle(*dlg));
        QVERIFY(!dlg->AddAnchor(4711, ANCHOR_MOVE, ANCHOR_MOVE, ANCHOR_MOVE, ANCHOR_MOVE));
        QVERIFY(dlg->AddAnchor(PROBE_ID, ANCHOR_MOVE, ANCHOR_MOVE, ANCHOR_FIXED, ANCHOR_FIXED,
                               ANCHOR_NO_ERASE | ANCHOR_REDRAW_ON_MOVE));
        QCOMPARE(dlg->Anchors().size(), std::size_t(1));
        const AnchorRecord& a = dlg->Anchors().front();
        QCOMPARE(a.hKindRight, unsigned(ANCHOR_MOVE));
        QCOMPARE(a.noErase, 1u);
        QCOMPARE(a.redrawOnMove, 1u);
        dlg->resize(310, 150);
        QCOMPARE(dlg->Control(PROBE_ID)->geometry(), QRect(110, 50, 60, 20));
    }

    void gripHidesWhenMaximisedAndComesBack() {
        auto dlg = ProbeDialog(ANCHOR_STRETCH, ANCHOR_STRETCH);
        dlg->show();
        QVERIFY(Settle(*dlg));
        CSizeGripExt* grip = dlg->SizeGrip();
        QVERIFY(grip);
        QVERIFY(!grip->isHidden());
        // The grip sits in the client's bottom-right corner.
        QCOMPARE(grip->geometry().bottomRight(), dlg->rect().bottomRight());
        QVERIFY(grip->focusPolicy() == Qt::NoFocus);
        // Only the lower-right triangle belongs to the grip.
        const QRegion mask = grip->mask();
        // The mask keeps the pixel near the lower-right corner and drops the upper-left one.
        QVERIFY(mask.contains(QPoint(grip->width() - 2, grip->height() - 2)));
        QVERIFY(!mask.contains(QPoint(1, 1)));

        dlg->showMaximized();
        QVERIFY(QTest::qWaitFor([&] { return dlg->isMaximized() && dlg->width() > 300; }));
        QVERIFY(grip->isHidden());
        // While maximised the grip is hidden, and the stretched probe gains everything the width
        // grew beyond 300.
        QCOMPARE(dlg->Control(PROBE_ID)->width(), 60 + dlg->width() - 300);

        dlg->showNormal();
        QVERIFY(QTest::qWaitFor([&] { return !dlg->isMaximized() && dlg->width() == 300; }));
        QVERIFY(!grip->isHidden());
        QCOMPARE(grip->geometry().bottomRight(), dlg->rect().bottomRight());
        QCOMPARE(dlg->Control(PROBE_ID)->geometry(), QRect(100, 50, 60, 20));
    }

    void hiddenGripReturnsWithTheNextSize() {
        auto dlg = ProbeDialog(ANCHOR_FIXED, ANCHOR_FIXED);
        dlg->show();
        QVERIFY(Settle(*dlg));
        // Hiding lasts only until the next resize shows the grip again.
        dlg->HideSizeGrip();
        QVERIFY(dlg->SizeGrip()->isHidden());
        dlg->resize(333, 170);
        QVERIFY(!dlg->SizeGrip()->isHidden());
        // QRect's bottomRight is inclusive, so a 333 x 170 client ends at (332, 169).
        QCOMPARE(dlg->SizeGrip()->geometry().bottomRight(), QPoint(332, 169));
    }

    // Dragging the grip by (40, 30) must grow the 300 x 150 dialog to 340 x 180, and the stretched
    // probe to 100 x 50.
    void draggingTheGripResizesTheDialog() {
        auto dlg = ProbeDialog(ANCHOR_STRETCH, ANCHOR_STRETCH);
        dlg->show();
        QVERIFY(Settle(*dlg));
        CSizeGripExt* grip = dlg->SizeGrip();
        const QPoint start(grip->width() - 2, grip->height() - 2);
        QTest::mousePress(grip, Qt::LeftButton, {}, start);
        QTest::mouseMove(grip, start + QPoint(40, 30));
        QTest::mouseRelease(grip, Qt::LeftButton, {}, start + QPoint(40, 30));
        QVERIFY(QTest::qWaitFor([&] { return dlg->size() == QSize(340, 180); }));
        QCOMPARE(dlg->Control(PROBE_ID)->geometry(), QRect(100, 50, 100, 50));
    }

    // Smaller than its template the progress window's labels and buttons would run into
    // each other; the main window and a window without a template have no least size.
    void aTemplateIsTheLeastSize() {
        // The progress window's least size is the size it was built at. Smaller requests are held
        // at that size, and larger ones are taken as asked.
        CResizeDlg progress(IDD_CONVPROG);
        const QSize built = progress.size();
        progress.show();
        QVERIFY(Settle(progress));
        QCOMPARE(progress.minimumSize(), built);
        progress.resize(built.width() / 2, built.height() / 3);
        QCOMPARE(progress.size(), built);
        progress.resize(built.width() + 40, built.height() + 30);
        QCOMPARE(progress.size(), built + QSize(40, 30));

        CResizeDlg main(IDD_MAIN);
        main.show();
        QVERIFY(Settle(main));
        // IDD_MAIN has a template, yet it sets no least size.
        QCOMPARE(main.minimumSize(), QSize(0, 0));

        auto probe = ProbeDialog(ANCHOR_FIXED, ANCHOR_FIXED);
        probe->show();
        QVERIFY(Settle(*probe));
        QCOMPARE(probe->minimumSize(), QSize(0, 0));
    }
};

QUILLON_GUI_TEST(ResizeDlgTest);

#include "ResizeDlgTest.moc"
