/*
 * Tests the Ogg Vorbis scan against files that fixtures write: well-formed files of several rates
 * and channel counts, copies damaged by truncation, flipped bytes or a rewritten sampling rate,
 * chained streams, and streams multiplexed with other logical streams. Each test writes its file
 * into a temporary folder, runs AddAndScan (file facts first, then ScanFile) and checks the
 * verdict together with the fields left on the CAudioFileItem. The damage tests cannot predict a
 * verdict for every cut or flip, so they share ExpectConsistent: a good verdict must carry a
 * complete format, and a bad one must leave every format field at zero with m_error set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "app/core/AudioScan.h"
#include "app/core/ListTexts.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/TempDir.h"

namespace {

using fixtures::OggStream;
using fixtures::Tone440;

// Runs the two steps a row goes through. ReadFileFacts must succeed first, since it fills m_sizeMB
// and m_type. A failure is recorded but does not stop the scan, so ScanFile's verdict is still
// returned.
ScanVerdict AddAndScan(const std::string& path, CAudioFileItem& item) {
    CFileFacts facts;
    EXPECT_TRUE(ReadFileFacts(path, item, facts)) << path;
    return ScanFile(path, item);
}

// A verdict is either a fully good record or a fully bad one, never a mixture.
void ExpectConsistent(const CAudioFileItem& item, ScanVerdict verdict, const std::string& what) {
    if (verdict == ScanVerdict::Good) {
        EXPECT_EQ(item.m_error, 0) << what;
        EXPECT_GT(item.m_channels, 0u) << what;
        EXPECT_GT(item.m_sampleRate, 0u) << what;
        EXPECT_GT(item.m_totalSamples, 0u) << what;
        // m_totalSamples counts samples over all channels, so it divides evenly by the channel
        // count; for example, 523200 stereo frames give 1046400.
        EXPECT_EQ(item.m_totalSamples % item.m_channels, 0u) << what;
        EXPECT_GT(item.m_duration, 0.0) << what;
    } else {
        EXPECT_EQ(item.m_error, 1) << what;
        EXPECT_EQ(item.m_channels, 0u) << what;
        EXPECT_EQ(item.m_sampleRate, 0u) << what;
        EXPECT_EQ(item.m_totalSamples, 0u) << what;
        EXPECT_EQ(item.m_duration, 0.0) << what;
    }
}

// One well-formed file: its format, and the Duration, Frequency and Channel cell texts expected
// for it.
struct GoodCase {
    const char* label;
    uint32_t rate;
    uint32_t channels;
    uint64_t frames;
    const char* duration;
    const char* frequency;
    const char* channel;
};

class GoodOgg : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodOgg, IsReadWithoutDecoding) {
    const GoodCase& c = GetParam();
    fixtures::TempDir dir;
    const std::string path = dir.File("file.ogg");
    fixtures::WriteOgg(path, Tone440(c.rate, c.channels, c.frames));
    CAudioFileItem item;
    ASSERT_EQ(AddAndScan(path, item), ScanVerdict::Good);
    EXPECT_EQ(item.m_error, 0);
    EXPECT_EQ(item.m_type, AUDIO_TYPE_OGG);
    EXPECT_EQ(item.m_sampleRate, c.rate);
    EXPECT_EQ(item.m_channels, c.channels);
    // Samples count every channel: frames × channels.
    EXPECT_EQ(item.m_totalSamples, c.frames * c.channels);
    EXPECT_DOUBLE_EQ(item.m_duration, static_cast<double>(c.frames) / c.rate);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // m_sizeMB is the byte size over 1048576. It is checked against the size stat reports, so the
    // check holds whatever size the writer produces.
    EXPECT_DOUBLE_EQ(item.m_sizeMB, st.st_size / 1048576.0);
    EXPECT_EQ(TypeText("OGG", item), "OGG");
    EXPECT_EQ(DurationText(item), c.duration);
    EXPECT_EQ(FrequencyText(item), c.frequency);
    EXPECT_EQ(ChannelText(item), c.channel);
}

// DurationText truncates rather than rounds: 523200 / 48000 = 10.9 s shows 00:00:10, and 8000 × 3
// + 17 frames at 8000 Hz (3.002 s) shows 00:00:03. 20000 frames at 44100 Hz (about 0.45 s) show an
// empty cell while the verdict stays Good. Six channels show a bare count with no layout name.
INSTANTIATE_TEST_SUITE_P(
    Scan, GoodOgg,
    testing::Values(
        GoodCase{"Stereo48000TenPointNine", 48000, 2, 523200, "00:00:10", "48000 Hz", "2 (Stereo)"},
        GoodCase{"SubSecondStaysGood", 44100, 1, 20000, "", "44100 Hz", "1 (Mono)"},
        GoodCase{"SixChannels", 44100, 6, 44100 * 2, "00:00:02", "44100 Hz", "6"},
        GoodCase{"Mono8000", 8000, 1, 8000 * 3 + 17, "00:00:03", "8000 Hz", "1 (Mono)"},
        GoodCase{"Stereo22050", 22050, 2, 22050 * 61, "00:01:01", "22050 Hz", "2 (Stereo)"},
        GoodCase{"Stereo96000", 96000, 2, 96000, "00:00:01", "96000 Hz", "2 (Stereo)"}),
    [](const auto& info) { return std::string(info.param.label); });

// Writes one two-second stereo source per suite, which every damage test shares, so each test only
// derives damaged copies from it. s_size is its byte count, used to place the cuts and flips.
class DamagedOgg : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by pointer so that TearDownTestSuite decides when the folder object is destroyed.
        s_dir = new fixtures::TempDir;
        s_source = s_dir->File("source.ogg");
        fixtures::WriteOgg(s_source, Tone440(44100, 2, 44100 * 2));
        struct stat st;
        ASSERT_EQ(::stat(s_source.c_str(), &st), 0);
        s_size = static_cast<size_t>(st.st_size);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static fixtures::TempDir* s_dir;
    static std::string s_source;
    static size_t s_size;
};

fixtures::TempDir* DamagedOgg::s_dir = nullptr;
std::string DamagedOgg::s_source;
size_t DamagedOgg::s_size = 0;

TEST_F(DamagedOgg, TruncatedInsideTheHeadersIsBad) {
    // Per the test's name, each cut length falls inside the headers, so every copy must get some
    // bad verdict, of any kind, and still be whole.
    for (size_t bytes :
         {size_t{0}, size_t{4}, size_t{27}, size_t{57}, size_t{58}, size_t{200}, size_t{1000}}) {
        // Each cut gets its own file name, which shows the length in the folder and in failure
        // messages.
        const std::string path = s_dir->File("cut-" + std::to_string(bytes) + ".ogg");
        fixtures::WriteTruncatedCopy(s_source, path, bytes);
        CAudioFileItem item;
        const ScanVerdict verdict = AddAndScan(path, item);
        EXPECT_NE(verdict, ScanVerdict::Good) << bytes;
        ExpectConsistent(item, verdict, "cut at " + std::to_string(bytes));
    }
}

TEST_F(DamagedOgg, TruncatedAnywhereGivesAWholeVerdict) {
    // Cut inside the audio, the file still opens, with no more audio than the whole one.
    for (size_t step = 1; step < 16; ++step) {
        // Fifteen cuts at sixteenths of the source, from s_size / 16 up to 15 × s_size / 16; a
        // 16000-byte source would be cut at 1000, 2000, … 15000 bytes.
        const size_t bytes = s_size * step / 16;
        const std::string path = s_dir->File("part-" + std::to_string(step) + ".ogg");
        fixtures::WriteTruncatedCopy(s_source, path, bytes);
        CAudioFileItem item;
        const ScanVerdict verdict = AddAndScan(path, item);
        ExpectConsistent(item, verdict, "cut at " + std::to_string(bytes));
        // 44100 × 2 × 2 = 176400 is the whole source's sample count (88200 stereo frames), which
        // no cut copy may exceed.
        EXPECT_LE(item.m_totalSamples, 44100u * 2 * 2);
    }
}

TEST_F(DamagedOgg, FlippedBytesGiveAWholeVerdict) {
    // Every page header field and the packet headers at the start, then samples across the
    // rest of the file.
    std::vector<size_t> offsets;
    // The first 120 byte offsets, one by one.
    for (size_t i = 0; i < 120; ++i)
        offsets.push_back(i);
    // Then 59 offsets spread evenly over the file, and finally its last byte: 180 damaged copies
    // in all.
    for (size_t i = 1; i < 60; ++i)
        offsets.push_back(s_size * i / 60);
    offsets.push_back(s_size - 1);
    int bad = 0;
    for (size_t offset : offsets) {
        // The same path is rewritten for each offset, so each copy replaces the previous one
        // before it is scanned.
        const std::string path = s_dir->File("flip.ogg");
        fixtures::WriteFlippedCopy(s_source, path, offset, 4);
        CAudioFileItem item;
        const ScanVerdict verdict = AddAndScan(path, item);
        ExpectConsistent(item, verdict, "flipped at " + std::to_string(offset));
        // A bool added to an int counts 1 for each verdict other than Good.
        bad += verdict != ScanVerdict::Good;
    }
    // A flipped capture pattern or identification header leaves no stream to read.
    EXPECT_GT(bad, 0);
}

// Two links in one format count as one sound: 22050 + 11025 frames at 22050 Hz give 33075 frames,
// which is 66150 samples in stereo and 1.5 seconds.
TEST(ChainedOgg, SameFormatIsGoodWithBothParts) {
    fixtures::TempDir dir;
    const std::string path = dir.File("chain.ogg");
    fixtures::WriteChainedOgg(path, Tone440(22050, 2, 22050), Tone440(22050, 2, 11025));
    CAudioFileItem item;
    ASSERT_EQ(AddAndScan(path, item), ScanVerdict::Good);
    EXPECT_EQ(item.m_totalSamples, (22050u + 11025u) * 2);
    EXPECT_DOUBLE_EQ(item.m_duration, 1.5);
}

// Two streams chained one after the other, whose formats differ.
struct MixedCase {
    const char* label;
    OggStream first;
    OggStream second;
};

class MixedChain : public testing::TestWithParam<MixedCase> {};

TEST_P(MixedChain, IsBad) {
    // One channel count and rate serve the whole file in the decode stage; a file whose parts
    // differ would be decoded wrongly or stopped half-way.
    fixtures::TempDir dir;
    const std::string path = dir.File("mixed.ogg");
    fixtures::WriteChainedOgg(path, GetParam().first, GetParam().second);
    CAudioFileItem item;
    const ScanVerdict verdict = AddAndScan(path, item);
    // The differing link gets its own verdict, MixedLinks, not a general damage verdict. With the
    // duration at zero, the Duration cell is empty.
    EXPECT_EQ(verdict, ScanVerdict::MixedLinks);
    ExpectConsistent(item, verdict, GetParam().label);
    EXPECT_EQ(DurationText(item), "");
}

INSTANTIATE_TEST_SUITE_P(
    Scan, MixedChain,
    testing::Values(MixedCase{"Channels", Tone440(44100, 2, 4410), Tone440(44100, 1, 4410)},
                    MixedCase{"Rate", Tone440(44100, 2, 4410), Tone440(22050, 2, 4410)},
                    MixedCase{"Both", Tone440(8000, 1, 800), Tone440(48000, 6, 4800)}),
    [](const auto& info) { return std::string(info.param.label); });

// A sampling rate written into an otherwise good file, and whether the scan accepts it.
struct RateCase {
    const char* name;
    uint32_t rate;
    bool good;
};

class HeaderRate : public testing::TestWithParam<RateCase> {};

// A damaged header may claim any rate; only plausible ones are converted.
TEST_P(HeaderRate, OutsideTheUsableRangeIsBad) {
    fixtures::TempDir dir;
    const std::string good = dir.File("good.ogg");
    fixtures::WriteOgg(good, Tone440(44100, 2, 4410));
    const std::string path = dir.File("rate.ogg");
    // Rows that fail must name UnusualRate specifically, not any other bad verdict.
    fixtures::WriteRateChangedCopy(good, path, GetParam().rate);
    CAudioFileItem item;
    const ScanVerdict verdict = AddAndScan(path, item);
    ExpectConsistent(item, verdict, GetParam().name);
    if (GetParam().good) {
        EXPECT_EQ(verdict, ScanVerdict::Good);
        EXPECT_EQ(item.m_sampleRate, GetParam().rate);
    } else {
        EXPECT_EQ(verdict, ScanVerdict::UnusualRate);
        EXPECT_STREQ(ScanVerdictText(verdict), "sampling rate outside 1000 to 768000 Hz");
    }
}

// Both bounds are inclusive: 1000 and 768000 Hz are good while 999 and 768001 are not, matching
// the range named in the verdict text.
INSTANTIATE_TEST_SUITE_P(
    Scan, HeaderRate,
    testing::Values(RateCase{"OneHertz", 1, false}, RateCase{"JustBelow", 999, false},
                    RateCase{"Lowest", 1000, true}, RateCase{"Highest", 768000, true},
                    RateCase{"JustAbove", 768001, false}, RateCase{"Huge", 0x7FFFFFFF, false}),
    [](const testing::TestParamInfo<RateCase>& info) { return info.param.name; });

}  // namespace

namespace {

// One multiplexed layout, the format of the second stream, and the verdict expected for the pair.
struct MuxCase {
    fixtures::MuxLayout layout;
    bool secondDiffers;  // the second sound track or file's sound in another format
    ScanVerdict verdict;
    // libvorbisfile restarts its decoder at a stream that begins inside the sound and loses
    // up to a block there, though its length counts it; the scan cannot see that page without
    // reading the whole file.
    uint64_t decoderLosesUpTo;
};

class MultiplexedOgg : public testing::TestWithParam<MuxCase> {};

// A sound beside other logical streams is good exactly when the decoder reads all of it, and
// then the scan's length is what the decoder gives; any other layout is a bad row that says why.
TEST_P(MultiplexedOgg, ScanAgreesWithWhatTheDecoderReads) {
    fixtures::TempDir dir;
    const std::string path = dir.File("video.ogg");
    // 44100 × 3 + 123 = 132423 frames, so a length rounded to whole seconds would not match
    // exactly.
    const OggStream sound = Tone440(44100, 2, 44100 * 3 + 123);
    const OggStream second =
        GetParam().secondDiffers ? Tone440(22050, 1, 22050 * 4) : Tone440(44100, 2, 44100 + 7);
    fixtures::WriteMultiplexedOgg(path, sound, GetParam().layout, &second);
    CAudioFileItem item;
    const ScanVerdict verdict = AddAndScan(path, item);
    EXPECT_EQ(verdict, GetParam().verdict) << ScanVerdictText(verdict);
    ExpectConsistent(item, verdict, fixtures::MuxLayoutName(GetParam().layout));
    if (GetParam().verdict == ScanVerdict::Good) {
        // One sound track is converted: the first; a second file's sound follows the first's.
        const uint64_t frames =
            sound.frames +
            (GetParam().layout == fixtures::MuxLayout::ChainedVideos ? second.frames : 0);
        // For ChainedVideos in one format, 132423 + 44107 = 176530 frames give 353060 samples.
        // Every other good layout counts only the first sound's 132423 frames.
        EXPECT_EQ(item.m_totalSamples, frames * 2);
        EXPECT_EQ(item.m_sampleRate, 44100u);
        const fixtures::OggDecoded decoded = fixtures::DecodeOgg(path);
        // The decoder may return less than the scan counted, by at most decoderLosesUpTo frames
        // (2048 for VideoStartsLate, 0 elsewhere). It must never return more, and must leave no
        // holes.
        EXPECT_LE(decoded.pcm.size(), frames * 2);
        EXPECT_GE(decoded.pcm.size(), (frames - GetParam().decoderLosesUpTo) * 2);
        EXPECT_EQ(decoded.holes, 0);
    } else if (GetParam().verdict == ScanVerdict::OtherStreams) {
        // A layout the scan rejects as OtherStreams must also make the fixture decoder throw,
        // which ties the verdict to what the decoder can read.
        EXPECT_THROW(fixtures::DecodeOgg(path), std::runtime_error);
        EXPECT_STREQ(ScanVerdictText(verdict),
                     "holds video or other streams in a layout the Vorbis decoder cannot read");
    }
}

using fixtures::MuxLayout;
INSTANTIATE_TEST_SUITE_P(
    Scan, MultiplexedOgg,
    testing::Values(
        MuxCase{MuxLayout::VideoFirst, false, ScanVerdict::Good, 0},
        MuxCase{MuxLayout::SoundFirst, false, ScanVerdict::Good, 0},
        MuxCase{MuxLayout::VideoOutlasts, false, ScanVerdict::Good, 0},
        MuxCase{MuxLayout::IndexFirst, false, ScanVerdict::Good, 0},
        MuxCase{MuxLayout::TwoSoundTracks, false, ScanVerdict::Good, 0},
        MuxCase{MuxLayout::TwoSoundTracks, true, ScanVerdict::Good, 0},
        MuxCase{MuxLayout::VideoStartsLate, false, ScanVerdict::Good, 2048},
        MuxCase{MuxLayout::SoundOffsetInTime, false, ScanVerdict::Good, 0},
        MuxCase{MuxLayout::ChainedVideos, false, ScanVerdict::Good, 0},
        MuxCase{MuxLayout::ChainedVideos, true, ScanVerdict::MixedLinks, 0},
        MuxCase{MuxLayout::SoundStartsLate, false, ScanVerdict::OtherStreams, 0},
        MuxCase{MuxLayout::SecondVideoWithoutSound, false, ScanVerdict::OtherStreams, 0},
        MuxCase{MuxLayout::FirstVideoWithoutSound, false, ScanVerdict::OtherStreams, 0}),
    [](const testing::TestParamInfo<MuxCase>& info) {
        // Two layouts appear twice, once for each format of the second stream. The suffix keeps
        // the generated test names distinct, which gtest requires.
        return std::string(fixtures::MuxLayoutName(info.param.layout)) +
               (info.param.secondDiffers ? "OtherFormat" : "");
    });

// A lone stream whose header is not Vorbis is a damaged file, not a video.
TEST(MultiplexedOgg, OneStreamOfAnotherCodecIsInvalid) {
    fixtures::TempDir dir;
    const std::string good = dir.File("good.ogg");
    fixtures::WriteOgg(good, Tone440(44100, 2, 4410));
    const std::string path = dir.File("theora.ogg");
    // Rewrites the first byte of page 0's body, so the file's only stream no longer starts with a
    // Vorbis header. The expected verdict is InvalidStream rather than one of the verdicts for
    // other streams.
    fixtures::WritePageChangedCopy(good, path, 0, [](ogg_page& p) { p.body[0] = 0x80; });
    CAudioFileItem item;
    EXPECT_EQ(AddAndScan(path, item), ScanVerdict::InvalidStream);
}

}  // namespace
