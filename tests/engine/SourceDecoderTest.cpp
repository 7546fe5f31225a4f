// The one decoder interface over Vorbis, Opus and FLAC sources: what each file is taken for,
// its facts, its samples against the codec's own library, and seeking.
#include "engine/SourceDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/FileSystem.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/Signal.h"
#include "tests/fixtures/SourceFixtures.h"
#include "tests/fixtures/TempDir.h"

namespace {

using fixtures::FlacStream;
using fixtures::OggStream;
using fixtures::OpusStream;
using fixtures::Tone;

// What one read of a decoder to its end gathers: the interleaved samples of every frame it gave,
// the return that stopped the reading, and how many holes were passed over on the way.
struct Decoded {
    std::vector<int32_t> samples;
    long failure = 0;  // the DECODE_ value that ended the reading, DECODE_END when none did
    int holes = 0;
};

// Asks for `chunk` frames per call and appends `n` frames' worth of samples for each positive
// return. A DECODE_HOLE return is only counted and the reading goes on; any other return of zero
// or less ends the reading and is kept in `failure`. SeeksToAnyFrame reads with 333 instead of the
// default 700, so its pieces fall at other places than those of the whole decode.
Decoded ReadAll(ISourceDecoder& decoder, uint32_t chunk = 700) {
    Decoded d;
    // Read counts in frames, so the buffer holds `chunk` frames of `Channels()` samples each.
    std::vector<int32_t> buffer(static_cast<size_t>(chunk) * decoder.Channels());
    for (;;) {
        const long n = decoder.Read(buffer.data(), chunk);
        if (n == DECODE_HOLE) {
            ++d.holes;
            continue;
        }
        if (n <= 0) {
            d.failure = n;
            return d;
        }
        // Only the first `n` frames of the buffer are filled; the cast keeps `n * Channels()`
        // signed for the iterator arithmetic.
        d.samples.insert(d.samples.end(), buffer.begin(),
                         buffer.begin() + n * static_cast<long>(decoder.Channels()));
    }
}

// Each row: a source written by its codec's own encoder, and what the decoder must say of it.
struct KindCase {
    const char* name;
    const char* file;
    std::function<void(const std::string&)> write;
    SourceCodec codec;
    uint32_t rate, channels;
    uint64_t frames;
    // The codec's own library on the same file, as floats in FLAC or Vorbis order.
    std::function<fixtures::OggDecoded(const std::string&)> reference;
    // For each place `ch` in the decoder's order, the index of the reference channel that holds
    // it; the comparison reads `reference.pcm` at `order[ch]`.
    const uint8_t* order = nullptr;  // FLAC channel in each Vorbis place; null: the same
};

// Each table is a permutation of the channel indices: with kSixFromFlac, place 1 takes reference
// channel 2, place 3 takes channel 4 and place 5 takes channel 3.
const uint8_t kSixFromFlac[] = {0, 2, 1, 4, 5, 3};
const uint8_t kThreeFromFlac[] = {0, 2, 1};
const uint8_t kEightFromFlac[] = {0, 2, 1, 6, 7, 4, 5, 3};

// The Opus rows' stream: the two tones the FLAC rows also start with, and a bitrate of 48000 per
// channel, so six channels get 288000.
OpusStream Opus(uint32_t channels, uint64_t frames, uint32_t preSkip = 0) {
    OpusStream s;
    s.channels = channels;
    s.frames = frames;
    s.preSkip = preSkip;
    s.bitrate = 48000 * static_cast<int>(channels);
    s.tones = {Tone{440, -10, 1u}, Tone{1000, -12, ~1u}};
    return s;
}

// Channels past the first two each add a tone at 300 + 100 × c Hz, so channel 2 gets 500 Hz and
// channel 7 gets 1000 Hz, and every channel of a wide file carries its own sound.
FlacStream Flac(uint32_t rate, uint32_t channels, uint32_t bits, uint64_t frames,
                bool ogg = false) {
    FlacStream s;
    s.rate = rate;
    s.channels = channels;
    s.bits = bits;
    s.frames = frames;
    s.ogg = ogg;
    s.tones = {Tone{440, -10, 1u}, Tone{1000, -12, ~1u}};
    for (uint32_t c = 2; c < channels; ++c)
        s.tones.push_back(Tone{300.0 + 100 * c, -14, 1u << c});
    return s;
}

// The rate stated is 48000 for every Opus row, whatever the stream; no order table is given, so
// channels are compared place for place.
KindCase OpusCase(const char* name, const OpusStream& s) {
    return {name,
            "s.opus",
            [s](const std::string& p) { fixtures::WriteOpus(p, s); },
            SourceCodec::Opus,
            48000,
            s.channels,
            s.frames,
            [](const std::string& p) { return fixtures::DecodeOpus(p); }};
}

// Every FLAC row, the Ogg FLAC ones too, is written as "s.flac", since the decoder is chosen by
// the file's content rather than its name.
KindCase FlacCase(const char* name, const FlacStream& s, const uint8_t* order = nullptr) {
    return {name,
            "s.flac",
            [s](const std::string& p) { fixtures::WriteFlac(p, s); },
            SourceCodec::Flac,
            s.rate,
            s.channels,
            s.frames,
            [](const std::string& p) { return fixtures::DecodeFlac(p); },
            order};
}

// SetUp writes the row's file into a fresh temporary folder before each test, so both tests of a
// row read a file that no earlier test has touched.
class SourceKind : public testing::TestWithParam<KindCase> {
protected:
    void SetUp() override {
        m_path = m_dir.File(GetParam().file);
        GetParam().write(m_path);
    }
    fixtures::TempDir m_dir;
    std::string m_path;
};

// The facts are checked before any read. A full read must then end on DECODE_END with no holes,
// give exactly `frames × channels` samples, and leave Position at the frame count.
TEST_P(SourceKind, StatesItsFactsAndDecodesWhatItsLibraryDecodes) {
    const KindCase& c = GetParam();
    std::string reason;
    const std::unique_ptr<ISourceDecoder> decoder = OpenSourceFile(m_path, &reason);
    ASSERT_NE(decoder, nullptr) << reason;
    EXPECT_EQ(decoder->Codec(), c.codec);
    EXPECT_EQ(decoder->Rate(), c.rate);
    EXPECT_EQ(decoder->Channels(), c.channels);
    EXPECT_EQ(decoder->Length(), static_cast<int64_t>(c.frames));
    EXPECT_TRUE(decoder->SameFormatThroughout());

    const Decoded all = ReadAll(*decoder);
    EXPECT_EQ(all.failure, DECODE_END);
    EXPECT_EQ(all.holes, 0);
    ASSERT_EQ(all.samples.size(), c.frames * c.channels);  // pre-skip and end trimmed exactly
    EXPECT_EQ(decoder->Position(), static_cast<int64_t>(c.frames));

    const fixtures::OggDecoded reference = c.reference(m_path);
    ASSERT_EQ(reference.pcm.size(), all.samples.size());
    // Each sample is scaled to the reference's float range and counted as different beyond 1e-6,
    // so one EXPECT reports how many differ rather than failing on each.
    size_t differences = 0;
    for (size_t f = 0; f < c.frames; ++f)
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            const uint32_t from = c.order ? c.order[ch] : ch;
            const double expected = reference.pcm[f * c.channels + from];
            // ldexp by −31 maps a full-scale int32 onto ±1.0; for example 1 << 30 becomes 0.5.
            const double got = std::ldexp(all.samples[f * c.channels + ch], -31);
            differences += std::fabs(expected - got) > 1e-6;
        }
    EXPECT_EQ(differences, 0u);
}

