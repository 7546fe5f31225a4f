#include "batch/BatchEnd.h"

#include "batch/ConversionState.h"
#include "engine/OutputGuard.h"
#include "platform/Tick.h"

namespace {

constexpr unsigned SHORT_WAIT_MS = 20;

}  // namespace

bool SettleBatchThreads(const std::vector<std::shared_ptr<CConversionState>>& batches,
                        uint32_t boundMs, const std::function<void()>& pump) {
    const uint32_t start = GetTickCount();
    const auto waitFor = [&](const std::shared_ptr<CThread>& thread) {
        while (thread && !thread->HasEnded() && GetTickCount() - start < boundMs) {
            if (pump)
                pump();
            else
                thread->WaitFor(SHORT_WAIT_MS);
        }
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
    if (!allEnded)
        TruncateGuardedOutputs();
    return allEnded;
}
