// The scan of a listed file (its first pages, its headers, its length; Vorbis, Opus or FLAC as
// its first packet says) and, on the same bytes, the comment reader on pages it did not expect.
// Page checksums are made right before each run, so mutations reach the code behind them.
#include "app/core/AudioScan.h"
#include "engine/Id3Tag.h"
#include "tests/fuzz/FuzzOgg.h"

namespace {

fuzz::MemoryFile* g_file = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_file = new fuzz::MemoryFile;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes bytes(data, data + size);
    fuzz::FixPageChecksums(bytes);
    const std::string& path = g_file->Write(bytes.data(), bytes.size());
    CAudioFileItem item;
    item.m_type = AUDIO_TYPE_OGG;
    const ScanVerdict verdict = ScanFile(path, item);
    if (verdict == ScanVerdict::Good) {
        fuzz::Require(item.m_error == 0, "a good file has no error");
        fuzz::Require(item.m_channels > 0 && item.m_totalSamples > 0, "a good file has audio");
        fuzz::Require(item.m_sampleRate >= SCAN_MIN_RATE && item.m_sampleRate <= SCAN_MAX_RATE,
                      "a good file has a usual rate");
        fuzz::Require(item.m_totalSamples % item.m_channels == 0, "a good file has whole frames");
        fuzz::Require(item.m_duration > 0, "a good file has a duration");
    } else {
        fuzz::Require(item.m_error == 1, "a bad file has an error");
        fuzz::Require(item.m_channels == 0 && item.m_sampleRate == 0 && item.m_totalSamples == 0 &&
                          item.m_duration == 0,
                      "a bad file has no format");
    }
    fuzz::Require(ScanVerdictText(verdict) != nullptr, "every verdict has a text");
    BuildId3Tag(path, size % 2 ? 4 : 3);
    return 0;
}
