// veltrane.Camera: a camera model of the pose library by name and parameters, with its
// projection and unprojection on arrays; and the camera= / dist= arguments of the pose
// functions read into one.
#pragma once

#include <veltrane/camera.h>

#include <pybind11/pybind11.h>

#include <optional>

namespace veltrane_python {

void bindCamera(pybind11::module_& module);

// The model camera that camera= and dist= give: a veltrane.Camera as it is, or OpenCV's
// K (or fx, fy, cx, cy) with the coefficients D; none when camera is plain intrinsics
// without dist. Raises ValueError naming the argument.
std::optional<veltrane::Camera> readModelCamera(pybind11::handle camera, pybind11::handle dist, bool fisheye = false);

}  // namespace veltrane_python
