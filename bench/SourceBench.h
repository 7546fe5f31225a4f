#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/TempDir.h"

namespace bench {

// Converts one file through the pipeline to 44100 Hz stereo; spec gives the source's rate,
// channels and length. Returns the wall time.
using PipelineRun = std::function<double(const std::string& source, const fixtures::OggStream& spec,
                                         const std::string& dest)>;

// Writes an Ogg Opus and a FLAC source of that many minutes into dir, converts each through the
// pipeline and prints its time as a ratio to encoderAlone (the encoder alone, same run).
void ReportOtherSources(const fixtures::TempDir& dir, uint64_t minutes, double encoderAlone,
                        const PipelineRun& convert);

}  // namespace bench
