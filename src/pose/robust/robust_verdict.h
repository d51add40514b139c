// What the robust entry (robust_pose.cpp) offers robust fits of other kinds (an unknown
// focal length): the loop's settings, its check of the options and its verdict on the
// inliers of a pixel fit.
#pragma once

#include <veltrane/robust.h>

#include <cstddef>
#include <string>

#include "pose/levenberg_marquardt.h"
#include "pose/robust/ransac.h"

namespace veltrane {
namespace pose_detail {

// The loop's settings of the options.
RansacSettings ransacSettingsOf(const RobustPoseOptions& options);

// The refinement of the best model's polish on the points near it: at most 10 iterations,
// to 1e-6 of the cost (none when the options' pose is not refined).
RefinementOptions polishRefinementOf(const RobustPoseOptions& options);

// Which option is out of its range, named; empty when none is.
std::string robustOptionsProblem(const RobustPoseOptions& options);

// Status and message of a robust pixel fit from its inliers (result.inlierCount, rms):
// enough of them, and more than chance puts within the threshold of the n pixels.
void judgePixelInliers(std::size_t n, const double* pixels, const RobustPoseOptions& options, PoseStatus fitStatus,
                       RobustPoseResult& result);

}  // namespace pose_detail
}  // namespace veltrane
