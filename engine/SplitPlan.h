#pragma once

#include <cstdint>
#include <vector>

// Where one long file may be cut to encode its parts side by side: at output frames that start
// an MP3 frame and fall on a whole input frame as well, so that every part's decoder, chain and
// encoder start from the very sample the single pipeline would have there.

// Samples per channel in one MP3 frame at an output rate: 1152 for MPEG-1 (32 kHz and up), 576
// for MPEG-2 and 2.5, whose frames hold a single granule.
uint64_t Mp3FrameSamples(uint32_t destRate);

// The smallest step, in output frames, between such points: a frame's samples times the part of
// the rate ratio that does not divide it.
uint64_t SplitStep(uint32_t sourceRate, uint32_t destRate);

struct SplitPart {
    uint64_t outFirst = 0;  // first output frame the part keeps
    uint64_t outEnd = 0;    // one past its last
    uint64_t inFirst = 0;   // the input frame at outFirst
    uint64_t inEnd = 0;     // the input frame at outEnd (rounded down for the last part)
    // Where the part starts to work, a pre-roll before outFirst (0 for the first part): output
    // and input frames, on a split point as well.
    uint64_t outStart = 0;
    uint64_t inStart = 0;
};

// Up to `parts` parts of about equal length covering outFrames output frames, cut at split
// points, each starting preRollFrames (rounded up to a split step) before its first kept frame.
// One part when the file is shorter than two split steps per part.
std::vector<SplitPart> PlanSplit(uint64_t outFrames, uint32_t sourceRate, uint32_t destRate,
                                 unsigned parts, uint64_t preRollFrames);
