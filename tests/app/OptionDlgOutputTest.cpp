// The options dialog's output files rows: the folder tree, the name pattern with its preview,
// and what to do with an MP3 that exists; they open, store, cancel and reset as the other rows.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/OptionDlg.h"
#include "app/core/Settings.h"
#include "controls/ModalDriver.h"
#include "tests/fixtures/GuiTestMain.h"
#include "tests/fixtures/OggFixtures.h"

namespace {

// The three output settings in one value, so a test can compare all of them with one QCOMPARE
// through the defaulted ==.
struct Output {
    short keepFolders;
    std::string pattern;
    short ifExists;
    bool operator==(const Output&) const = default;
};

// Reads the globals the dialog loads from and stores into, in the field order of Output.
Output Current() {
    return {g_keepFolders, g_namePattern, g_ifExists};
}

// Strips each mnemonic marker the way the label shows it: "&Keep" becomes "Keep", while in "&&"
// only the last ampersand goes, leaving one "&".
QString VisibleText(const QLabel* label) {
    QString text = label->text();
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// Truncates, so a Config.ini left by an earlier row never mixes with this row's text; QVERIFY
// returns from this void helper at once if the open fails.
void WriteFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

}  // namespace

// Each slot drives a real, shown COption and checks the globals it writes; init() puts every
// setting back at its default first.
class OptionDlgOutputTest : public QObject {
    Q_OBJECT

private:
    // Config.ini goes here, never into the user's own folder.
    QTemporaryDir m_config;
    QTemporaryDir m_files;

    // Opens the dialog on construction and gives short access to this test's controls; the preview
    // file and tree root must be set before show() so the preview is built from them.
    struct Shown {
        COption dlg;
        explicit Shown(const std::string& source = {}, const std::string& root = {}) {
            dlg.m_previewSource = source;
            dlg.m_previewRoot = root;
            // Set to a no-op so the test does not depend on whatever this hook would normally do.
            dlg.m_updateEncoderInfo = [] {};
            dlg.show();
        }
        // Click(1) is how these tests press OK and Click(2) how they press Cancel, as
        // OkStoresCancelKeeps shows.
        QCheckBox* Keep() { return dlg.ControlAs<QCheckBox>(IDC_KEEP_FOLDERS); }
        QLineEdit* Pattern() { return dlg.ControlAs<QLineEdit>(IDC_NAME_PATTERN); }
        QComboBox* IfExists() { return dlg.ControlAs<QComboBox>(IDC_IF_EXISTS); }
        QString Preview() { return dlg.ControlAs<QLabel>(IDC_NAME_PREVIEW)->text(); }
        void Click(int id) { dlg.ControlAs<QPushButton>(id)->click(); }
    };

    // Writes a short mono Ogg (800 frames at 8000 Hz, a tenth of a second) at lib/Rock/b/Song.ogg,
    // so that with lib as the root the kept tree is Rock/b; the slash in the artist, the question
    // mark in the title and the "7/10" track number exercise how the preview cleans names.
    std::string Tagged() {
        const std::string path =
            (m_files.path() + QStringLiteral("/lib/Rock/b/Song.ogg")).toStdString();
        QDir().mkpath(m_files.path() + QStringLiteral("/lib/Rock/b"));
        fixtures::OggStream stream;
        stream.rate = 8000;
        stream.channels = 1;
        stream.frames = 800;
        stream.comments = {{"ARTIST", "AC/DC"},
                           {"ALBUM", "Live"},
                           {"TITLE", "Jailbreak?"},
                           {"TRACKNUMBER", "7/10"}};
        fixtures::WriteOgg(path, stream);
        return path;
    }

private Q_SLOTS:
    // Every later Config.ini read or write lands in the temporary folder.
    void initTestCase() {
        QVERIFY(m_config.isValid());
        g_configFolder = m_config.path().toStdString();
    }
    void init() {
        // Deleting the file as well as resetting the globals means a LoadSettings in a test sees
        // only what that test wrote.
        QFile::remove(QString::fromStdString(ConfigFilePath()));
        ResetSettings();
    }

