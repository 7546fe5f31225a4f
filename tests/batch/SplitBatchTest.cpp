// The batch's last file is encoded in parts on the places the batch has; the files before it
// run whole, and one file at a time splits nothing.
#include <gtest/gtest.h>

#include "batch/ConversionState.h"
#include "engine/EncoderModule.h"
#include "engine/Engine.h"
#include "engine/SplitEncode.h"
#include "tests/fixtures/Mp3Check.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/StandInWindow.h"
#include "tests/fixtures/TaskFixture.h"
#include "tests/fixtures/TempDir.h"

namespace {

const std::string SPLIT_LINE = "Encoded in 2 parts side by side.";

class SplitBatch : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        InitializeEngine();
        SetEncoderModulePath({});
        g_splitMinSeconds = 10;
    }
    void TearDown() override { g_splitMinSeconds = SPLIT_MIN_SECONDS; }
};

TEST_P(SplitBatch, OnlyTheLastLongFileIsSplitWhenPlacesAreFree) {
    const int atOnce = GetParam();
    fixtures::TempDir dir;
    std::vector<CConversionTask> tasks;
    std::vector<fixtures::OggStream> specs;
    // A long file first, then a short one, then the long last one.
    for (const uint64_t seconds : {20u, 3u, 20u}) {
        fixtures::OggStream spec;
        spec.frames = 44100 * seconds + 7 * tasks.size();
        spec.tones = {{440.0 + 110 * tasks.size(), -10, 3u}};
        const std::string name = "s" + std::to_string(tasks.size());
        fixtures::WriteOgg(dir.File(name + ".ogg"), spec);
        tasks.push_back(
            fixtures::MakeTask(dir.File(name + ".ogg"), spec, dir.File(name + ".mp3"), 44100, 2));
        specs.push_back(spec);
    }
    CStandInBatch batch(tasks, atOnce);
    batch.Run();
    ASSERT_EQ(batch.done, 1) << batch.Dump();
    EXPECT_EQ(batch.Errors(), 0) << batch.Dump();
    EXPECT_EQ(batch.state->m_filesConverted.load(), 3);

    const int split = batch.Find(SPLIT_LINE);
    if (atOnce == 1) {
        EXPECT_LT(split, 0) << batch.Dump();
    } else {
        // In the last file's block, once.
        EXPECT_GT(split, batch.Find("Source:  " + tasks[2].m_sourcePath + ".")) << batch.Dump();
        EXPECT_LT(batch.Find(SPLIT_LINE, split + 1), 0);
    }
    uint64_t total = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(tasks[i].m_destPath);
        EXPECT_EQ(mp3.frames, specs[i].frames) << "file " << i;
        total += tasks[i].m_totalSamples;
    }
    EXPECT_EQ(batch.state->m_batchSamplesDone.load(), total);
}

INSTANTIATE_TEST_SUITE_P(FilesAtOnce, SplitBatch, testing::Values(1, 2));

// A split file that holds less than its parts encoded (its source ends in the middle part) or
// that is encoded again on one pipeline (a page missing in its first part): the batch's count
// is what the file holds, not what the parts counted on the way.
enum class Damage { Truncated, PageMissing };

class SplitBatchCount : public testing::TestWithParam<Damage> {
protected:
    void SetUp() override {
        InitializeEngine();
        SetEncoderModulePath({});
        g_splitMinSeconds = 10;
    }
    void TearDown() override { g_splitMinSeconds = SPLIT_MIN_SECONDS; }
};

TEST_P(SplitBatchCount, TheBatchCountsWhatTheFileHolds) {
    fixtures::TempDir dir;
    fixtures::OggStream spec;
    spec.frames = 44100 * 20;
    spec.tones = {{440, -10, 3u}};
    spec.noiseRms = 0.05f;
    fixtures::WriteOgg(dir.File("whole.ogg"), spec);
    const std::string source = dir.File("in.ogg");
    if (GetParam() == Damage::Truncated) {
        fixtures::WriteTruncatedCopy(dir.File("whole.ogg"), source,
                                     fixtures::OggPageOffsets(dir.File("whole.ogg")).back() / 2);
    } else {
        const size_t pages = fixtures::OggPageOffsets(dir.File("whole.ogg")).size();
        fixtures::WriteCopyWithoutPage(dir.File("whole.ogg"), source, pages / 4);
    }
    CStandInBatch batch({fixtures::MakeTask(source, spec, dir.File("out.mp3"), 44100, 2)}, 3);
    batch.Run();
    const fixtures::Mp3Info mp3 = fixtures::DecodeMp3(dir.File("out.mp3"));
    ASSERT_GT(mp3.frames, 0u);
    EXPECT_EQ(batch.state->m_batchSamplesDone.load(), mp3.frames * 2) << batch.Dump();
    EXPECT_NEAR(batch.state->m_batchSecondsDone.load(), static_cast<double>(mp3.frames) / 44100,
                1e-6);
}

INSTANTIATE_TEST_SUITE_P(Damages, SplitBatchCount,
                         testing::Values(Damage::Truncated, Damage::PageMissing));

}  // namespace
