// What the robust pose does with the caller's priors: the options of its final fit on the
// inliers (whose points it hands over in its own working units, in the inliers' order), and
// the gravity rows of its upright estimator.
#pragma once

#include <veltrane/pose.h>

#include <cstddef>
#include <vector>

#include "pose/priors/prior_terms.h"

namespace veltrane {
namespace pose_detail {

// The priors of the final fit on the inliers `subset` of the robust pose's points (lengths
// × 2^−unitExponent): no starting pose (the loop has found one), the position in those
// units, the σs of the subset's points (copied into the two stores).
PosePriors inlierFitPriors(const PosePriors& priors, int unitExponent, const std::vector<std::size_t>& subset,
                           std::vector<double>& sigmas, std::vector<double>& covariances);

// The gravity rows (unit directions) of the priors.
PriorRows gravityRows(const PosePriors& priors);

}  // namespace pose_detail
}  // namespace veltrane
