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
    const uint64_t to = last ? UINT64_MAX : from + keepFrames * frameSamples;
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
    const uint64_t frameSamples = Mp3FrameSamples(task.m_destRate);
    const auto fallback = std::make_shared<CSplitFallback>();
    for (size_t i = 0; i < plan.size(); ++i) {
        auto part = std::make_shared<CSplitPart>();
        part->span = plan[i];
        part->frameSamples = frameSamples;
        part->fallback = fallback;
        part->first = i == 0;
        part->last = i + 1 == plan.size();
        part->dropFrames = (plan[i].outFirst - plan[i].outStart) / frameSamples;
        if (!part->last) {
            part->keepFrames = (plan[i].outEnd - plan[i].outFirst) / frameSamples;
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
// notes, a gap in the overlap of two parts). Lines wait for the parts to end: errors until the
// part whose failure ended the file is known, the others until the file is known to be joined
// (a file encoded on one pipeline after all says them again itself).
struct CPartLog {
    std::mutex mutex;
    std::set<std::string> said;
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> errors;  // per part
};

// What a part's pipeline needs from the file's: the file's running state, its progress and
// its log. Held weakly by the part, so a stage that outlives the file reports into the void.
class CPartHost : public IPipelineHost {
public:
    CPartHost(std::shared_ptr<CPipeline> whole, size_t part, std::shared_ptr<CPartLog> log,
              std::shared_ptr<CSplitFallback> fallback)
        : m_whole(std::move(whole)),
          m_part(part),
          m_log(std::move(log)),
          m_fallback(std::move(fallback)) {}
    // A file that is to run whole stops its parts.
    bool IsRunning() const override {
        return m_whole->IsRunning() && !m_fallback->asked.load(std::memory_order_acquire);
    }
    bool IsPaused() const override { return m_whole->IsPaused(); }
    void PipelineLog(const CPipeline&, const std::string& line, int kind) override {
        std::lock_guard lock(m_log->mutex);
        if (kind == LOG_ERROR)
            m_log->errors[m_part].push_back(line);
        else if (m_log->said.insert(line).second)
            m_log->lines.push_back(line);
    }
    void PipelineAdvanced(uint64_t samples, double) override { m_whole->Advance(samples); }
    void PipelineWithdrawn(uint64_t, double) override {}  // a part never takes back
    // Every part moves the file's one bar: the parts end at different times.
    void PipelineProgress(const CPipeline&, bool send) override { m_whole->ReportProgress(send); }
    void PipelineAbandonedEnded(const CPipeline&) override {}
    void PipelineHeld(int delta) override { m_whole->StageHeld(delta); }

private:
    const std::shared_ptr<CPipeline> m_whole;
    const size_t m_part;
    const std::shared_ptr<CPartLog> m_log;
    const std::shared_ptr<CSplitFallback> m_fallback;
};

// The parts' streams that wait with their tags are ended without a file.
void DiscardParts(const std::vector<std::shared_ptr<CSplitPart>>& parts) {
    CEncoderModule lame;
    if (LoadEncoderModule(lame) != EncoderLoadResult::Loaded || !lame.beWriteInfoTag)
        return;
    for (const auto& part : parts)
        if (part->ended.load(std::memory_order_acquire) && part->flushed)
            lame.beWriteInfoTag(part->stream, "");
}

}  // namespace

bool RunParts(const std::shared_ptr<CPipeline>& whole,
              const std::vector<std::shared_ptr<CSplitPart>>& parts, unsigned places,
              uint32_t stallMs, const std::function<uint32_t()>& clock, bool* runWhole) {
    *runWhole = false;
    auto log = std::make_shared<CPartLog>();
    log->errors.resize(parts.size());
    const std::shared_ptr<CSplitFallback> fallback = parts.front()->fallback;
    std::vector<std::shared_ptr<CPartHost>> hosts;  // alive while the parts run, no longer
    std::vector<std::shared_ptr<CPipeline>> pipelines;
    for (const auto& part : parts) {
        CConversionTask task = whole->Task();
        task.m_part = part;
        auto host = std::make_shared<CPartHost>(whole, pipelines.size(), log, fallback);
        pipelines.push_back(CPipeline::Create(task, whole->Index(), host));
        hosts.push_back(std::move(host));
    }
    // A part that fails as one pipeline stops (an encoder or chain error, a stage that hangs)
    // stops the others at their next look. One whose source ended early only ends the file
    // there: the parts before it go on, as one pipeline goes on to encode what was decoded.
    auto stopping = std::make_shared<std::atomic<int>>(-1);
    auto runPart = [whole, stallMs, clock, stopping, fallback](
                       const std::shared_ptr<CPipeline>& pipeline,
                       const std::shared_ptr<CSplitPart>& part, int index) {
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
            !fallback->asked.load(std::memory_order_acquire) &&
            stopping->compare_exchange_strong(none, index))
            whole->Fail(pipeline->FirstError());
        return ended;
    };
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
    // The source could not be cut as planned: nothing the parts made is used. A cancel or a
    // failure meanwhile ends the file as the parts left it instead.
    if (ended && fallback->asked.load(std::memory_order_acquire) && whole->IsRunning()) {
        DiscardParts(parts);
        {
            std::lock_guard lock(fallback->mutex);
            whole->Log(fallback->line, LOG_INFO);
        }
        *runWhole = true;
        return true;
    }
    whole->Log(Format("Encoded in %u parts side by side.", static_cast<unsigned>(parts.size())),
               LOG_INFO);
    std::vector<std::string> lines;
    {
        std::lock_guard lock(log->mutex);
        lines.swap(log->lines);
    }
    for (const std::string& line : lines)
        whole->Log(line, LOG_INFO);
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
        uint64_t from = FirstKept(part);
        const bool toEnd = i == end;
        uint64_t count = part.keepFrames + (part.first ? 1 : 0);
        const size_t whole = Mp3WholeFramesEnd(part.bytes.data(), part.bytes.size());
        if (reservoir && part.first) {
            // The reserved frame goes as it is and is no reservoir: the Info frame overwrites
            // its slot, and a decoder that skips it must find no back-step into it.
            const std::vector<size_t> bounds = Mp3FrameBounds(part.bytes.data(), whole);
            if (bounds.size() < 2)
                return {};
            joined.assign(part.bytes.begin(),
                          part.bytes.begin() + static_cast<std::ptrdiff_t>(bounds[1]));
            from = 1;
            count -= 1;
        }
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
        // The first part may end the file with its reserved frame alone (a cancel at once).
        if (!own || own->size() < from || (own->size() == from && !part.first) ||
            (!toEnd && own->size() < from + count))
            return {};
        const size_t stop = toEnd ? own->size() : static_cast<size_t>(from + count);
        frames.insert(frames.end(),
                      std::make_move_iterator(own->begin() + static_cast<std::ptrdiff_t>(from)),
                      std::make_move_iterator(own->begin() + static_cast<std::ptrdiff_t>(stop)));
    }
    if (!reservoir)
        return joined;
    auto packed = PackMp3FramesGrowing(std::move(frames));
    if (!packed)
        return {};
    joined.insert(joined.end(), packed->begin(), packed->end());
    return joined;
}
