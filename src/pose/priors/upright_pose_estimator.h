// The estimator of the RANSAC loop (robust/ransac.h) when gravity is known: upright P2P
// poses (minimal/upright_p2p.h) from samples of two: an all-inlier sample has chance w²
// rather than w³, so at 80 % outliers the loop needs about 1/w = 5 × fewer samples, each
// giving at most two poses rather than four. Scoring, the sequential test and the inliers are AbsolutePoseEstimator's; each new
// best is refined on its inliers with the gravity prior's rows after theirs.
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
    // observations' residual by imageSigma, the σ of one residual in those units.
    UprightPoseEstimator(const Observations& observations, const Vector3* unitRays, double threshold,
                         const PriorRows& gravity, double imageSigma)
        : Base(observations, unitRays, threshold), observations_(observations), rays_(unitRays), gravity_(gravity),
          threshold_(threshold)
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

    // As AbsolutePoseEstimator::refine, with the gravity rows in both fits.
    void refine(Pose& pose) const
    {
        RefinementOptions options;
        options.maximumIterations = 10;
        options.relativeCostDecrease = 1e-6;
        using Subset = SubsetObservations<Observations>;
        if (this->collectInliers(pose) < Base::smallestFit)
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
};

}  // namespace pose_detail
}  // namespace veltrane
