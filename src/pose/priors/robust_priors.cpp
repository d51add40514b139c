/*
 * Adapts the caller's priors to the two places the robust pose uses them: a re-indexed, rescaled
 * copy for the inlier fit, and unit gravity directions for the upright estimator.
 */
#include "pose/priors/robust_priors.h"

#include "pose/working_units.h"

namespace veltrane {
namespace pose_detail {

// The result points into sigmas and covariances, so both must outlive it unchanged.
PosePriors inlierFitPriors(const PosePriors& priors, int unitExponent, const std::vector<std::size_t>& subset,
                           std::vector<double>& sigmas, std::vector<double>& covariances)
{
    PosePriors fit = priors;
    fit.initialPose.reset();
    if (fit.position) {
        fit.position = scaledBy(*fit.position, -unitExponent);
        // A covariance is a squared length, hence twice the exponent: unitExponent 3 divides
        // lengths by 8 and these by 64.
        for (double& v : fit.positionCovariance)
            v = std::ldexp(v, -2 * unitExponent);
    }
    sigmas.clear();
    covariances.clear();
    for (std::size_t i : subset) {
        if (priors.pointSigmas)
            sigmas.push_back(priors.pointSigmas[i]);
        if (priors.pointCovariances)
            covariances.insert(covariances.end(), priors.pointCovariances + 4 * i, priors.pointCovariances + 4 * i + 4);
    }
    // Taken only after the loop, since growing the vectors may move their storage.
    fit.pointSigmas = priors.pointSigmas ? sigmas.data() : nullptr;
    fit.pointCovariances = priors.pointCovariances ? covariances.data() : nullptr;
    return fit;
}

PriorRows gravityRows(const PosePriors& priors)
{
    PriorRows rows;
    if (!priors.gravity)
        return rows;
    rows.gravity = true;
    rows.cameraVertical = (1.0 / norm(*priors.gravity)) * *priors.gravity;
    rows.objectVertical = (1.0 / norm(priors.gravityObject)) * priors.gravityObject;
    // Still in radians; UprightPoseEstimator divides it by imageSigma.
    rows.gravitySigma = priors.gravitySigma;
    return rows;
}

}  // namespace pose_detail
}  // namespace veltrane
