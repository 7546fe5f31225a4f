#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The ID3v2 tag an MP3 starts with, made from the Ogg Vorbis source's comments and pictures.
struct CId3Tag {
    std::vector<uint8_t> m_bytes;      // header, frames and padding; empty: the MP3 gets no tag
    std::vector<std::string> m_notes;  // one log line for each thing that was left out
    bool m_loudnessLeftOut = false;    // the source had loudness values that were left out
};

constexpr int ID3_VERSION_DEFAULT = 3;
// Pictures above this size are left out: no Ogg picture block can describe more.
constexpr size_t ID3_MAX_PICTURE_BYTES = size_t{16} << 20;
// The whole tag stays below this. ID3v2 states a tag's size in 28 bits (256 MiB); a quarter of
// that holds four pictures at the picture limit with room to spare, and bounds what one file's
// tag costs in memory while several files convert at once.
constexpr size_t ID3_MAX_TAG_BYTES = size_t{64} << 20;
// Comment fields and pictures carried into one tag; a tag of more is a broken or hostile file,
// and every frame costs time under the one lock that all files' tags share.
constexpr size_t ID3_MAX_FIELDS = 10000;

struct CId3TagLimits {
    size_t tagBytes = ID3_MAX_TAG_BYTES;
    size_t fields = ID3_MAX_FIELDS;
};

// Called with true before the build waits for another file's tag to be done, and with false
// once it may go on; not called when nothing is in the way.
using Id3LockWait = std::function<void(bool waiting)>;

// Reads the source's comment header and builds its tag: ID3v2.4 with UTF-8 text for version 4,
// ID3v2.3 with UTF-16 text for anything else. Never throws; a source whose comments cannot be
// read gives no tag and one note. The source is read before the lock that tags are built
// under is taken. With leaveOutLoudness the source's loudness values (its REPLAYGAIN_ and R128_
// fields) stay out: values measured on the converted audio take their place, or the processing
// changed the level they describe.
CId3Tag BuildId3Tag(const std::string& sourcePath, int version, const Id3LockWait& lockWait = {},
                    const CId3TagLimits& limits = {}, bool leaveOutLoudness = false);

// The MIME type that an image's first bytes show; "application/octet-stream" when unknown.
std::string ImageMimeType(const uint8_t* data, size_t size);
