#pragma once

#include <functional>
#include <string>

#include "batch/OutputName.h"
#include "controls/Dialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;

// Control ids of the options dialog.
constexpr int IDC_OUTPUT_FOLDER = 1012;
constexpr int IDC_BROWSE = 1047;
constexpr int IDC_RESET = 3;
constexpr int IDC_FREQ_LABEL = 1084;
constexpr int IDC_ROW2_LABEL = 1085;
constexpr int IDC_ROW3_LABEL = 1086;
constexpr int IDC_FREQ = 1088;
constexpr int IDC_CHANNEL = 1089;
constexpr int IDC_BITRATE = 1090;
constexpr int IDC_NOTE = 1091;
constexpr int IDC_ID3_LABEL = 1092;
constexpr int IDC_ID3_VERSION = 1093;
constexpr int IDC_FILES_AT_ONCE_LABEL = 1094;
constexpr int IDC_FILES_AT_ONCE = 1095;
constexpr int IDC_STOP_ON_ERROR = 1096;
constexpr int IDC_MODE_LABEL = 1097;
constexpr int IDC_MODE = 1098;
constexpr int IDC_QUALITY_LABEL = 1099;
constexpr int IDC_QUALITY = 1100;
constexpr int IDC_FILTERS_LABEL = 1101;
constexpr int IDC_FILTERS = 1102;
constexpr int IDC_REPLAYGAIN_LABEL = 1103;
constexpr int IDC_REPLAYGAIN = 1104;
constexpr int IDC_KEEP_FOLDERS = 1110;
constexpr int IDC_NAME_PATTERN_LABEL = 1111;
constexpr int IDC_NAME_PATTERN = 1112;
constexpr int IDC_NAME_PREVIEW = 1113;
constexpr int IDC_IF_EXISTS_LABEL = 1114;
constexpr int IDC_IF_EXISTS = 1115;

// The options dialog: output folder, sampling frequency, channel mode, bit rate, the ID3
// version of the tags, the ReplayGain values written into them, and how a batch runs. It edits
// the settings variables directly; Config.ini is written only when the main window closes,
// except that Reset deletes it.
class COption : public CDialog {
    Q_OBJECT

public:
    explicit COption(QWidget* parent = nullptr);
    ~COption() override;

    // Called after Reset put the defaults in force, so the owner shows them at once.
    std::function<void()> m_updateEncoderInfo;

    // The file whose MP3 name the name pattern's preview shows (the first selected row), as
    // the file system names it, and the folder it was found under; empty: no preview file.
    std::string m_previewSource;
    std::string m_previewRoot;

protected:
    bool OnInitDialog() override;
    void OnCommand(int id) override;
    void OnOK() override;
    void OnBrowse();
    void OnReset();
    // The bit rate row offers the bit rates, or with variable bit rate the qualities; the
    // choice of the other kind is kept for when the mode changes back.
    void OnModeChanged(int mode);
    void FillBitrateRow(int mode);
    void UpdatePreview();

private:
    QLabel* m_label1085 = nullptr;
    QLabel* m_label1086 = nullptr;
    QComboBox* m_freq = nullptr;
    QComboBox* m_channel = nullptr;
    QComboBox* m_bitrate = nullptr;
    QComboBox* m_id3Version = nullptr;
    QComboBox* m_filesAtOnce = nullptr;
    QCheckBox* m_stopOnError = nullptr;
    QComboBox* m_replayGain = nullptr;
    QLineEdit* m_folder = nullptr;
    QComboBox* m_mode = nullptr;
    QComboBox* m_quality = nullptr;
    QComboBox* m_filters = nullptr;
    int m_bitrateRowMode = 0;  // what the bit rate row shows: a BitrateMode
    short m_lameBitsShown = 0;
    short m_vbrQualityShown = 0;
    QCheckBox* m_keepFolders = nullptr;
    QLineEdit* m_namePattern = nullptr;
    QLabel* m_namePreview = nullptr;
    QComboBox* m_ifExists = nullptr;
    CNameFields m_previewFields;  // read once, when the dialog opens
};
