/*
 * Runs the options dialog. OnInitDialog fills each drop-down list from a table of entries and
 * selects the index held in the matching settings variable. OnOK checks the folder and the name
 * pattern, then writes every selection back to those variables. Most lists store their index
 * directly, while the quality and ID3 lists map it through g_lameQualities and ID3_VERSIONS. The
 * bit rate row holds either bit rates or VBR qualities, so m_bitrateRowMode, m_lameBitsShown and
 * m_vbrQualityShown record what it shows and keep the choice of the kind not shown, and
 * OnModeChanged keeps them in step.
 */
#include "app/OptionDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

#include <iterator>
#include <memory>

#include "app/core/Settings.h"
#include "controls/FolderDialog.h"
#include "engine/EncoderChoice.h"

namespace {

// Index 0 is the automatic choice and each later entry one sampling rate; the list index itself is
// what g_freq stores.
const char* const FREQ_ENTRIES[FREQ_COUNT] = {
    " Automatic (Fastest & Optimal Way, Recommended)",
    "   8000 Hertz",
    " 11025 Hertz",
    " 12000 Hertz",
    " 16000 Hertz",
    " 22050 Hertz",
    " 24000 Hertz",
    " 32000 Hertz",
    " 44100 Hertz",
};

// The list index is stored as g_lameChannel, with 0 the automatic choice, so the order of these
// entries is part of the stored format.
const char* const CHANNEL_ENTRIES[] = {
    " Automatic (Fastest & Optimal Way, Recommended)",
    " Mono",
    " Stereo",
};

// Entry i stands for the ID3v2 major version ID3_VERSIONS[i].
const short ID3_VERSIONS[] = {3, 4};
const char* const ID3_ENTRIES[] = {
    " ID3v2.3 (Read by Most Players, Recommended)",
    " ID3v2.4 (UTF-8 Text)",
};

// Turns a stored ID3v2 major version into its list index. It returns -1 for a version the table
// lacks, which SelectEntry treats as out of range and replaces with its fallback.
int Id3Index(short version) {
    for (int i = 0; i < int(std::size(ID3_VERSIONS)); ++i) {
        if (ID3_VERSIONS[i] == version) {
            return i;
        }
    }
    return -1;
}

// The list index is stored as g_bitrateMode and compared with BITRATE_VARIABLE to decide which
// kind of entry the bit rate row offers.
const char* const MODE_ENTRIES[] = {
    " Constant (CBR)",
    " Variable (VBR)",
    " Average (ABR)",
};

// Entry i stands for the algorithm quality g_lameQualities[i].
const char* const QUALITY_ENTRIES[] = {
    " Fast",
    " Standard (Slower)",
    " Best (Slowest)",
};

// The list index is stored as g_filters.
const char* const FILTER_ENTRIES[] = {
    " Speech Band (100 Hz to 7 kHz)",
    " Full Band (No Filter)",
};

// Does the same search as Id3Index, over g_lameQualities, and returns -1 when the stored quality
// is none of them.
int QualityIndex(short quality) {
    for (int i = 0; i < int(std::size(g_lameQualities)); ++i) {
        if (g_lameQualities[i] == quality) {
            return i;
        }
    }
    return -1;
}

// Builds one entry of the bit rate row in variable mode. For quality q the text names Vq and the
// rate TypicalVbrKbps(q) returns, and only the default quality is marked as recommended.
QString VbrEntry(int quality) {
    QString entry =
        QStringLiteral(" V%1, about %2 kbit/s").arg(quality).arg(TypicalVbrKbps(quality));
    if (quality == DEFAULT_VBR_QUALITY) {
        entry += QStringLiteral(" (Recommended)");
    }
    return entry;
}

// Entry i is the ReplayGain setting's value i.
const char* const REPLAYGAIN_ENTRIES[] = {
    " Off (Keep the Source's Values)",
    " Track Values, Measured",
    " Track and Album Values, Measured",
};

// Entry i is the IfExists value i.
const char* const IF_EXISTS_ENTRIES[] = {
    " Write a new file with a numbered name",
    " Skip the file",
};

// Pads the rate to three characters so the figures line up, e.g. 64 becomes " 64" next to "128".
QString BitrateEntry(int kbps) {
    return QStringLiteral(" %1 kbits per second").arg(kbps, 3);
}

// A value outside the list shows the default, so OK never stores a value the list cannot hold.
void SelectEntry(QComboBox* list, int value, int fallback) {
    // With three entries, a stored 7 or -1 selects the fallback instead. This also covers the -1
    // that Id3Index and QualityIndex return.
    list->setCurrentIndex(value >= 0 && value < list->count() ? value : fallback);
}

// The selection to store; the default when nothing is selected.
short Selection(const QComboBox* list, short fallback) {
    const int index = list->currentIndex();
    return index >= 0 ? static_cast<short>(index) : fallback;
}

}  // namespace

