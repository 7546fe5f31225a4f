// Start-up and shutdown of the main window, what survives a restart, the single instance with
// its handover, and dropped folders.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "MainWindowFixture.h"
#include "WalkProbe.h"
#include "app/Processing.h"
#include "app/SingleInstance.h"
#include "app/core/Settings.h"
#include "tests/fixtures/GuiTestMain.h"
#include "tests/fixtures/OggFixtures.h"

namespace {

fixtures::OggStream ShortStream() {
    fixtures::OggStream stream;
    stream.rate = 8000;
    stream.channels = 1;
    stream.frames = 8000;
    return stream;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Drops a folder on the list, as from a file manager.
void Drop(OpenWindow& w, const QString& folder) {
    DropUrls(w, {QUrl::fromLocalFile(folder)});
}

// A window whose toolbar cannot be made.
class NoToolBarDlg : public CKestoDlg {
protected:
    bool CreateToolBar() override { return false; }
};

}  // namespace

class AppLifecycleTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_files;
    QString m_ogg;
    std::unique_ptr<IsolatedHome> m_home;

private Q_SLOTS:
    void initTestCase() {
        m_ogg = m_files.filePath(QStringLiteral("tone.ogg"));
        fixtures::WriteOgg(m_ogg.toStdString(), ShortStream());
    }
    void init() { m_home = std::make_unique<IsolatedHome>(); }
    void cleanup() { m_home.reset(); }

