#include "engine/Pipeline.h"

#include <unistd.h>

#include <algorithm>

#include "engine/OutputGuard.h"
#include "engine/SplitEncode.h"
#include "platform/Tick.h"

namespace {

// The watchdog looks at the stages this often.
constexpr unsigned WATCH_SLICE_MS = 100;
// One look never counts for more than this. A longer gap between two looks means the watchdog
// itself did not run: the process was stopped (Ctrl-Z, SIGSTOP) or the machine suspended or
// starved, and the stages stood still with it, through no fault of theirs.
constexpr uint32_t MAX_SLICE_CREDIT_MS = 250;
// How long a stage that was given up on may take to see that it must stop.
constexpr unsigned ABANDON_GRACE_MS = 1000;

}  // namespace

std::shared_ptr<CPipeline> CPipeline::Create(const CConversionTask& task, int index,
                                             std::weak_ptr<IPipelineHost> host) {
    return std::shared_ptr<CPipeline>(new CPipeline(task, index, std::move(host)));
}

CPipeline::CPipeline(const CConversionTask& task, int index, std::weak_ptr<IPipelineHost> host)
    : m_task(task), m_index(index), m_host(std::move(host)) {
    m_task.m_pipeline = this;
    m_task.m_encoderRing = nullptr;
    m_task.m_decodeBuffer = nullptr;
}

