#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CId3Tag;

// What the ReplayGain setting asks for.
constexpr int REPLAYGAIN_OFF = 0;    // the source's values are carried into the tag
constexpr int REPLAYGAIN_TRACK = 1;  // each file's own values are measured and written
constexpr int REPLAYGAIN_ALBUM = 2;  // and the album's, for files that form one

// ReplayGain 2 brings every file to this loudness.
constexpr double REPLAYGAIN_TARGET_LUFS = -18.0;

// Integrated loudness (EBU R 128) and sample peak of one file, fed the samples its MP3 decodes
// to. Keeps one number per 400 ms block loud enough to count (ten a second: 576 KB for two
// hours), so an album's files can be held until its end and combined exactly.
class CLoudnessMeter {
public:
    CLoudnessMeter();
    ~CLoudnessMeter();
    CLoudnessMeter(const CLoudnessMeter&) = delete;
    CLoudnessMeter& operator=(const CLoudnessMeter&) = delete;

    // False when the format cannot be measured (the meter then takes nothing).
    bool Start(uint32_t rate, uint32_t channels);
    // Interleaved frames in the engine's format: full scale is ±2^31.
    void Add(const int32_t* samples, size_t frames);
    // Interleaved frames in floating point, full scale ±1.0; larger values count as they are.
    void Add(const float* samples, size_t frames);

    // LUFS; nullopt when nothing was loud enough to measure (silence, or under 0.4 s).
    std::optional<double> Loudness() const;
    // The largest sample value, full scale 1.0.
    double Peak() const;
    // Makes the peak at least this: of samples that count for it but not for the loudness.
    void IncludePeak(double peak);
    // The mean square of each 400 ms block above the absolute gate, for combining meters.
    const std::vector<double>& Blocks() const { return m_blocks; }

private:
    template <typename Sample>
    void AddSamples(const Sample* samples, size_t frames);
    void CloseSubBlock();

    // The K-weighting filter: a high shelf, then a high-pass, each a biquad in direct form
    // (w = x - a1 w1 - a2 w2). The shelf's numerator is divided by its b0, which comes back
    // in m_scale; the high-pass's numerator is 1, -2, 1.
    double m_a1 = 0, m_a2 = 0, m_b1 = 0, m_b2 = 0, m_h1 = 0, m_h2 = 0;
    // Per delay, both channels side by side: the shelf's w1, w2, the high-pass's u1, u2.
    double m_delay[4][2] = {};
    double m_sum[2] = {};                  // squares of the weighted samples so far in this 100 ms
    double m_high[2] = {}, m_low[2] = {};  // the extreme sample values, in sample units
    double m_scale = 0;        // a 100 ms sum of squares to its part of a block's energy
    size_t m_subFrames = 0;    // frames in 100 ms
    size_t m_filled = 0;       // frames so far in this 100 ms
    uint64_t m_subBlocks = 0;  // 100 ms parts completed
    double m_recent[4] = {};   // the last four parts' energies, by m_subBlocks % 4
    std::vector<double> m_blocks;
    uint32_t m_channels = 0;
};

// The loudness of several meters' audio taken together; nullopt as for one.
std::optional<double> CombinedLoudness(const std::vector<const CLoudnessMeter*>& meters);

// The values written into one file's tag; an absent pair is not written.
struct CGainValues {
    std::optional<double> trackGain, trackPeak;
    std::optional<double> albumGain, albumPeak;
};

// The gain in dB that brings a loudness to the target, bounded to what the reserved room holds.
double GainFor(double loudness);
// "-6.48 dB" and "0.988553": the forms players and taggers read.
std::string GainText(double gain);
std::string PeakText(double peak);

// The four user text frames (as many as have values) for an ID3v2 tag of that major version.
std::vector<uint8_t> RenderGainFrames(const CGainValues& values, int version);
// The room the four frames take at their widest.
size_t GainFramesRoom(int version);

// One file's measurement and the room its tag keeps for the values. The batch makes it and
// hands it to the file's task; the encode stage measures, reserves and, once the file is
// complete, marks it measured. The batch reads it only after the encode stage has ended.
struct CGainFile {
    CLoudnessMeter meter;
    std::string path;              // the MP3 file
    int version = 3;               // of its tag
    std::vector<uint8_t> header;   // the tag's header as written, to know the file again
    uint64_t roomOffset = 0;       // where the frames go: the start of the tag's padding
    std::vector<uint8_t> room;     // what the room holds now (zeros until values are written)
    std::atomic<int> measured{0};  // every sample went through the meter into a closed file
};

// Leaves the source's values out (the caller builds the tag so) and makes sure the tag keeps
// room for the frames at the start of its padding, creating a bare tag when there is none.
// Records in file where the room is; false (and the tag untouched) when none could be made.
bool ReserveGainRoom(CId3Tag& tag, int version, CGainFile& file);

// Writes the frames into the room of the closed MP3 file, in place: nothing outside the room
// changes, so the audio stays byte for byte what it was. Refuses (false, with the reason)
// when the file's tag is no longer the one written (its header, or its frames not ending where
// the room starts), or the room holds something else.
bool WriteGainFrames(CGainFile& file, const CGainValues& values, std::string& reason);

// The source's album tag (its first ALBUM comment), empty when it has none or is unreadable.
std::string ReadAlbumTitle(const std::string& sourcePath);
