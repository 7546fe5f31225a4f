// The encoder's frames decoded as a player decodes them, for measuring what the file plays.
#include "engine/Mp3Meter.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// What a gapless player trims at the start beside the reserved frame: the encoder's delay as
// LAME writes it into the Info frame, and the decoder's own, which players add to it.
constexpr uint64_t ENCODER_DELAY = 576;
constexpr uint64_t DECODER_DELAY = 529;

// The first frame's header and side information: enough to know the reserved frame.
constexpr size_t FIRST_BYTES = 4 + 2 + 32;

}  // namespace

struct CMp3Meter::Decoder {
    mpg123_handle* handle = nullptr;
    // The stream's first bytes, until they show whether its first frame is the reserved one.
    unsigned char first[FIRST_BYTES] = {};
    size_t firstSize = 0;
    ~Decoder() {
        if (handle) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }
};

CMp3Meter::CMp3Meter() = default;
CMp3Meter::~CMp3Meter() = default;

bool CMp3Meter::Start(uint32_t rate, uint32_t channels, Sink sink) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    m_good = false;
    m_seenFirst = false;
    m_skip = 0;
    m_passed = 0;
    m_leftOutPeak = 0;
    m_decoder = std::make_unique<Decoder>();
    if (channels < 1 || channels > 2 || !sink)
        return false;
    int error = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &error);
    if (!h)
        return false;
    m_decoder->handle = h;
    // Every frame as audio, the reserved one too (it decodes to silence, as its side
    // information is all zero), and nothing trimmed: the trimming is done here, by count.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(h);
    if (mpg123_format(h, static_cast<long>(rate), channels == 1 ? MPG123_MONO : MPG123_STEREO,
                      MPG123_ENC_FLOAT_32) != MPG123_OK ||
        mpg123_open_feed(h) != MPG123_OK)
        return false;
    m_sink = std::move(sink);
    m_rate = rate;
    m_channels = channels;
    m_good = true;
    return true;
}

void CMp3Meter::Feed(const uint8_t* bytes, size_t size, uint64_t encodedFrames) {
    if (!m_good || size == 0)
        return;
    mpg123_handle* h = m_decoder->handle;
    if (mpg123_feed(h, bytes, size) != MPG123_OK) {
        m_good = false;
        return;
    }
    if (!m_seenFirst) {
        Decoder& d = *m_decoder;
        const size_t take = std::min(size, FIRST_BYTES - d.firstSize);
        std::copy_n(bytes, take, d.first + d.firstSize);
        d.firstSize += take;
        if (d.firstSize < FIRST_BYTES)
            return;
        // The frame the encoder reserves for its Info tag holds nothing but its header; an
        // audio frame's side information never is all zero (its global gain is not).
        const bool mpeg1 = ((d.first[1] >> 3) & 3) == 3;
        const bool mono = ((d.first[3] >> 6) & 3) == 3;
        const size_t crc = (d.first[1] & 1) == 0 ? 2 : 0;
        const size_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        const bool reserved =
            std::all_of(d.first + 4 + crc, d.first + 4 + crc + side, [](auto b) { return b == 0; });
        m_skip = (reserved ? (mpeg1 ? 1152 : 576) : 0) + ENCODER_DELAY + DECODER_DELAY;
        m_seenFirst = true;
    }
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        size_t audioBytes = 0;
        const int result = mpg123_decode_frame(h, &number, &audio, &audioBytes);
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(h, &rate, &channels, &encoding);
            if (rate != static_cast<long>(m_rate) || channels != static_cast<int>(m_channels) ||
                encoding != MPG123_ENC_FLOAT_32) {
                m_good = false;
                return;
            }
            continue;
        }
        if (result == MPG123_NEED_MORE)
            return;
        if (result != MPG123_OK) {
            m_good = false;
            return;
        }
        const auto* samples = reinterpret_cast<const float*>(audio);
        const uint64_t decoded = audioBytes / (sizeof(float) * m_channels);
        const uint64_t skipped = std::min(decoded, m_skip);
        m_skip -= skipped;
        // The end padding: past the samples the encoder was handed.
        const uint64_t passed =
            std::min(decoded - skipped, encodedFrames > m_passed ? encodedFrames - m_passed : 0);
        if (passed > 0)
            m_sink(samples + skipped * m_channels, static_cast<size_t>(passed));
        m_passed += passed;
        NoteLeftOut(samples, skipped);
        NoteLeftOut(samples + (skipped + passed) * m_channels, decoded - skipped - passed);
    }
}

void CMp3Meter::NoteLeftOut(const float* samples, uint64_t frames) {
    for (uint64_t i = 0; i < frames * m_channels; ++i)
        m_leftOutPeak = std::max(m_leftOutPeak, static_cast<double>(std::fabs(samples[i])));
}
