// The comment-packet reader and the tag builder. An input is one byte that chooses the ID3
// version, then a comment header without its packet type and mark; it is put between the
// identification and setup headers of a real stream, so that every input reaches the reader.
#include <cstring>

#include "engine/Id3Tag.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fuzz/FuzzOgg.h"

namespace {

fuzz::Bytes g_identification;
fuzz::Bytes g_setup;
fuzz::MemoryFile* g_file = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fixtures::TempDir dir;
    fixtures::OggStream stream;
    stream.rate = 8000;
    stream.channels = 1;
    stream.frames = 800;
    fixtures::WriteOgg(dir.File("template.ogg"), stream);
    const auto headers = fixtures::OggPackets(dir.File("template.ogg"), 3);
    fuzz::Require(headers.size() == 3, "the template has three headers");
    g_identification = headers[0];
    g_setup = headers[2];
    g_file = new fuzz::MemoryFile;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int version = data[0] & 1 ? 4 : 3;
    fuzz::Bytes comment = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    comment.insert(comment.end(), data + 1, data + size);
    const fuzz::Bytes file = fixtures::OggFromPackets({g_identification, comment, g_setup});
    const CId3Tag tag = BuildId3Tag(g_file->Write(file.data(), file.size()), version);
    if (tag.m_bytes.empty())
        return 0;
    // A header that does not describe the tag hides the audio from every player.
    const auto& b = tag.m_bytes;
    fuzz::Require(b.size() >= 10 && std::memcmp(b.data(), "ID3", 3) == 0, "the tag starts ID3");
    fuzz::Require(b[3] == version && b[4] == 0, "the tag has the chosen version");
    fuzz::Require((b[5] & 0x10) == 0, "the tag has no footer");
    size_t declared = 0;
    for (int i = 6; i < 10; ++i) {
        fuzz::Require(b[i] < 0x80, "the tag's size is syncsafe");
        declared = declared << 7 | b[i];
    }
    fuzz::Require(declared == b.size() - 10, "the tag's header gives its size");
    return 0;
}
