// Converts generated 10-minute files through the three-stage pipeline and compares the time
// with libmp3lame alone encoding the same decoded samples with the same settings, in one run.
// Prints ratios; the pipeline should take at most 1.10 times the encoder alone.
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <vector>

#include "batch/ConversionState.h"
#include "bench/BenchCommon.h"
#include "bench/BenchPipeline.h"
#include "bench/EncoderBench.h"
#include "bench/GainBench.h"
#include "bench/PeerTools.h"
#include "bench/SourceBench.h"
#include "bench/SplitBench.h"
#include "engine/ConversionTask.h"
#include "engine/DecodeStage.h"
#include "engine/EncoderModule.h"
#include "engine/Engine.h"
#include "tests/fixtures/TaskFixture.h"
#include "tests/fixtures/TempDir.h"

namespace {

using bench::Clock;
using bench::Seconds;

// One file through the pipeline as the batch worker runs it; returns the wall time.
double ConvertWithPipeline(const std::string& source, const fixtures::OggStream& spec,
                           const std::string& dest) {
    // The task asks for 44100 Hz stereo whatever the source's rate, so the 48000 Hz source is
    // resampled. Only the wall time is returned; main takes processor readings around each call.
    return bench::RunPipeline(fixtures::MakeTask(source, spec, dest, 44100, 2)).wall;
}

// The samples exactly as the encode stage receives them for a source that needs no change of
// format: decoded, scaled to the encoder's range, split by channel.
struct Planar {
    // One float per frame per channel, so both vectors always hold the same number of frames.
    std::vector<float> left, right;
};

// If the file cannot be opened or read as Ogg Vorbis, the result is empty and EncodeAlone then
// encodes no frames.
Planar DecodeForEncoder(const std::string& source) {
    Planar out;
    FILE* file = std::fopen(source.c_str(), "rb");
    OggVorbis_File vf;
    // OV_CALLBACKS_NOCLOSE leaves the FILE to this function, which is why fclose follows ov_clear.
    if (!file || ov_open_callbacks(file, &vf, nullptr, 0, OV_CALLBACKS_NOCLOSE) < 0)
        return out;
    float** pcm;
    int section;
    long n;
    // ov_read_float returns at most DECODE_FRAMES frames a call, 0 at the end and a negative value
    // on error; either ends the loop, keeping what was decoded so far.
    while ((n = ov_read_float(&vf, &pcm, DECODE_FRAMES, &section)) > 0) {
        for (long i = 0; i < n; ++i) {
            // Only channels 0 and 1 are read, matching the two-channel encoder configuration.
            for (int ch = 0; ch < 2; ++ch) {
                // Dividing by 65536 brings the 32-bit sample into the 16-bit range as a float:
                // 65536 becomes 1.0f and -2^31 becomes -32768.0f.
                const int32_t s = FloatToSample32(pcm[ch][i]);
                (ch ? out.right : out.left).push_back(static_cast<float>(s) / 65536.0f);
            }
        }
    }
    ov_clear(&vf);
    std::fclose(file);
    return out;
}

// The encoder alone on samples already in memory, writing the same file the stage would.
double EncodeAlone(const Planar& samples, const std::string& dest) {
    // Any load result other than Loaded gives -1, which main treats as the encoder being unusable.
    CEncoderModule lame;
    if (LoadEncoderModule(lame) != EncoderLoadResult::Loaded)
        return -1;
    BE_CONFIG config;
    FillEncoderConfig(config, 44100, 2, 128);
    // The clock starts after the module and configuration are ready, and decoding was done
    // earlier, so only stream setup, encoding and writing are timed.
    const auto start = Clock::now();
    BE_DWORD chunk = 0, bufferSize = 0;
    HBE_STREAM stream = 0;
    // chunk comes back counting samples of both channels, and bufferSize the bytes one call may
    // write.
    if (lame.beInitStream(&config, &chunk, &bufferSize, &stream) != 0)
        return -1;
    std::vector<uint8_t> buffer(bufferSize);
    FILE* file = std::fopen(dest.c_str(), "wb");
    const size_t frames = samples.left.size();
    // For example, a chunk of 2304 gives 1152 frames per call.
    const size_t perChunk = chunk / 2;
    for (size_t at = 0; at < frames; at += perChunk) {
        // The last call takes what is left: with 1152 per call and 1000 frames remaining, n is
        // 1000.
        const BE_DWORD n = static_cast<BE_DWORD>(std::min(perChunk, frames - at));
        BE_DWORD produced = 0;
        lame.beEncodeChunkFloatS16NI(stream, n, const_cast<float*>(samples.left.data() + at),
                                     const_cast<float*>(samples.right.data() + at), buffer.data(),
                                     &produced);
        // produced can be 0 while the encoder holds frames back; the write then adds nothing.
        std::fwrite(buffer.data(), 1, produced, file);
    }
    BE_DWORD produced = 0;
    // The frames the encoder still holds are flushed here and written before the file is closed.
    lame.beDeinitStream(stream, buffer.data(), &produced);
    std::fwrite(buffer.data(), 1, produced, file);
    lame.beCloseStream(stream);
    std::fclose(file);
    // The entry is optional and called only after fclose, since it works on the finished file by
    // its name.
    if (lame.beWriteInfoTag)
        lame.beWriteInfoTag(stream, dest.c_str());
    return Seconds(start);
}

// The peers on the same sources and with the same filters, one at a time as ours ran, each as a
// ratio to our pipeline's wall and processor time.
void ComparePeers(const fixtures::TempDir& dir, double cdWall, double cdCpu, double datWall,
                  double datCpu) {
    if (!bench::PeersInstalled()) {
        std::printf("ffmpeg, sox or lame is not installed: no comparison with them\n");
        return;
    }
    std::printf("\nthe same job by general-purpose tools, one at a time (load average %.2f):\n",
                bench::LoadAverage());
    struct Source {
        const char* name;
        uint32_t rate;
        double wall, cpu;
    };
    for (const Source& s :
         {Source{"cd", 44100, cdWall, cdCpu}, Source{"dat", 48000, datWall, datCpu}}) {
        const std::string in = dir.File(std::string(s.name) + ".ogg");
        const std::string base = dir.File(std::string(s.name) + "-peer");
        std::printf("%s Hz source:\n", s.name == std::string("cd") ? "44100" : "48000");
        bench::PrintPeer(
            "  ffmpeg, same filters",
            bench::RunJobs({bench::FfmpegJob(in, base + "-ffmpeg.mp3", 44100, 2, 128)}, 1), s.wall,
            s.cpu);
        bench::PrintPeer(
            "  sox | lame",
            bench::RunJobs({bench::SoxLameJob(in, base + "-sox.mp3", s.rate, 44100, 2, 128)}, 1),
            s.wall, s.cpu);
        const std::string wav = base + ".wav";
        // If the filtered WAV cannot be made, that line is skipped; the remove runs either way.
        if (bench::FilterToWav(in, wav, s.rate, 44100, 2))
            bench::PrintPeer("  lame alone, filtered samples",
                             bench::RunJobs({bench::LameJob(wav, base + "-lame.mp3", 128)}, 1),
                             s.wall, s.cpu);
        std::remove(wav.c_str());
    }
}

}  // namespace

