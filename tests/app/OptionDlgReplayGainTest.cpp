// The ReplayGain row of the options dialog: shown from the setting, stored at OK, kept by
// Cancel, put back by Reset, and a value no entry holds opens at the default. The values the
// window writes keep their decimal point under a user's locale that writes a comma.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/OptionDlg.h"
#include "app/core/Settings.h"
#include "controls/ModalDriver.h"
#include "engine/ReplayGain.h"
#include "tests/fixtures/GuiTestMain.h"

namespace {

class OptionDlgReplayGainTest : public QObject {
    Q_OBJECT

private:
    // Config.ini goes here, never into the user's own folder.
    QTemporaryDir m_config;

    // Opens the dialog on construction; Click(1) acts as OK and Click(2) as Cancel in these tests.
    struct Shown {
        COption dlg;
        Shown() { dlg.show(); }
        QComboBox* Row() { return dlg.ControlAs<QComboBox>(IDC_REPLAYGAIN); }
        void Click(int id) { dlg.ControlAs<QPushButton>(id)->click(); }
    };

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        g_configFolder = m_config.path().toStdString();
    }
    void init() {
        QFile::remove(QString::fromStdString(ConfigFilePath()));
        ResetSettings();
        // The output folder is pointed inside the temporary folder, away from any real one.
        g_outputFolder = (m_config.path() + QStringLiteral("/out/")).toStdString();
    }

