#pragma once

#include <functional>
#include <string>

#include "tests/fixtures/OggFixtures.h"

namespace bench {

// Converts the 44100 Hz stereo source at each encoder quality, with the speech band and with
// the full band (on the direct path, and through the processing stage for comparison), and in
// each bit rate mode; rounds in turn, each case timed against alone, the encoder alone
// (128 kbit/s, quality 9) on the same samples, run in the same round. Prints the medians of the
// times and of the ratios.
void EncoderSettingsBench(const std::string& source, const fixtures::OggStream& spec,
                          const std::string& folder, const std::function<double()>& alone);

}  // namespace bench
