#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Helpers the fuzz targets and their seed generator share.
namespace fuzz {

using Bytes = std::vector<uint8_t>;

// The first `count` packets of a file's first logical stream (fewer when it ends early).
std::vector<Bytes> ReadPackets(const std::string& path, size_t count);

// The packets as one Ogg stream: the first alone on its page, the rest on as many pages as they
// need. The stream is left unended, as if audio followed, as in any file worth a tag.
Bytes OggFromPackets(const std::vector<Bytes>& packets);

// Makes the checksum of every whole page found in the bytes right again, so that a mutation
// reaches the code behind the page checks instead of stopping at them.
void FixPageChecksums(Bytes& bytes);

// A file in memory that the code under test opens by path like any other.
class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    // Replaces the content; returns the path.
    const std::string& Write(const uint8_t* data, size_t size);

private:
    int m_fd = -1;
    std::string m_path;
};

// Stops the run as a finding when a property does not hold.
void Require(bool holds, const char* what);

}  // namespace fuzz
