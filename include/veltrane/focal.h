// The pose of a camera whose focal length is unknown, from the size of its image: square
// pixels, the principal point at the image's centre, f fitted with the pose (and the
// principal point and k1 too when PoseOptions::freeIntrinsics asks). Conventions as in
// pose.h; the fitted camera, f and σ_f are in PoseResult's camera, focal and focalSigma.
#pragma once

#include <veltrane/export.h>
#include <veltrane/pose.h>
#include <veltrane/robust.h>

#include <cstddef>

namespace veltrane {

// The image's size in pixels. Its centre, ((width − 1)/2, (height − 1)/2), is the
// principal point in the convention of OpenCV's pixels (the top-left pixel's centre at
// (0, 0)); a focal length does not depend on the half pixel between the conventions.
struct ImageSize {
    double width = 0.0;
    double height = 0.0;
};

// Why the size cannot be used (not finite, not above 0, above 1e8), or an empty string.
VELTRANE_POSE_API std::string imageSizeProblem(const ImageSize& size);

// The camera of an unknown focal length at the image's centre: SIMPLE_PINHOLE with f the
// larger side of the image (a field of view of 53°), the guess the fit starts from when
// nothing better is known.
VELTRANE_POSE_API Camera centredCamera(const ImageSize& size);

// objectPoints: n × 3; pixels: n × 2, undistorted (k1 free fits raw ones). n ≥ 6 points in
// general position, or n ≥ 5 of a plane that is not seen face-on; four points fit exactly.
// The focal length is free whatever options.freeIntrinsics.focal says.
VELTRANE_POSE_API PoseResult estimatePose(std::size_t n, const double* objectPoints, const double* pixels,
                                          const ImageSize& imageSize, const PoseOptions& options = PoseOptions());

// The robust form: hypotheses of four points with their focal length, those outside the
// options' field of view dropped, local optimisation and the final fit with f free.
VELTRANE_POSE_API RobustPoseResult estimatePoseRobust(std::size_t n, const double* objectPoints,
                                                      const double* pixels, const ImageSize& imageSize,
                                                      const RobustPoseOptions& options = RobustPoseOptions());

}  // namespace veltrane
