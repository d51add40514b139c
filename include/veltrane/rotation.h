// Rotations as vectors: the rotation vector w of a rotation matrix R (axis times angle,
// R = exp([w]×)), and back. Matrices are row-major, as in pose.h; these are the maps the
// pose library's covariance and refinement use (PoseEstimate::covariance is over (ω, τ)).
#pragma once

#include <veltrane/export.h>
#include <veltrane/pose.h>

namespace veltrane {

// The rotation vector w with exp([w]×) = R and ‖w‖ <= π, for a proper rotation R.
VELTRANE_POSE_API Vector3 rotationVector(const Matrix3& rotation);

// exp([w]×), by Rodrigues' formula (with its series near 0).
VELTRANE_POSE_API Matrix3 rotationFromVector(const Vector3& rotationVector);

}  // namespace veltrane
