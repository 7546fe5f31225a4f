// One long file encoded in parts side by side, joined into one MP3 with one tag and one Info
// frame; the decoded result has the length of the single pipeline's to the sample.
#include "engine/SplitEncode.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "engine/ConversionTask.h"
#include "engine/EncoderChoice.h"
#include "engine/EncoderModule.h"
#include "engine/Mp3Repack.h"
#include "engine/Pipeline.h"
#include "platform/TextFormat.h"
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

// What the parts of one file said: a line is said once, whichever part says it (the encoder's
// notes, a gap in the overlap of two parts); errors wait for the parts to end, when the part
// whose failure ended the file is known.
struct CPartLog {
    std::mutex mutex;
    std::set<std::string> said;
    std::vector<std::vector<std::string>> errors;  // per part
};

// What a part's pipeline needs from the file's: the file's running state, its progress and
// its log. Held weakly by the part, so a stage that outlives the file reports into the void.
class CPartHost : public IPipelineHost {
public:
    CPartHost(std::shared_ptr<CPipeline> whole, size_t part, std::shared_ptr<CPartLog> log)
        : m_whole(std::move(whole)), m_part(part), m_log(std::move(log)) {}
    bool IsRunning() const override { return m_whole->IsRunning(); }
    bool IsPaused() const override { return m_whole->IsPaused(); }
    void PipelineLog(const CPipeline&, const std::string& line, int kind) override {
        {
            std::lock_guard lock(m_log->mutex);
            if (kind == LOG_ERROR) {
                m_log->errors[m_part].push_back(line);
                return;
            }
            if (!m_log->said.insert(line).second)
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
    void PipelineHeld(int delta) override { m_whole->StageHeld(delta); }

private:
    const std::shared_ptr<CPipeline> m_whole;
    const size_t m_part;
    const std::shared_ptr<CPartLog> m_log;
};

}  // namespace

bool RunParts(const std::shared_ptr<CPipeline>& whole,
              const std::vector<std::shared_ptr<CSplitPart>>& parts, unsigned places,
              uint32_t stallMs, const std::function<uint32_t()>& clock) {
    auto log = std::make_shared<CPartLog>();
    log->errors.resize(parts.size());
    std::vector<std::shared_ptr<CPartHost>> hosts;  // alive while the parts run, no longer
    std::vector<std::shared_ptr<CPipeline>> pipelines;
    for (const auto& part : parts) {
        CConversionTask task = whole->Task();
        task.m_part = part;
        auto host = std::make_shared<CPartHost>(whole, pipelines.size(), log);
        pipelines.push_back(CPipeline::Create(task, whole->Index(), host));
        hosts.push_back(std::move(host));
    }
    // A part that fails as one pipeline stops (an encoder or chain error, a stage that hangs)
    // stops the others at their next look. One whose source ended early only ends the file
    // there: the parts before it go on, as one pipeline goes on to encode what was decoded.
    auto stopping = std::make_shared<std::atomic<int>>(-1);
    auto runPart = [whole, stallMs, clock, stopping](const std::shared_ptr<CPipeline>& pipeline,
                                                     const std::shared_ptr<CSplitPart>& part,
                                                     int index) {
        const bool ended = pipeline->Run(stallMs, clock);
        const bool shortSource =
            pipeline->Task().m_sourceIncomplete.load(std::memory_order_acquire) != 0;
        part->full.store(
            ended && !pipeline->HasFailed() && part->complete.load(std::memory_order_acquire) ? 1
                                                                                              : 0,
            std::memory_order_release);
        if (ended)
            part->ended.store(1, std::memory_order_release);
        int none = -1;
        if ((!ended || (pipeline->HasFailed() && !shortSource)) &&
            stopping->compare_exchange_strong(none, index))
            whole->Fail(pipeline->FirstError());
        return ended;
    };
    whole->Log(Format("Encoded in %u parts side by side.", static_cast<unsigned>(parts.size())),
               LOG_INFO);
    // Each place takes the next part not yet begun: with as many parts as places (what the
    // file is planned with) every part runs at once; fewer places would take them in turn.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    auto runner = [runPart, pipelines, parts, next, whole] {
        bool ended = true;
        for (size_t i; (i = next->fetch_add(1)) < parts.size();)
            if (whole->IsRunning())
                ended &= runPart(pipelines[i], parts[i], static_cast<int>(i));
        return ended;
    };
    std::vector<std::shared_ptr<CThread>> threads;
    for (unsigned i = 1; i < std::min<size_t>(places, parts.size()); ++i) {
        threads.push_back(CThread::Create([runner] { return runner() ? 1 : 0; }));
        threads.back()->Resume();
    }
    bool ended = runner();
    // Each part's own watchdog bounds its wait.
    for (const auto& thread : threads) {
        while (!thread->WaitFor(1000)) {
        }
        ended &= thread->ExitCode() == 1;
    }
    // The errors of the part that stopped the others, else of the first part that failed: the
    // file's reason, as one pipeline would have met it.
    std::vector<std::string> errors;
    {
        std::lock_guard lock(log->mutex);
        const int stopper = stopping->load();
        if (stopper >= 0)
            errors = log->errors[static_cast<size_t>(stopper)];
        for (size_t i = 0; i < parts.size() && errors.empty(); ++i)
            if (pipelines[i]->HasFailed())
                errors = log->errors[i];
    }
    for (const std::string& line : errors)
        whole->Log(line, LOG_ERROR);
    for (const auto& pipeline : pipelines)
        if (pipeline->HasFailed())
            whole->Fail(errors.empty() ? pipeline->FirstError() : errors.front());
    whole->Task().WriteJoinedParts(parts);
    return ended;
}

