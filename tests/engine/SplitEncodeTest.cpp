// One file encoded in parts side by side and joined: decoded, it is as long as the single
// pipeline's to the sample, without a decoder complaint, as close to what went into the encoder
// at the joins as anywhere else, with the same tag and an Info frame that tells the whole file.
#include "engine/SplitEncode.h"

#include <gtest/gtest.h>
#include <mpg123.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <vector>

#include "engine/EncoderChoice.h"
#include "engine/EncoderModule.h"
#include "engine/Engine.h"
#include "engine/OutputGuard.h"
#include "engine/Pipeline.h"
#include "engine/ReplayGain.h"
#include "lame_enc/Bitrates.h"
#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/SourceFixtures.h"
#include "tests/fixtures/TaskFixture.h"
#include "tests/fixtures/TempDir.h"

namespace {

// The batch a pipeline reports to, reduced to what these tests look at.
class TestHost : public IPipelineHost {
public:
    bool IsRunning() const override { return running.load(); }
    bool IsPaused() const override { return false; }
    void PipelineLog(const CPipeline&, const std::string& line, int kind) override {
        std::lock_guard lock(mutex);
        (kind == LOG_ERROR ? errors : lines).push_back(line);
    }
    // The batch is cancelled on the stage's own thread as the count passes cancelAfter, so that
    // the stage is still short of the end, however fast it runs.
    void PipelineAdvanced(uint64_t samples, double) override {
        if ((advanced += samples) > cancelAfter)
            running = false;
        if (onFirstAdvance && !advancedOnce.exchange(true))
            onFirstAdvance();
    }
    void PipelineWithdrawn(uint64_t samples, double) override { advanced -= samples; }
    void PipelineProgress(const CPipeline& pipeline, bool send) override {
        if (send)
            ++sends;
        std::lock_guard lock(mutex);
        const float percent = pipeline.Percent();
        if (percent + 1e-4f < lastPercent)
            wentBack = true;
        lastPercent = percent;
    }
    void PipelineAbandonedEnded(const CPipeline&) override {}

    std::atomic<bool> running{true};
    std::atomic<uint64_t> advanced{0};
    std::atomic<unsigned> sends{0};  // progress reports the window handled before going on
    double cancelAfter = std::numeric_limits<double>::infinity();  // set before the run
    std::function<void()> onFirstAdvance;  // set before the run; runs on a part's own thread
    std::atomic<bool> advancedOnce{false};
    std::mutex mutex;
    std::vector<std::string> lines, errors;
    float lastPercent = 0;
    bool wentBack = false;
};

struct Outcome {
    std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
    bool ended = false;
    bool failed = false;
    uint64_t samplesDone = 0;
};

// Converts on this thread; cancelAt: the batch is cancelled once this share of the file is done.
Outcome Convert(const CConversionTask& task, unsigned parts, double cancelAt = 2.0) {
    Outcome out;
    auto pipeline = CPipeline::Create(task, 0, out.host);
    pipeline->SetSplitParts(parts);
    if (cancelAt <= 1.0)
        out.host->cancelAfter = cancelAt * static_cast<double>(task.m_totalSamples);
    out.ended = pipeline->Run(60000);
    out.failed = pipeline->HasFailed();
    out.samplesDone = pipeline->SamplesDone();
    return out;
}

std::string ModuleNextToTest(const std::string& name) {
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string path(exe, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.rfind('/')) + "/" + name;
}

std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> Floats(const std::string& path) {
    const std::vector<uint8_t> bytes = Bytes(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The ID3v2 tag at the start of an MP3 file, whole.
std::vector<uint8_t> Id3Tag(const std::vector<uint8_t>& file) {
    if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0)
        return {};
    const size_t size = 10 + ((file[6] & 0x7Fu) << 21 | (file[7] & 0x7Fu) << 14 |
                              (file[8] & 0x7Fu) << 7 | (file[9] & 0x7Fu));
    return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(size, file.size()))};
}

// The music length and checksum the LAME extension of the Info frame gives, and the same
// counted over the file: the bytes from the Info frame on, and the CRC-16 of those after it.
struct MusicFields {
    uint32_t length = 0, countedLength = 0;
    uint16_t crc = 0, countedCrc = 0;
};

