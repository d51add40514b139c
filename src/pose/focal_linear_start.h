// The linear start of a pose with unknown focal length from n ≥ 6 points: the camera matrix
// P ~ diag(f, f, 1)·[R | t] by the direct linear transform (Hartley's normalisation), then
// split into f, R and t. Pixels are relative to the known principal point, square, no skew.
#pragma once

#include <cstddef>

#include "pose/minimal/p4pf.h"

namespace veltrane {
namespace pose_detail {

// f, R and t from n ≥ 6 points (pixel i at (pixels[2i], pixels[2i + 1])) in general
// position: P is the null vector of the 2n × 12 DLT system (the smallest eigenvector of its
// normal matrix); its left 3 × 3 block M = s·diag(f, f, 1)·R gives f = √(‖m₁‖‖m₂‖) / ‖m₃‖
// and R as the rotation nearest to diag(1/f, 1/f, 1)·M / s (polar decomposition), t from
// the last column. Exact on exact data; a start for refinement on noisy data. False when
// n < 6, the input is not finite, the points are coplanar (within 1e-6 of their spread;
// P is then not determined), or
// the camera found puts the points' centroid behind it.
bool linearFocalStart(std::size_t n, const Vector3* points, const double* pixels, FocalPose& result);

}  // namespace pose_detail
}  // namespace veltrane
