// Starting conversions from the real main window: which rows become tasks, in which order,
// and when nothing is started at all. The batches run in the real progress window.
#include <QDesktopServices>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>

#include "MainWindowFixture.h"
#include "ProgressWatcher.h"
#include "app/core/Settings.h"
#include "controls/ListBusy.h"
#include "tests/fixtures/GuiTestMain.h"
#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/OggFixtures.h"

namespace fs = std::filesystem;

namespace {

// Builds a one-tone stream spec; frames is rate times seconds, truncated. For example, 44100 Hz
// for 1.5 s gives 66150 frames.
fixtures::OggStream Stream(uint32_t rate, uint32_t channels, double seconds) {
    fixtures::OggStream stream;
    stream.rate = rate;
    stream.channels = channels;
    stream.frames = static_cast<uint64_t>(rate * seconds);
    stream.tones = {fixtures::Tone{440.0, -12.0}};
    return stream;
}

// Keeps only the lines that begin with "Source:  " (two spaces), in log order. The tests compare
// these with ExpectedSources to see which files ran and in what order.
QStringList SourceLines(const QStringList& log) {
    QStringList lines;
    for (const QString& line : log)
        if (line.startsWith(QStringLiteral("Source:  ")))
            lines << line;
    return lines;
}

}  // namespace

// Takes the URLs the desktop services would open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Holds the last URL handed over; it stays an invalid default QUrl until open is called.
    QUrl seen;
    // Q_INVOKABLE so QDesktopServices can call it by the method name "open" given to
    // setUrlHandler.
    Q_INVOKABLE void open(const QUrl& url) { seen = url; }
};

// Each slot drives a real main window through OpenWindow and reads the batch back through
// ProgressWatcher and BoxAnswerer. The batch settings are shared globals, so tests that change
// them reset them.
class ConvertTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;
    // Made anew in init and dropped in cleanup, so each test function and data row gets a fresh
    // home. OutFolder depends on it and is valid only in between.
    std::unique_ptr<IsolatedHome> m_home;
    // Maps each fixture name to the spec it was written from. CheckMp3 looks names up with at(),
    // which throws for c-bad.ogg, because that name is never stored here.
    std::map<QString, fixtures::OggStream> m_streams;

    // Resolves a name inside the temporary folder where initTestCase wrote the fixtures.
    QString File(const char* name) const { return m_files.filePath(QString::fromUtf8(name)); }
    // Ends in a slash because callers append file names to it directly.
    QString OutFolder() const { return m_home->Path() + QStringLiteral("/out/"); }

    // The window with the four files loaded, the output folder in the test's home.
    void Prepare(OpenWindow& w) {
        // A failed check here returns from Prepare only. The calling test carries on, although it
        // is already marked failed.
        QVERIFY(w.active);
        // The load order b, c, a, d matches neither name order, so a test that sorts shows that
        // tasks follow the list, not the load.
        QVERIFY(w.Load(
            {File("b-stereo.ogg"), File("c-bad.ogg"), File("a-mono.ogg"), File("d-48k.ogg")}));
        // The bad file counts as a row too: it stays in the list rather than being refused at
        // load.
        QCOMPARE(w->List()->GetItemCount(), 4);
        // The output folder is a global setting, so it is pointed at this test's home after init
        // has made it.
        g_outputFolder = OutFolder().toStdString();
    }

    // Walks the rows in their current order, so the result follows the list, not the order of
    // names. The path cell is joined straight to the name, followed by a full stop.
    QStringList ExpectedSources(OpenWindow& w, const QStringList& names) const {
        QStringList lines;
        for (int row = 0; row < w->List()->GetItemCount(); ++row) {
            const QString name = w->List()->GetItemText(row, COL_NAME);
            if (names.contains(name))
                lines << QStringLiteral("Source:  ") + w->List()->GetItemText(row, COL_PATH) +
                             name + QStringLiteral(".");
        }
        return lines;
    }

    // Maps name.ogg to name.mp3 in the output folder, decodes it, checks the sample rate, and
    // checks that the frame count is within 2880 of the source frames scaled to destRate. For
    // example, b-stereo gives 66150 × 44100 / 44100 = 66150.
    void CheckMp3(const char* name, uint32_t destRate) {
        const std::string mp3Path =
            (OutFolder() +
             QString::fromUtf8(name).replace(QStringLiteral(".ogg"), QStringLiteral(".mp3")))
                .toStdString();
        const fixtures::OggStream& spec = m_streams.at(QString::fromUtf8(name));
        const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(mp3Path);
        QCOMPARE(mp3.rate, static_cast<long>(destRate));
        // Computed in double, since a resampled count such as 48 kHz to 44.1 kHz need not be a
        // whole number.
        const double expected = static_cast<double>(spec.frames) * destRate / spec.rate;
        QVERIFY2(std::abs(static_cast<double>(mp3.frames) - expected) <= 1152 + 1152 + 576,
                 qPrintable(QStringLiteral("%1: %2 frames, %3 expected")
                                .arg(QString::fromUtf8(name))
                                .arg(mp3.frames)
                                .arg(expected)));
    }