MusicFields ReadMusicFields(const std::vector<uint8_t>& file) {
    MusicFields m;
    const size_t start = Id3Tag(file).size();
    if (file.size() < start + 4)
        return m;
    const uint8_t* h = &file[start];
    const bool mpeg1 = ((h[1] >> 3) & 3) == 3;
    const int kbps = (mpeg1 ? std::array<int, 16>{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192,
                                                  224, 256, 320, 0}
                            : std::array<int, 16>{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112,
                                                  128, 144, 160, 0})[h[2] >> 4];
    const int rate = std::array<int, 4>{44100, 48000, 32000, 0}[(h[2] >> 2) & 3] >>
                     (((h[1] >> 3) & 3) == 3   ? 0
                      : ((h[1] >> 3) & 3) == 2 ? 1
                                               : 2);
    const size_t frame = (mpeg1 ? 144000 : 72000) * kbps / rate + ((h[2] >> 1) & 1);
    const auto lame = std::search(file.begin() + static_cast<std::ptrdiff_t>(start),
                                  file.begin() + static_cast<std::ptrdiff_t>(start + frame),
                                  std::begin("LAME"), std::end("LAME") - 1);
    if (lame == file.begin() + static_cast<std::ptrdiff_t>(start + frame))
        return m;
    const uint8_t* l = &*lame;
    m.length = uint32_t{l[28]} << 24 | uint32_t{l[29]} << 16 | uint32_t{l[30]} << 8 | l[31];
    m.crc = static_cast<uint16_t>(l[32] << 8 | l[33]);
    m.countedLength = static_cast<uint32_t>(file.size() - start);
    for (size_t i = start + frame; i < file.size(); ++i) {
        m.countedCrc ^= file[i];
        for (int bit = 0; bit < 8; ++bit)
            m.countedCrc = (m.countedCrc & 1) ? static_cast<uint16_t>((m.countedCrc >> 1) ^ 0xA001)
                                              : static_cast<uint16_t>(m.countedCrc >> 1);
    }
    return m;
}

// What libmpg123 says while decoding the whole file when it is allowed to speak (a main data
// pointer into nothing, a frame it cannot read, a resync), plus its errors; empty: nothing.
std::string DecoderComplaints(const std::string& path) {
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* capture = std::tmpfile();
    ::dup2(::fileno(capture), 2);
    std::string said;
    mpg123_init();
    int error = 0;
    mpg123_handle* h = mpg123_new(nullptr, &error);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS, 0);
    if (mpg123_open(h, path.c_str()) != MPG123_OK) {
        said = "cannot open";
    } else {
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(h, buffer.data(), buffer.size(), &done);
            if (r == MPG123_DONE)
                break;
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
                said = std::string("error: ") + mpg123_strerror(h);
                break;
            }
        }
        mpg123_close(h);
    }
    mpg123_delete(h);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::rewind(capture);
    char line[512];
    while (std::fgets(line, sizeof line, capture))
        said += line;
    std::fclose(capture);
    return said;
}

// Root mean square error per granule (576 frames) of the decoded file against what went into
// the encoder (±32768 full scale), all channels together.
std::vector<double> GranuleErrors(const std::vector<float>& decoded,
                                  const std::vector<float>& input, uint32_t channels) {
    constexpr size_t GRANULE = 576;
    const size_t frames = std::min(decoded.size(), input.size()) / channels;
    std::vector<double> errors;
    for (size_t g = 0; (g + 1) * GRANULE <= frames; ++g) {
        double sum = 0;
        for (size_t i = g * GRANULE * channels; i < (g + 1) * GRANULE * channels; ++i) {
            const double d = decoded[i] - input[i] / 32768.0;
            sum += d * d;
        }
        errors.push_back(std::sqrt(sum / (GRANULE * channels)));
    }
    return errors;
}

struct SplitCase {
    const char* name;
    uint32_t sourceRate, destRate, destChannels;
    int mode;  // BitrateMode
    int kbps;  // constant or average; quality V2 for variable
    bool fullBand;
    unsigned parts;
    // A page of the source left out at this share of its pages (0: none), and the line the
    // file's log then has (null: the file is joined from its parts).
    double missingPage = 0;
    const char* wholeLine = nullptr;
};

class SplitEncode : public testing::TestWithParam<SplitCase> {
protected:
    void SetUp() override {
        InitializeEngine();
        g_splitMinSeconds = 10;
    }
    void TearDown() override {
        g_splitMinSeconds = SPLIT_MIN_SECONDS;
        SetEncoderModulePath({});
        ::unsetenv("QUILLON_STANDIN_RECORD");
    }

