// `veltrane pose` on a file of several frames (each started by "# frame NAME"): every
// frame solved on the pool of threads, one result per frame in input order, as text
// blocks each headed by its separator line or, with --json, as JSON Lines. A frame that
// is bad input or has no pose is told on stderr with its name and line; the others are
// still solved and printed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "correspondence_reader.h"
#include "pose_command.h"

namespace veltrane_cli {

// The frames as they are read, solved a window at a time (up to `windowFrames` frames,
// or fewer holding 2^20 points); each window's results are written, in input order,
// before the next is read, so that memory holds one window, not the file. `name` is how
// messages refer to the input.
class FrameWriter {
public:
    FrameWriter(const std::string& name, const PoseCommandOptions& options, unsigned threads,
                std::size_t windowFrames = 1024);
    void add(Frame&& frame);
    // Writes what is left; the exit status of all the frames: 0 when every frame was
    // solved, otherwise 2 when a frame was bad input, else 1.
    int finish();

private:
    void flush();

    std::string name_;
    PoseCommandOptions options_;
    unsigned threads_;
    std::size_t windowFrames_;
    std::vector<Frame> window_;
    std::size_t windowPoints_ = 0;
    bool badInput_ = false;
    bool unsolved_ = false;
};

}  // namespace veltrane_cli
