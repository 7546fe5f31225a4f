/*
 * Helpers shared by the fuzz targets. FixPageChecksums rewrites the CRC of each complete Ogg page
 * in a buffer, so mutated input gets past the page checks. MemoryFile gives an anonymous memory
 * file a path under /proc/self/fd, which Write refills before every run. Require aborts with a
 * message, which the fuzzer records as a finding.
 */
#include "tests/fuzz/FuzzOgg.h"

#include <ogg/ogg.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fuzz {

void FixPageChecksums(Bytes& bytes) {
    const size_t size = bytes.size();
    // Every offset is tried, not only page boundaries, so a capture pattern anywhere is treated as
    // a page; 27 is the fixed header size, and byte 26 holds the segment count.
    for (size_t at = 0; at + 27 <= size; ++at) {
        if (std::memcmp(bytes.data() + at, "OggS", 4) != 0)
            continue;
        const size_t segments = bytes[at + 26];
        // A page whose segment table or body runs past the end of the buffer is left as it is.
        if (at + 27 + segments > size)
            continue;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += bytes[at + 27 + i];
        if (at + 27 + segments + body > size)
            continue;
        ogg_page page;
        page.header = bytes.data() + at;
        page.header_len = static_cast<long>(27 + segments);
        page.body = bytes.data() + at + 27 + segments;
        page.body_len = static_cast<long>(body);
        // libogg computes the checksum and stores it in the header, which here points into bytes
        // itself.
        ogg_page_checksum_set(&page);
    }
}

MemoryFile::MemoryFile() {
    m_fd = ::memfd_create("quillon-fuzz", 0);
    if (m_fd < 0)
        throw std::runtime_error("memfd_create failed");
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile() {
    ::close(m_fd);
}

const std::string& MemoryFile::Write(const uint8_t* data, size_t size) {
    // Emptying the file first keeps the tail of a longer earlier input from lingering after a
    // shorter one.
    Require(::ftruncate(m_fd, 0) == 0, "the memory file cannot be emptied");
    size_t done = 0;
    while (done < size) {
        // pwrite may write fewer bytes than asked, so the loop continues at the offset reached.
        const ssize_t n = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(done));
        Require(n > 0, "the memory file cannot be written");
        done += static_cast<size_t>(n);
    }
    return m_path;
}

void Require(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "Property broken: %s\n", what);
    // abort ends the run at once; the message on stderr tells which property broke.
    std::abort();
}

}  // namespace fuzz
