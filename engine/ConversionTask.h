#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/RingBuffer.h"

class CPipeline;
struct CGainFile;
struct CSplitPart;

// One Ogg Vorbis file's conversion into one MP3 file, and the class whose member functions are
// the engine's stages. A value: copies are member-wise; the ring, the decode buffer and the
// pipeline it points to are not owned by it. The copy that runs belongs to its CPipeline.
class CConversionTask {
public:
    CConversionTask() = default;
    CConversionTask(const CConversionTask& other) { *this = other; }
    CConversionTask& operator=(const CConversionTask& other) {
        m_sourcePath = other.m_sourcePath;
        m_sourceType = other.m_sourceType;
        m_sourceRate = other.m_sourceRate;
        m_sourceChannels = other.m_sourceChannels;
        m_destPath = other.m_destPath;
        m_plainDestPath = other.m_plainDestPath;
        m_destType = other.m_destType;
        m_destRate = other.m_destRate;
        m_destChannels = other.m_destChannels;
        m_totalSamples = other.m_totalSamples;
        m_ratio = other.m_ratio;
        m_needsProcessing = other.m_needsProcessing;
        m_bitrate = other.m_bitrate;
        m_id3Version = other.m_id3Version;
        m_bitrateMode = other.m_bitrateMode;
        m_vbrQuality = other.m_vbrQuality;
        m_lameQuality = other.m_lameQuality;
        m_fullBand = other.m_fullBand;
        m_replayGain = other.m_replayGain;
        m_gain = other.m_gain;
        m_part = other.m_part;
        m_decoding.store(other.m_decoding.load(std::memory_order_acquire));
        m_encoding.store(other.m_encoding.load(std::memory_order_acquire));
        m_processing.store(other.m_processing.load(std::memory_order_acquire));
        m_sourceIncomplete.store(other.m_sourceIncomplete.load(std::memory_order_acquire));
        m_destCreated.store(other.m_destCreated.load(std::memory_order_acquire));
        m_encoderRing = other.m_encoderRing;
        m_decodeBuffer = other.m_decodeBuffer;
        m_pipeline = other.m_pipeline;
        return *this;
    }

    // Seconds of output audio that a count of sample values (all channels) represents.
    float SamplesToSeconds(uint64_t samples) const;

    // The stages. Each runs on its own thread but the decode stage, which StartPipeline runs
    // on the calling (batch worker) thread; every one returns nonzero on success.
    int StartPipeline();
    bool CheckSourceFile(const std::string& path);
    int DecodeToRing();
    int RunProcessing();
    int RunEncoder();
    int EncodeToMp3();
    // Writes the MP3 file of a file encoded in parts once every part has ended: the joined
    // frames when all are complete, else what the first part made (as one pipeline cancelled
    // there would have written).
    int WriteJoinedParts(const std::vector<std::shared_ptr<CSplitPart>>& parts);

    std::string m_sourcePath;
    int m_sourceType = -1;  // 1 Ogg Vorbis, 2 MP3
    uint32_t m_sourceRate = UINT32_MAX;
    uint32_t m_sourceChannels = UINT32_MAX;
    std::string m_destPath;
    // The name before a number was added to it (empty: m_destPath itself); further numbers are
    // formed from it.
    std::string m_plainDestPath;
    int m_destType = -1;  // always 2 (MP3) once built
    uint32_t m_destRate = UINT32_MAX;
    uint32_t m_destChannels = UINT32_MAX;
    uint64_t m_totalSamples = 0;  // expected output sample values, all channels counted
    double m_ratio = 0.0;         // (destRate * destChannels) / (sourceRate * sourceChannels)
    int m_needsProcessing = 0;
    int m_bitrate = 128;   // kbit/s; taken from the settings when the task is built
    int m_id3Version = 0;  // the source's tags go into an ID3v2.3 (3) or 2.4 (4) tag; 0: none
    // How the encoder spends its bits (a BitrateMode: constant or average at m_bitrate, or
    // variable at quality m_vbrQuality, V0 to V9) and how hard it works (libmp3lame's quality,
    // 9 fastest ... 0 best). With m_fullBand the processing leaves the band whole (no 100 Hz
    // high-pass, no 7 kHz low-pass).
    int m_bitrateMode = 0;
    int m_vbrQuality = 2;
    int m_lameQuality = 9;
    int m_fullBand = 0;
    // REPLAYGAIN_OFF, _TRACK or _ALBUM (engine/ReplayGain.h); taken from the settings.
    int m_replayGain = 0;
    // Where the encode stage measures the file and reserves room for its values; given by the
    // batch for a file it writes values into, null otherwise (nothing is measured).
    std::shared_ptr<CGainFile> m_gain;
    // The part of a split file this task encodes (engine/SplitEncode.h): its stages decode,
    // process and encode that part only, into memory. Null for a whole file.
    std::shared_ptr<CSplitPart> m_part;
    // One writer each (the stage itself); a stage stores 0 only after its last ring write, so a
    // reader that loads 0 with acquire also sees every sample written before.
    std::atomic<int> m_decoding{0};
    std::atomic<int> m_encoding{0};
    std::atomic<int> m_processing{0};
    // Set by the decode stage when the source ended early through a fault of its own: the later
    // stages still encode what was decoded, and the task fails once they have ended.
    std::atomic<int> m_sourceIncomplete{0};
    // Set by the encode stage once it has created the MP3 file named by m_destPath.
    std::atomic<int> m_destCreated{0};
    SampleRing* m_encoderRing = nullptr;
    float* m_decodeBuffer = nullptr;
    // The pipeline that owns this copy and runs it; null on a task not yet started.
    CPipeline* m_pipeline = nullptr;
};

// The first free name "base (n).ext" for n = 2, 3, ..., where ext is the file name's extension
// (the folders' dots never count). Used when the output name is taken.
// A long base name is cut (on a character boundary) so that the numbered file name still fits
// in 255 bytes.
std::string MakeUniqueName(const std::string& path);
// Creates path exclusively, never over an existing file or link; when the name is taken, under
// the first free numbered name formed from plain (empty: path), and path then names the file.
// The open descriptor (close-on-exec), or -1 with errno set.
int CreateUniqueFile(std::string& path, const std::string& plain);
// "base (n).ext" for the path, cut as MakeUniqueName cuts it.
std::string NumberedName(const std::string& path, unsigned long n);

// Creates the folder and every missing parent, outermost first. True when the folder exists
// afterwards (a file of that name does not count).
bool CreateDirectoryTree(const std::string& path);
