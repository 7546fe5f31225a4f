// A batch of eight 60-second sources converted one at a time and two at a time, each run in a
// child process of its own so that its processor time and peak memory are its own; and the
// same with the stages waiting on their rings by 1 ms sleeps instead of being woken. Prints
// figures measured in one run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchCommon.h"
#include "bench/PeerTools.h"
#include "engine/RingBuffer.h"
#include "platform/Tick.h"
#include "tests/fixtures/StandInWindow.h"
#include "tests/fixtures/TaskFixture.h"
#include "tests/fixtures/TempDir.h"

namespace {

constexpr int FILES = 8;
constexpr uint32_t SECONDS = 60;

struct Result {
    double wall = 0;   // s, batch start to end
    double cpu = 0;    // s, user + system of the child
    long peakMiB = 0;  // the child's peak resident memory
    bool ok = false;
};

// Each source with a first tone of its own.
fixtures::OggStream Source(int i) {
    return bench::ToneSource(44100, uint64_t{44100} * SECONDS, 440.0 + 50 * i);
}

std::string SourcePath(const fixtures::TempDir& dir, int i) {
    return dir.File("src" + std::to_string(i) + ".ogg");
}

std::vector<CConversionTask> MakeTasks(const fixtures::TempDir& dir, const std::string& out) {
    std::vector<CConversionTask> tasks;
    for (int i = 0; i < FILES; ++i)
        tasks.push_back(fixtures::MakeTask(SourcePath(dir, i), Source(i),
                                           out + "/src" + std::to_string(i) + ".mp3", 44100, 2));
    return tasks;
}

// In the child: runs the batch and writes its wall time to fd.
[[noreturn]] void RunChild(const fixtures::TempDir& dir, int filesAtOnce, bool polls, int fd) {
    g_ringWaitPolls = polls;
    const std::string out = dir.File("out-" + std::to_string(filesAtOnce) + (polls ? "p" : "w"));
    std::filesystem::create_directories(out);
    CStandInBatch batch(MakeTasks(dir, out), filesAtOnce);
    batch.Start();
    const bool ended = batch.Pump(std::chrono::hours(1));
    const double wall =
        static_cast<double>(GetTickCount() - batch.state->m_batchStartTick.load()) / 1000.0;
    const double result =
        ended && batch.done > 0 && batch.state->m_filesFailed.load() == 0 ? wall : -1.0;
    if (::write(fd, &result, sizeof result) != sizeof result)
        std::_Exit(2);
    std::filesystem::remove_all(out);
    std::_Exit(0);
}

Result Measure(const fixtures::TempDir& dir, int filesAtOnce, bool polls) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        RunChild(dir, filesAtOnce, polls, fds[1]);
    }
    ::close(fds[1]);
    Result r;
    double wall = -1;
    const bool got = ::read(fds[0], &wall, sizeof wall) == sizeof wall;
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    r.wall = wall;
    r.cpu = bench::CpuSeconds(usage);
    r.peakMiB = bench::PeakMemoryMiB(usage);
    r.ok = got && wall > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

void Print(const char* label, const Result& r) {
    std::printf("%-34s wall %7.2f s   processor %7.2f s   peak memory %4ld MiB%s\n", label, r.wall,
                r.cpu, r.peakMiB, r.ok ? "" : "   (FAILED)");
}

// The same eight files by the general-purpose tools, two at a time as our N = 2 ran, each as a
// ratio to it.
void ComparePeers(const fixtures::TempDir& dir, const Result& ours) {
    if (!bench::PeersInstalled()) {
        std::printf("\nffmpeg, sox or lame is not installed: no comparison with them\n");
        return;
    }
    const std::string out = dir.File("out-peers");
    std::filesystem::create_directories(out);
    std::vector<std::string> ffmpeg, soxLame, lame;
    for (int i = 0; i < FILES; ++i) {
        const std::string in = SourcePath(dir, i);
        const std::string base = out + "/src" + std::to_string(i);
        ffmpeg.push_back(bench::FfmpegJob(in, base + "-ffmpeg.mp3", 44100, 2, 128));
        soxLame.push_back(bench::SoxLameJob(in, base + "-sox.mp3", 44100, 44100, 2, 128));
        if (bench::FilterToWav(in, base + ".wav", 44100, 44100, 2))
            lame.push_back(bench::LameJob(base + ".wav", base + "-lame.mp3", 128));
    }
    std::printf("\nthe same batch by general-purpose tools, two at a time (load average %.2f):\n",
                bench::LoadAverage());
    bench::PrintPeer("ffmpeg, same filters", bench::RunJobs(ffmpeg, 2), ours.wall, ours.cpu);
    bench::PrintPeer("sox | lame", bench::RunJobs(soxLame, 2), ours.wall, ours.cpu);
    if (lame.size() == FILES)
        bench::PrintPeer("lame alone, filtered samples", bench::RunJobs(lame, 2), ours.wall,
                         ours.cpu);
    std::filesystem::remove_all(out);
}

}  // namespace

int main() {
    fixtures::TempDir dir;
    std::printf("Writing %d sources of %u s, 44100 Hz stereo...\n", FILES, SECONDS);
    for (int i = 0; i < FILES; ++i)
        fixtures::WriteOgg(SourcePath(dir, i), Source(i));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    const Result one = Measure(dir, 1, false);
    const Result two = Measure(dir, 2, false);
    const Result onePolls = Measure(dir, 1, true);
    const Result twoPolls = Measure(dir, 2, true);

    std::printf("\n%d files of %u s, %u cores\n", FILES, SECONDS, cores);
    Print("N = 1, woken on ring progress", one);
    Print("N = 2, woken on ring progress", two);
    Print("N = 1, 1 ms polling", onePolls);
    Print("N = 2, 1 ms polling", twoPolls);
    const double limit = one.cpu / cores;
    std::printf("\nwall N = 1 / wall N = 2                 : %.3f\n", one.wall / two.wall);
    std::printf("machine limit (processor N = 1 / cores) : %.2f s\n", limit);
    std::printf("wall N = 2 / machine limit             : %.3f  (goal <= 1.10)\n",
                two.wall / limit);
    std::printf("wakeup against polling, N = 1          : wall %.3f  processor %.3f\n",
                one.wall / onePolls.wall, one.cpu / onePolls.cpu);
    std::printf("wakeup against polling, N = 2          : wall %.3f  processor %.3f\n",
                two.wall / twoPolls.wall, two.cpu / twoPolls.cpu);
    ComparePeers(dir, two);
    return one.ok && two.ok && onePolls.ok && twoPolls.ok ? 0 : 1;
}
