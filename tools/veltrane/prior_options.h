// The pose command's options of what the caller knows: --initial-pose, --gravity and
// --position-prior, read into the library's PosePriors (frames and units of priors.h).
#pragma once

#include <veltrane/priors.h>

#include <string>

namespace veltrane_cli {

// Reads argv[a] (and its value, advancing a) into priors when it is one of the options;
// false when it is not. A malformed value throws UsageError.
bool parsePriorOption(const std::string& argument, int& a, int argc, char** argv, veltrane::PosePriors& priors);

// The options' lines of 'veltrane pose --help'.
extern const char* const priorOptionsHelp;

}  // namespace veltrane_cli
