// The least-squares rigid motion between two sets of corresponding points (Kabsch/Umeyama,
// reflections excluded): the initial pose from distances, and the pose a homography's
// camera points give. Convention: camera = R·object + t.
#pragma once

#include <veltrane/pose.h>

#include <cstddef>

namespace veltrane {
namespace pose_detail {

// R, t minimising Σ ‖R·Pᵢ + t − Qᵢ‖² over the points with use[i] (every point when use
// is null). False when fewer than three points are used, the decomposition does not
// converge or the used points do not fix a rotation (all on one line).
bool alignPoints(std::size_t n, const Vector3* objectPoints, const Vector3* cameraPoints,
                 const bool* use, Matrix3& rotation, Vector3& translation);

// alignPoints, then again without the points whose residual ‖R·Pᵢ + t − Qᵢ‖ exceeds the
// median by more than 3 median absolute deviations (one wrong distance would otherwise
// tilt the whole pose).
bool alignPointsRobustly(std::size_t n, const Vector3* objectPoints, const Vector3* cameraPoints,
                         Matrix3& rotation, Vector3& translation);

}  // namespace pose_detail
}  // namespace veltrane
