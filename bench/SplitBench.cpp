// What encoding one long file in parts side by side buys: the same file on one pipeline and in
// as many parts as the machine has cores, alternately, in one run.
#include "bench/SplitBench.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/BenchCommon.h"
#include "bench/BenchPipeline.h"
#include "bench/PeerTools.h"
#include "engine/SplitEncode.h"
#include "tests/fixtures/TaskFixture.h"

namespace bench {
namespace {

// Returns -1 when stat fails, so a missing output shows up as -1 in the byte comparison.
long long FileBytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

struct SplitFigures {
    double wall = 0, cpu = 0;
    long long bytes = 0;
};

// Wall and processor medians are taken separately, so they may come from different rounds. The
// bytes are those of the last run, and runs is never empty because ROUNDS is at least 1.
SplitFigures Median(std::vector<SplitFigures> runs) {
    std::vector<double> walls, cpus;
    for (const SplitFigures& r : runs) {
        walls.push_back(r.wall);
        cpus.push_back(r.cpu);
    }
    return {bench::Median(walls), bench::Median(cpus), runs.back().bytes};
}

}  // namespace

void ReportSplit(const std::string& folder, const std::string& cdSource,
                 const fixtures::OggStream& cd, const std::string& datSource,
                 const fixtures::OggStream& dat) {
    // A missing or non-numeric value falls back to 7 or to 1, since atoi gives 0 for text that is
    // not a number.
    const char* rounds = std::getenv("QUILLON_BENCH_ROUNDS");
    const int ROUNDS = rounds ? std::max(1, std::atoi(rounds)) : 7;
    // At least two parts are used even when hardware_concurrency reports 0 or 1, so the split run
    // always differs from the whole one.
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    struct Job {
        const char* name;
        // These are references to the caller's strings and specs, which outlive every round.
        const std::string& source;
        const fixtures::OggStream& spec;
        uint32_t channels;
    };
    const Job jobs[] = {{"44100 Hz stereo", cdSource, cd, 2},
                        {"48000 Hz stereo to 44100 Hz mono", datSource, dat, 1}};
    std::printf(
        "\none file in %u parts side by side against one pipeline, %d rounds in turn "
        "(load average %.2f):\n",
        cores, ROUNDS, LoadAverage());
    for (const Job& job : jobs) {
        std::vector<SplitFigures> whole, split;
        std::vector<double> ratios;
        for (int round = 0; round < ROUNDS; ++round) {
            // Within each round the whole run comes before the split run, so a change in load
            // falls on both.
            for (const unsigned parts : {1u, cores}) {
                const std::string dest = folder + (parts == 1 ? "/whole.mp3" : "/split.mp3");
                // The previous output is removed, so FileBytes measures this run's file only.
                std::remove(dest.c_str());
                const PipelineTimes t = RunPipeline(
                    fixtures::MakeTask(job.source, job.spec, dest, 44100, job.channels), parts);
                (parts == 1 ? whole : split).push_back({t.wall, t.cpu, FileBytes(dest)});
            }
            // Alongside the ratio of the medians, each round's own ratio is kept, and its median
            // is printed as well.
            ratios.push_back(split.back().wall / whole.back().wall);
        }
        const SplitFigures w = Median(whole), s = Median(split);
        std::printf(
            "  %s:\n    wall %.2f s against %.2f s (medians), ratio %.3f; median of the "
            "rounds' ratios %.3f (target <= 0.75)\n",
            job.name, s.wall, w.wall, s.wall / w.wall, bench::Median(ratios));
        std::printf(
            "    processor %.2f s against %.2f s, ratio %.3f; one pipeline keeps %.2f "
            "cores busy, so %.3f is the best %u cores allow\n",
            s.cpu, w.cpu, s.cpu / w.cpu, w.cpu / w.wall, s.cpu / cores / w.wall, cores);
        std::printf("    bytes %lld against %lld (%.4f)\n", s.bytes, w.bytes,
                    static_cast<double>(s.bytes) / static_cast<double>(w.bytes));
    }
}

}  // namespace bench
