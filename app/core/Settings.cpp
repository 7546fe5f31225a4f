/*
 * Holds the encoder and output settings as globals and moves them between those globals and
 * Config.ini in g_configFolder. Each numeric setting is one row of kNumbers, so loading, saving
 * and resetting all walk the same table. LoadSettings clamps what it reads to each row's range and
 * checks the folder and name pattern before taking them. SaveSettings refuses to write a folder
 * that OutputFolderProblem rejects. g_configFolder must be set before either runs, since
 * ConfigFilePath is built from it.
 */
#include "app/core/Settings.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <thread>
#include <utility>

#include "batch/OutputName.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/UserFolders.h"

std::string g_outputFolder;
short g_lameBits = DEFAULT_LAME_BITS;
short g_lameChannel = DEFAULT_LAME_CHANNEL;
short g_freq = DEFAULT_FREQ;
// Not in kNumbers, so it is neither read nor written; ResetSettings puts it back to 2.
short g_outputType = 2;
short g_filesAtOnce = DEFAULT_FILES_AT_ONCE;
short g_stopOnError = DEFAULT_STOP_ON_ERROR;
short g_id3Version = DEFAULT_ID3_VERSION;
// Like g_outputType, this is kept only for the session and restored by ResetSettings.
bool g_writeTags = true;
short g_bitrateMode = DEFAULT_BITRATE_MODE;
short g_vbrQuality = DEFAULT_VBR_QUALITY_SETTING;
short g_lameQuality = DEFAULT_LAME_QUALITY;
short g_filters = DEFAULT_FILTERS;
short g_replayGain = DEFAULT_REPLAYGAIN;
std::string g_configFolder;
short g_keepFolders = DEFAULT_KEEP_FOLDERS;
std::string g_namePattern;
short g_ifExists = DEFAULT_IF_EXISTS;

namespace {

const char* const SECTION_OUTPUT = "OUTPUT";
const char* const KEY_DES_DIR = "DesDir";
const char* const KEY_NAME_PATTERN = "NamePattern";

const char* const SECTION_MP3 = "MP3";
const char* const SECTION_CONVERT = "CONVERT";

// One stored number: its place in Config.ini, the global it fills, and the inclusive range a read
// value must fall in before it replaces the default.
struct NumberSetting {
    const char* section;
    const char* key;
    short* variable;
    short def;
    short min;  // valid values are min ... max
    short max;
};

// In the order they are written.
const NumberSetting kNumbers[] = {
    {SECTION_MP3, "LameBits", &g_lameBits, DEFAULT_LAME_BITS, 0, BITRATE_COUNT - 1},
    {SECTION_MP3, "LameChannel", &g_lameChannel, DEFAULT_LAME_CHANNEL, 0, 2},
    {SECTION_MP3, "Freq", &g_freq, DEFAULT_FREQ, 0, FREQ_COUNT - 1},
    {SECTION_MP3, "Id3Version", &g_id3Version, DEFAULT_ID3_VERSION, 3, 4},
    {SECTION_MP3, "Mode", &g_bitrateMode, DEFAULT_BITRATE_MODE, 0, 2},
    {SECTION_MP3, "VbrQuality", &g_vbrQuality, DEFAULT_VBR_QUALITY_SETTING, 0, 9},
    {SECTION_MP3, "Quality", &g_lameQuality, DEFAULT_LAME_QUALITY, 0, 9},
    {SECTION_MP3, "Filters", &g_filters, DEFAULT_FILTERS, 0, 1},
    {SECTION_MP3, "ReplayGain", &g_replayGain, DEFAULT_REPLAYGAIN, 0, MAX_REPLAYGAIN},
    {SECTION_CONVERT, "FilesAtOnce", &g_filesAtOnce, DEFAULT_FILES_AT_ONCE, 0, MAX_FILES_AT_ONCE},
    {SECTION_CONVERT, "StopOnError", &g_stopOnError, DEFAULT_STOP_ON_ERROR, 0, 1},
    {SECTION_OUTPUT, "KeepFolders", &g_keepFolders, DEFAULT_KEEP_FOLDERS, 0, 1},
    {SECTION_OUTPUT, "IfExists", &g_ifExists, DEFAULT_IF_EXISTS, 0, 1},
};

}  // namespace

// Setting 0 gives 8 on an 8-core machine and 16 on a 32-core machine. hardware_concurrency may
// report 0, which the clamp turns into 1.
int FilesAtOnce(int setting) {
    if (setting >= 1 && setting <= MAX_FILES_AT_ONCE)
        return setting;
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<unsigned>(cores, 1, MAX_FILES_AT_ONCE));
}

