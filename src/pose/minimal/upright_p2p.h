// The absolute pose from two points when the vertical direction is known in both frames
// (upright P2P), for a single camera and for a rig of cameras. Convention: x = R·X + t with
// R·(object vertical) along the camera's (or rig's) vertical. Every real solution goes into
// the caller's fixed array; nothing allocates.
#pragma once

#include <veltrane/pose.h>

#include "pose/rigid_pose.h"

namespace veltrane {
namespace pose_detail {

constexpr int maximumUprightP2PSolutions = 2;

// Solves λᵢ·yᵢ = R·Xᵢ + t, λᵢ > 0, i = 1, 2, with R·objectVertical = s·cameraVertical for
// some s > 0 (rays and verticals of any non-zero length). Returns how many poses were
// written, at most two; 0 when the input is degenerate (a zero or non-finite ray or vertical,
// the two points on one vertical line, the two rays parallel) or no real solution exists.
int solveUprightP2P(const Vector3& cameraVertical, const Vector3& objectVertical, const Vector3 rays[2],
                    const Vector3 points[2], Pose solutions[maximumUprightP2PSolutions]);

// The same for a rig: cᵢ + λᵢ·dᵢ = R·Xᵢ + t, λᵢ > 0, with R·objectVertical along rigVertical;
// the ray of point i starts at centres[i] along directions[i], both in the rig frame.
int solveGeneralizedUprightP2P(const Vector3& rigVertical, const Vector3& objectVertical, const Vector3 centres[2],
                               const Vector3 directions[2], const Vector3 points[2],
                               Pose solutions[maximumUprightP2PSolutions]);

}  // namespace pose_detail
}  // namespace veltrane
