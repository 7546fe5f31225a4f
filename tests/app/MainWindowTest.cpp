// The main window's file list driven through the real window: loads, cell texts, bad rows,
// status texts, cancel, rename, removal, keys and menus.
#include <sys/stat.h>

#include <QAccessible>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "MainWindowFixture.h"
#include "app/Processing.h"
#include "app/core/ListTexts.h"
#include "bench/PaintCounter.h"
#include "controls/ListBusy.h"
#include "controls/ModalDriver.h"
#include "platform/TextFormat.h"
#include "tests/fixtures/GuiTestMain.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/SourceFixtures.h"

namespace {

// A fixture stream with one 440 Hz tone, so the decoded audio is not silence.
fixtures::OggStream Stream(uint32_t rate, uint32_t channels, uint64_t frames) {
    fixtures::OggStream stream;
    stream.rate = rate;
    stream.channels = channels;
    stream.frames = frames;
    stream.tones = {fixtures::Tone{440.0, -12.0}};
    return stream;
}

QString SizeOf(const QString& path) {
    // Size in MB as the list shows it: bytes / 1048576 with two decimals, so 1572864 bytes gives
    // 1.50.
    return QString::asprintf("%.2f", static_cast<double>(QFileInfo(path).size()) / 1048576.0);
}

QString ModifiedOf(const QString& path) {
    // The list's time is compared with the same seconds that stat reports, formatted by the same
    // helper.
    struct stat st {};
    ::stat(path.toLocal8Bit().constData(), &st);
    return Q(LastModifiedText(st.st_mtime));
}

// Returns the whole file's bytes, or an empty array when it cannot be opened, so a file that is
// gone compares as empty.
QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // One folder for the whole class, filled once in initTestCase; tests that rename, remove or
    // copy files use their own temporary folders, and a test that adds a file here removes it at
    // its end.
    QTemporaryDir m_files;
    QString File(const char* name) const { return m_files.filePath(QString::fromUtf8(name)); }
    std::unique_ptr<IsolatedHome> m_home;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_files.isValid());
        // Durations follow frames / rate: 523200 / 48000 = 10.9 s, 88200 / 44100 = 2 s, 33075 /
        // 22050 = 1.5 s, 22050 / 44100 = 0.5 s.
        const auto write = [this](const char* name, const fixtures::OggStream& s) {
            fixtures::WriteOgg(File(name).toStdString(), s);
        };
        write("stereo48k.ogg", Stream(48000, 2, 523200));  // 10.9 s
        write("six.ogg", Stream(44100, 6, 88200));
        write("mono.ogg", Stream(22050, 1, 33075));
        write("short.ogg", Stream(44100, 2, 22050));  // half a second
        // one, two and three last 60, 120 and 180 s at 8000 Hz, so sums of any of them come out in
        // whole minutes in the summary panes.
        write("one.ogg", Stream(8000, 1, 60 * 8000));
        write("two.ogg", Stream(8000, 1, 120 * 8000));
        write("three.ogg", Stream(8000, 1, 180 * 8000));
        // Ten one-second files give the loading tests enough files to hold a load partway through.
        for (int i = 0; i < 10; ++i)
            write(QStringLiteral("ten%1.ogg").arg(i).toUtf8().constData(), Stream(8000, 1, 8000));
        // Bad files: an Ogg file under an MP3 name, a name without extension, text, a stub.
        QFile::copy(File("mono.ogg"), File("song.mp3"));
        QFile::copy(File("mono.ogg"), File("noextension"));
        fixtures::WriteTextFile(File("text.ogg").toStdString(), "not audio at all\n");
        // A truncated copy of a valid stream, which must read as a bad Ogg Vorbis file.
        fixtures::WriteTruncatedCopy(File("stereo48k.ogg").toStdString(),
                                     File("truncated.ogg").toStdString(), 3000);
        // The other sources: named by what they hold, and not.
        fixtures::OpusStream opus;
        // 72000 frames at Opus's 48000 Hz is 1.5 s, shown as 00:00:01.
        opus.frames = 48000 * 3 / 2;
        fixtures::WriteOpus(File("voice.opus").toStdString(), opus);
        fixtures::WriteOpus(File("voice-named.ogg").toStdString(), opus);
        fixtures::FlacStream flac;
        flac.rate = 96000;
        flac.bits = 24;
        // 192000 frames at 96000 Hz is 2 s; the upper-case .FLAC name checks that the extension is
        // matched without case.
        flac.frames = 96000 * 2;
        fixtures::WriteFlac(File("album.FLAC").toStdString(), flac);
        // The same FLAC stream inside an Ogg container, named .oga.
        flac.ogg = true;
        fixtures::WriteFlac(File("album.oga").toStdString(), flac);
        fixtures::WriteSpeexOgg(File("speech.ogg").toStdString());
    }

    void init() {
        m_home = std::make_unique<IsolatedHome>();
        // The busy counter is shared, so a count left over from an earlier test would leak into
        // the loading checks.
        g_listBusy.store(0);
    }
    void cleanup() { m_home.reset(); }

    void goodRowsShowTheirCells_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("frequency");
        QTest::addColumn<QString>("channel");
        QTest::newRow("48 kHz stereo, 10.9 s") << "stereo48k.ogg"
                                               << "00:00:10"
                                               << "48000 Hz"
                                               << "2 (Stereo)";
        QTest::newRow("six channels") << "six.ogg"
                                      << "00:00:02"
                                      << "44100 Hz"
                                      << "6";
        QTest::newRow("mono") << "mono.ogg"
                              << "00:00:01"
                              << "22050 Hz"
                              << "1 (Mono)";
        QTest::newRow("under a second stays good") << "short.ogg"
                                                   << ""
                                                   << "44100 Hz"
                                                   << "2 (Stereo)";
    }
    // Loads one file and checks every cell. The path cell ends with a slash, and size and time are
    // worked out the same way the list works them out.
    void goodRowsShowTheirCells() {
        QFETCH(QString, name);
        QFETCH(QString, duration);
        QFETCH(QString, frequency);
        QFETCH(QString, channel);
        OpenWindow w;
        const QString path = m_files.filePath(name);
        QVERIFY(w.Load({path}));
        CReportCtrl* list = w->List();
        QCOMPARE(list->GetItemCount(), 1);
        QCOMPARE(list->GetItemText(0, COL_NAME), name);
        QCOMPARE(list->GetItemText(0, COL_PATH), m_files.path() + QStringLiteral("/"));
        QCOMPARE(list->GetItemText(0, COL_TYPE), QStringLiteral("OGG"));
        QCOMPARE(list->GetItemText(0, COL_SIZE), SizeOf(path));
        QCOMPARE(list->GetItemText(0, COL_MODIFIED), ModifiedOf(path));
        QCOMPARE(list->GetItemText(0, COL_DURATION), duration);
        QCOMPARE(list->GetItemText(0, COL_FREQUENCY), frequency);
        QCOMPARE(list->GetItemText(0, COL_CHANNEL), channel);
        QCOMPARE(w->Record(0)->m_error, 0);
        // A good row carries an icon in its name cell.
        QVERIFY(list->GetItemImage(0, COL_NAME) >= 0);
        QCOMPARE(w->m_fileCount, 1);
    }

    // Opus and FLAC rows: the Type column names what the file holds, not its name.
    void otherSourcesShowWhatTheyHold_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("frequency");
        QTest::newRow("Opus") << "voice.opus"
                              << "OPUS"
                              << "00:00:01"
                              << "48000 Hz";
        QTest::newRow("Opus named .ogg") << "voice-named.ogg"
                                         << "OPUS"
                                         << "00:00:01"
                                         << "48000 Hz";
        QTest::newRow("FLAC") << "album.FLAC"
                              << "FLAC"
                              << "00:00:02"
                              << "96000 Hz";
        QTest::newRow("Ogg FLAC named .oga") << "album.oga"
                                             << "FLAC"
                                             << "00:00:02"
                                             << "96000 Hz";
    }
    // The file's content decides the Type: voice-named.ogg and album.oga must show what they hold,
    // not OGG.
    void otherSourcesShowWhatTheyHold() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, duration);
        QFETCH(QString, frequency);
        OpenWindow w;
        QVERIFY(w.Load({m_files.filePath(name)}));
        CReportCtrl* list = w->List();
        QCOMPARE(list->GetItemCount(), 1);
        QCOMPARE(w->Record(0)->m_error, 0);
        QCOMPARE(list->GetItemText(0, COL_TYPE), type);
        QCOMPARE(list->GetItemText(0, COL_DURATION), duration);
        QCOMPARE(list->GetItemText(0, COL_FREQUENCY), frequency);
        QCOMPARE(list->GetItemText(0, COL_CHANNEL), QStringLiteral("2 (Stereo)"));
    }

    void badRowsAreMarked_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("MP3 name") << "song.mp3"
                                  << "not an Ogg or FLAC file (.ogg, .oga, .opus, .flac)";
        QTest::newRow("no extension") << "noextension"
                                      << "not an Ogg or FLAC file (.ogg, .oga, .opus, .flac)";
        QTest::newRow("text named .ogg") << "text.ogg"
                                         << "not a valid Ogg Vorbis stream";
        QTest::newRow("truncated Ogg") << "truncated.ogg"
                                       << "not a valid Ogg Vorbis stream";
        QTest::newRow("Speex in Ogg")
            << "speech.ogg"
            << "holds audio of a codec that cannot be converted, such as Speex";
    }
    // Each bad file is loaded beside mono.ogg, so the good row gives a baseline for the colours
    // and totals. Rows are found by name because the sort decides their order.
    void badRowsAreMarked() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        OpenWindow w;
        QVERIFY(w.Load({m_files.filePath(name), File("mono.ogg")}));
        CReportCtrl* list = w->List();
        QCOMPARE(list->GetItemCount(), 2);
        const int bad = w.Row(name);
        const int good = w.Row(QStringLiteral("mono.ogg"));
        QVERIFY(bad >= 0 && good >= 0);
        QCOMPARE(list->GetItemText(bad, COL_TYPE), QStringLiteral("Unknown"));
        // The bad row has red Type text on a pink background, and the good row must not share that
        // background.
        QCOMPARE(list->GetItemTextColor(bad, COL_TYPE), RGB(255, 0, 0));
        QCOMPARE(list->GetItemBkColor(bad, COL_NAME), RGB(255, 225, 241));
        QVERIFY(list->GetItemBkColor(good, COL_NAME) != RGB(255, 225, 241));
        for (int c : {COL_DURATION, COL_FREQUENCY, COL_CHANNEL})
            QCOMPARE(list->GetItemText(bad, c), QString());
        // The size is still read for a bad file, so it counts toward the total size.
        QCOMPARE(list->GetItemText(bad, COL_SIZE), SizeOf(m_files.filePath(name)));
        QCOMPARE(w->Record(bad)->m_error, 1);
        // The red row says why, over any of its cells; a good row has no tooltip.
        const QString tip =
            QStringLiteral("This file cannot be converted: ") + reason + QLatin1Char('.');
        // Both the name and the type cells carry the same reason text through the model's tooltip
        // role.
        for (int c : {COL_NAME, COL_TYPE})
            QCOMPARE(list->model()->data(list->model()->index(bad, c), Qt::ToolTipRole).toString(),
                     tip);
        QVERIFY(
            list->model()->data(list->model()->index(good, COL_TYPE), Qt::ToolTipRole).isNull());
        const QRect cell = list->visualRect(list->model()->index(bad, COL_TYPE));
        // A real ToolTip help event at the cell's centre, so the view's own tooltip path shows the
        // text, not just the model.
        QHelpEvent help(QEvent::ToolTip, cell.center(),
                        list->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), tip);
        QToolTip::hideText();
        // A bad row counts in the file count and size, never in the time.
        QCOMPARE(w->m_fileCount, 2);
        // Only mono.ogg's 1.5 s counts toward the time, which shows cut to 00:00:01.
        QCOMPARE(Q(FormatHms(w->m_totalDuration)), QStringLiteral("00:00:01"));
    }

    // A dropped file whose name is not UTF-8 (a Latin-1 byte) gets a good row that names the
    // very file; the cell shows it decoded.
    void droppedLatin1NameKeepsItsBytes() {
        fixtures::TempDir dir;  // removes the name as bytes, which QTemporaryDir cannot
        const std::string path = dir.File("caf\xe9.ogg");
        fixtures::WriteOgg(path, Stream(22050, 1, 22050));
        OpenWindow w;
        // The path is percent-encoded byte by byte, so the URL carries the single Latin-1 byte
        // unchanged rather than re-encoded.
        DropUrls(w, {QUrl::fromEncoded("file://" +
                                       QByteArray::fromStdString(path).toPercentEncoding("/"))});
        QVERIFY(w.WaitIdle());
        QCOMPARE(w->List()->GetItemCount(), 1);
        // The row's path must match the file's bytes on disk, not the decoded text in the cell.
        QCOMPARE(w->RowPath(0), path);
        QCOMPARE(w->Record(0)->m_error, 0);
        QCOMPARE(w->List()->GetItemText(0, COL_NAME), QFile::decodeName("caf\xe9.ogg"));
    }

    void summaryAddsUpAndListIsSorted() {
        OpenWindow w;
        const QStringList paths = {File("two.ogg"), File("three.ogg"), File("one.ogg")};
        QVERIFY(w.Load(paths));
        // Bytes of all three files / 1048576, formatted with two decimals, as the pane does.
        const double mb =
            (QFileInfo(paths[0]).size() + QFileInfo(paths[1]).size() + QFileInfo(paths[2]).size()) /
            1048576.0;
        // 60 + 120 + 180 s = 360 s = 00:06:00.
        const QString summary = QString::asprintf("3 file(s)   %.2f MB   00:06:00", mb);
        QCOMPARE(w->PaneText(0), summary);
        QCOMPARE(w->PaneToolTip(0), summary);
        // The selection pane's text starts with a space, and its tooltip does not.
        QCOMPARE(w->PaneText(1), QStringLiteral(" No file selected"));
        QCOMPARE(w->PaneToolTip(1), QStringLiteral("No file selected"));
        // Sorted by name, ascending, with the header marks to say so.
        CReportCtrl* list = w->List();
        QCOMPARE(list->GetItemText(0, COL_NAME), QStringLiteral("one.ogg"));
        QCOMPARE(list->GetItemText(1, COL_NAME), QStringLiteral("three.ogg"));
        QCOMPARE(list->GetItemText(2, COL_NAME), QStringLiteral("two.ogg"));
        // Header image 1 marks Name as sorted ascending, and 0 leaves Size unmarked; after a
        // second click Name shows 2.
        QCOMPARE(list->GetHeaderImage(COL_NAME), 1);
        QCOMPARE(list->GetHeaderImage(COL_SIZE), 0);
        QCOMPARE(w->windowTitle(), QStringLiteral("Quillon"));
        QVERIFY(list->viewport()->updatesEnabled());
        // Timer 2 writes the summary again.
        QTRY_COMPARE(w->PaneText(0), summary);

        // Two selected rows: one and two minutes.
        list->SetItemStates(0, RC_ITEM_SELECTED);
        list->SetItemStates(2, RC_ITEM_SELECTED);
        const double selectedMb =
            (QFileInfo(paths[0]).size() + QFileInfo(paths[2]).size()) / 1048576.0;
        // Rows 0 and 2 are one.ogg and two.ogg after the sort: 60 + 120 s = 00:03:00.
        QCOMPARE(w->PaneText(1),
                 QString::asprintf(" 2 file(s) selected, %.2f MB   00:03:00", selectedMb));
        // A header click sorts again and moves the marks.
        list->OnColumnClick(COL_NAME);
        QTRY_COMPARE(list->GetHeaderImage(COL_NAME), 2);
        QCOMPARE(list->GetItemText(0, COL_NAME), QStringLiteral("two.ogg"));
    }

    void loadingWindowShowsLateAndCancelStopsTheLoad() {
        OpenWindow w;
        std::atomic<bool> reached{false};
        std::atomic<bool> release{false};
        // The hook holds the load thread after its second file until release, so the window can be
        // checked mid-load.
        w->m_prepareLoad = [&](CLoadJob& job) {
            job.m_afterFile = [&](size_t done) {
                if (done == 2) {
                    reached = true;
                    // The hold runs on the load thread, not the GUI thread, so QTRY waits below
                    // keep the GUI running.
                    while (!release)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            };
        };
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << File(QStringLiteral("ten%1.ogg").arg(i).toUtf8().constData());
        w->m_chooseFiles = [ten] { return ten; };
        QElapsedTimer sinceStart;
        sinceStart.start();
        // F6 runs Add Files, which takes the ten paths from m_chooseFiles.
        QTest::keyClick(w.window.get(), Qt::Key_F6);
        QVERIFY(w->IsLoading());
        QTRY_VERIFY(reached.load());
        CProcessing* loading = w->LoadingWindow();
        QCOMPARE(w->windowTitle(), QString::fromLatin1(LOADING_TITLE));
        QVERIFY(w->IsListBusy());
        // Not before half a second, then with the file being read in its caption.
        if (sinceStart.elapsed() < 400)
            QVERIFY(!loading->isVisible());
        QTRY_VERIFY(loading->isVisible());
        // A coarse timer may fire up to 5 % early; a busy machine only makes it later.
        QVERIFY(sinceStart.elapsed() >= CProcessing::SHOW_DELAY_MS * 95 / 100);
        QVERIFY(loading->windowTitle().startsWith(QStringLiteral("Reading  ") + m_files.path()));
        // A maximum of 0, with Qt's default minimum of 0, shows a busy bar rather than a
        // percentage.
        QCOMPARE(loading->ControlAs<QProgressBar>(IDC_LOADING_PROGRESS)->maximum(), 0);
        // Removal and header sorts wait for the load.
        w->OnRemove();
        w->List()->OnColumnClick(COL_SIZE);
        QCOMPARE(w->List()->GetSortKeys().front().column, COL_NAME);

        QTest::mouseClick(loading->Control(IDC_LOADING_CANCEL), Qt::LeftButton);
        // Cancel keeps the list busy until the held thread returns.
        QCOMPARE(g_listBusy.load(), 1);
        release = true;
        QVERIFY(w.WaitIdle());
        // The load stops after the files already read: the two before the hold point.
        QCOMPARE(w->List()->GetItemCount(), 2);
        QCOMPARE(w->m_fileCount, 2);
        QVERIFY(!loading->isVisible());
        QCOMPARE(g_listBusy.load(), 0);
        QVERIFY(!w->IsListBusy());
        QCOMPARE(w->windowTitle(), QStringLiteral("Quillon"));
        QCOMPARE(w->PaneText(0).left(10), QStringLiteral("2 file(s) "));
    }

    // A load that starts with the window (a folder on the command line) must not leave the
    // list unpainted while it runs: the rows that have arrived and the empty area below them
    // show, with the palette's base colour, not black.
    void listPaintsWhileALoadRuns() {
        // A bare window with only the exit hook replaced, loading through LoadFiles directly; no
        // mock for file choosing is needed.
        auto window = std::make_unique<CKestoDlg>();
        window->m_exitProcess = [](int) {};
        std::atomic<bool> reached{false};
        std::atomic<bool> release{false};
        window->m_prepareLoad = [&](CLoadJob& job) {
            job.m_afterFile = [&](size_t done) {
                if (done == 3) {
                    reached = true;
                    while (!release)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            };
        };
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The screen shows what the list paints; a viewport that gets no paint events keeps
        // whatever was under it (black under a compositor).
        PaintCounter paints;
        window->List()->viewport()->installEventFilter(&paints);
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << File(QStringLiteral("ten%1.ogg").arg(i).toUtf8().constData());
        // The false argument is passed as given; the ten paths go straight to the load.
        window->LoadFiles(ten, false);
        QVERIFY(window->IsLoading());
        QTRY_VERIFY(reached.load());
        QTRY_VERIFY(window->List()->GetItemCount() >= 1);
        // Past the loading window's delay too: it is up while the list is checked.
        QTRY_VERIFY(window->LoadingWindow()->isVisible());
        QWidget* viewport = window->List()->viewport();
        QVERIFY(viewport->updatesEnabled());
        // The count restarts here, so only a paint after this update() counts.
        paints.paints = 0;
        viewport->update();
        QTRY_VERIFY(paints.paints > 0);

        const QImage image = viewport->grab().toImage();
        const QColor base = viewport->palette().color(QPalette::Base);
        const QRect lastRow = window->List()->visualRect(
            window->List()->model()->index(window->List()->GetItemCount() - 1, COL_NAME));
        // A point 20 px below the last row must show the palette's base colour; the check above it
        // keeps the point inside the image.
        const QPoint below(viewport->width() / 2, lastRow.bottom() + 20);
        QVERIFY(below.y() < image.height());
        // Scaled by the device pixel ratio because grab returns device pixels.
        QCOMPARE(image.pixelColor(below * image.devicePixelRatio()), base);
        int black = 0;
        // Every 4th pixel in each direction is sampled, 1/16 of them; black must stay under a
        // quarter of the samples.
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                black += image.pixelColor(x, y) == QColor(Qt::black) ? 1 : 0;
        QVERIFY2(black < image.width() * image.height() / 16 / 4, "the list is mostly black");
        release = true;
        QTRY_VERIFY(!window->IsLoading());
        QCOMPARE(window->List()->GetItemCount(), 10);
    }

    // The first load is held after one file for up to a minute, and a second Add Files must not
    // wait for it.
    void newAddFilesStopsTheRunningLoad() {
        OpenWindow w;
        std::atomic<bool> reached{false};
        std::atomic<bool> release{false};
        std::atomic<bool> gaveUp{false};
        w->m_prepareLoad = [&](CLoadJob& job) {
            job.m_afterFile = [&](size_t done) {
                if (done == 1) {
                    reached = true;
                    // Held until the test lets go, or a minute: a window that waited for this
                    // thread would return only then.
                    for (int i = 0; i < 60000 && !release; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    // gaveUp is true only when the full minute ran out without release.
                    gaveUp = !release;
                }
            };
        };
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << File(QStringLiteral("ten%1.ogg").arg(i).toUtf8().constData());
        w->m_chooseFiles = [ten] { return ten; };
        w->OnAddFiles();
        QTRY_VERIFY(reached.load());
        // The second Add Files returns at once although the first thread is still held.
        w->m_prepareLoad = nullptr;
        QElapsedTimer timer;
        timer.start();
        w->m_chooseFiles = [this] { return QStringList{File("mono.ogg")}; };
        w->OnAddFiles();
        // Had Add Files waited for the first thread, it would return only after the minute, with
        // gaveUp set.
        QVERIFY2(!gaveUp, qPrintable(QStringLiteral("returned after %1 ms").arg(timer.elapsed())));
        release = true;
        QVERIFY(w.WaitIdle());
        // The first load kept its first file, the second one added its own.
        QCOMPARE(w->List()->GetItemCount(), 2);
        QVERIFY(w.Row(QStringLiteral("mono.ogg")) >= 0);
        QVERIFY(w.Row(QStringLiteral("ten0.ogg")) >= 0);
    }

    void failingLoadReportsAndFinishes() {
        OpenWindow w;
        BoxAnswerer boxes;
        // The hook throws on the load thread after the second file; the window shows one critical
        // box and keeps the two rows read.
        w->m_prepareLoad = [](CLoadJob& job) {
            job.m_afterFile = [](size_t done) {
                if (done == 2)
                    throw std::runtime_error("disk gone");
            };
        };
        QVERIFY(w.Load({File("one.ogg"), File("two.ogg"), File("three.ogg")}));
        QCOMPARE(boxes.m_texts,
                 QStringList{QStringLiteral("An Error Occurred While Loading Files!")});
        QCOMPARE(boxes.m_icons.value(0), QMessageBox::Critical);
        QCOMPARE(w->List()->GetItemCount(), 2);
        QVERIFY(!w->IsListBusy());
        QCOMPARE(w->windowTitle(), QStringLiteral("Quillon"));
    }

    void missingChoiceGetsNoRow() {
        OpenWindow w;
        // A path that does not exist gets no row, and no box is expected.
        QVERIFY(w.Load({File("gone.ogg"), File("mono.ogg")}));
        QCOMPARE(w->List()->GetItemCount(), 1);
        QCOMPARE(w->m_fileCount, 1);
    }

    // Only a free name in the same folder succeeds; a taken name, a path into a subfolder and ..
    // are all refused.
    void renameMovesTheFileOnDisk_data() {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("free name") << "b.ogg" << true;
        QTest::newRow("name of another file") << "other.ogg" << false;
        QTest::newRow("into a subfolder") << "sub/b.ogg" << false;
        QTest::newRow("parent folder") << ".." << false;
    }
    void renameMovesTheFileOnDisk() {
        QFETCH(QString, newName);
        QFETCH(bool, succeeds);
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.ogg"));
        const QString other = dir.filePath(QStringLiteral("other.ogg"));
        QVERIFY(QFile::copy(File("mono.ogg"), a));
        QVERIFY(QFile::copy(File("six.ogg"), other));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        const QByteArray aBytes = Contents(a);
        const QByteArray otherBytes = Contents(other);

        OpenWindow w;
        BoxAnswerer boxes;
        QVERIFY(w.Load({a}));
        // F2 edits the focused row, so the row is both selected and focused.
        w->List()->SetItemStates(0, RC_ITEM_SELECTED | RC_ITEM_FOCUSED);
        QTest::keyClick(w.window.get(), Qt::Key_F2);
        QLineEdit* editor = w->List()->GetEditor();
        QVERIFY(w->List()->IsEditing());
        QCOMPARE(editor->text(), QStringLiteral("a.ogg"));
        editor->setText(newName);
        QTest::keyClick(editor, Qt::Key_Return);
        // QTRY because the edit's end and the rename may come after the key event.
        QTRY_VERIFY(!w->List()->IsEditing());

        if (succeeds) {
            QVERIFY(boxes.m_texts.isEmpty());
            QCOMPARE(w->List()->GetItemText(0, COL_NAME), newName);
            QVERIFY(!QFile::exists(a));
            // The file moved with its bytes unchanged, and the old name is gone.
            QCOMPARE(Contents(dir.filePath(newName)), aBytes);
        } else {
            QTRY_COMPARE(boxes.m_texts, QStringList{QStringLiteral("Fail to Rename File!")});
            QCOMPARE(w->List()->GetItemText(0, COL_NAME), QStringLiteral("a.ogg"));
            QCOMPARE(Contents(a), aBytes);
        }
        // The other file is never touched, and nothing else of the row changes.
        QCOMPARE(Contents(other), otherBytes);
        QCOMPARE(w->List()->GetItemText(0, COL_TYPE), QStringLiteral("OGG"));
        QCOMPARE(w->m_fileCount, 1);
    }

    void deleteInTheNameEditorEditsTheName() {
        OpenWindow w;
        QVERIFY(w.Load({File("mono.ogg"), File("six.ogg")}));
        w->List()->SetItemStates(0, RC_ITEM_SELECTED | RC_ITEM_FOCUSED);
        QTest::keyClick(w.window.get(), Qt::Key_F2);
        QLineEdit* editor = w->List()->GetEditor();
        QVERIFY(w->List()->IsEditing());
        editor->setFocus();
        editor->setCursorPosition(0);
        // Delete, which removes rows in the list, must only edit the text while the editor has
        // focus.
        QTest::keyClick(editor, Qt::Key_Delete);
        QCOMPARE(editor->text(), QStringLiteral("ono.ogg"));
        QCOMPARE(w->List()->GetItemCount(), 2);
        // Escape drops the edit and keeps the old name; it must not close the window either.
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(!w->List()->IsEditing());
        QCOMPARE(w->List()->GetItemText(0, COL_NAME), QStringLiteral("mono.ogg"));
        QCOMPARE(w.exits, 0);
    }

    // Rows equal on every sort key come out by name, then by folder, whichever way the key
    // runs, and the same way every time.
    void sortTiesEndOnNameThenPath_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("ascending");
        QTest::newRow("Frequency ascending") << int(COL_FREQUENCY) << 1;
        QTest::newRow("Frequency descending") << int(COL_FREQUENCY) << 0;
        QTest::newRow("Channel descending") << int(COL_CHANNEL) << 0;
        QTest::newRow("Type ascending") << int(COL_TYPE) << 1;
    }
    // All the ten files share rate, channels and type, so the chosen key ties and the name
    // decides, whichever way the key runs. The two ten5 copies also tie on name: the root's ten5
    // sorts first, as its folder is a prefix of theirs, then x before y.
    void sortTiesEndOnNameThenPath() {
        QFETCH(int, column);
        QFETCH(int, ascending);
        QStringList paths;
        QStringList expected;
        for (int i : {3, 7, 0, 9, 5, 1, 8, 2, 6, 4})
            paths << File(QStringLiteral("ten%1.ogg").arg(i).toUtf8().constData());
        for (int i = 0; i < 10; ++i)
            expected << m_files.path() + QStringLiteral("/ten%1.ogg").arg(i);
        // One name in two folders: the folder decides.
        for (const char* sub : {"ties/y", "ties/x"}) {
            const QString copy = File(sub) + QStringLiteral("/ten5.ogg");
            QVERIFY(QDir().mkpath(File(sub)));
            QFile::copy(File("ten5.ogg"), copy);
            // Inserted at 3, the copies land among the shuffled paths, so the load order says
            // nothing about the sorted order.
            paths.insert(3, copy);
        }
        expected.insert(6, File("ties/x/ten5.ogg"));
        expected.insert(7, File("ties/y/ten5.ogg"));

        OpenWindow w;
        // The keys as a stored profile may hold them: one column, the name not among them.
        w->List()->SetSortKeys({ColumnSortInfo{column, ascending}});
        QVERIFY(w.Load(paths));
        QStringList order;
        for (int row = 0; row < w->List()->GetItemCount(); ++row)
            order << w->List()->GetItemText(row, COL_PATH) + w->List()->GetItemText(row, COL_NAME);
        QCOMPARE(order, expected);
    }

    void removeAndSelectAllKeepTheTotals() {
        OpenWindow w;
        QVERIFY(w.Load({File("one.ogg"), File("two.ogg"), File("three.ogg"), File("text.ogg")}));
        CReportCtrl* list = w->List();
        const int one = w.Row(QStringLiteral("one.ogg"));
        const int bad = w.Row(QStringLiteral("text.ogg"));
        list->SetItemStates(one, RC_ITEM_SELECTED);
        list->SetItemStates(bad, RC_ITEM_SELECTED);
        // The sorted Name column is tinted differently from Path.
        QVERIFY(list->GetItemBkColor(0, COL_NAME) != list->GetItemBkColor(0, COL_PATH));
        // Delete removes the selected rows, the bad one included, and the totals follow.
        QTest::keyClick(w.window.get(), Qt::Key_Delete);
        QCOMPARE(list->GetItemCount(), 2);
        QCOMPARE(w->m_fileCount, 2);
        // The sorted column keeps its tint.
        for (int row = 0; row < 2; ++row)
            QVERIFY(list->GetItemBkColor(row, COL_NAME) != list->GetItemBkColor(row, COL_PATH));
        const double mb =
            (QFileInfo(File("two.ogg")).size() + QFileInfo(File("three.ogg")).size()) / 1048576.0;
        // two.ogg and three.ogg remain: 120 + 180 s = 00:05:00.
        QCOMPARE(w->PaneText(0), QString::asprintf("2 file(s)   %.2f MB   00:05:00", mb));
        QCOMPARE(w->PaneText(1), QStringLiteral(" No file selected"));

        // Ctrl+A selects every row, so the selection pane matches the summary.
        QTest::keyClick(w.window.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->GetItemCount(RC_ITEM_SELECTED), 2);
        QCOMPARE(w->PaneText(1), QString::asprintf(" 2 file(s) selected, %.2f MB   00:05:00", mb));
        // OnRemove with all rows selected empties the list and brings the totals back to zero.
        w->OnRemove();
        QCOMPARE(list->GetItemCount(), 0);
        QCOMPARE(w->PaneText(0), QStringLiteral("No file"));
        QCOMPARE(w->PaneText(1), QStringLiteral(" No file selected"));
        QCOMPARE(w->m_totalSizeMB, 0.0);
        QCOMPARE(w->m_totalDuration, 0.0);
    }

    void openAsksToRemoveAMissingFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vanishing.ogg"));
        QVERIFY(QFile::copy(File("mono.ogg"), path));
        OpenWindow w;
        QVERIFY(w.Load({path, File("six.ogg")}));
        const int row = w.Row(QStringLiteral("vanishing.ogg"));

        // Present: handed to the desktop; no application for it: the warning.
        w->List()->SetItemStates(row, RC_ITEM_SELECTED);
        // With the file present, the open hook gets its local URL and returns openResult.
        w->OnOpen();
        QCOMPARE(w.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
        // A false return from the open hook stands for no application, which gives the warning.
        w.openResult = false;
        {
            BoxAnswerer boxes;
            w->OnOpen();
            QCOMPARE(
                boxes.m_texts,
                QStringList{QStringLiteral(
                    "There is no application associated with the given file name extension.")});
            QCOMPARE(boxes.m_icons.value(0), QMessageBox::Warning);
        }

        QVERIFY(QFile::remove(path));
        {
            // No keeps the row; the answerer is scoped, so the next block answers with Yes.
            BoxAnswerer no(QMessageBox::No);
            w->OnOpen();
            QCOMPARE(no.m_texts,
                     QStringList{QStringLiteral("File NOT Found!  Remove It from the List?")});
            QCOMPARE(w->List()->GetItemCount(), 2);
        }
        {
            BoxAnswerer yes(QMessageBox::Yes);
            w->OnOpen();
            QCOMPARE(yes.m_texts.size(), 1);
        }
        QCOMPARE(w->List()->GetItemCount(), 1);
        QCOMPARE(w->m_fileCount, 1);
        QVERIFY(w->PaneText(0).startsWith(QStringLiteral("1 file(s)   ")));
        // Only six.ogg's 2 s remains.
        QVERIFY(w->PaneText(0).endsWith(QStringLiteral("00:00:02")));

        // Properties go to the desktop for the selected row's file.
        w->List()->SetItemStates(0, RC_ITEM_SELECTED);
        // Row 0 is now six.ogg, the only row left.
        w->OnProperties();
        QCOMPARE(w.properties, QList<QUrl>{QUrl::fromLocalFile(File("six.ogg"))});
    }

    void commandsWithoutSelectionDoNothing() {
        OpenWindow w;
        BoxAnswerer boxes;
        // Loading selects no row, so each command below has nothing to act on and must open no
        // box.
        QVERIFY(w.Load({File("mono.ogg")}));
        w->OnOpen();
        w->OnProperties();
        w->OnRename();
        w->OnRemove();
        QVERIFY(boxes.m_texts.isEmpty());
        QVERIFY(w.opened.isEmpty() && w.properties.isEmpty());
        QVERIFY(!w->List()->IsEditing());
        QCOMPARE(w->List()->GetItemCount(), 1);
    }

    void keysAndToolbar() {
        OpenWindow w;
        int chosen = 0;
        w->m_chooseFiles = [&chosen] {
            ++chosen;
            return QStringList();
        };
        // Escape, Return and Enter must neither close the window nor exit the process.
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(w.window.get(), key);
        QVERIFY(w->isVisible());
        QCOMPARE(w.exits, 0);
        QTest::keyClick(w.window.get(), Qt::Key_F6);
        QCOMPARE(chosen, 1);

        // Four 48-pixel buttons with their hints; the other commands are keys and menu items.
        QToolBar* bar = w->ToolBar();
        QCOMPARE(bar->iconSize(), QSize(48, 48));
        const QList<QAction*> buttons = bar->actions();
        QCOMPARE(buttons.size(), 4);
        // A hint names the key of its command.
        const QStringList tips = {QStringLiteral("Add audio files to the current file list (F6)"),
                                  QStringLiteral("Convert the files in the list (F3)"),
                                  QStringLiteral("Open the option dialog (Ctrl+O)"),
                                  QStringLiteral("About Quillon")};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(buttons[i]->toolTip(), tips[i]);
            QVERIFY(!buttons[i]->icon().isNull());
            // The icon must also give a pixmap at device pixel ratio 2.0.
            QVERIFY(!buttons[i]->icon().pixmap(QSize(48, 48), 2.0).isNull());
        }
        QCOMPARE(w->Action(ID_CONVERT_ALL)->shortcut(), QKeySequence(Qt::Key_F3));
        QCOMPARE(w->Action(ID_CONVERT_SELECTED)->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F3));
        QCOMPARE(w->Action(ID_OPTIONS)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        bar->widgetForAction(buttons[0])->setFocus();
        QTest::mouseClick(bar->widgetForAction(buttons[0]), Qt::LeftButton);
        QCOMPARE(chosen, 2);
        // Add Files' button carries Add Folder on its menu.
        auto* addButton = qobject_cast<QToolButton*>(bar->widgetForAction(buttons[0]));
        QVERIFY(addButton && addButton->menu());
        QVERIFY(addButton->menu()->actions().contains(w->Action(ID_ADD_FOLDER)));
        // MenuButtonPopup makes a click on the button itself run Add Files, while its arrow opens
        // the menu with Add Folder.
        QCOMPARE(addButton->popupMode(), QToolButton::MenuButtonPopup);

        // Ctrl+Q closes the window as its close button does.
        QCOMPARE(w.exits, 0);
        // Ctrl+Q goes through m_exitProcess, as the close button does.
        QTest::keyClick(w.window.get(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(w.exits, 1);
    }

    // A row's menu: its commands with their mnemonics and keys; below the rows, the commands
    // that add files.
    void contextMenus() {
        OpenWindow w;
        QVERIFY(w.Load({File("mono.ogg")}));
        std::unique_ptr<QMenu> menu(w->CreateContextMenu());
        QStringList texts;
        QList<QKeySequence> keys;
        for (QAction* item : menu->actions()) {
            if (!item->isSeparator()) {
                texts << item->text();
                keys << item->shortcut();
            }
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("&Convert Selected"), QStringLiteral("&Open"),
                                     QStringLiteral("&Properties"), QStringLiteral("&Rename"),
                                     QStringLiteral("Re&move from List"),
                                     QStringLiteral("&Select All"), QStringLiteral("&Add Files"),
                                     QString::fromUtf8("Add Fol&der\u2026")}));
        QCOMPARE(keys, (QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_F3),
                                            {},
                                            {},
                                            QKeySequence(Qt::Key_F2),
                                            QKeySequence(Qt::Key_Delete),
                                            QKeySequence(Qt::CTRL | Qt::Key_A),
                                            QKeySequence(Qt::Key_F6),
                                            QKeySequence(Qt::SHIFT | Qt::Key_F6)}));
        // Takes the letter after each '&', in lower case; after duplicates are removed all eight
        // must remain, so no two items share a mnemonic.
        QStringList letters;
        for (const QString& text : texts)
            letters << text.mid(text.indexOf(QLatin1Char('&')) + 1, 1).toLower();
        letters.removeDuplicates();
        QCOMPARE(letters.size(), texts.size());
        QCOMPARE(menu->defaultAction(), w->Action(ID_CONVERT_SELECTED));

        CReportCtrl* list = w->List();
        // 5 px above the viewport's bottom is below the single row, so the menu for empty space
        // opens.
        const QPoint below(20, list->viewport()->height() - 5);
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, below);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
        auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QCOMPARE(shown->actions(),
                 (QList<QAction*>{w->Action(ID_ADD_FILES), w->Action(ID_ADD_FOLDER)}));
        shown->close();
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
        const QPoint onRow = list->visualRect(list->model()->index(0, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, onRow);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
        shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A click on a row opens the full menu, with as many actions as CreateContextMenu builds.
        QCOMPARE(shown->actions().size(), menu->actions().size());
        QVERIFY(shown->defaultAction() == w->Action(ID_CONVERT_SELECTED));
        shown->close();
        QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);

        // The menu key opens the same menu from the keyboard.
        list->setFocus();
        // A keyboard-reason context menu event, as the menu key sends.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5),
                              list->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(list, &key);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
        shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(shown->defaultAction() == w->Action(ID_CONVERT_SELECTED));
        shown->close();
    }

    // The default item is drawn bold; its place in the menu holds the bold text and key. The
    // other items are taken out, so that no wider one hides a default item measured too small.
    void defaultMenuItemKeepsItsWholeText() {
        OpenWindow w;
        QVERIFY(w.Load({File("mono.ogg")}));
        std::unique_ptr<QMenu> menu(w->CreateContextMenu());
        QAction* item = menu->defaultAction();
        QVERIFY(item);
        // Only the default item is kept, so its own geometry decides the menu's width.
        for (QAction* other : menu->actions())
            if (other != item)
                menu->removeAction(other);
        menu->popup(w->mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
        // The same text and key as a plain item whose label is bold: the room a menu gives a
        // bold label beside a key in the menu's font.
        QMenu reference;
        QFont bold = menu->font();
        bold.setBold(true);
        QAction* plain = reference.addAction(item->text());
        plain->setShortcut(item->shortcut());
        plain->setFont(bold);
        reference.popup(w->mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        // The width a plain item needs for the same text and key in a bold font.
        const int needed = reference.actionGeometry(reference.actions().front()).width();
        QVERIFY2(menu->actionGeometry(item).width() >= needed,
                 qPrintable(QStringLiteral("item %1 px, bold text needs %2 px")
                                .arg(menu->actionGeometry(item).width())
                                .arg(needed)));
        reference.close();
        menu->close();
    }

    // Add Folder searches the chosen folder and its subfolders for Ogg files, as a drop does.
    void addFolderSearchesTheFolder() {
        QTemporaryDir tree;
        const QDir root(tree.path());
        QVERIFY(root.mkpath(QStringLiteral("sub")));
        QVERIFY(QFile::copy(File("mono.ogg"), root.filePath(QStringLiteral("a.ogg"))));
        QVERIFY(QFile::copy(File("short.ogg"), root.filePath(QStringLiteral("sub/b.ogg"))));
        fixtures::WriteTextFile(root.filePath(QStringLiteral("notes.txt")).toStdString(), "x\n");
        OpenWindow w;
        int asked = 0;
        // An empty folder from the chooser is treated as Cancel: no load starts and nothing is
        // added.
        w->m_chooseFolder = [&asked] {
            ++asked;
            return QString();
        };
        w->Action(ID_ADD_FOLDER)->trigger();
        QCOMPARE(asked, 1);
        QVERIFY(!w->IsLoading());
        QCOMPARE(w->List()->GetItemCount(), 0);

        w->m_chooseFolder = [&tree] { return tree.path(); };
        // Shift+F6 runs Add Folder.
        QTest::keyClick(w.window.get(), Qt::Key_F6, Qt::ShiftModifier);
        QVERIFY(w.WaitIdle());
        QStringList names;
        for (int r = 0; r < w->List()->GetItemCount(); ++r)
            names << w->List()->GetItemText(r, COL_PATH).mid(tree.path().size()) +
                         w->List()->GetItemText(r, COL_NAME);
        QCOMPARE(names, (QStringList{QStringLiteral("/a.ogg"), QStringLiteral("/sub/b.ogg")}));
        // Add Files opens next in the folder just added.
        QCOMPARE(w->AddFilesStartFolder(), tree.path());
    }

    // Add Files' dialog lists Ogg files and opens in the Music folder, then where the last
    // files came from.
    void addFilesOpensWhereTheUserWas() {
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        QVERIFY(QDir().mkpath(music));
        OpenWindow w;
        QString folder;
        QStringList filters;
        const auto look = [&] {
            ModalDriver<QFileDialog> driver([&](QFileDialog* dialog) {
                folder = dialog->directory().absolutePath();
                filters = dialog->nameFilters();
                dialog->reject();
            });
            w->OnAddFiles();
            QVERIFY(driver.Answered());
        };
        look();
        QCOMPARE(folder, QDir(music).absolutePath());
        QCOMPARE(filters,
                 QStringList{QStringLiteral("Ogg and FLAC files (*.ogg *.oga *.opus *.flac)")});
        QVERIFY(w.Load({File("mono.ogg")}));
        // Clearing m_chooseFiles makes OnAddFiles open the real file dialog for the driver.
        w->m_chooseFiles = nullptr;
        look();
        // After a load, the dialog opens in the folder the files came from.
        QCOMPARE(folder, QDir(m_files.path()).absolutePath());
    }

    // The file chosen in Add Files' own dialog becomes a row that names the very file; the
    // dialog's URLs, not its texts, carry the name's bytes.
    void addFilesTakesTheFileChosenInItsDialog() {
        QTemporaryDir dir;
        const QString name = QStringLiteral("\u00e4 tone.ogg");
        // The path is built from bytes, so RowPath can be compared with the name as it is stored
        // on disk.
        const std::string path = QFile::encodeName(dir.path()).toStdString() + "/\xc3\xa4 tone.ogg";
        fixtures::WriteOgg(path, Stream(22050, 1, 22050));
        const QString other = dir.filePath(QStringLiteral("other.ogg"));
        fixtures::WriteOgg(other.toStdString(), Stream(22050, 1, 22050));
        OpenWindow w;
        QVERIFY(w.Load({other}));  // the dialog opens in this folder next
        w->m_chooseFiles = nullptr;
        ModalDriver<QFileDialog> driver([&](QFileDialog* dialog) {
            // Typed into the name field, as a user may.
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            edit->setText(name);
            static_cast<QDialog*>(dialog)->accept();
        });
        w->OnAddFiles();
        QVERIFY(driver.Answered());
        QVERIFY(w.WaitIdle());
        QCOMPARE(w->List()->GetItemCount(), 2);
        const int row = w.Row(name);
        QVERIFY(row >= 0);
        QCOMPARE(w->RowPath(row), path);
        QCOMPARE(w->Record(row)->m_error, 0);
        // The start folder follows the file picked in the dialog.
        QCOMPARE(w->AddFilesStartFolder(), QDir(dir.path()).absolutePath());
    }

    // A drop is taken when it holds an Ogg file or a folder, and the pointer says so before
    // the button is let go; anything else is refused and adds nothing.
    void dropsAreTakenOrRefused_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("rows");
        // Local files are turned into file URLs from the shared fixture folder.
        const auto local = [this](const char* name) { return QUrl::fromLocalFile(File(name)); };
        QTest::newRow("an Ogg file") << QList<QUrl>{local("mono.ogg")} << true << 1;
        // -1 rows stands for every audio file in the fixture folder, which has more than one.
        QTest::newRow("a folder") << QList<QUrl>{QUrl::fromLocalFile(m_files.path())} << true << -1;
        QTest::newRow("an MP3 file") << QList<QUrl>{local("song.mp3")} << false << 0;
        QTest::newRow("a file without extension")
            << QList<QUrl>{local("noextension")} << false << 0;
        QTest::newRow("a web address")
            << QList<QUrl>{QUrl(QStringLiteral("https://example.org/a.ogg"))} << false << 0;
        QTest::newRow("an Opus file") << QList<QUrl>{local("voice.opus")} << true << 1;
        QTest::newRow("a FLAC file") << QList<QUrl>{local("album.FLAC")} << true << 1;
        // One Ogg file is enough for the drop to be taken; song.mp3 then adds a bad row beside it,
        // so two rows.
        QTest::newRow("an Ogg file among others")
            << QList<QUrl>{local("song.mp3"), local("mono.ogg")} << true << 2;
    }
    void dropsAreTakenOrRefused() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, taken);
        QFETCH(int, rows);
        OpenWindow w;
        QMimeData data;
        data.setUrls(urls);
        QWidget* viewport = w->List()->viewport();
        const QPoint at = viewport->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QCOMPARE(enter.isAccepted(), taken);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QCOMPARE(move.isAccepted(), taken);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        QCOMPARE(drop.isAccepted(), taken);
        // A drop that is taken starts the load at once; a refused one starts nothing.
        QCOMPARE(w->IsLoading(), taken);
        QVERIFY(w.WaitIdle());
        // -1: every Ogg file of the folder, at least one
        if (rows < 0)
            QVERIFY(w->List()->GetItemCount() > 0);
        else
            QCOMPARE(w->List()->GetItemCount(), rows);
    }

    // A screen reader hears a window, not a dialog, and the list by its name.
    void screenReadersNameTheWindowAndTheList() {
        OpenWindow w;
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(w.window.get());
        QVERIFY(window);
        // The window's accessible role is Window, though it is driven like a dialog here.
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Quillon"));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w->List());
        QVERIFY(list);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Files"));
    }

    // The spare width of a wide window goes to Name and Path, not to the last column, and is
    // not stored as their own width.
    void spareWidthGoesToNameAndPath() {
        OpenWindow w;
        w->setWindowState(Qt::WindowNoState);
        // 1800 px is wide enough that the columns' own widths leave a spare width.
        w->resize(1800, 500);
        QVERIFY(w.Load({File("mono.ogg")}));
        CReportCtrl* list = w->List();
        QHeaderView* header = list->header();
        const auto drawnTotal = [&] {
            int total = 0;
            for (int c = 0; c < FILE_LIST_COLUMNS; ++c)
                total += header->sectionSize(c);
            return total;
        };
        // QTRY because the header lays out the spare width after the resize and the load.
        QTRY_COMPARE(drawnTotal(), list->viewport()->width());
        // The spare is the drawn width less the column's own width.
        const int nameSpare = header->sectionSize(COL_NAME) - list->GetColumnWidth(COL_NAME);
        const int pathSpare = header->sectionSize(COL_PATH) - list->GetColumnWidth(COL_PATH);
        QVERIFY2(nameSpare > 300, qPrintable(QString::number(nameSpare)));
        // The spare is split between Name and Path to within 1 px, for an odd remainder.
        QVERIFY(std::abs(nameSpare - pathSpare) <= 1);
        QCOMPARE(header->sectionSize(COL_CHANNEL), list->GetColumnWidth(COL_CHANNEL));
        const int channel = header->sectionSize(COL_CHANNEL);
        QVERIFY2(channel < 200, qPrintable(QString::number(channel)));

        // A wider column takes its room from the spare; a resized Name keeps what it shows.
        header->resizeSection(COL_CHANNEL, channel + 100);
        QTRY_COMPARE(drawnTotal(), list->viewport()->width());
        QCOMPARE(header->sectionSize(COL_CHANNEL), channel + 100);
        const int name = header->sectionSize(COL_NAME) + 60;
        header->resizeSection(COL_NAME, name);
        QTRY_COMPARE(drawnTotal(), list->viewport()->width());
        QCOMPARE(header->sectionSize(COL_NAME), name);

        // Stored widths are the columns' own.
        list->WriteProfile();
        // The stored layout must hold the own widths, not the wider drawn ones.
        const auto layout = CReportCtrl::ReadColumnLayout(FILE_LIST_COLUMNS);
        QVERIFY(layout.has_value());
        for (int c = 0; c < FILE_LIST_COLUMNS; ++c)
            QCOMPARE((*layout)[size_t(c)].width, list->GetColumnWidth(c));
        // Path's stored width is more than 200 px under its drawn width, so the spare was not
        // stored.
        QVERIFY((*layout)[COL_PATH].width < header->sectionSize(COL_PATH) - 200);

        // A hidden Path leaves the spare width to Name and comes back with its own width.
        const int ownPath = list->GetColumnWidth(COL_PATH);
        // With Path hidden, its section is 0 wide and Name takes the whole spare.
        QVERIFY(list->ShowColumn(COL_PATH, false));
        QTRY_COMPARE(drawnTotal(), list->viewport()->width());
        QCOMPARE(header->sectionSize(COL_PATH), 0);
        QVERIFY(list->GetColumnFill(COL_NAME) > 300);
        QVERIFY(list->ShowColumn(COL_PATH, true));
        QTRY_COMPARE(drawnTotal(), list->viewport()->width());
        // Shown again, Path comes back with its own width and takes part of the spare once more.
        QCOMPARE(list->GetColumnWidth(COL_PATH), ownPath);
        QVERIFY(list->GetColumnFill(COL_PATH) > 0);

        // A narrow window has no spare width to share.
        w->resize(500, 400);
        // At 500 px there is no spare, so the drawn widths equal the own widths.
        QTRY_COMPARE(header->sectionSize(COL_PATH), list->GetColumnWidth(COL_PATH));
        QCOMPARE(header->sectionSize(COL_NAME), list->GetColumnWidth(COL_NAME));
    }

    // A cell cut short shows its whole text in a tooltip; a whole one shows none.
    void cutCellsShowTheirTextInATooltip() {
        const QString longName =
            QStringLiteral(
                "a name far too long for its column, which a listener still wants "
                "to read in full, part %1.ogg")
                .arg(1);
        // The copy lives in the shared fixture folder and is removed at the end of this test.
        QVERIFY(QFile::copy(File("mono.ogg"), m_files.filePath(longName)));
        OpenWindow w;
        w->setWindowState(Qt::WindowNoState);
        // At 700 px the long name is cut short while one.ogg fits.
        w->resize(700, 400);
        QVERIFY(w.Load({File("one.ogg"), m_files.filePath(longName)}));
        CReportCtrl* list = w->List();
        const auto hover = [&](int row, int column) {
            const QRect cell = list->visualRect(list->model()->index(row, column));
            QHelpEvent help(QEvent::ToolTip, cell.center(),
                            list->viewport()->mapToGlobal(cell.center()));
            QApplication::sendEvent(list->viewport(), &help);
        };
        // A cell whose text fits shows no tooltip.
        hover(w.Row(QStringLiteral("one.ogg")), COL_NAME);
        QVERIFY(!QToolTip::isVisible());
        hover(w.Row(longName), COL_NAME);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), longName);
        QToolTip::hideText();
        QFile::remove(m_files.filePath(longName));
    }

    // Bits index 0 is 8 kbps, padded to three places; frequency index 8 is 44100 and 1 is 8000,
    // padded to five places; channel 1 is Mono, 2 Stereo and 0 Automatic. Channel 7 leaves the
    // channel part out, while bits 40 and frequency -3, off the tables, fall back to 128 kbps and
    // Automatic.
    void encoderInfoText_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("freq");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("text");
        QTest::newRow("defaults") << 11 << 0 << 0
                                  << "MP3:  CBR 128 kbps; Automatic Frequency; Automatic Channel;";
        QTest::newRow("8 kbps 44100 mono") << 0 << 8 << 1 << "MP3:  CBR   8 kbps; 44100 Hz; Mono;";
        QTest::newRow("320 kbps 8000 stereo")
            << 16 << 1 << 2 << "MP3:  CBR 320 kbps;  8000 Hz; Stereo;";
        QTest::newRow("unknown channel mode")
            << 11 << 0 << 7 << "MP3:  CBR 128 kbps; Automatic Frequency;";
        QTest::newRow("indexes off the tables") << 40 << -3 << 0
                                                << "MP3:  CBR 128 kbps; Automatic Frequency; "
                                                   "Automatic Channel;";
    }
    void encoderInfoText() {
        QFETCH(int, bits);
        QFETCH(int, freq);
        QFETCH(int, channel);
        QFETCH(QString, text);
        QCOMPARE(Q(EncoderInfoText(2, bits, freq, channel)), text);
    }
};

QUILLON_GUI_TEST(MainWindowTest);

#include "MainWindowTest.moc"
