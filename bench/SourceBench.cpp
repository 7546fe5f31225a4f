// Opus and FLAC sources beside Vorbis in the conversion benchmark: the same music-like tones,
// written by the codecs' own encoders, through the same pipeline.
#include "bench/SourceBench.h"

#include <cstdio>

#include "bench/BenchCommon.h"
#include "tests/fixtures/SourceFixtures.h"

namespace bench {

// The Opus file is written before the FLAC file, and both are converted afterwards through the
// caller's convert, one after the other.
void ReportOtherSources(const fixtures::TempDir& dir, uint64_t minutes, double encoderAlone,
                        const PipelineRun& convert) {
    std::printf("Writing an Opus and a FLAC %llu-minute source...\n",
                static_cast<unsigned long long>(minutes));
    // The Opus file gets the same frames and tones as this spec, and the spec itself is what
    // convert receives. With minutes = 10 it is 48000 × 60 × 10 = 28,800,000 frames, computed in
    // 64 bits because minutes is uint64_t.
    const fixtures::OggStream opusSpec = ToneSource(48000, 48000 * 60 * minutes);
    fixtures::OpusStream opus;
    opus.frames = opusSpec.frames;
    opus.tones = opusSpec.tones;
    opus.bitrate = 128000;
    fixtures::WriteOpus(dir.File("voice.opus"), opus);

    // At 44100 Hz the FLAC source already matches the output rate, so no rate change is involved.
    const fixtures::OggStream flacSpec = ToneSource(44100, 44100 * 60 * minutes);
    fixtures::FlacStream flac;
    flac.frames = flacSpec.frames;
    flac.tones = flacSpec.tones;
    fixtures::WriteFlac(dir.File("album.flac"), flac);

    const double opusTime = convert(dir.File("voice.opus"), opusSpec, dir.File("voice.mp3"));
    const double flacTime = convert(dir.File("album.flac"), flacSpec, dir.File("album.mp3"));
    // Each ratio is the wall time over encoderAlone: for example, 12 s against 10 s prints 1.200.
    std::printf("pipeline, Opus source (48000 Hz, resampled): %7.2f s  ratio %.3f\n", opusTime,
                opusTime / encoderAlone);
    std::printf("pipeline, FLAC source, 44100 Hz 16-bit     : %7.2f s  ratio %.3f\n", flacTime,
                flacTime / encoderAlone);
}

}  // namespace bench