// Each of these controls must exist in the IDD_OPTIONS layout, because the rest of the class uses
// the pointers without a null check.
COption::COption(QWidget* parent) : CDialog(IDD_OPTIONS, parent) {
    m_label1085 = ControlAs<QLabel>(IDC_ROW2_LABEL);
    m_label1086 = ControlAs<QLabel>(IDC_ROW3_LABEL);
    m_freq = ControlAs<QComboBox>(IDC_FREQ);
    m_channel = ControlAs<QComboBox>(IDC_CHANNEL);
    m_bitrate = ControlAs<QComboBox>(IDC_BITRATE);
    m_id3Version = ControlAs<QComboBox>(IDC_ID3_VERSION);
    m_filesAtOnce = ControlAs<QComboBox>(IDC_FILES_AT_ONCE);
    m_stopOnError = ControlAs<QCheckBox>(IDC_STOP_ON_ERROR);
    m_replayGain = ControlAs<QComboBox>(IDC_REPLAYGAIN);
    m_folder = ControlAs<QLineEdit>(IDC_OUTPUT_FOLDER);
    m_mode = ControlAs<QComboBox>(IDC_MODE);
    m_quality = ControlAs<QComboBox>(IDC_QUALITY);
    m_filters = ControlAs<QComboBox>(IDC_FILTERS);
    // The rows in the order they are shown, not the order they were added in.
    setTabOrder(m_channel, m_mode);
    setTabOrder(m_mode, m_bitrate);
    setTabOrder(m_bitrate, m_quality);
    setTabOrder(m_quality, m_filters);
    // Connected before the list has any entries. OnInitDialog blocks this signal while it refills
    // the mode list, so the user's choices are what reach OnModeChanged.
    connect(m_mode, &QComboBox::currentIndexChanged, this, &COption::OnModeChanged);
    m_keepFolders = ControlAs<QCheckBox>(IDC_KEEP_FOLDERS);
    m_namePattern = ControlAs<QLineEdit>(IDC_NAME_PATTERN);
    m_namePreview = ControlAs<QLabel>(IDC_NAME_PREVIEW);
    m_ifExists = ControlAs<QComboBox>(IDC_IF_EXISTS);
    // Plain text, so a file name that contains markup characters is shown as written.
    m_namePreview->setTextFormat(Qt::PlainText);
    m_namePattern->setPlaceholderText(QStringLiteral("the source's name"));
    m_namePattern->setToolTip(
        QStringLiteral("Fields: {artist} {albumartist} {album} {title} {track} {disc} {date} "
                       "{genre} {name}; / makes folders. A file that lacks a field keeps its "
                       "own name."));
    // Both the pattern and the keep-folders box change the name shown, so each edit recomputes the
    // preview.
    connect(m_namePattern, &QLineEdit::textChanged, this, [this] { UpdatePreview(); });
    connect(m_keepFolders, &QCheckBox::toggled, this, [this] { UpdatePreview(); });
    // Enter means OK wherever the focus is, never the browse or Reset button.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // A focused push button with autoDefault would take Enter for itself.
        button->setAutoDefault(false);
        button->setDefault(ControlId(button) == 1);
    }
}

COption::~COption() = default;

