/*
 * Tests loading and saving of the settings file and the range checks on each stored value. Each
 * SettingsTest points HOME at a fresh temporary folder, derives g_configFolder from it, resets the
 * settings globals and captures message boxes through the hook. Each test therefore starts from
 * defaults and can assert on the exact file text and on the boxes shown. Loading falls back to
 * defaults for keys that are missing or out of range. Saving writes the globals back while keeping
 * the other content of an existing file.
 */
#include "app/core/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/MessageBox.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every test gets its own home, so nothing touches the user's files.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // A fresh folder: a parameterised test's name holds a '/', which cannot name one.
        std::string pattern = (fs::temp_directory_path() / "quillon-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        // .config is created first so that a test writing user-dirs.dirs into it finds the folder.
        fs::create_directories(m_home / ".config");
        ::setenv("HOME", m_home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        g_configFolder = DefaultConfigFolder();
        fs::create_directories(g_configFolder);
        // The globals outlive each test, so values a previous test changed are cleared here.
        ResetSettings();
        m_boxes.clear();
        // Message boxes are recorded with their text and icon instead of being shown.
        SetMessageBoxHook([this](const std::string& text, MessageBoxIcon icon) {
            m_boxes.emplace_back(text, icon);
        });
    }
    void TearDown() override {
        // The hook captures this fixture, so it is removed before the fixture goes away.
        SetMessageBoxHook({});
        fs::remove_all(m_home);
    }
    void WriteConfig(const std::string& text) { std::ofstream(ConfigFilePath()) << text; }

    fs::path m_home;
    std::vector<std::pair<std::string, MessageBoxIcon>> m_boxes;
};

TEST_F(SettingsTest, DefaultsWithoutAFile) {
    EXPECT_EQ(g_configFolder, (m_home / ".config" / "Quillon").string());
    EXPECT_EQ(LoadSettings(), 1);
    // Without a file, LoadSettings still returns 1, and the default LameBits index 11 picks 128
    // from the bitrate table.
    EXPECT_EQ(g_bitrateTable[g_lameBits], 128);
    EXPECT_EQ(g_lameChannel, 0);
    EXPECT_EQ(g_freq, 0);
    EXPECT_EQ(g_outputType, 2);
    EXPECT_EQ(g_id3Version, 3);
    EXPECT_TRUE(g_writeTags);
    // The default output folder is HOME/Music with a trailing slash.
    EXPECT_EQ(g_outputFolder, (m_home / "Music").string() + "/");
}

