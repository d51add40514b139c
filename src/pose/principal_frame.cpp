/*
 * Takes the mean of the points, then their scatter about it in a second pass, and leaves the axes
 * and variances to symmetricEigen.
 */
#include "pose/principal_frame.h"

namespace veltrane {
namespace pose_detail {

PrincipalFrame principalFrame(std::size_t n, const Vector3* objectPoints)
{
    PrincipalFrame frame;
    for (std::size_t i = 0; i < n; ++i)
        frame.centroid = frame.centroid + objectPoints[i];
    // n must be at least 1, since the sum is scaled by 1/n.
    frame.centroid = (1.0 / double(n)) * frame.centroid;
    Matrix3 scatter{};
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3 d = objectPoints[i] - frame.centroid;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                scatter[3 * a + b] += d[a] * d[b] / double(n);
    }
    symmetricEigen(scatter, frame.spreads, frame.axes);
    return frame;
}

}  // namespace pose_detail
}  // namespace veltrane
