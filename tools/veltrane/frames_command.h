// `veltrane pose` on a file of several frames (each started by "# frame NAME"): every
// frame solved on the pool of threads, one result per frame in input order, as text
// blocks each headed by its separator line or, with --json, as JSON Lines. A frame that
// is bad input or has no pose is told on stderr with its name and line; the others are
// still solved and printed.
#pragma once

#include <string>

#include "correspondence_reader.h"
#include "pose_command.h"

namespace veltrane_cli {

// Prints the results; the exit status is 0 when every frame was solved, otherwise 2
// when a frame was bad input, else 1.
// `name` is how messages refer to the input.
int runFramesCommand(const FrameInput& input, const std::string& name, const PoseCommandOptions& options,
                     unsigned threads);

}  // namespace veltrane_cli