int main() {
    // Done before any conversion or encoder load in this process.
    InitializeEngine();
    fixtures::TempDir dir;
    const uint64_t minutes = 10;
    const bench::LongSources sources =
        bench::WriteLongSources(minutes, [&](const char* name) { return dir.File(name); });
    const fixtures::OggStream& cd = sources.cd;
    const fixtures::OggStream& dat = sources.dat;

    // Each processor reading covers the whole process, so the differences cpu1 - cpu0 and cpu2 -
    // cpu1 are the two conversions' own.
    const double cpu0 = bench::CpuSeconds(bench::OwnUsage());
    const double pipeline = ConvertWithPipeline(dir.File("cd.ogg"), cd, dir.File("cd.mp3"));
    const double cpu1 = bench::CpuSeconds(bench::OwnUsage());
    const double resampled = ConvertWithPipeline(dir.File("dat.ogg"), dat, dir.File("dat.mp3"));
    const double cpu2 = bench::CpuSeconds(bench::OwnUsage());
    // Read before the source is decoded into memory below, so the peak covers only the two
    // conversions.
    const long peak = bench::PeakMemoryMiB(bench::OwnUsage());

    // The whole source is held in memory: 44100 × 600 frames × 2 channels × 4 bytes is about 202
    // MiB.
    const Planar samples = DecodeForEncoder(dir.File("cd.ogg"));
    const double alone = EncodeAlone(samples, dir.File("alone.mp3"));
    // Also catches a failed beInitStream, which returns -1 as well.
    if (alone <= 0) {
        std::fprintf(stderr, "the encoder module could not be used\n");
        return 1;
    }

    std::printf("encoder alone, 44100 Hz stereo, 128 kbit/s : %7.2f s\n", alone);
    std::printf(
        "pipeline, 44100 Hz source                  : %7.2f s  ratio %.3f (target <= 1.10)\n",
        pipeline, pipeline / alone);
    std::printf("pipeline, 48000 Hz source (resampled)      : %7.2f s  ratio %.3f\n", resampled,
                resampled / alone);
    std::printf("peak memory while converting               : %7ld MiB\n", peak);
    // The callback re-times the encoder alone on the samples already decoded, once per round of
    // the settings benchmark.
    bench::EncoderSettingsBench(dir.File("cd.ogg"), cd, dir.Path(),
                                [&] { return EncodeAlone(samples, dir.File("alone.mp3")); });
    // ConvertWithPipeline is handed over, so the other sources go through the same path as this
    // file's.
    bench::ReportOtherSources(dir, minutes, alone, ConvertWithPipeline);
    bench::ReportGainCost(dir.File("cd.ogg"), cd, dir.File("gain.mp3"));
    bench::ReportSplit(dir.Path(), dir.File("cd.ogg"), cd, dir.File("dat.ogg"), dat);
    std::printf("pipeline processor time, 44100 / 48000 Hz  : %7.2f s / %.2f s\n", cpu1 - cpu0,
                cpu2 - cpu1);
    // Each peer's times are divided by the pipeline's wall and processor time for the same source.
    ComparePeers(dir, pipeline, cpu1 - cpu0, resampled, cpu2 - cpu1);
    return 0;
}
