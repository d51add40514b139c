// What pose.cpp offers the rest of the pose module beyond the public estimatePose: the
// same fit with starting poses of the caller's own (the robust pose's final fit). Units
// and conventions as in pose.h.
#pragma once

#include <veltrane/pose.h>

#include <cstddef>
#include <vector>

#include "pose/rigid_pose.h"

namespace veltrane {
namespace pose_detail {

// estimatePose with `starts` (in the caller's units) refined beside its own starts, or
// instead of them when ownStarts is false (a caller that has searched for the global
// optimum already, and wants the fit and its description).
PoseResult estimatePoseFrom(std::size_t n, const double* objectPoints, const double* imageRays,
                            const PoseOptions& options, const std::vector<Pose>& starts, bool ownStarts);
PoseResult estimatePoseFrom(std::size_t n, const double* objectPoints, const double* pixels,
                            const CameraIntrinsics& intrinsics, const PoseOptions& options,
                            const std::vector<Pose>& starts, bool ownStarts);

}  // namespace pose_detail
}  // namespace veltrane
