#pragma once

#include <cstdio>
#include <memory>

#include "batch/ConversionState.h"
#include "bench/BenchCommon.h"
#include "engine/ConversionTask.h"

namespace bench {

struct PipelineTimes {
    double wall = 0;  // seconds
    double cpu = 0;   // the whole process's processor seconds meanwhile
};

// One file through the pipeline as the batch worker runs it (in up to parts parts side by side),
// the window's messages drained as they come; a failure is printed, the figures are kept.
inline PipelineTimes RunPipeline(const CConversionTask& task, unsigned parts = 1) {
    CMessageQueue queue;
    auto state = std::make_shared<CConversionState>();
    state->m_window = CWindowPort::Create(queue, [](Message&) -> intptr_t { return 1; });
    state->m_batchSamplesTotal = task.m_totalSamples;
    state->m_running = 1;
    auto pipeline = CPipeline::Create(task, 0, state);
    pipeline->SetSplitParts(parts);
    const auto start = Clock::now();
    const double cpu = CpuSeconds(OwnUsage());
    auto worker = CThread::Create([pipeline] {
        pipeline->Run(600000);
        return 0;
    });
    worker->Resume();
    while (!worker->WaitFor(5))
        queue.ProcessAll();
    const PipelineTimes run{Seconds(start), CpuSeconds(OwnUsage()) - cpu};
    if (pipeline->HasFailed())
        std::fprintf(stderr, "the pipeline reported an error\n");
    return run;
}

}  // namespace bench
