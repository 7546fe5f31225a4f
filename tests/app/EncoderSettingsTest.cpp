// The encoder settings beside the bit rate: bit rate mode, variable bit rate quality, the
// encoder's algorithm quality and the filters, from Config.ini to the conversion task.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/core/AudioScan.h"
#include "app/core/Settings.h"
#include "app/core/TaskBuilder.h"
#include "engine/EncoderChoice.h"
#include "platform/MessageBox.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty config folder, default globals and a silent message box hook. TearDown
// undoes all three so later tests start from the defaults.
class EncoderSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // A fresh folder: a parameterised test's name holds a '/', which cannot name one.
        std::string pattern =
            (fs::temp_directory_path() / "quillon-encoder-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        g_configFolder = m_folder.string();
        ResetSettings();
        // The hook ignores the text and icon, so a box raised during a load does not wait for
        // input.
        SetMessageBoxHook([](const std::string&, MessageBoxIcon) {});
    }
    void TearDown() override {
        SetMessageBoxHook({});
        ResetSettings();
        fs::remove_all(m_folder);
    }
    // Overwrites the file at ConfigFilePath, which lies in the fresh folder because SetUp set
    // g_configFolder first.
    void WriteConfig(const std::string& text) { std::ofstream(ConfigFilePath()) << text; }

    fs::path m_folder;
};

// A file saved before these settings existed, and no file at all, keep the old behaviour:
// constant bit rate, the fastest quality, the speech band.
TEST_F(EncoderSettingsTest, AnOlderFileAndNoFileMeanTheFormerBehaviour) {
    // The file has an [MP3] section but none of the four keys these settings read.
    WriteConfig("[OUTPUT]\nDesDir=/srv/mp3/\n[MP3]\nLameBits=13\nLameChannel=0\nFreq=0\n");
    // Pass 0 loads the file and then removes it. Pass 1 loads with no file at all and must still
    // return 1 with the same values.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(LoadSettings(), 1);
        EXPECT_EQ(g_bitrateMode, 0);
        EXPECT_EQ(g_vbrQuality, 2);
        EXPECT_EQ(g_lameQuality, 9);
        EXPECT_EQ(g_filters, 0);
        fs::remove(ConfigFilePath());
    }
    const CTaskSettings settings = CurrentTaskSettings();
    CConversionTask task;
    CAudioFileItem item;
    item.m_type = AUDIO_TYPE_OGG;
    item.m_sampleRate = 44100;
    item.m_channels = 2;
    item.m_totalSamples = 88200;
    // A 44100 Hz stereo source with filters 0 still needs processing, unlike the FullBandDirect
    // case, where filters 1 lets the decoder feed the encoder.
    ASSERT_TRUE(BuildConversionTask("/in/", "a.ogg", item, settings, task));
    EXPECT_EQ(task.m_bitrateMode, BITRATE_CONSTANT);
    EXPECT_EQ(task.m_lameQuality, 9);
    EXPECT_EQ(task.m_fullBand, 0);
    EXPECT_EQ(task.m_needsProcessing, 1);
}

TEST_F(EncoderSettingsTest, SavedValuesLoadBack) {
    g_bitrateMode = 1;
    g_vbrQuality = 0;
    g_lameQuality = 2;
    g_filters = 1;
    ASSERT_EQ(SaveSettings(), 1);
    // Clearing the globals between save and load means the checks can only pass from what the file
    // held.
    ResetSettings();
    ASSERT_EQ(LoadSettings(), 1);
    EXPECT_EQ(g_bitrateMode, 1);
    EXPECT_EQ(g_vbrQuality, 0);
    EXPECT_EQ(g_lameQuality, 2);
    EXPECT_EQ(g_filters, 1);
}

// Holds one Config.ini text and the four values LoadSettings must produce from it. label names the
// instantiated test.
struct LoadCase {
    const char* label;
    const char* file;
    short mode, vbrQuality, lameQuality, filters;
};

class EncoderSettingsLoad : public EncoderSettingsTest,
                            public testing::WithParamInterface<LoadCase> {};

TEST_P(EncoderSettingsLoad, OutOfRangeValuesTakeTheDefault) {
    WriteConfig(GetParam().file);
    ASSERT_EQ(LoadSettings(), 1);
    EXPECT_EQ(g_bitrateMode, GetParam().mode);
    EXPECT_EQ(g_vbrQuality, GetParam().vbrQuality);
    EXPECT_EQ(g_lameQuality, GetParam().lameQuality);
    EXPECT_EQ(g_filters, GetParam().filters);
}

// Each key falls back on its own. QualityNotOffered sets only Quality=0 and leaves the other keys
// absent, and Text gives words where numbers belong. Both load as 0, 2, 9, 0.
INSTANTIATE_TEST_SUITE_P(
    Values, EncoderSettingsLoad,
    testing::Values(
        LoadCase{"InRange", "[MP3]\nMode=2\nVbrQuality=9\nQuality=5\nFilters=1\n", 2, 9, 5, 1},
        LoadCase{"Above", "[MP3]\nMode=3\nVbrQuality=10\nQuality=10\nFilters=2\n", 0, 2, 9, 0},
        LoadCase{"Below", "[MP3]\nMode=-1\nVbrQuality=-1\nQuality=-1\nFilters=-1\n", 0, 2, 9, 0},
        LoadCase{"QualityNotOffered", "[MP3]\nQuality=0\n", 0, 2, 9, 0},
        LoadCase{"Text", "[MP3]\nMode=vbr\nVbrQuality=V2\nQuality=best\nFilters=full\n", 0, 2, 9,
                 0}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.label; });

