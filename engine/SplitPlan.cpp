/*
 * Plans where a long file can be cut so that its parts can be encoded side by side. SplitStep
 * spaces the cut points so each one starts an MP3 frame and lands on a whole input frame.
 * PlanSplit shares those steps evenly among the parts and maps each part's kept range, and its
 * pre-rolled start, back to input frames.
 */
#include "engine/SplitPlan.h"

#include <algorithm>
#include <numeric>

uint64_t Mp3FrameSamples(uint32_t destRate) {
    return destRate < 32000 ? 576 : 1152;
}

uint64_t SplitStep(uint32_t sourceRate, uint32_t destRate) {
    if (sourceRate == 0 || destRate == 0)
        return 0;
    // Output frame p is input frame p * source / dest: whole when p is a multiple of
    // dest / gcd(source, dest).
    const uint64_t whole = destRate / std::gcd(sourceRate, destRate);
    return std::lcm(whole, Mp3FrameSamples(destRate));
}

std::vector<SplitPart> PlanSplit(uint64_t outFrames, uint32_t sourceRate, uint32_t destRate,
                                 unsigned parts, uint64_t preRollFrames) {
    const uint64_t step = SplitStep(sourceRate, destRate);
    std::vector<SplitPart> plan;
    if (step == 0 || outFrames == 0)
        return plan;
    auto inputAt = [&](uint64_t out) {
        return out / (destRate / std::gcd(sourceRate, destRate)) *
               (sourceRate / std::gcd(sourceRate, destRate));
    };
    const uint64_t steps = outFrames / step;
    // Each part spans at least two steps. With 3 steps only 1 part is made, even when many are
    // asked for.
    parts = static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(parts, steps / 2)));
    // Rounded up to whole steps: 9216 frames at a step of 5760 becomes 2 steps.
    const uint64_t preRollSteps = (preRollFrames + step - 1) / step;
    uint64_t first = 0;
    for (unsigned i = 0; i < parts; ++i) {
        SplitPart part;
        part.outFirst = first;
        // The last part takes the remainder past the last whole step.
        part.outEnd = i + 1 == parts ? outFrames : (steps * (i + 1) / parts) * step;
        part.inFirst = inputAt(part.outFirst);
        part.inEnd = part.outEnd * sourceRate / destRate;
        const uint64_t firstStep = part.outFirst / step;
        // Clamped so that early parts start no earlier than frame 0.
        part.outStart = (firstStep - std::min(firstStep, preRollSteps)) * step;
        part.inStart = inputAt(part.outStart);
        plan.push_back(part);
        first = part.outEnd;
    }
    return plan;
}
