// What carrying the tags over costs: a generated 10-minute source with a full set of comments
// and a 500 KiB cover, converted through the batch with tags and with --no-tags, alternately,
// in one run. Prints the medians of wall and processor time, their ratios (target: at most
// 1.01) and the tag step alone. On a shared, loaded machine the processor time is the steadier
// measure.
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench/BenchCommon.h"
#include "engine/Engine.h"
#include "engine/Id3Tag.h"
#include "tests/fixtures/StandInWindow.h"
#include "tests/fixtures/TagTable.h"
#include "tests/fixtures/TaskFixture.h"
#include "tests/fixtures/TempDir.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Seconds;

double ProcessCpuSeconds() {
    return bench::CpuSeconds(bench::OwnUsage());
}

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Cost {
    double wall = 0;
    double cpu = 0;
};

// One batch of one file, as the progress window runs it, from start to done.
Cost Convert(const std::string& source, const fixtures::OggStream& spec, const std::string& dest,
             int id3Version) {
    CConversionTask task = fixtures::MakeTask(source, spec, dest, spec.rate, spec.channels);
    task.m_id3Version = id3Version;
    CStandInBatch batch({task});

    const auto start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    batch.Start();
    const bool ended = batch.Pump(std::chrono::hours(1));
    const Cost cost{Seconds(start), ProcessCpuSeconds() - cpuStart};
    if (!ended || batch.Errors() > 0)
        std::fprintf(stderr, "the conversion reported an error\n");
    return cost;
}

}  // namespace

int main() {
    InitializeEngine();
    fixtures::TempDir dir;
    fixtures::OggStream spec = bench::ToneSource(44100, 44100ull * 60 * 10);
    spec.comments = fixtures::TaggedComments();
    const std::vector<uint8_t> cover = fixtures::FakeImage("jpeg", 500 * 1024, 5);
    spec.comments.emplace_back("METADATA_BLOCK_PICTURE",
                               fixtures::PictureComment({3, "image/jpeg", "Front", cover}));
    std::printf("Writing a 10-minute source with tags and a 500 KiB cover...\n");
    const std::string source = dir.File("tagged.ogg");
    fixtures::WriteOgg(source, spec);

    // Alternating runs, so that a change in the machine's load falls on both alike.
    constexpr int RUNS = 3;
    std::vector<double> wallWith, wallWithout, cpuWith, cpuWithout;
    for (int i = 0; i < RUNS; ++i) {
        const Cost with = Convert(source, spec, dir.File("with" + std::to_string(i) + ".mp3"), 3);
        const Cost without =
            Convert(source, spec, dir.File("without" + std::to_string(i) + ".mp3"), 0);
        wallWith.push_back(with.wall);
        cpuWith.push_back(with.cpu);
        wallWithout.push_back(without.wall);
        cpuWithout.push_back(without.cpu);
        std::printf("  run %d: with tags %.3f s (processor %.3f s), without %.3f s (%.3f s)\n",
                    i + 1, with.wall, with.cpu, without.wall, without.cpu);
    }

    // The tag step alone: reading the comment header and building the tag.
    std::vector<double> stepWall, stepCpu;
    size_t tagBytes = 0;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        const double cpu = ThreadCpuSeconds();
        tagBytes = BuildId3Tag(source, 3).m_bytes.size();
        stepCpu.push_back(ThreadCpuSeconds() - cpu);
        stepWall.push_back(Seconds(start));
    }

    const double ww = Median(wallWith), wo = Median(wallWithout);
    const double cw = Median(cpuWith), co = Median(cpuWithout);
    std::printf("median of %d           with tags   without   ratio (target <= 1.01)\n", RUNS);
    std::printf("wall time            %9.3f s %9.3f s   %.4f\n", ww, wo, ww / wo);
    std::printf("processor time       %9.3f s %9.3f s   %.4f\n", cw, co, cw / co);
    const double sw = Median(stepWall), sc = Median(stepCpu);
    std::printf("tag step alone (median of 20, %zu bytes of tag):\n", tagBytes);
    std::printf("  wall %.2f ms = %.3f %% of the conversion's wall time\n", sw * 1000,
                sw / wo * 100);
    std::printf("  processor %.2f ms = %.3f %% of the conversion's processor time\n", sc * 1000,
                sc / co * 100);
    return 0;
}
