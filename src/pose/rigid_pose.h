// The pose of a camera as the pose library works with it: x = R·X + t takes an object
// point X to the camera point x. Steps of the refinement update it as R ← exp([ω]×)·R and
// t ← t + τ for the step (ω, τ); PoseEstimate's covariance is in that parametrisation.
#pragma once

#include <veltrane/pose.h>

#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

struct Pose {
    Matrix3 rotation = identity3();
    Vector3 translation = {0, 0, 0};
};

inline Vector3 cameraPoint(const Pose& pose, const Vector3& X)
{
    return multiply(pose.rotation, X) + pose.translation;
}

// The pose after the step (ω, τ) = step[0..3), step[3..6).
inline Pose applyStep(const Pose& pose, const double step[6])
{
    Pose next;
    next.rotation = multiply(rotationFromVector({step[0], step[1], step[2]}), pose.rotation);
    next.translation = pose.translation + Vector3{step[3], step[4], step[5]};
    return next;
}

}  // namespace pose_detail
}  // namespace veltrane
