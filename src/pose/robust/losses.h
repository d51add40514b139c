// Losses of the squared residual s = ‖r‖² for the Levenberg–Marquardt loop of
// pose_refinement.h: the cost is Σ ρ(sᵢ) and each point's rows of the normal equations are
// weighted by ρ′(sᵢ) (iteratively reweighted least squares). The squared loss is ρ(s) = s,
// weight exactly 1, so the plain least-squares loop is unchanged bit for bit.
#pragma once

#include <cmath>

namespace veltrane {
namespace pose_detail {

struct SquaredLoss {
    double cost(double s) const { return s; }
    double weight(double) const { return 1.0; }
};

// Quadratic up to the scale c, linear beyond: ρ(s) = s for s <= c², else 2c√s − c².
struct HuberLoss {
    double scale;
    double cost(double s) const { return s <= scale * scale ? s : 2.0 * scale * std::sqrt(s) - scale * scale; }
    double weight(double s) const { return s <= scale * scale ? 1.0 : scale / std::sqrt(s); }
};

// ρ(s) = c²·log(1 + s/c²): a residual far beyond c weighs almost nothing, so a few
// outliers left among the inliers do not pull the pose.
struct CauchyLoss {
    double scale;
    double cost(double s) const { return scale * scale * std::log1p(s / (scale * scale)); }
    double weight(double s) const { return 1.0 / (1.0 + s / (scale * scale)); }
};

}  // namespace pose_detail
}  // namespace veltrane
