// The pose of a rig of calibrated cameras fixed to one body (a vehicle's cameras, a stereo
// pair) from what all of them see. Camera k sits at cam_from_rig (R_k, t_k): a point x_rig
// in the rig frame is x_k = R_k·x_rig + t_k in camera k's frame; the rig pose maps the
// object frame to the rig frame, x_rig = R·X + t. Arrays as in pose.h (n × 3 points, n × 2
// raw pixels, each in its own camera's image), with the camera of each point by index.
#pragma once

#include <veltrane/camera.h>
#include <veltrane/export.h>
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrane {

// One camera of a rig: its model (any of camera.h's; a pinhole takes undistorted pixels)
// and where it sits on the rig.
struct RigCamera {
    Camera camera;
    Matrix3 rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // cam_from_rig R_k, row-major
    Vector3 translation = {0, 0, 0};                 // cam_from_rig t_k, in the object's unit
};

struct Rig {
    std::vector<RigCamera> cameras;  // at least one
};

// Why the rig cannot be used ("camera 1: fx is -5: ...", "camera 0: cam_from_rig is not a
// rotation"), or an empty string.
VELTRANE_POSE_API std::string rigProblem(const Rig& rig);

// The rig pose by least squares over every camera's reprojection errors, each through its
// own model. cameraOfPoint: n camera indices. In the result, rotation, translation and
// centre are the rig's (centre: the rig origin in the object frame), covariance is that of
// the rig pose's (ω, τ); per point, the residual is in its own camera's pixels and the
// distance is from its own camera's centre. Statuses as estimatePose's: three points are
// underdetermined (every pose that fits, best first), a fit worse than maximumRmsPixels is
// inconsistent, collinear or equal points are degenerate. A rig of one camera gives the
// single camera's optimum. The wrong-camera warnings and a plane's second pose are not
// looked for.
VELTRANE_POSE_API PoseResult estimatePose(std::size_t n, const double* objectPoints, const double* pixels,
                                          const std::uint32_t* cameraOfPoint, const Rig& rig,
                                          const PoseOptions& options = PoseOptions());

// The robust rig pose: RANSAC over generalized three-point poses of samples across the
// cameras, MSAC scoring of each point in its own camera's pixels (thresholdPixels), local
// optimisation over the rig, and the final least-squares fit on the inliers; statuses and
// the inlier mask as estimatePoseRobust's. n >= 4.
VELTRANE_POSE_API RobustPoseResult estimatePoseRobust(std::size_t n, const double* objectPoints,
                                                      const double* pixels, const std::uint32_t* cameraOfPoint,
                                                      const Rig& rig,
                                                      const RobustPoseOptions& options = RobustPoseOptions());

// The rig pose of an object in units of its own (a map of unknown scale, the rig's
// translations in metres): x_rig = scale·R·X + t, with the scale's standard deviation.
// covariance is the pose's (ω, τ) block of the fit's σ̂²·(JᵀJ)⁻¹ with the scale free (2n − 7
// degrees of freedom); centre is the rig origin in the object frame, −Rᵀ·t / scale.
struct RigScaleResult : PoseResult {
    double scale = 0.0;
    double scaleSigma = 0.0;
};

// Least squares over every camera from a linear start of six points or more; a rig whose
// rays all start at one centre (one camera) leaves the scale undetermined: degenerate
// geometry. Statuses otherwise as the rig pose's.
VELTRANE_POSE_API RigScaleResult estimatePoseAndScale(std::size_t n, const double* objectPoints,
                                                      const double* pixels, const std::uint32_t* cameraOfPoint,
                                                      const Rig& rig, const PoseOptions& options = PoseOptions());

}  // namespace veltrane
