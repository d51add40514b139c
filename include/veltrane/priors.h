// What the caller already knows about a pose: a starting pose (tracking), the direction of
// gravity, the camera's position, parts of the pose held fixed, and each image point's own
// uncertainty. Each prior is a residual term of the same refinement, with its own σ, and
// the covariance of a fit that uses one is the posterior (JᵀΣ⁻¹J)⁻¹. Frames as in pose.h:
// x_camera = R·X + t; the camera centre in the object frame is c = −Rᵀ·t. Lengths are in
// the object points' units; angles in radians; pixels as the measurements are given.
#pragma once

#include <array>
#include <optional>

namespace veltrane {

using Vector3 = std::array<double, 3>;
using Matrix3 = std::array<double, 9>;  // row-major

// A pose as the caller gives one: x_camera = rotation·X + translation.
struct KnownPose {
    Matrix3 rotation{};
    Vector3 translation{};
};

// The part of the pose that refinement leaves as the starting pose has it.
enum class FixedPart {
    none,
    rotation,  // the rotation of initialPose; only the position is solved for
    position,  // the camera centre of initialPose; only the rotation is solved for
    height,    // the height of initialPose's centre along −gravityObject; the rest is solved for
};

struct PosePriors {
    // Tracking: the previous frame's pose (or any guess). It is refined first; when its
    // refined fit is sound and leaves no doubt (the checks of a cold call's first start),
    // the other starts are skipped. Otherwise the call runs as without it and gives the
    // cold call's answer.
    std::optional<KnownPose> initialPose;

    // Gravity: the direction of gravity in the camera frame (any non-zero length), with the
    // angular standard deviation of that direction in radians (an IMU's). The object frame's
    // own direction of gravity is gravityObject (any non-zero length). The residual is the
    // tangent-plane offset of R·gravityObject from gravity over gravitySigma (2 rows).
    std::optional<Vector3> gravity;
    double gravitySigma = 0.01;
    Vector3 gravityObject = {0.0, 0.0, -1.0};

    // Position: the camera centre in the object frame, in the object points' units, with
    // its 3 × 3 covariance (row-major, positive definite; units²), e.g. from GPS.
    std::optional<Vector3> position;
    Matrix3 positionCovariance = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    // Held fixed at initialPose's value (which must then be given).
    FixedPart fixed = FixedPart::none;

    // Per-point uncertainty of the measurements, borrowed for the call: one standard deviation
    // per point (n values; pixels with pixels, radians with rays), or n 2 × 2 covariances
    // (row-major, units²), which win when both are given. A σ of +inf (a weight of 0) leaves
    // the point out of the fit exactly. With either the fit is weighted least squares, its
    // covariance is (JᵀΣ⁻¹J)⁻¹ with no σ̂² re-estimated, and the message gives the χ² of the
    // fit against the σs; the robust threshold is then in σ units.
    const double* pointSigmas = nullptr;
    const double* pointCovariances = nullptr;

    // The points' σ when a gravity or position prior is given without per-point σs, so that
    // the prior and the points weigh in the same units: pixels with pixels, radians with rays.
    double imageSigmaPixels = 1.0;
    double imageSigmaRadians = 1e-3;
};

}  // namespace veltrane
