#include "app/core/AudioScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <ogg/ogg.h>

#include "engine/SourceDecoder.h"
#include "platform/FileSystem.h"

const std::map<std::string, uint8_t> g_typeByExtension = {
    {"OGG", AUDIO_TYPE_OGG},  {"OGA", AUDIO_TYPE_OGG}, {"OPUS", AUDIO_TYPE_OGG},
    {"FLAC", AUDIO_TYPE_OGG}, {"MP3", AUDIO_TYPE_MP3},
};

namespace {

// How far a refused file is searched for the first pages of its streams; they are all at the
// start of each part, and a huge broken file must not be read to its end.
constexpr long MAX_STREAM_SEARCH_BYTES = 16L << 20;

// True when the file holds two or more logical streams and one of them is not Vorbis, as a
// video file does. A single stream whose header is not Vorbis is a damaged or foreign file.
bool HoldsStreamsOfAnotherCodec(FILE* file) {
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    std::vector<int> serials;
    bool other = false;
    long searched = 0;
    ogg_page page;
    while (!(other && serials.size() > 1) && searched < MAX_STREAM_SEARCH_BYTES) {
        const int found = ogg_sync_pageout(&sync, &page);
        if (found < 0)
            continue;  // skipped bytes that were no page
        if (found == 0) {
            constexpr long CHUNK = 65536;
            char* buffer = ogg_sync_buffer(&sync, CHUNK);
            const size_t got = buffer ? std::fread(buffer, 1, CHUNK, file) : 0;
            if (got == 0)
                break;
            ogg_sync_wrote(&sync, static_cast<long>(got));
            searched += static_cast<long>(got);
            continue;
        }
        if (!ogg_page_bos(&page))
            continue;
        const int serial = ogg_page_serialno(&page);
        if (std::find(serials.begin(), serials.end(), serial) == serials.end())
            serials.push_back(serial);
        static const char kVorbisId[] = "\x01vorbis";
        if (page.body_len < 7 || std::memcmp(page.body, kVorbisId, 7) != 0)
            other = true;
    }
    ogg_sync_clear(&sync);
    return other && serials.size() > 1;
}

void ClearFormat(CAudioFileItem& item) {
    item.m_channels = 0;
    item.m_sampleRate = 0;
    item.m_totalSamples = 0;
    item.m_duration = 0;
    item.m_codec = 0;
}

}  // namespace

std::string UpperExtension(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    std::string ext = dot == std::string::npos ? fileName : fileName.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

uint8_t TypeFromExtension(const std::string& upperExtension) {
    const auto it = g_typeByExtension.find(upperExtension);
    return it == g_typeByExtension.end() ? AUDIO_TYPE_OTHER : it->second;
}

bool ReadFileFacts(const std::string& path, CAudioFileItem& item, CFileFacts& facts) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    facts.m_path = path;
    const size_t sep = path.rfind(PATH_SEPARATOR);
    facts.m_name = sep == std::string::npos ? path : path.substr(sep + 1);
    facts.m_folder = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    facts.m_extension = UpperExtension(facts.m_name);
    facts.m_sizeBytes = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    facts.m_lastWrite = st.st_mtime;
    item.m_sizeMB = static_cast<double>(facts.m_sizeBytes) / 1048576.0;
    item.m_type = TypeFromExtension(facts.m_extension);
    return true;
}

const char* ScanVerdictText(ScanVerdict verdict) {
    switch (verdict) {
        case ScanVerdict::Good:
            return "good";
        case ScanVerdict::Locked:
            return "not a readable file";
        case ScanVerdict::NotOggVorbis:
            return "not an Ogg or FLAC file (.ogg, .oga, .opus, .flac)";
        case ScanVerdict::InvalidStream:
            return "not a valid Ogg Vorbis stream";
        case ScanVerdict::NoAudio:
            return "holds no audio";
        case ScanVerdict::MixedLinks:
            return "chained stream whose parts differ in channels or sampling rate";
        case ScanVerdict::UnusualRate:
            return "sampling rate outside 1000 to 768000 Hz";
        case ScanVerdict::InvalidOpus:
            return "not a valid Ogg Opus stream";
        case ScanVerdict::InvalidFlac:
            return "not a valid FLAC stream";
        case ScanVerdict::UnsupportedCodec:
            return "holds audio of a codec that cannot be converted, such as Speex";
        case ScanVerdict::UnknownLength:
            return "the stream does not state its length";
        case ScanVerdict::OtherStreams:
            return "holds video or other streams in a layout the Vorbis decoder cannot read";
        case ScanVerdict::VideoOnly:
            return "an Ogg video without a sound stream";
        case ScanVerdict::OpusLayout:
            return "Ogg Opus whose channel layout (mapping family) cannot be decoded";
    }
    return "unknown";
}

