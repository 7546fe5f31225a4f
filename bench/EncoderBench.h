#pragma once

#include <string>

#include "tests/fixtures/OggFixtures.h"

namespace bench {

// Converts the 44100 Hz stereo source again at each encoder quality and bit rate mode, and on
// the direct path with the full band; prints each time as a ratio to alone, the encoder alone
// (128 kbit/s, quality 9) on the same samples in the same run.
void EncoderSettingsBench(const std::string& source, const fixtures::OggStream& spec,
                          const std::string& folder, double speechBand, double alone);

}  // namespace bench
