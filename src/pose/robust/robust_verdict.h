// What the robust entry (robust_pose.cpp) offers robust fits of other kinds (an unknown
// focal length): its check of the options and its verdict on the inliers of a pixel fit.
#pragma once

#include <veltrane/robust.h>

#include <cstddef>
#include <string>

namespace veltrane {
namespace pose_detail {

// Which option is out of its range, named; empty when none is.
std::string robustOptionsProblem(const RobustPoseOptions& options);

// Status and message of a robust pixel fit from its inliers (result.inlierCount, rms):
// enough of them, and more than chance puts within the threshold of the n pixels.
void judgePixelInliers(std::size_t n, const double* pixels, const RobustPoseOptions& options, PoseStatus fitStatus,
                       RobustPoseResult& result);

}  // namespace pose_detail
}  // namespace veltrane
