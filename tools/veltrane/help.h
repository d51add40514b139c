// The tool's help texts: the overview of `veltrane --help`, and each command's usage,
// options, time and input format (`veltrane <command> --help`).
#pragma once

#include <string>

namespace veltrane_cli {

extern const char* const mainHelp;
extern const char* const demoHelp;

// The help of `distances` or `pose`: what it does, every option it takes, its time and
// its input.
std::string commandHelp(const std::string& command);

}  // namespace veltrane_cli
