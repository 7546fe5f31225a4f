// The loudness meter against libebur128 called directly on the same samples: signals of many
// kinds, levels, rates and channel counts, fed whole or in odd pieces, alone and as albums.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/ReplayGain.h"
#include "tests/fixtures/Signal.h"

namespace {

using fixtures::Tone;

// What libebur128 gives for the samples: integrated loudness (-inf when nothing passes the
// gates) and the largest sample peak of the channels. Mono counts as dual mono, as ours.
struct Reference {
    double loudness = 0;
    double peak = 0;
};

ebur128_state* ReferenceState(const std::vector<int32_t>& samples, uint32_t rate,
                              uint32_t channels) {
    ebur128_state* st = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    if (channels == 1)
        ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
    ebur128_add_frames_int(st, samples.data(), samples.size() / channels);
    return st;
}

Reference Measure(const std::vector<int32_t>& samples, uint32_t rate, uint32_t channels) {
    ebur128_state* st = ReferenceState(samples, rate, channels);
    Reference out;
    ebur128_loudness_global(st, &out.loudness);
    for (uint32_t ch = 0; ch < channels; ++ch) {
        double peak = 0;
        ebur128_sample_peak(st, ch, &peak);
        out.peak = std::max(out.peak, peak);
    }
    ebur128_destroy(&st);
    return out;
}

// Uniform white noise at a peak level, the same every run.
std::vector<int32_t> Noise(uint32_t channels, size_t frames, double levelDb, uint32_t seed) {
    std::vector<int32_t> out(frames * channels);
    const double scale = std::pow(10.0, levelDb / 20) * 2147483647.0;
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int32_t& s : out) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double unit = static_cast<double>(state >> 11) / 9007199254740992.0 * 2 - 1;
        s = static_cast<int32_t>(std::lround(unit * scale));
    }
    return out;
}

std::vector<int32_t> TonesAt(uint32_t rate, uint32_t channels, double seconds,
                             const std::vector<Tone>& tones) {
    return fixtures::ToInt32(
        fixtures::RenderTones(rate, channels, static_cast<uint64_t>(seconds * rate), tones));
}

struct Signal {
    const char* name;
    std::vector<int32_t> (*make)(uint32_t rate, uint32_t channels);
};

// Highest tone a rate can carry, for the signals that ask for more.
double Below(uint32_t rate, double frequency) {
    return std::min(frequency, rate * 0.45);
}

const Signal kSignals[] = {
    {"Tone50HzAt6",
     [](uint32_t r, uint32_t c) {
         return TonesAt(r, c, 4, {Tone{50, -6}});
     }},
    {"Tone1kHzAt20",
     [](uint32_t r, uint32_t c) {
         return TonesAt(r, c, 4, {Tone{1000, -20}});
     }},
    {"Tone10kHzAt3",
     [](uint32_t r, uint32_t c) {
         return TonesAt(r, c, 3, {Tone{Below(r, 10000), -3}});
     }},
    {"ToneMixLeftRight",
     [](uint32_t r, uint32_t c) {
         return TonesAt(r, c, 3, {Tone{440, -10, 1u}, Tone{Below(r, 3000), -16, 2u}});
     }},
    {"WhiteNoiseAt12", [](uint32_t, uint32_t c) { return Noise(c, 30000 * 3, -12, c); }},
    // The second half silent: the absolute gate leaves it out, so the loudness is the first
    // half's (and the filters ring down to nothing meanwhile).
    {"ToneThenSilence",
     [](uint32_t r, uint32_t c) {
         auto s = TonesAt(r, c, 6, {Tone{1000, -14}});
         std::fill(s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2), s.end(), 0);
         return s;
     }},
    // Loud and 20 dB quieter parts: the relative gate leaves the quiet one out.
    {"LoudThenQuiet",
     [](uint32_t r, uint32_t c) {
         auto s = TonesAt(r, c, 3, {Tone{800, -10}});
         const auto quiet = TonesAt(r, c, 3, {Tone{800, -30}});
         s.insert(s.end(), quiet.begin(), quiet.end());
         return s;
     }},
    // Right at the absolute gate: a tone rising from -76 to -64 dBFS, so some blocks count
    // and some do not; and noise a little above the gate.
    {"RampAcrossAbsoluteGate",
     [](uint32_t r, uint32_t c) {
         auto s = TonesAt(r, c, 4, {Tone{1000, 0}});
         const size_t frames = s.size() / c;
         for (size_t i = 0; i < frames; ++i) {
             const double db = -76 + 12.0 * static_cast<double>(i) / static_cast<double>(frames);
             for (uint32_t ch = 0; ch < c; ++ch)
                 s[i * c + ch] = static_cast<int32_t>(s[i * c + ch] * std::pow(10.0, db / 20));
         }
         return s;
     }},
    {"NoiseNearAbsoluteGate", [](uint32_t, uint32_t c) { return Noise(c, 25000 * 3, -68, 7); }},
    // Full scale both ways, the negative end included: the peak is exactly 1.
    {"FullScaleSquare",
     [](uint32_t r, uint32_t c) {
         std::vector<int32_t> s(static_cast<size_t>(r) * 2 * c);
         for (size_t i = 0; i < s.size(); ++i)
             s[i] = (i / c / (r / 200)) % 2 ? INT32_MIN : INT32_MAX;
         return s;
     }},
};

