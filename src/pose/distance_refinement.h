// Distances refined against the law of cosines over every pair of points:
// fᵢⱼ = dᵢ² + dⱼ² − 2·dᵢ·dⱼ·cᵢⱼ − Dᵢⱼ², with cᵢⱼ the cosine between the rays and Dᵢⱼ the
// distance between the object points.
#pragma once

#include <veltrane/pose.h>

#include <cstddef>
#include <vector>

namespace veltrane {
namespace pose_detail {

// Gauss–Newton from `distances` (one per point of `subset`, NaN for a point left out);
// points whose pairs disagree with the others are left out first (NaN in the result);
// at most `iterations` steps; a step that raises the cost ends it. Returns the refined
// distances, or the start unchanged where the normal equations are singular.
std::vector<double> refineDistances(const Vector3* objectPoints, const Vector3* rays,
                                    const std::vector<std::size_t>& subset,
                                    const std::vector<double>& distances, unsigned iterations = 10);

// Root mean square of fᵢⱼ / Dᵢⱼ² over all pairs of the n points.
double lawOfCosinesResidual(std::size_t n, const Vector3* objectPoints, const Vector3* rays,
                            const double* distances);

}  // namespace pose_detail
}  // namespace veltrane
