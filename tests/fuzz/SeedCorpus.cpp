// Writes the fuzz targets' seed corpora, made afresh with the test fixtures on every run:
//   quillon_fuzz_seeds DIR   ->  DIR/<target>/ (seeds) and an empty DIR/<target>.work/ each,
// where a run keeps the inputs it finds.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/Settings.h"
#include "tests/fixtures/Mutants.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/SourceFixtures.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fuzz/FuzzOgg.h"

namespace fs = std::filesystem;

namespace {

// Seeds stay below the targets' input limit, which would cut them.
constexpr size_t kMaxSeed = 64 * 1024;

// Writes the seeds of one target into root/target and, on construction, also makes the sibling
// target.work folder. Count tells how many seeds were written, which can be fewer than the calls
// to Add.
class Corpus {
public:
    Corpus(const fs::path& root, const std::string& target) : m_dir(root / target) {
        fs::create_directories(m_dir);
        fs::create_directories(root / (target + ".work"));
    }
    void Add(const std::string& name, const fuzz::Bytes& bytes) {
        // An oversized seed is dropped, not cut, and is left out of the count.
        if (bytes.size() > kMaxSeed)
            return;
        // The stream is a temporary, so the file is closed at the end of this statement.
        std::ofstream(m_dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        ++m_count;
    }
    // The characters of the text are copied byte for byte.
    void Add(const std::string& name, const std::string& text) {
        Add(name, fuzz::Bytes(text.begin(), text.end()));
    }
    // The whole file becomes one seed; a file that cannot be opened yields an empty seed.
    void AddFile(const std::string& name, const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        Add(name,
            fuzz::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    size_t Count() const { return m_count; }

private:
    fs::path m_dir;
    size_t m_count = 0;
};

// A stream with the given rate, channel count and length in frames, holding one Tone{440, -6}.
fixtures::OggStream Short(uint32_t rate, uint32_t channels, uint64_t frames) {
    fixtures::OggStream s;
    s.rate = rate;
    s.channels = channels;
    s.frames = frames;
    s.tones = {fixtures::Tone{440.0, -6.0}};
    return s;
}

// Seeds for fuzz_oggscan: Vorbis files of several rates and channel counts, chained and
// multiplexed files, altered copies, a text file, damaged mutants, and Opus, FLAC and Speex
// sources.
void OggSeeds(const fs::path& root, const fixtures::TempDir& dir) {
    Corpus corpus(root, "fuzz_oggscan");
    const std::string mono = dir.File("mono.ogg");
    // mono is kept by path because the rate and length-claim copies below are made from it.
    fixtures::WriteOgg(mono, Short(8000, 1, 1600));
    corpus.AddFile("mono", mono);
    fixtures::OggStream tagged = Short(22050, 2, 2205);
    tagged.comments = {{"TITLE", "Seed"}, {"ARTIST", "Quillon"}};
    fixtures::WriteOgg(dir.File("stereo.ogg"), tagged);
    corpus.AddFile("stereo", dir.File("stereo.ogg"));
    fixtures::WriteOgg(dir.File("six.ogg"), Short(48000, 6, 480));
    corpus.AddFile("six-channels", dir.File("six.ogg"));
    fixtures::WriteOgg(dir.File("one.ogg"), Short(44100, 1, 1));
    corpus.AddFile("one-sample", dir.File("one.ogg"));
    fixtures::WriteChainedOgg(dir.File("chained.ogg"), Short(8000, 1, 800), Short(11025, 2, 800));
    corpus.AddFile("chained", dir.File("chained.ogg"));
    // Every layout is written to the same mux.ogg, which is read into the corpus before the next
    // layout overwrites it.
    for (const auto layout : {fixtures::MuxLayout::VideoFirst, fixtures::MuxLayout::SoundFirst,
                              fixtures::MuxLayout::IndexFirst, fixtures::MuxLayout::TwoSoundTracks,
                              fixtures::MuxLayout::SoundStartsLate}) {
        const std::string path = dir.File("mux.ogg");
        const fixtures::OggStream second = Short(8000, 2, 800);
        // second is passed to each layout alongside the mono stream.
        fixtures::WriteMultiplexedOgg(path, Short(8000, 1, 800), layout, &second);
        corpus.AddFile(std::string("mux-") + fixtures::MuxLayoutName(layout), path);
    }
    // The rate copy starts from the 8000 Hz mono file, with 500 given as its new rate.
    fixtures::WriteRateChangedCopy(mono, dir.File("rate.ogg"), 500);
    corpus.AddFile("unusual-rate", dir.File("rate.ogg"));
    // The claimed length, 1 << 40, far exceeds the 1600 frames the mono file holds.
    fixtures::WriteLengthClaimCopy(mono, dir.File("claim.ogg"), int64_t{1} << 40);
    corpus.AddFile("length-claim", dir.File("claim.ogg"));
    fixtures::WriteTextFile(dir.File("text.ogg"), "not an Ogg file\n");
    corpus.AddFile("text", dir.File("text.ogg"));
    // A few damaged copies of each kind.
    const auto mutants = fixtures::MakeMutants(dir, 24);
    // Mutants are named by their position in the list MakeMutants returns.
    for (size_t i = 0; i < mutants.size(); ++i)
        corpus.AddFile("mutant-" + std::to_string(i), mutants[i].path);
    // The other sources the scan and the tag builder read: Opus, FLAC native and in Ogg, with
    // comments and a picture, and Speex, which is refused.
    fixtures::OpusStream opus;
    opus.frames = 4800;
    opus.comments = {{"TITLE", "Seed"}, {"R128_TRACK_GAIN", "-256"}};
    fixtures::WriteOpus(dir.File("seed.opus"), opus);
    corpus.AddFile("opus", dir.File("seed.opus"));
    // The same opus description is chained twice.
    fixtures::WriteChainedOpus(dir.File("chain.opus"), {opus, opus});
    corpus.AddFile("opus-chained", dir.File("chain.opus"));
    fixtures::FlacStream flac;
    flac.frames = 2000;
    flac.comments = {{"TITLE", "Seed"}};
    flac.pictures = {
        fixtures::PictureBlock{3, "image/png", "Cover", fixtures::FakeImage("png", 64)}};
    fixtures::WriteFlac(dir.File("seed.flac"), flac);
    corpus.AddFile("flac", dir.File("seed.flac"));
    // The same FLAC description, comments and picture included, is written again in Ogg, so the
    // two seeds differ only in their container.
    flac.ogg = true;
    fixtures::WriteFlac(dir.File("seed.oga"), flac);
    corpus.AddFile("flac-in-ogg", dir.File("seed.oga"));
    fixtures::WriteSpeexOgg(dir.File("speex.ogg"));
    corpus.AddFile("speex", dir.File("speex.ogg"));
    // The count printed leaves out any seed over kMaxSeed.
    std::printf("fuzz_oggscan: %zu seeds\n", corpus.Count());
}

// One byte for the ID3 version, then the comment header of a fixture file after its mark.
void TagSeeds(const fs::path& root, const fixtures::TempDir& dir) {
    // Each seed has the layout FuzzId3Tag expects: a version byte, then the comment packet without
    // its first 7 bytes, the packet type and six-character mark that the target puts back itself.
    Corpus corpus(root, "fuzz_id3tag");
    fixtures::PictureBlock cover;
    cover.mimeType = "image/png";
    cover.description = "Front";
    cover.data = fixtures::FakeImage("png", 200);
    // back starts as a copy of cover, then gets its own type, an empty MIME type and different
    // data.
    fixtures::PictureBlock back = cover;
    back.type = 4;
    back.mimeType = "";
    back.data = fixtures::FakeImage("jpeg", 120, 2);
    // Named comment sets; each set becomes one Ogg file and two seeds.
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
        sets = {
            {"none", {}},
            {"common",
             {{"TITLE", "Title"},
              {"ARTIST", "Artist"},
              {"ALBUM", "Album"},
              {"DATE", "2020-05-17"},
              {"TRACKNUMBER", "3"},
              {"TRACKTOTAL", "12"},
              {"DISCNUMBER", "1/2"},
              {"GENRE", "Rock"}}},
            {"repeated",
             {{"COMMENT", "a"},
              {"COMMENT", "a"},
              {"DESCRIPTION", "b"},
              {"LYRICS", "la la"},
              {"ARTIST", "One"},
              {"ARTIST", "Two"},
              {"comment", "lower"}}},
            {"unicode", {{"TITLE", "Caf\xC3\xA9 \xE2\x99\xAB"}, {"ARTIST", "Bj\xC3\xB6rk"}}},
            {"latin1", {{"TITLE", "Caf\xE9 del Mar"}, {"ARTIST", "Bj\xF6rk"}}},
            {"dates", {{"DATE", "2020-13-45"}, {"ORIGINALDATE", "1999"}, {"YEAR", "20"}}},
            {"pictures",
             {{"METADATA_BLOCK_PICTURE", fixtures::PictureComment(cover)},
              {"METADATA_BLOCK_PICTURE", fixtures::PictureComment(back)},
              {"METADATA_BLOCK_PICTURE", "bm90IGEgcGljdHVyZQ=="},
              {"COVERART", "AAAA"}}},
            {"odd-fields",
             {{"", "no key"},
              {"KEY", ""},
              {"REPLAYGAIN_TRACK_GAIN", "-3.2 dB"},
              {"MUSICBRAINZ_TRACKID", "abc"},
              {"X", std::string(300, 'x')}}},
        };
    for (const auto& [name, comments] : sets) {
        fixtures::OggStream stream = Short(8000, 1, 400);
        stream.comments = comments;
        // One path is reused for each set; its packets are read before the next set overwrites it.
        const std::string path = dir.File("tags.ogg");
        fixtures::WriteOgg(path, stream);
        const auto packets = fixtures::OggPackets(path, 2);
        // A comment packet shorter than the 7 bytes to be skipped stops the whole run, since the
        // seed could not be cut.
        if (packets.size() < 2 || packets[1].size() < 7)
            throw std::runtime_error("a fixture without a comment header");
        // One seed per version byte, named by that byte.
        for (const uint8_t version : {3, 4}) {
            fuzz::Bytes seed{version};
            seed.insert(seed.end(), packets[1].begin() + 7, packets[1].end());
            corpus.Add(name + "-v" + std::to_string(version), seed);
        }
    }
    std::printf("fuzz_id3tag: %zu seeds\n", corpus.Count());
}

// Config.ini as Quillon writes it, and as people edit it.
void IniSeeds(const fs::path& root, const fixtures::TempDir& dir) {
    // Seeds for fuzz_ini: the file as the program saves it, that file with a value for the target,
    // and hand-written texts.
    Corpus corpus(root, "fuzz_ini");
    // The settings are saved under the temporary folder and read back through ConfigFilePath().
    g_configFolder = dir.Path();
    ResetSettings();
    // A few values are set after the reset so that the written text carries them.
    g_outputFolder = "/home/user/Music/";
    g_lameBits = 13;
    g_filesAtOnce = 4;
    if (!SaveSettings())
        throw std::runtime_error("the settings cannot be saved");
    std::ifstream in(ConfigFilePath());
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    corpus.Add("written", written);
    // Matches the target's layout: text, a NUL, then the value it stores as DesDir.
    corpus.Add("written-value", written + std::string(1, '\0') + "/new folder/");
    // A hand-edited file: comment lines, CRLF endings, lower-case names, spaces and quotes around
    // a value, a hex number, a negative number and a section given twice.
    corpus.Add(
        "edited",
        "; my settings\r\n[output]\r\n desdir = \"/quoted/\" \r\n\r\n[MP3]\r\nLameBits=0x0C\r\n"
        "Freq=-1\r\n# note\r\n[MP3]\r\nFreq=2\r\n[Window]\r\nPlacement=1 2 3\r\n");
    // Broken forms: bytes before the first bracket, an unclosed section, an empty section and key,
    // a number too big for an int, a plus sign and a key given twice.
    corpus.Add("odd",
               "\xEF\xBB\xBF[OUTPUT\nDesDir\n=x\n[]\n=\n[CONVERT]x\nFilesAtOnce=99999999999\n"
               "StopOnError=+1\n[OUTPUT]\nDesDir='/b/'");
    // A value over 1100 characters with non-ASCII bytes at its end.
    corpus.Add("long", "[OUTPUT]\nDesDir=/" + std::string(1100, 'a') + "\xC3\xA9/\n");
    std::printf("fuzz_ini: %zu seeds\n", corpus.Count());
}

}  // namespace

// Takes exactly one argument, the corpus root; any other count prints the usage and returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    try {
        const fs::path root = argv[1];
        // The root is emptied first, so seeds from an earlier run never mix with this run's.
        fs::remove_all(root);
        // One temporary folder holds the fixture files of all three targets.
        fixtures::TempDir dir;
        OggSeeds(root, dir);
        TagSeeds(root, dir);
        IniSeeds(root, dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