CPipeline::~CPipeline() {
    ReleaseOutput(m_outputGuard.exchange(-1));
    const int fd = m_outputFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

bool CPipeline::IsRunning() const {
    if (HasFailed())
        return false;
    auto host = m_host.lock();
    return host && host->IsRunning();
}

bool CPipeline::IsPaused() const {
    auto host = m_host.lock();
    return host && host->IsPaused();
}

std::string CPipeline::FirstError() const {
    std::lock_guard lock(m_errorMutex);
    return m_firstError;
}

void CPipeline::Abandon() {
    m_abandoned.store(1, std::memory_order_release);
    m_failed.store(1, std::memory_order_release);
    m_decodeRing.Wake();
    m_processedRing.Wake();
}

bool CPipeline::StagesEnded() const {
    for (const CThreadRef* ref : {&m_processThread, &m_encodeThread})
        if (const auto thread = ref->Get(); thread && !thread->HasEnded())
            return false;
    return true;
}

void CPipeline::AbandonedStageEnded() {
    m_outputSettled.store(1, std::memory_order_seq_cst);
    if (auto host = m_host.lock())
        host->PipelineAbandonedEnded(*this);
}

bool CPipeline::OutputSettled() const {
    if (m_outputSettled.load(std::memory_order_seq_cst))
        return true;
    const auto thread = m_encodeThread.Get();
    return !thread || thread->HasEnded();
}

void CPipeline::Log(const std::string& line, int kind) {
    // A stage given up on is past its file's block in the log; what it says now is noise.
    if (IsAbandoned())
        return;
    if (auto host = m_host.lock())
        host->PipelineLog(*this, line, kind);
}

void CPipeline::RecordError(const std::string& line) {
    {
        std::lock_guard lock(m_errorMutex);
        if (m_firstError.empty())
            m_firstError = line;
    }
    Log(line, LOG_ERROR);
}

void CPipeline::Fail(const std::string& reason) {
    {
        std::lock_guard lock(m_errorMutex);
        if (m_firstError.empty())
            m_firstError = reason;
    }
    m_failed.store(1, std::memory_order_release);
    m_decodeRing.Wake();
    m_processedRing.Wake();
}

void CPipeline::ReportError(const std::string& line) {
    RecordError(line);
    m_failed.store(1, std::memory_order_release);
    // Stages waiting on a ring look at the flags again at once.
    m_decodeRing.Wake();
    m_processedRing.Wake();
}

void CPipeline::Advance(uint64_t n) {
    if (IsAbandoned())
        return;
    const uint64_t before = m_samplesDone.fetch_add(n, std::memory_order_acq_rel);
    // Seconds follow from the 64-bit counter, so the batch's sum telescopes instead of
    // drifting as a sum of rounded chunks would over hours.
    const long double perSecond =
        static_cast<long double>(m_task.m_destChannels) * m_task.m_destRate;
    if (auto host = m_host.lock())
        host->PipelineAdvanced(
            n, perSecond > 0
                   ? static_cast<double>(static_cast<long double>(before + n) / perSecond -
                                         static_cast<long double>(before) / perSecond)
                   : 0.0);
}

void CPipeline::SettleSamplesDone(uint64_t samples) {
    const uint64_t before = m_samplesDone.exchange(samples, std::memory_order_acq_rel);
    if (IsAbandoned() || before == samples)
        return;
    const long double perSecond =
        static_cast<long double>(m_task.m_destChannels) * m_task.m_destRate;
    // The same telescoping seconds as Advance's, so the batch's sum comes back exactly.
    const auto seconds = [&](uint64_t n) {
        return perSecond > 0 ? static_cast<long double>(n) / perSecond : 0.0L;
    };
    auto host = m_host.lock();
    if (!host)
        return;
    if (samples > before)
        host->PipelineAdvanced(samples - before,
                               static_cast<double>(seconds(samples) - seconds(before)));
    else
        host->PipelineWithdrawn(before - samples,
                                static_cast<double>(seconds(before) - seconds(samples)));
}

float CPipeline::Percent() const {
    const uint64_t done = SamplesDone();
    const uint64_t total = m_task.m_totalSamples;
    if (total == 0)
        return done ? 100.0f : 0.0f;
    return static_cast<float>(static_cast<long double>(done) * 100 / total);
}

void CPipeline::ReportProgress(bool send) {
    if (IsAbandoned())
        return;
    if (auto host = m_host.lock())
        host->PipelineProgress(*this, send);
}

void CPipeline::StageHeld(int delta) {
    if (auto host = m_host.lock())
        host->PipelineHeld(delta);
}

int CPipeline::TakeOutputFile(int* guard) {
    *guard = m_outputGuard.exchange(-1);
    return m_outputFd.exchange(-1);
}

void CPipeline::SetOutputFile(int fd) {
    ReleaseOutput(m_outputGuard.exchange(-1));
    const int old = m_outputFd.exchange(fd);
    if (old >= 0)
        ::close(old);
}

void CPipeline::GuardOutputFile() {
    const int fd = m_outputFd.load();
    if (fd >= 0 && m_outputGuard.load() < 0)
        m_outputGuard.store(GuardOutput(fd, 0, m_task.m_destPath.c_str()));
}

// A paused batch, or a stage still producing output, is not stalled: the limit counts only time
// without progress while the stage could progress, so a long pause, a stopped process or a
// stage waiting on a lock, a box or the disk (CStageWaits) never cuts a file short.
bool CPipeline::WaitForStage(const std::shared_ptr<CThread>& thread, uint32_t stallMs,
                             const WatchClock& clock) {
    if (!thread)
        return true;
    uint64_t lastDone = SamplesDone();
    uint32_t last = clock();
    uint32_t stalled = 0;
    while (!thread->WaitFor(WATCH_SLICE_MS)) {
        const uint32_t now = clock();
        const uint32_t slice = now - last;
        last = now;
        const uint64_t done = SamplesDone();
        auto host = m_host.lock();
        const bool paused = host && host->IsPaused() && host->IsRunning();
        const bool waiting = m_stageWaits.load(std::memory_order_acquire) > 0;
        if (done != lastDone || paused || waiting) {
            lastDone = done;
            stalled = 0;
        } else {
            stalled += std::min(slice, MAX_SLICE_CREDIT_MS);
            if (stalled >= stallMs)
                return false;
        }
    }
    return true;
}

bool CPipeline::Run(uint32_t stallMs, const WatchClock& clock) {
    const WatchClock tick = clock ? clock : WatchClock(GetTickCount);
    m_startTick.store(GetTickCount(), std::memory_order_release);
    const bool ended =
        m_splitParts > 1 && !m_task.m_part ? RunSplit(stallMs, tick) : RunStages(stallMs, tick);
    // The output name was reserved, but no encode stage took the file: give the name back.
    int guard = -1;
    if (const int fd = TakeOutputFile(&guard); fd >= 0) {
        ReleaseOutput(guard);
        ::close(fd);
        ::unlink(m_task.m_destPath.c_str());
    }
    return ended;
}

bool CPipeline::RunSplit(uint32_t stallMs, const WatchClock& clock) {
    // One part per place: more, smaller parts taken in turn were slower in bench_split (each
    // part pays its own start and pre-roll, and the places wait on each other less than that).
    const auto parts = PlanParts(m_task, m_splitParts);
    if (parts.empty())
        return RunStages(stallMs, clock);
    // The file is written when the parts are joined; until then it is guarded like one
    // pipeline's, so an interrupt leaves no empty MP3.
    GuardOutputFile();
    bool runWhole = false;
    const bool ended = RunParts(shared_from_this(), parts, m_splitParts, stallMs, clock, &runWhole);
    if (!runWhole)
        return ended;
    // What the parts counted is not in the file: one pipeline counts it again.
    SettleSamplesDone(0);
    return RunStages(stallMs, clock);
}

bool CPipeline::RunStages(uint32_t stallMs, const WatchClock& tick) {
    // A source that ended early still has its decoded part encoded: the file fails only once
    // the stages have ended.
    const bool decoded = m_task.StartPipeline() != 0;
    if (!decoded && !m_task.m_sourceIncomplete.load(std::memory_order_acquire))
        m_failed.store(1, std::memory_order_release);
    bool ended = true;
    if (m_task.m_needsProcessing)
        ended = WaitForStage(m_processThread.Get(), stallMs, tick);
    if (ended)
        ended = WaitForStage(m_encodeThread.Get(), stallMs, tick);
    if (!ended) {
        // Told to stop; a stage that sees it soon ends here, one stuck in a call ends later
        // and settles its file itself.
        Abandon();
        const uint32_t start = GetTickCount();
        for (const CThreadRef* ref : {&m_processThread, &m_encodeThread}) {
            const uint32_t spent = GetTickCount() - start;
            if (const auto thread = ref->Get(); thread && spent < ABANDON_GRACE_MS)
                thread->WaitFor(ABANDON_GRACE_MS - spent);
        }
    }
    if (m_task.m_sourceIncomplete.load(std::memory_order_acquire))
        m_failed.store(1, std::memory_order_release);
    return ended;
}
