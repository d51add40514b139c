// The absolute pose of a generalized camera (a rig of calibrated cameras) from three points,
// each seen along its own ray cᵢ + λ·dᵢ in the rig frame (generalized P3P). Convention:
// x_rig = R·X + t. Every real solution goes into the caller's fixed array; nothing allocates.
#pragma once

#include <veltrane/pose.h>

#include "pose/rigid_pose.h"

namespace veltrane {
namespace pose_detail {

constexpr int maximumGeneralizedP3PSolutions = 8;

// Solves cᵢ + λᵢ·dᵢ = R·Xᵢ + t, λᵢ > 0, i = 1..3, for the rig poses (R, t): the ray of point
// i starts at centres[i] (its camera's centre in the rig frame) along directions[i] (any
// non-zero length). The centres may coincide, two of them or all three (a single camera).
// Returns how many poses were written, at most eight; 0 when the input is degenerate (a zero
// or non-finite direction, two points equal, the points collinear) or no real solution exists.
// Every pose written is finite with an orthonormal rotation of determinant +1.
int solveGeneralizedP3P(const Vector3 centres[3], const Vector3 directions[3], const Vector3 points[3],
                        Pose solutions[maximumGeneralizedP3PSolutions]);

}  // namespace pose_detail
}  // namespace veltrane
