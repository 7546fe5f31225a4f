/*
 * Brings batches to rest before the process ends and lists the MP3 outputs a batch left partial.
 * SettleBatchThreads measures one deadline from its first tick and spends it across every batch's
 * worker and stage threads in turn, so a thread reached late gets only what earlier waits left.
 * PartialOutputs merges outputs already reported with those of pipelines still writing, each list
 * read under its own mutex, and returns them in task order.
 */
#include "batch/BatchEnd.h"

#include <algorithm>

#include "batch/ConversionState.h"
#include "engine/OutputGuard.h"
#include "platform/Tick.h"

namespace {

// One sleep slice when no pump is given; the end flag and the bound are checked again between
// slices.
constexpr unsigned SHORT_WAIT_MS = 20;

}  // namespace

bool SettleBatchThreads(const std::vector<std::shared_ptr<CConversionState>>& batches,
                        uint32_t boundMs, const std::function<void()>& pump) {
    const uint32_t start = GetTickCount();
    const auto waitFor = [&](const std::shared_ptr<CThread>& thread) {
        // Unsigned subtraction keeps elapsed time right across a tick wrap: start 4294967290 and
        // now 10 give 16 ms.
        while (thread && !thread->HasEnded() && GetTickCount() - start < boundMs) {
            if (pump)
                pump();
            else
                thread->WaitFor(SHORT_WAIT_MS);
        }
        // A null thread counts as ended; one still running past the bound yields false.
        return !thread || thread->HasEnded();
    };
    bool allEnded = true;
    for (const auto& batch : batches) {
        if (!batch)
            continue;
        // The worker returns once every file's threads have ended or been given up on.
        allEnded = waitFor(batch->m_workerThread.Get()) && allEnded;
        for (const auto& thread : batch->RunningStageThreads())
            allEnded = waitFor(thread) && allEnded;
    }
    // Truncation runs only when some thread outlived the bound.
    if (!allEnded)
        TruncateGuardedOutputs();
    return allEnded;
}

std::vector<CPartialOutput> CConversionState::PartialOutputs() {
    std::vector<std::pair<int, CPartialOutput>> found;
    {
        std::lock_guard lock(m_partialMutex);
        // Copied under its own lock, so the two mutexes are never held together.
        found = m_partialOutputs;
    }
    {
        std::lock_guard lock(m_blockMutex);
        for (const auto& weak : m_pipelines) {
            const auto pipeline = weak.lock();
            // Skips pipelines already gone, settled, or whose destination file has not been
            // created.
            if (!pipeline || pipeline->OutputSettled() ||
                !pipeline->Task().m_destCreated.load(std::memory_order_acquire))
                continue;
            const CConversionTask& task = pipeline->Task();
            // Rate times channels: 44100 Hz stereo gives 88200, so 441000 samples done is 5
            // seconds.
            const double perSecond = static_cast<double>(task.m_destRate) * task.m_destChannels;
            // Settled meanwhile and reported: the report above names it already.
            if (std::any_of(found.begin(), found.end(),
                            [&](const auto& entry) { return entry.first == pipeline->Index(); }))
                continue;
            found.emplace_back(
                pipeline->Index(),
                CPartialOutput{task.m_destPath,
                               static_cast<double>(pipeline->SamplesDone()) / perSecond,
                               static_cast<double>(task.m_totalSamples) / perSecond, true});
        }
    }
    // Stable, so entries with equal index keep the order they were gathered in.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CPartialOutput> outputs;
    for (auto& entry : found)
        outputs.push_back(std::move(entry.second));
    return outputs;
}
