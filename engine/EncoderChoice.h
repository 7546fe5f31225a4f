#pragma once

#include <cstdint>

// How the encoder spends its bits: a constant rate, a quality it keeps (the rate follows the
// music), or an average rate it aims at.
enum BitrateMode : int { BITRATE_CONSTANT = 0, BITRATE_VARIABLE = 1, BITRATE_AVERAGE = 2 };
constexpr int BITRATE_MODE_COUNT = 3;

// Variable bit rate quality, V0 (largest files) to V9 (smallest); V2 is transparent for most
// music at about 190 kbit/s.
constexpr int VBR_QUALITY_COUNT = 10;
constexpr int DEFAULT_VBR_QUALITY = 2;

// libmp3lame's algorithm quality, 0 (slowest, best) to 9 (fastest, poorest); the three offered.
constexpr int LAME_QUALITY_FAST = 9;
constexpr int LAME_QUALITY_STANDARD = 5;
constexpr int LAME_QUALITY_BEST = 2;

// What the encoder is asked for, beside the stream's rate and channels.
struct CEncoderChoice {
    int mode = BITRATE_CONSTANT;
    int kbps = 128;  // the constant rate, or the average one
    int vbrQuality = DEFAULT_VBR_QUALITY;
    int quality = LAME_QUALITY_FAST;
};

// The typical bit rate of a variable bit rate quality, in kbit/s, for stereo 44100 Hz music.
inline int TypicalVbrKbps(int vbrQuality) {
    static constexpr int kbps[VBR_QUALITY_COUNT] = {245, 225, 190, 175, 165, 130, 115, 100, 85, 65};
    return vbrQuality >= 0 && vbrQuality < VBR_QUALITY_COUNT ? kbps[vbrQuality] : 0;
}
