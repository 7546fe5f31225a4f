#include "engine/SourceDecoder.h"

#include <FLAC/stream_decoder.h>
#include <ogg/ogg.h>
#include <opus/opusfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/DecodeStage.h"
#include "platform/FileSystem.h"

namespace {

// The first pages of every stream sit at a file's start; a file whose first ones are not
// found by then has no stream a decoder here would find either.
constexpr size_t MAX_SNIFF_BYTES = size_t{1} << 20;
constexpr size_t SNIFF_CHUNK = 16 * 1024;

bool StartsWith(const unsigned char* data, long size, const char* magic, size_t length) {
    return size >= static_cast<long>(length) && std::memcmp(data, magic, length) == 0;
}

SourceCodec CodecOfFirstPacket(const unsigned char* data, long size, std::string& name) {
    if (StartsWith(data, size, "\x01vorbis", 7))
        return SourceCodec::Vorbis;
    if (StartsWith(data, size, "OpusHead", 8))
        return SourceCodec::Opus;
    // Ogg FLAC: its mapping's signature, version, header count, then the native signature.
    if (StartsWith(data, size,
                   "\x7F"
                   "FLAC",
                   5) &&
        size >= 13 && std::memcmp(data + 9, "fLaC", 4) == 0)
        return SourceCodec::Flac;
    if (StartsWith(data, size, "Speex   ", 8)) {
        name = "Speex";
        return SourceCodec::Unsupported;
    }
    return SourceCodec::Unknown;
}

// The first packet of a video stream, whose file holds pictures, not (only) sound.
bool IsVideoPacket(const unsigned char* data, long size) {
    return StartsWith(data, size, "\x80theora", 7) || StartsWith(data, size, "BBCD\0", 5) ||
           StartsWith(data, size, "\x01video\0\0\0", 9);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The length of an ID3v2 tag at the file's start (header and footer counted), or 0.
size_t Id3v2Length(const unsigned char* head, size_t size) {
    if (size < 10 || std::memcmp(head, "ID3", 3) != 0)
        return 0;
    for (int i = 6; i < 10; ++i)
        if (head[i] & 0x80)
            return 0;
    const size_t body =
        size_t{head[6]} << 21 | size_t{head[7]} << 14 | size_t{head[8]} << 7 | size_t{head[9]};
    return 10 + body + ((head[5] & 0x10) ? 10 : 0);
}

// ---- Vorbis ----------------------------------------------------------------------------------

class CVorbisDecoder final : public ISourceDecoder {
public:
    explicit CVorbisDecoder(std::FILE* file) : m_file(file) { std::memset(&m_vf, 0, sizeof m_vf); }
    ~CVorbisDecoder() override {
        ov_clear(&m_vf);
        std::fclose(m_file);
    }
    CVorbisDecoder(const CVorbisDecoder&) = delete;
    CVorbisDecoder& operator=(const CVorbisDecoder&) = delete;

    bool Open() {
        if (ov_open_callbacks(m_file, &m_vf, nullptr, 0, OV_CALLBACKS_NOCLOSE) < 0)
            return false;
        const vorbis_info* info = ov_info(&m_vf, -1);
        if (!info || info->channels <= 0 || info->rate <= 0 ||
            static_cast<unsigned long>(info->rate) > std::numeric_limits<uint32_t>::max())
            return false;
        m_channels = static_cast<uint32_t>(info->channels);
        m_rate = static_cast<uint32_t>(info->rate);
        return true;
    }

    SourceCodec Codec() const override { return SourceCodec::Vorbis; }
    uint32_t Rate() const override { return m_rate; }
    uint32_t Channels() const override { return m_channels; }
    int64_t Length() const override {
        OggVorbis_File& vf = const_cast<OggVorbis_File&>(m_vf);
        return ov_pcm_total(&vf, -1);
    }
    bool SameFormatThroughout() const override {
        OggVorbis_File& vf = const_cast<OggVorbis_File&>(m_vf);
        const long links = ov_streams(&vf);
        for (long i = 1; i < links; ++i) {
            const vorbis_info* link = ov_info(&vf, static_cast<int>(i));
            if (!link || link->channels != static_cast<int>(m_channels) ||
                link->rate != static_cast<long>(m_rate))
                return false;
        }
        return true;
    }
    std::vector<std::string> Comments() const override {
        std::vector<std::string> fields;
        OggVorbis_File& vf = const_cast<OggVorbis_File&>(m_vf);
        if (const vorbis_comment* vc = ov_comment(&vf, 0)) {
            for (int i = 0; i < vc->comments; ++i)
                fields.emplace_back(vc->user_comments[i],
                                    static_cast<size_t>(vc->comment_lengths[i]));
        }
        return fields;
    }

    long Read(int32_t* out, uint32_t frames) override {
        float** pcm = nullptr;
        int section = 0;
        const long n = ov_read_float(&m_vf, &pcm, static_cast<int>(frames), &section);
        if (n == OV_HOLE)
            return DECODE_HOLE;
        if (n < 0) {
            m_failure = "Fatal read error: " + std::to_string(n);
            return DECODE_FAILED;
        }
        if (n == 0)
            return DECODE_END;
        if (section != m_lastSection) {
            const vorbis_info* info = ov_info(&m_vf, section);
            if (!info || static_cast<uint32_t>(info->channels) != m_channels ||
                static_cast<uint32_t>(info->rate) != m_rate)
                return DECODE_FORMAT_CHANGED;
            m_lastSection = section;
        }
        if (m_channels == 2) {
            // The common case in a loop of its own, which the compiler can widen.
            const float* left = pcm[0];
            const float* right = pcm[1];
            for (long i = 0; i < n; ++i) {
                out[2 * i] = FloatToSample32(left[i]);
                out[2 * i + 1] = FloatToSample32(right[i]);
            }
            return n;
        }
        for (long i = 0; i < n; ++i)
            for (uint32_t j = 0; j < m_channels; ++j)
                *out++ = FloatToSample32(pcm[j][i]);
        return n;
    }
    std::string FailureText() const override { return m_failure; }
    int64_t Position() const override {
        OggVorbis_File& vf = const_cast<OggVorbis_File&>(m_vf);
        return ov_pcm_tell(&vf);
    }
    bool Seek(uint64_t frame) override {
        return frame <= static_cast<uint64_t>(std::numeric_limits<ogg_int64_t>::max()) &&
               ov_pcm_seek(&m_vf, static_cast<ogg_int64_t>(frame)) == 0;
    }

private:
    std::FILE* m_file;
    OggVorbis_File m_vf;
    uint32_t m_channels = 0;
    uint32_t m_rate = 0;
    int m_lastSection = -1;
    std::string m_failure;
};

// ---- Opus ------------------------------------------------------------------------------------

// Opus always decodes at this rate, whatever rate the encoder was given.
constexpr uint32_t OPUS_RATE = 48000;

class COpusDecoder final : public ISourceDecoder {
public:
    COpusDecoder() = default;
    ~COpusDecoder() override {
        if (m_of)
            op_free(m_of);  // closes the stream
        else if (m_stream)
            m_callbacks.close(m_stream);
    }
    COpusDecoder(const COpusDecoder&) = delete;
    COpusDecoder& operator=(const COpusDecoder&) = delete;

    bool Open(int fd) {
        m_stream = op_fdopen(&m_callbacks, fd, "rb");
        if (!m_stream) {
            ::close(fd);
            return false;
        }
        // A failed open leaves the stream to us (the destructor closes it).
        m_of = op_open_callbacks(m_stream, &m_callbacks, nullptr, 0, nullptr);
        if (!m_of)
            return false;
        const OpusHead* head = op_head(m_of, 0);
        if (!head || head->channel_count <= 0)
            return false;
        m_channels = static_cast<uint32_t>(head->channel_count);
        return true;
    }

    SourceCodec Codec() const override { return SourceCodec::Opus; }
    uint32_t Rate() const override { return OPUS_RATE; }
    uint32_t Channels() const override { return m_channels; }
    // The pre-skip is already taken off, so this is what Read gives.
    int64_t Length() const override { return op_pcm_total(m_of, -1); }
    bool SameFormatThroughout() const override {
        const int links = op_link_count(m_of);
        for (int i = 1; i < links; ++i) {
            const OpusHead* head = op_head(m_of, i);
            if (!head || static_cast<uint32_t>(head->channel_count) != m_channels)
                return false;
        }
        return true;
    }
    std::vector<std::string> Comments() const override {
        std::vector<std::string> fields;
        if (const OpusTags* tags = op_tags(m_of, 0)) {
            for (int i = 0; i < tags->comments; ++i)
                fields.emplace_back(tags->user_comments[i],
                                    static_cast<size_t>(tags->comment_lengths[i]));
        }
        return fields;
    }

    long Read(int32_t* out, uint32_t frames) override {
        // The header's output gain is applied by the library (its default gain setting).
        m_pcm.resize(static_cast<size_t>(frames) * m_channels);
        int link = 0;
        const int n = op_read_float(m_of, m_pcm.data(), static_cast<int>(m_pcm.size()), &link);
        if (n == OP_HOLE)
            return DECODE_HOLE;
        if (n < 0) {
            m_failure = "Fatal read error: " + std::to_string(n);
            return DECODE_FAILED;
        }
        if (n == 0)
            return DECODE_END;
        const OpusHead* head = op_head(m_of, link);
        if (!head || static_cast<uint32_t>(head->channel_count) != m_channels)
            return DECODE_FORMAT_CHANGED;
        const size_t values = static_cast<size_t>(n) * m_channels;
        for (size_t i = 0; i < values; ++i)
            out[i] = FloatToSample32(m_pcm[i]);
        return n;
    }
    std::string FailureText() const override { return m_failure; }
    int64_t Position() const override { return op_pcm_tell(m_of); }
    bool Seek(uint64_t frame) override {
        const int64_t length = Length();
        if (length <= 0 || frame > static_cast<uint64_t>(length))
            return false;
        if (frame < static_cast<uint64_t>(length))
            return op_pcm_seek(m_of, static_cast<ogg_int64_t>(frame)) == 0;
        // The library refuses the end itself; reading the last frame out gets there.
        if (op_pcm_seek(m_of, static_cast<ogg_int64_t>(frame - 1)) != 0)
            return false;
        std::vector<float> last(static_cast<size_t>(m_channels) * 255);
        return op_read_float(m_of, last.data(), static_cast<int>(m_channels), nullptr) == 1;
    }

private:
    OpusFileCallbacks m_callbacks{};
    void* m_stream = nullptr;
    OggOpusFile* m_of = nullptr;
    uint32_t m_channels = 0;
    std::vector<float> m_pcm;
    std::string m_failure;
};

// ---- FLAC ------------------------------------------------------------------------------------

// FLAC orders channels as WAVE files do; the rest of the pipeline takes Vorbis order (its
// stereo downmix weighs channels by their place). Per Vorbis place, the FLAC channel in it.
const uint8_t* VorbisOrderOfFlac(uint32_t channels) {
    static const uint8_t kOrders[9][8] = {
        {},
        {0},
        {0, 1},
        {0, 2, 1},
        {0, 1, 2, 3},
        {0, 2, 1, 3, 4},
        {0, 2, 1, 4, 5, 3},
        {0, 2, 1, 5, 6, 4, 3},
        {0, 2, 1, 6, 7, 4, 5, 3},
    };
    return channels <= 8 ? kOrders[channels] : nullptr;
}

// ---- FLAC lengths the stream itself states ----------------------------------------------------
//
// An encoder that writes to a pipe cannot go back to fill in the length in the stream header,
// and one fed a WAV header with a placeholder size states a length the audio never reaches.
// The end of the stream says what the header does not: the last Ogg page's granule position,
// or the position of the last native frame.

// How much of a file's end is searched at first, and at most.
constexpr size_t TAIL_FIRST_BYTES = 64 * 1024;
constexpr size_t TAIL_MAX_BYTES = 4 * 1024 * 1024;

std::vector<uint8_t> ReadTail(int fd, uint64_t fileSize, size_t bytes) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(bytes, fileSize));
    std::vector<uint8_t> tail(size);
    size_t got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(fd, tail.data() + got, size - got, static_cast<off_t>(fileSize - size + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += static_cast<size_t>(n);
    }
    return tail;
}

uint64_t FileSizeOf(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The granule position of the stream's last page, and whether that page ends the stream;
// false when no page of the stream is found near the file's end.
bool LastOggGranule(int fd, long serial, uint64_t& granule, bool& ended) {
    const uint64_t fileSize = FileSizeOf(fd);
    for (size_t bytes = TAIL_FIRST_BYTES;; bytes *= 4) {
        const std::vector<uint8_t> tail = ReadTail(fd, fileSize, bytes);
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        bool found = false;
        if (char* buffer = ogg_sync_buffer(&sync, static_cast<long>(tail.size()))) {
            std::memcpy(buffer, tail.data(), tail.size());
            ogg_sync_wrote(&sync, static_cast<long>(tail.size()));
            ogg_page page;
            for (int got; (got = ogg_sync_pageout(&sync, &page)) != 0;) {
                if (got < 0 || ogg_page_serialno(&page) != static_cast<int>(serial) ||
                    ogg_page_granulepos(&page) < 0)
                    continue;
                found = true;
                granule = static_cast<uint64_t>(ogg_page_granulepos(&page));
                ended = ogg_page_eos(&page) != 0;
            }
        }
        ogg_sync_clear(&sync);
        if (found)
            return true;
        if (tail.size() >= fileSize || bytes >= TAIL_MAX_BYTES)
            return false;
    }
}

uint8_t Crc8(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

uint16_t Crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

struct FlacFrameHeader {
    bool variable = false;  // numbered by sample, not by frame
    uint64_t number = 0;    // the frame's or its first sample's
    uint32_t blockSize = 0;
};

// The native frame header at data[0], checked by its CRC-8; false when there is none.
bool ParseFlacFrameHeader(const uint8_t* data, size_t size, FlacFrameHeader& header) {
    if (size < 6 || data[0] != 0xFF || (data[1] & 0xFE) != 0xF8)
        return false;
    const uint32_t sizeCode = data[2] >> 4;
    const uint32_t rateCode = data[2] & 0x0F;
    if (sizeCode == 0 || rateCode == 15 || (data[3] >> 4) > 10 || (data[3] & 0x01))
        return false;
    header.variable = data[1] & 0x01;
    // The number, coded as UTF-8 codes its characters (up to 36 bits).
    size_t at = 4;
    const uint8_t lead = data[at++];
    int more = 0;
    uint64_t number = 0;
    if (lead < 0x80) {
        number = lead;
    } else if (lead >= 0xC0 && lead < 0xFE) {
        while (lead & (0x40 >> more))
            ++more;
        number = lead & (0x3F >> more);
    } else {
        return false;
    }
    if (!header.variable && more > 5)
        return false;
    for (int i = 0; i < more; ++i, ++at) {
        if (at >= size || (data[at] & 0xC0) != 0x80)
            return false;
        number = number << 6 | (data[at] & 0x3F);
    }
    header.number = number;
    if (sizeCode == 1)
        header.blockSize = 192;
    else if (sizeCode <= 5)
        header.blockSize = 576u << (sizeCode - 2);
    else if (sizeCode >= 8)
        header.blockSize = 256u << (sizeCode - 8);
    const size_t sizeBytes = sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
    const size_t rateBytes = rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
    if (at + sizeBytes + rateBytes >= size)
        return false;
    if (sizeBytes) {
        header.blockSize = data[at];
        if (sizeBytes == 2)
            header.blockSize = header.blockSize << 8 | data[at + 1];
        ++header.blockSize;
    }
    at += sizeBytes + rateBytes;
    return Crc8(data, at) == data[at];
}

// Frames from the start of the stream to the end of the frame with this header.
uint64_t FlacFrameEnd(const FlacFrameHeader& header, uint32_t fixedBlockSize) {
    return (header.variable ? header.number : header.number * fixedBlockSize) + header.blockSize;
}

// The length of a native stream as its last frame states it (first sample plus block size).
// A header's CRC-8 lets through one stray pattern in 256, so the last frame counts only when
// its frame checksum runs to the end of the file (complete is then true) or the header before
// it leads to it. false when no such frame is found near the file's end.
bool LastFlacFrameEnd(int fd, uint32_t fixedBlockSize, uint64_t& frames, bool& complete) {
    const uint64_t fileSize = FileSizeOf(fd);
    for (size_t bytes = TAIL_FIRST_BYTES;; bytes *= 4) {
        const std::vector<uint8_t> tail = ReadTail(fd, fileSize, bytes);
        size_t end = tail.size();
        // A tagger may put an ID3v1 tag after the audio.
        if (end >= 128 + 8 && std::memcmp(tail.data() + end - 128, "TAG", 3) == 0)
            end -= 128;
        for (size_t at = end >= 2 ? end - 2 : 0; at-- > 0;) {
            FlacFrameHeader last;
            if (!ParseFlacFrameHeader(tail.data() + at, end - at, last))
                continue;
            const uint16_t stored = static_cast<uint16_t>(tail[end - 2] << 8 | tail[end - 1]);
            if (Crc16(tail.data() + at, end - at - 2) == stored) {
                frames = FlacFrameEnd(last, fixedBlockSize);
                complete = true;
                return true;
            }
            for (size_t before = at; before-- > 0;) {
                FlacFrameHeader previous;
                if (!ParseFlacFrameHeader(tail.data() + before, at - before, previous) ||
                    previous.variable != last.variable)
                    continue;
                if (last.variable ? previous.number + previous.blockSize == last.number
                                  : previous.number + 1 == last.number) {
                    frames = FlacFrameEnd(last, fixedBlockSize);
                    complete = false;
                    return true;
                }
            }
        }
        if (tail.size() >= fileSize || bytes >= TAIL_MAX_BYTES)
            return false;
    }
}

class CFlacDecoder final : public ISourceDecoder {
public:
    CFlacDecoder() : m_decoder(FLAC__stream_decoder_new()) {}
    ~CFlacDecoder() override {
        if (m_decoder) {
            FLAC__stream_decoder_finish(m_decoder);  // closes the file once it was taken
            FLAC__stream_decoder_delete(m_decoder);
        }
    }
    CFlacDecoder(const CFlacDecoder&) = delete;
    CFlacDecoder& operator=(const CFlacDecoder&) = delete;

    bool Open(std::FILE* file, const CSourceKind& kind, bool withPictures) {
        if (!m_decoder) {
            std::fclose(file);
            return false;
        }
        FLAC__stream_decoder_set_metadata_respond(m_decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (withPictures)
            FLAC__stream_decoder_set_metadata_respond(m_decoder, FLAC__METADATA_TYPE_PICTURE);
        FLAC__StreamDecoderInitStatus status;
        if (kind.ogg) {
            FLAC__stream_decoder_set_ogg_serial_number(m_decoder, kind.serial);
            status = FLAC__stream_decoder_init_ogg_FILE(m_decoder, file, WriteCallback,
                                                        MetadataCallback, ErrorCallback, this);
        } else {
            status = FLAC__stream_decoder_init_FILE(m_decoder, file, WriteCallback,
                                                    MetadataCallback, ErrorCallback, this);
        }
        if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            // Only a successful start takes the file over.
            std::fclose(file);
            return false;
        }
        if (!FLAC__stream_decoder_process_until_end_of_metadata(m_decoder) || !m_haveInfo)
            return false;
        if (!(m_channels >= 1 && m_channels <= 8 && m_rate > 0 && m_bits >= 4 && m_bits <= 32))
            return false;
        TakeLengthFromStream(::fileno(file), kind);
        return true;
    }

    SourceCodec Codec() const override { return SourceCodec::Flac; }
    uint32_t Rate() const override { return m_rate; }
    uint32_t Channels() const override { return m_channels; }
    int64_t Length() const override {
        return m_totalFrames > 0 && m_totalFrames <= INT64_MAX ? static_cast<int64_t>(m_totalFrames)
                                                               : -1;
    }
    bool SameFormatThroughout() const override { return true; }
    std::vector<std::string> Comments() const override { return m_comments; }
    std::vector<CSourcePicture> Pictures() const override { return m_pictures; }

    long Read(int32_t* out, uint32_t frames) override {
        while (m_bufferAt == m_bufferFrames) {
            if (m_formatChanged)
                return DECODE_FORMAT_CHANGED;
            if (m_hole) {
                m_hole = false;
                return DECODE_HOLE;
            }
            const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(m_decoder);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM)
                return DECODE_END;
            if (!FLAC__stream_decoder_process_single(m_decoder)) {
                m_failure =
                    std::string("Fatal read error: ") +
                    FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(m_decoder)];
                return DECODE_FAILED;
            }
            if (m_hole && m_bufferAt < m_bufferFrames) {
                m_hole = false;
                return DECODE_HOLE;  // the frames after it come on the next call
            }
        }
        const uint32_t n = std::min<uint32_t>(frames, m_bufferFrames - m_bufferAt);
        std::memcpy(out, m_buffer.data() + static_cast<size_t>(m_bufferAt) * m_channels,
                    sizeof(int32_t) * n * m_channels);
        m_bufferAt += n;
        return n;
    }
    std::string FailureText() const override { return m_failure; }
    int64_t Position() const override {
        return m_haveFrame ? static_cast<int64_t>(m_frameStart + m_bufferAt) : 0;
    }
    bool Seek(uint64_t frame) override {
        m_bufferAt = m_bufferFrames = 0;
        m_hole = false;
        // The library knows only the header's length, which may lie beyond the stream's end.
        if (m_totalFrames > 0 && frame > m_totalFrames)
            return false;
        if (frame == m_totalFrames && m_totalFrames > 0) {
            // The library refuses the end itself; reading the last frame out gets there.
            if (!FLAC__stream_decoder_seek_absolute(m_decoder, frame - 1))
                return Recover();
            m_bufferAt = m_bufferFrames;
            return true;
        }
        if (!FLAC__stream_decoder_seek_absolute(m_decoder, frame))
            return Recover();
        return true;
    }

private:
    // A header without a length takes the one the stream's end states; a header that states
    // another takes it only when the stream is seen to end there (the last page marks the end,
    // the last frame's checksum runs to the file's end): a file cut short keeps its header's
    // length, so what it lost is still reported.
    void TakeLengthFromStream(int fd, const CSourceKind& kind) {
        uint64_t frames = 0;
        bool complete = false;
        if (kind.ogg) {
            if (!LastOggGranule(fd, kind.serial, frames, complete))
                return;
        } else if (!LastFlacFrameEnd(fd, m_fixedBlockSize, frames, complete)) {
            return;
        }
        if (frames > 0 && frames <= INT64_MAX && (m_totalFrames == 0 || complete))
            m_totalFrames = frames;
    }

    // A failed seek leaves the decoder needing a flush before it reads again.
    bool Recover() {
        if (FLAC__stream_decoder_get_state(m_decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
            FLAC__stream_decoder_flush(m_decoder);
        return false;
    }

    static FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder*,
                                                        const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[],
                                                        void* client) {
        auto& self = *static_cast<CFlacDecoder*>(client);
        const FLAC__FrameHeader& header = frame->header;
        // What came before a change of format is still read; nothing after it is.
        if (self.m_formatChanged || header.channels != self.m_channels ||
            header.sample_rate != self.m_rate) {
            self.m_formatChanged = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        // One call of the decoder may write more than one frame (the silence it puts in place
        // of a lost one, then the next), so frames are added to what is still unread.
        if (self.m_bufferAt == self.m_bufferFrames) {
            self.m_frameStart = header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                    ? header.number.sample_number
                                    : self.m_frameStart + self.m_bufferFrames;
            self.m_bufferAt = self.m_bufferFrames = 0;
        }
        const uint32_t frames = header.blocksize;
        const unsigned shift = 32 - std::clamp(header.bits_per_sample, 4u, 32u);
        const uint8_t* order = VorbisOrderOfFlac(self.m_channels);
        const size_t at = static_cast<size_t>(self.m_bufferFrames) * self.m_channels;
        self.m_buffer.resize(at + static_cast<size_t>(frames) * self.m_channels);
        int32_t* out = self.m_buffer.data() + at;
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t j = 0; j < self.m_channels; ++j)
                *out++ = static_cast<int32_t>(static_cast<uint32_t>(buffer[order[j]][i]) << shift);
        self.m_bufferFrames += frames;
        self.m_haveFrame = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void MetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block,
                                 void* client) {
        auto& self = *static_cast<CFlacDecoder*>(client);
        switch (block->type) {
            case FLAC__METADATA_TYPE_STREAMINFO: {
                const FLAC__StreamMetadata_StreamInfo& info = block->data.stream_info;
                self.m_haveInfo = true;
                self.m_channels = info.channels;
                self.m_rate = info.sample_rate;
                self.m_bits = info.bits_per_sample;
                self.m_totalFrames = info.total_samples;
                self.m_fixedBlockSize = info.max_blocksize;
                break;
            }
            case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
                if (!self.m_comments.empty())
                    break;  // the format allows one; a second one is not read
                const FLAC__StreamMetadata_VorbisComment& vc = block->data.vorbis_comment;
                for (uint32_t i = 0; i < vc.num_comments; ++i)
                    self.m_comments.emplace_back(
                        reinterpret_cast<const char*>(vc.comments[i].entry), vc.comments[i].length);
                break;
            }
            case FLAC__METADATA_TYPE_PICTURE: {
                const FLAC__StreamMetadata_Picture& p = block->data.picture;
                CSourcePicture picture;
                picture.type = static_cast<uint32_t>(p.type);
                picture.mimeType = p.mime_type ? p.mime_type : "";
                picture.description =
                    p.description ? reinterpret_cast<const char*>(p.description) : "";
                picture.data.assign(p.data, p.data + p.data_length);
                self.m_pictures.push_back(std::move(picture));
                break;
            }
            default:
                break;
        }
    }

    static void ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus,
                              void* client) {
        // Lost sync, a bad frame header, a checksum that does not match: the decoder looks
        // for the next good frame, so this is a gap, not the end.
        static_cast<CFlacDecoder*>(client)->m_hole = true;
    }

