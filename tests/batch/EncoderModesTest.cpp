// Whole conversions in each bit rate mode, with the full band and the speech band, on the
// processed and the direct path; the MP3s checked with libmpg123.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>
#include <sstream>

#include "app/core/Settings.h"
#include "app/core/TaskBuilder.h"
#include "engine/EncoderChoice.h"
#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/Signal.h"
#include "tests/fixtures/StandInWindow.h"
#include "tests/fixtures/TaskFixture.h"
#include "tests/fixtures/TempDir.h"

using fixtures::OggStream;
using fixtures::Tone;

namespace {

// How far a tagged MP3 (its delay and padding trimmed) may differ in length: one frame.
constexpr double LENGTH_SLACK_FRAMES = 1;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Something like music for the encoder: tones over a bed of noise.
OggStream MusicLike(uint32_t rate, uint32_t channels, double seconds) {
    OggStream spec;
    spec.rate = rate;
    spec.channels = channels;
    spec.frames = static_cast<uint64_t>(rate * seconds);
    spec.quality = 0.5f;
    spec.tones = {Tone{220, -12}, Tone{660, -18}, Tone{1760, -24}, Tone{3520, -30}};
    spec.noiseRms = 0.02f;
    spec.comments = {{"TITLE", "Modes"}};
    return spec;
}

// The settings of the options dialog applied to a task for the file, as the task builder does.
CConversionTask Task(const std::string& source, const OggStream& spec, const std::string& dest,
                     uint32_t destRate, uint32_t destChannels, const CTaskSettings& settings) {
    CConversionTask task =
        fixtures::MakeTask(source, spec, dest, destRate, destChannels,
                           settings.m_lameBits >= 0 ? g_bitrateTable[settings.m_lameBits] : 128);
    ApplyEncoderSettings(settings, task);
    task.m_id3Version = 3;
    return task;
}

struct Converted {
    int done = 0;
    int errors = 0;
    std::string log;
};

Converted Convert(std::vector<CConversionTask> tasks) {
    CStandInBatch batch(std::move(tasks));
    batch.Start();
    Converted result;
    if (!batch.Pump(std::chrono::seconds(300))) {
        ADD_FAILURE() << "the batch did not end";
        return result;
    }
    result.done = batch.done;
    result.errors = batch.Errors();
    result.log = batch.Dump();
    return result;
}

double MeanKbps(const fixtures::Mp3Info& mp3) {
    if (mp3.frameBitrates.empty())
        return 0;
    return std::accumulate(mp3.frameBitrates.begin(), mp3.frameBitrates.end(), 0.0) /
           static_cast<double>(mp3.frameBitrates.size());
}

struct ModeCase {
    const char* name;
    uint32_t sourceRate, sourceChannels, destRate, destChannels;
    int mode;
    short lameBits;  // constant and average
    int vbrQuality;  // variable
    int lameQuality;
    int filters;
    // Variable: the range the mean rate must fall in, kbit/s.
    double minKbps = 0, maxKbps = 0;
};

class ModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, WholeConversion) {
    const ModeCase& c = GetParam();
    fixtures::TempDir dir;
    const OggStream spec = MusicLike(c.sourceRate, c.sourceChannels, 4.0);
    const std::string source = dir.File("music.ogg");
    fixtures::WriteOgg(source, spec);
    CTaskSettings settings;
    settings.m_bitrateMode = c.mode;
    settings.m_lameBits = c.lameBits;
    settings.m_vbrQuality = c.vbrQuality;
    settings.m_lameQuality = c.lameQuality;
    settings.m_filters = c.filters;
    const std::string dest = dir.File("music.mp3");
    const Converted run = Convert({Task(source, spec, dest, c.destRate, c.destChannels, settings)});
    ASSERT_EQ(run.done, 1) << run.log;
    EXPECT_EQ(run.errors, 0) << run.log;

