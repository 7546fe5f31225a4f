#include "tests/fuzz/FuzzOgg.h"

#include <ogg/ogg.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fuzz {

std::vector<Bytes> ReadPackets(const std::string& path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_stream_state stream;
    bool streamStarted = false;
    std::vector<Bytes> packets;
    ogg_page page;
    while (packets.size() < count && ogg_sync_pageout(&sync, &page) == 1) {
        if (!streamStarted) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            streamStarted = true;
        }
        if (ogg_page_serialno(&page) != stream.serialno)
            continue;
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (packets.size() < count && ogg_stream_packetout(&stream, &packet) == 1)
            packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
    if (streamStarted)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

Bytes OggFromPackets(const std::vector<Bytes>& packets) {
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x51554c4e);
    Bytes out;
    const auto flush = [&] {
        ogg_page page;
        while (ogg_stream_flush(&stream, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(packets[i].data());
        packet.bytes = static_cast<long>(packets[i].size());
        packet.b_o_s = i == 0;
        packet.packetno = static_cast<ogg_int64_t>(i);
        ogg_stream_packetin(&stream, &packet);
        if (i == 0)
            flush();
    }
    flush();
    ogg_stream_clear(&stream);
    return out;
}

void FixPageChecksums(Bytes& bytes) {
    const size_t size = bytes.size();
    for (size_t at = 0; at + 27 <= size; ++at) {
        if (std::memcmp(bytes.data() + at, "OggS", 4) != 0)
            continue;
        const size_t segments = bytes[at + 26];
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
    Require(::ftruncate(m_fd, 0) == 0, "the memory file cannot be emptied");
    size_t done = 0;
    while (done < size) {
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
    std::abort();
}

}  // namespace fuzz
