// The scan of Opus and FLAC sources: the first packet, not the name, says what a file holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/core/AudioScan.h"
#include "app/core/ListTexts.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/SourceFixtures.h"
#include "tests/fixtures/TempDir.h"

namespace {

using fixtures::FlacStream;
using fixtures::OpusStream;

// Builds an Opus stream with only its channel count and length set; every other field keeps the
// fixture's default.
OpusStream Opus(uint32_t channels, uint64_t frames) {
    OpusStream s;
    s.channels = channels;
    s.frames = frames;
    return s;
}

// Builds a FLAC stream with its rate, channels and length set; every other field keeps the
// fixture's default.
FlacStream Flac(uint32_t rate, uint32_t channels, uint64_t frames) {
    FlacStream s;
    s.rate = rate;
    s.channels = channels;
    s.frames = frames;
    return s;
}

// Each row: a file under a name, the verdict, and for a good one the Type cell and format.
struct SourceCase {
    const char* label;
    const char* name;
    std::function<void(const std::string&)> write;
    ScanVerdict verdict;
    // Bad rows leave type, rate, channels and frames at these defaults. The test therefore also
    // checks that a bad scan shows Unknown and zero format fields.
    const char* type = "Unknown";
    uint32_t rate = 0, channels = 0;
    uint64_t frames = 0;
};

class ScanSource : public testing::TestWithParam<SourceCase> {};

TEST_P(ScanSource, TheContentDecidesTheVerdictAndTheType) {
    const SourceCase& c = GetParam();
    fixtures::TempDir dir;
    const std::string path = dir.File(c.name);
    c.write(path);
    CAudioFileItem item;
    CFileFacts facts;
    // ReadFileFacts must succeed for every row, bad ones included, because the verdict comes only
    // from ScanFile.
    ASSERT_TRUE(ReadFileFacts(path, item, facts));
    const ScanVerdict verdict = ScanFile(path, item);
    EXPECT_EQ(verdict, c.verdict) << ScanVerdictText(verdict);
    // The Type cell comes from the scan's result together with the upper-cased extension: a Vorbis
    // file named .opus shows OGG, and Opus named .ogg shows OPUS.
    EXPECT_EQ(TypeText(facts.m_extension, item), c.type);
    EXPECT_EQ(item.m_error, c.verdict == ScanVerdict::Good ? 0 : 1);
    EXPECT_EQ(item.m_sampleRate, c.rate);
    EXPECT_EQ(item.m_channels, c.channels);
    // Expected samples are frames × channels, which is 0 × 0 for bad rows.
    EXPECT_EQ(item.m_totalSamples, c.frames * c.channels);
}

// Every Opus row expects 48000 Hz although Opus() sets no rate. Each expected length is the exact
// frame count written, such as 48000 + 7 rather than a whole second.
INSTANTIATE_TEST_SUITE_P(
    Sources, ScanSource,
    testing::Values(
        SourceCase{"Opus", "a.opus",
                   [](const std::string& p) { fixtures::WriteOpus(p, Opus(2, 48000 + 7)); },
                   ScanVerdict::Good, "OPUS", 48000, 2, 48000 + 7},
        SourceCase{"OpusNamedOgg", "a.ogg",
                   [](const std::string& p) { fixtures::WriteOpus(p, Opus(1, 9600)); },
                   ScanVerdict::Good, "OPUS", 48000, 1, 9600},
        SourceCase{
            "VorbisNamedOpus", "a.opus",
            [](const std::string& p) { fixtures::WriteOgg(p, fixtures::Tone440(22050, 2, 22050)); },
            ScanVerdict::Good, "OGG", 22050, 2, 22050},
        SourceCase{"OggFlacNamedFlac", "a.flac",
                   [](const std::string& p) {
                       FlacStream s = Flac(44100, 2, 44100 + 3);
                       s.ogg = true;
                       fixtures::WriteFlac(p, s);
                   },
                   ScanVerdict::Good, "FLAC", 44100, 2, 44100 + 3},
        SourceCase{"FlacNamedOga", "a.OGA",
                   [](const std::string& p) { fixtures::WriteFlac(p, Flac(8000, 1, 8000)); },
                   ScanVerdict::Good, "FLAC", 8000, 1, 8000},
        SourceCase{"Flac384kEightChannels", "a.flac",
                   [](const std::string& p) {
                       // 384000 Hz, eight channels and 24 bits: the widest format among the rows,
                       // still read as Good.
                       FlacStream s = Flac(384000, 8, 38400);
                       s.bits = 24;
                       fixtures::WriteFlac(p, s);
                   },
                   ScanVerdict::Good, "FLAC", 384000, 8, 38400},
        SourceCase{"SpeexInOgg", "a.ogg", [](const std::string& p) { fixtures::WriteSpeexOgg(p); },
                   ScanVerdict::UnsupportedCodec},
        SourceCase{"TheoraAlone", "a.ogg",
                   [](const std::string& p) {
                       // A single packet beginning with the bytes shown, padded to 42 bytes with
                       // the value 1 and wrapped into Ogg by OggFromPackets. A file holding only
                       // that packet is VideoOnly.
                       std::vector<uint8_t> head = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
                       head.resize(42, 1);
                       const auto bytes = fixtures::OggFromPackets({head});
                       fixtures::WriteTextFile(p, std::string(bytes.begin(), bytes.end()));
                   },
                   ScanVerdict::VideoOnly},
        SourceCase{"OpusWithoutAChannelLayout", "a.opus",
                   [](const std::string& p) {
                       // Three channels with mapping family 255, which the row's name calls a file
                       // without a channel layout; the scan answers OpusLayout.
                       OpusStream s = Opus(3, 9600);
                       s.mappingFamily = 255;
                       fixtures::WriteOpus(p, s);
                   },
                   ScanVerdict::OpusLayout},
        SourceCase{"OpusChainChangesChannels", "a.opus",
                   [](const std::string& p) {
                       // Two Opus links, stereo then mono, give the same MixedLinks verdict as a
                       // Vorbis chain whose formats differ.
                       fixtures::WriteChainedOpus(p, {Opus(2, 9600), Opus(1, 9600)});
                   },
                   ScanVerdict::MixedLinks},
        SourceCase{"OpusHeaderCut", "a.opus",
                   [](const std::string& p) {
                       // The whole file is written beside the target under a ".whole" suffix, and
                       // only its first bytes are copied to the scanned name.
                       fixtures::WriteOpus(p + ".whole", Opus(2, 9600));
                       fixtures::WriteTruncatedCopy(p + ".whole", p, 60);  // in the tags
                   },
                   ScanVerdict::InvalidOpus},
        SourceCase{"FlacHeaderCut", "a.flac",
                   [](const std::string& p) {
                       fixtures::WriteFlac(p + ".whole", Flac(44100, 2, 4410));
                       // The first 20 bytes of a FLAC file: the verdict names FLAC itself,
                       // InvalidFlac, rather than the generic InvalidStream.
                       fixtures::WriteTruncatedCopy(p + ".whole", p, 20);
                   },
                   ScanVerdict::InvalidFlac},
        // A header without the length, or with a wrong one: the stream's end states it.
        SourceCase{"FlacWithoutLength", "a.flac",
                   [](const std::string& p) {
                       FlacStream s = Flac(44100, 2, 4410);
                       // The header states no length here, so the expected 4410 frames must come
                       // from the stream itself.
                       s.statesLength = false;
                       fixtures::WriteFlac(p, s);
                   },
                   ScanVerdict::Good, "FLAC", 44100, 2, 4410},
        SourceCase{"FlacWrittenToAPipe", "a.flac",
                   [](const std::string& p) {
                       FlacStream s = Flac(48000, 1, 48000 * 2 + 77);
                       // Written with seekable off; the length is still found exactly, 48000 × 2 +
                       // 77 = 96077 frames.
                       s.seekable = false;
                       fixtures::WriteFlac(p, s);
                   },
                   ScanVerdict::Good, "FLAC", 48000, 1, 48000 * 2 + 77},
        SourceCase{"OggFlacWrittenToAPipe", "a.oga",
                   [](const std::string& p) {
                       FlacStream s = Flac(44100, 2, 44100 + 5);
                       s.ogg = true;
                       s.seekable = false;
                       fixtures::WriteFlac(p, s);
                   },
                   ScanVerdict::Good, "FLAC", 44100, 2, 44100 + 5},
        SourceCase{"FlacOverstatesLength", "a.flac",
                   [](const std::string& p) {
                       // The header claims far more than the 132300 frames written. The expected
                       // result is Good with the real count, so the stated length is not taken as
                       // it stands.
                       FlacStream s = Flac(44100, 2, 44100 * 3);
                       s.claimedLength = 536870911;  // 03:22:53, a WAV's placeholder size
                       fixtures::WriteFlac(p, s);
                   },
                   ScanVerdict::Good, "FLAC", 44100, 2, 44100 * 3},
        SourceCase{"FlacWithoutLengthOrFrames", "a.flac",
                   [](const std::string& p) {
                       // Cut inside its first frame: no frame states where it ends.
                       FlacStream s = Flac(44100, 2, 4410);
                       s.tones = {fixtures::Tone{1000, -10, 0xFFFFFFFFu}};
                       s.statesLength = false;
                       fixtures::WriteFlac(p + ".whole", s);
                       // The cut falls at one eighth of the whole file's size.
                       fixtures::WriteTruncatedCopy(
                           p + ".whole", p,
                           static_cast<size_t>(std::filesystem::file_size(p + ".whole") / 8));
                   },
                   ScanVerdict::UnknownLength},
        SourceCase{"FlacNamedWav", "a.wav",
                   [](const std::string& p) { fixtures::WriteFlac(p, Flac(44100, 2, 4410)); },
                   ScanVerdict::NotOggVorbis}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.label); });

}  // namespace
