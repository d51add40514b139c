// Solving a problem the tool has read: the solver core is called directly (the code
// and bits of findDistances) so that a refusal can be told with its reason and the
// input line it concerns, and a long solve can show its progress on standard error.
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
