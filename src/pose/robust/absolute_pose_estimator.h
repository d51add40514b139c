// The estimator of the RANSAC loop (ransac.h) for the absolute pose: three-point poses
// from unit rays, verified point by point by the sequential test of sprt.h; MSAC scoring
// in the observations' residual (pixels, or the tangent of the angle to
// the ray), a point behind the camera counted as an outlier; local optimisation by
// least squares on the inliers, then Levenberg–Marquardt with a Cauchy loss on them.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "pose/minimal/p3p.h"
#include "pose/levenberg_marquardt.h"
#include "pose/observations.h"
#include "pose/robust/msac_score.h"
#include "pose/robust/sprt.h"

namespace veltrane {
namespace pose_detail {

template <class Observations>
class AbsolutePoseEstimator {
public:
    static constexpr std::size_t sampleSize = 3;
    // Hypotheses are checked by the sequential test rather than by a fourth point of the
    // sample, whose test made the samples needed grow as the inlier share to the fourth
    // power (Chum & Matas 2008).
    static constexpr bool verifiesSequentially = true;
    // The fewest inliers a local optimisation fits.
    static constexpr std::size_t smallestFit = 4;

    // unitRays: n unit rays of the same points (NaN for a point without one); threshold in
    // the observations' residual.
    AbsolutePoseEstimator(const Observations& observations, const Vector3* unitRays, double threshold)
        : observations_(observations), rays_(unitRays), squaredThreshold_(threshold * threshold), threshold_(threshold)
    {
        inliers_.reserve(observations.size());
    }

    std::size_t size() const { return observations_.size(); }

    // ‖r‖² of point i at the pose, +inf when it is behind the camera.
    double squaredResidual(std::size_t i, const Pose& pose) const
    {
        double r[2], D[2][3];
        if (!observations_.terms(i, cameraPoint(pose, observations_.objectPoint(i)), r, D))
            return std::numeric_limits<double>::infinity();
        return r[0] * r[0] + r[1] * r[1];
    }

    bool isInlier(std::size_t i, const Pose& pose) const { return squaredResidual(i, pose) <= squaredThreshold_; }

    int generate(const std::size_t* sample, Pose* models) const
    {
        // A pixel the camera model cannot take back to a ray has no ray to sample; it is
        // still scored, by projection.
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(rays_[sample[k]][0]))
                return 0;
        const Vector3 rays[3] = {rays_[sample[0]], rays_[sample[1]], rays_[sample[2]]};
        const Vector3 points[3] = {observations_.objectPoint(sample[0]), observations_.objectPoint(sample[1]),
                                   observations_.objectPoint(sample[2])};
        return solveP3P(rays, points, models);  // models holds maximumP3PSolutions
    }

    // The MSAC cost of every point in index order.
    double score(const Pose& pose, double bound, std::size_t& inliers) const
    {
        return msacScore(size(), squaredThreshold_, bound, inliers, residualAt(pose));
    }

    // The same in the walk's order, +inf as soon as the walk rejects the model.
    double score(const Pose& pose, double bound, std::size_t& inliers, SequentialVerification::Walk& walk) const
    {
        return msacScore(size(), squaredThreshold_, bound, inliers, residualAt(pose), walk);
    }

    // Least squares on the inliers, then on the inliers of that pose with a Cauchy loss
    // of the threshold's scale, which keeps the points near the threshold from pulling.
    void refine(Pose& pose) const
    {
        RefinementOptions options;
        options.maximumIterations = 10;
        options.relativeCostDecrease = 1e-6;
        if (collectInliers(pose) < smallestFit)
            return;
        refinePose(SubsetObservations<Observations>(observations_, inliers_.data(), inliers_.size()), pose, options);
        if (collectInliers(pose) < smallestFit)
            return;
        refinePose(SubsetObservations<Observations>(observations_, inliers_.data(), inliers_.size()), pose, options,
                   CauchyLoss{threshold_});
    }

    // The points within twice the threshold fitted with a Cauchy loss of the threshold's
    // scale until they no longer change (a few rounds at most): a model fitted to a
    // sample sits a little off the inliers' optimum, and true inliers just beyond the
    // threshold there are brought back, while the loss keeps nearby outliers from pulling.
    void polish(Pose& pose, const RefinementOptions& options) const
    {
        std::size_t previous = 0;
        for (int round = 0; round < 4; ++round) {
            const std::size_t count = collectInliers(pose, 2.0);
            if (count < smallestFit || count == previous)
                return;
            previous = count;
            refinePose(SubsetObservations<Observations>(observations_, inliers_.data(), inliers_.size()), pose, options,
                       CauchyLoss{threshold_});
        }
    }

    // The indices of the points within widening × the threshold at the pose, into
    // inliers().
    std::size_t collectInliers(const Pose& pose, double widening = 1.0) const
    {
        const double bound = widening * widening * squaredThreshold_;
        inliers_.clear();
        for (std::size_t i = 0; i < observations_.size(); ++i)
            if (squaredResidual(i, pose) <= bound)
                inliers_.push_back(i);
        return inliers_.size();
    }
    const std::vector<std::size_t>& inliers() const { return inliers_; }

private:
    auto residualAt(const Pose& pose) const
    {
        return [this, &pose](std::size_t i) { return squaredResidual(i, pose); };
    }

    const Observations& observations_;
    const Vector3* rays_;
    double squaredThreshold_;
    double threshold_;
    // Scratch of one call, reserved once for n points (the estimator lives in one call).
    mutable std::vector<std::size_t> inliers_;
};

}  // namespace pose_detail
}  // namespace veltrane
