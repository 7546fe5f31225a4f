/*
 * Tests the options dialog COption by driving it the way a user would and checking the settings
 * globals and controls afterwards. Before each test, init deletes Config.ini, restores the default
 * settings and points the output folder at a temporary directory. The test then sets globals or
 * writes Config.ini, builds a Shown dialog, and clicks, types or selects. Modal file pickers are
 * answered through ModalDriver and message boxes through AnswerBox, so nothing waits for a human.
 * The eight stored globals are snapshot as Values through Current, so a whole settings state
 * compares in one QCOMPARE.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "app/OptionDlg.h"
#include "app/core/Settings.h"
#include "controls/DialogBuilder.h"
#include "controls/ModalDriver.h"
#include "tests/fixtures/GuiTestMain.h"

namespace {

// Snapshot of every setting the dialog stores. The defaulted == lets QCOMPARE check a whole state
// at once, and Current must fill the fields in this exact order because the initialisation is
// positional.
struct Values {
    std::string folder;
    short bits, channel, freq, type, id3, filesAtOnce, stopOnError;
    bool operator==(const Values&) const = default;
};

// Copies the current globals into a Values. Swapping two arguments here would silently mix up
// fields of the same short type.
Values Current() {
    return {g_outputFolder, g_lameBits,   g_lameChannel, g_freq,
            g_outputType,   g_id3Version, g_filesAtOnce, g_stopOnError};
}

// A label's text as shown: a mnemonic marker is not part of it.
QString VisibleText(const QLabel* label) {
    // The text is copied so the label itself is untouched.
    QString text = label->text();
    // Removes each & that is not followed by another &. For "a&&b" the first & is kept (an &
    // follows it) and the second is dropped, giving "a&b"; "&Tag Version:" becomes "Tag Version:".
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// Relative luminance of a colour, from 0 for black to 1 for white, with green weighted most.
double Luminance(const QColor& c) {
    // Linearises one sRGB channel in 0..1: small values are scaled down linearly and the rest go
    // through the 2.4 power curve.
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Contrast ratio of two colours, independent of argument order: 1 for equal colours and 21 for
// black on white, since (1 + 0.05) / (0 + 0.05) = 21.
double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Item texts in index order, so list comparisons also check order; an empty combo gives an empty
// list.
QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries << list->itemText(i);
    }
    return entries;
}

// Replaces the file's content entirely. The QFile is closed when it leaves scope, so the bytes are
// on disk before LoadSettings reads them.
void WriteFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    // On failure QVERIFY only returns from this helper; the caller then goes on with a file that
    // was never written.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Chooses folder in the folder picker the next time it opens.
ModalDriver<QFileDialog> PickFolder(const QString& folder) {
    // The lambda captures folder by value because it runs later, when the picker opens, after this
    // function has returned.
    return ModalDriver<QFileDialog>([folder](QFileDialog* chooser) {
        // The directory set here is what the dialog receives as the pick; the field then shows
        // QDir::cleanPath of it, for example "/" for "/" and no trailing separator otherwise.
        chooser->setDirectory(folder);
        static_cast<QDialog*>(chooser)->accept();
    });
}

}  // namespace

class OptionDlgTest : public QObject {
    Q_OBJECT

private:
    // Holds Config.ini for the whole run, once initTestCase points g_configFolder at it.
    QTemporaryDir m_config;
    // Parent of every output folder the tests store or browse to.
    QTemporaryDir m_out;

    // The dialog as the main window runs it, already shown.
    struct Shown {
        COption dlg;
        int encoderInfoUpdates = 0;
        // The hook is set before show so that nothing the dialog does from then on goes uncounted.
        Shown() {
            // Counts calls so tests can check that OK never calls the hook and Reset with Yes
            // calls it once. The lambda captures this, so a Shown must stay where it was built and
            // must not be copied.
            dlg.m_updateEncoderInfo = [this] { ++encoderInfoUpdates; };
            dlg.show();
        }
        // Tests look controls up by id; button id 1 acts as OK and id 2 as Cancel, as the accept
        // and reject checks below show.
        QComboBox* List(int id) { return dlg.ControlAs<QComboBox>(id); }
        QLineEdit* Folder() { return dlg.ControlAs<QLineEdit>(IDC_OUTPUT_FOLDER); }
        void Click(int id) { dlg.ControlAs<QPushButton>(id)->click(); }
        QCheckBox* StopOnError() { return dlg.ControlAs<QCheckBox>(IDC_STOP_ON_ERROR); }
    };

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        QVERIFY(m_out.isValid());
        // Runs once before every test, so each ConfigFilePath the tests use lies in the temporary
        // directory.
        g_configFolder = m_config.path().toStdString();
    }
    // Runs before every test function and before every data row, so no row sees Config.ini or
    // settings left by an earlier one.
    void init() {
        QFile::remove(QString::fromStdString(ConfigFilePath()));
        ResetSettings();
        // The start folder is never created; the dialog only has to show and keep the path,
        // trailing separator included.
        g_outputFolder = (m_out.path() + QStringLiteral("/start/")).toStdString();
    }

    void InitialisationShowsTheSettings() {
        // Non-default values are set before Shown is built, so the dialog opens with them and the
        // selected indexes below prove it read them.
        g_lameBits = 14;
        g_lameChannel = 1;
        g_freq = 5;
        g_id3Version = 4;
        g_filesAtOnce = 16;
        g_stopOnError = 1;
        Shown s;
        QCOMPARE(s.dlg.windowTitle(), QStringLiteral("Options"));
        QCOMPARE(s.Folder()->text(), QString::fromStdString(g_outputFolder));
        QVERIFY(s.dlg.Control(IDC_BROWSE)->isEnabled());
        QCOMPARE(VisibleText(s.dlg.ControlAs<QLabel>(IDC_FREQ_LABEL)),
                 QStringLiteral("Sampling Frequency:"));
        QCOMPARE(VisibleText(s.dlg.ControlAs<QLabel>(IDC_ROW2_LABEL)),
                 QStringLiteral("Channel Mode:"));
        QCOMPARE(VisibleText(s.dlg.ControlAs<QLabel>(IDC_ROW3_LABEL)),
                 QStringLiteral("Bits per Second:"));
        // Each label's mnemonic leads to the list on its own row.
        QCOMPARE(s.dlg.ControlAs<QLabel>(IDC_ROW2_LABEL)->buddy(), s.List(IDC_CHANNEL));
        QCOMPARE(s.dlg.ControlAs<QLabel>(IDC_ROW3_LABEL)->buddy(), s.List(IDC_BITRATE));
        QCOMPARE(VisibleText(s.dlg.ControlAs<QLabel>(IDC_ID3_LABEL)),
                 QStringLiteral("Tag Version:"));
        QCOMPARE(s.dlg.ControlAs<QLabel>(IDC_ID3_LABEL)->buddy(), s.List(IDC_ID3_VERSION));
        QCOMPARE(VisibleText(s.dlg.ControlAs<QLabel>(IDC_FILES_AT_ONCE_LABEL)),
                 QStringLiteral("Files at once:"));
        QCOMPARE(s.dlg.ControlAs<QLabel>(IDC_FILES_AT_ONCE_LABEL)->buddy(),
                 s.List(IDC_FILES_AT_ONCE));
        QCOMPARE(s.StopOnError()->text(), QStringLiteral("&Stop the batch at the first failure"));
        QVERIFY(s.dlg.Control(IDC_NOTE)->isVisible());

        // Every entry begins with padding spaces, so the exact strings matter to the comparisons.
        const QString automatic = QStringLiteral(" Automatic (Fastest & Optimal Way, Recommended)");
        QCOMPARE(
            Entries(s.List(IDC_FREQ)),
            (QStringList{automatic, QStringLiteral("   8000 Hertz"), QStringLiteral(" 11025 Hertz"),
                         QStringLiteral(" 12000 Hertz"), QStringLiteral(" 16000 Hertz"),
                         QStringLiteral(" 22050 Hertz"), QStringLiteral(" 24000 Hertz"),
                         QStringLiteral(" 32000 Hertz"), QStringLiteral(" 44100 Hertz")}));
        QCOMPARE(Entries(s.List(IDC_CHANNEL)),
                 (QStringList{automatic, QStringLiteral(" Mono"), QStringLiteral(" Stereo")}));
        const QStringList bitrates = {
            QStringLiteral("   8 kbits per second"), QStringLiteral("  16 kbits per second"),
            QStringLiteral("  24 kbits per second"), QStringLiteral("  32 kbits per second"),
            QStringLiteral("  40 kbits per second"), QStringLiteral("  48 kbits per second"),
            QStringLiteral("  56 kbits per second"), QStringLiteral("  64 kbits per second"),
            QStringLiteral("  80 kbits per second"), QStringLiteral("  96 kbits per second"),
            QStringLiteral(" 112 kbits per second"), QStringLiteral(" 128 kbits per second"),
            QStringLiteral(" 160 kbits per second"), QStringLiteral(" 192 kbits per second"),
            QStringLiteral(" 224 kbits per second"), QStringLiteral(" 256 kbits per second"),
            QStringLiteral(" 320 kbits per second")};
        QCOMPARE(Entries(s.List(IDC_BITRATE)), bitrates);
        QCOMPARE(Entries(s.List(IDC_ID3_VERSION)),
                 (QStringList{QStringLiteral(" ID3v2.3 (Read by Most Players, Recommended)"),
                              QStringLiteral(" ID3v2.4 (UTF-8 Text)")}));
        // The files list is Automatic at index 0 followed by 1 to 16, so an index equals the file
        // count: 17 entries in all.
        QStringList files{QStringLiteral(" Automatic (One per Processor Core)")};
        for (int n = 1; n <= 16; ++n)
            files << QStringLiteral(" %1").arg(n);
        QCOMPARE(Entries(s.List(IDC_FILES_AT_ONCE)), files);

        // g_freq 5 selects index 5, " 22050 Hertz"; list indexes equal the stored values, except
        // for the tag version.
        QCOMPARE(s.List(IDC_FREQ)->currentIndex(), 5);
        QCOMPARE(s.List(IDC_CHANNEL)->currentIndex(), 1);
        QCOMPARE(s.List(IDC_BITRATE)->currentIndex(), 14);
        // The tag version is stored as 3 or 4 and shown at index version minus 3, so g_id3Version
        // 4 gives index 1.
        QCOMPARE(s.List(IDC_ID3_VERSION)->currentIndex(), 1);
        QCOMPARE(s.List(IDC_FILES_AT_ONCE)->currentIndex(), 16);
        QVERIFY(s.StopOnError()->isChecked());
    }

    // The folder is only chosen with "...", but it is read in full contrast, reached with Tab,
    // selected and copied, and a screen reader names the field and the button.
    void OutputFolderIsReadOnlyButReadable() {
        Shown s;
        // Keyboard and clipboard steps below need the dialog to be the active window.
        QVERIFY(QTest::qWaitForWindowActive(&s.dlg));
        QLineEdit* folder = s.Folder();
        const QString text = folder->text();
        QVERIFY(folder->isEnabled());
        QVERIFY(folder->isReadOnly());
        // The colour group follows the field's state; since the field is asserted enabled, this
        // reads the Active colours.
        const QPalette::ColorGroup group =
            folder->isEnabled() ? QPalette::Active : QPalette::Disabled;
        // 4.5 is the minimum ratio required here between text and background colours.
        QVERIFY2(Contrast(folder->palette().color(group, QPalette::Text),
                          folder->palette().color(group, QPalette::Base)) >= 4.5,
                 "the folder's text is not readable");

        // Tab reaches it, typing changes nothing, and the whole path is copied.
        s.List(IDC_FILES_AT_ONCE)->setFocus();
        // Walks back from the folder field to the nearest widget that takes Tab focus, so the
        // single Tab below proves the field is the next tab stop after it.
        QWidget* before = folder->previousInFocusChain();
        while (before && !(before->focusPolicy() & Qt::TabFocus))
            before = before->previousInFocusChain();
        QVERIFY(before);
        before->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), folder);
        // The field is read-only, so neither the typed letters nor Backspace may alter the text.
        QTest::keyClicks(folder, QStringLiteral("xyz"));
        QTest::keyClick(folder, Qt::Key_Backspace);
        QCOMPARE(folder->text(), text);
        QTest::keyClick(folder, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(folder->selectedText(), text);
        // Clearing first keeps a leftover clipboard value from satisfying the comparison below.
        QApplication::clipboard()->clear();
        QTest::keyClick(folder, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), text);

        QCOMPARE(folder->accessibleName(), QStringLiteral("Output folder"));
        QCOMPARE(s.dlg.Control(IDC_BROWSE)->accessibleName(),
                 QStringLiteral("Browse for the output folder"));
    }

    // Tab walks the dialog as it reads: the folder row, the left column top to bottom, the
    // right column top to bottom, then the buttons left to right.
    void TabFollowsTheColumns() {
        Shown s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.dlg));
        const QWidget* encoder = nullptr;
        // The Encoder Settings group is found by title; its rectangle marks where the two columns
        // and the button row split.
        for (QGroupBox* group : s.dlg.findChildren<QGroupBox*>()) {
            if (group->title() == QStringLiteral("Encoder Settings"))
                encoder = group;
        }
        QVERIFY(encoder);
        const QRect left = encoder->geometry();
        // Where a control belongs in reading order: 0 above the groups, 1 in the left column,
        // 2 in the right one, 3 below the groups.
        const auto part = [&](const QWidget* w) {
            const QRect r = w->geometry();
            // A control ending above the group counts as the folder row (0); one starting below it
            // counts as the button row (3).
            if (r.bottom() < left.top())
                return 0;
            if (r.top() > left.bottom())
                return 3;
            // Inside the group's height, anything starting left of the group's right edge counts
            // as the left column.
            return r.left() < left.right() ? 1 : 2;
        };
        QWidget* first = s.Folder();
        first->setFocus();
        QList<QWidget*> visited{first};
        // At most 64 Tabs, so a focus chain that never comes back to the folder ends here and the
        // QCOMPARE below fails.
        for (int i = 0; i < 64; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == first)
                break;
            visited << QApplication::focusWidget();
        }
        QCOMPARE(QApplication::focusWidget(), first);
        // More than ten stops shows the walk did not return to the folder early and skip most of
        // the dialog.
        QVERIFY(visited.size() > 10);
        QList<int> parts;
        for (int i = 1; i < visited.size(); ++i) {
            const QWidget* a = visited[i - 1];
            const QWidget* b = visited[i];
            // The failure message names the two control ids so a wrong step can be found.
            const QByteArray what =
                QByteArray::number(ControlId(a)) + " then " + QByteArray::number(ControlId(b));
            // Parts never go back: the folder row, then the left column, then the right one, then
            // the buttons.
            QVERIFY2(part(a) <= part(b), what);
            // Within the folder row and either column, each stop is at the same height or lower
            // than the one before.
            if (part(a) == part(b) && part(a) != 3)
                QVERIFY2(a->geometry().top() <= b->geometry().top(), what);
            // In the button row, order is strictly left to right.
            if (part(a) == 3 && part(b) == 3)
                QVERIFY2(a->geometry().left() < b->geometry().left(), what);
        }
        for (const QWidget* w : visited)
            parts << part(w);
        // Each of the four parts must be reached at least once, so an unreachable column fails
        // here.
        for (int p : {0, 1, 2, 3})
            QVERIFY2(parts.contains(p), qPrintable(QString::number(p)));
    }

    // No two mnemonics of the dialog share a letter, so each reaches its own control.
    void MnemonicsAreDistinct() {
        Shown s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.dlg));
        // Captures the first character after an & that is not itself an &, which is the mnemonic
        // letter.
        const QRegularExpression marker(QStringLiteral("&([^&])"));
        QStringList letters;
        // Only labels and buttons are read; group box titles are neither, so their mnemonics are
        // not collected.
        for (QWidget* w : s.dlg.findChildren<QWidget*>()) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(w))
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                text = button->text();
            const QRegularExpressionMatch m = marker.match(text);
            if (m.hasMatch())
                letters << m.captured(1).toLower();
        }
        // After sorting, a letter used twice would appear twice and break the equality with these
        // 15 distinct letters.
        letters.sort();
        QCOMPARE(letters,
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                              QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"),
                              QStringLiteral("k"), QStringLiteral("l"), QStringLiteral("m"),
                              QStringLiteral("n"), QStringLiteral("o"), QStringLiteral("q"),
                              QStringLiteral("r"), QStringLiteral("s"), QStringLiteral("t")}));
        // Alt plus a label's letter moves focus to that label's buddy list.
        QTest::keyClick(&s.dlg, Qt::Key_T, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), s.List(IDC_ID3_VERSION));
        QTest::keyClick(&s.dlg, Qt::Key_A, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), s.List(IDC_FILES_AT_ONCE));
        QTest::keyClick(&s.dlg, Qt::Key_S, Qt::AltModifier);
        // A button mnemonic clicks with Qt's animated click, which toggles the box only after a
        // short delay, so the check retries.
        QTRY_VERIFY(s.StopOnError()->isChecked());
    }

    // OK stores the selections and the folder with exactly one final separator.
    void OkStoresTheChoice_data() {
        QTest::addColumn<QString>("start");
        // Rows with an empty browseTo skip the picker and store the folder as it started.
        QTest::addColumn<QString>("browseTo");  // empty: no browsing
        QTest::addColumn<QString>("stored");
        const QString out = m_out.path();
        // Browsing to <out> shows "<out>" in the field, and OK stores "<out>/" with one separator
        // added.
        QTest::newRow("picked folder gets its separator")
            << out + QStringLiteral("/start/") << out << out + QLatin1Char('/');
        // "/" already ends in a separator, so it is stored as "/" rather than "//".
        QTest::newRow("root keeps its single separator")
            << out + QStringLiteral("/start/") << QStringLiteral("/") << QStringLiteral("/");
        // The two stored-folder rows give the same result with and without a trailing separator:
        // exactly one separator is kept.
        QTest::newRow("stored folder without separator")
            << out + QStringLiteral("/kept") << QString() << out + QStringLiteral("/kept/");
        QTest::newRow("stored folder with separator")
            << out + QStringLiteral("/kept/") << QString() << out + QStringLiteral("/kept/");
    }
    void OkStoresTheChoice() {
        QFETCH(QString, start);
        QFETCH(QString, browseTo);
        QFETCH(QString, stored);
        g_outputFolder = start.toStdString();
        // Starts at 0; after OK the expected Values holds type 2, so OK itself sets the output
        // type.
        g_outputType = 0;
        Shown s;
        if (!browseTo.isEmpty()) {
            auto pick = PickFolder(browseTo);
            s.Click(IDC_BROWSE);
            QVERIFY(pick.Answered());
            QCOMPARE(s.Folder()->text(), QDir::cleanPath(browseTo));
            // Nothing changes before OK.
            QCOMPARE(g_outputFolder, start.toStdString());
        }
        // Expected after OK: freq 8, channel 2, bits 16, id3 4 (index 1 plus 3) and files 3.
        s.List(IDC_FREQ)->setCurrentIndex(8);
        s.List(IDC_CHANNEL)->setCurrentIndex(2);
        s.List(IDC_BITRATE)->setCurrentIndex(16);
        s.List(IDC_ID3_VERSION)->setCurrentIndex(1);
        s.List(IDC_FILES_AT_ONCE)->setCurrentIndex(3);
        // The box starts unchecked after ResetSettings, so one click stores 1.
        s.StopOnError()->click();
        s.Click(1);
        QVERIFY(!s.dlg.isVisible());
        QCOMPARE(s.dlg.result(), int(QDialog::Accepted));
        QCOMPARE(Current(), (Values{stored.toStdString(), 16, 2, 8, 2, 4, 3, 1}));
        // OK stores the settings without calling the encoder-info hook.
        QCOMPARE(s.encoderInfoUpdates, 0);
    }

    // Cancel, the close box and Escape leave every variable as it was.
    void CancelChangesNothing_data() {
        QTest::addColumn<int>("how");
        // Cancel is button id 2; Escape and close() both reject the dialog.
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("close box") << 2;
    }
    void CancelChangesNothing() {
        QFETCH(int, how);
        // The snapshot is taken before the dialog exists, so nothing the dialog touches can shift
        // it.
        const Values before = Current();
        Shown s;
        // Browsing changes the field too, so the check covers the folder as well as the lists and
        // the box.
        auto pick = PickFolder(m_out.path());
        s.Click(IDC_BROWSE);
        QVERIFY(pick.Answered());
        s.List(IDC_FREQ)->setCurrentIndex(1);
        s.List(IDC_CHANNEL)->setCurrentIndex(1);
        s.List(IDC_BITRATE)->setCurrentIndex(0);
        s.List(IDC_ID3_VERSION)->setCurrentIndex(1);
        s.List(IDC_FILES_AT_ONCE)->setCurrentIndex(5);
        s.StopOnError()->click();
        if (how == 0) {
            s.Click(2);
        } else if (how == 1) {
            QTest::keyClick(&s.dlg, Qt::Key_Escape);
        } else {
            s.dlg.close();
        }
        QVERIFY(!s.dlg.isVisible());
        QCOMPARE(s.dlg.result(), int(QDialog::Rejected));
        QCOMPARE(Current(), before);
    }

    // Enter is OK, also while the browse button has the focus.
    void EnterIsOk() {
        Shown s;
        // With the browse button focused, Return must still reach OK and not press the button
        // under focus.
        s.dlg.Control(IDC_BROWSE)->setFocus();
        s.List(IDC_BITRATE)->setCurrentIndex(1);
        // Should the picker open after all, it is closed again so the test can fail.
        ModalDriver<QFileDialog> browsed([](QFileDialog* chooser) { chooser->reject(); });
        QTest::keyClick(s.dlg.Control(IDC_BROWSE), Qt::Key_Return);
        QVERIFY(!browsed.Answered());
        QVERIFY(!s.dlg.isVisible());
        QCOMPARE(s.dlg.result(), int(QDialog::Accepted));
        // Bitrate index 1 stored as 1 shows the dialog was accepted with its selections.
        QCOMPARE(g_lameBits, short(1));
    }

    void BrowseCancelKeepsTheField() {
        Shown s;
        const QString before = s.Folder()->text();
        ModalDriver<QFileDialog> cancel([](QFileDialog* chooser) { chooser->reject(); });
        s.Click(IDC_BROWSE);
        QVERIFY(cancel.Answered());
        // A rejected picker leaves the field as it was.
        QCOMPARE(s.Folder()->text(), before);
    }

    // The picker starts at the folder the field shows.
    void BrowseStartsAtTheField() {
        // The folder is created so the picker can open it; the field's value, including its
        // trailing separator, must reach the picker as its start directory.
        QVERIFY(QDir(m_out.path()).mkpath(QStringLiteral("a/b")));
        g_outputFolder = (m_out.path() + QStringLiteral("/a/b/")).toStdString();
        Shown s;
        QString opened;
        QString title;
        ModalDriver<QFileDialog> look([&](QFileDialog* chooser) {
            opened = chooser->directory().absolutePath();
            title = chooser->windowTitle();
            chooser->reject();
        });
        s.Click(IDC_BROWSE);
        // absolutePath gives no trailing separator, so ".../a/b/" in the field compares as
        // ".../a/b".
        QCOMPARE(opened, m_out.path() + QStringLiteral("/a/b"));
        QCOMPARE(title, QStringLiteral("Specify the Output Folder"));
    }

    void EmptyFolderRefused() {
        g_outputFolder.clear();
        Shown s;
        // Index 3 is selected but must not be stored while OK is refused.
        s.List(IDC_BITRATE)->setCurrentIndex(3);
        SeenBox seen;
        auto answer = AnswerBox(&seen, QMessageBox::Ok);
        // With an empty folder, OK shows a critical box and keeps the dialog open.
        s.Click(1);
        QVERIFY(seen.seen);
        QCOMPARE(seen.text, QStringLiteral("Invalidate Output Folder!"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(s.dlg.isVisible());
        // Bits are still the default, so a refused OK stores none of the other choices either.
        QCOMPARE(g_lameBits, DEFAULT_LAME_BITS);
        // A folder chosen afterwards is taken.
        auto pick = PickFolder(m_out.path());
        // Browsing after the refusal fills the field, and the next OK stores "<out>/" together
        // with bits 3.
        s.Click(IDC_BROWSE);
        s.Click(1);
        QVERIFY(!s.dlg.isVisible());
        QCOMPARE(g_outputFolder, (m_out.path() + QLatin1Char('/')).toStdString());
        QCOMPARE(g_lameBits, short(3));
    }

    // A folder that Config.ini would not give back as typed stays in the dialog with a box.
    void UnstorableFolderRefused_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        // "/" plus 1022 letters is 1023 characters; the separator that storing adds makes 1024,
        // one over the limit.
        const QString tooLong = QLatin1Char('/') + QString(1022, QLatin1Char('a'));  // + separator
        QTest::newRow("line break")
            << m_out.path() + QStringLiteral("/new\nline")
            << QStringLiteral("The output folder's name holds a line break.");
        QTest::newRow("1,024 characters")
            << tooLong
            << QStringLiteral("The output folder's name is longer than 1,023 characters.");
    }
    void UnstorableFolderRefused() {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        const std::string before = g_outputFolder;
        Shown s;
        // The text is set directly because the field is read-only to the keyboard.
        s.Folder()->setText(folder);
        SeenBox seen;
        auto answer = AnswerBox(&seen, QMessageBox::Ok);
        s.Click(1);
        QVERIFY(seen.seen);
        QCOMPARE(seen.text, message);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QVERIFY(s.dlg.isVisible());
        // A refused folder leaves the stored one unchanged.
        QCOMPARE(g_outputFolder, before);
        // One character less fits, separator included.
        if (folder.size() > 1000) {
            s.Folder()->setText(folder.chopped(1));
            s.Click(1);
            QVERIFY(!s.dlg.isVisible());
            QCOMPARE(g_outputFolder, (folder.chopped(1) + QLatin1Char('/')).toStdString());
        }
    }

    // A value out of a list's range opens that list at its default, and OK stores it.
    void OutOfRangeValues_data() {
        // For Config.ini rows the other columns are not written to the globals; they state the
        // values LoadSettings is expected to leave.
        QTest::addColumn<QByteArray>("config");  // empty: set the variables directly
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("freq");
        QTest::addColumn<int>("id3");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("stop");
        QTest::newRow("LameBits 17 in Config.ini")
            << QByteArray("[MP3]\nLameBits=17\nLameChannel=1\nFreq=3\nId3Version=4\n") << 17 << 1
            << 3 << 4 << 0 << 0;
        QTest::newRow("negatives in Config.ini")
            << QByteArray("[MP3]\nLameBits=-1\nLameChannel=-4\nFreq=-2\nId3Version=-1\n") << -1
            << -4 << -2 << -1 << 0 << 0;
        QTest::newRow("Id3Version 2 in Config.ini")
            << QByteArray("[MP3]\nId3Version=2\n") << int(DEFAULT_LAME_BITS)
            << int(DEFAULT_LAME_CHANNEL) << int(DEFAULT_FREQ) << 2 << 0 << 0;
        QTest::newRow("batch settings out of range in Config.ini")
            << QByteArray("[MP3]\nLameBits=2\n[CONVERT]\nFilesAtOnce=17\nStopOnError=2\n") << 2
            << int(DEFAULT_LAME_CHANNEL) << int(DEFAULT_FREQ) << 3 << 17 << 2;
        QTest::newRow("batch settings in range in Config.ini")
            << QByteArray("[CONVERT]\nFilesAtOnce=16\nStopOnError=1\n") << int(DEFAULT_LAME_BITS)
            << int(DEFAULT_LAME_CHANNEL) << int(DEFAULT_FREQ) << 3 << 16 << 1;
        QTest::newRow("variables above their lists")
            << QByteArray() << 99 << 3 << 9 << 5 << 17 << 1;
        QTest::newRow("variables below their lists")
            << QByteArray() << -1 << -1 << -1 << 2 << -1 << 0;
        // Bits, channel and freq 0 are valid first entries; tag version 0 is invalid, so index 0
        // is shown and the default version stored.
        QTest::newRow("ID3 version 0") << QByteArray() << 0 << 0 << 0 << 0 << 1 << 0;
    }
    void OutOfRangeValues() {
        QFETCH(QByteArray, config);
        QFETCH(int, bits);
        QFETCH(int, channel);
        QFETCH(int, freq);
        QFETCH(int, id3);
        QFETCH(int, files);
        QFETCH(int, stop);
        if (config.isEmpty()) {
            g_lameBits = short(bits);
            g_lameChannel = short(channel);
            g_freq = short(freq);
            g_id3Version = short(id3);
            g_filesAtOnce = short(files);
            g_stopOnError = short(stop);
        } else {
            WriteFile(QString::fromStdString(ConfigFilePath()), config);
            // LoadSettings is expected to return 1 on success.
            QCOMPARE(LoadSettings(), 1);
        }
        // Keeps a value in [0, count) and otherwise gives the default; for the channel list of 3
        // entries, 2 stays 2 while 3 and -1 become DEFAULT_LAME_CHANNEL.
        auto expected = [](int value, int count, int def) {
            return value >= 0 && value < count ? value : def;
        };
        Shown s;
        QCOMPARE(s.List(IDC_BITRATE)->currentIndex(),
                 expected(bits, BITRATE_COUNT, DEFAULT_LAME_BITS));
        QCOMPARE(s.List(IDC_CHANNEL)->currentIndex(), expected(channel, 3, DEFAULT_LAME_CHANNEL));
        QCOMPARE(s.List(IDC_FREQ)->currentIndex(), expected(freq, FREQ_COUNT, DEFAULT_FREQ));
        // Only versions 3 and 4 are valid and map to indexes 0 and 1; anything else shows index 0.
        const bool id3Valid = id3 == 3 || id3 == 4;
        QCOMPARE(s.List(IDC_ID3_VERSION)->currentIndex(), id3Valid ? id3 - 3 : 0);
        const int filesExpected = expected(files, MAX_FILES_AT_ONCE + 1, DEFAULT_FILES_AT_ONCE);
        QCOMPARE(s.List(IDC_FILES_AT_ONCE)->currentIndex(), filesExpected);
        // Config.ini's loader takes a StopOnError other than 0 and 1 as the default.
        const bool stopExpected = config.isEmpty() ? stop != 0 : stop == 1;
        QCOMPARE(s.StopOnError()->isChecked(), stopExpected);
        // OK writes back what the lists show, so an out-of-range value is replaced by its default.
        s.Click(1);
        QCOMPARE(g_lameBits, short(expected(bits, BITRATE_COUNT, DEFAULT_LAME_BITS)));
        QCOMPARE(g_lameChannel, short(expected(channel, 3, DEFAULT_LAME_CHANNEL)));
        QCOMPARE(g_freq, short(expected(freq, FREQ_COUNT, DEFAULT_FREQ)));
        QCOMPARE(g_id3Version, short(id3Valid ? id3 : DEFAULT_ID3_VERSION));
        QCOMPARE(g_filesAtOnce, short(filesExpected));
        QCOMPARE(g_stopOnError, short(stopExpected ? 1 : 0));
    }

    // Reset asks first; Yes deletes Config.ini and shows the defaults at once, and Cancel
    // does not bring the old values back.
    void Reset_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("No keeps everything") << false;
        QTest::newRow("Yes resets") << true;
    }
    void Reset() {
        QFETCH(bool, yes);
        const QString config = QString::fromStdString(ConfigFilePath());
        g_outputFolder = (m_out.path() + QStringLiteral("/mine/")).toStdString();
        // The file sets every option to a non-default value so that Reset with Yes has something
        // visible to undo.
        WriteFile(config, QByteArray("[OUTPUT]\nDesDir=") +
                              QByteArray::fromStdString(g_outputFolder) +
                              "\n[MP3]\nLameBits=3\nLameChannel=2\nFreq=7\nId3Version=4\n"
                              "[CONVERT]\nFilesAtOnce=2\nStopOnError=1\n");
        QCOMPARE(LoadSettings(), 1);
        QCOMPARE(g_id3Version, short(4));
        QCOMPARE(g_filesAtOnce, short(2));
        QCOMPARE(g_stopOnError, short(1));
        const Values before = Current();
        Shown s;
        // An unsaved edit in the dialog: No must keep it, Yes must replace it with the default.
        s.List(IDC_BITRATE)->setCurrentIndex(5);
        SeenBox seen;
        // The answer object stays alive until the end of the test, so the confirmation box is
        // answered when Reset opens it.
        auto answer = AnswerBox(&seen, yes ? QMessageBox::Yes : QMessageBox::No);
        s.Click(IDC_RESET);
        QVERIFY(seen.seen);
        QCOMPARE(seen.text, QStringLiteral("Reset ALL Options, Are You Sure?"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(s.dlg.isVisible());
        if (!yes) {
            // No keeps Config.ini, the globals, the edited index 5 and the loaded values, and
            // never calls the hook.
            QVERIFY(QFile::exists(config));
            QCOMPARE(Current(), before);
            QCOMPARE(s.List(IDC_BITRATE)->currentIndex(), 5);
            QCOMPARE(s.List(IDC_ID3_VERSION)->currentIndex(), 1);
            QCOMPARE(s.List(IDC_FILES_AT_ONCE)->currentIndex(), 2);
            QVERIFY(s.StopOnError()->isChecked());
            QCOMPARE(s.encoderInfoUpdates, 0);
            return;
        }
        // Yes deletes Config.ini and puts the defaults into the globals at once, before OK or
        // Cancel; output type 2 is part of those defaults.
        QVERIFY(!QFile::exists(config));
        const Values defaults{
            DefaultOutputFolder(), DEFAULT_LAME_BITS,     DEFAULT_LAME_CHANNEL, DEFAULT_FREQ, 2,
            DEFAULT_ID3_VERSION,   DEFAULT_FILES_AT_ONCE, DEFAULT_STOP_ON_ERROR};
        QCOMPARE(Current(), defaults);
        QCOMPARE(s.encoderInfoUpdates, 1);
        // The field and every list show the defaults immediately.
        QCOMPARE(s.Folder()->text(), QString::fromStdString(DefaultOutputFolder()));
        QCOMPARE(s.List(IDC_BITRATE)->currentIndex(), int(DEFAULT_LAME_BITS));
        QCOMPARE(s.List(IDC_CHANNEL)->currentIndex(), int(DEFAULT_LAME_CHANNEL));
        QCOMPARE(s.List(IDC_FREQ)->currentIndex(), int(DEFAULT_FREQ));
        QCOMPARE(s.List(IDC_ID3_VERSION)->currentIndex(), 0);
        // The unchanged counts show the lists were not filled a second time with doubled entries.
        QCOMPARE(s.List(IDC_ID3_VERSION)->count(), 2);
        QCOMPARE(s.List(IDC_FILES_AT_ONCE)->currentIndex(), int(DEFAULT_FILES_AT_ONCE));
        QCOMPARE(s.List(IDC_FILES_AT_ONCE)->count(), MAX_FILES_AT_ONCE + 1);
        QVERIFY(!s.StopOnError()->isChecked());
        QCOMPARE(s.List(IDC_FREQ)->count(), FREQ_COUNT);
        QCOMPARE(s.List(IDC_BITRATE)->count(), BITRATE_COUNT);
        // Cancel after a Reset with Yes cannot undo it: the defaults stay and no Config.ini is
        // written.
        s.Click(2);
        QCOMPARE(Current(), defaults);
        QVERIFY(!QFile::exists(config));
    }

    // Something that is no plain file in Config.ini's place cannot be deleted: the defaults
    // are in force all the same.
    void ResetWhenTheFileCannotGo() {
        const QString config = QString::fromStdString(ConfigFilePath());
        // A non-empty directory named Config.ini cannot be removed as a file, so deleting it
        // fails.
        QVERIFY(QDir().mkpath(config + QStringLiteral("/inside")));
        g_lameBits = 2;
        Shown s;
        SeenBox seen;
        auto answer = AnswerBox(&seen, QMessageBox::Yes);
        s.Click(IDC_RESET);
        QVERIFY(seen.seen);
        // The defaults still reach both the globals and the dialog despite the failed delete.
        QCOMPARE(g_lameBits, DEFAULT_LAME_BITS);
        QCOMPARE(s.List(IDC_BITRATE)->currentIndex(), int(DEFAULT_LAME_BITS));
        s.Click(2);
        // Removes the directory so the next test's init can delete and write Config.ini as a file
        // again.
        QVERIFY(QDir(config).removeRecursively());
    }
};

QUILLON_GUI_TEST(OptionDlgTest);

#include "OptionDlgTest.moc"