    void firstStartCreatesConfigAndOpensMaximised() {
        QVERIFY(!QFile::exists(m_home->ConfigFile()));
        OpenWindow w;
        QVERIFY(QFile::exists(m_home->ConfigFile()));
        QCOMPARE(QFileInfo(m_home->ConfigFile()).size(), 0);
        QVERIFY(w->windowState() & Qt::WindowMaximized);
        QCOMPARE(w->List()->GetColumnCount(), static_cast<int>(FILE_LIST_COLUMNS));
        QVERIFY(w->List()->IsShowingHints());
        QCOMPARE(w->PaneText(0), QStringLiteral("No file"));
        QCOMPARE(w->PaneText(2),
                 QStringLiteral("  MP3:  CBR 128 kbps; Automatic Frequency; Automatic Channel;"));
        QCOMPARE(w->PaneToolTip(2), w->PaneText(2));
        QCOMPARE(g_lameBits, short{11});
        QCOMPARE(Q(g_outputFolder).right(1), QStringLiteral("/"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Quillon"));
        QVERIFY(!w->windowIcon().isNull());
        QVERIFY(!w->windowIcon().pixmap(QSize(64, 64), 2.0).isNull());
        // The toolbar sits above the list, the status bar below it, nothing overlaps.
        QVERIFY(w->ToolBar()->geometry().bottom() < w->List()->geometry().top());
        QVERIFY(w->List()->geometry().bottom() < w->StatusBar()->geometry().top());
        QCOMPARE(w->StatusBar()->geometry().bottom(), w->height() - 1);
    }

    void storedSettingsAreReadAtStart() {
        QVERIFY(QDir().mkpath(m_home->ConfigFolder()));
        QFile ini(m_home->ConfigFile());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[OUTPUT]\nDesDir=/srv/mp3/\n[MP3]\nLameBits=16\nLameChannel=2\nFreq=1\n");
        ini.close();
        OpenWindow w;
        QCOMPARE(w->PaneText(2), QStringLiteral("  MP3:  CBR 320 kbps;  8000 Hz; Stereo;"));
        QCOMPARE(g_outputFolder, std::string("/srv/mp3/"));
        ResetSettings();
    }

    void unusableConfigFolderIsReported() {
        // A regular file where the configuration home should be: no one can make folders in it.
        const QString blocker = m_home->Path() + QStringLiteral("/blocker");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        setenv("XDG_CONFIG_HOME", blocker.toLocal8Bit().constData(), 1);
        BoxAnswerer boxes;
        OpenWindow w;
        QTRY_COMPARE(
            boxes.m_texts,
            QStringList{QStringLiteral("Fail to create folder %1/Quillon !!").arg(blocker)});
        // The window still works with the built-in settings.
        QCOMPARE(w->List()->GetColumnCount(), static_cast<int>(FILE_LIST_COLUMNS));
        QVERIFY(w.Load({m_ogg}));
        QCOMPARE(w->List()->GetItemCount(), 1);
    }

    void barFailureLeavesTheWindowWithoutColumns() {
        BoxAnswerer boxes;
        NoToolBarDlg dlg;
        dlg.m_exitProcess = [](int) {};
        dlg.show();
        QTRY_COMPARE(boxes.m_texts, QStringList{QStringLiteral("Failed to create toolbar!")});
        QCOMPARE(dlg.List()->GetColumnCount(), 0);
        QVERIFY(dlg.isVisible());
        dlg.OnRemove();
        dlg.OnSelectAll();
        dlg.LoadFiles({m_ogg}, false);
        QVERIFY(!dlg.IsLoading());
    }

    void closingSavesOnceAndExitsWithZero() {
        OpenWindow w;
        g_lameBits = 3;
        w->close();
        QCOMPARE(w.exits, 1);
        QCOMPARE(w.exitCode, 0);
        // A second request while the first is handled is ignored.
        w->close();
        QCOMPARE(w.exits, 1);
        const QByteArray ini = ReadAll(m_home->ConfigFile());
        QVERIFY(ini.contains("[OUTPUT]"));
        QVERIFY(ini.contains("LameBits=3"));
        QVERIFY(ini.contains("LameChannel=0"));
        QVERIFY(ini.contains("Freq=0"));
        auto profile = m_home->Profile();
        QVERIFY(profile->contains(QStringLiteral("FileList/Column")));
        QVERIFY(profile->contains(QStringLiteral("FileList/SortEx")));
        QVERIFY(profile->contains(QStringLiteral("Position/") +
                                  QString::fromLatin1(MAIN_PLACEMENT_KEY)));
        ResetSettings();
    }

    // The real program: closing its window is a normal end, which launchers and scripts read
    // from the exit status.
    void closingTheProgramExitsWithZero() {
        QTemporaryDir runtime;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->Path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), m_home->Path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUILLON_CLOSE_PROBE), {m_ogg});
        QVERIFY(program.waitForStarted());
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // It ended through the window's saving steps.
        QVERIFY(ReadAll(m_home->ConfigFile()).contains("[OUTPUT]"));
    }

    // Closing during a load cancels the load and closes at once: a walk through a large tree
    // or a slow disk does not keep the window open.
    void closingDuringALoadCancelsItAndCloses() {
        OpenWindow w;
        // Shared with the loading thread, which may still be in the hook when the test ends.
        struct Hold {
            std::atomic<bool> reached{false};
            std::atomic<bool> release{false};
        };
        const auto hold = std::make_shared<Hold>();
        w->m_prepareLoad = [hold](CLoadJob& loading) {
            loading.m_afterFile = [hold](size_t) {
                hold->reached = true;
                while (!hold->release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
        };
        w->LoadFiles({m_ogg, m_ogg, m_ogg}, false);
        QTRY_VERIFY(hold->reached.load());
        QVERIFY(w->IsLoading());
        QVERIFY(!QFile::exists(m_home->ConfigFile()) ||
                !ReadAll(m_home->ConfigFile()).contains("[OUTPUT]"));
        w->close();
        QCOMPARE(w.exits, 1);
        QCOMPARE(w.exitCode, 0);
        QVERIFY(!w->isVisible());
        QVERIFY(!w->LoadingWindow()->isVisible());
        QVERIFY(ReadAll(m_home->ConfigFile()).contains("[OUTPUT]"));
        // The load was told to stop: released, it adds no file after the one it holds.
        hold->release = true;
        QTest::qWait(200);
        QVERIFY(w->List()->GetItemCount() <= 1);
        ResetSettings();
    }

    // Cancel in the loading window stops a walk through a tree without any Ogg file (a photo
    // library, a whole disk) before it reaches the tree's end. The walk is held a few folders
    // deep until the Cancel, however fast it runs.
    void cancelEndsAWalkThroughFoldersWithoutAudio() {
        // About 16,000 folders.
        const walkprobe::EmptyTree tree(25, 3);
        QVERIFY(!tree.Root().empty());
        walkprobe::FolderOpenWatch entered;
        walkprobe::FolderOpenWatch reachedEnd;
        QVERIFY(entered.Watch(tree.First()) >= 0);
        QVERIFY(reachedEnd.Watch(tree.Last()) >= 0);

        OpenWindow w;
        CProcessing* loading = w->LoadingWindow();
        auto* cancel = loading->ControlAs<QPushButton>(IDC_LOADING_CANCEL);
        QVERIFY(cancel);
        // Shared with the loading thread, which may still be in the hook when the test ends.
        struct Hold {
            std::atomic<bool> inside{false};
            int folders = 0;  // loading thread only
        };
        const auto hold = std::make_shared<Hold>();
        w->m_prepareLoad = [hold](CLoadJob& loading) {
            loading.m_beforeFolder = [hold, &loading] {
                if (++hold->folders != 10)
                    return;
                hold->inside = true;
                for (int i = 0; i < 60000 && !loading.StopRequested(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
        };
        Drop(w, QString::fromStdString(tree.Root()));
        QVERIFY(w->IsLoading());
        QTRY_VERIFY_WITH_TIMEOUT(hold->inside.load(), 60000);
        QVERIFY(entered.WaitOpen(0) >= 0);
        cancel->click();
        QVERIFY(w.WaitIdle(60000));
        w->m_prepareLoad = nullptr;
        QVERIFY2(!reachedEnd.AnyOpened(), "the walk went on to the tree's last folder");
        QCOMPARE(w->List()->GetItemCount(), 0);
        QVERIFY(!loading->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Quillon"));
        QVERIFY(!w->IsListBusy());
    }

    void layoutSortAndPlacementSurviveARestart() {
        const QRect normal(40, 60, 700, 480);
        std::vector<int> widths;
        {
            OpenWindow w;
            QVERIFY(w.Load({m_ogg}));
            CReportCtrl* list = w->List();
            list->SetColumnWidth(COL_PATH, 233);
            list->ShowColumn(COL_MODIFIED, false);
            list->OnColumnClick(COL_SIZE);
            list->OnColumnClick(COL_SIZE);  // descending
            w->setWindowState(Qt::WindowNoState);
            w->setGeometry(normal);
            QTRY_COMPARE(w->geometry(), normal);
            for (int c = 0; c < FILE_LIST_COLUMNS; ++c)
                widths.push_back(list->GetColumnWidth(c));
            w->close();
            QCOMPARE(w.exits, 1);
        }
        OpenWindow w;
        CReportCtrl* list = w->List();
        QVERIFY(!(w->windowState() & Qt::WindowMaximized));
        QCOMPARE(w->geometry(), normal);
        QCOMPARE(list->GetColumnWidth(COL_PATH), 233);
        QVERIFY(!list->IsColumnVisible(COL_MODIFIED));
        for (int c = 0; c < FILE_LIST_COLUMNS; ++c)
            if (c != COL_MODIFIED)
                QCOMPARE(list->GetColumnWidth(c), widths[static_cast<size_t>(c)]);
        QCOMPARE(list->GetSortKeys().front(), (ColumnSortInfo{COL_SIZE, 0}));
        QCOMPARE(list->GetHeaderImage(COL_SIZE), 2);
    }

    void droppedFolderTreeWithALinkLoop() {
        QTemporaryDir tree;
        const QDir root(tree.path());
        QVERIFY(root.mkpath(QStringLiteral("sub/deeper")));
        QVERIFY(root.mkpath(QStringLiteral(".hidden")));
        const auto copy = [&](const char* to) {
            QVERIFY(QFile::copy(m_ogg, root.filePath(QString::fromUtf8(to))));
        };
        copy("a.ogg");
        copy("sub/b.OGG");
        copy("sub/deeper/c.Ogg");
        copy("sub/.secret.ogg");
        copy(".hidden/d.ogg");
        copy("notes.txt");
        // A link back to the top would walk for ever if links to folders were followed.
        QVERIFY(QFile::link(tree.path(), root.filePath(QStringLiteral("sub/loop"))));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("a.ogg")),
                            root.filePath(QStringLiteral("linked.ogg"))));

        OpenWindow w;
        Drop(w, tree.path());
        QVERIFY(w->IsLoading());
        QVERIFY(w.WaitIdle());
        QStringList names;
        for (int r = 0; r < w->List()->GetItemCount(); ++r)
            names << w->List()->GetItemText(r, COL_PATH).mid(tree.path().size()) +
                         w->List()->GetItemText(r, COL_NAME);
        names.sort();
        QCOMPARE(names,
                 (QStringList{QStringLiteral("/a.ogg"), QStringLiteral("/linked.ogg"),
                              QStringLiteral("/sub/b.OGG"), QStringLiteral("/sub/deeper/c.Ogg")}));
    }

    void secondStartRaisesTheFirstAndHandsOverItsFiles() {
        // The real program, started while this process plays the running instance.
        QTemporaryDir runtime;
        const SavedEnvironment saved{"XDG_RUNTIME_DIR"};
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        CSingleInstance first(QStringLiteral("quillon-") + QString::number(::getuid()));
        QCOMPARE(first.HandOverOrListen({}), CSingleInstance::Start::Listening);
        QVERIFY(first.IsListening());

        OpenWindow w;
        QObject::connect(&first, &CSingleInstance::Activated, w.window.get(),
                         [&w](const QStringList& files) {
                             w->Activate();
                             w->LoadFiles(files, true);
                         });
        w->showMinimized();
        QTRY_VERIFY(w->windowState() & Qt::WindowMinimized);

        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(m_files.path());
        // A relative name: the second start makes it absolute before handing it over.
        second.start(QStringLiteral(QUILLON_EXE), {QStringLiteral("tone.ogg")});
        QVERIFY(second.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QVERIFY(!(w->windowState() & Qt::WindowMinimized));
        QTRY_COMPARE(w->List()->GetItemCount(), 1);
        QVERIFY(w.WaitIdle());
        QCOMPARE(w->List()->GetItemText(0, COL_PATH), m_files.path() + QStringLiteral("/"));
    }

    // A later start given a name that is not UTF-8 (a Latin-1 byte) hands over the very file:
    // its argument's bytes, not a decoded text, reach the running window's row.
    void latin1ArgumentIsHandedOverAsItsBytes() {
        QTemporaryDir runtime;
        const SavedEnvironment saved{"XDG_RUNTIME_DIR"};
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        CSingleInstance first(QStringLiteral("quillon-") + QString::number(::getuid()));
        QCOMPARE(first.HandOverOrListen({}), CSingleInstance::Start::Listening);
        OpenWindow w;
        QObject::connect(&first, &CSingleInstance::Activated, w.window.get(),
                         &CKestoDlg::TakeHandedOver);
        fixtures::TempDir latin;  // removes the name as bytes, which QTemporaryDir cannot
        const std::string path = latin.File("caf\xe9.ogg");
        fixtures::WriteOgg(path, ShortStream());

        // QProcess would pass the argument as text: the bytes go to exec as they are.
        const std::string exe = QUILLON_EXE;
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        QCOMPARE(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = -1;
        QVERIFY(QTest::qWaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20000));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        QTRY_COMPARE(w->List()->GetItemCount(), 1);
        QVERIFY(w.WaitIdle());
        QCOMPARE(w->RowPath(0), path);
        QCOMPARE(w->Record(0)->m_error, 0);
    }

    void handoverWithoutARunningInstanceFails() {
        QTemporaryDir runtime;
        QCOMPARE(
            CSingleInstance::HandOver(runtime.filePath(QStringLiteral("nobody")), {}, 500, 500),
            CSingleInstance::HandOverResult::NoServer);
        // A socket file left by a crashed instance does not keep the next one from listening.
        const SavedEnvironment saved{"XDG_RUNTIME_DIR"};
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        QFile stale(runtime.filePath(QStringLiteral("stale")));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        CSingleInstance instance(QStringLiteral("stale"));
        QCOMPARE(instance.HandOverOrListen({}), CSingleInstance::Start::Listening);
        QVERIFY(instance.IsListening());
        QStringList received;
        QObject::connect(&instance, &CSingleInstance::Activated,
                         [&received](const QStringList& files) { received = files; });
        // A client in this very process must not block the event loop the server needs, so the
        // handover runs from a thread.
        std::atomic<int> handed{-1};
        std::thread client([&] {
            handed =
                CSingleInstance::HandOver(instance.ServerName(), {QStringLiteral("/x.ogg")}, 5000,
                                          5000) == CSingleInstance::HandOverResult::Taken;
        });
        QTRY_VERIFY(handed.load() != -1);
        client.join();
        QCOMPARE(handed.load(), 1);
        QCOMPARE(received, QStringList{QStringLiteral("/x.ogg")});
    }
};

QUILLON_GUI_TEST(AppLifecycleTest);

#include "AppLifecycleTest.moc"
