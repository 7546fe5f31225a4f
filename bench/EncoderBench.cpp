#include "bench/EncoderBench.h"

#include <cstdio>
#include <memory>

#include "batch/ConversionState.h"
#include "bench/BenchCommon.h"
#include "engine/ConversionTask.h"
#include "engine/EncoderChoice.h"
#include "engine/Engine.h"
#include "tests/fixtures/TaskFixture.h"

namespace bench {
namespace {

// One file through the pipeline as the batch worker runs it; the wall time.
double Convert(const CConversionTask& task) {
    CMessageQueue queue;
    auto state = std::make_shared<CConversionState>();
    state->m_window = CWindowPort::Create(queue, [](Message&) -> intptr_t { return 1; });
    state->m_batchSamplesTotal = task.m_totalSamples;
    state->m_running = 1;
    auto pipeline = CPipeline::Create(task, 0, state);
    const auto start = Clock::now();
    auto worker = CThread::Create([pipeline] {
        pipeline->Run(600000);
        return 0;
    });
    worker->Resume();
    while (!worker->WaitFor(5))
        queue.ProcessAll();
    const double elapsed = Seconds(start);
    if (pipeline->HasFailed())
        std::fprintf(stderr, "the pipeline reported an error\n");
    return elapsed;
}

}  // namespace

void EncoderSettingsBench(const std::string& source, const fixtures::OggStream& spec,
                          const std::string& folder, double speechBand, double alone) {
    struct Case {
        const char* label;
        int mode, vbrQuality, quality, fullBand;
    };
    const Case cases[] = {
        {"speech band, quality 5 (standard)      ", BITRATE_CONSTANT, 2, 5, 0},
        {"speech band, quality 2 (best)          ", BITRATE_CONSTANT, 2, 2, 0},
        {"full band, direct path, quality 9      ", BITRATE_CONSTANT, 2, 9, 1},
        {"full band, direct path, VBR V2, q 9    ", BITRATE_VARIABLE, 2, 9, 1},
        {"full band, direct path, ABR 128, q 9   ", BITRATE_AVERAGE, 2, 9, 1},
    };
    std::printf("pipeline, speech band, quality 9 (fast) : %7.2f s  ratio %.3f\n", speechBand,
                speechBand / alone);
    double direct = 0;
    for (const Case& c : cases) {
        CConversionTask task =
            fixtures::MakeTask(source, spec, folder + "/settings.mp3", spec.rate, spec.channels);
        task.m_bitrateMode = c.mode;
        task.m_vbrQuality = c.vbrQuality;
        task.m_lameQuality = c.quality;
        task.m_fullBand = c.fullBand;
        task.m_needsProcessing = c.fullBand ? 0 : 1;
        const double seconds = Convert(task);
        if (c.fullBand && c.mode == BITRATE_CONSTANT)
            direct = seconds;
        std::printf("pipeline, %s: %7.2f s  ratio %.3f\n", c.label, seconds, seconds / alone);
    }
    std::printf("full band direct against speech band, quality 9: %.3f (target <= 1.00)\n",
                direct / speechBand);
}

}  // namespace bench