    void InitialisationShowsTheSettings() {
        g_keepFolders = 1;
        g_namePattern = "{artist} - {title}";
        g_ifExists = IF_EXISTS_SKIP;
        Shown s;
        QVERIFY(s.Keep()->isChecked());
        QCOMPARE(s.Keep()->text(), QStringLiteral("&Keep the folder structure"));
        QCOMPARE(s.Pattern()->text(), QStringLiteral("{artist} - {title}"));
        QCOMPARE(s.IfExists()->count(), 2);
        QCOMPARE(s.IfExists()->itemText(0),
                 QStringLiteral(" Write a new file with a numbered name"));
        QCOMPARE(s.IfExists()->itemText(1), QStringLiteral(" Skip the file"));
        QCOMPARE(s.IfExists()->currentIndex(), 1);
        QCOMPARE(VisibleText(s.dlg.ControlAs<QLabel>(IDC_NAME_PATTERN_LABEL)),
                 QStringLiteral("File names:"));
        QCOMPARE(VisibleText(s.dlg.ControlAs<QLabel>(IDC_IF_EXISTS_LABEL)),
                 QStringLiteral("If the MP3 exists:"));
        QCOMPARE(s.dlg.ControlAs<QLabel>(IDC_NAME_PATTERN_LABEL)->buddy(), s.Pattern());
        QCOMPARE(s.dlg.ControlAs<QLabel>(IDC_IF_EXISTS_LABEL)->buddy(), s.IfExists());
        QCOMPARE(s.Preview(),
                 QStringLiteral("Preview: select a file in the list to see its name."));
    }

