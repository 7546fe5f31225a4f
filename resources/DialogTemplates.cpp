/*
 * Holds the dialog layouts as constant tables and finds them by id. Each DlgControl row gives a
 * control's id, kind, caption, position and size, then style flags and one more value. Each
 * DlgTemplate pairs a dialog id, title, size, font record and window style with its control array.
 * FindDlgTemplate searches the five templates in order, and AllDlgTemplates hands out the whole
 * array; both refer to static storage that lasts for the program.
 */
#include "resources/DialogTemplates.h"

#include <algorithm>
#include <array>

#include "batch/ProgressIds.h"

namespace {

using K = DlgControlKind;

// The dialog font the sizes were chosen for; the builder lays a template out in the desktop's
// dialog font instead, so these only record what the units were measured against.
constexpr const char* TEMPLATE_FONT = "Tahoma";
constexpr int TEMPLATE_POINTS = 8;

// The 48-wide OK button is centred in the 170-wide About box: 61 + 48 + 61 = 170.
constexpr DlgControl ABOUT_CONTROLS[] = {
    {IDC_STATIC, K::Icon, "", 6, 2, 20, 20, 0, 128},
    {IDC_STATIC, K::Label, "Quillon", 48, 7, 76, 13, CTL_NOPREFIX | CTL_CENTERIMAGE, 0},
    {IDC_STATIC, K::Label, "Homepage:", 25, 63, 37, 12, 0, 0},
    {1141, K::Label, "", 82, 63, 61, 12, 0, 0},
    {1, K::DefPushButton, "OK", 61, 112, 48, 14, 0, 0},
};

// The single list view covers x 2 to 599 of the 601 main width and y 35 to 371 of its 388 height.
constexpr DlgControl MAIN_CONTROLS[] = {
    {1003, K::ListView, "", 2, 35, 597, 336,
     CTL_REPORT | CTL_SHOWSELALWAYS | CTL_BORDER | CTL_TABSTOP, 0},
};

// The Cancel button's right edge, 259 + 50 = 309, lines up with the progress bar's, 7 + 302.
constexpr DlgControl PROCESSING_CONTROLS[] = {
    {1054, K::ProgressBar, "", 7, 7, 302, 11, CTL_BORDER, 0},
    {3, K::PushButton, "Cancel", 259, 23, 50, 14, 0, 0},
};

// The overall group repeats the current group's layout 52 units lower: boxes at y 4 and 56, rows
// at 36 and 88. The three bottom buttons sit 84 units apart, at 75, 159 and 243.
constexpr DlgControl CONVPROG_CONTROLS[] = {
    {1071, K::GroupBox, "Current Progress", 7, 4, 354, 48, 0, 0},
    {1073, K::ProgressBar, "", 14, 20, 339, 10, 0, 0},
    {1076, K::Label, "Done:", 24, 36, 20, 10, 0, 0},
    {1080, K::Label, "0.00%", 48, 36, 30, 10, CTL_RIGHT, 0},
    {1078, K::Label, "Speed:", 106, 36, 26, 10, 0, 0},
    {1082, K::Label, "0.00x", 134, 36, 27, 10, CTL_RIGHT, 0},
    {1085, K::Label, "Elapsed:", 191, 36, 28, 10, 0, 0},
    {1087, K::Label, "00:00:00", 222, 37, 33, 10, CTL_RIGHT, 0},
    {1090, K::Label, "ETA:", 283, 36, 17, 10, 0, 0},
    {1088, K::Label, "00:00:00", 302, 37, 33, 10, CTL_RIGHT, 0},
    {1072, K::GroupBox, "Overall Progress", 7, 56, 354, 48, 0, 0},
    {1074, K::ProgressBar, "", 13, 72, 339, 10, 0, 0},
    {1077, K::Label, "Done:", 24, 88, 20, 10, 0, 0},
    {1081, K::Label, "0.00%", 48, 88, 30, 10, CTL_RIGHT, 0},
    {1079, K::Label, "Speed:", 106, 88, 26, 10, 0, 0},
    {1083, K::Label, "0.00x", 134, 88, 27, 10, CTL_RIGHT, 0},
    {1084, K::Label, "Elapsed:", 191, 88, 28, 10, 0, 0},
    {1086, K::Label, "00:00:00", 222, 89, 33, 10, CTL_RIGHT, 0},
    {1089, K::Label, "ETA:", 283, 88, 17, 10, 0, 0},
    {1091, K::Label, "00:00:00", 302, 89, 33, 10, CTL_RIGHT, 0},
    {1094, K::Label, "Source:", 9, 110, 34, 10, 0, 0},
    {IDC_SOURCE, K::Label, "", 62, 110, 298, 10, 0, 0},
    {1095, K::Label, "Destination:", 9, 127, 43, 10, 0, 0},
    {IDC_DEST, K::Label, "", 62, 127, 298, 10, 0, 0},
    {1003, K::ListView, "", 3, 144, 362, 105, CTL_REPORT | CTL_SHOWSELALWAYS | CTL_NOSORTHEADER, 0},
    {1096, K::PushButton, "&Clear", 75, 255, 48, 13, 0, 0},
    {1075, K::PushButton, "&Pause", 159, 255, 48, 13, 0, 0},
    {2, K::PushButton, "Cancel", 243, 255, 48, 13, 0, 0},
};

// Two columns, so that the dialog fits a laptop screen: the encoder's rows on the left, the
// tags, batch and output file groups on the right.
constexpr DlgControl OPTIONS_CONTROLS[] = {
    {IDC_STATIC, K::Label, "&Output Folder:", 7, 3, 50, 8, 0, 0},
    {1012, K::Edit, "", 19, 15, 541, 13, CTL_DISABLED | CTL_AUTOHSCROLL, 0},
    {1047, K::PushButton, "...", 562, 15, 21, 13, 0, 0},
    {IDC_STATIC, K::GroupBox, "Encoder Settings", 7, 33, 285, 208, 0, 0},
    {1084, K::Label, "Sampling &Frequency:", 15, 51, 75, 12, 0, 0},
    {1085, K::Label, "&Bitrate:", 15, 78, 75, 12, 0, 0},
    {1086, K::Label, "&Channel Mode:", 15, 132, 75, 12, 0, 0},
    {1088, K::DropDownList, "", 94, 51, 190, 12, 0, 0},
    {1089, K::DropDownList, "", 94, 78, 190, 12, 0, 0},
    {1090, K::DropDownList, "", 94, 132, 190, 12, 0, 0},
    {1091, K::Label, "NOTE: The Bitrate is Estimated  for Stereo 44100 Hz.", 15, 219, 257, 12, 0,
     0},
    {IDC_STATIC, K::GroupBox, "Tags", 298, 33, 285, 58, 0, 0},
    {1092, K::Label, "&Tag Version:", 306, 51, 75, 12, 0, 0},
    {1093, K::DropDownList, "", 385, 51, 190, 12, 0, 0},
    {1103, K::Label, "Replay&Gain:", 306, 71, 75, 12, 0, 0},
    {1104, K::DropDownList, "", 385, 71, 190, 12, 0, 0},
    {IDC_STATIC, K::GroupBox, "Batch", 298, 95, 285, 58, 0, 0},
    {1094, K::Label, "Files &at once:", 306, 113, 75, 12, 0, 0},
    {1095, K::DropDownList, "", 385, 113, 190, 12, 0, 0},
    {1096, K::CheckBox, "&Stop the batch at the first failure", 306, 133, 269, 12, 0, 0},
    {IDC_STATIC, K::GroupBox, "Output Files", 298, 157, 285, 84, 0, 0},
    {1110, K::CheckBox, "&Keep the folder structure", 306, 171, 269, 12, 0, 0},
    {1111, K::Label, "File &names:", 306, 187, 75, 12, 0, 0},
    {1112, K::Edit, "", 385, 187, 190, 12, CTL_AUTOHSCROLL, 0},
    {1113, K::Label, "", 385, 202, 190, 12, 0, 0},
    {1114, K::Label, "If the MP3 &exists:", 306, 219, 75, 12, 0, 0},
    {1115, K::DropDownList, "", 385, 219, 190, 12, 0, 0},
    {3, K::PushButton, "&Reset", 191, 248, 50, 14, 0, 0},
    {1, K::PushButton, "OK", 270, 248, 50, 14, 0, 0},
    {2, K::PushButton, "Cancel", 349, 248, 50, 14, 0, 0},
    // The bit rate mode above the bit rate row, whose entries follow it; quality and filters
    // below it.
    {1097, K::Label, "&Mode:", 15, 105, 75, 12, 0, 0},
    {1098, K::DropDownList, "", 94, 105, 190, 12, 0, 0},
    {1099, K::Label, "Encoder &Quality:", 15, 159, 75, 12, 0, 0},
    {1100, K::DropDownList, "", 94, 159, 190, 12, 0, 0},
    {1101, K::Label, "Fi&lters:", 15, 186, 75, 12, 0, 0},
    {1102, K::DropDownList, "", 94, 186, 190, 12, 0, 0},
};

// About, Processing and Options get the fixed modal frame; the main and progress dialogs can be
// resized, and only the main one adds DLG_APPWINDOW.
constexpr uint32_t MODAL_STYLE = DLG_MODALFRAME | DLG_CAPTION | DLG_SYSMENU;
constexpr uint32_t RESIZABLE_STYLE =
    DLG_CAPTION | DLG_SYSMENU | DLG_THICKFRAME | DLG_MINIMIZEBOX | DLG_MAXIMIZEBOX;

// Options is 590 wide, so both of its 285-wide columns fit: the encoder group spans 7 to 292, and
// the right column runs from 298 to 583. Its encoder rows sit 27 units apart, at y 51, 78, 105,
// 132, 159 and 186, with the note at 219.
constexpr std::array<DlgTemplate, 5> TEMPLATES = {{
    {IDD_ABOUTBOX, "About Quillon", 170, 130, TEMPLATE_FONT, TEMPLATE_POINTS, MODAL_STYLE,
     ABOUT_CONTROLS},
    {IDD_MAIN, "Quillon", 601, 388, TEMPLATE_FONT, TEMPLATE_POINTS, RESIZABLE_STYLE | DLG_APPWINDOW,
     MAIN_CONTROLS},
    {IDD_PROCESSING, "Processing Audio Files...", 316, 44, TEMPLATE_FONT, TEMPLATE_POINTS,
     MODAL_STYLE, PROCESSING_CONTROLS},
    {IDD_CONVPROG, "", 367, 273, TEMPLATE_FONT, TEMPLATE_POINTS, RESIZABLE_STYLE,
     CONVPROG_CONTROLS},
    {IDD_OPTIONS, "Options", 590, 269, TEMPLATE_FONT, TEMPLATE_POINTS, MODAL_STYLE,
     OPTIONS_CONTROLS},
}};

}  // namespace

// The first template with the id wins. An unknown id gives nullptr, and a found pointer stays
// valid for the program.
const DlgTemplate* FindDlgTemplate(int id) {
    auto it = std::find_if(TEMPLATES.begin(), TEMPLATES.end(),
                           [id](const DlgTemplate& t) { return t.id == id; });
    return it == TEMPLATES.end() ? nullptr : &*it;
}

// The span views all five static entries and is never empty.
std::span<const DlgTemplate> AllDlgTemplates() {
    return TEMPLATES;
}