struct MeterCase {
    const Signal* signal;
    uint32_t rate;
    uint32_t channels;
};

void PrintTo(const MeterCase& c, std::ostream* out) {
    *out << c.signal->name << ", " << c.rate << " Hz, " << c.channels << " channels";
}

class MeterMatchesLibrary : public testing::TestWithParam<MeterCase> {};

// Integrated loudness within 0.01 dB of the library's, the peak exactly its.
TEST_P(MeterMatchesLibrary, LoudnessAndPeak) {
    const MeterCase c = GetParam();
    const auto samples = c.signal->make(c.rate, c.channels);
    const Reference expected = Measure(samples, c.rate, c.channels);
    ASSERT_TRUE(std::isfinite(expected.loudness));

    CLoudnessMeter meter;
    ASSERT_TRUE(meter.Start(c.rate, c.channels));
    meter.Add(samples.data(), samples.size() / c.channels);
    const auto loudness = meter.Loudness();
    ASSERT_TRUE(loudness.has_value());
    EXPECT_NEAR(*loudness, expected.loudness, 0.01);
    EXPECT_EQ(meter.Peak(), expected.peak);
}

std::vector<MeterCase> AllCases() {
    std::vector<MeterCase> cases;
    for (const Signal& signal : kSignals)
        for (const uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u})
            for (const uint32_t channels : {1u, 2u})
                cases.push_back({&signal, rate, channels});
    return cases;
}

std::string CaseName(const testing::TestParamInfo<MeterCase>& info) {
    return std::string(info.param.signal->name) + "_" + std::to_string(info.param.rate) +
           (info.param.channels == 1 ? "_Mono" : "_Stereo");
}

INSTANTIATE_TEST_SUITE_P(Signals, MeterMatchesLibrary, testing::ValuesIn(AllCases()), CaseName);

