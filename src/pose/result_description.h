// Describing a fitted pose as PoseEstimate has it: distances, residuals, RMS, the
// covariance σ̂²·(JᵀJ)⁻¹ of (ω, τ) and the standard deviations of the distances it gives;
// and the camera-misfit warnings of a pixel fit. All in working units.
#pragma once

#include <veltrane/pose.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "pose/camera_misfit.h"
#include "pose/rigid_pose.h"
#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

// A refined pose with what describing it needs; its cost is +inf when a point is behind.
struct Candidate {
    Pose pose;
    double cost = 0.0;
    unsigned iterations = 0;
    std::array<double, 36> JtJ{};  // at the pose, as normalEquations() has it
    std::array<double, 6> Jtr{};   // with it
};

// σ̂²·(JᵀJ)⁻¹ with σ̂² = cost / (2n − 6): the covariance of (ω, τ) of PoseEstimate from
// the normal equations (row-major 6 × 6) and the cost Σ‖rᵢ‖² of a fit of n points; NaN
// where JᵀJ is singular or n ≤ 3.
Matrix6 poseCovariance(const double JtJ[36], double cost, std::size_t n);

// The standard deviations of ‖R·X + t‖ for up to four object points at once, under the
// covariance of (ω, τ).
void distanceSigmas(const Matrix6& covariance, const Pose& pose, const Vector3* objectPoints, std::size_t count,
                    double* sigmas);

// The same for one point.
double distanceSigma(const Matrix6& covariance, const Pose& pose, const Vector3& objectPoint);

// printf's text of one or two numbers.
std::string formatted(const char* format, double a, double b = 0.0);

// The estimate at a refined pose.
template <class Observations>
PoseEstimate describe(const Observations& observations, const Candidate& candidate)
{
    PoseEstimate estimate;
    const Pose& pose = candidate.pose;
    const std::size_t n = observations.size();
    estimate.rotation = pose.rotation;
    estimate.translation = pose.translation;
    estimate.centre = -1.0 * multiplyTransposed(pose.rotation, pose.translation);
    estimate.iterations = candidate.iterations;
    estimate.distances.resize(n);
    estimate.residuals.resize(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 x = cameraPoint(pose, observations.objectPoint(i));
        estimate.distances[i] = norm(x);
        estimate.residuals[i] = observations.pointResidual(i, x);
        sum += estimate.residuals[i] * estimate.residuals[i];
    }
    estimate.rms = std::sqrt(sum / double(n));

    estimate.covariance = poseCovariance(candidate.JtJ.data(), candidate.cost, n);
    estimate.distanceSigma.assign(n, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(estimate.covariance[0]))
        return estimate;
    for (std::size_t i = 0; i < n; i += 4) {
        const std::size_t count = std::min<std::size_t>(4, n - i);
        Vector3 points[4];
        for (std::size_t k = 0; k < count; ++k)
            points[k] = observations.objectPoint(i + k);
        distanceSigmas(estimate.covariance, pose, points, count, &estimate.distanceSigma[i]);
    }
    return estimate;
}

// The camera-misfit test on a fit in pixels that has a pose (in working units); it adds
// warnings only. fit, when given, is the candidate described in result, whose normal
// equations the test's pose columns are.
template <class Observations>
void addMisfitWarnings(PoseResult& result, const Observations& observations, const double* pixels,
                       const CameraGuess& camera, const Candidate* fit = nullptr)
{
    if (result.distances.empty())
        return;
    Pose pose;
    pose.rotation = result.rotation;
    pose.translation = result.translation;
    double cost = 0.0;
    for (double r : result.residuals)
        cost += r * r;
    result.warnings = cameraMisfitWarnings(observations, pixels, camera, pose, cost, result.planar,
                                           fit ? fit->JtJ.data() : nullptr, fit ? fit->Jtr.data() : nullptr);
}

}  // namespace pose_detail
}  // namespace veltrane
