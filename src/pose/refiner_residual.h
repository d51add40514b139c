// The residual of one point without its derivative, for the passes that need the cost
// only. A refiner may have a member bool residual(i, x, r) that skips the derivative (the
// camera refiner, whose Jacobian costs as much as its projection); for one that has none,
// terms() gives it. Either way r has the bits terms() would give.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

template <class Refiner, class = void>
struct HasResidualOnly : std::false_type {};

template <class Refiner>
struct HasResidualOnly<Refiner, std::void_t<decltype(std::declval<const Refiner&>().residual(
                                    std::size_t(0), std::declval<const Vector3&>(), std::declval<double*>()))>>
    : std::true_type {};

// r of point i at the camera point x; false when the point is not in front.
template <class Refiner>
inline bool residualOf(const Refiner& refiner, std::size_t i, const Vector3& x, double r[2])
{
    if constexpr (HasResidualOnly<Refiner>::value) {
        return refiner.residual(i, x, r);
    } else {
        double D[2][3];
        return refiner.terms(i, x, r, D);
    }
}

}  // namespace pose_detail
}  // namespace veltrane