// Decoded MP3 samples come as floats, full scale 1.0, and go beyond it: the loudness is the
// library's on the same floats, the peak exactly its, above full scale too.
TEST(LoudnessMeter, FloatSamplesBeyondFullScale) {
    struct Case {
        uint32_t rate, channels;
        double scale;  // of a signal that peaks at full scale
    };
    const Case cases[] = {
        {44100, 2, 0.5}, {44100, 2, 1.0}, {48000, 2, 1.37}, {22050, 1, 1.21}, {8000, 1, 0.8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) +
                     " channels, scale " + std::to_string(c.scale));
        const auto ints = kSignals[3].make(c.rate, c.channels);  // two tones, left and right
        const auto noise = Noise(c.channels, ints.size() / c.channels, -20, 3);
        std::vector<double> mixed(ints.size());
        double largest = 0;
        for (size_t i = 0; i < ints.size(); ++i) {
            mixed[i] = ints[i] + noise[i] / 2.0;
            largest = std::max(largest, std::fabs(mixed[i]));
        }
        std::vector<float> samples(ints.size());
        for (size_t i = 0; i < ints.size(); ++i)
            samples[i] = static_cast<float>(mixed[i] / largest * c.scale);
        ebur128_state* st =
            ebur128_init(c.channels, c.rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
        if (c.channels == 1)
            ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
        ebur128_add_frames_float(st, samples.data(), samples.size() / c.channels);
        double expected = 0, peak = 0;
        ebur128_loudness_global(st, &expected);
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            double channelPeak = 0;
            ebur128_sample_peak(st, ch, &channelPeak);
            peak = std::max(peak, channelPeak);
        }
        ebur128_destroy(&st);

        CLoudnessMeter meter;
        ASSERT_TRUE(meter.Start(c.rate, c.channels));
        for (size_t at = 0; at < samples.size(); at += 1152 * c.channels)
            meter.Add(samples.data() + at,
                      std::min<size_t>(1152 * c.channels, samples.size() - at) / c.channels);
        ASSERT_TRUE(meter.Loudness().has_value());
        EXPECT_NEAR(*meter.Loudness(), expected, 0.01);
        EXPECT_EQ(meter.Peak(), peak);
        if (c.scale > 1.1) {
            EXPECT_GT(meter.Peak(), 1.0);
        }
        // A peak from samples that count for it alone raises it, a smaller one leaves it.
        meter.IncludePeak(peak / 2);
        EXPECT_EQ(meter.Peak(), peak);
        meter.IncludePeak(peak + 0.25);
        EXPECT_EQ(meter.Peak(), peak + 0.25);
    }
}

// The same samples in pieces of any size give the same values as in one call: the 100 ms
// parts and the filter carry over from one call to the next.
TEST(LoudnessMeter, PiecesOfAnySizeGiveTheSameValues) {
    struct Feed {
        uint32_t rate, channels;
        std::vector<int32_t> samples;
    };
    const Feed feeds[] = {
        {44100, 2, kSignals[5].make(44100, 2)},  // tone then silence
        {22050, 1, kSignals[6].make(22050, 1)},  // loud then quiet
        {48000, 2, kSignals[4].make(48000, 2)},  // noise
    };
    for (const Feed& feed : feeds) {
        CLoudnessMeter whole;
        ASSERT_TRUE(whole.Start(feed.rate, feed.channels));
        const size_t frames = feed.samples.size() / feed.channels;
        whole.Add(feed.samples.data(), frames);
        const double loudness = whole.Loudness().value();
        for (const std::vector<size_t>& sizes :
             {std::vector<size_t>{1}, {7}, {4096}, {1, 4409, 4410, 4411, 7, 1152}}) {
            CLoudnessMeter pieces;
            ASSERT_TRUE(pieces.Start(feed.rate, feed.channels));
            size_t at = 0;
            for (size_t k = 0; at < frames; ++k) {
                const size_t n = std::min(sizes[k % sizes.size()], frames - at);
                pieces.Add(feed.samples.data() + at * feed.channels, n);
                at += n;
            }
            pieces.Add(feed.samples.data(), 0);  // an empty call changes nothing
            const std::string what =
                std::to_string(feed.rate) + " Hz, pieces of " + std::to_string(sizes[0]);
            ASSERT_TRUE(pieces.Loudness().has_value()) << what;
            EXPECT_EQ(*pieces.Loudness(), loudness) << what;
            EXPECT_EQ(pieces.Peak(), whole.Peak()) << what;
        }
    }
}