TEST_F(SettingsTest, MusicFolderComesFromTheDesktopsUserDirs) {
    std::ofstream(m_home / ".config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    // The $HOME in the file is expanded to this test's home.
    EXPECT_EQ(DefaultOutputFolder(), (m_home / "Musik").string() + "/");
}

TEST_F(SettingsTest, DefaultsAreWrittenAsTwoSections) {
    g_outputFolder = "/srv/mp3/";
    ASSERT_EQ(SaveSettings(), 1);
    // Keys are written in a fixed order, section by section, so any change to a key's name or
    // order shows up here.
    EXPECT_EQ(ReadAll(ConfigFilePath()),
              "[OUTPUT]\nDesDir=/srv/mp3/\nKeepFolders=0\nIfExists=0\nNamePattern=\n"
              "[MP3]\nLameBits=11\nLameChannel=0\nFreq=0\n"
              "Id3Version=3\nMode=0\nVbrQuality=2\nQuality=9\nFilters=0\nReplayGain=0\n"
              "[CONVERT]\nFilesAtOnce=0\nStopOnError=0\n");
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(SettingsTest, SavedValuesLoadBack) {
    g_outputFolder = "/home/me/Out dir/";
    g_lameBits = 16;
    g_lameChannel = 2;
    g_freq = 8;
    g_filesAtOnce = 3;
    g_stopOnError = 1;
    g_id3Version = 4;
    ASSERT_EQ(SaveSettings(), 1);
    // The reset makes sure the values after LoadSettings come from the file, not from the globals
    // left over from the save.
    ResetSettings();
    EXPECT_EQ(g_filesAtOnce, 0);
    EXPECT_EQ(g_stopOnError, 0);
    ASSERT_EQ(LoadSettings(), 1);
    EXPECT_EQ(g_outputFolder, "/home/me/Out dir/");
    EXPECT_EQ(g_lameBits, 16);
    EXPECT_EQ(g_lameChannel, 2);
    EXPECT_EQ(g_freq, 8);
    EXPECT_EQ(g_filesAtOnce, 3);
    EXPECT_EQ(g_stopOnError, 1);
    EXPECT_EQ(g_id3Version, 4);
}

TEST_F(SettingsTest, AHandEditedFileKeepsItsOtherContent) {
    // The file holds a comment line, a lower-case key "freq", an unknown key and an unknown
    // section.
    WriteConfig("; my settings\n[MP3]\nfreq=3\nComment=keep me\n\n[Extra]\nA=1\n");
    ASSERT_EQ(LoadSettings(), 1);
    EXPECT_EQ(g_freq, 3);
    g_lameBits = 5;
    ASSERT_EQ(SaveSettings(), 1);
    const std::string text = ReadAll(ConfigFilePath());
    // freq=3 is read and kept in place with no second Freq line. The missing [MP3] keys are added
    // after the existing ones, before the blank line, and the missing [OUTPUT] and [CONVERT]
    // sections are appended at the end.
    EXPECT_EQ(text,
              "; my settings\n[MP3]\nfreq=3\nComment=keep me\nLameBits=5\nLameChannel=0\n"
              "Id3Version=3\nMode=0\nVbrQuality=2\nQuality=9\nFilters=0\nReplayGain=0\n\n"
              "[Extra]\nA=1\n[OUTPUT]\nDesDir=" +
                  g_outputFolder +
                  "\nKeepFolders=0\nIfExists=0\nNamePattern=\n[CONVERT]\nFilesAtOnce=0\n"
                  "StopOnError=0\n");
}

// A stored file and the four values expected after loading it; id3Version defaults to 3.
struct RangeCase {
    const char* file;
    short bits, channel, freq;
    short id3Version = 3;
};

class SettingsRangeTest : public SettingsTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(SettingsRangeTest, OutOfRangeValuesTakeTheDefault) {
    WriteConfig(GetParam().file);
    ASSERT_EQ(LoadSettings(), 1);
    EXPECT_EQ(g_lameBits, GetParam().bits);
    EXPECT_EQ(g_lameChannel, GetParam().channel);
    EXPECT_EQ(g_freq, GetParam().freq);
    EXPECT_EQ(g_id3Version, GetParam().id3Version);
    // Whatever was stored, the tables are read inside their bounds.
    EXPECT_GE(g_lameBits, 0);
    EXPECT_LT(g_lameBits, BITRATE_COUNT);
    EXPECT_GE(g_freq, 0);
    EXPECT_LT(g_freq, FREQ_COUNT);
}

// The defaults are LameBits 11, LameChannel 0, Freq 0 and Id3Version 3. Freq=65537 cut to a short
// would be 1, which is in range, yet 0 is expected, so the check must see the full number.
// Id3Version accepts only 3 and 4, and key names match regardless of case.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsRangeTest,
    testing::Values(RangeCase{"[MP3]\nLameBits=17\nLameChannel=5\nFreq=9\n", 11, 0, 0},
                    RangeCase{"[MP3]\nLameBits=-3\nLameChannel=-1\nFreq=-2\n", 11, 0, 0},
                    RangeCase{"[MP3]\nLameBits=65547\nFreq=65537\n", 11, 0, 0},
                    RangeCase{"[MP3]\nLameBits=16\nLameChannel=2\nFreq=8\n", 16, 2, 8},
                    RangeCase{"[MP3]\nLameBits=0\nLameChannel=1\nFreq=1\n", 0, 1, 1},
                    RangeCase{"[MP3]\nLameBits=fast\n", 11, 0, 0},
                    RangeCase{"[MP3]\nId3Version=4\n", 11, 0, 0, 4},
                    RangeCase{"[MP3]\nid3version=3\n", 11, 0, 0, 3},
                    RangeCase{"[MP3]\nId3Version=2\n", 11, 0, 0, 3},
                    RangeCase{"[MP3]\nId3Version=5\n", 11, 0, 0, 3},
                    RangeCase{"[MP3]\nId3Version=0\n", 11, 0, 0, 3},
                    RangeCase{"[MP3]\nId3Version=v4\n", 11, 0, 0, 3}));

// FilesAtOnce and StopOnError as stored, and as expected after loading.
struct ConvertCase {
    const char* file;
    short filesAtOnce, stopOnError;
};

class SettingsConvertTest : public SettingsTest, public testing::WithParamInterface<ConvertCase> {};

TEST_P(SettingsConvertTest, BatchSettingsKeepTheirRange) {
    WriteConfig(GetParam().file);
    ASSERT_EQ(LoadSettings(), 1);
    EXPECT_EQ(g_filesAtOnce, GetParam().filesAtOnce);
    EXPECT_EQ(g_stopOnError, GetParam().stopOnError);
}

// FilesAtOnce takes 0 to 16 and StopOnError takes 0 or 1; anything else loads as 0. The keys count
// only under [CONVERT].
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsConvertTest,
    testing::Values(ConvertCase{"[CONVERT]\nFilesAtOnce=16\nStopOnError=1\n", 16, 1},
                    ConvertCase{"[CONVERT]\nFilesAtOnce=1\nStopOnError=0\n", 1, 0},
                    ConvertCase{"[CONVERT]\nFilesAtOnce=17\nStopOnError=2\n", 0, 0},
                    ConvertCase{"[CONVERT]\nFilesAtOnce=-1\nStopOnError=-1\n", 0, 0},
                    ConvertCase{"[MP3]\nFilesAtOnce=4\nStopOnError=1\n", 0, 0}));

