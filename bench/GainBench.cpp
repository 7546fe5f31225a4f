// What measuring the loudness for ReplayGain costs: the same file converted with and without
// it, alternately, in one run; the processor time of all three stages is compared.
#include "bench/GainBench.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "batch/ConversionState.h"
#include "bench/BenchCommon.h"
#include "bench/BenchPipeline.h"
#include "engine/ConversionTask.h"
#include "engine/ReplayGain.h"
#include "tests/fixtures/TaskFixture.h"

namespace bench {
namespace {

// One conversion as the batch runs it; the processor time of the process meanwhile (the
// benchmark runs nothing else).
double ConvertCpu(const std::string& source, const fixtures::OggStream& spec,
                  const std::string& dest, bool measure) {
    CConversionTask task = fixtures::MakeTask(source, spec, dest, spec.rate, 2);
    task.m_id3Version = 3;
    if (measure) {
        task.m_replayGain = REPLAYGAIN_TRACK;
        task.m_gain = std::make_shared<CGainFile>();
    }
    const double cpu = RunPipeline(task).cpu;
    if (measure && !task.m_gain->measured.load())
        std::fprintf(stderr, "the file was not measured\n");
    std::remove(dest.c_str());
    return cpu;
}

}  // namespace

void ReportGainCost(const std::string& source, const fixtures::OggStream& spec,
                    const std::string& dest, int rounds) {
    std::vector<double> off, on, costs;
    std::string each;
    for (int round = 0; round < rounds; ++round) {
        // Which goes first alternates, so whatever favours the first or the second of a pair
        // (caches, the clock's speed) weighs on both alike.
        const bool measureFirst = round % 2 == 1;
        if (measureFirst)
            on.push_back(ConvertCpu(source, spec, dest, true));
        off.push_back(ConvertCpu(source, spec, dest, false));
        if (!measureFirst)
            on.push_back(ConvertCpu(source, spec, dest, true));
        costs.push_back((on.back() / off.back() - 1) * 100);
        char cost[16];
        std::snprintf(cost, sizeof cost, " %+.1f", costs.back());
        each += cost;
    }
    const double plain = Median(off);
    const double measured = Median(on);
    std::printf("processor time, ReplayGain off (median of %d): %7.2f s\n", rounds, plain);
    std::printf(
        "processor time, ReplayGain on  (median of %d): %7.2f s  cost %+.1f %% "
        "(target < 3 %%)\n",
        rounds, measured, (measured / plain - 1) * 100);
    // Each pair ran in like conditions: the median of their costs shrugs off a round that
    // another process disturbed.
    std::printf("cost of each round, %%:%s\n", each.c_str());
    std::printf("median of the rounds' costs: %+.1f %%\n", Median(costs));
}

}  // namespace bench
