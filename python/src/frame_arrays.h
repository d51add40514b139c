// estimate_pose_arrays: many frames as stacked arrays, (F, n, 3) object points with
// (F, n, 3) rays or (F, n, 2) pixels (one camera, or one per frame), or rows of every
// frame one after the other with per-frame offsets; the answers as arrays. Frames are read from and answers written
// into the arrays by the worker threads, without the GIL.
#pragma once

#include <veltrane/camera.h>
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <vector>

namespace veltrane_python {

struct ArrayBatch {
    pybind11::handle objectPoints;
    pybind11::handle measurements;  // pixels with a camera, otherwise image rays
    pybind11::handle offsets;       // None for stacked frames
    std::optional<veltrane::CameraIntrinsics> camera;
    // A camera model with distortion, for raw pixels: every frame goes through it.
    std::optional<veltrane::Camera> model;
    // One camera for each frame, when given so (camera is then the first).
    std::vector<veltrane::CameraIntrinsics> cameras;
    veltrane::PoseOptions options;
    // The threads for a count of frames, from the call's argument.
    std::function<unsigned(std::size_t)> threadsFor;
    bool residuals = false;
    bool covariances = false;
    bool watchSignals = false;  // the caller is Python's main thread
    // ransac=: the robust pose of every frame, with "inliers" and "inlier_count" returned.
    std::optional<veltrane::RobustPoseOptions> robust;
    bool warnings = false;  // also return each frame's camera warnings
};

pybind11::dict estimateFrameArrays(const ArrayBatch& batch);

// "solved", "too few points", ...: the names of the status codes, in code order.
pybind11::tuple statusNames();

}  // namespace veltrane_python