// Can run more than once, because OnReset calls it again after the settings change. For that
// reason every list is cleared before it is filled, and every control reads the settings anew.
bool COption::OnInitDialog() {
    CDialog::OnInitDialog();
    if (QWidget* browse = Control(IDC_BROWSE)) {
        browse->setEnabled(true);
        browse->setAccessibleName(QStringLiteral("Browse for the output folder"));
    }
    // The folder is chosen with "...", yet must stay readable and copyable: read-only, not
    // disabled, which would grey it out and take it out of the focus chain.
    m_folder->setEnabled(true);
    m_folder->setReadOnly(true);
    m_folder->setFocusPolicy(Qt::StrongFocus);
    m_folder->setAccessibleName(QStringLiteral("Output folder"));
    m_folder->setText(QString::fromStdString(g_outputFolder));
    m_folder->setCursorPosition(0);

    m_freq->clear();
    for (const char* entry : FREQ_ENTRIES) {
        m_freq->addItem(QString::fromUtf8(entry));
    }
    m_channel->clear();
    m_bitrate->clear();
    if (QWidget* note = Control(IDC_NOTE)) {
        note->show();
    }
    m_label1085->setText(QStringLiteral("&Channel Mode:"));
    m_label1086->setText(QStringLiteral("&Bits per Second:"));
    for (const char* entry : CHANNEL_ENTRIES) {
        m_channel->addItem(QString::fromUtf8(entry));
    }
    // Filled with bit rates at first so the stored g_lameBits can be selected and read back into
    // m_lameBitsShown. FillBitrateRow then refills the row for the current mode.
    for (int kbps : g_bitrateTable) {
        m_bitrate->addItem(BitrateEntry(kbps));
    }

    SelectEntry(m_freq, g_freq, DEFAULT_FREQ);
    SelectEntry(m_channel, g_lameChannel, DEFAULT_LAME_CHANNEL);
    SelectEntry(m_bitrate, g_lameBits, DEFAULT_LAME_BITS);

    // Read from the list rather than copied from g_lameBits, so an out-of-range stored value has
    // already been replaced by the default.
    m_lameBitsShown = Selection(m_bitrate, DEFAULT_LAME_BITS);
    // Checked by hand because the row does not yet hold the qualities that SelectEntry would check
    // against.
    m_vbrQualityShown = g_vbrQuality >= 0 && g_vbrQuality < VBR_QUALITY_COUNT
                            ? g_vbrQuality
                            : DEFAULT_VBR_QUALITY_SETTING;
    {
        // Without the blocker, clearing and refilling the mode list would call OnModeChanged. That
        // call reads the bit rate row into the kept choices under the m_bitrateRowMode left from
        // before, overwriting the values just taken from the settings.
        const QSignalBlocker quiet(m_mode);
        m_mode->clear();
        for (const char* entry : MODE_ENTRIES) {
            m_mode->addItem(QString::fromUtf8(entry));
        }
        SelectEntry(m_mode, g_bitrateMode, DEFAULT_BITRATE_MODE);
    }
    // Sets m_bitrateRowMode and fills the row for the selected mode. In variable mode, for
    // example, the bit rates give way to VBR_QUALITY_COUNT quality entries with m_vbrQualityShown
    // selected.
    FillBitrateRow(m_mode->currentIndex());
    m_quality->clear();
    for (const char* entry : QUALITY_ENTRIES) {
        m_quality->addItem(QString::fromUtf8(entry));
    }
    // The stored value is a quality rather than an index, so both it and the default go through
    // QualityIndex.
    SelectEntry(m_quality, QualityIndex(g_lameQuality), QualityIndex(DEFAULT_LAME_QUALITY));
    m_filters->clear();
    for (const char* entry : FILTER_ENTRIES) {
        m_filters->addItem(QString::fromUtf8(entry));
    }
    SelectEntry(m_filters, g_filters, DEFAULT_FILTERS);

    m_id3Version->clear();
    for (const char* entry : ID3_ENTRIES) {
        m_id3Version->addItem(QString::fromUtf8(entry));
    }
    SelectEntry(m_id3Version, Id3Index(g_id3Version), Id3Index(DEFAULT_ID3_VERSION));

    // Entry i is the setting's value i: 0 one file per core, else that many files.
    m_filesAtOnce->clear();
    // Index 0 is the automatic entry, so for counts from 1 to MAX_FILES_AT_ONCE the index equals
    // the count: choosing " 3" stores 3.
    m_filesAtOnce->addItem(QStringLiteral(" Automatic (One per Processor Core)"));
    for (int files = 1; files <= MAX_FILES_AT_ONCE; ++files) {
        m_filesAtOnce->addItem(QStringLiteral(" %1").arg(files));
    }
    SelectEntry(m_filesAtOnce, g_filesAtOnce, DEFAULT_FILES_AT_ONCE);
    m_stopOnError->setChecked(g_stopOnError != 0);

    m_replayGain->clear();
    for (const char* entry : REPLAYGAIN_ENTRIES) {
        m_replayGain->addItem(QString::fromUtf8(entry));
    }
    SelectEntry(m_replayGain, g_replayGain, DEFAULT_REPLAYGAIN);

    m_ifExists->clear();
    for (const char* entry : IF_EXISTS_ENTRIES) {
        m_ifExists->addItem(QString::fromUtf8(entry));
    }
    SelectEntry(m_ifExists, g_ifExists, DEFAULT_IF_EXISTS);
    m_keepFolders->setChecked(g_keepFolders != 0);
    // The preview file's fields are read only on the first run; a rerun after Reset keeps them.
    if (!m_previewSource.empty() && m_previewFields.empty()) {
        m_previewFields = ReadNameFields(m_previewSource);
    }
    m_namePattern->setText(QString::fromStdString(g_namePattern));
    // Called here as well, because setChecked signals only an actual change of state, and the
    // preview must match the controls either way.
    UpdatePreview();
    return true;
}

