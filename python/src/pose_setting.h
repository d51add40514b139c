// What estimate_pose and estimate_poses make of their arguments while the GIL is held (the
// frames' arrays, the camera and the options, as one PoseProblem each), the solve of a
// frame without the GIL, and the Pose or the exception that each result becomes.
#pragma once

#include <veltrane/camera.h>
#include <veltrane/focal.h>
#include <veltrane/pose.h>
#include <veltrane/problem.h>
#include <veltrane/robust.h>

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string>

#include "arrays.h"

namespace veltrane_python {

// One problem for the pose library, converted while the GIL is held.
struct Frame {
    Rows objectPoints;
    Rows measurements;  // pixels with intrinsics, otherwise image rays
};

struct Setting {
    std::optional<veltrane::CameraIntrinsics> camera;  // with a model, its focal lengths and principal point
    std::optional<veltrane::Camera> model;             // a camera model, which the pose goes through
    veltrane::SolveOptions solve;  // least squares, or with ransac=... the robust pose
    std::optional<veltrane::ImageSize> imageSize;      // image_size=: the focal length unknown
};

// The camera (a pinhole, K with dist, or a veltrane.Camera) and max_rms of a call.
Setting readSetting(py::handle camera, py::handle maxRms, py::handle dist = py::none(), bool fisheye = false);

// ransac: None or False for least squares, True for the robust pose with its default
// threshold, a positive number for the threshold (pixels with a camera, radians without).
void readRansac(py::handle ransac, Setting& setting);

// image_size= (the focal length unknown, the principal point at the image's centre; camera
// must be None) and refine= (a tuple of "focal", "principal_point", "k1": those fitted from
// the camera, or beside the focal length with image_size); before readRansac, which copies
// the pose options; max_rms is then in pixels. Raises ValueError naming the argument. In focal_setting.cpp.
void readFocalSetting(py::handle imageSize, py::handle refine, py::handle maxRms, Setting& setting);

// One frame's arrays; errors name them with `prefix` ("frames[i] " or "").
Frame readFrame(py::handle objectPoints, py::handle measurements, const Setting& setting, const std::string& prefix);

// Item i of estimate_poses' frames, a pair (object_points, measurements).
Frame readFrameOf(py::handle item, std::size_t i, const Setting& setting);

// The pose of the frame as the setting asks for it, without the GIL.
void solveInto(const Frame& frame, const Setting& setting, veltrane::RobustPoseResult& result);

// The Pose (or RobustPose) of a result of solveInto, or the exception estimate_pose
// raises for it (not raised).
py::object answerOf(veltrane::RobustPoseResult&& result, const Setting& setting);

bool isError(const py::object& value);

}  // namespace veltrane_python
