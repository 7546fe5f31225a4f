#pragma once

#include <string>

#include "tests/fixtures/OggFixtures.h"

namespace bench {

// Converts the source with and without measuring its loudness, alternately, and prints the
// processor time of both and what measuring costs, over that many rounds.
void ReportGainCost(const std::string& source, const fixtures::OggStream& spec,
                    const std::string& dest, int rounds = 7);

}  // namespace bench
