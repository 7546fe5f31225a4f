#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The kinds of sound a source file may hold, as its first packet tells.
enum class SourceCodec : uint8_t {
    Unknown = 0,      // nothing any decoder here would take; read as Vorbis for its reason
    Vorbis = 1,       // Ogg Vorbis
    Opus = 2,         // Ogg Opus
    Flac = 3,         // native FLAC or Ogg FLAC
    Unsupported = 4,  // Ogg audio of a codec no decoder here takes (Speex, ...)
};

// What the start of a file says about the sound in it, decoding nothing.
struct CSourceKind {
    SourceCodec codec = SourceCodec::Unknown;
    bool ogg = false;     // in an Ogg container
    long serial = 0;      // of the chosen Ogg stream
    std::string unknown;  // Unsupported: the codec's name
    // The channel mapping family an Opus stream's header states; -1 for other codecs.
    int opusMapping = -1;
    // Some stream of the Ogg file is video (Theora, Dirac, ...), whether or not one is sound.
    bool video = false;
};

// Reads the file's first bytes: the first Ogg pages of each stream, or a FLAC file's signature
// (after an ID3v2 tag, which some taggers put there). The first Vorbis stream wins, as the
// Vorbis decoder takes it, then Opus, then FLAC.
CSourceKind SniffSource(const std::string& path);
// The same for a file already open; reads at offsets, so the descriptor's position is kept.
CSourceKind SniffSource(int fd);

struct CSourcePicture {
    uint32_t type = 0;  // as in ID3v2
    std::string mimeType;
    std::string description;
    std::vector<uint8_t> data;
};

// What Read returns besides a count of frames.
constexpr long DECODE_END = 0;
constexpr long DECODE_HOLE = -1;            // a damaged or missing part; reading goes on
constexpr long DECODE_FAILED = -2;          // the stream cannot be read further
constexpr long DECODE_FORMAT_CHANGED = -3;  // a later part has other channels or another rate

// One open source, whatever its codec. Not shared between threads.
class ISourceDecoder {
public:
    virtual ~ISourceDecoder() = default;

    virtual SourceCodec Codec() const = 0;
    // Of the first part; the samples come at this rate and channel count, in Vorbis order.
    virtual uint32_t Rate() const = 0;
    virtual uint32_t Channels() const = 0;
    // Frames of the whole file as its headers and pages state them; -1 when it does not say.
    virtual int64_t Length() const = 0;
    // False when a later part of a chained stream has other channels or another rate.
    virtual bool SameFormatThroughout() const = 0;
    // The comment fields "KEY=value" of the first part, in their order.
    virtual std::vector<std::string> Comments() const = 0;
    // Pictures the container holds beside the comments (FLAC's picture blocks), when the
    // decoder was opened with them; Vorbis and Opus keep theirs among the comments.
    virtual std::vector<CSourcePicture> Pictures() const { return {}; }

    // Up to frames interleaved frames of full-scale 32-bit samples into out (room for
    // frames x Channels()): the count, DECODE_END, or one of the other DECODE_ values.
    virtual long Read(int32_t* out, uint32_t frames) = 0;
    // The reason of the last DECODE_FAILED, for the log.
    virtual std::string FailureText() const = 0;
    // The frame the next Read starts at, as the stream's own positions count it (after a gap
    // it runs ahead of what was read); -1 when unknown.
    virtual int64_t Position() const = 0;
    // Moves to a frame counted from the start of the whole file; false when it cannot.
    virtual bool Seek(uint64_t frame) = 0;
};

// Opens the source with the decoder its kind needs. The descriptor is taken over (closed
// whatever happens). Null when the decoder refuses the stream.
// withPictures: a FLAC source's picture blocks are read into memory for Pictures().
std::unique_ptr<ISourceDecoder> OpenSourceDecoder(int fd, const CSourceKind& kind,
                                                  bool withPictures = false);

// Both in one; null also when the file cannot be opened. reason, when given, says why.
std::unique_ptr<ISourceDecoder> OpenSourceFile(const std::string& path,
                                               std::string* reason = nullptr);

// The name the file list and the log give a codec: "OGG", "OPUS", "FLAC"; empty for others.
const char* SourceCodecName(SourceCodec codec);
