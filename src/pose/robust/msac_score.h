// The MSAC score of a model for the estimators of the RANSAC loop (ransac.h): Σ min(rᵢ², τ²)
// over the points, in index order or in the order of the sequential test's walk (sprt.h),
// with the squared residual of point i given by the estimator (+inf for a point behind the
// camera, which counts as an outlier).
#pragma once

#include <cstddef>
#include <limits>

#include "pose/robust/sprt.h"

namespace veltrane {
namespace pose_detail {

// Σ min(rᵢ², τ²) over the points pointAt(0), pointAt(1), ... of n, stopped with +inf when
// goOn(the point is an inlier) says so, or with the sum once it exceeds bound.
template <class SquaredResidual, class PointAt, class GoOn>
double msacScore(std::size_t n, double squaredThreshold, double bound, std::size_t& inliers,
                 const SquaredResidual& squaredResidual, PointAt pointAt, GoOn goOn)
{
    double sum = 0.0;
    inliers = 0;
    for (std::size_t t = 0; t < n; ++t) {
        const double s = squaredResidual(pointAt(t));
        const bool inlier = s <= squaredThreshold;
        if (!goOn(inlier))
            return std::numeric_limits<double>::infinity();
        if (inlier) {
            sum += s;
            ++inliers;
        } else {
            sum += squaredThreshold;
        }
        if (sum > bound)
            return sum;
    }
    return sum;
}

// Every point in index order.
template <class SquaredResidual>
double msacScore(std::size_t n, double squaredThreshold, double bound, std::size_t& inliers,
                 const SquaredResidual& squaredResidual)
{
    return msacScore(n, squaredThreshold, bound, inliers, squaredResidual, [](std::size_t t) { return t; },
                     [](bool) { return true; });
}

// In the walk's order, +inf as soon as the walk rejects the model.
template <class SquaredResidual>
double msacScore(std::size_t n, double squaredThreshold, double bound, std::size_t& inliers,
                 const SquaredResidual& squaredResidual, SequentialVerification::Walk& walk)
{
    return msacScore(n, squaredThreshold, bound, inliers, squaredResidual,
                     [&walk](std::size_t t) { return walk.point(t); },
                     [&walk](bool consistent) { return walk.next(consistent); });
}

}  // namespace pose_detail
}  // namespace veltrane
