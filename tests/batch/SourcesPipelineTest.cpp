// Opus and FLAC sources through the scan, the task builder and whole batches, checked by
// decoding the MP3s with libmpg123 and reading their tags with TagLib.
#include <gtest/gtest.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>

#include "app/core/AudioScan.h"
#include "app/core/Settings.h"
#include "app/core/TaskBuilder.h"
#include "batch/ConversionState.h"
#include "engine/Engine.h"
#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/MutantTasks.h"
#include "tests/fixtures/Mutants.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/SourceFixtures.h"
#include "tests/fixtures/StandInWindow.h"
#include "tests/fixtures/TagTable.h"
#include "tests/fixtures/TempDir.h"

namespace fs = std::filesystem;
using fixtures::FlacStream;
using fixtures::OpusStream;
using fixtures::Tone;

namespace {

class BatchRun : public CStandInBatch {
public:
    using CStandInBatch::CStandInBatch;
    // Starts the batch and pumps it for at most 120 seconds. An ASSERT inside this void helper
    // only returns from Run, so the calling test keeps going, and its later checks on done and the
    // log fail on their own.
    void Run() {
        Start();
        ASSERT_TRUE(Pump(std::chrono::seconds(120))) << "the batch did not end";
    }
    // Gives the batch's conversion state by reference, so tests can read its atomic counters
    // (files converted, files failed) after Run.
    CConversionState& State() { return *state; }
};

// The task the window would build for the file, after its scan.
CConversionTask TaskFor(const std::string& source, const fixtures::TempDir& dir,
                        CAudioFileItem* scanned = nullptr, int id3Version = 3,
                        bool fullBand = false) {
    // The steps use EXPECT rather than ASSERT, so a source that fails to read, scan or build still
    // yields a task. The failure is recorded, and the test goes on to show what the batch does
    // with that task.
    CAudioFileItem item;
    CFileFacts facts;
    // Facts are read before the scan, and the scan fills in the same item. BuildConversionTask
    // then takes the folder and name from the facts and the audio details from the scanned item.
    EXPECT_TRUE(ReadFileFacts(source, item, facts)) << source;
    const ScanVerdict verdict = ScanFile(source, item);
    EXPECT_EQ(verdict, ScanVerdict::Good) << source << ": " << ScanVerdictText(verdict);
    CTaskSettings settings;
    // The output folder is "out" inside the test's temporary folder, with a trailing slash. Every
    // task built here shares it, so two tasks for one source get the same destination path.
    settings.m_outputFolder = dir.File("out") + "/";
    settings.m_id3Version = id3Version;
    // The speech band is the default. Only the loudness tag test asks for the full band, because
    // the chain keeps the source's level only there.
    settings.m_filters = fullBand ? FILTERS_FULL_BAND : FILTERS_SPEECH_BAND;
    CConversionTask task;
    EXPECT_TRUE(BuildConversionTask(facts.m_folder, facts.m_name, item, settings, task));
    // The scanned item is copied out so a caller can check the rate and sample count that the scan
    // found.
    if (scanned)
        *scanned = item;
    return task;
}

// Returns the first log line whose text begins with start; rfind with position 0 is a prefix test.
// The pointer aims into run.log and is null when no line matches.
const LogLine* FindLine(const BatchRun& run, const std::string& start) {
    for (const auto& l : run.log)
        if (l.text.rfind(start, 0) == 0)
            return &l;
    return nullptr;
}

// The bitrate scales with the channel count: 48000 for mono, 96000 for stereo, 288000 for six
// channels. The tone is 1000 Hz at -10, with every bit of the channel mask set, so it plays in all
// channels.
OpusStream Opus(uint32_t channels, uint64_t frames) {
    OpusStream s;
    s.channels = channels;
    s.frames = frames;
    s.bitrate = 48000 * static_cast<int>(channels);
    s.tones = {Tone{1000, -10, 0xFFFFFFFFu}};
    return s;
}

// The same tone as in Opus, on a FLAC stream whose rate, channel count, bit depth and length per
// channel the caller chooses.
FlacStream Flac(uint32_t rate, uint32_t channels, uint32_t bits, uint64_t frames) {
    FlacStream s;
    s.rate = rate;
    s.channels = channels;
    s.bits = bits;
    s.frames = frames;
    s.tones = {Tone{1000, -10, 0xFFFFFFFFu}};
    return s;
}

// Each row: a source, the MP3's rate and channels the automatic settings give, and its exact
// length at the source's rate.
struct KindCase {
    const char* name;
    const char* file;
    std::function<void(const std::string&)> write;
    // The sample rate the scan must report for the source.
    uint32_t sourceRate;
    // Frames per channel that the source holds, which the scan must report exactly.
    uint64_t frames;
    // The rate the MP3 must come out at with automatic settings.
    long mp3Rate;
    // The MP3's channel count: mono stays mono, and anything wider becomes stereo.
    int mp3Channels;
};

// The Opus stream is captured by value after its pre-skip and gain are set, so each row writes its
// own copy. The source rate is 48000 for every Opus row, whatever it was encoded from, and the MP3
// rate is always 44100.
KindCase OpusCase(const char* name, OpusStream s, uint32_t preSkip = 0, int16_t gain = 0,
                  const char* file = "s.opus") {
    s.preSkip = preSkip;
    s.outputGainQ8 = gain;
    return {name,
            file,
            [s](const std::string& p) { fixtures::WriteOpus(p, s); },
            48000,
            s.frames,
            44100,
            s.channels == 1 ? 1 : 2};
}

// The MP3 rate is the source rate capped at 44100: 384000 and 48000 give 44100, and 22050 stays
// 22050.
KindCase FlacCase(const char* name, FlacStream s, const char* file = "s.flac") {
    return {name,
            file,
            [s](const std::string& p) { fixtures::WriteFlac(p, s); },
            s.rate,
            s.frames,
            std::min<long>(44100, s.rate),
            s.channels == 1 ? 1 : 2};
}

class SourceKind : public testing::TestWithParam<KindCase> {};

TEST_P(SourceKind, ConvertsWithItsExactLength) {
    // The expected MP3 length is the source's frames scaled by mp3Rate / sourceRate. For
    // OpusStereo, 96333 × 44100 / 48000 ≈ 88505.9, and the decoded frame count must be within one
    // frame of it.
    const KindCase& c = GetParam();
    fixtures::TempDir dir;
    const std::string source = dir.File(c.file);
    c.write(source);
    CAudioFileItem item;
    const CConversionTask task = TaskFor(source, dir, &item);
    EXPECT_EQ(item.m_sampleRate, c.sourceRate);
    // m_totalSamples counts samples across all channels, so it is divided by the channel count to
    // compare with frames per channel.
    EXPECT_EQ(item.m_totalSamples / item.m_channels, c.frames);
    BatchRun run({task});
    run.Run();
    // ASSERT here stops the test when the batch did not finish exactly one task, before the MP3
    // that should exist is decoded.
    ASSERT_EQ(run.done, 1) << run.Dump();
    EXPECT_EQ(run.Errors(), 0) << run.Dump();
    EXPECT_EQ(run.State().m_filesConverted.load(), 1);
    const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(task.m_destPath);
    EXPECT_EQ(mp3.rate, c.mp3Rate);
    EXPECT_EQ(mp3.channels, c.mp3Channels);
    // The MP3 must carry an info frame whose tag reads "Info".
    EXPECT_EQ(mp3.infoTag, "Info");
    EXPECT_NEAR(static_cast<double>(mp3.frames),
                static_cast<double>(c.frames) * static_cast<double>(c.mp3Rate) / c.sourceRate, 1.0);
    // The tone keeps its level (an Opus header's gain applies on top).
    const double level =
        fixtures::ToneLevelDb(mp3.pcm, mp3.channels, 0, mp3.rate, 1000, mp3.rate / 4, mp3.rate / 2);
    // An output gain of -6 × 256 in Q8 is -6 dB, so that row expects -10 - 6 = -16. Every other
    // row expects the tone's own -10.
    EXPECT_NEAR(level, c.name == std::string("OpusGainMinus6dB") ? -16.0 : -10.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceKind,
    testing::Values(OpusCase("OpusStereo", Opus(2, 48000 * 2 + 333)),
                    OpusCase("OpusMono", Opus(1, 48000 + 1)),
                    OpusCase("OpusSurround", Opus(6, 48000)),
                    OpusCase("OpusLongPreSkip", Opus(2, 48000), 3840 * 2),
                    OpusCase("OpusGainMinus6dB", Opus(2, 48000), 0, -6 * 256),
                    OpusCase("OpusNamedOgg", Opus(2, 30000), 0, 0, "s.ogg"),
                    FlacCase("Flac16Stereo", Flac(44100, 2, 16, 44100 * 2 + 17)),
                    FlacCase("Flac24Mono", Flac(48000, 1, 24, 48000 + 5)),
                    FlacCase("Flac8Channels", Flac(48000, 8, 24, 48000)),
                    FlacCase("Flac384k", Flac(384000, 2, 24, 384000 + 3)),
                    FlacCase("Flac22050", Flac(22050, 2, 16, 22050 + 9)),
                    FlacCase(
                        "OggFlacNamedOga",
                        [] {
                            FlacStream s = Flac(44100, 2, 16, 44100);
                            s.ogg = true;
                            return s;
                        }(),
                        "s.oga"),
                    // Headers that leave the length open or overstate it.
                    FlacCase("FlacWrittenToAPipe",
                             [] {
                                 FlacStream s = Flac(44100, 2, 16, 44100 * 2 + 17);
                                 s.seekable = false;
                                 return s;
                             }()),
                    FlacCase(
                        "OggFlacWrittenToAPipe",
                        [] {
                            FlacStream s = Flac(48000, 2, 24, 48000 + 5);
                            s.ogg = true;
                            s.seekable = false;
                            return s;
                        }(),
                        "s.oga"),
                    FlacCase("FlacOverstatesLength",
                             [] {
                                 FlacStream s = Flac(44100, 2, 16, 44100 * 3);
                                 s.claimedLength = 536870911;  // 03:22:53
                                 return s;
                             }())),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// FLAC orders a centre channel third, Vorbis second; the stereo downmix must find it.
TEST(FlacSource, TheCentreChannelGoesToBothSides) {
    fixtures::TempDir dir;
    // Three channels, with the tone only in bit 2 of the mask, the third channel.
    FlacStream s = Flac(44100, 3, 16, 44100);
    s.tones = {Tone{1000, -10, 1u << 2}};  // the centre alone, in FLAC's place for it
    fixtures::WriteFlac(dir.File("c.flac"), s);
    const CConversionTask task = TaskFor(dir.File("c.flac"), dir);
    BatchRun run({task});
    run.Run();
    ASSERT_EQ(run.Errors(), 0) << run.Dump();
    const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(task.m_destPath);
    ASSERT_EQ(mp3.channels, 2);
    // Both sides are measured over the same window of the decoded stereo MP3. They must match
    // within 0.5 dB and not fall below -20, so the centre was neither dropped nor sent to one
    // side.
    const double left = fixtures::ToneLevelDb(mp3.pcm, 2, 0, mp3.rate, 1000, 11025, 22050);
    const double right = fixtures::ToneLevelDb(mp3.pcm, 2, 1, mp3.rate, 1000, 11025, 22050);
    EXPECT_NEAR(left, right, 0.5);
    EXPECT_GT(left, -20.0);
}

// Each row: a tagged source of one kind; its tag must hold every field and picture.
struct TagCase {
    const char* name;
    // Writes the tagged source to the given path.
    std::function<void(const std::string&)> write;
};

class SourceTags : public testing::TestWithParam<TagCase> {};

TEST_P(SourceTags, EveryFieldAndPictureIsCarried) {
    fixtures::TempDir dir;
    // Every row writes to this one .oga name, even the native FLAC ones, so the scan has to
    // identify the content rather than trust the extension.
    const std::string source = dir.File("tagged.oga");  // whatever it holds
    GetParam().write(source);
    // Each source is converted once with ID3 version 3 and once with version 4. Both passes
    // produce the same destination path.
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        const CConversionTask task = TaskFor(source, dir, nullptr, version);
        BatchRun run({task});
        run.Run();
        ASSERT_EQ(run.Errors(), 0) << run.Dump();
        // The speech band filter changes the level: the source's ReplayGain values stay out.
        EXPECT_EQ(fixtures::CheckCarriedTags(task.m_destPath, version, false), "");
        // The MP3 is removed so the version 4 pass does not find the version 3 file already at its
        // path.
        fs::remove(task.m_destPath);
    }
}

// Removes the pictures carried as METADATA_BLOCK_PICTURE comments (erase-remove idiom). The FLAC
// rows that get this list take their pictures as picture blocks instead, so each picture is
// present once.
std::vector<std::pair<std::string, std::string>> CommentsWithoutPictures() {
    auto comments = fixtures::TaggedComments();
    comments.erase(
        std::remove_if(comments.begin(), comments.end(),
                       [](const auto& c) { return c.first == "METADATA_BLOCK_PICTURE"; }),
        comments.end());
    return comments;
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceTags,
                         testing::Values(TagCase{"Opus",
                                                 [](const std::string& p) {
                                                     OpusStream s = Opus(2, 4800);
                                                     s.comments = fixtures::TaggedComments();
                                                     fixtures::WriteOpus(p, s);
                                                 }},
                                         TagCase{"FlacBlocks",
                                                 [](const std::string& p) {
                                                     FlacStream s = Flac(44100, 2, 16, 4410);
                                                     s.comments = CommentsWithoutPictures();
                                                     s.pictures = fixtures::TaggedPictures();
                                                     fixtures::WriteFlac(p, s);
                                                 }},
                                         TagCase{"OggFlacBlocks",
                                                 [](const std::string& p) {
                                                     FlacStream s = Flac(44100, 2, 16, 4410);
                                                     s.ogg = true;
                                                     s.comments = CommentsWithoutPictures();
                                                     s.pictures = fixtures::TaggedPictures();
                                                     fixtures::WriteFlac(p, s);
                                                 }},
                                         TagCase{"FlacPictureComments",
                                                 [](const std::string& p) {
                                                     FlacStream s = Flac(44100, 2, 16, 4410);
                                                     s.comments = fixtures::TaggedComments();
                                                     fixtures::WriteFlac(p, s);
                                                 }}),
                         [](const testing::TestParamInfo<TagCase>& info) {
                             return std::string(info.param.name);
                         });

// Carried where the chain keeps the level: the full band, at a new rate or not.
TEST(OpusSource, ItsLoudnessTagsAreCarriedAsTheyAre) {
    // The full band and ID3 version 3 are chosen, so the R128 gains must come through unchanged,
    // next to the title.
    fixtures::TempDir dir;
    OpusStream s = Opus(2, 4800);
    s.comments = {{"TITLE", "Loud"}, {"R128_TRACK_GAIN", "-1234"}, {"R128_ALBUM_GAIN", "256"}};
    fixtures::WriteOpus(dir.File("r.opus"), s);
    const CConversionTask task = TaskFor(dir.File("r.opus"), dir, nullptr, 3, true);
    BatchRun run({task});
    run.Run();
    ASSERT_EQ(run.Errors(), 0) << run.Dump();
    // TagLib reads the MP3 back independently, and the gains are compared as exact text.
    TagLib::MPEG::File mp3(task.m_destPath.c_str());
    ASSERT_TRUE(mp3.isValid());
    const TagLib::PropertyMap properties = mp3.properties();
    EXPECT_EQ(properties["R128_TRACK_GAIN"].toString().to8Bit(true), "-1234");
    EXPECT_EQ(properties["R128_ALBUM_GAIN"].toString().to8Bit(true), "256");
    EXPECT_EQ(properties["TITLE"].toString().to8Bit(true), "Loud");
}

// Each row: a damaged source and what the batch must say about it.
struct DamageCase {
    const char* name;
    // Writes a damaged source into dir from a good one; returns its path.
    std::function<std::string(const fixtures::TempDir&)> make;
    // Begins the error line that must be logged at LOG_ERROR, with the file counted as failed.
    // Null means the batch must instead log a LOG_INFO warning about a missing part and count the
    // file as converted.
    const char* errorStart;  // the red line about the source; nullptr: none, a warning instead
    // The full length in frames at the MP3's rate, used to bound how much a partial MP3 may hold.
    uint64_t fullFrames;     // at the MP3's rate
    bool partial;            // the MP3 keeps part of the audio, and the log says which part
    // Damage done after the scan, as to a file on a failing disk; none when empty.
    std::function<void(const std::string&)> afterScan = {};
};

// Keeps the leading fraction of the good file's bytes, truncated to whole bytes. The copy is named
// "cut" plus the good file's extension, in the same folder.
std::string CutCopy(const fixtures::TempDir& dir, const std::string& good, double fraction) {
    const std::string broken = dir.File("cut" + fs::path(good).extension().string());
    fixtures::WriteTruncatedCopy(good, broken, static_cast<size_t>(fs::file_size(good) * fraction));
    return broken;
}

class DamagedSource : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedSource, KeepsWhatWasDecodedAndSaysWhereItEnds) {
    const DamageCase& c = GetParam();
    fixtures::TempDir dir;
    // make writes the damaged source. Then the task is built from it, and only after that does
    // afterScan damage it further, so the scan saw the file as it was before that damage.
    const std::string source = c.make(dir);
    const CConversionTask task = TaskFor(source, dir);
    if (c.afterScan)
        c.afterScan(source);
    BatchRun run({task});
    run.Run();
    ASSERT_EQ(run.done, 1) << run.Dump();
    // Without an error, the damage must be reported as a warning and the file must still count as
    // converted.
    if (!c.errorStart) {
        EXPECT_EQ(run.Errors(), 0) << run.Dump();
        const LogLine* warning = FindLine(run, "Warning: part of the stream is missing at ");
        ASSERT_NE(warning, nullptr) << run.Dump();
        EXPECT_EQ(warning->kind, LOG_INFO);
        EXPECT_EQ(run.State().m_filesConverted.load(), 1);
    } else {
        const LogLine* error = FindLine(run, c.errorStart);
        ASSERT_NE(error, nullptr) << run.Dump();
        EXPECT_EQ(error->kind, LOG_ERROR);
        EXPECT_EQ(run.State().m_filesFailed.load(), 1);
    }
    // Rows that keep all of the audio stop here. Partial rows must also log that the MP3 is
    // incomplete.
    if (!c.partial)
        return;
    EXPECT_NE(FindLine(run, task.m_destPath + " is incomplete: it holds only the first "), nullptr)
        << run.Dump();
    const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(task.m_destPath);
    // The partial MP3 must hold more than a fifth of the full length and less than all of it. For
    // a 60% cut of four seconds, the expected two seconds (88200 frames) lies between 35280 and
    // 176400.
    EXPECT_GT(mp3.frames, c.fullFrames / 5);
    EXPECT_LT(mp3.frames, c.fullFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DamagedSource,
    testing::Values(
        // A cut Ogg file states the shorter length of what is left (its last page says so),
        // so this one is cut after its scan.
        DamageCase{"OpusCutAfterTheScan",
                   [](const fixtures::TempDir& d) {
                       fixtures::WriteOpus(d.File("cut.opus"), Opus(2, 48000 * 4));
                       return d.File("cut.opus");
                   },
                   "Only 00:02 of 00:04 could be decoded from ", 44100 * 4, true,
                   [](const std::string& path) {
                       // The whole file is first copied aside, because the truncated copy is read
                       // from one path and written to another. The source path then holds only 60%
                       // of its bytes.
                       const std::string copy = path + ".whole";
                       fs::copy_file(path, copy);
                       fixtures::WriteTruncatedCopy(copy, path,
                                                    static_cast<size_t>(fs::file_size(copy) * 0.6));
                   }},
        DamageCase{"FlacCutShort",
                   [](const fixtures::TempDir& d) {
                       fixtures::WriteFlac(d.File("good.flac"), Flac(44100, 2, 16, 44100 * 4));
                       return CutCopy(d, d.File("good.flac"), 0.6);
                   },
                   "Only 00:02 of 00:04 could be decoded from ", 44100 * 4, true},
        DamageCase{"OggFlacCutShort",
                   [](const fixtures::TempDir& d) {
                       FlacStream s = Flac(44100, 2, 16, 44100 * 4);
                       s.ogg = true;
                       fixtures::WriteFlac(d.File("good.oga"), s);
                       return CutCopy(d, d.File("good.oga"), 0.6);
                   },
                   "Only 00:02 of 00:04 could be decoded from ", 44100 * 4, true},
        DamageCase{"FlacDamagedFrame",
                   [](const fixtures::TempDir& d) {
                       fixtures::WriteFlac(d.File("good.flac"), Flac(44100, 2, 16, 44100 * 4));
                       // Sixteen bytes are flipped starting halfway through the file, damaging a
                       // frame in the middle. The row expects a warning and no error.
                       fixtures::WriteFlippedCopy(d.File("good.flac"), d.File("hole.flac"),
                                                  fs::file_size(d.File("good.flac")) / 2, 16);
                       return d.File("hole.flac");
                   },
                   nullptr, 44100 * 4, false},
        DamageCase{"OpusMissingPage",
                   [](const fixtures::TempDir& d) {
                       fixtures::WriteOpus(d.File("good.opus"), Opus(2, 48000 * 4));
                       // The middle page, by index, is left out of the copy, leaving a gap inside
                       // an otherwise well-formed stream.
                       const size_t pages = fixtures::OggPageOffsets(d.File("good.opus")).size();
                       fixtures::WriteCopyWithoutPage(d.File("good.opus"), d.File("hole.opus"),
                                                      pages / 2);
                       return d.File("hole.opus");
                   },
                   nullptr, 44100 * 4, false}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST(OpusSource, AChainThatChangesChannelsKeepsTheFirstPart) {
    fixtures::TempDir dir;
    const std::string source = dir.File("chain.opus");
    // Scanned while it held one format throughout, then replaced by a chain that changes.
    fixtures::WriteChainedOpus(source, {Opus(2, 48000 * 2), Opus(2, 48000 * 2)});
    const CConversionTask task = TaskFor(source, dir);
    // The second link is rewritten as mono after the scan, so the change is found only during the
    // conversion.
    fixtures::WriteChainedOpus(source, {Opus(2, 48000 * 2), Opus(1, 48000 * 2)});
    BatchRun run({task});
    run.Run();
    EXPECT_TRUE(run.Logged("The audio format changes inside " + source, LOG_ERROR)) << run.Dump();
    EXPECT_NE(FindLine(run, task.m_destPath + " is incomplete: it holds only the first 00:02 of "
                                              "00:04."),
              nullptr)
        << run.Dump();
    const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(task.m_destPath);
    // Only the first link is kept: two seconds at 44100, 88200 frames, within one frame.
    EXPECT_NEAR(static_cast<double>(mp3.frames), 44100.0 * 2, 1.0);
}

// Seeded mutants of an Opus and a FLAC source through the scan and the whole pipeline: nothing
// crashes or hangs, and a file reported converted holds all the audio the codec's own library
// decodes from it.
TEST(Mutants, OpusAndFlacNeitherCrashNorHangAndConvertedFilesAreComplete) {
    fixtures::TempDir dir;
    // Three seed files: stereo Opus, stereo native FLAC, and mono Ogg FLAC (the same stream after
    // ogg and channels are changed).
    fixtures::WriteOpus(dir.File("a.opus"), Opus(2, 48000));
    FlacStream flac = Flac(44100, 2, 16, 44100);
    fixtures::WriteFlac(dir.File("a.flac"), flac);
    flac.ogg = true;
    flac.channels = 1;
    fixtures::WriteFlac(dir.File("b.oga"), flac);
    std::vector<fixtures::Mutant> mutants =
        fixtures::MakeMutantsOf(dir, {dir.File("a.opus")}, 80, "o", "opus");
    const auto flacMutants = fixtures::MakeMutantsOf(dir, {dir.File("a.flac")}, 60, "f", "flac");
    const auto oggFlacMutants = fixtures::MakeMutantsOf(dir, {dir.File("b.oga")}, 60, "g", "oga");
    mutants.insert(mutants.end(), flacMutants.begin(), flacMutants.end());
    mutants.insert(mutants.end(), oggFlacMutants.begin(), oggFlacMutants.end());

    // Only mutants that pass the scan get a task. sources runs parallel to tasks, so index i in
    // one matches index i in the other.
    const fixtures::MutantTasks scanned =
        fixtures::TasksOfScannableMutants(mutants, dir.File("out") + "/");
    const std::vector<CConversionTask>& tasks = scanned.tasks;
    const std::vector<const fixtures::Mutant*>& converted = scanned.sources;
    // At least 31 mutants must pass the scan, so the pipeline is tested on more than a few files.
    ASSERT_GT(tasks.size(), 30u) << "too few mutants pass the scan to test the pipeline";

    BatchRun run(tasks, 2);
    run.Run();
    size_t failures = 0, checked = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(converted[i]->name);
        // A task has failed when an error line begins with "Failed: ", its source path and ": ".
        // Such a task is counted and its MP3 is not checked.
        const std::string failed = "Failed: " + tasks[i].m_sourcePath + ": ";
        if (std::any_of(run.log.begin(), run.log.end(), [&](const LogLine& l) {
                return l.kind == LOG_ERROR && l.text.rfind(failed, 0) == 0;
            })) {
            ++failures;
            continue;
        }
        const bool opus = fs::path(converted[i]->path).extension() == ".opus";
        // The reference length comes from decoding the mutant with the codec's own library, not
        // from the scan's figures.
        const fixtures::OggDecoded source = opus ? fixtures::DecodeOpus(converted[i]->path)
                                                 : fixtures::DecodeFlac(converted[i]->path);
        // Frames are samples divided by channels. Opus is scaled by 44100 / 48000 because its MP3
        // comes out at 44100: 48000 Opus frames become 44100. The FLAC seeds are already at 44100,
        // so their scale is 1.
        const double frames = static_cast<double>(source.pcm.size() / source.channels) *
                              (opus ? 44100.0 / 48000.0 : 1.0);
        fixtures::Mp3Info mp3;
        // A converted file that cannot be decoded fails the test instead of throwing out of it. A
        // match within two frames shows that no decodable audio was lost.
        ASSERT_NO_THROW(mp3 = fixtures::DecodeMp3(tasks[i].m_destPath));
        EXPECT_NEAR(static_cast<double>(mp3.frames), frames, 2.0);
        ++checked;
    }
    // The batch's counters must agree exactly with the failures found by log line and with the
    // files checked.
    EXPECT_EQ(static_cast<size_t>(run.State().m_filesFailed.load()), failures);
    EXPECT_EQ(static_cast<size_t>(run.State().m_filesConverted.load()), checked);
    // Prints how many mutants were made, scanned good, converted and checked, and failed.
    std::cout << mutants.size() << " mutants, " << tasks.size() << " scanned good, " << checked
              << " converted and checked, " << failures << " failed with a clear line\n";
}

}  // namespace
