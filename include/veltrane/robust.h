// The robust pose: RANSAC over three-point poses (each verified point by point by a
// sequential probability ratio test), MSAC scoring, local optimisation of every
// hypothesis that beats the best, and a final least-squares fit on the inliers, for
// correspondences of which some are wrong. The conventions are those of pose.h
// (x_camera = R·X + t, n × 3 and n × 2 row-major arrays); the same input and options
// give the same bits on every run and thread, and no exception leaves a call.
#pragma once

#include <veltrane/pose.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrane {

struct RobustPoseOptions {
    // A point is an inlier when its residual is at most this: pixels with intrinsics,
    // radians without (4e-3 rad is about 3 px at a focal length of 800 px; it must be
    // below 1.5 rad). An option out of its range is bad input, named with its range.
    double thresholdPixels = 4.0;
    double thresholdRadians = 4e-3;
    // Stop once a sample of inliers alone has been drawn with this probability, given the
    // best inlier share found, but never before minimumIterations nor after
    // maximumIterations samples.
    double confidence = 0.9999;
    unsigned minimumIterations = 20;
    unsigned maximumIterations = 10000;
    // The correspondences are ordered by match quality, best first: sample as PROSAC does,
    // from the best ones first.
    bool ordered = false;
    // The sampler's seed; the generator lives in the call, so runs repeat bit for bit.
    std::uint64_t seed = 0;
    // "solved" needs at least max(6, minimumInlierShare · n) inliers.
    double minimumInlierShare = 0.1;
    // The final fit on the inliers (refinement and its limits, as for estimatePose).
    PoseOptions pose;
    // With an unknown focal length (focal.h, or pose.freeIntrinsics.focal): a hypothesis
    // whose field of view across the image's larger side lies outside this range, in
    // degrees, is no camera's and is dropped.
    double smallestFieldOfViewDegrees = 10.0;
    double largestFieldOfViewDegrees = 170.0;
};

enum class RobustStop {
    confident,         // the confidence was reached
    iterationLimit,    // maximumIterations samples were drawn first
    noHypothesis,      // the loop did not run (the input was refused) or no sample gave a pose
};

// "confident", "iteration limit", "no hypothesis".
VELTRANE_POSE_API const char* robustStopName(RobustStop stop);

// The pose fields as estimatePose gives them, fitted to the inliers: residuals and
// distances of every point, rms and covariance over the inliers only.
struct RobustPoseResult : PoseResult {
    std::vector<bool> inliers;  // per point: within the threshold of the final pose
    std::size_t inlierCount = 0;
    unsigned samples = 0;       // RANSAC iterations run
    RobustStop stop = RobustStop::noHypothesis;
};

// objectPoints and imageRays: n × 3 (rays in the camera frame, any non-zero length), n >= 4.
VELTRANE_POSE_API RobustPoseResult estimatePoseRobust(std::size_t n, const double* objectPoints,
                                                      const double* imageRays,
                                                      const RobustPoseOptions& options = RobustPoseOptions());

// objectPoints: n × 3; pixels: n × 2, undistorted; n >= 4.
VELTRANE_POSE_API RobustPoseResult estimatePoseRobust(std::size_t n, const double* objectPoints,
                                                      const double* pixels, const CameraIntrinsics& intrinsics,
                                                      const RobustPoseOptions& options = RobustPoseOptions());

// objectPoints: n × 3; pixels: n × 2, raw, as the camera took them; n >= 4. Hypotheses come
// from the rays the model unprojects (a pixel where the model folds back is never sampled,
// and is an inlier only if the pose projects its point near it); the threshold, residuals,
// rms and covariance are in pixels of the image as given, the final fit minimising the
// reprojection error through the model. A camera without distortion gives the
// CameraIntrinsics form's result bit for bit.
VELTRANE_POSE_API RobustPoseResult estimatePoseRobust(std::size_t n, const double* objectPoints,
                                                      const double* pixels, const Camera& camera,
                                                      const RobustPoseOptions& options = RobustPoseOptions());

}  // namespace veltrane