TEST(FilesAtOnceTest, ZeroMeansOnePerCore) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // 0 means one per core, clamped to 1..16: a 24-core machine gives 16, and a
    // hardware_concurrency of 0 gives 1.
    EXPECT_EQ(FilesAtOnce(0), std::clamp(cores, 1, 16));
    // The out-of-range value 17 behaves as 0.
    EXPECT_EQ(FilesAtOnce(17), FilesAtOnce(0));
    EXPECT_EQ(FilesAtOnce(1), 1);
    EXPECT_EQ(FilesAtOnce(16), 16);
}

TEST_F(SettingsTest, OutputFolderIsUsedAsStored) {
    WriteConfig("[OUTPUT]\nDesDir=/no/final/slash\n");
    ASSERT_EQ(LoadSettings(), 1);
    // No trailing slash is added to a folder read from the file.
    EXPECT_EQ(g_outputFolder, "/no/final/slash");
    // 1,023 characters (the e-acute counts as one) come back whole.
    const std::string longest = "/" + std::string(1020, 'a') + "\xC3\xA9/";
    WriteConfig("[OUTPUT]\nDesDir=" + longest + "\n");
    ASSERT_EQ(LoadSettings(), 1);
    EXPECT_EQ(g_outputFolder, longest);
    EXPECT_TRUE(m_boxes.empty());
}

// An empty folder would write into whatever folder the program was started from.
TEST_F(SettingsTest, EmptyOutputFolderIsTheDefaultFolder) {
    // An empty value, a quoted empty value and a value of spaces all count as empty.
    for (const char* stored : {"DesDir=\n", "DesDir=\"\"\n", "DesDir=   \n"}) {
        // Set to something else first, so the test sees LoadSettings replace it.
        g_outputFolder = "/elsewhere/";
        WriteConfig(std::string("[OUTPUT]\n") + stored);
        ASSERT_EQ(LoadSettings(), 1);
        EXPECT_EQ(g_outputFolder, DefaultOutputFolder()) << stored;
    }
    EXPECT_TRUE(m_boxes.empty());
}

// Cut to 1,023 characters, it would name a folder nobody chose, and that folder would be made.
TEST_F(SettingsTest, OutputFolderTooLongIsRefusedNotCut) {
    // 1 + 1022 + 1 = 1024 characters, one over the limit.
    const std::string tooLong = "/" + std::string(1022, 'a') + "/";
    WriteConfig("[OUTPUT]\nDesDir=" + tooLong + "\n[MP3]\nLameBits=3\n");
    ASSERT_EQ(LoadSettings(), 1);
    EXPECT_EQ(g_outputFolder, DefaultOutputFolder());
    // The refused folder does not stop the rest of the file from loading.
    EXPECT_EQ(g_lameBits, 3);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first,
              "The output folder's name is longer than 1,023 characters. Quillon uses the "
              "default folder instead: " +
                  DefaultOutputFolder());
    EXPECT_EQ(m_boxes[0].second, MessageBoxIcon::Exclamation);
}

// A line break in the folder would become a key of its own on the next start.
TEST_F(SettingsTest, OutputFolderThatCannotBeStoredIsNotSaved) {
    WriteConfig("[OUTPUT]\nDesDir=/kept/\n");
    for (const std::string& folder : {std::string("/music\nLameBits=0/"), std::string("/music\r/"),
                                      std::string("/x\0y/", 5), "/" + std::string(1023, 'a')}) {
        m_boxes.clear();
        g_outputFolder = folder;
        EXPECT_FALSE(OutputFolderProblem(folder).empty());
        // Each refused save returns 0, shows the save error box and leaves the stored file as it
        // was.
        EXPECT_EQ(SaveSettings(), 0);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0].first, "An error occurred while saving settings!");
        EXPECT_EQ(ReadAll(ConfigFilePath()), "[OUTPUT]\nDesDir=/kept/\n");
    }
    EXPECT_EQ(OutputFolderProblem("/music\n/"), "The output folder's name holds a line break.");
    EXPECT_EQ(OutputFolderProblem("/" + std::string(1023, 'a')),
              "The output folder's name is longer than 1,023 characters.");
    // At 1023 characters, the longest accepted name, the problem text is empty.
    EXPECT_EQ(OutputFolderProblem("/" + std::string(1022, 'a')), "");
}

TEST_F(SettingsTest, AFailedSaveIsReportedAndKeepsTheOldFile) {
    WriteConfig("[MP3]\nLameBits=3\n");
    // A regular file where the settings folder should be: the save cannot succeed, even as root.
    const std::string good = g_configFolder;
    // ConfigFilePath names a regular file, so making it the settings folder means the save cannot
    // succeed.
    g_configFolder = ConfigFilePath();
    EXPECT_EQ(SaveSettings(), 0);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].first, "An error occurred while saving settings!");
    EXPECT_EQ(m_boxes[0].second, MessageBoxIcon::Error);
    // Restored before reading, so that ConfigFilePath again names the real file, whose content
    // must be unchanged.
    g_configFolder = good;
    EXPECT_EQ(ReadAll(ConfigFilePath()), "[MP3]\nLameBits=3\n");
}

}  // namespace
