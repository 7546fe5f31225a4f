#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// An MP3 stream as a player decodes it, from the encoder's output as it comes: the frames are
// decoded by libmpg123 in floating point, so that what overshoots full scale stays as it is,
// and what a gapless player leaves out (the reserved tag frame, the encoder's and the
// decoder's delay, the end padding) is left out. The samples go to a sink, interleaved, full
// scale 1.0. Players that do not trim play what was left out too: its peak is kept apart.
class CMp3Meter {
public:
    using Sink = std::function<void(const float* samples, size_t frames)>;

    CMp3Meter();
    ~CMp3Meter();
    CMp3Meter(const CMp3Meter&) = delete;
    CMp3Meter& operator=(const CMp3Meter&) = delete;

    // False when the decoder cannot be made for that format (nothing is decoded then).
    bool Start(uint32_t rate, uint32_t channels, Sink sink);
    // The next bytes of the stream, and the frames (per channel) the encoder has been handed
    // so far: the audio of no more than those reaches the sink.
    void Feed(const uint8_t* bytes, size_t size, uint64_t encodedFrames);
    // False once a frame did not decode in the format started with: what reached the sink
    // then is not the stream's audio.
    bool Good() const { return m_good; }
    // The largest magnitude among the decoded samples that did not go to the sink.
    double LeftOutPeak() const { return m_leftOutPeak; }

private:
    void NoteLeftOut(const float* samples, uint64_t frames);

    struct Decoder;
    std::unique_ptr<Decoder> m_decoder;
    Sink m_sink;
    uint32_t m_rate = 0;
    uint32_t m_channels = 0;
    bool m_good = false;
    bool m_seenFirst = false;  // the first frame's header has been looked at
    uint64_t m_skip = 0;       // decoded frames still to leave out at the start
    uint64_t m_passed = 0;     // frames handed to the sink
    double m_leftOutPeak = 0;
};
