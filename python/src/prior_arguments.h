// The keyword arguments of what the caller knows (initial_pose, gravity, gravity_object,
// position_prior, fix, point_sigma) read into a Setting's options, and track_poses: a
// sequence of frames, each solved from the previous frame's pose.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "pose_setting.h"

namespace veltrane_python {

namespace py = pybind11;

struct PriorArguments {
    py::object initialPose = py::none();    // (R, t): R 3 x 3 or a rotation vector (3,)
    py::object gravity = py::none();        // (g, sigma): g in the camera frame, sigma in radians
    py::object gravityObject = py::none();  // (3,), default (0, 0, -1)
    py::object positionPrior = py::none();  // (c, cov): camera centre (3,), covariance (3, 3)
    py::object fix = py::none();            // () or ("rotation",), ("position",), ("height",)
    py::object pointSigma = py::none();     // (n,) sigmas or (n, 2, 2) covariances
};

// The priors into the setting's least-squares and robust options (call after readRansac);
// point_sigma's values go into `sigmas`, which must outlive the solve, for n points.
void readPriors(const PriorArguments& given, Setting& setting, std::vector<double>& sigmas, std::size_t n);

void bindTracking(py::module_& module);

}  // namespace veltrane_python