    CConversionTask Task(const std::string& source, const fixtures::OggStream& spec,
                         const std::string& dest) {
        const SplitCase& c = GetParam();
        CConversionTask task =
            fixtures::MakeTask(source, spec, dest, c.destRate, c.destChannels, c.kbps);
        task.m_bitrateMode = c.mode;
        task.m_vbrQuality = 2;
        task.m_fullBand = c.fullBand ? 1 : 0;
        task.m_needsProcessing =
            spec.rate != c.destRate || spec.channels != c.destChannels || !c.fullBand ? 1 : 0;
        task.m_id3Version = 3;
        return task;
    }

    fixtures::TempDir dir;
};

TEST_P(SplitEncode, JoinedFileIsTheSingleEncodesLengthWithCleanJoins) {
    const SplitCase& c = GetParam();
    fixtures::OggStream spec;
    spec.rate = c.sourceRate;
    spec.channels = 2;
    spec.frames = uint64_t{c.sourceRate} * 20;
    // Low, middle and high in every band the output rate has.
    const double top = std::min(c.sourceRate, c.destRate) / 2.0;
    spec.tones = {{440, -12, 1u}, {top * 0.12, -20, 2u}, {top * 0.3, -30, 3u}};
    spec.noiseRms = 0.05f;
    spec.comments = {{"TITLE", "Parts"}, {"ARTIST", "Joiner"}};
    const std::string source = dir.File("in.ogg");
    if (c.missingPage > 0) {
        fixtures::WriteOgg(dir.File("whole.ogg"), spec);
        const size_t pages = fixtures::OggPageOffsets(dir.File("whole.ogg")).size();
        fixtures::WriteCopyWithoutPage(dir.File("whole.ogg"), source,
                                       static_cast<size_t>(c.missingPage * pages));
        ASSERT_EQ(fixtures::DecodeOgg(source).holes, 1);
    } else {
        fixtures::WriteOgg(source, spec);
    }

    // The single pipeline, through an encoder that records what it is handed.
    const std::string recorded = dir.File("input.f32");
    ::setenv("QUILLON_STANDIN_RECORD", recorded.c_str(), 1);
    SetEncoderModulePath(ModuleNextToTest("standin_record.so"));
    const CConversionTask singleTask = Task(source, spec, dir.File("single.mp3"));
    const Outcome single = Convert(singleTask, 1);
    SetEncoderModulePath({});
    ASSERT_TRUE(single.ended);
    ASSERT_FALSE(single.failed);
    const std::vector<float> input = Floats(recorded);
    ASSERT_GT(input.size(), 0u);

    const CConversionTask splitTask = Task(source, spec, dir.File("split.mp3"));
    const auto plan = PlanParts(splitTask, c.parts);
    ASSERT_EQ(plan.size(), c.parts);
    const Outcome split = Convert(splitTask, c.parts);
    ASSERT_TRUE(split.ended);
    EXPECT_FALSE(split.failed);
    EXPECT_TRUE(split.host->errors.empty()) << split.host->errors.front();
    // One file, one progress: every kept sample counted once, and only those the file holds.
    EXPECT_EQ(split.samplesDone, single.samplesDone);
    EXPECT_EQ(split.host->advanced.load(), single.samplesDone);
    const auto said = [&](const std::string& text) {
        return std::count_if(
            split.host->lines.begin(), split.host->lines.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    if (c.wholeLine) {
        // The file could not be cut as planned: one line, and one pipeline's file.
        EXPECT_EQ(said(c.wholeLine), 1);
        EXPECT_EQ(said("encoded on one pipeline instead"), 1);
        EXPECT_EQ(said("side by side"), 0);
    } else {
        EXPECT_EQ(said("encoded on one pipeline instead"), 0);
        EXPECT_EQ(said("side by side"), 1);
        EXPECT_FALSE(split.host->wentBack);
        // Each part moves the bar to its end (part 0 ends first), then the join.
        EXPECT_GE(split.host->sends.load(), c.parts + 1);
    }

    EXPECT_EQ(DecoderComplaints(dir.File("split.mp3")), "");
    const fixtures::Mp3Info a = fixtures::DecodeMp3(dir.File("single.mp3"));
    const fixtures::Mp3Info b = fixtures::DecodeMp3(dir.File("split.mp3"));
    const uint32_t channels = c.destChannels;
    EXPECT_EQ(b.frames, a.frames);
    EXPECT_EQ(b.frames, input.size() / channels);
    ASSERT_EQ(b.pcm.size(), a.pcm.size());
    // Up to the first join the file is the single encode's, sample for sample: the decoder's
    // output there comes from the first part's frames alone, which are the single encode's
    // (its first granule too, which the reserved frame must not have taken data from).
    const size_t same = c.wholeLine
                            ? a.pcm.size()
                            : (plan[1]->span.outFirst - 2 * plan[0]->frameSamples) * channels;
    const auto differ = std::mismatch(
        a.pcm.begin(), a.pcm.begin() + static_cast<std::ptrdiff_t>(same), b.pcm.begin());
    EXPECT_EQ(differ.first - a.pcm.begin(), static_cast<std::ptrdiff_t>(same))
        << "first differing sample, join at " << plan[1]->span.outFirst * channels;

    // The same tag; an Info frame of the same kind, counting the joined file's frames, with the
    // single encode's delay and padding.
    const std::vector<uint8_t> singleBytes = Bytes(dir.File("single.mp3"));
    const std::vector<uint8_t> splitBytes = Bytes(dir.File("split.mp3"));
    ASSERT_FALSE(Id3Tag(singleBytes).empty());
    EXPECT_EQ(Id3Tag(splitBytes), Id3Tag(singleBytes));
    EXPECT_EQ(b.infoTag, a.infoTag);
    EXPECT_EQ(b.infoTagFrames - static_cast<long>(b.frameBitrates.size()),
              a.infoTagFrames - static_cast<long>(a.frameBitrates.size()));
    EXPECT_EQ(b.encoderDelay, a.encoderDelay);
    EXPECT_EQ(b.encoderPadding, a.encoderPadding);
    EXPECT_EQ(b.infoTagHasToc, a.infoTagHasToc);
    EXPECT_TRUE(std::is_sorted(b.infoTagToc.begin(), b.infoTagToc.end()));
    const MusicFields music = ReadMusicFields(splitBytes);
    EXPECT_EQ(music.length, music.countedLength);
    EXPECT_EQ(music.crc, music.countedCrc);
    if (c.mode == BITRATE_CONSTANT) {
        EXPECT_TRUE(b.IsConstantBitrate(LegalBitrate(c.kbps, static_cast<int>(c.destRate))));
    }
    // The same bytes of audio per second, give or take what a grown frame adds at a join.
    EXPECT_NEAR(static_cast<double>(splitBytes.size()), static_cast<double>(singleBytes.size()),
                0.01 * static_cast<double>(singleBytes.size()));

    // At each join the decoded sound is as close to the encoder's input as the file's 99th
    // percentile granule, or as the single encode's there (the part's encoder was not in the
    // single encode's state, so a granule may be coded a little otherwise): no click, no lost
    // or doubled frame, which are several times worse.
    const std::vector<double> errors = GranuleErrors(b.pcm, input, channels);
    const std::vector<double> singleErrors = GranuleErrors(a.pcm, input, channels);
    std::vector<double> sorted = errors;
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted[sorted.size() * 99 / 100];
    for (size_t k = 1; k < plan.size() && !c.wholeLine; ++k) {
        const size_t join = plan[k]->span.outFirst / 576;
        for (size_t g = join - 2; g <= join + 2; ++g)
            EXPECT_LE(errors[g], std::max(p99, 1.25 * singleErrors[g]))
                << "granule " << g << " at the join before part " << k;
    }
    // The joins are where the parts say; a frame lost or doubled there shifts everything after.
    double singleSum = 0, splitSum = 0;
    for (size_t g = 0; g < errors.size(); ++g) {
        singleSum += singleErrors[g];
        splitSum += errors[g];
    }
    EXPECT_LT(splitSum, singleSum * 1.05);
}

// Every output rate, MPEG-1 (1152 samples a frame) and MPEG-2 and 2.5 (576), at a constant and
// at a variable or average rate, which borrow from the bit reservoir.
INSTANTIATE_TEST_SUITE_P(
    Formats, SplitEncode,
    testing::Values(
        SplitCase{"Mono8000Constant", 8000, 8000, 1, BITRATE_CONSTANT, 24, true, 2},
        SplitCase{"Mono8000Variable", 8000, 8000, 1, BITRATE_VARIABLE, 0, true, 2},
        SplitCase{"Stereo11025Constant", 11025, 11025, 2, BITRATE_CONSTANT, 32, true, 2},
        SplitCase{"Stereo11025AverageThreeParts", 11025, 11025, 2, BITRATE_AVERAGE, 32, true, 3},
        SplitCase{"Stereo16000Constant", 16000, 16000, 2, BITRATE_CONSTANT, 48, true, 2},
        SplitCase{"Mono16000Variable", 16000, 16000, 1, BITRATE_VARIABLE, 0, true, 2},
        SplitCase{"Stereo44100ToMono22050Constant", 44100, 22050, 1, BITRATE_CONSTANT, 64, true, 2},
        SplitCase{"Stereo22050Average", 22050, 22050, 2, BITRATE_AVERAGE, 64, true, 2},
        SplitCase{"Stereo48000To24000Constant", 48000, 24000, 2, BITRATE_CONSTANT, 64, false, 2},
        SplitCase{"Stereo24000VariableThreeParts", 24000, 24000, 2, BITRATE_VARIABLE, 0, true, 3},
        SplitCase{"Stereo32000Constant", 32000, 32000, 2, BITRATE_CONSTANT, 96, true, 2},
        SplitCase{"Stereo32000AverageThreeParts", 32000, 32000, 2, BITRATE_AVERAGE, 96, true, 3},
        SplitCase{"Stereo44100Constant", 44100, 44100, 2, BITRATE_CONSTANT, 128, true, 2},
        SplitCase{"Stereo44100VariableThreeParts", 44100, 44100, 2, BITRATE_VARIABLE, 128, true, 3},
        SplitCase{"Stereo48000ToMono44100Constant", 48000, 44100, 1, BITRATE_CONSTANT, 64, false,
                  2},
        SplitCase{"Stereo48000ToMono44100AverageThreeParts", 48000, 44100, 1, BITRATE_AVERAGE, 96,
                  false, 3},
        SplitCase{"Stereo48000Constant", 48000, 48000, 2, BITRATE_CONSTANT, 160, true, 2},
        SplitCase{"Stereo48000Variable", 48000, 48000, 2, BITRATE_VARIABLE, 0, true, 2},
        // A page missing inside the first part moves every later sample: the parts cannot be
        // joined where they were cut. One missing in the last part moves nothing after a join.
        SplitCase{"PageMissingInAPart", 44100, 44100, 2, BITRATE_VARIABLE, 0, true, 2, 0.25,
                  "where it was to be split"},
        SplitCase{"PageMissingInTheLastPart", 44100, 44100, 2, BITRATE_CONSTANT, 128, true, 2,
                  0.8}),
    [](const auto& info) { return std::string(info.param.name); });

// A file cancelled while its parts run, or whose source ends early, holds what one pipeline
// would have written: a tagged MP3 that decodes without a complaint, whose Info frame counts the
// frames it has; with a short source, every sample that could be decoded, to the last.
struct EndCase {
    const char* name;
    double cancelAt;    // share done when the batch is cancelled; above 1: never
    double sourceKept;  // share of the source's bytes left after the scan
    unsigned parts;
};

class SplitEncodeEnds : public testing::TestWithParam<EndCase> {
protected:
    void SetUp() override {
        InitializeEngine();
        g_splitMinSeconds = 10;
    }
    void TearDown() override { g_splitMinSeconds = SPLIT_MIN_SECONDS; }
    fixtures::TempDir dir;
};

TEST_P(SplitEncodeEnds, TheFileHoldsWhatOnePipelineWouldHave) {
    const EndCase& c = GetParam();
    fixtures::OggStream spec;
    spec.frames = 44100 * 30;
    spec.tones = {{440, -12, 1u}};
    spec.noiseRms = 0.05f;
    spec.comments = {{"TITLE", "Stopped"}};
    const std::string source = dir.File("in.ogg");
    fixtures::WriteOgg(source, spec);
    if (c.sourceKept < 1.0) {
        const std::vector<uint8_t> bytes = Bytes(source);
        ASSERT_EQ(::truncate(source.c_str(),
                             static_cast<off_t>(static_cast<double>(bytes.size()) * c.sourceKept)),
                  0);
    }
    CConversionTask task = fixtures::MakeTask(source, spec, dir.File("out.mp3"), 44100, 2);
    task.m_id3Version = 3;
    const auto plan = PlanParts(task, c.parts);
    ASSERT_EQ(plan.size(), c.parts);
    const Outcome out = Convert(task, c.parts, c.cancelAt);
    ASSERT_TRUE(out.ended);
    const std::string path = dir.File("out.mp3");
    EXPECT_EQ(DecoderComplaints(path), "");
    const fixtures::Mp3Info info = fixtures::DecodeMp3(path);
    EXPECT_EQ(info.infoTag, "Info");
    EXPECT_EQ(info.infoTagFrames, static_cast<long>(info.frameBitrates.size()));
    EXPECT_GT(info.frames, 0u);
    EXPECT_LT(info.frames, spec.frames);
    EXPECT_FALSE(Id3Tag(Bytes(path)).empty());
    // The file's count is what the file holds, as the batch reports a file that ends early;
    // so is what the batch was told, the parts' samples after the end taken back.
    EXPECT_EQ(out.samplesDone, info.frames * 2);
    EXPECT_EQ(out.host->advanced.load(), out.samplesDone);
    if (c.cancelAt <= 1.0) {
        EXPECT_FALSE(out.failed);
        EXPECT_TRUE(out.host->errors.empty());
        return;
    }
    // The part that met the end says so, once, as one pipeline does; the file fails and holds
    // what one pipeline would have.
    task.m_destPath = dir.File("single.mp3");
    const Outcome single = Convert(task, 1);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.host->errors, single.host->errors);
    EXPECT_EQ(info.frames, fixtures::DecodeMp3(dir.File("single.mp3")).frames);
}

INSTANTIATE_TEST_SUITE_P(Ends, SplitEncodeEnds,
                         testing::Values(EndCase{"Cancelled", 0.25, 1.0, 2},
                                         EndCase{"SourceShortInTheLastPart", 2.0, 0.7, 2},
                                         EndCase{"SourceShortInTheMiddlePart", 2.0, 0.45, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A FLAC source that cannot be seeked where the parts begin (a seek table that lies, a stretch
// missing from its middle), which one pipeline reads whole in order: the file falls back to one
// pipeline, says so in one line, and is that pipeline's file.
struct SeekCase {
    const char* name;
    bool wrongTable;     // the seek table's sample numbers halved
    bool middleMissing;  // the bytes from 40 % to 60 % of the file taken out
    const char* line;    // what the log says about it
};

class SplitEncodeSeek : public testing::TestWithParam<SeekCase> {};

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST_P(SplitEncodeSeek, ASourceThatCannotBeCutAsPlannedRunsOnOnePipeline) {
    const SeekCase& c = GetParam();
    InitializeEngine();
    g_splitMinSeconds = 10;
    fixtures::TempDir dir;
    fixtures::FlacStream flac;
    flac.frames = 44100 * 20;
    flac.tones = {{440, -12, 1u}, {2500, -20, 2u}};
    flac.seekPoints = 20;
    const std::string source = dir.File("in.flac");
    fixtures::WriteFlac(source, flac);
    std::vector<uint8_t> bytes = Bytes(source);
    if (c.wrongTable) {
        // Metadata blocks after "fLaC": a type byte (last-block flag, type), 24-bit length.
        size_t at = 4;
        bool found = false;
        while (at + 4 <= bytes.size()) {
            const bool last = (bytes[at] & 0x80) != 0;
            const int type = bytes[at] & 0x7F;
            const size_t length =
                size_t{bytes[at + 1]} << 16 | size_t{bytes[at + 2]} << 8 | bytes[at + 3];
            if (type == 3) {
                for (size_t point = at + 4; point + 18 <= at + 4 + length; point += 18) {
                    uint64_t sample = 0;
                    for (int i = 0; i < 8; ++i)
                        sample = sample << 8 | bytes[point + static_cast<size_t>(i)];
                    if (sample == UINT64_MAX)
                        continue;
                    sample /= 2;
                    for (int i = 7; i >= 0; --i, sample >>= 8)
                        bytes[point + static_cast<size_t>(i)] = static_cast<uint8_t>(sample);
                    found = true;
                }
            }
            at += 4 + length;
            if (last)
                break;
        }
        ASSERT_TRUE(found);
    }
    if (c.middleMissing)
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 4 / 10),
                    bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 6 / 10));
    Save(source, bytes);

    fixtures::OggStream spec;
    spec.rate = flac.rate;
    spec.channels = flac.channels;
    spec.frames = flac.frames;
    CConversionTask task = fixtures::MakeTask(source, spec, dir.File("single.mp3"), 44100, 2);
    task.m_id3Version = 3;
    const Outcome single = Convert(task, 1);
    ASSERT_TRUE(single.ended);
    ASSERT_FALSE(single.failed) << single.host->errors.front();
    task.m_destPath = dir.File("split.mp3");
    ASSERT_EQ(PlanParts(task, 2).size(), 2u);
    const Outcome split = Convert(task, 2);
    g_splitMinSeconds = SPLIT_MIN_SECONDS;
    ASSERT_TRUE(split.ended);
    EXPECT_FALSE(split.failed);
    EXPECT_TRUE(split.host->errors.empty()) << split.host->errors.front();
    std::vector<std::string> said;
    for (const std::string& line : split.host->lines)
        if (line.find("one pipeline") != std::string::npos ||
            line.find("side by side") != std::string::npos)
            said.push_back(line);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(c.line), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("; encoded on one pipeline instead."), std::string::npos) << said[0];
    EXPECT_EQ(split.samplesDone, single.samplesDone);
    EXPECT_EQ(split.host->advanced.load(), single.samplesDone);
    const fixtures::Mp3Info a = fixtures::DecodeMp3(dir.File("single.mp3"));
    const fixtures::Mp3Info b = fixtures::DecodeMp3(dir.File("split.mp3"));
    EXPECT_EQ(b.frames, a.frames);
    EXPECT_TRUE(b.pcm == a.pcm);
}

INSTANTIATE_TEST_SUITE_P(Sources, SplitEncodeSeek,
                         testing::Values(SeekCase{"WrongSeekTable", true, false,
                                                  "Could not seek to"},
                                         SeekCase{"MiddleMissing", false, true, "in.flac"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second interrupt while the parts run cuts every guarded file back and ends the process: the
// split file, empty until its parts are joined, is guarded from the start and so removed, not
// left as an empty MP3.
TEST(SplitEncodeInterrupt, ACutWhileThePartsRunLeavesNoEmptyFile) {
    InitializeEngine();
    g_splitMinSeconds = 10;
    fixtures::TempDir dir;
    fixtures::OggStream spec;
    spec.frames = 44100 * 20;
    spec.tones = {{440, -12, 1u}};
    spec.noiseRms = 0.05f;
    const std::string source = dir.File("in.ogg");
    fixtures::WriteOgg(source, spec);
    CConversionTask task = fixtures::MakeTask(source, spec, dir.File("out.mp3"), 44100, 2);
    task.m_id3Version = 3;
    // Reserved as the batch reserves it.
    const int fd = CreateUniqueFile(task.m_destPath, {});
    ASSERT_GE(fd, 0);
    auto host = std::make_shared<TestHost>();
    auto pipeline = CPipeline::Create(task, 0, host);
    pipeline->SetOutputFile(fd);
    pipeline->SetSplitParts(2);
    // The cut comes from a part's own thread as it reports its first samples, so the parts are
    // sure to be running, however fast the machine.
    bool running = false;
    bool exists = true;
    off_t size = -1;
    host->onFirstAdvance = [&] {
        running = pipeline->SamplesDone() < task.m_totalSamples;
        TruncateGuardedOutputs();
        struct stat info {};
        exists = ::stat(task.m_destPath.c_str(), &info) == 0;
        size = info.st_size;
        host->running = false;
    };
    pipeline->Run(60000);
    g_splitMinSeconds = SPLIT_MIN_SECONDS;
    ASSERT_TRUE(host->advancedOnce) << "no part reported samples";
    EXPECT_TRUE(running) << "the parts had ended";
    EXPECT_FALSE(exists) << "left with " << size << " bytes";
    EXPECT_NE(::access(task.m_destPath.c_str(), F_OK), 0);
}

// A disk that fills while the joined file is written keeps what fit, as one pipeline's file
// does: the frames that got in whole, an Info frame that counts them, the error said once.
class SplitEncodeFullDisk : public testing::TestWithParam<int> {};

TEST_P(SplitEncodeFullDisk, KeepsWhatFitWithItsInfoFrameRemade) {
    InitializeEngine();
    g_splitMinSeconds = 10;
    fixtures::TempDir dir;
    fixtures::OggStream spec;
    spec.frames = 44100 * 20;
    spec.tones = {{440, -12, 1u}, {3000, -20, 2u}};
    spec.noiseRms = 0.05f;
    const std::string source = dir.File("in.ogg");
    fixtures::WriteOgg(source, spec);
    CConversionTask task = fixtures::MakeTask(source, spec, dir.File("out.mp3"), 44100, 2);
    task.m_id3Version = 3;
    task.m_bitrateMode = GetParam();
    constexpr rlim_t LIMIT = 150000;  // about half the file
    Outcome out;
    {
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        limit.rlim_cur = LIMIT;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        out = Convert(task, 2);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, oldHandler);
    }
    g_splitMinSeconds = SPLIT_MIN_SECONDS;
    ASSERT_TRUE(out.ended);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.host->errors,
              std::vector<std::string>{"Output file write error (File too large)"});
    const std::string path = dir.File("out.mp3");
    const std::vector<uint8_t> bytes = Bytes(path);
    EXPECT_LE(bytes.size(), LIMIT);
    EXPECT_GT(bytes.size(), LIMIT - 1441);  // at most a frame short of the limit
    EXPECT_EQ(DecoderComplaints(path), "");
    const fixtures::Mp3Info info = fixtures::DecodeMp3(path);
    EXPECT_EQ(info.infoTagFrames, static_cast<long>(info.frameBitrates.size()));
    // Its last frame is no part's end: nothing of it is end padding.
    EXPECT_EQ(info.encoderPadding, 0);
    EXPECT_GT(info.frames, 44100u * 4);
    EXPECT_LT(info.frames, spec.frames);
    const MusicFields music = ReadMusicFields(bytes);
    EXPECT_EQ(music.length, music.countedLength);
    EXPECT_EQ(music.crc, music.countedCrc);
    // The count is what the file holds, give or take the encoder's delay.
    EXPECT_NEAR(static_cast<double>(out.samplesDone) / 2, static_cast<double>(info.frames), 1152);
    EXPECT_EQ(out.host->advanced.load(), out.samplesDone);
}

INSTANTIATE_TEST_SUITE_P(Modes, SplitEncodeFullDisk,
                         testing::Values(BITRATE_CONSTANT, BITRATE_VARIABLE));

// Which files run whole: too short, one part asked, or measured for ReplayGain (loudness needs
// the samples in order). A file too short for the parts asked gets fewer.
TEST(SplitEncodePlan, ShortMeasuredAndSinglePartFilesRunWhole) {
    InitializeEngine();
    fixtures::OggStream spec;
    spec.frames = 44100 * 150;
    auto task = [&](double seconds) {
        fixtures::OggStream s = spec;
        s.frames = static_cast<uint64_t>(44100 * seconds);
        return fixtures::MakeTask("in.ogg", s, "out.mp3", 44100, 2);
    };
    EXPECT_EQ(PlanParts(task(150), 2).size(), 2u);
    EXPECT_EQ(PlanParts(task(150), 4).size(), 4u);
    EXPECT_TRUE(PlanParts(task(150), 1).empty());
    EXPECT_TRUE(PlanParts(task(SPLIT_MIN_SECONDS - 1), 2).empty());
    CConversionTask measured = task(150);
    measured.m_gain = std::make_shared<CGainFile>();
    EXPECT_TRUE(PlanParts(measured, 2).empty());

    // Every kept frame is in exactly one part, each part's pre-roll ends where it keeps.
    const auto parts = PlanParts(task(150), 3);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]->span.outFirst, 0u);
    for (size_t i = 1; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i]->span.outFirst, parts[i - 1]->span.outEnd);
        EXPECT_EQ(parts[i]->dropFrames * 1152, parts[i]->span.outFirst - parts[i]->span.outStart);
        EXPECT_GE(parts[i]->span.outFirst - parts[i]->span.outStart, SPLIT_PRE_ROLL);
        EXPECT_EQ(parts[i - 1]->keepFrames * 1152,
                  parts[i - 1]->span.outEnd - parts[i - 1]->span.outFirst);
        EXPECT_GE(parts[i - 1]->inStop, parts[i - 1]->span.outEnd + SPLIT_POST_ROLL);
    }
    EXPECT_TRUE(parts.back()->last);
    EXPECT_EQ(parts.back()->span.outEnd, 44100u * 150);
}

}  // namespace