namespace {

size_t WholeFrames(const std::vector<uint8_t>& bytes) {
    const std::vector<size_t> bounds =
        Mp3FrameBounds(bytes.data(), Mp3WholeFramesEnd(bytes.data(), bytes.size()));
    return bounds.empty() ? 0 : bounds.size() - 1;
}

// Frames a part made for the pre-roll, its reserved frame with them; none for the first part.
uint64_t FirstKept(const CSplitPart& part) {
    return part.first ? 0 : 1 + part.dropFrames;
}

}  // namespace

size_t FileEndsIn(const std::vector<std::shared_ptr<CSplitPart>>& parts) {
    size_t end = SIZE_MAX;
    for (size_t i = 0; i < parts.size(); ++i) {
        const CSplitPart& part = *parts[i];
        if (!part.ended.load(std::memory_order_acquire) || !part.flushed)
            break;
        // A part that made nothing past its pre-roll adds nothing: the one before ends the file,
        // all it made.
        if (WholeFrames(part.bytes) <= FirstKept(part))
            break;
        end = i;
        if (!part.full.load(std::memory_order_acquire))
            break;
    }
    return end;
}

std::vector<uint8_t> JoinParts(const std::vector<std::shared_ptr<CSplitPart>>& parts, size_t end,
                               bool reservoir) {
    std::vector<uint8_t> joined;
    std::vector<Mp3Frame> frames;
    for (size_t i = 0; i <= end && i < parts.size(); ++i) {
        const CSplitPart& part = *parts[i];
        // The first part keeps its reserved frame (the Info frame to be); the part that ends
        // the file keeps all it made to its flush, the others what they were cut for.
        const uint64_t from = FirstKept(part);
        const bool toEnd = i == end;
        const uint64_t count = part.keepFrames + (part.first ? 1 : 0);
        const size_t whole = Mp3WholeFramesEnd(part.bytes.data(), part.bytes.size());
        if (!reservoir) {
            const std::vector<size_t> bounds = Mp3FrameBounds(part.bytes.data(), whole);
            if (bounds.size() < from + 2 || (!toEnd && bounds.size() < from + count + 1))
                return {};
            const size_t stop = toEnd ? bounds.back() : bounds[from + count];
            joined.insert(joined.end(),
                          part.bytes.begin() + static_cast<std::ptrdiff_t>(bounds[from]),
                          part.bytes.begin() + static_cast<std::ptrdiff_t>(stop));
            continue;
        }
        // An encoder that borrows may have given out the start of a frame whose main data is
        // still to come; a part stopped before its flush ends on it.
        auto own = SplitMp3Frames(part.bytes.data(), whole);
        if (!own || own->size() <= from || (!toEnd && own->size() < from + count))
            return {};
        const size_t stop = toEnd ? own->size() : static_cast<size_t>(from + count);
        frames.insert(frames.end(),
                      std::make_move_iterator(own->begin() + static_cast<std::ptrdiff_t>(from)),
                      std::make_move_iterator(own->begin() + static_cast<std::ptrdiff_t>(stop)));
    }
    if (!reservoir)
        return joined;
    auto packed = PackMp3FramesGrowing(std::move(frames));
    return packed ? std::move(*packed) : std::vector<uint8_t>{};
}
