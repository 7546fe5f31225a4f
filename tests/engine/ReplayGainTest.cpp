// The loudness meter against libebur128 itself, the values' text, the room kept in the tag,
// and writing the values in place: refused when the file changed, never cut by an interrupt.
#include "engine/ReplayGain.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "engine/Id3Tag.h"
#include "engine/OutputGuard.h"
#include "tests/fixtures/Signal.h"
#include "tests/fixtures/TempDir.h"

namespace {

using fixtures::Tone;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// libebur128 on its own, without the histogram, on the same samples.
double ReferenceLoudness(const std::vector<int32_t>& samples, uint32_t rate, uint32_t channels,
                         bool dualMono) {
    ebur128_state* st = ebur128_init(channels, rate, EBUR128_MODE_I);
    if (dualMono)
        ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
    ebur128_add_frames_int(st, samples.data(), samples.size() / channels);
    double loudness = 0;
    ebur128_loudness_global(st, &loudness);
    ebur128_destroy(&st);
    return loudness;
}

struct MeterCase {
    const char* name;
    uint32_t rate, channels;
    double levelDb;
};

class MeterAgainstLibrary : public testing::TestWithParam<MeterCase> {};

// The gain is the library's for the same samples, and a sine of known level gives the loudness
// the standard gives it: a 1 kHz sine of peak level L on two channels is L LUFS, and a mono
// one counts as the same sine on both.
TEST_P(MeterAgainstLibrary, GainAndPeakOfATone) {
    const MeterCase c = GetParam();
    const auto samples = fixtures::ToInt32(
        fixtures::RenderTones(c.rate, c.channels, c.rate * 5, {Tone{1000, c.levelDb}}));
    CLoudnessMeter meter;
    ASSERT_TRUE(meter.Start(c.rate, c.channels));
    // In encoder-sized pieces, as the encode stage hands them over.
    const size_t piece = 1152 * c.channels;
    for (size_t at = 0; at < samples.size(); at += piece)
        meter.Add(samples.data() + at, std::min(piece, samples.size() - at) / c.channels);
    const auto loudness = meter.Loudness();
    ASSERT_TRUE(loudness.has_value());
    const double reference = ReferenceLoudness(samples, c.rate, c.channels, c.channels == 1);
    EXPECT_NEAR(GainFor(*loudness), -18.0 - reference, 0.05);
    EXPECT_NEAR(*loudness, c.levelDb, 0.1);
    EXPECT_NEAR(meter.Peak(), std::pow(10.0, c.levelDb / 20), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Tones, MeterAgainstLibrary,
                         testing::Values(MeterCase{"Stereo44100At20", 44100, 2, -20},
                                         MeterCase{"Stereo48000At6", 48000, 2, -6},
                                         MeterCase{"Mono22050At26", 22050, 1, -26},
                                         MeterCase{"Mono8000At12", 8000, 1, -12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoudnessMeter, QuieterBySixDecibelsGainsSixMore) {
    auto gainAt = [](double level) {
        const auto samples =
            fixtures::ToInt32(fixtures::RenderTones(44100, 2, 44100 * 4, {Tone{440, level}}));
        CLoudnessMeter meter;
        meter.Start(44100, 2);
        meter.Add(samples.data(), samples.size() / 2);
        return GainFor(meter.Loudness().value());
    };
    EXPECT_NEAR(gainAt(-26) - gainAt(-20), 6.0, 0.05);
}

TEST(LoudnessMeter, NothingToMeasure) {
    CLoudnessMeter meter;
    EXPECT_FALSE(meter.Loudness().has_value());  // never started
    EXPECT_FALSE(meter.Start(44100, 6));         // the encoder takes one or two channels
    EXPECT_FALSE(meter.Start(0, 2));
    ASSERT_TRUE(meter.Start(44100, 2));
    const std::vector<int32_t> silence(44100 * 2 * 3, 0);
    meter.Add(silence.data(), silence.size() / 2);
    EXPECT_FALSE(meter.Loudness().has_value());
    EXPECT_EQ(meter.Peak(), 0.0);
    // A tone shorter than one 400 ms block has no loudness either.
    CLoudnessMeter brief;
    ASSERT_TRUE(brief.Start(44100, 2));
    const auto blip = fixtures::ToInt32(fixtures::RenderTones(44100, 2, 4410, {Tone{1000, -6}}));
    brief.Add(blip.data(), blip.size() / 2);
    EXPECT_FALSE(brief.Loudness().has_value());
    EXPECT_FALSE(CombinedLoudness({&meter, &brief}).has_value());
}

TEST(LoudnessMeter, CombinedIsTheLibrarysOverAllFiles) {
    std::vector<std::vector<int32_t>> files;
    std::vector<std::unique_ptr<CLoudnessMeter>> meters;
    std::vector<ebur128_state*> reference;
    for (const double level : {-10.0, -20.0, -30.0}) {
        files.push_back(
            fixtures::ToInt32(fixtures::RenderTones(44100, 2, 44100 * 3, {Tone{700, level}})));
        meters.push_back(std::make_unique<CLoudnessMeter>());
        meters.back()->Start(44100, 2);
        meters.back()->Add(files.back().data(), files.back().size() / 2);
        reference.push_back(ebur128_init(2, 44100, EBUR128_MODE_I));
        ebur128_add_frames_int(reference.back(), files.back().data(), files.back().size() / 2);
    }
    double expected = 0;
    ebur128_loudness_global_multiple(reference.data(), reference.size(), &expected);
    for (auto* st : reference)
        ebur128_destroy(&st);
    const auto combined = CombinedLoudness({meters[0].get(), meters[1].get(), meters[2].get()});
    ASSERT_TRUE(combined.has_value());
    EXPECT_NEAR(*combined, expected, 0.05);
    // Not the mean of the three: the loud file weighs most.
    EXPECT_GT(*combined, -20.0);
}

TEST(GainText, FormsPlayersRead) {
    const std::pair<double, const char*> gains[] = {
        {-6.484, "-6.48 dB"}, {2.0, "2.00 dB"},      {-0.004, "0.00 dB"}, {0.0, "0.00 dB"},
        {150.0, "99.99 dB"},  {-150.0, "-99.99 dB"}, {51.999, "52.00 dB"}};
    for (const auto& [gain, text] : gains)
        EXPECT_EQ(GainText(gain), text) << gain;
    // A peak is rounded up, so that a player keeping it at full scale does not clip; one that
    // is on six decimals but for a rounding error stays on them.
    const std::pair<double, const char*> peaks[] = {
        {0.98855, "0.988550"},   {1.0, "1.000000"},  {0.0, "0.000000"},  {1.0912341, "1.091235"},
        {0.5000001, "0.500001"}, {-0.5, "0.000000"}, {12.0, "9.999999"}, {0.1 + 0.2, "0.300000"}};
    for (const auto& [peak, text] : peaks)
        EXPECT_EQ(PeakText(peak), text) << peak;
    EXPECT_NEAR(GainFor(-23.0), 5.0, 1e-9);
    EXPECT_NEAR(GainFor(-300.0), 99.99, 1e-9);
}

// The four frames as TagLib reads them from a file: name and value of each user text frame.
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

// Some bytes that stand for audio after the tag.
const std::vector<uint8_t> kAudio = [] {
    std::vector<uint8_t> audio(5000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<uint8_t>(i * 7 + 3);
    return audio;
}();

struct RoomCase {
    const char* name;
    int version;
    bool bareTag;  // the source gave no frames
};

class GainRoom : public testing::TestWithParam<RoomCase> {};

// The room goes into the tag's padding, the values into the room; the frames are read back
// and everything after the tag stays as it was.
TEST_P(GainRoom, ValuesWrittenInPlaceAreReadBack) {
    const RoomCase c = GetParam();
    fixtures::TempDir dir;
    CId3Tag tag;
    if (!c.bareTag) {
        TagLib::ID3v2::Tag source;
        source.setTitle("A title");
        source.setArtist("An artist");
        const TagLib::ByteVector bytes =
            source.render(c.version == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3);
        tag.m_bytes.assign(bytes.begin(), bytes.end());
    }
    CGainFile gain;
    ASSERT_TRUE(ReserveGainRoom(tag, c.version, gain));
    ASSERT_GE(tag.m_bytes.size(), gain.roomOffset + GainFramesRoom(c.version));
    EXPECT_EQ(tag.m_bytes[3], c.version);
    gain.path = dir.File("out.mp3");
    std::vector<uint8_t> file = tag.m_bytes;
    file.insert(file.end(), kAudio.begin(), kAudio.end());
    WriteAll(gain.path, file);

    std::string reason;
    CGainValues track{-6.48, 0.5, std::nullopt, std::nullopt};
    ASSERT_TRUE(WriteGainFrames(gain, track, reason)) << reason;
    auto texts = UserTexts(gain.path);
    EXPECT_EQ(texts["REPLAYGAIN_TRACK_GAIN"], "-6.48 dB");
    EXPECT_EQ(texts["REPLAYGAIN_TRACK_PEAK"], "0.500000");
    EXPECT_EQ(texts.count("REPLAYGAIN_ALBUM_GAIN"), 0u);

    // The album's values later, over the track's.
    CGainValues both{-6.48, 0.5, -99.99, 9.999999};
    ASSERT_TRUE(WriteGainFrames(gain, both, reason)) << reason;
    texts = UserTexts(gain.path);
    EXPECT_EQ(texts["REPLAYGAIN_TRACK_GAIN"], "-6.48 dB");
    EXPECT_EQ(texts["REPLAYGAIN_ALBUM_GAIN"], "-99.99 dB");
    EXPECT_EQ(texts["REPLAYGAIN_ALBUM_PEAK"], "9.999999");
    if (!c.bareTag) {
        TagLib::MPEG::File read(gain.path.c_str(), false);
        EXPECT_EQ(read.ID3v2Tag()->title(), "A title");
        EXPECT_EQ(read.ID3v2Tag()->artist(), "An artist");
    }
    const std::vector<uint8_t> after = ReadAll(gain.path);
    ASSERT_EQ(after.size(), file.size());
    EXPECT_TRUE(
        std::equal(after.end() - static_cast<long>(kAudio.size()), after.end(), kAudio.begin()));
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<long>(gain.roomOffset),
                           file.begin()));
}

INSTANTIATE_TEST_SUITE_P(Tags, GainRoom,
                         testing::Values(RoomCase{"V23", 3, false}, RoomCase{"V24", 4, false},
                                         RoomCase{"BareV23", 3, true},
                                         RoomCase{"BareV24", 4, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GainRoomReserve, SmallPaddingGrowsAndTheHeaderSaysSo) {
    // A tag of one frame and 4 bytes of padding.
    std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> frame = {'T', 'I', 'T', '2', 0, 0, 0, 3, 0, 0, 0, 'A', 'b'};
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.insert(bytes.end(), 4, 0);
    bytes[9] = static_cast<uint8_t>(bytes.size() - 10);
    CId3Tag tag;
    tag.m_bytes = bytes;
    CGainFile gain;
    ASSERT_TRUE(ReserveGainRoom(tag, 3, gain));
    EXPECT_EQ(gain.roomOffset, 10 + frame.size());
    EXPECT_EQ(tag.m_bytes.size(), gain.roomOffset + GainFramesRoom(3));
    const size_t stated = (size_t{tag.m_bytes[6]} << 21) | (size_t{tag.m_bytes[7]} << 14) |
                          (size_t{tag.m_bytes[8]} << 7) | tag.m_bytes[9];
    EXPECT_EQ(stated, tag.m_bytes.size() - 10);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), tag.m_bytes.begin() + 10));
}

TEST(GainRoomReserve, TagsItCannotReadGetNoRoom) {
    const std::vector<std::vector<uint8_t>> unreadable = {
        {'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 0},  // footer
        {'I', 'D', '3', 3, 0, 0x40, 0, 0, 0, 0},  // extended header
        {'I', 'D', '3', 2, 0, 0, 0, 0, 0, 0},     // version 2.2
        {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 12, 'T', 'I', 'T', '2', 0, 0, 0, 50, 0, 0, 'x', 0},
        {'X', 'Y', 'Z', 3, 0, 0, 0, 0, 0, 0},
    };
    for (size_t i = 0; i < std::size(unreadable); ++i) {
        CId3Tag tag;
        tag.m_bytes = unreadable[i];
        CGainFile gain;
        EXPECT_FALSE(ReserveGainRoom(tag, 3, gain)) << i;
        EXPECT_EQ(tag.m_bytes, unreadable[i]) << i;
        EXPECT_TRUE(gain.room.empty()) << i;
    }
}

// A file prepared with room for the values, as the encode stage leaves it: a tag of one frame
// (a title) and the room after it.
void Prepare(CGainFile& gain, const std::string& path) {
    CId3Tag tag;
    // The header (13 bytes follow), then the title frame: 3 bytes, the encoding and "Ab".
    tag.m_bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 13,  'T', 'I',
                   'T', '2', 0,   0, 0, 3, 0, 0, 0, 'A', 'b'};
    ASSERT_TRUE(ReserveGainRoom(tag, 3, gain));
    ASSERT_EQ(gain.roomOffset, 23u);
    gain.path = path;
    std::vector<uint8_t> file = tag.m_bytes;
    file.insert(file.end(), kAudio.begin(), kAudio.end());
    WriteAll(path, file);
}

// Changes the bytes of the file in place.
void Change(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& change) {
    auto bytes = ReadAll(path);
    change(bytes);
    WriteAll(path, bytes);
}

TEST(GainWrite, RefusedWhereTheFileIsNotWhatWasWritten) {
    fixtures::TempDir dir;
    const CGainValues values{-1.0, 0.5, std::nullopt, std::nullopt};
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"gone", [](const std::string& p) { std::filesystem::remove(p); }},
        {"a folder now",
         [](const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         }},
        {"another tag", [](const std::string& p) { Change(p, [](auto& b) { b[9] ^= 1; }); }},
        {"something in the room",
         [](const std::string& p) { Change(p, [](auto& b) { b[23 + 2] = 'x'; }); }},
        // The same header and a room of zeros, but the title now runs 12 bytes into the room.
        {"a frame running into the room",
         [](const std::string& p) { Change(p, [](auto& b) { b[17] += 12; }); }},
        // Or ends short of it, in what the walk then takes for another frame.
        {"a frame ending before the room",
         [](const std::string& p) { Change(p, [](auto& b) { b[17] -= 2; }); }},
        {"cut short", [](const std::string& p) { std::filesystem::resize_file(p, 20); }},
        {"a link now",
         [](const std::string& p) {
             std::filesystem::rename(p, p + ".real");
             std::filesystem::create_symlink(p + ".real", p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".mp3");
        CGainFile gain;
        Prepare(gain, path);
        c.change(path);
        const bool existed = std::filesystem::is_regular_file(path);
        const auto before = existed ? ReadAll(path) : std::vector<uint8_t>{};
        std::string reason;
        EXPECT_FALSE(WriteGainFrames(gain, values, reason));
        EXPECT_FALSE(reason.empty());
        if (existed) {
            EXPECT_EQ(ReadAll(path), before);
        }
        if (std::filesystem::is_regular_file(path + ".real")) {
            EXPECT_TRUE(UserTexts(path + ".real").empty());
        }
    }
}

// An interrupt cuts the files being written back to their last whole frame. The values are
// written while cuts come: the file keeps its length and its audio through every one.
TEST(GainWrite, InterruptCutsNeverShortenTheFile) {
    fixtures::TempDir dir;
    const std::string path = dir.File("cut.mp3");
    CGainFile gain;
    Prepare(gain, path);
    const auto original = ReadAll(path);
    std::atomic<bool> stop{false};
    std::thread cutter([&] {
        while (!stop.load())
            TruncateGuardedOutputs();
    });
    int written = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string reason;
        const CGainValues values{-static_cast<double>(i % 50), 0.25, std::nullopt, std::nullopt};
        if (WriteGainFrames(gain, values, reason))
            ++written;
        const auto size = std::filesystem::file_size(path);
        EXPECT_EQ(size, original.size()) << "after write " << i;
        if (size != original.size())
            break;
    }
    stop = true;
    cutter.join();
    EXPECT_GT(written, 0);
    const auto after = ReadAll(path);
    EXPECT_TRUE(
        std::equal(after.end() - static_cast<long>(kAudio.size()), after.end(), kAudio.begin()));
}

}  // namespace
