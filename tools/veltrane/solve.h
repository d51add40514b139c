// Solving a problem the tool has read: the pose library's solveDistances (the code and
// bits of findDistances) tells a refusal with its reason and the reference point it
// concerns, so that the input line can be named, and a long solve shows its progress.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "correspondence_reader.h"

namespace veltrane_cli {

// A problem that has no solution, or none on this machine; worded for the user
// ("file[:line]: no solution: why").
class NoSolution : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The distances of every correspondence of `input`, read from `name`, the passes on
// `threads` threads (0: every core). Throws NoSolution with the solver's reason, also
// when the storage of the solve cannot be had; the solver's thrown texts and any other
// exception pass through.
std::vector<double> solveDistances(const Correspondences& input, const std::string& name,
                                   unsigned threads = 0);

}  // namespace veltrane_cli