// A nonzero freq or lameChannel forces processing even with full band, as FullBandRateChosen and
// FullBandDownmixed show.
struct TaskCase {
    const char* label;
    uint32_t sourceRate, sourceChannels;
    int freq, lameChannel;  // the settings that decide the output format
    int mode, lameBits, vbrQuality, lameQuality, filters;
    // Expected in the task.
    int bitrateMode, bitrate, taskVbrQuality, taskLameQuality, fullBand, needsProcessing;
};

// Fills CTaskSettings by hand rather than through the globals, so it takes none of
// EncoderSettingsTest's setup.
class EncoderSettingsTask : public testing::TestWithParam<TaskCase> {};

TEST_P(EncoderSettingsTask, ReachTheTask) {
    const TaskCase& c = GetParam();
    CTaskSettings settings;
    settings.m_outputFolder = "/out/";
    settings.m_freq = c.freq;
    settings.m_lameChannel = c.lameChannel;
    settings.m_bitrateMode = c.mode;
    settings.m_lameBits = c.lameBits;
    settings.m_vbrQuality = c.vbrQuality;
    settings.m_lameQuality = c.lameQuality;
    settings.m_filters = c.filters;
    CAudioFileItem item;
    item.m_type = AUDIO_TYPE_OGG;
    item.m_sampleRate = c.sourceRate;
    item.m_channels = c.sourceChannels;
    // Each source holds 10000 frames whatever its channel count.
    item.m_totalSamples = 10000ull * c.sourceChannels;
    CConversionTask task;
    ASSERT_TRUE(BuildConversionTask("/in/", "a.ogg", item, settings, task));
    EXPECT_EQ(task.m_bitrateMode, c.bitrateMode);
    EXPECT_EQ(task.m_bitrate, c.bitrate);
    EXPECT_EQ(task.m_vbrQuality, c.taskVbrQuality);
    EXPECT_EQ(task.m_lameQuality, c.taskLameQuality);
    EXPECT_EQ(task.m_fullBand, c.fullBand);
    EXPECT_EQ(task.m_needsProcessing, c.needsProcessing);
    // A copy carries them all, as the batch takes its own.
    const CConversionTask copy = task;
    EXPECT_EQ(copy.m_bitrateMode, task.m_bitrateMode);
    EXPECT_EQ(copy.m_vbrQuality, task.m_vbrQuality);
    EXPECT_EQ(copy.m_lameQuality, task.m_lameQuality);
    EXPECT_EQ(copy.m_fullBand, task.m_fullBand);
}

// lameBits 11 becomes a bitrate of 128 and 12 becomes 160, and the bitrate is still set in
// variable mode. Out-of-range cases map mode 7 or -1 to constant, vbr quality 12 or -1 to 2,
// quality 10 or -1 to 9, and filters 3 or -1 to 0.
INSTANTIATE_TEST_SUITE_P(
    Values, EncoderSettingsTask,
    testing::Values(
        TaskCase{"Defaults", 44100, 2, 0, 0, 0, 11, 2, 9, 0, 0, 128, 2, 9, 0, 1},
        TaskCase{"VariableBest", 44100, 2, 0, 0, 1, 11, 0, 2, 0, 1, 128, 0, 2, 0, 1},
        TaskCase{"Average160", 44100, 2, 0, 0, 2, 12, 2, 5, 0, 2, 160, 2, 5, 0, 1},
        // Full band with nothing to change: the decoder feeds the encoder.
        TaskCase{"FullBandDirect", 44100, 2, 0, 0, 0, 11, 2, 9, 1, 0, 128, 2, 9, 1, 0},
        TaskCase{"FullBandDirectMono", 22050, 1, 0, 0, 1, 11, 4, 9, 1, 1, 128, 4, 9, 1, 0},
        // Full band still goes through the chain when the rate or channels change.
        TaskCase{"FullBandResampled", 48000, 2, 0, 0, 0, 11, 2, 9, 1, 0, 128, 2, 9, 1, 1},
        TaskCase{"FullBandDownmixed", 44100, 2, 0, 1, 0, 11, 2, 9, 1, 0, 128, 2, 9, 1, 1},
        TaskCase{"FullBandRateChosen", 44100, 2, 5, 0, 0, 11, 2, 9, 1, 0, 128, 2, 9, 1, 1},
        // Values outside their ranges count as the defaults.
        TaskCase{"OutOfRange", 44100, 2, 0, 0, 7, 11, 12, 10, 3, 0, 128, 2, 9, 0, 1},
        TaskCase{"NegativeOutOfRange", 44100, 2, 0, 0, -1, 11, -1, -1, -1, 0, 128, 2, 9, 0, 1}),
    [](const testing::TestParamInfo<TaskCase>& info) { return info.param.label; });

}  // namespace
