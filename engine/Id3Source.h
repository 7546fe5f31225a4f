#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Id3Tag.h"

// A comment field as it goes into the tag.
struct CTagText {
    std::string key;    // upper-case ASCII
    std::string value;  // UTF-8
};

struct CTagPicture {
    uint32_t type = 0;  // the ID3v2 picture type
    std::string mimeType;
    std::string description;  // UTF-8
    std::vector<uint8_t> data;
};

// What of a source's comments goes into its tag: all the fields in their order, less what
// would make the tag too large or too long.
struct CTagSource {
    bool readable = false;  // false: the comment header is missing or malformed
    std::vector<CTagText> texts;
    std::vector<CTagPicture> pictures;
    std::vector<std::string> notes;  // one log line for each thing left out or converted
};

// Reads the comments of the stream the file's decoder takes: the comment header of an Ogg
// Vorbis or Opus stream, or a FLAC file's comment and picture blocks. Needs no tag library, so it
// runs while other files' tags are being built. The fields kept are bounded by limits: the
// frames they make, estimated from above for that version, fit in limits.tagBytes.
CTagSource ReadTagSource(const std::string& path, const CId3TagLimits& limits, bool v23);

// The lock that every tag is built under, where TagLib is used.
std::mutex& Id3TagLock();

// Exposed for tests.
bool IsValidUtf8(const std::string& text);
std::string Latin1ToUtf8(const std::string& text);
// Standard base64 with padding, nothing else in it; false for anything else or for none.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>& data);
