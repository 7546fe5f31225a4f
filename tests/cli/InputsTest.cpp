/*
 * Tests the command line's startup path. ApplyCliSettings merges the saved Config.ini with the
 * command-line options into the global g_ settings. ScanInputs checks every named path and reports
 * skipped or repeated ones through a CConsoleReporter. InputsSummary and BuildBatch then turn the
 * scanned list into a summary line and conversion tasks. The CliSettings fixture points HOME and
 * XDG_CONFIG_HOME into a fresh temporary folder and changes into it, so relative names resolve
 * under m_home. Reporter output is caught in a memory stream and compared as one whole string.
 */
#include "cli/Inputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/core/Settings.h"
#include "cli/ProgressPrinter.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/TempDir.h"

namespace {

// A throw-away home with its own configuration folder, so no real settings are touched.
class CliSettings : public testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place, which is why it writes into pattern's buffer. Only
    // variables that were set are saved, so TearDown can put back exactly what existed before.
    void SetUp() override {
        std::string pattern = fixtures::TempBase() + "/quillon-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* v = std::getenv(name))
                m_saved.emplace_back(name, v);
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_home + "/config").c_str(), 1);
        // The starting folder is recorded before moving into m_home so TearDown can return to it;
        // otherwise later tests would run inside a deleted folder.
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        m_cwd = cwd;
        ASSERT_EQ(::chdir(m_home.c_str()), 0);
    }
    // The test first leaves m_home, then removes it. Both variables are unset before the saved
    // ones are restored, so a variable that was absent stays absent. ResetSettings clears the
    // globals so one test's values do not leak into the next.
    void TearDown() override {
        ASSERT_EQ(::chdir(m_cwd.c_str()), 0);
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::system(("rm -rf '" + m_home + "'").c_str());
        ResetSettings();
    }

    // Writes under XDG_CONFIG_HOME/Quillon, the folder the first test expects as g_configFolder.
    void WriteConfig(const std::string& text) {
        ASSERT_EQ(std::system(("mkdir -p '" + m_home + "/config/Quillon'").c_str()), 0);
        std::ofstream(m_home + "/config/Quillon/Config.ini") << text;
    }

    std::string m_home;
    std::string m_cwd;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// Besides the defaults, the last check proves that applying settings never creates a Config.ini.
TEST_F(CliSettings, DefaultsWithoutConfigAndNothingWritten) {
    ApplyCliSettings(CCliOptions{});
    EXPECT_EQ(g_outputFolder, m_home + "/Music/");
    EXPECT_EQ(g_lameBits, 11);
    EXPECT_EQ(g_lameChannel, 0);
    EXPECT_EQ(g_freq, 0);
    EXPECT_EQ(g_id3Version, 3);
    EXPECT_TRUE(g_writeTags);
    EXPECT_EQ(g_configFolder, m_home + "/config/Quillon");
    EXPECT_FALSE(PathFileExists(m_home + "/config/Quillon/Config.ini"));
}

// The file is read back and compared byte for byte after applying.
TEST_F(CliSettings, SavedSettingsAreTheDefaults) {
    const std::string text =
        "[OUTPUT]\nDesDir=/saved/out\n[MP3]\nLameBits=3\nLameChannel=1\n"
        "Freq=4\nId3Version=4\n";
    WriteConfig(text);
    ApplyCliSettings(CCliOptions{});
    EXPECT_EQ(g_outputFolder, "/saved/out/");  // the missing separator is added
    EXPECT_EQ(g_lameBits, 3);
    EXPECT_EQ(g_lameChannel, 1);
    EXPECT_EQ(g_freq, 4);
    EXPECT_EQ(g_id3Version, 4);
    std::ifstream in(m_home + "/config/Quillon/Config.ini");
    const std::string after((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(after, text);  // read, never written
}

// The relative folder resolves against the current folder (m_home) and gains a trailing separator.
// An explicit m_freq of 0 still overrides the saved 4.
TEST_F(CliSettings, OptionsOverrideTheSavedSettings) {
    WriteConfig(
        "[OUTPUT]\nDesDir=/saved/out/\n[MP3]\nLameBits=3\nLameChannel=1\nFreq=4\n"
        "Id3Version=4\n");
    CCliOptions options;
    options.m_outputFolder = "rel/dir";
    options.m_id3Version = 3;
    options.m_noTags = true;
    options.m_lameBits = 16;
    options.m_lameChannel = 2;
    options.m_freq = 0;
    ApplyCliSettings(options);
    EXPECT_EQ(g_outputFolder, m_home + "/rel/dir/");
    EXPECT_EQ(g_lameBits, 16);
    EXPECT_EQ(g_lameChannel, 2);
    EXPECT_EQ(g_freq, 0);
    EXPECT_EQ(g_id3Version, 3);
    EXPECT_FALSE(g_writeTags);
    // The next run starts from the saved settings again.
    ApplyCliSettings(CCliOptions{});
    EXPECT_EQ(g_id3Version, 4);
    EXPECT_TRUE(g_writeTags);
}

// An empty DesDir counts as no saved folder rather than as the current folder.
TEST_F(CliSettings, EmptySavedFolderFallsBackToTheDefault) {
    WriteConfig("[OUTPUT]\nDesDir=\n");
    ApplyCliSettings(CCliOptions{});
    EXPECT_EQ(g_outputFolder, m_home + "/Music/");
}

// Cut to the 1,023 characters a read keeps, it would name (and create) a folder nobody chose.
TEST_F(CliSettings, SavedFolderTooLongIsRefusedWithALine) {
    // 1,100 characters plus two separators is 1,102, well past 1,023. The MP3 value in the same
    // file must still apply, so only the folder is refused.
    const std::string tooLong = "/" + std::string(1100, 'd') + "/";
    WriteConfig("[OUTPUT]\nDesDir=" + tooLong + "\n[MP3]\nLameBits=3\n");
    std::vector<std::string> lines;
    SetMessageBoxHook([&lines](const std::string& text, MessageBoxIcon) { lines.push_back(text); });
    ApplyCliSettings(CCliOptions{});
    // Clearing the hook here stops later tests from writing into this test's local vector.
    SetMessageBoxHook({});
    EXPECT_EQ(g_outputFolder, m_home + "/Music/");
    EXPECT_EQ(g_lameBits, 3);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "The output folder's name is longer than 1,023 characters. Quillon uses "
                         "the default folder instead: " +
                         m_home + "/Music/"});
}

