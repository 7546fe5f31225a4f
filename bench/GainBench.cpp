// What measuring the loudness for ReplayGain costs: the same file converted with and without
// it, alternately, in one run; the processor time of all three stages is compared. Then the
// part of it that decodes the MP3 frames for the meter, timed on its own.
#include "bench/GainBench.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "batch/ConversionState.h"
#include "bench/BenchCommon.h"
#include "bench/BenchPipeline.h"
#include "engine/ConversionTask.h"
#include "engine/Mp3Meter.h"
#include "engine/ReplayGain.h"
#include "tests/fixtures/TaskFixture.h"

namespace bench {
namespace {

// One conversion as the batch runs it; the processor time of the process meanwhile (the
// benchmark runs nothing else).
double ConvertCpu(const std::string& source, const fixtures::OggStream& spec,
                  const std::string& dest, bool measure, bool keep = false) {
    CConversionTask task = fixtures::MakeTask(source, spec, dest, spec.rate, 2);
    task.m_id3Version = 3;
    if (measure) {
        task.m_replayGain = REPLAYGAIN_TRACK;
        task.m_gain = std::make_shared<CGainFile>();
    }
    const double cpu = RunPipeline(task).cpu;
    if (measure && !task.m_gain->measured.load())
        std::fprintf(stderr, "the file was not measured\n");
    if (!keep)
        std::remove(dest.c_str());
    return cpu;
}

// The processor time of decoding the MP3's frames into a meter as the encode stage does, in
// the pieces the encoder hands out (a few frames each).
double DecodeCpu(const std::string& mp3, uint32_t rate, uint32_t channels, uint64_t frames) {
    std::ifstream in(mp3, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    size_t at = 0;
    if (bytes.size() > 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
        at = 10 +
             (size_t{bytes[6]} << 21 | size_t{bytes[7]} << 14 | size_t{bytes[8]} << 7 | bytes[9]);
    CLoudnessMeter meter;
    CMp3Meter decoded;
    const double cpu = CpuSeconds(OwnUsage());
    meter.Start(rate, channels);
    decoded.Start(rate, channels, [&](const float* s, size_t n) { meter.Add(s, n); });
    for (constexpr size_t PIECE = 4 * 418; at < bytes.size(); at += PIECE)
        decoded.Feed(bytes.data() + at, std::min(PIECE, bytes.size() - at), frames);
    const double used = CpuSeconds(OwnUsage()) - cpu;
    if (!decoded.Good() || !meter.Loudness())
        std::fprintf(stderr, "the MP3 did not decode\n");
    return used;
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

    ConvertCpu(source, spec, dest, false, true);
    std::vector<double> decoding;
    for (int round = 0; round < 3; ++round)
        decoding.push_back(DecodeCpu(dest, spec.rate, spec.channels, spec.frames));
    std::remove(dest.c_str());
    std::printf(
        "of it, decoding the MP3 into the meter (median of 3): %.2f s, %.1f %% of the "
        "conversion without measuring\n",
        Median(decoding), Median(decoding) / plain * 100);
}

}  // namespace bench
