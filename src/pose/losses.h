// Losses of the squared residual s = ‖r‖² for the Levenberg–Marquardt loop of
// levenberg_marquardt.h: the cost is Σ ρ(sᵢ) and each point's rows of the normal equations are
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

// ρ(s) = c²·log(1 + s/c²): a residual far beyond c weighs almost nothing, so a few
// outliers left among the inliers do not pull the pose.
struct CauchyLoss {
    double scale;
    double cost(double s) const { return scale * scale * std::log1p(s / (scale * scale)); }
    double weight(double s) const { return 1.0 / (1.0 + s / (scale * scale)); }
};

}  // namespace pose_detail
}  // namespace veltrane
