#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/SplitPlan.h"
#include "lame_enc/BladeEnc.h"

class CConversionTask;
class CPipeline;

// A file shorter than this runs on one pipeline: splitting a short file buys little and its
// pre-rolls would be a large share of the work.
constexpr double SPLIT_MIN_SECONDS = 120.0;
// The length in force; tests split short files.
extern double g_splitMinSeconds;
// Output frames each part encodes before its first kept frame and after its last, so that the
// filters, the resampler and the encoder's psychoacoustic state have settled by the join: eight
// and four MPEG-1 frames, twice as many frames at the rates whose frames are half as long.
constexpr uint64_t SPLIT_PRE_ROLL = 8 * 1152;
constexpr uint64_t SPLIT_POST_ROLL = 4 * 1152;

// Shared by the parts of one file: a part that finds the source cannot be cut as planned (a seek
// that fails or lands elsewhere, a gap before its part's end moving every later sample) asks
// for the file to be encoded on one pipeline instead; the parts then stop.
struct CSplitFallback {
    std::atomic<int> asked{0};
    std::mutex mutex;
    std::string line;  // why, said once in the file's log; the first part to ask says it

    void Ask(const std::string& why) {
        std::lock_guard lock(mutex);
        if (!asked.load(std::memory_order_acquire))
            line = why;
        asked.store(1, std::memory_order_release);
    }
};

// One part of a file split across cores: where it works, what it keeps, and what its encode
// stage made. The part's own stages write the results; the file reads them once the part's
// pipeline has ended.
struct CSplitPart {
    SplitPart span;
    bool first = false;
    bool last = false;
    uint64_t inStop = 0;        // input frame where decoding stops; 0: the source's end
    uint64_t frameSamples = 0;  // output frames per MP3 frame at the file's rate
    std::shared_ptr<CSplitFallback> fallback;  // the file's, shared by all its parts
    uint64_t dropFrames = 0;     // audio frames made for the pre-roll, after the reserved frame
    uint64_t keepFrames = 0;     // audio frames kept after them; 0: all, to the end
    std::vector<uint8_t> bytes;  // everything the encoder gave out, whole frames
    HBE_STREAM stream = 0;       // closed; flushed (its tag waiting) for the first and last
    bool flushed = false;
    uint64_t fed = 0;              // output frames handed to the encoder, pre-roll included
    std::atomic<int> complete{0};  // every input frame of the part was encoded
    std::atomic<int> ended{0};     // its stages have ended: bytes and stream may be read
    std::atomic<int> full{0};      // and the part holds all it was cut for, without failure

    // Output frames of the part's own timeline (from span.outStart) that belong to the file,
    // of the first fed frames.
    uint64_t KeptOf(uint64_t fed) const;
};

// The parts a file is encoded in when count cores are free for it; empty when it runs whole:
// too short, one part, measured for ReplayGain (loudness needs the samples in order), or an
// encoder module that cannot tag a joined file.
std::vector<std::shared_ptr<CSplitPart>> PlanParts(const CConversionTask& task, unsigned count);

// Runs the parts side by side, each a pipeline of its own (decoder seeking to its start, chain,
// encoder), and writes the file's MP3. The file's pipeline counts their progress and logs their
// lines once each; it fails when a part fails, with that part's errors. A part that fails as a
// pipeline stops (the encoder, the chain, a hang) stops the others; one whose source ends early
// ends the file there. False when a stage of a part stopped responding. When a part asked for
// the file to run whole (CSplitFallback) and the batch runs on, nothing is written, the reason
// is logged and *runWhole is set: the caller encodes the file on one pipeline.
bool RunParts(const std::shared_ptr<CPipeline>& whole,
              const std::vector<std::shared_ptr<CSplitPart>>& parts, unsigned places,
              uint32_t stallMs, const std::function<uint32_t()>& clock, bool* runWhole);

// The part the MP3 file ends in: the parts before it hold all they were cut for, it holds at
// least a frame of its own and its end sequence ran. SIZE_MAX when not even the first part does.
size_t FileEndsIn(const std::vector<std::shared_ptr<CSplitPart>>& parts);

// The bytes a file joined from parts up to end holds after its tag: the first part's reserved
// frame and kept frames, each further part's kept frames, and all that part end made to its
// flush; laid out again when the encoder used its bit reservoir (a kept frame may point into
// the pre-roll's frames, which are not there). Empty when a part's output cannot be read as
// frames or the frames cannot be laid out.
std::vector<uint8_t> JoinParts(const std::vector<std::shared_ptr<CSplitPart>>& parts, size_t end,
                               bool reservoir);
