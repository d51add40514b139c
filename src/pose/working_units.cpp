#include "pose/working_units.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "pose/small_algebra.h"

namespace veltrane {
namespace pose_detail {

int workingSizeExponent(double largest)
{
    if (largest >= 0x1p-401 && largest < 0x1p400)  // the exponent frexp gives is within ±400
        return 0;
    int exponent = 0;
    std::frexp(largest, &exponent);
    return largest == 0.0 || !std::isfinite(largest) || std::abs(exponent) <= 400 ? 0 : exponent;
}

double largestMagnitude(const Vector3& v) { return larger(std::fabs(v[0]), larger(std::fabs(v[1]), std::fabs(v[2]))); }

// A product with a power of two that is a normal number is rounded once, as ldexp's
// result is, and takes no library call.
double timesPowerOfTwo(double x, int exponent)
{
    if (exponent == 0)
        return x;
    if (exponent < -1022 || exponent > 1023)
        return std::ldexp(x, exponent);
    const std::uint64_t bits = std::uint64_t(exponent + 1023) << 52;
    double power;
    std::memcpy(&power, &bits, sizeof power);
    return x * power;
}

Vector3 scaledBy(const Vector3& v, int exponent)
{
    if (exponent == 0)
        return v;
    return {timesPowerOfTwo(v[0], exponent), timesPowerOfTwo(v[1], exponent), timesPowerOfTwo(v[2], exponent)};
}

void bringToWorkingSize(Vector3& ray) { ray = scaledBy(ray, -workingSizeExponent(largestMagnitude(ray))); }

int bringToWorkingUnits(std::vector<Vector3>& objectPoints)
{
    double largest = 0.0;
    for (const Vector3& X : objectPoints)
        largest = larger(largest, largestMagnitude(X));
    const int exponent = workingSizeExponent(largest);
    for (Vector3& X : objectPoints)
        X = scaledBy(X, -exponent);
    return exponent;
}

void scaleLengths(PoseEstimate& estimate, int exponent)
{
    estimate.translation = scaledBy(estimate.translation, exponent);
    estimate.centre = scaledBy(estimate.centre, exponent);
    for (double& d : estimate.distances)
        d = timesPowerOfTwo(d, exponent);
    for (double& s : estimate.distanceSigma)
        s = timesPowerOfTwo(s, exponent);
    // (ω, τ): τ is a length, ω is not.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            estimate.covariance[std::size_t(6 * r + c)] =
                timesPowerOfTwo(estimate.covariance[std::size_t(6 * r + c)], exponent * ((r >= 3) + (c >= 3)));
}

Vector3 unitSized(const Vector3& x)
{
    // frexp's exponent, read from the bits of a normal number (every call checks points).
    const double largest = largestMagnitude(x);
    std::uint64_t bits;
    std::memcpy(&bits, &largest, sizeof bits);
    const int biased = int((bits >> 52) & 0x7ff);
    int exponent = biased - 1022;
    if (biased == 0 || biased == 0x7ff)
        std::frexp(largest, &exponent);
    return scaledBy(x, -exponent);
}

}  // namespace pose_detail
}  // namespace veltrane
