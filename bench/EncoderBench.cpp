/*
 * Times the pipeline on one source under each of nine encoder settings against the encoder alone,
 * over three rounds. Each round runs the reference first and then every case in list order, each
 * on a new task from the fixture with its mode, quality, band and path overridden. Wall and
 * processor time are both kept, and each ratio is to that same round's reference. Medians over the
 * rounds are printed, then two comparisons between cases, taken round by round.
 */
#include "bench/EncoderBench.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "batch/ConversionState.h"
#include "bench/BenchCommon.h"
#include "bench/BenchPipeline.h"
#include "engine/ConversionTask.h"
#include "engine/EncoderChoice.h"
#include "engine/Engine.h"
#include "tests/fixtures/TaskFixture.h"

namespace bench {
namespace {

// With an odd count, Median picks the middle value rather than averaging two, so one disturbed
// round cannot shift the result.
constexpr int ROUNDS = 3;

// Wall and processor time of one run; processor time (every thread of the process) is what
// a loaded machine disturbs least.
struct Times {
    double wall = 0, cpu = 0;
};

// work returns its own wall time; the processor time is read around it and covers every thread of
// the process, the pipeline's stages included.
template <typename Work>
Times Measure(Work work) {
    const double cpu = CpuSeconds(OwnUsage());
    Times t;
    t.wall = work();
    t.cpu = CpuSeconds(OwnUsage()) - cpu;
    return t;
}

// One file through the pipeline as the batch worker runs it; the wall time.
double Convert(const CConversionTask& task) {
    return RunPipeline(task).wall;
}

struct Case {
    const char* label;
    // mode takes the BITRATE_ constants; direct set to 1 clears m_needsProcessing, so the stage
    // that processes samples is skipped.
    int mode, quality, fullBand, direct;
    std::vector<double> seconds, ratios, cpuSeconds, cpuRatios;
};

}  // namespace

void EncoderSettingsBench(const std::string& source, const fixtures::OggStream& spec,
                          const std::string& folder, const std::function<double()>& alone) {
    std::vector<Case> cases = {
        {"speech band, quality 9 (fast)          ", BITRATE_CONSTANT, 9, 0, 0, {}, {}, {}, {}},
        {"speech band, quality 5 (standard)      ", BITRATE_CONSTANT, 5, 0, 0, {}, {}, {}, {}},
        {"speech band, quality 2 (best)          ", BITRATE_CONSTANT, 2, 0, 0, {}, {}, {}, {}},
        {"full band, direct path, quality 9      ", BITRATE_CONSTANT, 9, 1, 1, {}, {}, {}, {}},
        {"full band, processing stage, quality 9 ", BITRATE_CONSTANT, 9, 1, 0, {}, {}, {}, {}},
        {"full band, direct path, quality 5      ", BITRATE_CONSTANT, 5, 1, 1, {}, {}, {}, {}},
        {"full band, direct path, quality 2      ", BITRATE_CONSTANT, 2, 1, 1, {}, {}, {}, {}},
        {"full band, direct path, VBR V2, q 9    ", BITRATE_VARIABLE, 9, 1, 1, {}, {}, {}, {}},
        {"full band, direct path, ABR 128, q 9   ", BITRATE_AVERAGE, 9, 1, 1, {}, {}, {}, {}},
    };
    std::vector<double> alones, cpuAlones;
    std::printf("Encoder settings, %d rounds in turn...\n", ROUNDS);
    for (int round = 0; round < ROUNDS; ++round) {
        // The reference runs in every round, just before the cases, so each ratio sets a case
        // against the load of that moment.
        const Times reference = Measure(alone);
        alones.push_back(reference.wall);
        cpuAlones.push_back(reference.cpu);
        for (Case& c : cases) {
            // A new task for each case, so no override from the case before carries over; every
            // case overwrites the same settings.mp3.
            CConversionTask task = fixtures::MakeTask(source, spec, folder + "/settings.mp3",
                                                      spec.rate, spec.channels);
            task.m_bitrateMode = c.mode;
            task.m_lameQuality = c.quality;
            task.m_fullBand = c.fullBand;
            task.m_needsProcessing = c.direct ? 0 : 1;
            const Times t = Measure([&] { return Convert(task); });
            c.seconds.push_back(t.wall);
            c.ratios.push_back(t.wall / reference.wall);
            c.cpuSeconds.push_back(t.cpu);
            c.cpuRatios.push_back(t.cpu / reference.cpu);
        }
    }
    std::printf("                                                  wall            processor\n");
    std::printf("encoder alone, 128 kbit/s, quality 9            : %6.2f s         %6.2f s\n",
                Median(alones), Median(cpuAlones));
    for (const Case& c : cases)
        std::printf("pipeline, %s: %6.2f s %6.3f  %6.2f s %6.3f\n", c.label, Median(c.seconds),
                    Median(c.ratios), Median(c.cpuSeconds), Median(c.cpuRatios));
    // Per round, so that the load of the moment counts on both sides.
    auto against = [&](size_t a, size_t b, bool cpu) {
        std::vector<double> r;
        for (int round = 0; round < ROUNDS; ++round)
            r.push_back(cpu ? cases[a].cpuSeconds[round] / cases[b].cpuSeconds[round]
                            : cases[a].seconds[round] / cases[b].seconds[round]);
        return Median(r);
    };
    std::printf(
        "full band direct against speech band, quality 9 :          %6.3f           %6.3f\n",
        against(3, 0, false), against(3, 0, true));
    std::printf(
        "full band direct against full band processed    :          %6.3f           %6.3f\n",
        against(3, 4, false), against(3, 4, true));
}

}  // namespace bench