    FLAC__StreamDecoder* m_decoder;
    bool m_haveInfo = false;
    uint32_t m_channels = 0;
    uint32_t m_rate = 0;
    uint32_t m_bits = 0;
    uint64_t m_totalFrames = 0;
    uint32_t m_fixedBlockSize = 0;  // of every frame but the last in a stream numbered by frame
    std::vector<std::string> m_comments;
    std::vector<CSourcePicture> m_pictures;
    std::vector<int32_t> m_buffer;  // decoded frames not yet read, interleaved in Vorbis order
    uint32_t m_bufferAt = 0;
    uint32_t m_bufferFrames = 0;
    uint64_t m_frameStart = 0;  // of the buffer's first frame
    bool m_haveFrame = false;
    bool m_hole = false;
    bool m_formatChanged = false;
    std::string m_failure;
};

}  // namespace

CSourceKind SniffSource(const std::string& path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return {};
    const CSourceKind kind = SniffSource(fd);
    ::close(fd);
    return kind;
}

CSourceKind SniffSource(int fd) {
    CSourceKind kind;
    // Read at offsets, so the descriptor is left where it was for the decoder that opens it.
    off_t at = 0;
    auto readAt = [&](void* into, size_t size) -> size_t {
        for (;;) {
            const ssize_t n = ::pread(fd, into, size, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            at += n;
            return static_cast<size_t>(n);
        }
    };
    unsigned char head[10];
    const size_t headSize = readAt(head, sizeof head);
    const size_t tag = Id3v2Length(head, headSize);
    unsigned char signature[4];
    at = static_cast<off_t>(tag);
    if (readAt(signature, 4) == 4 && std::memcmp(signature, "fLaC", 4) == 0) {
        kind.codec = SourceCodec::Flac;
        return kind;
    }
    at = 0;

    ogg_sync_state sync;
    ogg_sync_init(&sync);
    size_t read = 0;
    // The first stream of each known codec, in the order the decoders are preferred.
    CSourceKind found[5];
    bool video = false;
    while (read < MAX_SNIFF_BYTES) {
        ogg_page page;
        const int got = ogg_sync_pageout(&sync, &page);
        if (got < 0)
            continue;
        if (got == 0) {
            char* buffer = ogg_sync_buffer(&sync, SNIFF_CHUNK);
            const size_t n = buffer ? readAt(buffer, SNIFF_CHUNK) : 0;
            if (n == 0)
                break;
            ogg_sync_wrote(&sync, static_cast<long>(n));
            read += n;
            continue;
        }
        if (!ogg_page_bos(&page))
            break;  // the streams' first pages all come before any other page
        std::string name;
        const SourceCodec codec = CodecOfFirstPacket(page.body, page.body_len, name);
        video = video || IsVideoPacket(page.body, page.body_len);
        CSourceKind& slot = found[static_cast<int>(codec)];
        if (codec != SourceCodec::Unknown && !slot.ogg) {
            slot.codec = codec;
            slot.ogg = true;
            slot.serial = ogg_page_serialno(&page);
            slot.unknown = name;
            if (codec == SourceCodec::Opus && page.body_len > 18)
                slot.opusMapping = page.body[18];
        }
    }
    ogg_sync_clear(&sync);
    for (SourceCodec codec :
         {SourceCodec::Vorbis, SourceCodec::Opus, SourceCodec::Flac, SourceCodec::Unsupported}) {
        if (found[static_cast<int>(codec)].ogg) {
            found[static_cast<int>(codec)].video = video;
            return found[static_cast<int>(codec)];
        }
    }
    kind.video = video;
    return kind;
}

std::unique_ptr<ISourceDecoder> OpenSourceDecoder(int fd, const CSourceKind& kind,
                                                  bool withPictures) {
    if (fd < 0)
        return nullptr;
    switch (kind.codec) {
        case SourceCodec::Opus: {
            auto decoder = std::make_unique<COpusDecoder>();
            if (!decoder->Open(fd))
                return nullptr;
            return decoder;
        }
        case SourceCodec::Flac: {
            std::FILE* file = ::fdopen(fd, "rb");
            if (!file) {
                ::close(fd);
                return nullptr;
            }
            auto decoder = std::make_unique<CFlacDecoder>();
            if (!decoder->Open(file, kind, withPictures))
                return nullptr;
            return decoder;
        }
        case SourceCodec::Unsupported:
            ::close(fd);
            return nullptr;
        case SourceCodec::Vorbis:
        case SourceCodec::Unknown:
            break;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    auto decoder = std::make_unique<CVorbisDecoder>(file);
    if (!decoder->Open())
        return nullptr;
    return decoder;
}

std::unique_ptr<ISourceDecoder> OpenSourceFile(const std::string& path, std::string* reason) {
    const CSourceKind kind = SniffSource(path);
    const int fd = OpenRegularFile(path, reason);
    if (fd < 0)
        return nullptr;
    auto decoder = OpenSourceDecoder(fd, kind);
    if (!decoder && reason)
        *reason = "the decoder does not accept the stream";
    return decoder;
}

const char* SourceCodecName(SourceCodec codec) {
    switch (codec) {
        case SourceCodec::Vorbis:
            return "OGG";
        case SourceCodec::Opus:
            return "OPUS";
        case SourceCodec::Flac:
            return "FLAC";
        default:
            return "";
    }
}
