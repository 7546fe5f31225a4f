// --replaygain on the command line, and the ReplayGain setting from Config.ini to the task.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/core/Settings.h"
#include "app/core/TaskBuilder.h"
#include "cli/Inputs.h"
#include "cli/Options.h"
#include "tests/fixtures/TempDir.h"

namespace {

// The cases show that off, track and album map to 0, 1 and 2, and that no option leaves nullopt.
// The words are case-sensitive and digits are refused. With --no-tags, only off is allowed.
TEST(ReplayGainOption, ModesAndMistakes) {
    struct Case {
        std::vector<std::string> args;
        ParseStatus status;
        std::optional<int> mode;
    };
    const Case cases[] = {
        {{"--replaygain", "track", "a.ogg"}, ParseStatus::Run, 1},
        {{"--replaygain=album", "a.ogg"}, ParseStatus::Run, 2},
        {{"--replaygain", "off", "a.ogg"}, ParseStatus::Run, 0},
        {{"a.ogg"}, ParseStatus::Run, std::nullopt},
        {{"--replaygain", "Track", "a.ogg"}, ParseStatus::Error, std::nullopt},
        {{"--replaygain", "1", "a.ogg"}, ParseStatus::Error, std::nullopt},
        {{"a.ogg", "--replaygain"}, ParseStatus::Error, std::nullopt},
        // The values go into the tag: none without one.
        {{"--no-tags", "--replaygain", "album", "a.ogg"}, ParseStatus::Error, std::nullopt},
        {{"--no-tags", "--replaygain", "off", "a.ogg"}, ParseStatus::Run, 0},
    };
    // m_replayGain is compared only on Run; on Error only a non-empty reason is required.
    for (const Case& c : cases) {
        CCliOptions options;
        std::string reason;
        const ParseStatus status = ParseOptions(c.args, options, reason);
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(status, c.status) << shown << reason;
        if (status == ParseStatus::Run) {
            EXPECT_EQ(options.m_replayGain, c.mode) << shown;
        } else {
            EXPECT_FALSE(reason.empty()) << shown;
        }
    }
    // The options and reason are reused, so the second call's reason replaces the first's.
    CCliOptions options;
    std::string reason;
    ParseOptions({"--replaygain", "loud", "a.ogg"}, options, reason);
    EXPECT_EQ(reason, "ReplayGain 'loud' is not track, album or off");
    ParseOptions({"--no-tags", "--replaygain", "track", "a.ogg"}, options, reason);
    EXPECT_EQ(reason, "--replaygain needs the tag that --no-tags leaves out");
}

// The saved setting is used unless the command line says otherwise; either way it reaches
// the task, and a value no list holds measures nothing.
TEST(ReplayGainSetting, FromConfigAndCommandLineIntoTheTask) {
    // mkdtemp replaces the XXXXXX in place through data(), so home takes the folder's final name.
    std::string pattern = fixtures::TempBase() + "/quillon-rg-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    // HOME and XDG_CONFIG_HOME both point inside the new folder, so the config is read from
    // home/config/Quillon/Config.ini.
    ASSERT_EQ(std::system(("mkdir -p '" + home + "/config/Quillon'").c_str()), 0);
    const std::string config = home + "/config/Quillon/Config.ini";

    struct Case {
        const char* saved;  // the [MP3] line, or empty for none
        std::optional<int> option;
        short expected;
    };
    // Saved values 3 and -1 lie outside 0 to 2 and come out as 0. A command-line option overrides
    // the saved value, even 0 over a saved 2.
    const Case cases[] = {
        {"", std::nullopt, 0},
        {"ReplayGain=1", std::nullopt, 1},
        {"ReplayGain=2", std::nullopt, 2},
        {"ReplayGain=3", std::nullopt, 0},
        {"ReplayGain=-1", std::nullopt, 0},
        {"ReplayGain=2", 0, 0},
        {"ReplayGain=0", 1, 1},
        {"", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.saved) + " option " + std::to_string(c.option.value_or(-1)));
        // Each case truncates and rewrites the file. An empty saved value leaves only the "[MP3]"
        // header.
        std::ofstream(config) << "[MP3]\n" << c.saved << "\n";
        CCliOptions options;
        options.m_replayGain = c.option;
        ApplyCliSettings(options);
        EXPECT_EQ(g_replayGain, c.expected);
        // The item is set to 44100 Hz stereo with 88200 samples and a duration of 1, so that
        // BuildConversionTask succeeds.
        CAudioFileItem item;
        item.m_type = 1;
        item.m_sampleRate = 44100;
        item.m_channels = 2;
        item.m_totalSamples = 44100 * 2;
        item.m_duration = 1;
        CConversionTask task;
        // CurrentTaskSettings reads the globals that ApplyCliSettings just set, which is how
        // g_replayGain reaches task.m_replayGain.
        ASSERT_TRUE(BuildConversionTask("/in/", "a.ogg", item, CurrentTaskSettings(), task));
        EXPECT_EQ(task.m_replayGain, c.expected);
    }
    // A task builder handed a value outside the setting's range measures nothing.
    CTaskSettings settings = CurrentTaskSettings();
    // This loop skips ApplyCliSettings and puts the out-of-range values straight into the
    // settings. This shows that the builder, too, turns -1, 3 and 99 into 0.
    for (const int wrong : {-1, 3, 99}) {
        settings.m_replayGain = wrong;
        CAudioFileItem item;
        item.m_type = 1;
        item.m_sampleRate = 44100;
        item.m_channels = 2;
        item.m_totalSamples = 44100 * 2;
        item.m_duration = 1;
        CConversionTask task;
        ASSERT_TRUE(BuildConversionTask("/in/", "a.ogg", item, settings, task));
        EXPECT_EQ(task.m_replayGain, 0) << wrong;
    }
    // The temporary home is removed, and ResetSettings is called after the folder is gone.
    std::system(("rm -rf '" + home + "'").c_str());
    ResetSettings();
}

}  // namespace