    // The tag in front, as in every mode.
    EXPECT_EQ(ReadAll(dest).substr(0, 3), "ID3");
    const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(dest);
    EXPECT_EQ(mp3.rate, static_cast<long>(c.destRate));
    EXPECT_EQ(mp3.channels, static_cast<int>(c.destChannels));
    const double expectedFrames = static_cast<double>(spec.frames) * c.destRate / c.sourceRate;
    EXPECT_NEAR(static_cast<double>(mp3.frames), expectedFrames, LENGTH_SLACK_FRAMES);
    EXPECT_EQ(mp3.infoTagFrames, static_cast<long>(mp3.frameBitrates.size()));
    EXPECT_GT(mp3.encoderDelay, 0);
    EXPECT_GE(mp3.encoderPadding, 0);

    const double mean = MeanKbps(mp3);
    const std::set<int> rates(mp3.frameBitrates.begin(), mp3.frameBitrates.end());
    switch (c.mode) {
        case BITRATE_CONSTANT:
            EXPECT_TRUE(mp3.IsConstantBitrate(g_bitrateTable[c.lameBits]));
            EXPECT_EQ(mp3.infoTag, "Info");
            break;
        case BITRATE_VARIABLE:
            EXPECT_EQ(mp3.infoTag, "Xing");
            EXPECT_GE(rates.size(), 3u) << "mean " << mean;
            EXPECT_GE(mean, c.minKbps);
            EXPECT_LE(mean, c.maxKbps);
            break;
        case BITRATE_AVERAGE:
            EXPECT_EQ(mp3.infoTag, "Xing");
            EXPECT_GE(rates.size(), 2u);
            EXPECT_NEAR(mean, g_bitrateTable[c.lameBits], 0.1 * g_bitrateTable[c.lameBits]);
            break;
        default:
            FAIL();
    }
    if (c.mode != BITRATE_CONSTANT) {
        // A seek table that players can use: rising from the start of the audio.
        ASSERT_TRUE(mp3.infoTagHasToc);
        EXPECT_EQ(mp3.infoTagToc.front(), 0);
        EXPECT_TRUE(std::is_sorted(mp3.infoTagToc.begin(), mp3.infoTagToc.end()));
        EXPECT_GT(mp3.infoTagToc.back(), 200);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    testing::Values(
        ModeCase{"Constant128Stereo", 44100, 2, 44100, 2, BITRATE_CONSTANT, 11, 2, 9, 0},
        ModeCase{"Constant320FullBandBest", 44100, 2, 44100, 2, BITRATE_CONSTANT, 16, 2, 2, 1},
        ModeCase{"Constant64Mono22050", 22050, 1, 22050, 1, BITRATE_CONSTANT, 7, 2, 5, 0},
        ModeCase{"VariableV2Stereo", 44100, 2, 44100, 2, BITRATE_VARIABLE, 11, 2, 9, 1, 140, 230},
        ModeCase{"VariableV0Stereo", 44100, 2, 44100, 2, BITRATE_VARIABLE, 11, 0, 5, 1, 200, 290},
        ModeCase{"VariableV6Mono", 44100, 1, 44100, 1, BITRATE_VARIABLE, 11, 6, 9, 1, 48, 100},
        ModeCase{"VariableV4Resampled", 48000, 2, 44100, 2, BITRATE_VARIABLE, 11, 4, 9, 0, 110,
                 190},
        ModeCase{"VariableV2At22050", 22050, 2, 22050, 2, BITRATE_VARIABLE, 11, 2, 9, 1, 75, 140},
        ModeCase{"Average160Stereo", 44100, 2, 44100, 2, BITRATE_AVERAGE, 12, 2, 9, 1},
        ModeCase{"Average96Mono", 32000, 1, 32000, 1, BITRATE_AVERAGE, 9, 2, 9, 0},
        ModeCase{"Average192Downmixed", 44100, 6, 44100, 2, BITRATE_AVERAGE, 13, 2, 2, 0}),
    [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// Lower qualities take fewer bits on the same music.
TEST(Modes, VariableRateFallsWithTheQuality) {
    fixtures::TempDir dir;
    const OggStream spec = MusicLike(44100, 2, 4.0);
    const std::string source = dir.File("music.ogg");
    fixtures::WriteOgg(source, spec);
    std::vector<CConversionTask> tasks;
    for (int q : {0, 2, 5, 9}) {
        CTaskSettings settings;
        settings.m_bitrateMode = BITRATE_VARIABLE;
        settings.m_vbrQuality = q;
        settings.m_filters = FILTERS_FULL_BAND;
        tasks.push_back(
            Task(source, spec, dir.File("v" + std::to_string(q) + ".mp3"), 44100, 2, settings));
    }
    const Converted run = Convert(tasks);
    ASSERT_EQ(run.done, 1) << run.log;
    EXPECT_EQ(run.errors, 0) << run.log;
    double previous = 1e9;
    for (int q : {0, 2, 5, 9}) {
        const double mean =
            MeanKbps(fixtures::DecodeMp3(dir.File("v" + std::to_string(q) + ".mp3")));
        EXPECT_LT(mean, previous) << "V" << q;
        previous = mean;
    }
}

// Level, relative to the 1 to 3 kHz band, of 11 to 15 kHz in white noise through a conversion.
double HighBandDb(int filters, bool* direct, uint32_t sourceRate = 44100) {
    fixtures::TempDir dir;
    OggStream spec;
    spec.rate = sourceRate;
    spec.frames = sourceRate * 2;
    spec.quality = 0.8f;
    spec.noiseRms = 0.1f;
    const std::string source = dir.File("noise.ogg");
    fixtures::WriteOgg(source, spec);
    CTaskSettings settings;
    settings.m_lameBits = 16;  // 320 kbit/s
    settings.m_filters = filters;
    CConversionTask task = Task(source, spec, dir.File("noise.mp3"), 44100, 2, settings);
    *direct = task.m_needsProcessing == 0;
    const Converted run = Convert({task});
    EXPECT_EQ(run.done, 1) << run.log;
    const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(dir.File("noise.mp3"));
    auto bandPower = [&](double from, double to) {
        double sum = 0;
        int n = 0;
        for (double f = from; f <= to; f += 250, ++n)
            sum += std::pow(10.0, fixtures::ToneLevelDb(mp3.pcm, 2, 0, 44100, f, 4410) / 10);
        return sum / n;
    };
    return 10 * std::log10(bandPower(11000, 15000) / bandPower(1000, 3000));
}

TEST(Filters, FullBandKeepsWhatIsAboveTenKilohertzAndSpeechBandDoesNot) {
    bool direct = false;
    const double full = HighBandDb(FILTERS_FULL_BAND, &direct);
    EXPECT_TRUE(direct);
    EXPECT_GT(full, -3.0);
    const double speech = HighBandDb(FILTERS_SPEECH_BAND, &direct);
    EXPECT_FALSE(direct);
    EXPECT_LT(speech, -10.0);
    // Through the processing stage, for the rate change only.
    const double resampled = HighBandDb(FILTERS_FULL_BAND, &direct, 48000);
    EXPECT_FALSE(direct);
    EXPECT_GT(resampled, -3.0);
}

// The direct path gives what the processing stage gives when it has nothing to do: the same
// length, to the byte the same file.
struct PathCase {
    const char* name;
    uint32_t rate, channels;
    int mode;
};

class DirectPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(DirectPathTest, EqualsTheProcessedPath) {
    const PathCase& c = GetParam();
    fixtures::TempDir dir;
    OggStream spec = MusicLike(c.rate, c.channels, 2.5);
    spec.frames += 333;  // not a whole number of anything
    spec.comments.clear();
    const std::string source = dir.File("a.ogg");
    fixtures::WriteOgg(source, spec);
    CTaskSettings settings;
    settings.m_bitrateMode = c.mode;
    settings.m_filters = FILTERS_FULL_BAND;
    CConversionTask direct =
        Task(source, spec, dir.File("direct.mp3"), c.rate, c.channels, settings);
    direct.m_id3Version = 0;
    ASSERT_EQ(direct.m_needsProcessing, 0);
    CConversionTask processed = direct;
    processed.m_destPath = dir.File("processed.mp3");
    processed.m_needsProcessing = 1;
    const Converted run = Convert({direct, processed});
    ASSERT_EQ(run.done, 1) << run.log;
    EXPECT_EQ(run.errors, 0) << run.log;
    const fixtures::Mp3Info a = fixtures::DecodeMp3(dir.File("direct.mp3"));
    const fixtures::Mp3Info b = fixtures::DecodeMp3(dir.File("processed.mp3"));
    EXPECT_EQ(a.frames, spec.frames);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_TRUE(ReadAll(dir.File("direct.mp3")) == ReadAll(dir.File("processed.mp3")));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DirectPathTest,
    testing::Values(PathCase{"Stereo44100Constant", 44100, 2, BITRATE_CONSTANT},
                    PathCase{"Mono22050Variable", 22050, 1, BITRATE_VARIABLE},
                    PathCase{"Stereo32000Average", 32000, 2, BITRATE_AVERAGE}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

}  // namespace

namespace {

// The offset and the noise floor of a quiet tone: its mean, and the level of what is left
// once the tone (fitted by least squares) is taken out, in dB of full scale.
struct Floor {
    double dc = 0;
    double noiseDb = 0;
};

Floor MeasureFloor(const std::vector<float>& pcm, unsigned channels, double rate,
                   double frequency) {
    const size_t frames = pcm.size() / channels;
    const size_t from = frames / 10, to = frames - frames / 10;  // away from both ends
    double s2 = 0, c2 = 0, sc = 0, xs = 0, xc = 0, sum = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * M_PI * frequency * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w), x = pcm[i * channels];
        s2 += s * s;
        c2 += c * c;
        sc += s * c;
        xs += x * s;
        xc += x * c;
        sum += x;
    }
    const double n = static_cast<double>(to - from);
    const double det = s2 * c2 - sc * sc;
    const double a = (xs * c2 - xc * sc) / det, b = (xc * s2 - xs * sc) / det;
    Floor floor;
    floor.dc = sum / n;
    double residual = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * M_PI * frequency * static_cast<double>(i) / rate;
        const double e = pcm[i * channels] - a * std::sin(w) - b * std::cos(w) - floor.dc;
        residual += e * e;
    }
    floor.noiseDb = 10 * std::log10(residual / n);
    return floor;
}

// A tone at -70 dBFS through the direct path at 320 kbit/s: the decoder's precision reaches
// the encoder, so no offset of half a 16-bit step appears and the noise stays near the source's.
TEST(Precision, AQuietToneKeepsNoOffsetAndItsNoiseFloor) {
    fixtures::TempDir dir;
    OggStream spec;
    spec.frames = 44100 * 3;
    spec.channels = 1;
    spec.quality = 1.0f;
    spec.tones = {Tone{1000, -70}};
    const std::string source = dir.File("quiet.ogg");
    fixtures::WriteOgg(source, spec);
    CTaskSettings settings;
    settings.m_lameBits = 16;
    settings.m_lameQuality = 2;
    settings.m_filters = FILTERS_FULL_BAND;
    CConversionTask task = Task(source, spec, dir.File("quiet.mp3"), 44100, 1, settings);
    task.m_id3Version = 0;
    const Converted run = Convert({task});
    ASSERT_EQ(run.done, 1) << run.log;
    const Floor ogg = MeasureFloor(fixtures::DecodeOgg(source).pcm, 1, 44100, 1000);
    const Floor mp3 = MeasureFloor(fixtures::DecodeMp3(dir.File("quiet.mp3")).pcm, 1, 44100, 1000);
    // Cut to 16 bits, the tone came out 0.5 of a 16-bit step low (-1.5e-5) with its noise
    // 7 dB above the source's.
    EXPECT_LT(std::abs(mp3.dc - ogg.dc), 0.1 / 32768) << mp3.dc;
    EXPECT_LT(mp3.noiseDb, ogg.noiseDb + 2.0) << mp3.noiseDb << " dB against " << ogg.noiseDb;
}

}  // namespace
