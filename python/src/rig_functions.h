// veltrane.Rig (cameras with their cam_from_rig) and veltrane.estimate_rig_pose, the pose
// of a rig from what each of its cameras sees.
#pragma once

#include <pybind11/pybind11.h>

namespace veltrane_python {

void bindRig(pybind11::module_& module);

}  // namespace veltrane_python