    // Each row's mnemonic reaches it.
    void Mnemonics() {
        // Alt shortcuts only reach the active window, so the test waits for activation first.
        Shown s;
        QVERIFY(QTest::qWaitForWindowActive(&s.dlg));
        QTest::keyClick(&s.dlg, Qt::Key_N, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), s.Pattern());
        QTest::keyClick(&s.dlg, Qt::Key_E, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), s.IfExists());
        QVERIFY(!s.Keep()->isChecked());
        QTest::keyClick(&s.dlg, Qt::Key_K, Qt::AltModifier);
        // The checkbox's mnemonic toggles it rather than just focusing it; QTRY_VERIFY polls until
        // the toggle has been processed.
        QTRY_VERIFY(s.Keep()->isChecked());
    }

    // OK stores the rows; Cancel, Escape and the close box leave them as they were.
    void OkStoresCancelKeeps_data() {
        // how: 0 = OK, 1 = Cancel, 2 = Escape, 3 = the close box.
        QTest::addColumn<int>("how");
        QTest::newRow("OK") << 0;
        QTest::newRow("Cancel") << 1;
        QTest::newRow("Escape") << 2;
        QTest::newRow("close box") << 3;
    }
    void OkStoresCancelKeeps() {
        QFETCH(int, how);
        const Output before = Current();
        Shown s;
        // Every row is changed from its default, so any one of them leaking through Cancel would
        // show up.
        s.Keep()->click();
        s.Pattern()->setText(QStringLiteral("{album}/{track} {title}"));
        s.IfExists()->setCurrentIndex(1);
        if (how == 0)
            s.Click(1);
        else if (how == 1)
            s.Click(2);
        else if (how == 2)
            QTest::keyClick(&s.dlg, Qt::Key_Escape);
        else
            s.dlg.close();
        QVERIFY(!s.dlg.isVisible());
        if (how == 0)
            QCOMPARE(Current(), (Output{1, "{album}/{track} {title}", IF_EXISTS_SKIP}));
        else
            QCOMPARE(Current(), before);
    }

    // A pattern that cannot be used is said under the field as it is typed, and refused at OK
    // with the same words; nothing is stored.
    void UnusablePatternRefused() {
        // The rejected OK must leave the globals at the defaults init() set: {0, "",
        // IF_EXISTS_NUMBER}.
        Shown s;
        s.Keep()->click();
        s.Pattern()->setText(QStringLiteral("{artist}/{year}"));
        const QString problem =
            QStringLiteral("The name pattern uses {year}, which is not a field.");
        QCOMPARE(s.Preview(), problem);
        SeenBox seen;
        // Answers the refusal box with OK, recording its text and icon in seen so the test can
        // compare them with the preview line.
        auto answer = AnswerBox(&seen, QMessageBox::Ok);
        s.Click(1);
        QVERIFY(seen.seen);
        QCOMPARE(seen.text, problem);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QVERIFY(s.dlg.isVisible());
        QCOMPARE(Current(), (Output{0, "", IF_EXISTS_NUMBER}));
        // {date} is a field, so the same OK now closes the dialog and stores all three rows.
        s.Pattern()->setText(QStringLiteral("{artist}/{date}"));
        s.Click(1);
        QVERIFY(!s.dlg.isVisible());
        QCOMPARE(Current(), (Output{1, "{artist}/{date}", IF_EXISTS_NUMBER}));
    }

    // The preview follows the pattern and the tree as they change, for the file it was given.
    void PreviewForTheFirstSelectedFile() {
        const std::string source = Tagged();
        const std::string root = (m_files.path() + QStringLiteral("/lib")).toStdString();
        Shown s(source, root);
        // With an empty pattern the preview is the source's own base name with .mp3.
        QCOMPARE(s.Preview(), QStringLiteral("Preview: Song.mp3"));
        s.Pattern()->setText(QStringLiteral("{artist}/{album}/{track} {title}"));
        // Worked through: "AC/DC" becomes AC_DC, "7/10" becomes 07 and "Jailbreak?" becomes
        // Jailbreak_.
        QCOMPARE(s.Preview(), QStringLiteral("Preview: AC_DC/Live/07 Jailbreak_.mp3"));
        s.Keep()->click();
        QCOMPARE(s.Preview(), QStringLiteral("Preview: Rock/b/AC_DC/Live/07 Jailbreak_.mp3"));
        // A field the file lacks: its own name.
        s.Pattern()->setText(QStringLiteral("{genre}/{title}"));
        QCOMPARE(s.Preview(), QStringLiteral("Preview: Rock/b/Song.mp3"));
        // A file added on its own has no tree to keep.
        Shown alone(source, {});
        alone.Keep()->click();
        QCOMPARE(alone.Preview(), QStringLiteral("Preview: Song.mp3"));
    }

    // Values out of range in Config.ini open at the defaults, and OK stores those.
    void OutOfRangeValues_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("ifExists");
        QTest::addColumn<QString>("pattern");
        // KeepFolders and IfExists of 2 and a pattern naming an unknown field all open as
        // defaults.
        QTest::newRow("above") << QByteArray(
                                      "[OUTPUT]\nKeepFolders=2\nIfExists=2\nNamePattern={nope}\n")
                               << false << 0 << QString();
        // -1 is below both ranges, and "{title" has no closing brace, so the pattern is dropped
        // too.
        QTest::newRow("below") << QByteArray(
                                      "[OUTPUT]\nKeepFolders=-1\nIfExists=-1\nNamePattern={title\n")
                               << false << 0 << QString();
        // The quotes in the file keep the leading and trailing blanks of the pattern.
        QTest::newRow("in range")
            << QByteArray("[OUTPUT]\nKeepFolders=1\nIfExists=1\nNamePattern=\" {title} \"\n")
            << true << 1 << QStringLiteral(" {title} ");
    }
    void OutOfRangeValues() {
        QFETCH(QByteArray, config);
        QFETCH(bool, keep);
        QFETCH(int, ifExists);
        QFETCH(QString, pattern);
        WriteFile(QString::fromStdString(ConfigFilePath()), config);
        QCOMPARE(LoadSettings(), 1);
        Shown s;
        QCOMPARE(s.Keep()->isChecked(), keep);
        QCOMPARE(s.IfExists()->currentIndex(), ifExists);
        QCOMPARE(s.Pattern()->text(), pattern);
        s.Click(1);
        // OK writes back what the dialog showed, so out-of-range values are replaced by the
        // defaults.
        QCOMPARE(Current(), (Output{short(keep), pattern.toStdString(), short(ifExists)}));
        // Saved and loaded again, the pattern comes back whole, blanks and all.
        QCOMPARE(SaveSettings(), 1);
        ResetSettings();
        QCOMPARE(LoadSettings(), 1);
        QCOMPARE(Current(), (Output{short(keep), pattern.toStdString(), short(ifExists)}));
    }

    // Reset shows the defaults at once; Cancel afterwards does not bring the old ones back.
    void Reset() {
        g_keepFolders = 1;
        g_namePattern = "{title}";
        g_ifExists = IF_EXISTS_SKIP;
        // Saving first puts non-default values into Config.ini, so the check after Cancel shows
        // that Cancel does not reload them.
        QVERIFY(SaveSettings());
        Shown s;
        SeenBox seen;
        auto answer = AnswerBox(&seen, QMessageBox::Yes);
        s.Click(IDC_RESET);
        QVERIFY(seen.seen);
        // Reset has already changed the globals before OK or Cancel, which is why Cancel at the
        // end finds the defaults.
        QCOMPARE(Current(), (Output{0, "", IF_EXISTS_NUMBER}));
        QVERIFY(!s.Keep()->isChecked());
        QCOMPARE(s.Pattern()->text(), QString());
        QCOMPARE(s.IfExists()->currentIndex(), 0);
        QCOMPARE(s.IfExists()->count(), 2);
        s.Click(2);
        QCOMPARE(Current(), (Output{0, "", IF_EXISTS_NUMBER}));
    }
};

QUILLON_GUI_TEST(OptionDlgOutputTest);

#include "OptionDlgOutputTest.moc"
