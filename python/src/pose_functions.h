// estimate_pose, estimate_poses and estimate_pose_arrays: their arguments read, the
// frames solved through the pose library's one PoseProblem each, and their docstrings.
#pragma once

#include <pybind11/pybind11.h>

namespace veltrane_python {

void bindPoseFunctions(pybind11::module_& module);

}  // namespace veltrane_python
