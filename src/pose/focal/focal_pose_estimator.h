// The estimator of the RANSAC loop (robust/ransac.h) for a pose with unknown focal length:
// four-point hypotheses with their focal length (minimal/p4pf.h), those whose field of view
// is no camera's dropped; MSAC scoring in pixels through the radial pinhole of
// intrinsics_residuals.h (a point behind the camera an outlier), verified point by point by
// the sequential test of sprt.h; local optimisation by
// Levenberg–Marquardt over the pose and f on the inliers, then with a Cauchy loss.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "pose/focal/intrinsics_residuals.h"
#include "pose/levenberg_marquardt.h"
#include "pose/minimal/p4pf.h"
#include "pose/robust/msac_score.h"
#include "pose/robust/sprt.h"

namespace veltrane {
namespace pose_detail {

class FocalPoseEstimator {
public:
    static constexpr std::size_t sampleSize = 4;
    // Hypotheses are verified point by point by the sequential test (sprt.h): most of
    // four-point samples' hypotheses are wrong, and it rejects them after a few points.
    static constexpr bool verifiesSequentially = true;
    static constexpr std::size_t smallestFit = 5;

    // points: n object points (working units); pixels n × 2; camera: the principal point,
    // aspect and distortion the hypotheses keep; f of a hypothesis must lie in
    // [smallestFocal, largestFocal]; threshold in pixels.
    FocalPoseEstimator(std::size_t n, const Vector3* points, const double* pixels, const RadialPinhole& camera,
                       double smallestFocal, double largestFocal, double threshold)
        : n_(n), points_(points), pixels_(pixels), camera_(camera), smallestFocal_(smallestFocal),
          largestFocal_(largestFocal), squaredThreshold_(threshold * threshold), threshold_(threshold)
    {
        inliers_.reserve(n);
    }

    std::size_t size() const { return n_; }

    double squaredResidual(std::size_t i, const PoseAndIntrinsics& model) const
    {
        const IntrinsicsResiduals<freeFocal> one(n_, points_, pixels_);
        double r[2], J[2][7];
        if (!one.residual(i, model, r, J))
            return std::numeric_limits<double>::infinity();
        return r[0] * r[0] + r[1] * r[1];
    }

    // squaredResidual(·, model) for the score.
    auto residualAt(const PoseAndIntrinsics& model) const
    {
        return [this, &model](std::size_t i) { return squaredResidual(i, model); };
    }

    bool isInlier(std::size_t i, const PoseAndIntrinsics& model) const
    {
        return squaredResidual(i, model) <= squaredThreshold_;
    }

    int generate(const std::size_t* sample, PoseAndIntrinsics* models) const
    {
        double pixels[8];
        Vector3 points[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t i = sample[k];
            pixels[2 * k] = pixels_[2 * i] - camera_.cx;
            pixels[2 * k + 1] = (pixels_[2 * i + 1] - camera_.cy) / camera_.aspect;
            points[k] = points_[i];
        }
        FocalPose solutions[maximumP4PfSolutions];
        const int count = solveP4Pf(pixels, points, solutions);
        int kept = 0;
        for (int s = 0; s < count; ++s) {
            if (!(solutions[s].focal >= smallestFocal_ && solutions[s].focal <= largestFocal_))
                continue;
            models[kept].pose = solutions[s].pose;
            models[kept].camera = camera_;
            models[kept].camera.f = solutions[s].focal;
            ++kept;
        }
        return kept;
    }

    // The MSAC cost Σ min(rᵢ², τ²) in index order, stopped once above bound.
    double score(const PoseAndIntrinsics& model, double bound, std::size_t& inliers) const
    {
        return msacScore(n_, squaredThreshold_, bound, inliers, residualAt(model));
    }

    // The same in the walk's order, +inf as soon as the walk rejects the model.
    double score(const PoseAndIntrinsics& model, double bound, std::size_t& inliers,
                 SequentialVerification::Walk& walk) const
    {
        return msacScore(n_, squaredThreshold_, bound, inliers, residualAt(model), walk);
    }

    // Least squares over the pose and f on the inliers, then on the inliers of that fit
    // with a Cauchy loss of the threshold's scale.
    void refine(PoseAndIntrinsics& model) const
    {
        RefinementOptions options;
        options.maximumIterations = 10;
        options.relativeCostDecrease = 1e-6;
        fitInliers(model, options, 1.0);
    }

    // The points within twice the threshold fitted with the Cauchy loss until they no
    // longer change (a few rounds at most).
    void polish(PoseAndIntrinsics& model, const RefinementOptions& options) const
    {
        std::size_t previous = 0;
        for (int round = 0; round < 4; ++round) {
            const std::size_t count = collectInliers(model, 2.0);
            if (count < smallestFit || count == previous)
                return;
            previous = count;
            fitWithLoss(model, options, CauchyLoss{threshold_});
        }
    }

    std::size_t collectInliers(const PoseAndIntrinsics& model, double widening = 1.0) const
    {
        const double bound = widening * widening * squaredThreshold_;
        inliers_.clear();
        for (std::size_t i = 0; i < n_; ++i)
            if (squaredResidual(i, model) <= bound)
                inliers_.push_back(i);
        return inliers_.size();
    }
    const std::vector<std::size_t>& inliers() const { return inliers_; }

private:
    template <class Loss>
    void fitWithLoss(PoseAndIntrinsics& model, const RefinementOptions& options, const Loss& loss) const
    {
        const IntrinsicsResiduals<freeFocal, Loss> term(inliers_.size(), points_, pixels_, inliers_.data(), loss);
        PoseAndIntrinsics trial = model;
        levenbergMarquardt(term, trial, options);
        if (trial.camera.f >= smallestFocal_ && trial.camera.f <= largestFocal_)
            model = trial;
    }

    void fitInliers(PoseAndIntrinsics& model, const RefinementOptions& options, double widening) const
    {
        if (collectInliers(model, widening) < smallestFit)
            return;
        fitWithLoss(model, options, SquaredLoss());
        if (collectInliers(model, widening) < smallestFit)
            return;
        fitWithLoss(model, options, CauchyLoss{threshold_});
    }

    std::size_t n_;
    const Vector3* points_;
    const double* pixels_;
    RadialPinhole camera_;
    double smallestFocal_, largestFocal_;
    double squaredThreshold_, threshold_;
    mutable std::vector<std::size_t> inliers_;
};

}  // namespace pose_detail
}  // namespace veltrane
