// veltrane.Pose: a PoseResult of the pose library seen from Python. Each attribute read
// returns a new float64 array, so a batch of poses costs no arrays until they are read.
// Poses pickle (for Dask and multiprocessing) and compare equal when every bit is equal.
#pragma once

#include <veltrane/pose.h>

#include <pybind11/pybind11.h>

namespace veltrane_python {

void bindPose(pybind11::module_& module);

}  // namespace veltrane_python