// Five kinds of unusable input: text inside an .ogg, an MP3, a missing name, a self-link, and a
// path running through a plain file. One line is printed per name, in argument order. Every name
// still gets an entry with an absolute m_path, with './' dropped. BuildBatch makes no task from
// any of them.
TEST_F(CliSettings, UnusableFilesAreReportedAndNeverBuilt) {
    std::ofstream("notes.ogg") << "plain text";
    std::ofstream("song.MP3") << "ID3";
    char* text = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    std::vector<CInputFile> inputs;
    {
        // The reporter lives in its own block, so it is gone before its stream is closed.
        CConsoleReporter reporter(stream, stream, false, false);
        // A link to itself: the name is there, but it leads nowhere.
        EXPECT_EQ(::symlink("loop.ogg", "loop.ogg"), 0);
        inputs = ScanInputs({"notes.ogg", "./song.MP3", "missing.ogg", "loop.ogg",
                             "notes.ogg/inside.ogg"},
                            reporter);
    }
    std::fclose(stream);
    // Only after fclose do text and size describe the whole captured output; the buffer is then
    // the test's to free.
    const std::string shown(text, size);
    std::free(text);
    EXPECT_EQ(
        shown,
        "quillon-convert: skipped notes.ogg: not a valid Ogg Vorbis stream\n"
        "quillon-convert: skipped ./song.MP3: not an Ogg or FLAC file (.ogg, .oga, .opus, .flac)\n"
        "quillon-convert: skipped missing.ogg: no such file\n"
        "quillon-convert: skipped loop.ogg: too many levels of symbolic links\n"
        "quillon-convert: skipped notes.ogg/inside.ogg: not a directory\n");
    ASSERT_EQ(inputs.size(), 5u);
    EXPECT_FALSE(inputs[3].m_found);
    EXPECT_EQ(inputs[0].m_path, m_home + "/notes.ogg");
    EXPECT_EQ(inputs[0].m_folder, m_home + "/");
    EXPECT_EQ(inputs[1].m_path, m_home + "/song.MP3");
    EXPECT_FALSE(inputs[2].m_found);
    // Found files count in the summary, good or bad; the missing one does not.
    EXPECT_EQ(InputsSummary(inputs), "2 file(s)   0.00 MB   00:00:00");
    CConversionState batch;
    EXPECT_EQ(BuildBatch(inputs, CTaskSettings{}, batch), 0u);
    EXPECT_TRUE(batch.m_tasks.empty());
}

// However often and however a file is named, it becomes one task: three MP3s of one source
// would be two copies nobody asked for.
TEST_F(CliSettings, AFileNamedMoreThanOnceIsConvertedOnce) {
    // The file is named five ways: bare, with './', with a doubled separator, through a link, and
    // by scanning '.'. The scan of '.' finds a.ogg and link.ogg again, which accounts for the last
    // two lines of output. Only the first naming is kept, stored under its absolute path.
    fixtures::WriteOgg("a.ogg", fixtures::Tone440(44100, 1, 4410));
    ASSERT_EQ(::symlink("a.ogg", "link.ogg"), 0);
    char* text = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    std::vector<CInputFile> inputs;
    {
        CConsoleReporter reporter(stream, stream, false, false);
        inputs = ScanInputs({"a.ogg", "./a.ogg", m_home + "//a.ogg", "link.ogg", "."}, reporter);
    }
    std::fclose(stream);
    const std::string shown(text, size);
    std::free(text);
    ASSERT_EQ(inputs.size(), 1u) << shown;
    EXPECT_EQ(inputs[0].m_path, m_home + "/a.ogg");
    EXPECT_EQ(shown,
              "quillon-convert: ./a.ogg is named more than once; it is converted once\n"
              "quillon-convert: " +
                  m_home +
                  "//a.ogg is named more than once; it is converted once\n"
                  "quillon-convert: link.ogg is named more than once; it is converted once\n"
                  "quillon-convert: " +
                  m_home +
                  "/a.ogg is named more than once; it is converted once\n"
                  "quillon-convert: " +
                  m_home + "/link.ogg is named more than once; it is converted once\n");
    CConversionState batch;
    EXPECT_EQ(BuildBatch(inputs, CTaskSettings{}, batch), 1u);
}

// This test uses no fixture, so the current folder is the runner's own. '.' yields that folder
// with no trailing separator.
TEST(AbsolutePath, PrefixesTheCurrentFolder) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(AbsolutePath("/a/b.ogg"), "/a/b.ogg");
    EXPECT_EQ(AbsolutePath("b.ogg"), std::string(cwd) + "/b.ogg");
    EXPECT_EQ(AbsolutePath("./b.ogg"), std::string(cwd) + "/b.ogg");
    EXPECT_EQ(AbsolutePath("."), std::string(cwd));
}

}  // namespace
