#pragma once

#include <cstdint>

// Frames asked from the decoder per read.
constexpr uint32_t DECODE_FRAMES = 512;

// One decoded value as a signed 32-bit sample: +1.0 gives the maximum, -1.0 and anything below
// (or NaN) the minimum, halfway cases round to even. Inline and without branches: the decoders
// call it for every sample.
inline int32_t FloatToSample32(float f) {
    double x = static_cast<double>(f) * 2147483648.0;
    x = x >= -2147483648.0 ? x : -2147483648.0;  // also NaN
    x = x <= 2147483647.0 ? x : 2147483647.0;
    // Halfway cases to even, as nearbyint in the default rounding mode gives them, without its
    // call per sample: adding and taking away 1.5 * 2^52 leaves no bits below the unit.
    constexpr double ROUNDER = 6755399441055744.0;
    return static_cast<int32_t>((x + ROUNDER) - ROUNDER);
}
