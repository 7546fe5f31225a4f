// The options dialog's encoder rows: bit rate mode, the bit rate row whose entries follow the
// mode, encoder quality and filters; at open, OK, Cancel, Reset and with values out of range.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/KestoDlg.h"
#include "app/OptionDlg.h"
#include "app/core/Settings.h"
#include "controls/ModalDriver.h"
#include "tests/fixtures/GuiTestMain.h"

namespace {

// The defaulted == compares all five fields, so one QCOMPARE against a Rows value checks the whole
// encoder state at once.
struct Rows {
    short mode, lameBits, vbrQuality, lameQuality, filters;
    bool operator==(const Rows&) const = default;
};

// Reads the five globals in Rows order. The slots call it after OK, Cancel or Reset to see what
// the dialog stored.
Rows CurrentRows() {
    return {g_bitrateMode, g_lameBits, g_vbrQuality, g_lameQuality, g_filters};
}

// Writes each global before a Shown is built, so the dialog opens with these values.
void SetRows(const Rows& rows) {
    g_bitrateMode = rows.mode;
    g_lameBits = rows.lameBits;
    g_vbrQuality = rows.vbrQuality;
    g_lameQuality = rows.lameQuality;
    g_filters = rows.filters;
}

// The state Reset must bring back. It is checked right after the click and again after Cancel.
const Rows DEFAULT_ROWS{DEFAULT_BITRATE_MODE, DEFAULT_LAME_BITS, DEFAULT_VBR_QUALITY_SETTING,
                        DEFAULT_LAME_QUALITY, DEFAULT_FILTERS};

// Returns the item texts in list order, so a comparison checks both the wording and the position
// of each entry, and the positions are the indexes the slots compare with the settings.
QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries << list->itemText(i);
    }
    return entries;
}

// Drops mnemonic ampersands so labels compare by what is drawn. For example "&Mode:" becomes
// "Mode:", and "&&" keeps one '&' because only its second '&' is not followed by another.
QString VisibleText(const QLabel* label) {
    QString text = label->text();
    return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// Ten entries, V0 at index 0 through V9 at index 9, so in variable mode the bit rate row's index
// is the vbr quality value itself.
const QStringList VBR_ENTRIES = {QStringLiteral(" V0, about 245 kbit/s"),
                                 QStringLiteral(" V1, about 225 kbit/s"),
                                 QStringLiteral(" V2, about 190 kbit/s (Recommended)"),
                                 QStringLiteral(" V3, about 175 kbit/s"),
                                 QStringLiteral(" V4, about 165 kbit/s"),
                                 QStringLiteral(" V5, about 130 kbit/s"),
                                 QStringLiteral(" V6, about 115 kbit/s"),
                                 QStringLiteral(" V7, about 100 kbit/s"),
                                 QStringLiteral(" V8, about 85 kbit/s"),
                                 QStringLiteral(" V9, about 65 kbit/s")};

}  // namespace

// Each slot opens its own dialog. init wipes Config.ini and the globals before every slot, so no
// slot sees another's choices.
class EncoderRowsTest : public QObject {
    Q_OBJECT

private:
    // Holds Config.ini for the whole run. QTemporaryDir removes the folder when the test object is
    // destroyed.
    QTemporaryDir m_config;

    // Opens the dialog on construction and counts calls to its encoder-info hook. The lambda
    // captures this, so the count belongs to the Shown that built the dialog, and the object must
    // stay where it was made.
    struct Shown {
        COption dlg;
        int encoderInfoUpdates = 0;
        Shown() {
            dlg.m_updateEncoderInfo = [this] { ++encoderInfoUpdates; };
            dlg.show();
        }
        // Finds a control by its dialog id. In the slots below, Click(1) acts as OK and Click(2)
        // as Cancel.
        QComboBox* List(int id) { return dlg.ControlAs<QComboBox>(id); }
        void Click(int id) { dlg.ControlAs<QPushButton>(id)->click(); }
    };

private Q_SLOTS:
    // Points the settings at the temporary folder before any slot runs, so saves and Reset's file
    // removal stay inside it.
    void initTestCase() {
        QVERIFY(m_config.isValid());
        g_configFolder = m_config.path().toStdString();
    }
    // A slot therefore starts from the defaults unless it writes Config.ini or sets the globals
    // itself.
    void init() {
        QFile::remove(QString::fromStdString(ConfigFilePath()));
        ResetSettings();
    }