// An album is all its files' blocks together, whatever their rates and channels, as the
// library combines its states; a silent file adds nothing and a file too short to have a
// block leaves the rest as they are.
TEST(LoudnessMeter, AlbumIsTheLibrarysCombination) {
    struct File {
        uint32_t rate, channels;
        std::vector<int32_t> samples;
    };
    const std::vector<File> files = {
        {44100, 2, TonesAt(44100, 2, 5, {Tone{700, -10}})},
        {48000, 2, Noise(2, 48000 * 3, -30, 3)},
        {22050, 1, TonesAt(22050, 1, 4, {Tone{60, -24}})},
        {44100, 2, std::vector<int32_t>(44100 * 2 * 2, 0)},
        {44100, 2, TonesAt(44100, 2, 0.3, {Tone{1000, -3}})},
        {96000, 2, kSignals[6].make(96000, 2)},
    };
    std::vector<std::unique_ptr<CLoudnessMeter>> meters;
    std::vector<ebur128_state*> states;
    for (const File& file : files) {
        meters.push_back(std::make_unique<CLoudnessMeter>());
        ASSERT_TRUE(meters.back()->Start(file.rate, file.channels));
        meters.back()->Add(file.samples.data(), file.samples.size() / file.channels);
        states.push_back(ReferenceState(file.samples, file.rate, file.channels));
    }
    // Every leading run of files, so albums of one to six are checked.
    for (size_t count = 1; count <= files.size(); ++count) {
        double expected = 0;
        ebur128_loudness_global_multiple(states.data(), count, &expected);
        std::vector<const CLoudnessMeter*> album;
        for (size_t i = 0; i < count; ++i)
            album.push_back(meters[i].get());
        const auto combined = CombinedLoudness(album);
        ASSERT_TRUE(combined.has_value()) << count;
        EXPECT_NEAR(*combined, expected, 0.01) << count;
    }
    for (ebur128_state* st : states)
        ebur128_destroy(&st);
}

// The first block ends after four 100 ms parts, a part being (rate + 5) / 10 frames: one frame
// short of that there is no loudness, as with the library.
TEST(LoudnessMeter, NoValueBeforeTheFirstWholeBlockNorAfterARestart) {
    for (const uint32_t rate : {11025u, 44100u, 8000u}) {
        const size_t block = 4 * ((rate + 5) / 10);
        for (const size_t frames : {block - 1, block}) {
            const auto samples =
                TonesAt(rate, 2, static_cast<double>(frames) / rate + 0.01, {Tone{1000, -10}});
            CLoudnessMeter meter;
            ASSERT_TRUE(meter.Start(rate, 2));
            meter.Add(samples.data(), frames);
            const std::vector<int32_t> cut(samples.begin(),
                                           samples.begin() + static_cast<ptrdiff_t>(frames * 2));
            const Reference expected = Measure(cut, rate, 2);
            EXPECT_EQ(meter.Loudness().has_value(), std::isfinite(expected.loudness))
                << rate << " Hz, " << frames << " frames";
            EXPECT_EQ(frames == block, meter.Loudness().has_value());
        }
    }
    // Started again for another format, a meter keeps nothing of before; refused, it measures
    // nothing.
    CLoudnessMeter again;
    ASSERT_TRUE(again.Start(44100, 2));
    const auto loud = TonesAt(44100, 2, 1, {Tone{1000, -1}});
    again.Add(loud.data(), loud.size() / 2);
    ASSERT_TRUE(again.Start(22050, 1));
    const auto quiet = TonesAt(22050, 1, 1, {Tone{1000, -30}});
    again.Add(quiet.data(), quiet.size());
    EXPECT_NEAR(again.Loudness().value(), Measure(quiet, 22050, 1).loudness, 0.01);
    EXPECT_EQ(again.Peak(), Measure(quiet, 22050, 1).peak);
    EXPECT_FALSE(again.Start(4000, 2));  // below every rate an MP3 has
    const std::vector<int32_t> some(8000, 1 << 28);
    again.Add(some.data(), some.size() / 2);
    EXPECT_FALSE(again.Loudness().has_value());
    EXPECT_EQ(again.Peak(), 0.0);
}

// A filter left to ring down after a sound ends in subnormal numbers, which many processors
// handle a hundred times slower; after a tone, long silence raises no underflow at all.
TEST(LoudnessMeter, SilenceAfterAToneLeavesNoSubnormalNumbers) {
    for (const uint32_t channels : {1u, 2u}) {
        const auto tone = TonesAt(44100, channels, 2, {Tone{40, -3}, Tone{5000, -6}});
        const std::vector<int32_t> silence(44100 * channels, 0);
        CLoudnessMeter meter;
        ASSERT_TRUE(meter.Start(44100, channels));
        std::feclearexcept(FE_ALL_EXCEPT);
        meter.Add(tone.data(), tone.size() / channels);
        for (int second = 0; second < 30; ++second)
            meter.Add(silence.data(), 44100);
        EXPECT_FALSE(std::fetestexcept(FE_UNDERFLOW)) << channels << " channels";
        EXPECT_TRUE(meter.Loudness().has_value());
    }
}

}  // namespace