    void RowShowsTheSettingAndItsLabelLeadsToIt() {
        g_replayGain = 2;
        Shown s;
        auto* label = s.dlg.ControlAs<QLabel>(IDC_REPLAYGAIN_LABEL);
        QCOMPARE(label->text(), QStringLiteral("Replay&Gain:"));
        QCOMPARE(label->buddy(), s.Row());
        QCOMPARE(s.Row()->count(), 3);
        QCOMPARE(s.Row()->itemText(0), QStringLiteral(" Off (Keep the Source's Values)"));
        QCOMPARE(s.Row()->itemText(1), QStringLiteral(" Track Values, Measured"));
        QCOMPARE(s.Row()->itemText(2), QStringLiteral(" Track and Album Values, Measured"));
        QCOMPARE(s.Row()->currentIndex(), 2);
        // The Alt shortcut is only delivered once the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&s.dlg));
        QTest::keyClick(&s.dlg, Qt::Key_G, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), s.Row());
    }

    // OK stores the choice, Cancel keeps the old one.
    void OkStoresCancelKeeps_data() {
        // before is the stored value, chosen the entry picked; ok says whether id 1 (OK) or id 2
        // (Cancel) closes the dialog.
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK off to album") << 0 << 2 << true;
        QTest::newRow("OK album to track") << 2 << 1 << true;
        QTest::newRow("OK track to off") << 1 << 0 << true;
        QTest::newRow("Cancel off to album") << 0 << 2 << false;
        QTest::newRow("Cancel track to off") << 1 << 0 << false;
    }
    void OkStoresCancelKeeps() {
        QFETCH(int, before);
        QFETCH(int, chosen);
        QFETCH(bool, ok);
        g_replayGain = short(before);
        Shown s;
        s.Row()->setCurrentIndex(chosen);
        s.Click(ok ? 1 : 2);
        QVERIFY(!s.dlg.isVisible());
        QCOMPARE(g_replayGain, short(ok ? chosen : before));
    }

    // A value no entry holds, from Config.ini or set directly, opens at Off and OK stores Off.
    void OutOfRangeOpensAtTheDefault_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("value");
        // For Config.ini rows value is what LoadSettings must leave in g_replayGain, so 3 and -1
        // are already turned into 0 on load; the "variable" rows set the global directly and test
        // the dialog's own check.
        QTest::newRow("3 in Config.ini") << QByteArray("[MP3]\nReplayGain=3\n") << 0;
        QTest::newRow("-1 in Config.ini") << QByteArray("[MP3]\nReplayGain=-1\n") << 0;
        QTest::newRow("2 in Config.ini") << QByteArray("[MP3]\nReplayGain=2\n") << 2;
        QTest::newRow("variable at 7") << QByteArray() << 7;
        QTest::newRow("variable at -3") << QByteArray() << -3;
    }
    void OutOfRangeOpensAtTheDefault() {
        QFETCH(QByteArray, config);
        QFETCH(int, value);
        if (config.isEmpty()) {
            g_replayGain = short(value);
        } else {
            QFile file(QString::fromStdString(ConfigFilePath()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(config);
            file.close();
            QCOMPARE(LoadSettings(), 1);
            QCOMPARE(g_replayGain, short(value));
        }
        // Worked through: 7 lies outside 0..MAX_REPLAYGAIN, so the row opens at
        // DEFAULT_REPLAYGAIN, which the data rows expect to be 0; 2 is inside and opens as 2.
        const int expected = value >= 0 && value <= MAX_REPLAYGAIN ? value : DEFAULT_REPLAYGAIN;
        Shown s;
        QCOMPARE(s.Row()->currentIndex(), expected);
        s.Click(1);
        QCOMPARE(g_replayGain, short(expected));
    }

    // The application applied the user's locale when it started; a German one writes "-6,48".
    // The locale is made for the test when the system has not got it (the locales package's
    // definitions, compiled into a folder of the test's own).
    void ValuesKeepTheirPointUnderAGermanLocale() {
        // Kept so the process locale can be restored for later tests.
        const std::string before = std::setlocale(LC_ALL, nullptr);
        QTemporaryDir locales;
        QVERIFY(locales.isValid());
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            const int made = QProcess::execute(
                QStringLiteral("localedef"),
                {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                 QStringLiteral("UTF-8"), locales.filePath(QStringLiteral("de_DE.UTF-8"))});
            // LOCPATH makes setlocale look in the folder localedef just wrote; it is unset at once
            // so later code is unaffected.
            qputenv("LOCPATH", locales.path().toLocal8Bit());
            const bool set = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
            qunsetenv("LOCPATH");
            if (!set)
                QSKIP(qPrintable(QStringLiteral("de_DE.UTF-8 cannot be made (localedef gave %1): "
                                                "install the locales package")
                                     .arg(made)));
        }
        char german[16];
        // snprintf follows the C locale, so this proves the German comma is really in force while
        // the text is built.
        std::snprintf(german, sizeof german, "%.2f", -6.48);
        const QString gain = QString::fromStdString(GainText(-6.484));
        const QString peak = QString::fromStdString(PeakText(0.988553));
        // All the text is built while the German locale is active; the locale is restored before
        // any QCOMPARE, because a failing check returns from the slot and would otherwise leave it
        // set.
        const std::vector<uint8_t> frames = RenderGainFrames({-6.484, 0.988553, 2.5, 1.25}, 3);
        std::setlocale(LC_ALL, before.c_str());
        QCOMPARE(QString::fromLatin1(german), QStringLiteral("-6,48"));  // the locale is in force
        QCOMPARE(gain, QStringLiteral("-6.48 dB"));
        QCOMPARE(peak, QStringLiteral("0.988553"));
        const QByteArray rendered(reinterpret_cast<const char*>(frames.data()),
                                  static_cast<int>(frames.size()));
        // Gains show two decimals and " dB", peaks six decimals; each must appear with a point.
        for (const char* value : {"-6.48 dB", "0.988553", "2.50 dB", "1.250000"})
            QVERIFY2(rendered.contains(value), value);
        // No comma may appear anywhere in the rendered bytes.
        QVERIFY(!rendered.contains(','));
    }

    void ResetPutsOffBack() {
        g_replayGain = 2;
        // The saved value 2 shows that Reset does not just reload Config.ini, and that Cancel
        // afterwards does not bring it back.
        QVERIFY(SaveSettings() == 1);
        Shown s;
        SeenBox seen;
        auto answer = AnswerBox(&seen, QMessageBox::Yes);
        s.Click(IDC_RESET);
        QVERIFY(seen.seen);
        // Reset has written the default to the global before the dialog closes; the Cancel click
        // below leaves it there.
        QCOMPARE(g_replayGain, DEFAULT_REPLAYGAIN);
        QCOMPARE(s.Row()->currentIndex(), int(DEFAULT_REPLAYGAIN));
        QCOMPARE(s.Row()->count(), 3);
        s.Click(2);
        QCOMPARE(g_replayGain, DEFAULT_REPLAYGAIN);
    }
};

}  // namespace

QUILLON_GUI_TEST(OptionDlgReplayGainTest);

#include "OptionDlgReplayGainTest.moc"
