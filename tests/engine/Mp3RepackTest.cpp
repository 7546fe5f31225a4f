// Frames of an MP3 file taken apart and laid out again, alone and joined across a cut.
#include "engine/Mp3Repack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <cmath>

#include "engine/EncoderChoice.h"
#include "engine/EncoderModule.h"
#include "lame_enc/LameStream.h"
#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/TempDir.h"

namespace {

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

uint32_t MainDataBegin(const Mp3Frame& f) {
    return f.maxBegin == 511 ? (uint32_t{f.head[4]} << 1) | (f.head[5] >> 7) : f.head[4];
}

// An MP3 stream of the encoder with its reservoir on (as the variable and average bit rate
// modes run it), without its Info frame, as raw frames.
struct Encoded {
    std::vector<uint8_t> audio;  // the frames after the Info frame, as the encoder wrote them
    std::vector<Mp3Frame> frames;
};

Encoded Encode(uint32_t rate, uint32_t channels) {
    BE_CONFIG config;
    FillEncoderConfig(config, rate, channels, rate < 32000 ? 48 : 128);
    config.format.LHV1.bNoRes = 0;
    config.format.LHV1.bWriteVBRHeader = 0;
    BE_DWORD chunk = 0, bufferSize = 0;
    HBE_STREAM stream = 0;
    Encoded e;
    if (lame_enc::InitStream(&config, &chunk, &bufferSize, &stream) != BE_ERR_SUCCESSFUL)
        return e;
    const uint32_t frames = chunk / channels;
    std::vector<uint8_t> out(bufferSize);
    std::vector<float> left(frames), right(frames);
    uint64_t at = 0;
    // Loud passages between quiet ones: the quiet frames leave bits the loud ones borrow.
    for (int pass = 0; pass < static_cast<int>(rate * 12 / frames); ++pass) {
        for (uint32_t i = 0; i < frames; ++i, ++at) {
            const double t = static_cast<double>(at) / rate;
            const double level = (at / (rate / 3)) % 2 ? 12000.0 : 300.0;
            left[i] = static_cast<float>(level * std::sin(2 * M_PI * 440 * t) +
                                         level / 3 * std::sin(2 * M_PI * 3100 * t * (1 + t / 50)));
            right[i] = static_cast<float>(level * std::sin(2 * M_PI * 660 * t));
        }
        BE_DWORD produced = 0;
        lame_enc::EncodeChunkFloatS16NI(stream, frames, left.data(), right.data(), out.data(),
                                        &produced);
        e.audio.insert(e.audio.end(), out.begin(), out.begin() + produced);
    }
    BE_DWORD produced = 0;
    lame_enc::DeinitStream(stream, out.data(), &produced);
    e.audio.insert(e.audio.end(), out.begin(), out.begin() + produced);
    lame_enc::CloseStream(stream);
    auto all = SplitMp3Frames(e.audio.data(), e.audio.size());
    EXPECT_TRUE(all.has_value());
    if (all)
        e.frames = std::move(*all);
    return e;
}

struct RepackCase {
    const char* name;
    uint32_t rate, channels;
};

class Mp3Repack : public testing::TestWithParam<RepackCase> {};

TEST_P(Mp3Repack, LaidOutAgainDecodesTheSameAndJoinsAcrossACut) {
    fixtures::TempDir dir;
    const Encoded e = Encode(GetParam().rate, GetParam().channels);
    ASSERT_GT(e.frames.size(), 300u);
    Save(dir.File("original.mp3"), e.audio);
    const fixtures::Mp3Info original = fixtures::DecodeMp3(dir.File("original.mp3"));
    const size_t channels = static_cast<size_t>(original.channels);
    const size_t perFrame = 1152 / (GetParam().rate < 32000 ? 2 : 1) * channels;

    // All frames laid out again decode to the very same samples.
    const auto again = PackMp3Frames(e.frames);
    ASSERT_TRUE(again.has_value());
    Save(dir.File("again.mp3"), *again);
    EXPECT_EQ(fixtures::DecodeMp3(dir.File("again.mp3")).pcm, original.pcm);

    // A cut: frames before n, then frames from m on, where frame m keeps data in frame m - 1.
    const size_t n = 100;
    size_t m = 200;
    while (m < e.frames.size() && MainDataBegin(e.frames[m]) == 0)
        ++m;
    ASSERT_LT(m + 10, e.frames.size()) << "the encoder used no reservoir";
    std::vector<Mp3Frame> cut(e.frames.begin(), e.frames.begin() + n);
    cut.insert(cut.end(), e.frames.begin() + static_cast<std::ptrdiff_t>(m), e.frames.end());
    size_t failedAt = 0;
    const auto joined = PackMp3Frames(cut, &failedAt);
    ASSERT_TRUE(joined.has_value()) << "frame " << failedAt << " did not fit";
    Save(dir.File("joined.mp3"), *joined);
    const fixtures::Mp3Info decoded = fixtures::DecodeMp3(dir.File("joined.mp3"));
    // Soon after the cut every sample is the original's: the first frame after the cut brought
    // its data along. (The decoder's output runs up to 529 samples behind its frames, and an
    // MPEG-2 frame is a single granule: two frames on.)
    const size_t from = (n + 2) * perFrame;
    const size_t originalFrom = (m + 2) * perFrame;
    ASSERT_EQ(decoded.pcm.size() - from, original.pcm.size() - originalFrom);
    EXPECT_TRUE(std::equal(decoded.pcm.begin() + static_cast<std::ptrdiff_t>(from),
                           decoded.pcm.end(),
                           original.pcm.begin() + static_cast<std::ptrdiff_t>(originalFrom)));

    // The same frames put side by side as they were written lose the data frame m kept in the
    // frame before it.
    std::vector<uint8_t> naive;
    size_t offset = 0;
    std::vector<size_t> starts;
    for (const Mp3Frame& f : e.frames) {
        starts.push_back(offset);
        offset += f.head.size() + f.slot;
    }
    naive.assign(e.audio.begin(), e.audio.begin() + static_cast<std::ptrdiff_t>(starts[n]));
    naive.insert(naive.end(), e.audio.begin() + static_cast<std::ptrdiff_t>(starts[m]),
                 e.audio.end());
    Save(dir.File("naive.mp3"), naive);
    const fixtures::Mp3Info broken = fixtures::DecodeMp3(dir.File("naive.mp3"));
    // Around the first frame after the cut, the plain join decodes otherwise.
    ASSERT_EQ(broken.pcm.size(), decoded.pcm.size());
    const auto at = static_cast<std::ptrdiff_t>(n * perFrame);
    const auto span = static_cast<std::ptrdiff_t>(3 * perFrame);
    const bool same = std::equal(broken.pcm.begin() + at, broken.pcm.begin() + at + span,
                                 decoded.pcm.begin() + at);
    EXPECT_FALSE(same);
}

INSTANTIATE_TEST_SUITE_P(Formats, Mp3Repack,
                         testing::Values(RepackCase{"Mpeg1Stereo", 44100, 2},
                                         RepackCase{"Mpeg1Mono", 44100, 1},
                                         RepackCase{"Mpeg2Stereo", 22050, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A join whose first frame keeps more main data than its own slot holds, with no reservoir
// before it: laid out as it is, it cannot fit; at a higher bit rate it does, and decodes as in
// the original from the frame after it on.
TEST(Mp3RepackGrowing, AFrameThatCannotFitGetsAHigherBitRate) {
    fixtures::TempDir dir;
    const Encoded e = Encode(44100, 2);
    ASSERT_GT(e.frames.size(), 300u);
    size_t m = 10;
    while (m < e.frames.size() && e.frames[m].mainData.size() <= e.frames[m].slot)
        ++m;
    ASSERT_LT(m + 10, e.frames.size()) << "no frame borrowed more than its own slot";
    const std::vector<Mp3Frame> cut(e.frames.begin() + static_cast<std::ptrdiff_t>(m),
                                    e.frames.end());
    size_t failedAt = 99;
    EXPECT_FALSE(PackMp3Frames(cut, &failedAt).has_value());
    EXPECT_EQ(failedAt, 0u);

    const auto grown = PackMp3FramesGrowing(cut);
    ASSERT_TRUE(grown.has_value());
    const auto again = SplitMp3Frames(grown->data(), grown->size());
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->size(), cut.size());
    EXPECT_GT((*again)[0].head[2] >> 4, cut[0].head[2] >> 4);
    for (size_t i = 0; i < cut.size(); ++i)
        ASSERT_EQ((*again)[i].mainData, cut[i].mainData) << "frame " << i;

    Save(dir.File("original.mp3"), e.audio);
    Save(dir.File("grown.mp3"), *grown);
    const fixtures::Mp3Info original = fixtures::DecodeMp3(dir.File("original.mp3"));
    const fixtures::Mp3Info decoded = fixtures::DecodeMp3(dir.File("grown.mp3"));
    const size_t perFrame = 1152 * 2;
    ASSERT_EQ(decoded.pcm.size() - 2 * perFrame, original.pcm.size() - (m + 2) * perFrame);
    EXPECT_TRUE(std::equal(decoded.pcm.begin() + static_cast<std::ptrdiff_t>(2 * perFrame),
                           decoded.pcm.end(),
                           original.pcm.begin() + static_cast<std::ptrdiff_t>((m + 2) * perFrame)));
}

TEST(Mp3RepackInput, RefusesWhatIsNotAWholeLayerThreeStream) {
    const std::vector<uint8_t> notMp3(100, 0x55);
    EXPECT_FALSE(SplitMp3Frames(notMp3.data(), notMp3.size()).has_value());
    // A header whose frame runs past the end.
    const std::vector<uint8_t> cut = {0xFF, 0xFB, 0x90, 0x00, 0, 0, 0, 0};
    EXPECT_FALSE(SplitMp3Frames(cut.data(), cut.size()).has_value());
    EXPECT_TRUE(SplitMp3Frames(nullptr, 0).has_value());
    EXPECT_TRUE(Mp3FrameBounds(notMp3.data(), notMp3.size()).empty());
    EXPECT_TRUE(Mp3FrameBounds(cut.data(), cut.size()).empty());
}

// How far back a frame's main data may begin, as the encoder keeps it: its own frames never
// reach further than Mp3ReservoirReach of the frame before allows, and at the bit rates where
// the buffer bounds it rather than the count, they reach exactly that far. Frames laid out
// again keep within it too.
struct ReachCase {
    const char* name;
    uint32_t rate;
    int mode;  // BitrateMode
    int kbps;
    uint32_t tightest;  // the reach libmp3lame was seen to use to the byte; 0: not checked
};

class Mp3RepackReach : public testing::TestWithParam<ReachCase> {};

TEST_P(Mp3RepackReach, KeepsWithinTheEncodersOwnReservoir) {
    const ReachCase& c = GetParam();
    BE_CONFIG config;
    CEncoderChoice choice;
    choice.mode = c.mode;
    choice.kbps = c.kbps;
    choice.vbrQuality = 0;
    choice.quality = 2;
    FillEncoderConfig(config, c.rate, 2, choice);
    config.format.LHV1.bNoRes = 0;
    config.format.LHV1.bWriteVBRHeader = 0;
    BE_DWORD chunk = 0, bufferSize = 0;
    HBE_STREAM stream = 0;
    ASSERT_EQ(lame_enc::InitStream(&config, &chunk, &bufferSize, &stream), BE_ERR_SUCCESSFUL);
    const uint32_t frames = chunk / 2;
    std::vector<uint8_t> out(bufferSize), audio;
    std::vector<float> left(frames), right(frames);
    uint64_t at = 0;
    uint32_t seed = 1;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / (1 << 24) - 0.5;
    };
    // Loud noise between quiet stretches: the quiet ones fill the reservoir, the loud ones
    // empty it.
    for (uint32_t pass = 0; pass < c.rate * 8 / frames; ++pass) {
        for (uint32_t i = 0; i < frames; ++i, ++at) {
            const double level = (at / (c.rate / 2)) % 3 ? 16000.0 : 200.0;
            const double t = static_cast<double>(at) / c.rate;
            left[i] = static_cast<float>(level * (0.5 * std::sin(2 * M_PI * 440 * t) + noise()));
            right[i] = static_cast<float>(level * noise());
        }
        BE_DWORD produced = 0;
        lame_enc::EncodeChunkFloatS16NI(stream, frames, left.data(), right.data(), out.data(),
                                        &produced);
        audio.insert(audio.end(), out.begin(), out.begin() + produced);
    }
    BE_DWORD produced = 0;
    lame_enc::DeinitStream(stream, out.data(), &produced);
    audio.insert(audio.end(), out.begin(), out.begin() + produced);
    lame_enc::CloseStream(stream);

    auto own = SplitMp3Frames(audio.data(), audio.size());
    ASSERT_TRUE(own.has_value());
    ASSERT_GT(own->size(), 100u);
    uint32_t tightest = 0;
    for (size_t i = 1; i < own->size(); ++i) {
        const uint32_t reach = Mp3ReservoirReach((*own)[i - 1].head.data());
        const uint32_t begin = MainDataBegin((*own)[i]);
        ASSERT_LE(begin, reach) << "the encoder's frame " << i;
        if (begin == reach)
            tightest = std::max(tightest, reach);
    }
    if (c.tightest != 0) {
        EXPECT_EQ(tightest, c.tightest);
    }

    const auto again = PackMp3Frames(*own);
    ASSERT_TRUE(again.has_value());
    const auto packed = SplitMp3Frames(again->data(), again->size());
    ASSERT_TRUE(packed.has_value());
    ASSERT_EQ(packed->size(), own->size());
    for (size_t i = 1; i < packed->size(); ++i)
        ASSERT_LE(MainDataBegin((*packed)[i]), Mp3ReservoirReach((*packed)[i - 1].head.data()))
            << "frame " << i << " laid out again";
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Mp3RepackReach,
    testing::Values(ReachCase{"Constant320At44100", 44100, BITRATE_CONSTANT, 320, 396},
                    ReachCase{"Constant320At48000", 48000, BITRATE_CONSTANT, 320, 480},
                    ReachCase{"Constant320At32000", 32000, BITRATE_CONSTANT, 320, 0},
                    ReachCase{"Constant224At32000", 32000, BITRATE_CONSTANT, 224, 0},
                    ReachCase{"Constant160At44100", 44100, BITRATE_CONSTANT, 160, 511},
                    ReachCase{"VariableV0At44100", 44100, BITRATE_VARIABLE, 0, 0},
                    ReachCase{"Average160At48000", 48000, BITRATE_AVERAGE, 160, 0},
                    ReachCase{"Constant160At22050", 22050, BITRATE_CONSTANT, 160, 255},
                    ReachCase{"Constant64At8000", 8000, BITRATE_CONSTANT, 64, 255}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