TEST_P(SourceKind, SeeksToAnyFrame) {
    const KindCase& c = GetParam();
    const std::unique_ptr<ISourceDecoder> decoder = OpenSourceFile(m_path);
    ASSERT_NE(decoder, nullptr);
    const std::vector<int32_t> whole = ReadAll(*decoder).samples;
    ASSERT_EQ(whole.size(), c.frames * c.channels);
    // The targets jump back and forth instead of running forward; for 30011 frames they are 15012,
    // 0, 10003, 30006 and 30011. The last is the end itself, after which nothing is left to read.
    for (uint64_t at : {c.frames / 2 + 7, uint64_t{0}, c.frames / 3, c.frames - 5, c.frames}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(decoder->Seek(at));
        EXPECT_EQ(decoder->Position(), static_cast<int64_t>(at));
        const std::vector<int32_t> rest = ReadAll(*decoder, 333).samples;
        // After each seek exactly the remaining frames must come out: none lost and none repeated.
        ASSERT_EQ(rest.size(), (c.frames - at) * c.channels);
        if (c.codec == SourceCodec::Opus) {
            // Opus decodes from a point before the target and converges on the same sound,
            // but not to the bit: once settled, it must match the whole decode far better
            // there than one frame to either side.
            constexpr size_t SETTLED = 2000;
            // Targets with fewer than 3000 frames left, such as `frames − 5` and the end, leave
            // too little past the settling point to measure.
            if (rest.size() < (SETTLED + 1000) * c.channels)
                continue;
            // The RMS difference between the rest from frame 2000 on and the whole decode moved by
            // `shift` frames. The last frame is left out, so the index `at + i + 1` never goes
            // past the final frame when `shift` is +1.
            auto rms = [&](int shift) {
                double sum = 0;
                size_t n = 0;
                for (size_t i = SETTLED; i + 1 < rest.size() / c.channels; ++i)
                    for (uint32_t ch = 0; ch < c.channels; ++ch, ++n)
                        sum +=
                            std::pow(std::ldexp(rest[i * c.channels + ch], -31) -
                                         std::ldexp(whole[(at + i + shift) * c.channels + ch], -31),
                                     2);
                return std::sqrt(sum / static_cast<double>(n));
            };
            // The aligned error must be under a third of the smaller error one frame off; a seek
            // landing a frame early or late fails here.
            EXPECT_LT(rms(0) * 3, std::min(rms(-1), rms(1)));
            continue;
        }
        // Vorbis and FLAC must match the whole decode to the bit from the target on.
        size_t differences = 0;
        for (size_t i = 0; i < rest.size(); ++i)
            differences += rest[i] != whole[at * c.channels + i];
        EXPECT_EQ(differences, 0u);
    }
    // A target 1000 frames past the end is refused.
    EXPECT_FALSE(decoder->Seek(c.frames + 1000));
    // A refused seek leaves the decoder usable.
    ASSERT_TRUE(decoder->Seek(c.frames - 3));
    EXPECT_EQ(ReadAll(*decoder).samples.size(), 3u * c.channels);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceKind,
    testing::Values(KindCase{"Vorbis", "s.ogg",
                             [](const std::string& p) {
                                 // 30011 frames of stereo at 44100, a length that is not a
                                 // multiple of the 700 or 333 frames read at a time.
                                 fixtures::WriteOgg(p, fixtures::Tone440(44100, 2, 30011));
                             },
                             SourceCodec::Vorbis, 44100, 2, 30011,
                             [](const std::string& p) { return fixtures::DecodeOgg(p); }},
                    OpusCase("OpusStereo", Opus(2, 48000 + 123)),
                    OpusCase("OpusMono", Opus(1, 20000)), OpusCase("OpusSurround", Opus(6, 9601)),
                    OpusCase("OpusLongPreSkip", Opus(2, 30000, 3840)),
                    FlacCase("Flac16Stereo", Flac(44100, 2, 16, 44100 + 77)),
                    FlacCase("Flac24Mono96k", Flac(96000, 1, 24, 50000)),
                    FlacCase("Flac3Channels", Flac(48000, 3, 16, 10000), kThreeFromFlac),
                    FlacCase("Flac6Channels24", Flac(48000, 6, 24, 10000), kSixFromFlac),
                    FlacCase("Flac8Channels", Flac(44100, 8, 16, 9000), kEightFromFlac),
                    FlacCase("Flac384k", Flac(384000, 2, 24, 384000 / 2 + 5)),
                    FlacCase("OggFlac", Flac(44100, 2, 16, 30000, true)),
                    // Headers without the length, or with a wrong one: the stream's end says it.
                    FlacCase("FlacWrittenToAPipe",
                             [] {
                                 // `seekable = false` writes headers without the length, so Length
                                 // must still come out at 44177 frames.
                                 FlacStream s = Flac(44100, 2, 16, 44100 + 77);
                                 s.seekable = false;
                                 return s;
                             }()),
                    FlacCase("OggFlacWrittenToAPipe",
                             [] {
                                 FlacStream s = Flac(48000, 1, 24, 30000, true);
                                 s.seekable = false;
                                 return s;
                             }()),
                    FlacCase("FlacOverstatesLength",
                             [] {
                                 FlacStream s = Flac(44100, 2, 16, 44100 + 77);
                                 s.claimedLength = 536870911;  // 03:22:53
                                 return s;
                             }())),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// `outputGainQ8` is in 1/256 dB, so −6 × 256 = −1536 asks for 6 dB less. The same −6 dB tone must
// then measure about −12 dB instead of −6, within half a decibel.
TEST(OpusSource, TheHeadersOutputGainIsApplied) {
    fixtures::TempDir dir;
    OpusStream plain;
    plain.frames = 48000;
    plain.tones = {Tone{1000, -6, 0xFFFFFFFFu}};
    OpusStream quieter = plain;
    quieter.outputGainQ8 = -6 * 256;
    fixtures::WriteOpus(dir.File("plain.opus"), plain);
    fixtures::WriteOpus(dir.File("quieter.opus"), quieter);
    // The decoded samples are scaled to floats and the 1 kHz tone's level is measured on the two
    // channels.
    auto level = [](const std::string& path) {
        const auto decoder = OpenSourceFile(path);
        EXPECT_NE(decoder, nullptr);
        const Decoded d = ReadAll(*decoder);
        std::vector<float> pcm;
        for (int32_t v : d.samples)
            pcm.push_back(static_cast<float>(std::ldexp(v, -31)));
        return fixtures::ToneLevelDb(pcm, 2, 0, 48000, 1000, 4800, 24000);
    };
    EXPECT_NEAR(level(dir.File("plain.opus")), -6.0, 0.5);
    EXPECT_NEAR(level(dir.File("quieter.opus")), -12.0, 0.5);
}

// In the first chain a stereo link of 9600 frames is followed by a mono one. SameFormatThroughout
// says no, and the reading stops with DECODE_FORMAT_CHANGED once the first link has been given
// whole.
TEST(OpusSource, AChainThatChangesChannelsSaysSo) {
    fixtures::TempDir dir;
    const std::string path = dir.File("chain.opus");
    fixtures::WriteChainedOpus(path, {Opus(2, 9600), Opus(1, 9600)});
    const auto decoder = OpenSourceFile(path);
    ASSERT_NE(decoder, nullptr);
    EXPECT_FALSE(decoder->SameFormatThroughout());
    const Decoded d = ReadAll(*decoder);
    EXPECT_EQ(d.failure, DECODE_FORMAT_CHANGED);
    EXPECT_EQ(d.samples.size(), 9600u * 2);  // the first link, whole

    // The second chain, whose two links are both stereo, counts as one format; its length is the
    // sum of the two, 14400, and every frame is read.
    fixtures::WriteChainedOpus(path, {Opus(2, 9600), Opus(2, 4800)});
    const auto same = OpenSourceFile(path);
    ASSERT_NE(same, nullptr);
    EXPECT_TRUE(same->SameFormatThroughout());
    EXPECT_EQ(same->Length(), 9600 + 4800);
    EXPECT_EQ(ReadAll(*same).samples.size(), (9600u + 4800u) * 2);
}

// The same three fields go into Opus, native FLAC, Ogg FLAC and Vorbis files. After the fixtures'
// own ENCODER line each kind must give them as NAME=value, in the order they were written.
TEST(SourceComments, EveryKindGivesItsFieldsInOrder) {
    fixtures::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"TITLE", "Song"}, {"ARTIST", "Someone"}, {"R128_TRACK_GAIN", "-512"}};
    OpusStream opus = Opus(2, 4800);
    opus.comments = fields;
    fixtures::WriteOpus(dir.File("a.opus"), opus);
    FlacStream flac = Flac(44100, 2, 16, 4410);
    flac.comments = fields;
    fixtures::WriteFlac(dir.File("a.flac"), flac);
    // The same FLAC stream, written again in Ogg as "b.oga".
    flac.ogg = true;
    fixtures::WriteFlac(dir.File("b.oga"), flac);
    OggStream vorbis = fixtures::Tone440(44100, 2, 4410);
    vorbis.comments = fields;
    fixtures::WriteOgg(dir.File("a.ogg"), vorbis);
    for (const char* name : {"a.opus", "a.flac", "b.oga", "a.ogg"}) {
        SCOPED_TRACE(name);
        const auto decoder = OpenSourceFile(dir.File(name));
        ASSERT_NE(decoder, nullptr);
        std::vector<std::string> got = decoder->Comments();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), "ENCODER=quillon test fixtures");  // every fixture carries it
        got.erase(got.begin());
        ASSERT_EQ(got.size(), fields.size());
        for (size_t i = 0; i < fields.size(); ++i)
            EXPECT_EQ(got[i], fields[i].first + "=" + fields[i].second);
    }
}