// Shows one of three texts: the pattern's problem, a prompt when no preview file is set, or the
// MP3 name the preview file would get.
void COption::UpdatePreview() {
    const std::string pattern = m_namePattern->text().toStdString();
    const std::string problem = NamePatternProblem(pattern);
    if (!problem.empty()) {
        m_namePreview->setText(QString::fromStdString(problem));
        return;
    }
    if (m_previewSource.empty()) {
        m_namePreview->setText(QStringLiteral("Preview: select a file in the list to see its name."));
        return;
    }
    // With no slash, rfind returns npos and slash + 1 wraps to 0, so folder is empty and base is
    // the whole name. For "/music/a/Song.flac", folder becomes "/music/a/" and base becomes
    // "Song".
    const size_t slash = m_previewSource.rfind('/');
    const std::string folder = m_previewSource.substr(0, slash + 1);
    std::string base = m_previewSource.substr(slash + 1);
    const size_t dot = base.rfind('.');
    // The dot > 0 test leaves a name that only starts with a dot, such as ".flac", whole.
    if (dot != std::string::npos && dot > 0) {
        base.erase(dot);
    }
    // An empty pattern keeps the source's own base name.
    std::string name = pattern.empty() ? base : PatternName(pattern, m_previewFields, base);
    if (m_keepFolders->isChecked()) {
        name = TreeFolder(m_previewRoot, folder) + name;
    }
    // The name is made of file system bytes; decodeName turns them into text the label can show.
    const QString shown = QFile::decodeName(QByteArray::fromStdString(name + ".mp3"));
    m_namePreview->setText(QStringLiteral("Preview: ") + shown);
    m_namePreview->setToolTip(m_namePreview->text());
}

// Sends the Browse and Reset buttons to their handlers here; every other id, OK included, goes to
// CDialog.
void COption::OnCommand(int id) {
    switch (id) {
        case IDC_BROWSE:
            OnBrowse();
            break;
        case IDC_RESET:
            OnReset();
            break;
        default:
            CDialog::OnCommand(id);
            break;
    }
}

void COption::OnBrowse() {
    // Starts where the field points, so a second browse continues from the first choice.
    auto picker = std::make_unique<CFolderDialog>(
        QStringLiteral("Specify the Output Folder"), m_folder->text(), this,
        BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE);
    // Only a confirmed choice replaces the field, so cancelling keeps the previous folder. Cursor
    // position 0 shows the start of a long path.
    if (picker->DoModal() == IDOK) {
        m_folder->setText(picker->m_path);
        m_folder->setCursorPosition(0);
    }
}

