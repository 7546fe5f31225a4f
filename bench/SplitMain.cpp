// bench_split: the part of bench_convert that encodes one 10-minute file in parts side by side.
#include "bench/BenchCommon.h"
#include "bench/SplitBench.h"
#include "engine/Engine.h"
#include "tests/fixtures/TempDir.h"

int main() {
    InitializeEngine();
    fixtures::TempDir dir;
    const bench::LongSources sources =
        bench::WriteLongSources(10, [&](const char* name) { return dir.File(name); });
    bench::ReportSplit(dir.Path(), dir.File("cd.ogg"), sources.cd, dir.File("dat.ogg"),
                       sources.dat);
    return 0;
}
