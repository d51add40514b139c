// The linear start of the pose: the N-point passes of the distance solver on a bounded,
// well-spread subset of the points, each pass read as q0 = w1/w0 (the first ratio of its
// null vector), which is far less disturbed by noise than the average of all four.
#pragma once

#include <veltrane/pose.h>

#include <cstddef>
#include <vector>

namespace veltrane {
namespace pose_detail {

// Up to `count` indices of points spread over the object: the point farthest from the
// centroid, then repeatedly the point farthest from those already taken.
std::vector<std::size_t> spreadSubset(std::size_t n, const Vector3* objectPoints, std::size_t count);

// The same into subset (room for min(count, n)); how many.
std::size_t spreadSubsetInto(std::size_t n, const Vector3* objectPoints, std::size_t count, std::size_t* subset);

// One pass per point of the subset, its pairs taken from the subset. distances[k] belongs
// to subset[k] and is NaN where the pass failed (no convergence, a null space of more than
// one dimension, no admissible ratio). rays need not be unit. Thrown container texts and
// std::bad_alloc pass through.
std::vector<double> linearDistances(const Vector3* objectPoints, const Vector3* rays,
                                    const std::vector<std::size_t>& subset);

// The squared distance read from the four ratios w(k+1)/w(k) of a pass's null vector: the
// first when admissible (0 <= q < +inf), otherwise the median of the admissible ones;
// false when none is.
bool squaredDistanceFromRatios(const double ratios[4], double& squaredDistance);

}  // namespace pose_detail
}  // namespace veltrane