// Checks everything before storing anything. On any refusal it returns with every settings
// variable unchanged and the dialog still open.
void COption::OnOK() {
    QString folder = m_folder->text();
    if (folder.isEmpty()) {
        QMessageBox box(QMessageBox::Critical, windowTitle(),
                        QStringLiteral("Invalidate Output Folder!"), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    // Adds a trailing separator, so "/home/u/out" is checked and stored as "/home/u/out/".
    if (!folder.endsWith(QDir::separator())) {
        folder += QDir::separator();
    }
    // Refused here, while the user can still correct it: Config.ini would not give it back.
    const std::string problem = OutputFolderProblem(folder.toStdString());
    if (!problem.empty()) {
        QMessageBox box(QMessageBox::Critical, windowTitle(), QString::fromStdString(problem),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    // Refused here too, with the reason the preview already shows.
    const std::string pattern = m_namePattern->text().toStdString();
    const std::string patternProblem = NamePatternProblem(pattern);
    if (!patternProblem.empty()) {
        QMessageBox box(QMessageBox::Critical, windowTitle(),
                        QString::fromStdString(patternProblem), QMessageBox::Ok, this);
        box.exec();
        m_namePattern->setFocus();
        return;
    }
    g_outputFolder = folder.toStdString();
    g_outputType = 2;
    // Each Selection fallback applies only when its list has no current entry.
    g_freq = Selection(m_freq, DEFAULT_FREQ);
    g_lameChannel = Selection(m_channel, DEFAULT_LAME_CHANNEL);
    g_bitrateMode = Selection(m_mode, DEFAULT_BITRATE_MODE);
    // Called with the row's own mode, so nothing is refilled. It only copies the row's current
    // selection into m_lameBitsShown or m_vbrQualityShown, which the next two lines store.
    OnModeChanged(m_bitrateRowMode);  // takes the bit rate row's choice
    g_lameBits = m_lameBitsShown;
    g_vbrQuality = m_vbrQualityShown;
    // Maps the list index back to the quality value, the reverse of QualityIndex in OnInitDialog.
    g_lameQuality =
        g_lameQualities[Selection(m_quality, short(QualityIndex(DEFAULT_LAME_QUALITY)))];
    g_filters = Selection(m_filters, DEFAULT_FILTERS);
    // Maps the index back to the version number through ID3_VERSIONS, the reverse of Id3Index.
    g_id3Version = ID3_VERSIONS[Selection(m_id3Version, short(Id3Index(DEFAULT_ID3_VERSION)))];
    g_filesAtOnce = Selection(m_filesAtOnce, DEFAULT_FILES_AT_ONCE);
    g_stopOnError = m_stopOnError->isChecked() ? 1 : 0;
    g_replayGain = Selection(m_replayGain, DEFAULT_REPLAYGAIN);
    g_keepFolders = m_keepFolders->isChecked() ? 1 : 0;
    g_ifExists = Selection(m_ifExists, DEFAULT_IF_EXISTS);
    g_namePattern = pattern;
    CDialog::OnOK();
}

// Records the mode first so OnModeChanged and OnOK know which kind of entry the row holds.
// Clearing the row drops the old selection, which is then restored from the kept choice of the new
// kind.
void COption::FillBitrateRow(int mode) {
    m_bitrateRowMode = mode;
    m_bitrate->clear();
    if (mode == BITRATE_VARIABLE) {
        for (int quality = 0; quality < VBR_QUALITY_COUNT; ++quality) {
            m_bitrate->addItem(VbrEntry(quality));
        }
        SelectEntry(m_bitrate, m_vbrQualityShown, DEFAULT_VBR_QUALITY_SETTING);
    } else {
        for (int kbps : g_bitrateTable) {
            m_bitrate->addItem(BitrateEntry(kbps));
        }
        SelectEntry(m_bitrate, m_lameBitsShown, DEFAULT_LAME_BITS);
    }
}

// Saves the row's selection under the kind it showed before the change, then refills the row only
// when the change crosses between variable and non-variable. Switching between constant and
// average keeps the same bit rate entries and selection. Switching to variable stores the bit rate
// index in m_lameBitsShown and shows the qualities with m_vbrQualityShown selected.
void COption::OnModeChanged(int mode) {
    if (m_bitrateRowMode == BITRATE_VARIABLE) {
        m_vbrQualityShown = Selection(m_bitrate, DEFAULT_VBR_QUALITY_SETTING);
    } else {
        m_lameBitsShown = Selection(m_bitrate, DEFAULT_LAME_BITS);
    }
    const bool variable = mode == BITRATE_VARIABLE;
    if (variable != (m_bitrateRowMode == BITRATE_VARIABLE)) {
        FillBitrateRow(mode);
    }
    // Needed when no refill happened, since FillBitrateRow sets the mode only when it runs.
    m_bitrateRowMode = mode;
}

void COption::OnReset() {
    QMessageBox ask(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("Reset ALL Options, Are You Sure?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so pressing Enter does not reset.
    ask.setDefaultButton(QMessageBox::No);
    if (ask.exec() != QMessageBox::Yes) {
        return;
    }
    const QString path = QString::fromStdString(ConfigFilePath());
    // The file is removed first, so the reload below runs with no Config.ini present.
    QFile::remove(path);
    if (QFile::exists(path)) {
        // Still there (it is no plain file): the defaults must be in force all the same.
        ResetSettings();
    } else {
        LoadSettings();
    }
    // Refills every control from the settings now in force, discarding any unsaved edits made in
    // the dialog.
    OnInitDialog();
    if (m_updateEncoderInfo) {
        m_updateEncoderInfo();
    }
}
