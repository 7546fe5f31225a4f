// A library folder added to the window and converted with the folder tree kept and names from
// tags gives the same tree as the command line with the same settings; skipping works there
// too, and the status bar says which rules are on.
#include <QProcess>
#include <QTest>

#include <string>
#include <vector>

#include "MainWindowFixture.h"
#include "ProgressWatcher.h"
#include "app/core/Settings.h"
#include "tests/fixtures/GuiTestMain.h"
#include "tests/fixtures/Library.h"

class LibraryWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;

    std::string Lib() const { return (m_home->Path() + QStringLiteral("/lib")).toStdString(); }
    QString Out(const char* name) const {
        return m_home->Path() + QLatin1Char('/') + QLatin1String(name);
    }

    // The command line on the same folder with the same settings.
    QString RunCommandLine(const QString& out, const QStringList& more = {}) {
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args = {QStringLiteral("-o"), out};
        args << more << QString::fromStdString(Lib());
        program.start(QStringLiteral(QUILLON_CONVERT), args);
        if (!program.waitForFinished(120000))
            return QStringLiteral("did not end");
        const QString log = QString::fromLocal8Bit(program.readAll());
        return program.exitCode() == 0 ? QString() : log;
    }

private Q_SLOTS:
    void init() {
        m_home = std::make_unique<IsolatedHome>();
        fixtures::WriteLibrary(Lib());
    }
    void cleanup() {
        ResetSettings();
        m_home.reset();
    }

    void windowAndCommandLineGiveTheSameTree() {
        OpenWindow w;
        QVERIFY(w.active);
        const QString lib = QString::fromStdString(Lib());
        w->m_chooseFolder = [lib] { return lib; };
        w->OnAddFolder();
        QVERIFY(w.WaitIdle());
        // The hidden folder is not searched.
        QCOMPARE(w->List()->GetItemCount(), 5);
        // A file added on its own has no folder to keep.
        QVERIFY(w.Load({lib + QStringLiteral("/Rock/Band A/Live/part.ogg")}));
        QCOMPARE(w->List()->GetItemCount(), 6);
        int alone = 0;
        for (int row = 0; row < 6; ++row) {
            const CFileRow* fileRow = w->FileRow(row);
            QVERIFY(fileRow);
            if (fileRow->m_root.empty())
                ++alone;
            else
                QCOMPARE(fileRow->m_root, Lib());
        }
        QCOMPARE(alone, 1);
        // Only the folder's rows, so that the window and the command line have the same input.
        w->List()->SetAllItemStates(RC_ITEM_SELECTED, 0);
        for (int row = 0; row < 6; ++row)
            if (!w->FileRow(row)->m_root.empty())
                w->List()->SetItemStates(row, RC_ITEM_SELECTED);

        g_outputFolder = Out("window/").toStdString();
        g_keepFolders = 1;
        g_namePattern = fixtures::LIBRARY_PATTERN;
        w->UpdateEncoderInfo();
        QVERIFY2(w->PaneText(2).endsWith(QStringLiteral(" Folders kept; Names from tags;")),
                 qPrintable(w->PaneText(2)));
        {
            ProgressWatcher watcher;
            QTest::keyClick(w.window.get(), Qt::Key_F3, Qt::ShiftModifier);
            QVERIFY2(watcher.finished, qPrintable(watcher.log.join(QLatin1Char('\n'))));
            QCOMPARE(watcher.log.count(QStringLiteral("Converting status: OK.")), 5);
        }
        QCOMPARE(
            RunCommandLine(Out("cli"), {QStringLiteral("--keep-folders"), QStringLiteral("--name"),
                                        QString::fromLatin1(fixtures::LIBRARY_PATTERN)}),
            QString());
        const std::vector<std::string> tree = fixtures::FilesBelow(Out("window").toStdString());
        QCOMPARE(tree, fixtures::FilesBelow(Out("cli").toStdString()));
        const std::vector<std::string> expected = {"Rock/Band A/Band A/First/01 Opening (01).mp3",
                                                   "Rock/Band A/Band A/First/01 Opening (02).mp3",
                                                   "Rock/Band A/Live/AC_DC/Live/03 Who_ _Me__.mp3",
                                                   "Rock/Band A/Live/part.mp3", "top.mp3"};
        QCOMPARE(tree, expected);

        // Again, skipping what exists: each file is said in the log, nothing is written.
        g_ifExists = IF_EXISTS_SKIP;
        w->UpdateEncoderInfo();
        QVERIFY2(w->PaneText(2).endsWith(
                     QStringLiteral(" Folders kept; Names from tags; Existing skipped;")),
                 qPrintable(w->PaneText(2)));
        // The keys reach the window's commands once it is active again.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        ProgressWatcher again;
        QTest::keyClick(w.window.get(), Qt::Key_F3, Qt::ShiftModifier);
        QVERIFY2(again.finished, qPrintable(again.log.join(QLatin1Char('\n'))));
        QCOMPARE(again.log.count(QStringLiteral("Converting status: OK.")), 0);
        QVERIFY(again.log.contains(QStringLiteral("Skipped: ") + Out("window") +
                                   QStringLiteral("/top.mp3 already exists.")));
        QVERIFY(again.log.contains(
            QStringLiteral("0 of 5 files converted, 5 skipped: their MP3 files already exist.")));
        QCOMPARE(fixtures::FilesBelow(Out("window").toStdString()), expected);
    }
};

QUILLON_GUI_TEST(LibraryWindowTest);

#include "LibraryWindowTest.moc"
