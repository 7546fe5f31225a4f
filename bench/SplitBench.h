#pragma once

#include <string>

#include "tests/fixtures/OggFixtures.h"

namespace bench {

// Converts each source on one pipeline and in parts side by side, alternately, and prints the
// wall and processor times, their ratio and the bytes of audio per second of both files.
void ReportSplit(const std::string& folder, const std::string& cdSource,
                 const fixtures::OggStream& cd, const std::string& datSource,
                 const fixtures::OggStream& dat);

}  // namespace bench
