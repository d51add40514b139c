// estimate_poses' pipeline: frames converted by the caller, who holds the GIL, while a pool
// of threads solves each as soon as it is converted, and their answers built in input order
// as soon as they are ready, so that the work that needs the GIL overlaps the solving.
#pragma once

#include <pybind11/pybind11.h>

#include "pose_setting.h"

namespace veltrane_python {

// The frames solved on `threads` threads in the background while the caller, holding
// the GIL, first converts the frames in order (each is solved as soon as it is
// converted) and then turns each result into its Pose or SolveError in input order as
// soon as it is ready: the work that needs the GIL overlaps the solving. A frame that
// cannot be converted raises its ValueError once the threads have stopped, and nothing
// is returned. What a frame throws in the solving is rethrown once the threads have
// stopped. When the caller is Python's main thread it looks for a pending signal every
// few frames, so that Ctrl-C stops a long batch.
pybind11::list solveAndBuild(const pybind11::list& items, const Setting& setting, unsigned threads, bool watchSignals);

}  // namespace veltrane_python