private Q_SLOTS:
    // Runs once for the whole class: three valid streams at 44100, 22050 and 48000 Hz, and one
    // text file with an .ogg name.
    void initTestCase() {
        QVERIFY(m_files.isValid());
        m_streams[QStringLiteral("b-stereo.ogg")] = Stream(44100, 2, 1.5);
        m_streams[QStringLiteral("a-mono.ogg")] = Stream(22050, 1, 1.0);
        m_streams[QStringLiteral("d-48k.ogg")] = Stream(48000, 2, 1.2);
        // The map iterates in key order; the order of writing does not matter, since each file
        // gets its own path.
        for (const auto& [name, stream] : m_streams)
            fixtures::WriteOgg(m_files.filePath(name).toStdString(), stream);
        // Left out of m_streams on purpose of the checks: no CheckMp3 call may name it.
        fixtures::WriteTextFile(File("c-bad.ogg").toStdString(), "not an Ogg file");
    }

    // QtTest calls init and cleanup around every test function and every data row.
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }

    void convertAllConvertsTheGoodRowsInListOrder() {
        OpenWindow w;
        Prepare(w);
        // The list's own order, whatever the load's: the rows sorted by name, descending.
        w->List()->SortRange(0, w->List()->GetItemCount() - 1, COL_NAME, false);
        QCOMPARE(w->List()->GetItemText(0, COL_NAME), QStringLiteral("d-48k.ogg"));
        // Records the row order so the end of the test can show that converting does not reorder
        // the list.
        QStringList before;
        for (int row = 0; row < 4; ++row)
            before << w->List()->GetItemText(row, COL_NAME);

        // Created before the key press so it sees the progress window from its first moment.
        ProgressWatcher watcher;
        // Plain F3 converts all rows. The checks that follow read the watcher at once, so the
        // batch is expected to have run by the time keyClick returns.
        QTest::keyClick(w.window.get(), Qt::Key_F3);
        QCOMPARE(watcher.shown > 0, true);
        // On failure, the whole log is printed as the message.
        QVERIFY2(watcher.finished, qPrintable(watcher.log.join(QLatin1Char('\n'))));
        // The three good rows in list order d, b, a; the bad row yields no Source line.
        QCOMPARE(SourceLines(watcher.log),
                 ExpectedSources(w, {QStringLiteral("d-48k.ogg"), QStringLiteral("b-stereo.ogg"),
                                     QStringLiteral("a-mono.ogg")}));
        // One OK line for each good row.
        QCOMPARE(watcher.log.count(QStringLiteral("Converting status: OK.")), 3);
        QCOMPARE(watcher.log.last(), QStringLiteral("Finished converting, all done."));
        // The 48 kHz source is expected at 44100 Hz, while the mono source stays at 22050 Hz.
        CheckMp3("d-48k.ogg", 44100);
        CheckMp3("b-stereo.ogg", 44100);
        CheckMp3("a-mono.ogg", 22050);
        // The bad row produces no MP3 at all.
        QVERIFY(!fs::exists((OutFolder() + QStringLiteral("c-bad.mp3")).toStdString()));

        // The list is as it was.
        QCOMPARE(w->List()->GetItemCount(), 4);
        for (int row = 0; row < 4; ++row)
            QCOMPARE(w->List()->GetItemText(row, COL_NAME), before[row]);
    }

    void theBatchTakesTheSavedBatchSettings_data() {
        QTest::addColumn<short>("filesAtOnce");
        QTest::addColumn<short>("stopOnError");
        QTest::addColumn<int>("expectedAtOnce");
        // The automatic row expects whatever FilesAtOnce returns for zero, not a fixed number.
        QTest::newRow("automatic: one per core") << short(0) << short(0) << FilesAtOnce(0);
        QTest::newRow("three, stop on error") << short(3) << short(1) << 3;
        QTest::newRow("one") << short(1) << short(0) << 1;
    }

    void theBatchTakesTheSavedBatchSettings() {
        QFETCH(short, filesAtOnce);
        QFETCH(short, stopOnError);
        QFETCH(int, expectedAtOnce);
        OpenWindow w;
        Prepare(w);
        // Both globals are read when F3 starts the batch, so they are set just before the key
        // press.
        g_filesAtOnce = filesAtOnce;
        g_stopOnError = stopOnError;
        ProgressWatcher watcher;
        QTest::keyClick(w.window.get(), Qt::Key_F3);
        // Restored before any QVERIFY, because a failing check returns early and would leave the
        // next tests with these values.
        g_filesAtOnce = DEFAULT_FILES_AT_ONCE;
        g_stopOnError = DEFAULT_STOP_ON_ERROR;
        QVERIFY2(watcher.finished, qPrintable(watcher.log.join(QLatin1Char('\n'))));
        // The watcher records what the progress window actually used.
        QCOMPARE(watcher.filesAtOnce, expectedAtOnce);
        QCOMPARE(watcher.stopOnError, stopOnError != 0);
        // Whatever runs at once, each file's lines stay together, in list order.
        QCOMPARE(SourceLines(watcher.log),
                 ExpectedSources(w, {QStringLiteral("b-stereo.ogg"), QStringLiteral("a-mono.ogg"),
                                     QStringLiteral("d-48k.ogg")}));
        QCOMPARE(watcher.log.count(QStringLiteral("Converting status: OK.")), 3);
        CheckMp3("b-stereo.ogg", 44100);
        CheckMp3("a-mono.ogg", 22050);
        // As in Convert All, the 48 kHz source comes out at 44100 Hz.
        CheckMp3("d-48k.ogg", 44100);
    }

    void convertSelectedTakesTheSelectedGoodRows_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("converted");
        QTest::addColumn<bool>("doubleClick");
        const QString bad = QStringLiteral("c-bad.ogg");
        const QString mono = QStringLiteral("a-mono.ogg");
        const QString big = QStringLiteral("d-48k.ogg");
        // Each row: the names selected, the names expected to convert in list order, and whether
        // the start is a double click instead of Shift+F3.
        QTest::newRow("only a bad row: nothing shown")
            << QStringList{bad} << QStringList{} << false;
        QTest::newRow("nothing selected: nothing shown") << QStringList{} << QStringList{} << false;
        QTest::newRow("a bad and a good row")
            << QStringList{bad, mono} << QStringList{mono} << false;
        // The double-clicked row is d-48k, yet both selected rows convert, in ascending list
        // order, not in selection order.
        QTest::newRow("double click with two rows selected")
            << QStringList{big, mono} << QStringList{mono, big} << true;
    }

    void convertSelectedTakesTheSelectedGoodRows() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, converted);
        QFETCH(bool, doubleClick);
        OpenWindow w;
        Prepare(w);
        // An ascending sort makes list order a, b, c, d, so the expected Source order is
        // alphabetical.
        w->List()->SortRange(0, w->List()->GetItemCount() - 1, COL_NAME, true);
        // Clears the selection from every row so that only the listed names end up selected. The
        // empty row relies on this to get "No file is selected".
        w->List()->SetAllItemStates(RC_ITEM_SELECTED, 0);
        for (const QString& name : selected)
            w->List()->SetItemStates(w.Row(name), RC_ITEM_SELECTED);

        ProgressWatcher watcher;
        // Created before the action so it catches any message box the start raises.
        BoxAnswerer boxes;
        if (doubleClick)
            Q_EMIT w->List()->DoubleClicked(w.Row(selected.first()));
        else
            QTest::keyClick(w.window.get(), Qt::Key_F3, Qt::ShiftModifier);
        if (converted.isEmpty()) {
            // Nothing should start, so a fixed short wait gives a late window the chance to
            // appear.
            QTest::qWait(100);
            QCOMPARE(watcher.shown, 0);
            // Said, not met with silence.
            QCOMPARE(
                boxes.m_texts,
                QStringList{
                    selected.isEmpty()
                        ? QStringLiteral("No file is selected. Select the files to convert first.")
                        : QStringLiteral("None of the selected files can be converted.\n"
                                         "Point at a red row to see why.")});
            // value(0) returns NoIcon if no box was recorded, so a missing box fails the
            // comparison instead of indexing out of range.
            QCOMPARE(boxes.m_icons.value(0), QMessageBox::Information);
            // The box has been answered and no modal window is left open.
            QVERIFY(QApplication::activeModalWidget() == nullptr);
            QVERIFY(!fs::exists((OutFolder() + QStringLiteral("a-mono.mp3")).toStdString()));
            return;
        }
        QVERIFY(watcher.finished);
        // A selection with a bad row in it still starts without any message box.
        QVERIFY(boxes.m_texts.isEmpty());
        QCOMPARE(SourceLines(watcher.log), ExpectedSources(w, converted));
        // The rows left out are known where the tasks are built, with why.
        const CLeftOutRows& leftOut = w->LastLeftOut();
        const QString bad = QStringLiteral("c-bad.ogg");
        // Only selected bad rows count as left out. In the double-click row, c-bad is unselected,
        // so the count is zero.
        QCOMPARE(leftOut.Count(), static_cast<size_t>(selected.contains(bad) ? 1 : 0));
        if (selected.contains(bad)) {
            QCOMPARE(Q(leftOut.m_rows[0].m_path), File("c-bad.ogg"));
            QCOMPARE(leftOut.m_rows[0].m_reason, std::string("not a valid Ogg Vorbis stream"));
            // ... and the log names them before the first file.
            QVERIFY(watcher.log.size() >= 2);
            // The left-out header and one line per row come before any Source line.
            QCOMPARE(watcher.log[0],
                     QStringLiteral("1 file(s) left out: they cannot be converted."));
            QCOMPARE(watcher.log[1], QStringLiteral("Left out: ") + File("c-bad.ogg") +
                                         QStringLiteral(": not a valid Ogg Vorbis stream"));
        } else {
            // contains is case-sensitive, so this matches the lowercase header "file(s) left out"
            // and not "Left out: ".
            QVERIFY(!watcher.log.join(QLatin1Char('\n')).contains(QStringLiteral("left out")));
        }
    }

    // A rename still open when F3 opens the progress window is closed first: it would sit
    // under the modal window, out of reach.
    void renameEditorClosesBeforeTheProgressWindow() {
        OpenWindow w;
        Prepare(w);
        const int row = w.Row(QStringLiteral("a-mono.ogg"));
        w->List()->SetAllItemStates(RC_ITEM_SELECTED, 0);
        // The row is both selected and focused, so F2 opens the editor on it.
        w->List()->SetItemStates(row, RC_ITEM_SELECTED | RC_ITEM_FOCUSED);
        QTest::keyClick(w.window.get(), Qt::Key_F2);
        QVERIFY(w->List()->IsEditing());
        int seen = 0;
        int editingUnder = 0;
        // Ticks run inside the progress window's event loop. Each tick counts whether that window
        // is the active modal and whether the editor is still open under it.
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            if (!qobject_cast<CConvProg*>(QApplication::activeModalWidget()))
                return;
            ++seen;
            editingUnder += w->List()->IsEditing() ? 1 : 0;
        });
        poll.start(5);
        ProgressWatcher watcher;
        // F3 goes to the editor itself, so the key has to reach Convert from inside an open edit.
        QTest::keyClick(w->List()->GetEditor(), Qt::Key_F3);
        QVERIFY(watcher.finished);
        // Without at least one sample taken while the window was up, editingUnder being zero would
        // prove nothing.
        QVERIFY(seen > 0);
        QCOMPARE(editingUnder, 0);
        // Closing the editor this way keeps the name: nothing was typed, and no rename took place.
        QCOMPARE(w->List()->GetItemText(w.Row(QStringLiteral("a-mono.ogg")), COL_NAME),
                 QStringLiteral("a-mono.ogg"));
    }

    // Convert All says so when nothing in the list can be converted, and starts nothing.
    void convertAllWithNothingConvertibleSaysSo_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty list")
            << QStringList{} << "There are no files to convert. Add Ogg Vorbis files first.";
        QTest::newRow("only a bad row")
            << QStringList{QStringLiteral("c-bad.ogg")}
            << "None of the files in the list can be converted.\nPoint at a red row to see why.";
    }

    void convertAllWithNothingConvertibleSaysSo() {
        QFETCH(QStringList, files);
        QFETCH(QString, message);
        OpenWindow w;
        QVERIFY(w.active);
        QStringList paths;
        for (const QString& name : files)
            paths << m_files.filePath(name);
        // The empty row loads nothing, so the list stays empty.
        if (!paths.isEmpty())
            QVERIFY(w.Load(paths));
        g_outputFolder = OutFolder().toStdString();
        ProgressWatcher watcher;
        BoxAnswerer boxes;
        QTest::keyClick(w.window.get(), Qt::Key_F3);
        // QTRY_COMPARE keeps polling up to its timeout, since the box may come after keyClick
        // returns.
        QTRY_COMPARE(boxes.m_texts, QStringList{message});
        QCOMPARE(watcher.shown, 0);
        // Every file in the list is left out: zero for the empty list, one for the bad row.
        QCOMPARE(w->LastLeftOut().Count(), static_cast<size_t>(files.size()));
    }

    // A name that is not UTF-8 (a Latin-1 byte) is added, converted, opened and renamed as the
    // file system names it; the cells only show it decoded.
    void latin1NameWorksEndToEnd() {
        const std::string folder = (m_home->Path() + QStringLiteral("/latin/")).toStdString();
        std::filesystem::create_directories(folder);
        // The name holds one byte above 0x7F that is not valid UTF-8 on its own.
        const std::string name = "caf\xe9.ogg";
        m_streams[QStringLiteral("latin")] = Stream(44100, 2, 1.0);
        fixtures::WriteOgg(folder + name, m_streams[QStringLiteral("latin")]);

        OpenWindow w;
        QVERIFY(w.active);
        w->LoadFiles({Q(folder)}, true);
        QVERIFY(w.WaitIdle());
        QCOMPARE(w->List()->GetItemCount(), 1);
        // The cell shows the name as QFile::decodeName reads the bytes, while RowPath keeps the
        // raw bytes.
        QCOMPARE(w->List()->GetItemText(0, COL_NAME), QFile::decodeName(QByteArray("caf\xe9.ogg")));
        QCOMPARE(w->RowPath(0), folder + name);
        QVERIFY(!w->List()->GetItemData(0)->IsBad());

        // Convert: the MP3 is there under the same bytes and decodes to the source's length.
        g_outputFolder = OutFolder().toStdString();
        {
            ProgressWatcher watcher;
            QTest::keyClick(w.window.get(), Qt::Key_F3);
            QVERIFY2(watcher.finished, qPrintable(watcher.log.join(QLatin1Char('\n'))));
            QCOMPARE(watcher.log.count(QStringLiteral("Converting status: OK.")), 1);
            // The batch was given the path as the file system names it.
            QCOMPARE(watcher.sources, QStringList{Q(folder + name)});
        }
        // The MP3 keeps the same byte in its name.
        const std::string mp3 = g_outputFolder + "caf\xe9.mp3";
        QVERIFY(fs::exists(mp3));
        const fixtures::Mp3Info info = fixtures::DecodeMp3(mp3);
        QCOMPARE(info.rate, 44100L);
        // One second at 44100 Hz, allowing up to 1152 frames either way.
        QVERIFY2(std::abs(static_cast<double>(info.frames) - 44100.0) <= 1152,
                 qPrintable(QString::number(info.frames)));

        // Open and Properties hand the desktop a URL that carries the bytes.
        w->List()->SetItemStates(0, RC_ITEM_SELECTED);
        UrlCatcher handler;
        // With m_openUrl cleared, the checks below expect OnOpen to go through QDesktopServices,
        // where the file-scheme handler catches it.
        w->m_openUrl = nullptr;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &handler, "open");
        w->OnOpen();
        // Unset at once, so no later file URL reaches this stack object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QVERIFY(handler.seen.isValid());
        // The path is percent-decoded back to bytes and compared with the raw bytes, so any change
        // of encoding along the way would show.
        QCOMPARE(QByteArray::fromPercentEncoding(handler.seen.path(QUrl::FullyEncoded).toLatin1()),
                 QByteArray::fromStdString(folder + name));
        w->OnProperties();
        QCOMPARE(w.properties.size(), 1);
        QCOMPARE(
            QByteArray::fromPercentEncoding(w.properties[0].path(QUrl::FullyEncoded).toLatin1()),
            QByteArray::fromStdString(folder + name));

        // Rename moves the very file, and the row follows it.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        w->List()->SetItemStates(0, RC_ITEM_SELECTED | RC_ITEM_FOCUSED);
        QTest::keyClick(w.window.get(), Qt::Key_F2);
        QLineEdit* editor = w->List()->GetEditor();
        QVERIFY(w->List()->IsEditing());
        editor->setText(QStringLiteral("renamed.ogg"));
        // Return commits the edit, and the file on disk is renamed from the raw bytes.
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(fs::exists(folder + "renamed.ogg"));
        QVERIFY(!fs::exists(folder + name));
        QCOMPARE(w->RowPath(0), folder + "renamed.ogg");
        QCOMPARE(w->List()->GetItemText(0, COL_NAME), QStringLiteral("renamed.ogg"));
    }

    void nothingStartsWhileTheListIsBusy_data() {
        QTest::addColumn<int>("listBusy");
        QTest::addColumn<int>("busy");
        // g_listBusy stands for the list sorting; m_busy stands for the window removing rows.
        QTest::newRow("sorting") << 1 << 0;
        QTest::newRow("removing") << 0 << 1;
    }

    // After a Cancel the progress window closes with its log; the main window then names, in
    // one message, each MP3 that holds only part of its source, and how much of it.
    void cancelNamesThePartialMp3sInOneMessage() {
        const QString one = m_home->Path() + QStringLiteral("/long-one.ogg");
        const QString two = m_home->Path() + QStringLiteral("/long-two.ogg");
        for (const QString& path : {one, two})
            fixtures::WriteOgg(path.toStdString(), Stream(44100, 2, 240));
        OpenWindow w;
        QVERIFY(w.Load({one, two}));
        g_outputFolder = OutFolder().toStdString();
        // Two at once so that both files are under way together; reset as soon as the batch
        // returns, before any check.
        g_filesAtOnce = 2;
        // Cancel once both files are under way; Yes to the question, OK to what follows.
        BoxAnswerer boxes(QMessageBox::Yes);
        QTimer poll;
        bool cancelled = false;
        // The poll waits until two tasks have started and 44100 × 2 × 30 = 2646000 samples are
        // done across the batch. The cancelled flag makes it click only once.
        connect(&poll, &QTimer::timeout, &poll, [&] {
            auto* dlg = qobject_cast<CConvProg*>(QApplication::activeModalWidget());
            if (!dlg || cancelled || dlg->m_state->m_taskIndex.load() < 2 ||
                dlg->m_state->m_batchSamplesDone.load() < 44100u * 2 * 30)
                return;
            cancelled = true;
            // A zero-delay single shot runs the click on the next pass of the event loop, not
            // inside this timeout.
            QTimer::singleShot(0, dlg->ControlAs<QPushButton>(2), &QAbstractButton::click);
        });
        poll.start(10);
        QTest::keyClick(w.window.get(), Qt::Key_F3);
        g_filesAtOnce = DEFAULT_FILES_AT_ONCE;
        QVERIFY(cancelled);
        // Two boxes: the cancel question, then the warning listing the partial MP3s.
        QCOMPARE(boxes.m_texts.size(), 2);
        QCOMPARE(boxes.m_texts[0], QStringLiteral("Do You Want to Cancel?"));
        QCOMPARE(boxes.m_icons[1], QMessageBox::Warning);
        const QStringList lines = boxes.m_texts[1].split(QLatin1Char('\n'));
        // A heading, a blank line, and one line for each file.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("Converting was cancelled. These MP3 files hold only "
                                          "part of their source:"));
        QCOMPARE(lines[1], QString());
        // Each line gives the file and what it holds, as the MP3 decodes.
        const QStringList names = {QStringLiteral("long-one.mp3"), QStringLiteral("long-two.mp3")};
        for (int i = 0; i < 2; ++i) {
            // Each file line reads "path: the first mm:ss of 04:00".
            const QRegularExpressionMatch line =
                QRegularExpression(QStringLiteral("^(.*): the first (\\d\\d):(\\d\\d) of 04:00$"))
                    .match(lines[2 + i]);
            QVERIFY2(line.hasMatch(), qPrintable(lines[2 + i]));
            QCOMPARE(line.captured(1), OutFolder() + names[i]);
            const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(line.captured(1).toStdString());
            // The MP3 carries an Info header tag as read back by DecodeMp3.
            QCOMPARE(mp3.infoTag, std::string("Info"));
            // Turns mm:ss into seconds; for example, 00:37 gives 37.
            const double held = line.captured(2).toInt() * 60 + line.captured(3).toInt();
            const double decoded = static_cast<double>(mp3.frames) / 44100;
            // What decodes must be partial, more than 0 and less than 240 s, and within 1.5 s of
            // the time the message gives.
            QVERIFY2(decoded > 0 && decoded < 240 && std::abs(decoded - held) <= 1.5,
                     qPrintable(QStringLiteral("%1 s decoded, %2 s said").arg(decoded).arg(held)));
        }
    }

    // A finished batch, even with a failure, leaves its window open with the log: no message.
    void finishedBatchSaysNothingMoreInTheMainWindow() {
        OpenWindow w;
        Prepare(w);
        BoxAnswerer boxes;
        ProgressWatcher watcher;
        QTest::keyClick(w.window.get(), Qt::Key_F3);
        QVERIFY(watcher.finished);
        // A short wait lets a late message box show up before the check.
        QTest::qWait(50);
        QCOMPARE(boxes.m_texts, QStringList());
    }

    void nothingStartsWhileTheListIsBusy() {
        QFETCH(int, listBusy);
        QFETCH(int, busy);
        OpenWindow w;
        Prepare(w);
        // Both busy flags are set just before F3 and cleared after the wait, before the checks, so
        // a failing check leaves neither set.
        g_listBusy = listBusy;
        w->m_busy = busy;
        ProgressWatcher watcher;
        QTest::keyClick(w.window.get(), Qt::Key_F3);
        QTest::qWait(100);
        g_listBusy = 0;
        w->m_busy = 0;
        QCOMPARE(watcher.shown, 0);
        // Not even the first file was written.
        QVERIFY(!fs::exists((OutFolder() + QStringLiteral("a-mono.mp3")).toStdString()));
    }
};

QUILLON_GUI_TEST(ConvertTest);

#include "ConvertTest.moc"
