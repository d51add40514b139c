// The estimator of the RANSAC loop (robust/ransac.h) when gravity is known: upright P2P
// poses (minimal/upright_p2p.h) from samples of two: an all-inlier sample has chance w²
// rather than w³, so at 80 % outliers the loop needs about 1/w = 5 × fewer samples, each
// giving at most two poses rather than four. A hypothesis carries the error of the measured
// gravity, so it is scored (MSAC, the sequential test) by an AbsolutePoseEstimator whose
// threshold is widened by what 2σ of tilt moves a point; the inliers of a pose, its local
// optimisation (with the gravity prior's rows after the points') and the final fit keep
// the caller's threshold.
#pragma once

#include <cmath>
#include <cstddef>

#include "pose/minimal/upright_p2p.h"
#include "pose/priors/prior_terms.h"
#include "pose/robust/absolute_pose_estimator.h"

namespace veltrane {
namespace pose_detail {

template <class Observations>
class UprightPoseEstimator : public AbsolutePoseEstimator<Observations> {
    using Base = AbsolutePoseEstimator<Observations>;

public:
    static constexpr std::size_t sampleSize = 2;

    // gravity: the prior's rows (unit directions); its σ in radians is put in the
    // observations' residual by imageSigma, the σ of one residual in those units;
    // unitsPerRadian: how far a small turn moves a residual (the focal length in pixels, 1
    // for rays' tangents).
    UprightPoseEstimator(const Observations& observations, const Vector3* unitRays, double threshold,
                         const PriorRows& gravity, double imageSigma, double unitsPerRadian)
        : Base(observations, unitRays, threshold), observations_(observations), rays_(unitRays), gravity_(gravity),
          threshold_(threshold),
          widening_(std::hypot(threshold, 2.0 * gravity.gravitySigma * unitsPerRadian) / threshold),
          scorer_(observations, unitRays, widening_ * threshold)
    {
        gravity_.position = false;
        gravity_.gravitySigma = gravity.gravitySigma / imageSigma;
    }

    int generate(const std::size_t* sample, Pose* models) const
    {
        for (int k = 0; k < 2; ++k)
            if (!std::isfinite(rays_[sample[k]][0]))
                return 0;
        const Vector3 rays[2] = {rays_[sample[0]], rays_[sample[1]]};
        const Vector3 points[2] = {observations_.objectPoint(sample[0]), observations_.objectPoint(sample[1])};
        return solveUprightP2P(gravity_.cameraVertical, gravity_.objectVertical, rays, points, models);
    }

    double score(const Pose& pose, double bound, std::size_t& inliers) const
    {
        return scorer_.score(pose, bound, inliers);
    }
    double score(const Pose& pose, double bound, std::size_t& inliers, SequentialVerification::Walk& walk) const
    {
        return scorer_.score(pose, bound, inliers, walk);
    }

    // As AbsolutePoseEstimator::refine, with the gravity rows in both fits, the first on the
    // points within the scoring threshold (the hypothesis's tilt puts its other inliers
    // farther off than a three-point one's), the second on those within the caller's.
    void refine(Pose& pose) const
    {
        RefinementOptions options;
        options.maximumIterations = 10;
        options.relativeCostDecrease = 1e-6;
        using Subset = SubsetObservations<Observations>;
        if (this->collectInliers(pose, std::fmax(2.0, widening_)) < Base::smallestFit)
            return;
        const Subset first(observations_, this->inliers().data(), this->inliers().size());
        levenbergMarquardt(PriorResiduals<PoseResiduals<Subset>>(PoseResiduals<Subset>(first), gravity_), pose,
                           options);
        if (this->collectInliers(pose) < Base::smallestFit)
            return;
        const Subset second(observations_, this->inliers().data(), this->inliers().size());
        using Robust = PoseResiduals<Subset, CauchyLoss>;
        levenbergMarquardt(PriorResiduals<Robust>(Robust(second, CauchyLoss{threshold_}), gravity_), pose, options);
    }

private:
    const Observations& observations_;
    const Vector3* rays_;
    PriorRows gravity_;
    double threshold_;
    double widening_;  // the scoring threshold over the caller's
    Base scorer_;
};

}  // namespace pose_detail
}  // namespace veltrane
