// Admission of a rig call, shared by the least-squares and the robust rig pose: the rig's
// own check, each point's camera and pixel, the object points in working units (the rig's
// translations scaled with them) and each point's ray in the rig frame for the
// generalized three-point poses.
#pragma once

#include <veltrane/rig.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pose/admission.h"
#include "pose/fit_verdict.h"
#include "pose/working_units.h"
#include "pose/rig/rig_observations.h"

namespace veltrane {
namespace pose_detail {

struct RigProblem {
    Problem problem;  // object points in working units, rays in their cameras' frames
    RigSetup setup;
    // Per point: its camera's centre and its unit ray, in the rig frame; NaN when its
    // pixel has no ray (robust only: such a point is never sampled).
    std::vector<Vector3> centres;
    std::vector<Vector3> directions;
    const double* pixels = nullptr;  // the caller's, n × 2
};

// The admission of estimatePose's rig form (robust: of estimatePoseRobust's, where a pixel
// without a ray is kept rather than refused). The rig problem is filled, in working units,
// when the result's status is solved.
PoseResult admitRig(std::size_t n, const double* objectPoints, const double* pixels,
                    const std::uint32_t* cameraOfPoint, const Rig& rig, bool robust, RigProblem& admitted);

// The pose of camera k of the rig when the rig is at `pose`, and back.
Pose cameraPose(const RigCameraPart& camera, const Pose& rigPose);
Pose rigPose(const RigCameraPart& camera, const Pose& cameraPose);

// The distances and their standard deviations from each point's own camera centre, in
// place of the rig origin's that describe() gives (the covariance is the rig pose's).
void distancesFromOwnCameras(const RigSetup& setup, const Vector3* objectPoints, PoseEstimate& estimate);

}  // namespace pose_detail
}  // namespace veltrane

namespace veltrane {
namespace pose_detail {

// Whether each point (each one `only` marks, when given) is in front of its own camera as
// its camera's kind tells it, at the estimate in the caller's units and from the caller's
// object points: x_k = R_k·(scale·R·X + t) + t_k. Points near the bottom of double precision
// can be in front in working units and not in the caller's, where a depth rounds to zero.
bool inFrontOfTheirCameras(const RigProblem& admitted, const PoseEstimate& estimate, double scale,
                           const std::vector<bool>* only);

// The result's lengths in the caller's units; a pose that is not one in double precision
// there (soundPose, with every residual finite and every point, or every inlier, in front
// of its camera) is refused, as the single camera's is; a second pose that is not is
// dropped. scale: the object's in the rig's units (1 but for estimatePoseAndScale).
template <class Result>
Result rigResultInCallerUnits(Result result, const RigProblem& admitted, double scale = 1.0)
{
    if (result.distances.empty())
        return result;
    const int exponent = admitted.setup.unitExponent;
    if (exponent != 0) {
        scaleLengths(result, exponent);
        for (PoseEstimate& other : result.alternatives)
            scaleLengths(other, exponent);
    }
    const std::vector<bool>* only = nullptr;
    if constexpr (std::is_same_v<Result, RobustPoseResult>)
        only = &result.inliers;
    result.alternatives.erase(std::remove_if(result.alternatives.begin(), result.alternatives.end(),
                                             [&](const PoseEstimate& other) {
                                                 return !inFrontOfTheirCameras(admitted, other, scale, nullptr);
                                             }),
                              result.alternatives.end());
    bool sound = soundPose(result);
    for (double r : result.residuals)
        sound = sound && std::isfinite(r);
    if (sound && inFrontOfTheirCameras(admitted, result, scale, only))
        return result;
    Result none = failure<Result>(result.status == PoseStatus::inconsistent ? PoseStatus::inconsistent
                                                                            : PoseStatus::degenerateGeometry,
                                  result.status == PoseStatus::inconsistent ? result.message
                                                                            : poseBeyondDoublePrecision);
    none.pixelUnits = true;
    return none;
}

}  // namespace pose_detail
}  // namespace veltrane