    void RowsAndTheirEntries() {
        Shown s;
        QCOMPARE(VisibleText(s.dlg.ControlAs<QLabel>(IDC_MODE_LABEL)), QStringLiteral("Mode:"));
        QCOMPARE(VisibleText(s.dlg.ControlAs<QLabel>(IDC_QUALITY_LABEL)),
                 QStringLiteral("Encoder Quality:"));
        QCOMPARE(VisibleText(s.dlg.ControlAs<QLabel>(IDC_FILTERS_LABEL)),
                 QStringLiteral("Filters:"));
        // Each label's buddy is its list, so the label's mnemonic moves focus to that list.
        QCOMPARE(s.dlg.ControlAs<QLabel>(IDC_MODE_LABEL)->buddy(), s.List(IDC_MODE));
        QCOMPARE(s.dlg.ControlAs<QLabel>(IDC_QUALITY_LABEL)->buddy(), s.List(IDC_QUALITY));
        QCOMPARE(s.dlg.ControlAs<QLabel>(IDC_FILTERS_LABEL)->buddy(), s.List(IDC_FILTERS));
        QCOMPARE(Entries(s.List(IDC_MODE)),
                 (QStringList{QStringLiteral(" Constant (CBR)"), QStringLiteral(" Variable (VBR)"),
                              QStringLiteral(" Average (ABR)")}));
        QCOMPARE(Entries(s.List(IDC_QUALITY)),
                 (QStringList{QStringLiteral(" Fast"), QStringLiteral(" Standard (Slower)"),
                              QStringLiteral(" Best (Slowest)")}));
        QCOMPARE(Entries(s.List(IDC_FILTERS)),
                 (QStringList{QStringLiteral(" Speech Band (100 Hz to 7 kHz)"),
                              QStringLiteral(" Full Band (No Filter)")}));
        // The dialog opens in constant mode with the kbit/s list. Mode index 1 swaps in the ten
        // VBR entries, and index 2 restores the kbit/s list, where entry 12 reads 160.
        QCOMPARE(s.List(IDC_BITRATE)->count(), BITRATE_COUNT);
        s.List(IDC_MODE)->setCurrentIndex(1);
        QCOMPARE(Entries(s.List(IDC_BITRATE)), VBR_ENTRIES);
        s.List(IDC_MODE)->setCurrentIndex(2);
        QCOMPARE(s.List(IDC_BITRATE)->count(), BITRATE_COUNT);
        QCOMPARE(s.List(IDC_BITRATE)->itemText(12), QStringLiteral(" 160 kbits per second"));

        // Tab goes down the rows as they are shown.
        s.List(IDC_CHANNEL)->setFocus();
        // Focus changes from the key clicks only register once the window is active, so the slot
        // waits for that before pressing Tab.
        QVERIFY(QTest::qWaitForWindowActive(&s.dlg));
        for (int id : {IDC_MODE, IDC_BITRATE, IDC_QUALITY, IDC_FILTERS}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), s.List(id));
        }
    }

    // Each row opens at its setting; the bit rate row shows the kind of entry the mode takes.
    void OpenShowsTheSettings_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("lameBits");
        QTest::addColumn<int>("vbrQuality");
        QTest::addColumn<int>("lameQuality");
        QTest::addColumn<int>("filters");
        QTest::addColumn<int>("bitrateRow");  // the bit rate row's selection
        QTest::addColumn<int>("qualityRow");
        // The quality row maps lameQuality 9 to row 0 (Fast), 5 to row 1 (Standard) and 2 to row 2
        // (Best). In variable mode the bit rate row shows vbrQuality, so the V9 case selects 9.
        // Otherwise it shows lameBits, for example 12 for average 160.
        QTest::newRow("defaults") << 0 << 11 << 2 << 9 << 0 << 11 << 0;
        QTest::newRow("variable V0, best, full band") << 1 << 11 << 0 << 2 << 1 << 0 << 2;
        QTest::newRow("variable V9, standard") << 1 << 3 << 9 << 5 << 0 << 9 << 1;
        QTest::newRow("average 160") << 2 << 12 << 4 << 9 << 1 << 12 << 0;
    }
    void OpenShowsTheSettings() {
        QFETCH(int, mode);
        QFETCH(int, lameBits);
        QFETCH(int, vbrQuality);
        QFETCH(int, lameQuality);
        QFETCH(int, filters);
        QFETCH(int, bitrateRow);
        QFETCH(int, qualityRow);
        const Rows rows{short(mode), short(lameBits), short(vbrQuality), short(lameQuality),
                        short(filters)};
        SetRows(rows);
        Shown s;
        QCOMPARE(s.List(IDC_MODE)->currentIndex(), mode);
        // Variable mode fills the row with the ten V entries, and the other modes fill it with
        // BITRATE_COUNT kbit/s entries.
        QCOMPARE(s.List(IDC_BITRATE)->count(), mode == 1 ? 10 : BITRATE_COUNT);
        QCOMPARE(s.List(IDC_BITRATE)->currentIndex(), bitrateRow);
        QCOMPARE(s.List(IDC_QUALITY)->currentIndex(), qualityRow);
        QCOMPARE(s.List(IDC_FILTERS)->currentIndex(), filters);
        // OK without a change stores what was there.
        s.Click(1);
        // lameBits comes back unchanged even in variable mode, where the row never showed it, for
        // example 3 in the V9 case.
        QCOMPARE(CurrentRows(), rows);
    }

    // The bit rate row keeps a choice of each kind while the mode changes, and OK stores both.
    void ModeChangesKeepEachChoice() {
        g_lameBits = 12;  // 160 kbit/s
        Shown s;
        // The row shows the default VBR quality because init reset it. The 12 chosen for the other
        // modes is held aside, not lost.
        s.List(IDC_MODE)->setCurrentIndex(1);
        QCOMPARE(s.List(IDC_BITRATE)->currentIndex(), int(DEFAULT_VBR_QUALITY_SETTING));
        // Picks V5 so the later switch back to variable can be checked against it.
        s.List(IDC_BITRATE)->setCurrentIndex(5);
        s.List(IDC_MODE)->setCurrentIndex(2);
        QCOMPARE(s.List(IDC_BITRATE)->currentIndex(), 12);
        s.List(IDC_BITRATE)->setCurrentIndex(13);
        s.List(IDC_MODE)->setCurrentIndex(0);  // constant and average share the row
        QCOMPARE(s.List(IDC_BITRATE)->currentIndex(), 13);
        s.List(IDC_MODE)->setCurrentIndex(1);
        // Returning to variable restores the V5 chosen earlier rather than the default.
        QCOMPARE(s.List(IDC_BITRATE)->currentIndex(), 5);
        s.List(IDC_QUALITY)->setCurrentIndex(1);
        s.List(IDC_FILTERS)->setCurrentIndex(1);
        s.Click(1);
        // The stored values trace back as follows: mode 1 from the last switch, 13 from the row
        // shared by constant and average, V5, quality row 1 stored as 5, and full band.
        QCOMPARE(CurrentRows(), (Rows{1, 13, 5, 5, 1}));
    }

    // Every row changes, including a mode switch that refills the bit rate list, yet Cancel leaves
    // all five globals as they were.
    void CancelKeepsTheSettings() {
        const Rows before{2, 7, 3, 5, 0};
        SetRows(before);
        Shown s;
        s.List(IDC_MODE)->setCurrentIndex(1);
        s.List(IDC_BITRATE)->setCurrentIndex(0);
        s.List(IDC_QUALITY)->setCurrentIndex(2);
        s.List(IDC_FILTERS)->setCurrentIndex(1);
        s.Click(2);
        QCOMPARE(CurrentRows(), before);
    }

    // Reset removes Config.ini, restores the defaults at once and refills the lists. The defaults
    // survive the later Cancel, so leaving the dialog does not undo Reset.
    void ResetRestoresTheDefaults() {
        const QString config = QString::fromStdString(ConfigFilePath());
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[MP3]\nLameBits=14\nMode=1\nVbrQuality=0\nQuality=2\nFilters=1\n");
        file.close();
        QCOMPARE(LoadSettings(), 1);
        QCOMPARE(CurrentRows(), (Rows{1, 14, 0, 2, 1}));
        Shown s;
        // The loaded Mode=1 opens the dialog in variable mode, so Reset must also swap the bit
        // rate row back to the kbit/s list.
        QCOMPARE(s.List(IDC_BITRATE)->count(), 10);
        SeenBox seen;
        // Answers the confirmation box with Yes, and seen records that a box was shown.
        auto answer = AnswerBox(&seen, QMessageBox::Yes);
        s.Click(IDC_RESET);
        QVERIFY(seen.seen);
        QVERIFY(!QFile::exists(config));
        QCOMPARE(CurrentRows(), DEFAULT_ROWS);
        // Reset calls the encoder-info hook exactly once.
        QCOMPARE(s.encoderInfoUpdates, 1);
        QCOMPARE(s.List(IDC_MODE)->currentIndex(), 0);
        QCOMPARE(s.List(IDC_BITRATE)->count(), BITRATE_COUNT);
        QCOMPARE(s.List(IDC_BITRATE)->currentIndex(), int(DEFAULT_LAME_BITS));
        QCOMPARE(s.List(IDC_QUALITY)->currentIndex(), 0);
        QCOMPARE(s.List(IDC_FILTERS)->currentIndex(), 0);
        // The counts are unchanged, so refilling the rows did not add their entries twice.
        QCOMPARE(s.List(IDC_MODE)->count(), 3);
        QCOMPARE(s.List(IDC_QUALITY)->count(), 3);
        QCOMPARE(s.List(IDC_FILTERS)->count(), 2);
        s.Click(2);
        QCOMPARE(CurrentRows(), DEFAULT_ROWS);
    }

    // A value out of range, from Config.ini or in the variables, opens at its default, and OK
    // stores the default.
    void OutOfRangeOpensAtTheDefault_data() {
        // The int columns are used only when config is empty. The rows that carry a config pass
        // zeros, which the body ignores.
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("vbrQuality");
        QTest::addColumn<int>("lameQuality");
        QTest::addColumn<int>("filters");
        QTest::newRow("Config.ini above the ranges")
            << QByteArray("[MP3]\nMode=3\nVbrQuality=10\nQuality=10\nFilters=2\n") << 0 << 0 << 0
            << 0;
        QTest::newRow("Config.ini below the ranges")
            << QByteArray("[MP3]\nMode=-1\nVbrQuality=-1\nQuality=-1\nFilters=-1\n") << 0 << 0 << 0
            << 0;
        // Mode=1, VbrQuality=9 and Filters=1 are in range and load as they are. Only Quality=7,
        // which is not 2, 5 or 9, falls back.
        QTest::newRow("Config.ini, a quality the dialog does not offer")
            << QByteArray("[MP3]\nMode=1\nVbrQuality=9\nQuality=7\nFilters=1\n") << 0 << 0 << 0
            << 0;
        // These values are set straight in the globals, bypassing LoadSettings, so only the dialog
        // can bring them back in range.
        QTest::newRow("variables out of range") << QByteArray() << 5 << 12 << 4 << 9;
    }
    void OutOfRangeOpensAtTheDefault() {
        QFETCH(QByteArray, config);
        QFETCH(int, mode);
        QFETCH(int, vbrQuality);
        QFETCH(int, lameQuality);
        QFETCH(int, filters);
        Rows expected = DEFAULT_ROWS;
        if (config.isEmpty()) {
            SetRows({short(mode), DEFAULT_LAME_BITS, short(vbrQuality), short(lameQuality),
                     short(filters)});
        } else {
            QFile file(QString::fromStdString(ConfigFilePath()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(config);
            file.close();
            QCOMPARE(LoadSettings(), 1);
            // Values in range load as they are; the others take their defaults.
            if (config.contains("Mode=1")) {
                expected.mode = 1;
                expected.vbrQuality = 9;
                expected.filters = 1;
            }
            QCOMPARE(CurrentRows(), expected);
        }
        Shown s;
        QCOMPARE(s.List(IDC_MODE)->currentIndex(), int(expected.mode));
        // No case sets lameBits, so outside variable mode the row shows its default.
        QCOMPARE(s.List(IDC_BITRATE)->currentIndex(),
                 expected.mode == 1 ? int(expected.vbrQuality) : int(DEFAULT_LAME_BITS));
        // Every case ends with the default quality, which sits at row 0.
        QCOMPARE(s.List(IDC_QUALITY)->currentIndex(), 0);
        QCOMPARE(s.List(IDC_FILTERS)->currentIndex(), int(expected.filters));
        s.Click(1);
        // OK stores what the rows show, so out-of-range globals are replaced by the defaults.
        QCOMPARE(CurrentRows(), expected);
    }

    // The status bar's summary names the mode, and the quality and the band when they are not
    // the defaults; with the defaults it reads as it always did.
    void SummaryNamesTheMode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("lameBits");
        QTest::addColumn<int>("vbrQuality");
        QTest::addColumn<int>("lameQuality");
        QTest::addColumn<int>("filters");
        QTest::addColumn<QString>("text");
        // lameBits 11 reads as 128 kbps and 12 as 160 kbps. Variable mode names the V level
        // instead of a rate.
        QTest::newRow("defaults")
            << 0 << 11 << 2 << 9 << 0
            << QStringLiteral("MP3:  CBR 128 kbps; Automatic Frequency; Automatic Channel;");
        QTest::newRow("variable V2")
            << 1 << 11 << 2 << 9 << 0
            << QStringLiteral("MP3:  VBR V2; Automatic Frequency; Automatic Channel;");
        QTest::newRow("average 160, best, full band")
            << 2 << 12 << 2 << 2 << 1
            << QStringLiteral(
                   "MP3:  ABR 160 kbps; Automatic Frequency; Automatic Channel; "
                   "Best Quality; Full Band;");
        QTest::newRow("variable V0, standard")
            << 1 << 11 << 0 << 5 << 0
            << QStringLiteral(
                   "MP3:  VBR V0; Automatic Frequency; Automatic Channel; "
                   "Standard Quality;");
        // vbrQuality 12 is out of range and reads as V2, the default.
        QTest::newRow("out of range")
            << 1 << 11 << 12 << 9 << 0
            << QStringLiteral("MP3:  VBR V2; Automatic Frequency; Automatic Channel;");
    }
    void SummaryNamesTheMode() {
        QFETCH(int, mode);
        QFETCH(int, lameBits);
        QFETCH(int, vbrQuality);
        QFETCH(int, lameQuality);
        QFETCH(int, filters);
        QFETCH(QString, text);
        // The first four arguments are the same in every case; only lameBits, the mode and the
        // three encoder settings vary.
        QCOMPARE(QString::fromStdString(
                     EncoderInfoText(2, lameBits, 0, 0, mode, vbrQuality, lameQuality, filters)),
                 text);
        // Only the defaults row qualifies. The shorter call must give the same text as the full
        // call.
        if (mode == 0 && lameQuality == 9 && filters == 0) {
            QCOMPARE(QString::fromStdString(EncoderInfoText(2, lameBits, 0, 0)), text);
        }
    }
};

QUILLON_GUI_TEST(EncoderRowsTest);

#include "EncoderRowsTest.moc"
