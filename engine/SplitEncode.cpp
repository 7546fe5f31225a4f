// One long file encoded in parts side by side, joined into one MP3 with one tag and one Info
// frame; the decoded result has the length of the single pipeline's to the sample.
#include "engine/SplitEncode.h"

#include <algorithm>

#include "engine/ConversionTask.h"
#include "engine/EncoderChoice.h"
#include "engine/EncoderModule.h"
#include "engine/Mp3Repack.h"
#include "engine/Pipeline.h"
#include "platform/Thread.h"

double g_splitMinSeconds = SPLIT_MIN_SECONDS;

uint64_t CSplitPart::KeptOf(uint64_t fed) const {
    const uint64_t from = span.outFirst - span.outStart;
    const uint64_t to = last ? UINT64_MAX : from + keepFrames * MP3_FRAME_SAMPLES;
    return std::clamp(fed, from, to) - from;
}

std::vector<std::shared_ptr<CSplitPart>> PlanParts(const CConversionTask& task, unsigned count) {
    std::vector<std::shared_ptr<CSplitPart>> parts;
    const uint32_t channels = task.m_destChannels;
    if (count < 2 || task.m_gain || channels == 0 || channels > 2 || task.m_destRate == 0 ||
        task.m_sourceRate == 0 || task.m_sourceRate == UINT32_MAX ||
        task.SamplesToSeconds(task.m_totalSamples) < g_splitMinSeconds)
        return parts;
    CEncoderModule lame;
    if (LoadEncoderModule(lame) != EncoderLoadResult::Loaded || !lame.beWriteJoinedInfoTag)
        return parts;
    const std::vector<SplitPart> plan = PlanSplit(task.m_totalSamples / channels, task.m_sourceRate,
                                                  task.m_destRate, count, SPLIT_PRE_ROLL);
    if (plan.size() < 2)
        return parts;
    for (size_t i = 0; i < plan.size(); ++i) {
        auto part = std::make_shared<CSplitPart>();
        part->span = plan[i];
        part->first = i == 0;
        part->last = i + 1 == plan.size();
        part->dropFrames = (plan[i].outFirst - plan[i].outStart) / MP3_FRAME_SAMPLES;
        if (!part->last) {
            part->keepFrames = (plan[i].outEnd - plan[i].outFirst) / MP3_FRAME_SAMPLES;
            // Decoded a little past the part's end, so the encoder's look-ahead is real audio.
            const uint64_t stop = plan[i].outEnd + SPLIT_POST_ROLL;
            part->inStop = (stop * task.m_sourceRate + task.m_destRate - 1) / task.m_destRate;
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

namespace {

// What a part's pipeline needs from the file's: the file's running state, its progress and
// its log: the first part's lines, and the errors of the first part that fails (the others
// stop because of it, as the stages of one pipeline do). Held weakly by the part, so a stage
// that outlives the file reports into the void.
class CPartHost : public IPipelineHost {
public:
    CPartHost(std::shared_ptr<CPipeline> whole, int part, std::shared_ptr<std::atomic<int>> failing)
        : m_whole(std::move(whole)), m_part(part), m_failing(std::move(failing)) {}
    bool IsRunning() const override { return m_whole->IsRunning(); }
    bool IsPaused() const override { return m_whole->IsPaused(); }
    void PipelineLog(const CPipeline&, const std::string& line, int kind) override {
        if (kind == LOG_ERROR) {
            int first = -1;
            if (!m_failing->compare_exchange_strong(first, m_part) && first != m_part)
                return;
        } else if (m_part != 0) {
            return;
        }
        m_whole->Log(line, kind);
    }
    void PipelineAdvanced(uint64_t samples, double) override { m_whole->Advance(samples); }
    void PipelineProgress(const CPipeline&, bool send) override {
        if (m_part == 0)
            m_whole->ReportProgress(send);
    }
    void PipelineAbandonedEnded(const CPipeline&) override {}

private:
    const std::shared_ptr<CPipeline> m_whole;
    const int m_part;
    const std::shared_ptr<std::atomic<int>> m_failing;
};

}  // namespace

bool RunParts(const std::shared_ptr<CPipeline>& whole,
              const std::vector<std::shared_ptr<CSplitPart>>& parts, uint32_t stallMs,
              const std::function<uint32_t()>& clock) {
    std::vector<std::shared_ptr<CPartHost>> hosts;
    std::vector<std::shared_ptr<CPipeline>> pipelines;
    auto failing = std::make_shared<std::atomic<int>>(-1);
    for (const auto& part : parts) {
        CConversionTask task = whole->Task();
        task.m_part = part;
        hosts.push_back(
            std::make_shared<CPartHost>(whole, static_cast<int>(pipelines.size()), failing));
        pipelines.push_back(CPipeline::Create(task, whole->Index(), hosts.back()));
    }
    // A part that fails fails the file: the other parts stop at their next look.
    auto runPart = [whole, stallMs, clock](const std::shared_ptr<CPipeline>& pipeline,
                                           const std::shared_ptr<CSplitPart>& part) {
        const bool ended = pipeline->Run(stallMs, clock);
        if (pipeline->HasFailed() || !ended)
            whole->Fail(pipeline->FirstError());
        if (ended)
            part->ended.store(1, std::memory_order_release);
        return ended;
    };
    std::vector<std::shared_ptr<CThread>> threads;
    for (size_t i = 1; i < parts.size(); ++i) {
        threads.push_back(CThread::Create([runPart, pipeline = pipelines[i], part = parts[i]] {
            return runPart(pipeline, part) ? 1 : 0;
        }));
        threads.back()->Resume();
    }
    bool ended = runPart(pipelines[0], parts[0]);
    // Each part's own watchdog bounds its wait.
    for (const auto& thread : threads) {
        while (!thread->WaitFor(1000)) {
        }
        ended &= thread->ExitCode() == 1;
    }
    whole->Task().WriteJoinedParts(parts);
    return ended;
}

std::vector<uint8_t> JoinParts(const std::vector<std::shared_ptr<CSplitPart>>& parts,
                               bool reservoir) {
    std::vector<uint8_t> joined;
    std::vector<Mp3Frame> frames;
    for (const auto& part : parts) {
        // The first part keeps its reserved frame (the Info frame to be) and no pre-roll; the
        // others drop theirs with the pre-roll.
        const uint64_t from = part->first ? 0 : 1 + part->dropFrames;
        const uint64_t count = part->last ? UINT64_MAX : part->keepFrames + (part->first ? 1 : 0);
        if (!reservoir) {
            const std::vector<size_t> bounds =
                Mp3FrameBounds(part->bytes.data(), part->bytes.size());
            if (bounds.size() < from + 1 || (!part->last && bounds.size() < from + count + 1))
                return {};
            const size_t end = part->last ? bounds.back() : bounds[from + count];
            joined.insert(joined.end(),
                          part->bytes.begin() + static_cast<std::ptrdiff_t>(bounds[from]),
                          part->bytes.begin() + static_cast<std::ptrdiff_t>(end));
            continue;
        }
        // An encoder that borrows may have given out the start of a frame whose main data is
        // still to come; a part that was not flushed ends on it.
        auto own = SplitMp3Frames(part->bytes.data(),
                                  Mp3WholeFramesEnd(part->bytes.data(), part->bytes.size()));
        if (!own || own->size() < from || (!part->last && own->size() < from + count))
            return {};
        const size_t end = part->last ? own->size() : static_cast<size_t>(from + count);
        frames.insert(frames.end(),
                      std::make_move_iterator(own->begin() + static_cast<std::ptrdiff_t>(from)),
                      std::make_move_iterator(own->begin() + static_cast<std::ptrdiff_t>(end)));
    }
    if (!reservoir)
        return joined;
    auto packed = PackMp3FramesGrowing(std::move(frames));
    return packed ? std::move(*packed) : std::vector<uint8_t>{};
}
