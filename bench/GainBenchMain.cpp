// The loudness meter on its own (against libebur128 on the same samples, and on silence after
// a tone, where a filter left to decay into subnormal numbers slows down), then what measuring
// costs a whole conversion, as bench_convert reports it.
#include <ebur128.h>
#include <stdlib.h>

#include <algorithm>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchCommon.h"
#include "bench/GainBench.h"
#include "engine/Engine.h"
#include "engine/ReplayGain.h"
#include "tests/fixtures/Signal.h"
#include "tests/fixtures/TempDir.h"

namespace {

constexpr uint32_t RATE = 44100;
constexpr size_t CHUNK = 1152;  // frames per call, as the encode stage hands them over

// The processor time of feeding one minute of samples `minutes` times, in encoder-sized calls.
double FeedCpu(const std::vector<int32_t>& minute, int minutes,
               const std::function<void(const int32_t*, size_t)>& add) {
    const double cpu = bench::CpuSeconds(bench::OwnUsage());
    const size_t frames = minute.size() / 2;
    for (int m = 0; m < minutes; ++m)
        for (size_t at = 0; at < frames; at += CHUNK)
            add(minute.data() + at * 2, std::min(CHUNK, frames - at));
    return bench::CpuSeconds(bench::OwnUsage()) - cpu;
}

double LoadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

// With --meter-only, only the meter's part; with --rounds N, N rounds of conversions.
int main(int argc, char** argv) {
    const std::string option = argc > 1 ? argv[1] : "";
    const int rounds = option == "--rounds" && argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    InitializeEngine();
    constexpr int MINUTES = 10;
    const auto music = fixtures::ToInt32(fixtures::RenderTones(
        RATE, 2, RATE * 60, {{440, -10, 1u}, {1000, -12, 2u}, {3000, -20, 3u}}));
    const std::vector<int32_t> silence(music.size(), 0);
    std::printf("load average %.2f\n", LoadAverage());

    CLoudnessMeter meter;
    meter.Start(RATE, 2);
    const double ours =
        FeedCpu(music, MINUTES, [&](const int32_t* s, size_t n) { meter.Add(s, n); });
    // A minute of tone leaves the filters ringing down; ten of silence follow.
    const double quiet =
        FeedCpu(silence, MINUTES, [&](const int32_t* s, size_t n) { meter.Add(s, n); });
    const double gain = GainFor(meter.Loudness().value_or(0));

    ebur128_state* st = ebur128_init(2, RATE, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    const double library = FeedCpu(
        music, MINUTES, [&](const int32_t* s, size_t n) { ebur128_add_frames_int(st, s, n); });
    const double libraryQuiet = FeedCpu(
        silence, MINUTES, [&](const int32_t* s, size_t n) { ebur128_add_frames_int(st, s, n); });
    double loudness = 0;
    ebur128_loudness_global(st, &loudness);
    ebur128_destroy(&st);

    std::printf("meter alone, %d min of 44100 Hz stereo   : %6.3f s (libebur128 %6.3f s)\n",
                MINUTES, ours, library);
    std::printf("then %d min of silence                   : %6.3f s (libebur128 %6.3f s)\n",
                MINUTES, quiet, libraryQuiet);
    std::printf("gain                                     : %6.2f dB (libebur128 %6.2f dB)\n", gain,
                GainFor(loudness));

    if (option == "--meter-only")
        return 0;
    fixtures::TempDir dir;
    const fixtures::OggStream cd = bench::ToneSource(RATE, uint64_t{RATE} * 60 * MINUTES);
    fixtures::WriteOgg(dir.File("cd.ogg"), cd);
    bench::ReportGainCost(dir.File("cd.ogg"), cd, dir.File("gain.mp3"), rounds);
    std::printf("load average %.2f\n", LoadAverage());
    return 0;
}
