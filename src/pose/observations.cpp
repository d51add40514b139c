#include "pose/observations.h"

namespace veltrane {
namespace pose_detail {

Matrix3 tangentBasis(const Vector3& ray)
{
    const Vector3 b = (1.0 / norm(ray)) * ray;
    // e₁ from the axis least aligned with b, so the cross product is never small.
    int k = 0;
    if (std::fabs(b[1]) < std::fabs(b[k]))
        k = 1;
    if (std::fabs(b[2]) < std::fabs(b[k]))
        k = 2;
    Vector3 axis = {0, 0, 0};
    axis[k] = 1.0;
    Vector3 e1 = cross(axis, b);
    e1 = (1.0 / norm(e1)) * e1;
    const Vector3 e2 = cross(b, e1);
    return {e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], b[0], b[1], b[2]};
}

std::vector<Matrix3> tangentBases(std::size_t n, const Vector3* rays)
{
    std::vector<Matrix3> bases(n);
    for (std::size_t i = 0; i < n; ++i)
        bases[i] = tangentBasis(rays[i]);
    return bases;
}

}  // namespace pose_detail
}  // namespace veltrane