std::string DefaultOutputFolder() {
    std::string folder = MusicFolder();
    if (folder.empty())
        folder = DesktopFolder();
    if (!folder.empty())
        return folder + PATH_SEPARATOR;
    return HomeFolder() + "/Music/";
}

std::string OutputFolderProblem(const std::string& folder) {
    // The string is built with an explicit length of 3 so that the NUL is in the set; a plain
    // literal would stop at it.
    if (folder.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return "The output folder's name holds a line break.";
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). "é" is C3 A9: only C3
    // counts, so it adds 1.
    size_t chars = 0;
    for (const char c : folder)
        chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars > MAX_OUTPUT_FOLDER_CHARS)
        return "The output folder's name is longer than 1,023 characters.";
    return {};
}

std::string DefaultConfigFolder() {
    return ConfigHome() + "/Quillon";
}

std::string ConfigFilePath() {
    return g_configFolder + PATH_SEPARATOR + "Config.ini";
}

int LoadSettings() {
    try {
        CIniFile ini;
        ini.Load(ConfigFilePath());
        for (const auto& n : kNumbers) {
            // A missing key gives the row's default. A LameChannel of 12, outside 0 to 2, also
            // falls back to its default of 0.
            const int value = ini.GetInt(n.section, n.key, n.def);
            *n.variable = value >= n.min && value <= n.max ? static_cast<short>(value) : n.def;
        }
        // Only the qualities the options offer; any other would show as one it is not.
        if (std::find(std::begin(g_lameQualities), std::end(g_lameQualities), g_lameQuality) ==
            std::end(g_lameQualities))
            g_lameQuality = DEFAULT_LAME_QUALITY;
        // Read whole, so that a name too long is seen rather than cut.
        std::string folder = ini.GetString(SECTION_OUTPUT, KEY_DES_DIR, "", INI_READ_CAP + 1);
        // An empty folder takes the default without a message; a refused one takes it with a
        // message.
        const std::string problem = OutputFolderProblem(folder);
        if (folder.empty() || !problem.empty())
            g_outputFolder = DefaultOutputFolder();
        else
            g_outputFolder = std::move(folder);
        if (!problem.empty())
            ShowMessageBox(problem + " Quillon uses the default folder instead: " + g_outputFolder,
                           MessageBoxIcon::Exclamation);
        // A pattern that cannot be used leaves the names as the sources'.
        std::string pattern = ini.GetString(SECTION_OUTPUT, KEY_NAME_PATTERN, "", INI_READ_CAP + 1);
        g_namePattern = NamePatternProblem(pattern).empty() ? std::move(pattern) : std::string();
        return 1;
    } catch (const std::exception&) {
        // An exception stops the loading where it is. The variables set before it keep their new
        // values, and the rest keep their old ones.
        ShowMessageBox("An Error Occurred while loading settings!", MessageBoxIcon::Error);
        return 0;
    }
}

int SaveSettings() {
    bool saved = false;
    try {
        const std::string path = ConfigFilePath();
        CIniFile ini;
        // Loading the old file first keeps the sections and keys that are not managed here.
        ini.Load(path);
        // Each later step is joined with &&, so the first failure, a refused folder included,
        // skips the rest and Save. The file on disk is then left unchanged.
        saved = OutputFolderProblem(g_outputFolder).empty() &&
                ini.SetString(SECTION_OUTPUT, KEY_DES_DIR, g_outputFolder);
        for (const auto& n : kNumbers)
            saved = saved && ini.SetString(n.section, n.key, std::to_string(*n.variable));
        // Quoted only where the reader would otherwise lose something: blanks at its ends, or
        // quotes around it.
        const std::string& pattern = g_namePattern;
        // A pattern with a trailing blank, "x ", is written as "\"x \""; "x" is written as it is.
        const bool quote = !pattern.empty() && (pattern.front() == ' ' || pattern.back() == ' ' ||
                                                pattern.front() == '"' || pattern.back() == '"');
        saved = saved && ini.SetString(SECTION_OUTPUT, KEY_NAME_PATTERN,
                                       quote ? '"' + pattern + '"' : pattern);
        saved = saved && ini.Save(path);
    } catch (const std::exception&) {
        saved = false;
    }
    if (!saved) {
        ShowMessageBox("An error occurred while saving settings!", MessageBoxIcon::Error);
        return 0;
    }
    return 1;
}

// g_configFolder is not touched, so the settings file keeps its path.
void ResetSettings() {
    for (const auto& n : kNumbers)
        *n.variable = n.def;
    g_outputType = 2;
    g_writeTags = true;
    g_outputFolder = DefaultOutputFolder();
    g_namePattern.clear();
}