// Pictures come back only when the decoder is opened through OpenSourceDecoder with the last
// argument true. Both blocks must then keep their type, MIME type, description and data;
// OpenSourceFile gives none.
TEST(SourceComments, FlacPicturesAreReadOnlyWhenAskedFor) {
    fixtures::TempDir dir;
    FlacStream flac = Flac(44100, 2, 16, 4410);
    flac.pictures = {
        fixtures::PictureBlock{3, "image/png", "Front", fixtures::FakeImage("png", 500)},
        fixtures::PictureBlock{4, "image/jpeg", "Back", fixtures::FakeImage("jpeg", 300)}};
    fixtures::WriteFlac(dir.File("p.flac"), flac);
    const CSourceKind kind = SniffSource(dir.File("p.flac"));
    const auto with = OpenSourceDecoder(OpenRegularFile(dir.File("p.flac")), kind, true);
    ASSERT_NE(with, nullptr);
    const std::vector<CSourcePicture> pictures = with->Pictures();
    ASSERT_EQ(pictures.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(pictures[i].type, flac.pictures[i].type);
        EXPECT_EQ(pictures[i].mimeType, flac.pictures[i].mimeType);
        EXPECT_EQ(pictures[i].description, flac.pictures[i].description);
        EXPECT_EQ(pictures[i].data, flac.pictures[i].data);
    }
    const auto without = OpenSourceFile(dir.File("p.flac"));
    ASSERT_NE(without, nullptr);
    EXPECT_TRUE(without->Pictures().empty());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The given opening bytes padded with 0x11 up to `size`; a size shorter than the opening leaves
// the opening whole.
std::vector<uint8_t> Packet(const std::string& start, size_t size) {
    std::vector<uint8_t> packet(start.begin(), start.end());
    packet.resize(std::max(size, start.size()), 0x11);
    return packet;
}

// Each row: a file, and what its first packet makes of it, whatever it is called.
struct SniffCase {
    // The name of the test row.
    const char* name;
    // The file name; its extension never matches what the content is.
    const char* file;
    std::function<void(const std::string&)> write;
    SourceCodec codec;
    bool ogg;
    bool opens;  // the decoder of that kind takes it
};

class Sniff : public testing::TestWithParam<SniffCase> {};

// The kind is taken from the file's content, and the row says whether the decoder of that kind
// then takes the file.
TEST_P(Sniff, TheFirstPacketNamesTheDecoder) {
    fixtures::TempDir dir;
    const std::string path = dir.File(GetParam().file);
    GetParam().write(path);
    const CSourceKind kind = SniffSource(path);
    EXPECT_EQ(kind.codec, GetParam().codec);
    EXPECT_EQ(kind.ogg, GetParam().ogg);
    EXPECT_EQ(OpenSourceFile(path) != nullptr, GetParam().opens);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Sniff,
    testing::Values(
        SniffCase{"OpusNamedOgg", "a.ogg",
                  [](const std::string& p) { fixtures::WriteOpus(p, Opus(2, 4800)); },
                  SourceCodec::Opus, true, true},
        SniffCase{
            "VorbisNamedOpus", "a.opus",
            [](const std::string& p) { fixtures::WriteOgg(p, fixtures::Tone440(8000, 1, 800)); },
            SourceCodec::Vorbis, true, true},
        SniffCase{
            "OggFlacNamedFlac", "a.flac",
            [](const std::string& p) { fixtures::WriteFlac(p, Flac(44100, 2, 16, 4410, true)); },
            SourceCodec::Flac, true, true},
        SniffCase{"NativeFlacNamedOga", "a.oga",
                  [](const std::string& p) { fixtures::WriteFlac(p, Flac(44100, 2, 16, 4410)); },
                  SourceCodec::Flac, false, true},
        SniffCase{"FlacBehindAnId3v2Tag", "a.flac",
                  [](const std::string& p) {
                      // The tag's stated size is in 7-bit bytes, so a 1 in the third of its size
                      // bytes means 1 × 128. The FLAC stream thus begins after 10 + 128 bytes.
                      fixtures::WriteFlac(p, Flac(44100, 1, 16, 4410));
                      std::vector<uint8_t> bytes = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0};
                      bytes.resize(10 + 128, 0);
                      const std::vector<uint8_t> flac = ReadBytes(p);
                      bytes.insert(bytes.end(), flac.begin(), flac.end());
                      WriteBytes(p, bytes);
                  },
                  SourceCodec::Flac, false, true},
        SniffCase{"SpeexInOgg", "a.ogg", [](const std::string& p) { fixtures::WriteSpeexOgg(p); },
                  SourceCodec::Unsupported, true, false},
        SniffCase{"TheoraAlone", "a.ogg",
                  [](const std::string& p) {
                      // Two Theora-named packets alone in Ogg must give Unknown with `ogg` false,
                      // and no decoder.
                      WriteBytes(p, fixtures::OggFromPackets(
                                        {Packet("\x80theora", 42), Packet("\x81theora", 30)}));
                  },
                  SourceCodec::Unknown, false, false},
        SniffCase{"BrokenOpusHeader", "a.opus",
                  [](const std::string& p) {
                      // An OpusHead packet of only 12 bytes is still sniffed as Opus in Ogg, but
                      // the Opus decoder refuses it.
                      WriteBytes(p, fixtures::OggFromPackets(
                                        {Packet("OpusHead", 12), Packet("OpusTags", 16)}));
                  },
                  SourceCodec::Opus, true, false},
        SniffCase{"Text", "a.flac", [](const std::string& p) { fixtures::WriteTextFile(p, "fLa"); },
                  SourceCodec::Unknown, false, false},
        SniffCase{"Missing", "gone.ogg", [](const std::string&) {}, SourceCodec::Unknown, false,
                  false}),
    [](const testing::TestParamInfo<SniffCase>& info) { return std::string(info.param.name); });

}  // namespace
