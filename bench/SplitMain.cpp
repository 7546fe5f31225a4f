// bench_split: the part of bench_convert that encodes one 10-minute file in parts side by side.
#include <cstdio>

#include "bench/BenchCommon.h"
#include "bench/SplitBench.h"
#include "engine/Engine.h"
#include "tests/fixtures/TempDir.h"

int main() {
    InitializeEngine();
    fixtures::TempDir dir;
    const uint64_t minutes = 10;
    const fixtures::OggStream cd = bench::ToneSource(44100, 44100 * 60 * minutes);
    const fixtures::OggStream dat = bench::ToneSource(48000, 48000 * 60 * minutes);
    std::printf("Writing two %llu-minute sources...\n", static_cast<unsigned long long>(minutes));
    fixtures::WriteOgg(dir.File("cd.ogg"), cd);
    fixtures::WriteOgg(dir.File("dat.ogg"), dat);
    bench::ReportSplit(dir.Path(), dir.File("cd.ogg"), cd, dir.File("dat.ogg"), dat);
    return 0;
}
