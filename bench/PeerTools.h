#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchCommon.h"

// The general-purpose converters people compare us with, run on the same job in the same run:
// ffmpeg with the same filters, sox piped into lame, and lame alone on samples already
// filtered. Each job is a shell command line; its processor time is the shell's and every
// process it waited for.
namespace bench {

struct PeerResult {
    double wall = 0;  // s
    double cpu = 0;   // s, user + system of every process of the jobs
    bool ok = false;
};

inline bool ToolInstalled(const char* name) {
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

inline bool PeersInstalled() {
    return ToolInstalled("ffmpeg") && ToolInstalled("sox") && ToolInstalled("lame");
}

// Quotes a path for the shell.
inline std::string Quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the command lines, at most atOnce at a time, and waits for all of them.
inline PeerResult RunJobs(const std::vector<std::string>& commands, int atOnce) {
    PeerResult result;
    result.ok = true;
    std::map<pid_t, size_t> running;
    size_t next = 0;
    std::fflush(nullptr);
    const auto start = Clock::now();
    while (next < commands.size() || !running.empty()) {
        while (next < commands.size() && static_cast<int>(running.size()) < atOnce) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::execl("/bin/sh", "sh", "-c", commands[next].c_str(), static_cast<char*>(nullptr));
                std::_Exit(127);
            }
            if (pid < 0) {
                result.ok = false;
                next = commands.size();
                break;
            }
            running[pid] = next++;
        }
        if (running.empty())
            break;
        int status = 0;
        rusage usage{};
        const pid_t done = ::wait4(-1, &status, 0, &usage);
        if (done < 0)
            break;
        running.erase(done);
        result.cpu += CpuSeconds(usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            result.ok = false;
    }
    result.wall = Seconds(start);
    return result;
}

// The peers encode at LAME's algorithm quality 9, as ours does by default: at their own default
// (3) they do more work per frame and the comparison would flatter us.
inline constexpr char PEER_LAME_QUALITY[] = "9";

// The processing chain as the filters of the peers: a rate change when asked, then the 7000 Hz
// low-pass and the 100 Hz high-pass, both two-pole Butterworth as in libsox.
inline std::string FfmpegJob(const std::string& source, const std::string& dest, uint32_t rate,
                             uint32_t channels, int kbps) {
    return "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 -i " + Quoted(source) +
           " -af aresample=" + std::to_string(rate) +
           ":resampler=soxr,lowpass=f=7000,highpass=f=100 -ac " + std::to_string(channels) +
           " -c:a libmp3lame -compression_level " + PEER_LAME_QUALITY + " -b:a " +
           std::to_string(kbps) + "k " + Quoted(dest);
}

inline std::string SoxEffects(uint32_t sourceRate, uint32_t rate, uint32_t channels) {
    std::string effects = " channels " + std::to_string(channels);
    if (rate != sourceRate)
        effects += " rate " + std::to_string(rate);
    return effects + " lowpass 7000 highpass 100";
}

inline std::string SoxLameJob(const std::string& source, const std::string& dest,
                              uint32_t sourceRate, uint32_t rate, uint32_t channels, int kbps) {
    return "sox -q " + Quoted(source) + " -t wav -b 16 -" + SoxEffects(sourceRate, rate, channels) +
           " | lame --quiet -q " + PEER_LAME_QUALITY + " -b " + std::to_string(kbps) + " - " +
           Quoted(dest);
}

// Filters the source to a WAV file for the job below; not timed.
inline bool FilterToWav(const std::string& source, const std::string& wav, uint32_t sourceRate,
                        uint32_t rate, uint32_t channels) {
    const std::string command = "sox -q " + Quoted(source) + " -b 16 " + Quoted(wav) +
                                SoxEffects(sourceRate, rate, channels);
    return std::system(command.c_str()) == 0;
}

inline std::string LameJob(const std::string& wav, const std::string& dest, int kbps) {
    return "lame --quiet -q " + std::string(PEER_LAME_QUALITY) + " -b " + std::to_string(kbps) +
           " " + Quoted(wav) + " " + Quoted(dest);
}

inline void PrintPeer(const char* label, const PeerResult& peer, double oursWall, double oursCpu) {
    if (!peer.ok) {
        std::printf("%-38s FAILED\n", label);
        return;
    }
    if (oursCpu > 0)
        std::printf("%-38s wall %7.2f s  processor %7.2f s  ours / it: wall %.3f  processor %.3f\n",
                    label, peer.wall, peer.cpu, oursWall / peer.wall, oursCpu / peer.cpu);
    else
        std::printf("%-38s wall %7.2f s  processor %7.2f s  ours / it: wall %.3f\n", label,
                    peer.wall, peer.cpu, oursWall / peer.wall);
}

// The load average over the last minute, as the machine reported it when the figures were taken.
inline double LoadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace bench
