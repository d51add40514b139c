// The steps of a robust pose that do not depend on how the points were observed, shared by
// the single camera (robust_pose.cpp) and the rig (rig/rig_robust.cpp): the RANSAC search
// with its polish, the final fit on the inliers until they settle, the description of every
// point at the final pose, and the verdict on whether chance explains the inliers.
// Working units.
#pragma once

#include <veltrane/robust.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "pose/levenberg_marquardt.h"
#include "pose/minimal/p3p.h"
#include "pose/result_description.h"
#include "pose/rigid_pose.h"
#include "pose/robust/ransac.h"

namespace veltrane {
namespace pose_detail {

// The share of the measured region that one point's threshold disc covers: π·τ² over the
// bounding box of the measurements (pixels, or unit rays on the tangent plane of their
// mean when pixels is null).
double thresholdCoverage(std::size_t n, const double* pixels, const Vector3* unitRays, double threshold);

// Whether the inliers determine the pose beyond what chance would give: enough of them,
// and more than the `expectedByChance` points that the threshold's share of the measured
// region would catch at random (Poisson); status and message of the result.
void judgeInliers(std::size_t n, double expectedByChance, bool pixelUnits, const RobustPoseOptions& options,
                  PoseStatus fitStatus, RobustPoseResult& result);

// Which robust option is out of its range, named with its value, range and unit; empty
// when none is.
std::string robustOptionsProblem(const RobustPoseOptions& options);

// Status and message of a robust pixel fit from its inliers (result.inlierCount, rms):
// judgeInliers with chance over the bounding box of the n pixels.
void judgePixelInliers(std::size_t n, const double* pixels, const RobustPoseOptions& options, PoseStatus fitStatus,
                       RobustPoseResult& result);

// ‖v‖ without overflow or underflow of the squares, for lengths near the ends of double.
inline double length(const Vector3& v)
{
    const double largest = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
    return largest > 0.0 && std::isfinite(largest) ? largest * norm((1.0 / largest) * v) : largest;
}

// The loop's settings of the options.
inline RansacSettings ransacSettingsOf(const RobustPoseOptions& options)
{
    RansacSettings settings;
    settings.confidence = options.confidence;
    settings.minimumIterations = options.minimumIterations;
    settings.maximumIterations = options.maximumIterations;
    settings.ordered = options.ordered;
    settings.seed = options.seed;
    return settings;
}

// The refinement of a pose polished on the points near it: the inlier set settles at the
// precision of the local optimisation (at most 10 iterations, to 1e-6 of the cost; none
// when the options' pose is not refined); the final fit reaches the optimum.
inline RefinementOptions polishRefinementOf(const RobustPoseOptions& options)
{
    RefinementOptions refinement;
    refinement.maximumIterations = options.pose.refine ? std::min(options.pose.maximumIterations, 10u) : 0;
    refinement.relativeCostDecrease = std::fmax(options.pose.relativeCostDecrease, 1e-6);
    return refinement;
}

template <class Estimator>
void polishPose(const Estimator& estimator, const RobustPoseOptions& options, Pose& pose)
{
    estimator.polish(pose, polishRefinementOf(options));
}

// The loop's settings for a pose: also refining the models that come within 1.1 × the
// best's cost and 2 inliers of it, which finds the true pose among many outliers near
// their true positions on a plane (docs/robust.md, "Local optimisation near the best").
inline RansacSettings poseSearchSettingsOf(const RobustPoseOptions& options)
{
    RansacSettings settings = ransacSettingsOf(options);
    settings.nearBestCost = 1.1;
    settings.nearBestInliers = 2;
    return settings;
}

// The RANSAC loop's best pose, polished; false when no sample gave a hypothesis.
// maximumModels: the most poses one sample gives.
template <class Estimator, int maximumModels = maximumP3PSolutions>
bool searchPose(const Estimator& estimator, const RobustPoseOptions& options, Pose& pose, RobustPoseResult& result)
{
    const RansacStats stats = ransac<Estimator, Pose, maximumModels>(estimator, poseSearchSettingsOf(options), pose);
    result.samples = stats.iterations;
    result.stop = stats.stop;
    if (stats.stop == RobustStop::noHypothesis)
        return false;
    polishPose(estimator, options, pose);
    return true;
}

// The final fit on the inliers of the pose, fitInliers(subset, start, options), again if it
// moves the inlier set; the pose becomes the fit's. Without a fit (too few inliers, or ones
// that fix no pose) there is no covariance.
template <class Estimator, class FitInliers>
PoseResult fitOnInliers(const Estimator& estimator, const RobustPoseOptions& options, Pose& pose,
                        FitInliers fitInliers)
{
    PoseOptions fitOptions = options.pose;
    fitOptions.maximumRmsPixels = std::fmax(fitOptions.maximumRmsPixels, options.thresholdPixels);
    fitOptions.maximumRmsRadians = std::fmax(fitOptions.maximumRmsRadians, options.thresholdRadians);
    PoseResult fit;
    bool fitted = false;
    estimator.collectInliers(pose);  // each pass's inliers are those at the pose it starts from
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<std::size_t> subset = estimator.inliers();
        fit = fitInliers(subset, pose, fitOptions);
        fitted = fit.status == PoseStatus::solved || (fit.status == PoseStatus::inconsistent && !fit.distances.empty());
        if (!fitted)
            break;
        pose.rotation = fit.rotation;
        pose.translation = fit.translation;
        estimator.collectInliers(pose);
        if (estimator.inliers() == subset)
            break;
    }
    if (!fitted)
        fit.covariance.fill(std::numeric_limits<double>::quiet_NaN());
    return fit;
}

// Every point at the final pose: distances, residuals, their standard deviations under
// the fit's covariance, inliers and the RMS over them.
template <class Observations, class Estimator>
void describeAtPose(std::size_t n, const Vector3* points, const Observations& observations, const Estimator& estimator,
                    const PoseResult& fit, const Pose& pose, RobustPoseResult& result)
{
    const std::size_t count = estimator.collectInliers(pose);
    result.inliers.assign(n, false);
    for (std::size_t i : estimator.inliers())
        result.inliers[i] = true;
    result.rotation = pose.rotation;
    result.translation = pose.translation;
    result.centre = -1.0 * multiplyTransposed(pose.rotation, pose.translation);
    result.iterations = fit.iterations;
    result.covariance = fit.covariance;
    result.planar = fit.planar;
    result.distances.resize(n);
    result.residuals.resize(n);
    result.distanceSigma.resize(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 x = cameraPoint(pose, points[i]);
        result.distances[i] = length(x);
        result.residuals[i] = observations.pointResidual(i, x);
        result.distanceSigma[i] = distanceSigma(fit.covariance, pose, points[i]);
        if (result.inliers[i])
            sum += result.residuals[i] * result.residuals[i];
    }
    result.inlierCount = count;
    result.rms = count > 0 ? std::sqrt(sum / double(count)) : 0.0;
}

}  // namespace pose_detail
}  // namespace veltrane
