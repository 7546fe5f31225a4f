// The encoder module's variable and average bit rate streams: the Xing tag with its seek table
// and the encoder's delay and padding, also when the file ended early.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/EncoderModule.h"
#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/Signal.h"
#include "tests/fixtures/TempDir.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The length of the MPEG-1 layer III frame whose header is at p (44100 Hz), 0 for none.
size_t FrameLength(const uint8_t* p) {
    static constexpr int kbps[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                   112, 128, 160, 192, 224, 256, 320};
    if (p[0] != 0xFF || (p[1] & 0xFE) != 0xFA || (p[2] >> 4) == 0 || (p[2] >> 4) == 15)
        return 0;
    return static_cast<size_t>(144000 * kbps[p[2] >> 4] / 44100 + ((p[2] >> 1) & 1));
}

// Where every frame after the tag frame starts, counted from the tag frame.
std::vector<size_t> FrameStarts(const std::vector<uint8_t>& file) {
    std::vector<size_t> starts;
    size_t at = FrameLength(file.data());
    while (at + 4 <= file.size()) {
        const size_t length = FrameLength(&file[at]);
        if (length == 0 || at + length > file.size())
            break;
        starts.push_back(at);
        at += length;
    }
    return starts;
}

// The seek table the file's frames call for: entry i is where i percent of the frames have
// passed, in 256ths of the file.
std::vector<int> TocFor(const std::vector<uint8_t>& file) {
    const std::vector<size_t> starts = FrameStarts(file);
    std::vector<int> toc;
    for (size_t i = 0; i < 100; ++i)
        toc.push_back(static_cast<int>(
            std::min<size_t>(255, starts[i * starts.size() / 100] * 256 / file.size())));
    return toc;
}

struct Choice {
    const char* name;
    int mode;
    int kbps;
};

class VbrTag : public testing::TestWithParam<Choice> {
protected:
    void SetUp() override {
        SetEncoderModulePath({});
        ASSERT_EQ(LoadEncoderModule(lame), EncoderLoadResult::Loaded);
    }

    // Six seconds whose bit rate changes: quiet tone, then loud tones, then silence.
    std::vector<float> Signal() const {
        std::vector<float> pcm = fixtures::RenderTones(44100, 1, 2 * 44100, {{440, -40}});
        const auto loud = fixtures::RenderTones(
            44100, 1, 2 * 44100, {{440, -6}, {3000, -12}, {9000, -18}, {13000, -20}}, 2 * 44100);
        pcm.insert(pcm.end(), loud.begin(), loud.end());
        pcm.resize(6 * 44100, 0.0f);
        for (float& v : pcm)
            v *= 32768.0f;
        return pcm;
    }

    // Encodes the signal in stereo; keep is how many bytes of it the file takes (all: 0), as a
    // full disk would leave it.
    void Encode(const std::string& path, size_t keep) {
        BE_CONFIG config;
        CEncoderChoice choice;
        choice.mode = GetParam().mode;
        choice.kbps = GetParam().kbps;
        FillEncoderConfig(config, 44100, 2, choice);
        BE_DWORD samples = 0, bufferSize = 0;
        HBE_STREAM stream = 0;
        ASSERT_EQ(lame.beInitStream(&config, &samples, &bufferSize, &stream), BE_ERR_SUCCESSFUL);
        std::vector<uint8_t> bytes, buffer(bufferSize);
        const std::vector<float> pcm = Signal();
        for (size_t done = 0; done < pcm.size(); done += samples / 2) {
            const auto n = static_cast<BE_DWORD>(std::min<size_t>(samples / 2, pcm.size() - done));
            BE_DWORD produced = 0;
            ASSERT_EQ(lame.beEncodeChunkFloatS16NI(stream, n, &pcm[done], &pcm[done], buffer.data(),
                                                   &produced),
                      BE_ERR_SUCCESSFUL);
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + produced);
        }
        BE_DWORD produced = 0;
        ASSERT_EQ(lame.beDeinitStream(stream, buffer.data(), &produced), BE_ERR_SUCCESSFUL);
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + produced);
        ASSERT_EQ(lame.beCloseStream(stream), BE_ERR_SUCCESSFUL);
        fullSize = bytes.size();
        if (keep != 0)
            bytes.resize(keep);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        ASSERT_EQ(lame.beWriteInfoTag(stream, path.c_str()), BE_ERR_SUCCESSFUL);
    }

    CEncoderModule lame;
    fixtures::TempDir dir;
    size_t fullSize = 0;
};

TEST_P(VbrTag, WholeFileHasTheSeekTableDelayAndPadding) {
    const std::string path = dir.File("whole.mp3");
    Encode(path, 0);
    const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(path);
    EXPECT_EQ(mp3.infoTag, "Xing");
    EXPECT_EQ(mp3.infoTagFrames, static_cast<long>(mp3.frameBitrates.size()));
    EXPECT_EQ(mp3.frames, 6u * 44100);  // delay and padding trimmed
    EXPECT_GT(mp3.encoderDelay, 0);
    EXPECT_GT(mp3.encoderPadding, 0);
    ASSERT_TRUE(mp3.infoTagHasToc);
    const std::vector<int> expected = TocFor(ReadFile(path));
    for (size_t i = 0; i < 100; ++i)
        EXPECT_NEAR(mp3.infoTagToc[i], expected[i], 3) << "entry " << i;
}

// A file that ended early: the tag counts what is left, and its seek table points into it.
TEST_P(VbrTag, FileCutShortGetsASeekTableForWhatIsLeft) {
    const std::string path = dir.File("cut.mp3");
    Encode(dir.File("whole.mp3"), 0);
    Encode(path, fullSize * 3 / 4 + 7);  // in the loud part, through a frame
    const std::vector<uint8_t> file = ReadFile(path);
    const std::vector<size_t> starts = FrameStarts(file);
    ASSERT_FALSE(starts.empty());
    // The frame cut through is gone.
    EXPECT_EQ(starts.back() + FrameLength(&file[starts.back()]), file.size());
    const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(path);
    EXPECT_EQ(mp3.infoTag, "Xing");
    EXPECT_EQ(mp3.infoTagFrames, static_cast<long>(starts.size()));
    ASSERT_TRUE(mp3.infoTagHasToc);
    const std::vector<int> expected = TocFor(file);
    for (size_t i = 0; i < 100; ++i)
        EXPECT_NEAR(mp3.infoTagToc[i], expected[i], 1) << "entry " << i;
    // What is left plays to its end: the padding of the lost frames is not taken off.
    EXPECT_EQ(mp3.encoderPadding, 0);
    EXPECT_NEAR(static_cast<double>(mp3.frames),
                static_cast<double>(starts.size()) * 1152 - mp3.encoderDelay, 1152);
}

INSTANTIATE_TEST_SUITE_P(Modes, VbrTag,
                         testing::Values(Choice{"VariableV2", BITRATE_VARIABLE, 128},
                                         Choice{"Average128", BITRATE_AVERAGE, 128}),
                         [](const testing::TestParamInfo<Choice>& info) {
                             return info.param.name;
                         });

}  // namespace
