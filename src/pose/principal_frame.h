// The principal frame of an object: its centroid and the axes of its scatter, which say
// whether the points span depth, lie near a plane or on a line. Axes are the columns of a
// row-major matrix in order of decreasing spread.
#pragma once

#include <veltrane/pose.h>

#include <cstddef>

#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

// Spreads are the eigenvalues of the scatter matrix over n (variances along the axes).
struct PrincipalFrame {
    Vector3 centroid = {0, 0, 0};
    Matrix3 axes = identity3();
    Vector3 spreads = {0, 0, 0};
};

PrincipalFrame principalFrame(std::size_t n, const Vector3* objectPoints);

}  // namespace pose_detail
}  // namespace veltrane
