#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Helpers the fuzz targets and their seed generator share.
namespace fuzz {

using Bytes = std::vector<uint8_t>;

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
