// ReplayGain values measured in whole batches: a file's gain and peak as libebur128 gives them
// for the MP3 as a player decodes it, albums, a failed file in an album, the source's values
// replaced or carried, and the audio byte for byte what a conversion without measuring writes.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "batch/ConversionState.h"
#include "engine/EncoderChoice.h"
#include "engine/EncoderModule.h"
#include "engine/Engine.h"
#include "engine/Mp3Meter.h"
#include "engine/ReplayGain.h"
#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/Signal.h"
#include "tests/fixtures/SourceFixtures.h"
#include "tests/fixtures/StandInWindow.h"
#include "tests/fixtures/TaskFixture.h"
#include "tests/fixtures/TempDir.h"

namespace {

using fixtures::OggStream;
using fixtures::Tone;

constexpr const char* TRACK_GAIN = "REPLAYGAIN_TRACK_GAIN";
constexpr const char* TRACK_PEAK = "REPLAYGAIN_TRACK_PEAK";
constexpr const char* ALBUM_GAIN = "REPLAYGAIN_ALBUM_GAIN";
constexpr const char* ALBUM_PEAK = "REPLAYGAIN_ALBUM_PEAK";

// Every user text frame of the file's ID3v2 tag as TagLib reads it: name to value.
std::map<std::string, std::string> UserTexts(const std::string& path) {
    std::map<std::string, std::string> found;
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.hasID3v2Tag())
        return found;
    for (auto* frame : file.ID3v2Tag()->frameList("TXXX")) {
        auto* text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (text && text->fieldList().size() >= 2)
            found[text->description().to8Bit(true)] = text->fieldList()[1].to8Bit(true);
    }
    return found;
}