bool IsFileLocked(const std::string& path) {
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

ScanVerdict ReadOggInfo(const std::string& path, CAudioFileItem& item) {
    ClearFormat(item);
    item.m_error = 1;  // until the file proves good
    // The first packet, not the name, says which decoder reads the file.
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return ScanVerdict::Locked;
    const CSourceKind kind = SniffSource(fd);
    if (kind.codec == SourceCodec::Unsupported) {
        ::close(fd);
        return ScanVerdict::UnsupportedCodec;
    }
    const std::unique_ptr<ISourceDecoder> decoder = OpenSourceDecoder(fd, kind);
    if (!decoder) {
        // Mapping families 0 and 1 are the ones with a known speaker layout.
        if (kind.codec == SourceCodec::Opus)
            return kind.opusMapping > 1 ? ScanVerdict::OpusLayout : ScanVerdict::InvalidOpus;
        if (kind.codec == SourceCodec::Flac)
            return ScanVerdict::InvalidFlac;
        // The Vorbis decoder takes the sound beside a video only when every part of the file
        // carries Vorbis from its start; say why when it does not.
        const int again = OpenRegularFile(path);
        FILE* file = again < 0 ? nullptr : ::fdopen(again, "rb");
        if (!file) {
            if (again >= 0)
                ::close(again);
            return ScanVerdict::InvalidStream;
        }
        const bool otherStreams = HoldsStreamsOfAnotherCodec(file);
        std::fclose(file);
        if (otherStreams)
            return ScanVerdict::OtherStreams;
        // Nothing but pictures: no sound that any decoder could find.
        return kind.codec == SourceCodec::Unknown && kind.video ? ScanVerdict::VideoOnly
                                                                : ScanVerdict::InvalidStream;
    }

    ScanVerdict verdict = ScanVerdict::Good;
    const uint32_t channels = decoder->Channels();
    const uint32_t rate = decoder->Rate();
    if (channels == 0 || rate == 0) {
        verdict = ScanVerdict::NoAudio;
    } else if (rate < SCAN_MIN_RATE || rate > SCAN_MAX_RATE) {
        verdict = ScanVerdict::UnusualRate;
    } else if (!decoder->SameFormatThroughout()) {
        // The decode stage interleaves with one channel count for the whole file, so a chained
        // stream is usable only when every part has the first part's format.
        verdict = ScanVerdict::MixedLinks;
    }

    if (verdict == ScanVerdict::Good) {
        const int64_t frames = decoder->Length();
        if (frames < 0 && kind.codec == SourceCodec::Flac) {
            verdict = ScanVerdict::UnknownLength;
        } else if (frames < 0 || static_cast<uint64_t>(frames) >
                                     std::numeric_limits<uint64_t>::max() / channels) {
            verdict = ScanVerdict::InvalidStream;
        } else {
            item.m_channels = channels;
            item.m_sampleRate = rate;
            item.m_totalSamples = static_cast<uint64_t>(frames) * channels;
            item.m_duration =
                static_cast<double>(item.m_totalSamples) / item.m_sampleRate / item.m_channels;
            item.m_codec = static_cast<uint8_t>(decoder->Codec());
        }
    }
    if (verdict != ScanVerdict::Good)
        ClearFormat(item);
    else
        item.m_error = 0;
    return verdict;
}

ScanVerdict ScanFile(const std::string& path, CAudioFileItem& item) {
    item.m_error = 0;
    ClearFormat(item);
    ScanVerdict verdict = ScanVerdict::Good;
    if (item.m_type == AUDIO_TYPE_OGG) {
        // Opened once: a file that cannot be opened is locked there too.
        verdict = ReadOggInfo(path, item);
    } else if (IsFileLocked(path)) {
        verdict = ScanVerdict::Locked;
    } else {
        verdict = ScanVerdict::NotOggVorbis;  // other types are not read
    }
    if (verdict == ScanVerdict::Good &&
        (item.m_channels == 0 || item.m_sampleRate == 0 || item.m_totalSamples == 0))
        verdict = ScanVerdict::NoAudio;
    if (verdict != ScanVerdict::Good) {
        item.m_error = 1;
        ClearFormat(item);
    }
    return verdict;
}
