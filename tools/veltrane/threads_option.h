// The --threads option of `distances` and `pose`: how many threads solve (the distance
// passes of one problem, or the frames of a file of many).
#pragma once

#include <string>

namespace veltrane_cli {

// A positive count, or 0 for "every core" when the text is "all"; throws InputError
// otherwise. Counts above the cores are taken as the cores.
unsigned parseThreadCount(const std::string& text);

}  // namespace veltrane_cli