// "-6.48 dB" as a number.
double Decibels(const std::string& text) {
    EXPECT_EQ(text.size() > 3 ? text.substr(text.size() - 3) : "", " dB") << text;
    return std::stod(text);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The file from its first audio frame (the Info frame) on: everything after the ID3v2 tag.
std::vector<uint8_t> FromInfoFrame(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadAll(path);
    size_t at = 0;
    if (bytes.size() >= 10 && std::equal(bytes.begin(), bytes.begin() + 3, "ID3"))
        at = 10 +
             (size_t{bytes[6]} << 21 | size_t{bytes[7]} << 14 | size_t{bytes[8]} << 7 | bytes[9]);
    EXPECT_LT(at + 4, bytes.size()) << path;
    if (at + 4 >= bytes.size())
        return {};
    EXPECT_EQ(bytes[at], 0xFF) << path << ": no frame right after the tag";
    return {bytes.begin() + static_cast<long>(at), bytes.end()};
}

// What a player plays, measured on its own: the MP3 decoded by libmpg123 (in floating point,
// with what the Info frame says to trim trimmed), metered by libebur128.
struct Reference {
    ebur128_state* state = nullptr;
    double peak = 0;
    Reference() = default;
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    ~Reference() {
        if (state)
            ebur128_destroy(&state);
    }
    double Loudness() const {
        double loudness = 0;
        ebur128_loudness_global(state, &loudness);
        return loudness;
    }
};

void Measure(const std::string& mp3, Reference& out) {
    fixtures::Mp3Info decoded;
    ASSERT_NO_THROW(decoded = fixtures::DecodeMp3(mp3));
    const auto channels = static_cast<unsigned>(decoded.channels);
    out.state = ebur128_init(channels, static_cast<unsigned long>(decoded.rate), EBUR128_MODE_I);
    if (channels == 1)
        ebur128_set_channel(out.state, 0, EBUR128_DUAL_MONO);
    ebur128_add_frames_float(out.state, decoded.pcm.data(), decoded.pcm.size() / channels);
    for (const float s : decoded.pcm)
        out.peak = std::max(out.peak, static_cast<double>(std::fabs(s)));
}

// A written peak keeps a player from clipping: never below the decoded peak, and not far above.
void ExpectPeak(const std::string& written, double decoded) {
    EXPECT_GE(std::stod(written), decoded) << written;
    EXPECT_LE(std::stod(written), decoded * 1.01 + 1e-6) << written;
}

OggStream ToneAt(double level, uint64_t frames,
                 std::vector<std::pair<std::string, std::string>> comments = {}) {
    OggStream spec;
    spec.rate = 44100;
    spec.channels = 2;
    spec.frames = frames;
    spec.tones = {Tone{1000, level}};
    spec.quality = 0.4f;
    spec.comments = std::move(comments);
    return spec;
}

CConversionTask GainTask(const std::string& source, const OggStream& spec, const std::string& dest,
                         int mode, int id3 = 3) {
    CConversionTask task = fixtures::MakeTask(source, spec, dest, spec.rate, spec.channels);
    task.m_id3Version = id3;
    task.m_replayGain = mode;
    return task;
}

std::unique_ptr<CStandInBatch> RunBatch(std::vector<CConversionTask> tasks, int atOnce = 1) {
    SetEncoderModulePath({});
    auto batch = std::make_unique<CStandInBatch>(std::move(tasks), atOnce);
    batch->Run();
    return batch;
}

struct Mp3Case {
    const char* name;
    uint32_t rate, channels;
    int mode;  // BitrateMode
    int kbps, vbrQuality;
};

class DecodedValues : public testing::TestWithParam<Mp3Case> {};

// Loud noise and a tone, limited to full scale before the encoder: the values written describe
// the MP3 as libmpg123 decodes it (what overshoots full scale included), not the encoder's
// input; and the frames as the encode stage decodes them are, sample for sample, what a player
// decodes from the finished file.
TEST_P(DecodedValues, WrittenValuesAreThoseOfTheDecodedMp3) {
    const Mp3Case c = GetParam();
    fixtures::TempDir dir;
    OggStream spec;
    spec.rate = c.rate;
    spec.channels = c.channels;
    spec.frames = c.rate * 3;
    spec.tones = {Tone{440, -4}, Tone{3100, -12}};
    spec.noiseRms = 0.2f;
    spec.quality = 0.4f;
    fixtures::WriteOgg(dir.File("s.ogg"), spec);
    CConversionTask task = GainTask(dir.File("s.ogg"), spec, dir.File("s.mp3"), REPLAYGAIN_TRACK);
    task.m_fullBand = 1;
    task.m_needsProcessing = 0;
    task.m_bitrateMode = c.mode;
    task.m_bitrate = c.kbps;
    task.m_vbrQuality = c.vbrQuality;
    auto batch = RunBatch({task});
    ASSERT_EQ(batch->Errors(), 0) << batch->Dump();

    Reference reference;
    Measure(dir.File("s.mp3"), reference);
    auto texts = UserTexts(dir.File("s.mp3"));
    ASSERT_EQ(texts.count(TRACK_GAIN), 1u) << batch->Dump();
    EXPECT_NEAR(Decibels(texts[TRACK_GAIN]), -18.0 - reference.Loudness(), 0.1);
    ExpectPeak(texts[TRACK_PEAK], reference.peak);
    // The input was limited to full scale; the decoded MP3 goes beyond it.
    EXPECT_GT(reference.peak, 1.0);

    // The finished file's frames through the encode stage's decoder, in uneven pieces.
    const fixtures::Mp3Info file = fixtures::DecodeMp3(dir.File("s.mp3"));
    const std::vector<uint8_t> frames = FromInfoFrame(dir.File("s.mp3"));
    std::vector<float> heard;
    CMp3Meter meter;
    ASSERT_TRUE(meter.Start(c.rate, c.channels, [&](const float* samples, size_t n) {
        heard.insert(heard.end(), samples, samples + n * c.channels);
    }));
    for (size_t at = 0; at < frames.size(); at += 1000)
        meter.Feed(frames.data() + at, std::min<size_t>(1000, frames.size() - at), spec.frames);
    EXPECT_TRUE(meter.Good());
    ASSERT_EQ(heard.size(), spec.frames * c.channels);
    // A player that reads the Info frame trims what the encode stage trimmed; where the frames
    // are too small for one, it plays the delay and the padding too. The decoders' arithmetic
    // may differ in a float's last bit between reading a file and being fed.
    const size_t delay = file.encoderDelay >= 0 ? 0 : (576 + 529) * c.channels;
    ASSERT_GE(file.pcm.size(), delay + heard.size());
    double largest = 0;
    for (size_t i = 0; i < heard.size(); ++i)
        largest = std::max(largest, std::fabs(static_cast<double>(heard[i]) - file.pcm[delay + i]));
    EXPECT_LE(largest, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    RatesAndModes, DecodedValues,
    testing::Values(Mp3Case{"Cbr32At44100Stereo", 44100, 2, BITRATE_CONSTANT, 32, 0},
                    Mp3Case{"Cbr320At48000Stereo", 48000, 2, BITRATE_CONSTANT, 320, 0},
                    Mp3Case{"Cbr64At32000Mono", 32000, 1, BITRATE_CONSTANT, 64, 0},
                    Mp3Case{"Vbr9At44100Stereo", 44100, 2, BITRATE_VARIABLE, 128, 9},
                    Mp3Case{"Vbr2At22050Mono", 22050, 1, BITRATE_VARIABLE, 128, 2},
                    Mp3Case{"Cbr160At24000Stereo", 24000, 2, BITRATE_CONSTANT, 160, 0},
                    Mp3Case{"Abr48At16000Stereo", 16000, 2, BITRATE_AVERAGE, 48, 0},
                    Mp3Case{"Cbr8At8000Mono", 8000, 1, BITRATE_CONSTANT, 8, 0},
                    Mp3Case{"Vbr5At11025Stereo", 11025, 2, BITRATE_VARIABLE, 64, 5}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrackCase {
    const char* name;
    int id3;
};

class TrackGain : public testing::TestWithParam<TrackCase> {};

// A tone at -20 dBFS and a copy 6 dB quieter, each carrying old values from its source.
TEST_P(TrackGain, ToneGetsTheLibrarysGainAndThePeakAndTheAudioStaysAsItWas) {
    const int id3 = GetParam().id3;
    fixtures::TempDir dir;
    const auto old =
        std::vector<std::pair<std::string, std::string>>{{"TITLE", "Tone"},
                                                         {"REPLAYGAIN_TRACK_GAIN", "+9.99 dB"},
                                                         {"REPLAYGAIN_ALBUM_GAIN", "+7.77 dB"},
                                                         {"ALBUM", "Tones"}};
    const OggStream loud = ToneAt(-20, 44100 * 6, old);
    const OggStream quiet = ToneAt(-26, 44100 * 6, old);
    fixtures::WriteOgg(dir.File("loud.ogg"), loud);
    fixtures::WriteOgg(dir.File("quiet.ogg"), quiet);

    auto measured = RunBatch(
        {GainTask(dir.File("loud.ogg"), loud, dir.File("on/loud.mp3"), REPLAYGAIN_TRACK, id3),
         GainTask(dir.File("quiet.ogg"), quiet, dir.File("on/quiet.mp3"), REPLAYGAIN_TRACK, id3)},
        2);
    ASSERT_EQ(measured->Errors(), 0) << measured->Dump();
    auto plain = RunBatch(
        {GainTask(dir.File("loud.ogg"), loud, dir.File("off/loud.mp3"), REPLAYGAIN_OFF, id3),
         GainTask(dir.File("quiet.ogg"), quiet, dir.File("off/quiet.mp3"), REPLAYGAIN_OFF, id3)},
        2);
    ASSERT_EQ(plain->Errors(), 0) << plain->Dump();

    double gains[2] = {};
    int i = 0;
    for (const char* name : {"loud", "quiet"}) {
        SCOPED_TRACE(name);
        const std::string on = dir.File(std::string("on/") + name + ".mp3");
        const std::string off = dir.File(std::string("off/") + name + ".mp3");
        Reference reference;
        Measure(on, reference);

        auto texts = UserTexts(on);
        ASSERT_EQ(texts.count(TRACK_GAIN), 1u) << measured->Dump();
        gains[i++] = Decibels(texts[TRACK_GAIN]);
        EXPECT_NEAR(gains[i - 1], -18.0 - reference.Loudness(), 0.05);
        ExpectPeak(texts[TRACK_PEAK], reference.peak);
        // Track values only: the source's album value describes other audio and is gone.
        EXPECT_EQ(texts.count(ALBUM_GAIN), 0u);
        EXPECT_EQ(texts.count(ALBUM_PEAK), 0u);
        TagLib::MPEG::File tagged(on.c_str(), false);
        EXPECT_EQ(tagged.ID3v2Tag()->title(), "Tone");
        EXPECT_EQ(tagged.ID3v2Tag()->header()->majorVersion(), static_cast<unsigned>(id3));
        EXPECT_TRUE(measured->Find(std::string("ReplayGain: track gain ") + texts[TRACK_GAIN] +
                                   ", peak " + texts[TRACK_PEAK] + ".") >= 0)
            << measured->Dump();

        // Without measuring, the speech band filter changed the level the source's values
        // describe: they stay out (the cases of carrying them are below).
        auto carried = UserTexts(off);
        EXPECT_EQ(carried.count(TRACK_GAIN), 0u);
        EXPECT_EQ(carried.count(ALBUM_GAIN), 0u);

        // From the Info frame on, byte for byte the same file; the length exact.
        const auto audioOn = FromInfoFrame(on);
        EXPECT_FALSE(audioOn.empty());
        EXPECT_TRUE(audioOn == FromInfoFrame(off)) << "the audio differs";
        const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(on);
        EXPECT_EQ(mp3.frames, loud.frames);
        EXPECT_EQ(mp3.infoTag, "Info");
    }
    // A 1 kHz sine at -20 dBFS on two channels is -20 LUFS: 2 dB to the target, and a little
    // more for what the encoder takes away (0.4 dB of this tone at 128 kbit/s).
    EXPECT_NEAR(gains[0], 2.0, 0.6);
    EXPECT_NEAR(gains[1] - gains[0], 6.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Versions, TrackGain,
                         testing::Values(TrackCase{"Id3v23", 3}, TrackCase{"Id3v24", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three files of one album (same folder, same album tag) at three levels, and one more with
// the same album tag in another folder, which is no part of it.
struct AlbumRun {
    explicit AlbumRun(int failing, int atOnce) {
        const double levels[] = {-14, -20, -26};
        for (int i = 0; i < 3; ++i) {
            specs.push_back(ToneAt(levels[i], 44100 * (3 + i), {{"ALBUM", "Levels"}}));
            sources.push_back(dir.File("album/" + std::to_string(i) + ".ogg"));
        }
        std::filesystem::create_directories(dir.File("album"));
        std::filesystem::create_directories(dir.File("elsewhere"));
        for (int i = 0; i < 3; ++i)
            fixtures::WriteOgg(sources[i], specs[i]);
        fixtures::WriteOgg(dir.File("elsewhere/3.ogg"), specs[0]);
        std::vector<CConversionTask> tasks;
        for (int i = 0; i < 3; ++i) {
            // The failing file's task was built for a longer source than the one that is there
            // now: all of it is converted, and the file fails for ending early.
            OggStream promised = specs[i];
            if (i == failing)
                promised.frames *= 3;
            tasks.push_back(GainTask(sources[i], promised, Output(i), REPLAYGAIN_ALBUM));
        }
        tasks.push_back(
            GainTask(dir.File("elsewhere/3.ogg"), specs[0], Output(3), REPLAYGAIN_ALBUM));
        batch = RunBatch(std::move(tasks), atOnce);
    }
    std::string Output(int i) const { return dir.File("out/" + std::to_string(i) + ".mp3"); }

    fixtures::TempDir dir;
    std::vector<OggStream> specs;
    std::vector<std::string> sources;
    std::unique_ptr<CStandInBatch> batch;
};

class AlbumGain : public testing::TestWithParam<int> {};

TEST_P(AlbumGain, OneAlbumGainAndPeakInEveryFileOfTheAlbum) {
    AlbumRun run(-1, GetParam());
    ASSERT_EQ(run.batch->Errors(), 0) << run.batch->Dump();
    Reference references[3];
    std::vector<ebur128_state*> states;
    double peak = 0;
    for (int i = 0; i < 3; ++i) {
        Measure(run.Output(i), references[i]);
        states.push_back(references[i].state);
        peak = std::max(peak, references[i].peak);
    }
    double albumLoudness = 0;
    ebur128_loudness_global_multiple(states.data(), states.size(), &albumLoudness);

    std::string albumGain;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto texts = UserTexts(run.Output(i));
        EXPECT_NEAR(Decibels(texts[TRACK_GAIN]), -18.0 - references[i].Loudness(), 0.05);
        ExpectPeak(texts[TRACK_PEAK], references[i].peak);
        ASSERT_EQ(texts.count(ALBUM_GAIN), 1u) << run.batch->Dump();
        EXPECT_NEAR(Decibels(texts[ALBUM_GAIN]), -18.0 - albumLoudness, 0.05);
        ExpectPeak(texts[ALBUM_PEAK], peak);
        // One album value, the same text in all three.
        if (i == 0)
            albumGain = texts[ALBUM_GAIN] + " " + texts[ALBUM_PEAK];
        EXPECT_EQ(texts[ALBUM_GAIN] + " " + texts[ALBUM_PEAK], albumGain);
        EXPECT_EQ(fixtures::DecodeMp3(run.Output(i)).frames, run.specs[i].frames);
    }
    // The loudest file's peak is the album's; the album gain lies between the files' gains.
    EXPECT_NEAR(std::stod(UserTexts(run.Output(0))[ALBUM_PEAK]),
                std::stod(UserTexts(run.Output(0))[TRACK_PEAK]), 1e-6);
    // The same album tag in another folder is another album: one file, no album values.
    auto other = UserTexts(run.Output(3));
    EXPECT_EQ(other.count(TRACK_GAIN), 1u);
    EXPECT_EQ(other.count(ALBUM_GAIN), 0u);
    EXPECT_GE(run.batch->Find("ReplayGain: album gain " + UserTexts(run.Output(0))[ALBUM_GAIN] +
                              ", peak " + UserTexts(run.Output(0))[ALBUM_PEAK] +
                              ", written to 3 of 3 files."),
              0)
        << run.batch->Dump();
}

INSTANTIATE_TEST_SUITE_P(FilesAtOnce, AlbumGain, testing::Values(1, 3),
                         [](const auto& info) { return std::to_string(info.param) + "AtOnce"; });

struct SpellingCase {
    const char* name;
    const char* second;  // how the second file's path names the album's folder
};

class AlbumFolderSpelling : public testing::TestWithParam<SpellingCase> {};

// The folder is the one the system finds, however the path typed names it.
TEST_P(AlbumFolderSpelling, OneFolderOneAlbum) {
    fixtures::TempDir dir;
    std::filesystem::create_directories(dir.File("album"));
    std::filesystem::create_directory_symlink(dir.File("album"), dir.File("link"));
    const OggStream specs[] = {ToneAt(-20, 44100 * 2, {{"ALBUM", "Spelled"}}),
                               ToneAt(-26, 44100 * 2, {{"ALBUM", "Spelled"}})};
    fixtures::WriteOgg(dir.File("album/a1.ogg"), specs[0]);
    fixtures::WriteOgg(dir.File("album/a2.ogg"), specs[1]);
    const std::string second = dir.File("") + GetParam().second;
    ASSERT_TRUE(std::filesystem::exists(second)) << second;
    auto batch = RunBatch(
        {GainTask(dir.File("album/a1.ogg"), specs[0], dir.File("out/a1.mp3"), REPLAYGAIN_ALBUM),
         GainTask(second, specs[1], dir.File("out/a2.mp3"), REPLAYGAIN_ALBUM)});
    ASSERT_EQ(batch->Errors(), 0) << batch->Dump();
    auto first = UserTexts(dir.File("out/a1.mp3"));
    auto other = UserTexts(dir.File("out/a2.mp3"));
    ASSERT_EQ(first.count(ALBUM_GAIN), 1u) << batch->Dump();
    ASSERT_EQ(other.count(ALBUM_GAIN), 1u);
    EXPECT_EQ(first[ALBUM_GAIN], other[ALBUM_GAIN]);
    EXPECT_EQ(first[ALBUM_PEAK], other[ALBUM_PEAK]);
    EXPECT_GE(batch->Find("ReplayGain: album gain " + first[ALBUM_GAIN] + ", peak " +
                          first[ALBUM_PEAK] + ", written to 2 of 2 files."),
              0)
        << batch->Dump();
}

INSTANTIATE_TEST_SUITE_P(Paths, AlbumFolderSpelling,
                         testing::Values(SpellingCase{"Plain", "album/a2.ogg"},
                                         SpellingCase{"Dot", "album/./a2.ogg"},
                                         SpellingCase{"DoubleSlash", "album//a2.ogg"},
                                         SpellingCase{"Parent", "album/../album/a2.ogg"},
                                         SpellingCase{"LinkToTheFolder", "link/a2.ogg"}),
                         [](const auto& info) { return std::string(info.param.name); });

class AlbumWithFailure : public testing::TestWithParam<int> {};

// The failing file is the first, the middle or the last to start.
TEST_P(AlbumWithFailure, TheOthersKeepTrackValuesOnlyAndTheFailedFileNone) {
    const int failing = GetParam();
    AlbumRun run(failing, 2);
    EXPECT_EQ(run.batch->state->m_filesFailed.load(), 1) << run.batch->Dump();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto texts = UserTexts(run.Output(i));
        EXPECT_EQ(texts.count(ALBUM_GAIN), 0u);
        EXPECT_EQ(texts.count(ALBUM_PEAK), 0u);
        if (i == failing) {
            ASSERT_TRUE(std::filesystem::exists(run.Output(i))) << run.batch->Dump();
            EXPECT_EQ(texts.count(TRACK_GAIN), 0u);
            EXPECT_EQ(texts.count(TRACK_PEAK), 0u);
        } else {
            EXPECT_EQ(texts.count(TRACK_GAIN), 1u) << run.batch->Dump();
            EXPECT_EQ(texts.count(TRACK_PEAK), 1u);
        }
    }
    EXPECT_GE(run.batch->Find("ReplayGain: no album values, since not every file of the album "
                              "was converted."),
              0)
        << run.batch->Dump();
}

INSTANTIATE_TEST_SUITE_P(Failing, AlbumWithFailure, testing::Values(0, 1, 2),
                         [](const auto& info) { return "File" + std::to_string(info.param); });

struct CarryCase {
    const char* name;
    int mode;
    uint32_t sourceRate, sourceChannels, destRate, destChannels;
    bool fullBand;
    bool carried;      // the source's REPLAYGAIN_ and R128_ values are in the MP3
    const char* line;  // the line naming why they are not; empty: none
};

class SourceValues : public testing::TestWithParam<CarryCase> {};

// The source's values describe its level: carried where the encoder gets that level, left out
// with one line where the chain changes it, and replaced (R128_ as well) where it is measured.
TEST_P(SourceValues, CarriedOnlyWhereTheLevelIsTheSources) {
    const CarryCase c = GetParam();
    fixtures::TempDir dir;
    OggStream spec = ToneAt(-20, c.sourceRate * 2,
                            {{"TITLE", "Tone"},
                             {"REPLAYGAIN_TRACK_GAIN", "+4.62 dB"},
                             {"REPLAYGAIN_TRACK_PEAK", "0.100000"},
                             {"R128_TRACK_GAIN", "-1234"}});
    spec.rate = c.sourceRate;
    spec.channels = c.sourceChannels;
    spec.frames = c.sourceRate * 2;
    fixtures::WriteOgg(dir.File("s.ogg"), spec);
    CConversionTask task =
        fixtures::MakeTask(dir.File("s.ogg"), spec, dir.File("s.mp3"), c.destRate, c.destChannels);
    task.m_id3Version = 3;
    task.m_replayGain = c.mode;
    task.m_fullBand = c.fullBand ? 1 : 0;
    task.m_needsProcessing =
        c.fullBand && c.sourceRate == c.destRate && c.sourceChannels == c.destChannels ? 0 : 1;
    auto batch = RunBatch({task});
    ASSERT_EQ(batch->Errors(), 0) << batch->Dump();
    auto texts = UserTexts(dir.File("s.mp3"));
    if (c.carried) {
        EXPECT_EQ(texts[TRACK_GAIN], "+4.62 dB") << batch->Dump();
        EXPECT_EQ(texts[TRACK_PEAK], "0.100000");
        EXPECT_EQ(texts["R128_TRACK_GAIN"], "-1234");
    } else {
        EXPECT_EQ(texts.count("R128_TRACK_GAIN"), 0u) << batch->Dump();
        if (c.mode == REPLAYGAIN_OFF) {
            EXPECT_EQ(texts.count(TRACK_GAIN), 0u);
            EXPECT_EQ(texts.count(TRACK_PEAK), 0u);
        } else {
            EXPECT_NE(texts[TRACK_GAIN], "+4.62 dB");
            EXPECT_NE(texts[TRACK_PEAK], "0.100000");
        }
    }
    const int found = batch->Find("ReplayGain values of the source left out");
    if (*c.line) {
        EXPECT_GE(batch->Find(std::string("ReplayGain values of the source left out: ") + c.line),
                  0)
            << batch->Dump();
        EXPECT_LT(batch->Find("ReplayGain values of the source left out", found + 1), 0);
    } else {
        EXPECT_LT(found, 0) << batch->Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, SourceValues,
    testing::Values(
        CarryCase{"FullBandAsItIs", REPLAYGAIN_OFF, 44100, 2, 44100, 2, true, true, ""},
        CarryCase{"FullBandNewRate", REPLAYGAIN_OFF, 44100, 2, 22050, 2, true, true, ""},
        CarryCase{"FullBandMonoToStereo", REPLAYGAIN_OFF, 44100, 1, 44100, 2, true, true, ""},
        CarryCase{"SpeechBand", REPLAYGAIN_OFF, 44100, 2, 44100, 2, false, false,
                  "the speech band filter changes the level."},
        CarryCase{"FullBandStereoToMono", REPLAYGAIN_OFF, 44100, 2, 44100, 1, true, false,
                  "the channel mix changes the level."},
        CarryCase{"FullBandDownmixOf51", REPLAYGAIN_OFF, 48000, 6, 48000, 2, true, false,
                  "the channel mix changes the level."},
        CarryCase{"SpeechBandDownmixOf51", REPLAYGAIN_OFF, 48000, 6, 44100, 2, false, false,
                  "the speech band filter and the channel mix change the level."},
        CarryCase{"MeasuredFullBand", REPLAYGAIN_TRACK, 44100, 2, 44100, 2, true, false, ""},
        CarryCase{"MeasuredSpeechBand", REPLAYGAIN_TRACK, 44100, 2, 44100, 2, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A cancelled file gets no values, and nothing is measured without a tag to put it in.
TEST(TrackGainEdges, CancelledAndUntaggedFilesGetNone) {
    fixtures::TempDir dir;
    const OggStream spec = ToneAt(-20, 44100 * 4);
    fixtures::WriteOgg(dir.File("t.ogg"), spec);

    SetEncoderModulePath({});
    CStandInBatch cancelled(
        {GainTask(dir.File("t.ogg"), spec, dir.File("c.mp3"), REPLAYGAIN_TRACK)});
    // Cancelled at the first progress report, while the file is encoded.
    cancelled.onMessage = [&](Message& m) {
        if (m.id == WM_CONV_PROGRESS)
            cancelled.state->m_running = 0;
    };
    cancelled.Run();
    ASSERT_TRUE(std::filesystem::exists(dir.File("c.mp3"))) << cancelled.Dump();
    EXPECT_EQ(UserTexts(dir.File("c.mp3")).count(TRACK_GAIN), 0u);

    auto untagged =
        RunBatch({GainTask(dir.File("t.ogg"), spec, dir.File("u.mp3"), REPLAYGAIN_TRACK, 0)});
    ASSERT_EQ(untagged->Errors(), 0) << untagged->Dump();
    EXPECT_EQ(ReadAll(dir.File("u.mp3"))[0], 0xFF);  // no tag at all
}

}  // namespace

namespace {

// Sources of the other codecs form albums by their own album tags, as Vorbis files do.
TEST(AlbumGainSources, FlacFilesOfOneAlbum) {
    fixtures::TempDir dir;
    std::vector<CConversionTask> tasks;
    for (int i = 0; i < 2; ++i) {
        fixtures::FlacStream flac;
        flac.frames = 44100 * 3;
        flac.tones = {Tone{1000, i == 0 ? -20.0 : -26.0}};
        flac.comments = {{"ALBUM", "Lossless"}};
        const std::string source = dir.File("f" + std::to_string(i) + ".flac");
        fixtures::WriteFlac(source, flac);
        OggStream shape;
        shape.rate = flac.rate;
        shape.channels = flac.channels;
        shape.frames = flac.frames;
        tasks.push_back(GainTask(source, shape, dir.File("out/f" + std::to_string(i) + ".mp3"),
                                 REPLAYGAIN_ALBUM));
    }
    auto batch = RunBatch(std::move(tasks), 2);
    ASSERT_EQ(batch->Errors(), 0) << batch->Dump();
    auto first = UserTexts(dir.File("out/f0.mp3"));
    auto second = UserTexts(dir.File("out/f1.mp3"));
    ASSERT_EQ(first.count(ALBUM_GAIN), 1u) << batch->Dump();
    EXPECT_EQ(first[ALBUM_GAIN], second[ALBUM_GAIN]);
    EXPECT_EQ(first[ALBUM_PEAK], second[ALBUM_PEAK]);
    EXPECT_EQ(first[ALBUM_PEAK], first[TRACK_PEAK]);
    // What the MP3 plays, not what the lossless source holds.
    Reference decoded;
    Measure(dir.File("out/f0.mp3"), decoded);
    EXPECT_NEAR(Decibels(first[TRACK_GAIN]), -18.0 - decoded.Loudness(), 0.05);
    ExpectPeak(first[TRACK_PEAK], decoded.peak);
    EXPECT_NEAR(Decibels(second[TRACK_GAIN]) - Decibels(first[TRACK_GAIN]), 6.0, 0.05);
}

}  // namespace
