#pragma once

// The controls of the progress window whose texts the batch sets, by the ids of the window's
// template (resources/DialogTemplates.cpp builds the template from these names). A viewer that
// is no window (the command line) reads the same names.
constexpr int IDC_CAPTION = 0;    // the window's title
constexpr int IDC_SOURCE = 1092;  // the source path of the file last started
constexpr int IDC_DEST = 1093;    // its destination path
