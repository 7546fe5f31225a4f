// The points a long file may be cut at for encoding its parts side by side.
#include "engine/SplitPlan.h"

#include <gtest/gtest.h>

namespace {

struct StepCase {
    const char* name;
    uint32_t sourceRate, destRate;
    uint64_t step;
};

class SplitStepTest : public testing::TestWithParam<StepCase> {};

// The step must be a whole number of MP3 frames on the output side and map to a whole number of
// input frames. It must also be the least such value. For 48000 to 44100, a whole input count
// needs a multiple of 44100 / gcd(48000, 44100) = 147, so the step is lcm(1152, 147) = 56448.
TEST_P(SplitStepTest, WholeOnBothSidesAndOnAnMp3Frame) {
    const StepCase& c = GetParam();
    const uint64_t step = SplitStep(c.sourceRate, c.destRate);
    EXPECT_EQ(step, c.step);
    // A step of 0 has nothing to divide by, so the frame checks are skipped.
    if (step == 0)
        return;
    const uint64_t frame = Mp3FrameSamples(c.destRate);
    // The frame length switches at 32000 Hz: 576 below it and 1152 at it, which the Same32000 case
    // pins down.
    EXPECT_EQ(frame, c.destRate < 32000 ? 576u : 1152u);
    EXPECT_EQ(step % frame, 0u);
    // step output frames correspond to step * source / dest input frames, and this must leave no
    // remainder.
    EXPECT_EQ(step * c.sourceRate % c.destRate, 0u);
    // No smaller multiple of a frame is whole on the input side.
    for (uint64_t p = frame; p < step; p += frame)
        EXPECT_NE(p * c.sourceRate % c.destRate, 0u) << p;
}

// Down48To22 mirrors Down48To44 at the 576 frame: lcm(576, 147) = 28224. A zero source rate yields
// a step of 0.
INSTANTIATE_TEST_SUITE_P(Rates, SplitStepTest,
                         testing::Values(StepCase{"Same", 44100, 44100, 1152},
                                         StepCase{"Down48To44", 48000, 44100, 56448},
                                         StepCase{"Down96To48", 96000, 48000, 1152},
                                         StepCase{"Up22To44", 22050, 44100, 1152},
                                         StepCase{"Same22050", 22050, 22050, 576},
                                         StepCase{"Down44To22", 44100, 22050, 576},
                                         StepCase{"Down48To22", 48000, 22050, 28224},
                                         StepCase{"Same8000", 8000, 8000, 576},
                                         StepCase{"Same32000", 32000, 32000, 1152},
                                         StepCase{"Zero", 0, 44100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlanSplit, PartsCoverTheFileInOrderWithPreRollOnSplitPoints) {
    // The 777 extra frames leave the length off any step boundary, so the last part must end on a
    // ragged edge.
    const uint64_t frames = 44100ull * 600 + 777;  // ten minutes and a bit
    for (const auto& [source, dest] : {std::pair{44100u, 44100u}, std::pair{48000u, 44100u}}) {
        const uint64_t step = SplitStep(source, dest);
        // The file is asked in 4 parts, each with a pre-roll of 4 * 1152 = 4608 frames.
        const auto plan = PlanSplit(frames, source, dest, 4, 4 * 1152);
        ASSERT_EQ(plan.size(), 4u);
        uint64_t at = 0;
        for (size_t i = 0; i < plan.size(); ++i) {
            const SplitPart& p = plan[i];
            EXPECT_EQ(p.outFirst, at);
            EXPECT_GT(p.outEnd, p.outFirst);
            EXPECT_EQ(p.outFirst % step, 0u);
            EXPECT_EQ(p.outStart % step, 0u);
            // Input and output positions must correspond exactly through the rate ratio, with no
            // rounding, at both the part's first frame and its pre-roll start.
            EXPECT_EQ(p.inFirst * dest, p.outFirst * source);
            EXPECT_EQ(p.inStart * dest, p.outStart * source);
            if (i == 0) {
                EXPECT_EQ(p.outStart, 0u);
            } else {
                // A later part starts decoding at least the pre-roll before its first kept frame.
                // It starts less than one step further back, which is the pre-roll rounded back to
                // a step boundary.
                EXPECT_LE(p.outStart + 4 * 1152, p.outFirst);
                EXPECT_LT(p.outFirst - p.outStart, 4 * 1152 + step);
            }
            at = p.outEnd;
        }
        EXPECT_EQ(at, frames);
    }
}

TEST(PlanSplit, AShortFileStaysWhole) {
    // Only three steps long, so eight parts are not made: the whole file is one part.
    const auto plan = PlanSplit(3 * 56448, 48000, 44100, 8, 4608);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].outFirst, 0u);
    EXPECT_EQ(plan[0].outEnd, 3u * 56448);
    // An empty file gives no parts at all.
    EXPECT_TRUE(PlanSplit(0, 44100, 44100, 4, 0).empty());
}

}  // namespace
