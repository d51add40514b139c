// The absolute pose of three points seen along three rays (P3P), in the Lambda Twist
// formulation (Persson & Nordberg, ECCV 2018): the depths λᵢ > 0 with
// ‖λᵢ·yᵢ − λⱼ·yⱼ‖² = ‖Xᵢ − Xⱼ‖² for unit rays yᵢ, then R, t with λᵢ·yᵢ = R·Xᵢ + t.
// Every real solution goes into the caller's fixed array; nothing allocates.
#pragma once

#include <veltrane/pose.h>

#include "pose/rigid_pose.h"

namespace veltrane {
namespace pose_detail {

constexpr int maximumP3PSolutions = 4;

// The poses, at most four, that put each of the three points on its ray in front of the
// camera (rays of any non-zero length). Returns how many were written; 0 when the input
// is degenerate (a zero or non-finite ray, two points equal) or no real solution exists.
// Every pose written is finite with an orthonormal rotation of determinant +1.
int solveP3P(const Vector3 rays[3], const Vector3 points[3], Pose solutions[maximumP3PSolutions]);

}  // namespace pose_detail
}  // namespace veltrane
