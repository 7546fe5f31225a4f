#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/fixtures/OggFixtures.h"

// What the conversion benchmarks share: their clock, their reading of a process's resource use,
// and their sources.
namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Of this process (every thread so far), or of a child as wait4 reports it.
inline rusage OwnUsage() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage;
}
// Processor time, user and system.
inline double CpuSeconds(const rusage& usage) {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
inline long PeakMemoryMiB(const rusage& usage) {
    return usage.ru_maxrss / 1024;
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Music-like work for the encoder: three tones at different levels, the first on the left, the
// second on the right, the third on both.
inline fixtures::OggStream ToneSource(uint32_t rate, uint64_t frames, double firstTone = 440) {
    fixtures::OggStream spec;
    spec.rate = rate;
    spec.frames = frames;
    spec.tones = {{firstTone, -10, 1u}, {1000, -12, 2u}, {3000, -20, 3u}};
    return spec;
}

// The two sources of the conversion benchmarks, written as cd.ogg (44100 Hz) and dat.ogg
// (48000 Hz) with path(name) giving where.
struct LongSources {
    fixtures::OggStream cd, dat;
};

template <typename PathOf>
LongSources WriteLongSources(uint64_t minutes, PathOf path) {
    LongSources sources{ToneSource(44100, 44100 * 60 * minutes),
                        ToneSource(48000, 48000 * 60 * minutes)};
    std::printf("Writing two %llu-minute sources...\n", static_cast<unsigned long long>(minutes));
    fixtures::WriteOgg(path("cd.ogg"), sources.cd);
    fixtures::WriteOgg(path("dat.ogg"), sources.dat);
    return sources;
}

}  // namespace bench
