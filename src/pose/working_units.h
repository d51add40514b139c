// Working units: lengths whose largest coordinate is beyond 2^±400 would overflow or
// underflow the squares and products of the stages, so the pose library brings them near
// unit size by a power of two, exactly, and gives the result's lengths back in the
// caller's units. Ordinary sizes are left as they are, bit for bit.
#pragma once

#include <veltrane/pose.h>

#include <vector>

namespace veltrane {
namespace pose_detail {

// The exponent of the power of two that brings `largest` near unit size, or 0 for an
// ordinary (or zero, or non-finite) size.
int workingSizeExponent(double largest);

double largestMagnitude(const Vector3& v);

// x·2^exponent as std::ldexp rounds it.
double timesPowerOfTwo(double x, int exponent);

// v · 2^exponent, exact while the result stays normal.
Vector3 scaledBy(const Vector3& v, int exponent);

// A ray's length does not matter, so an extreme one is simply rescaled.
void bringToWorkingSize(Vector3& ray);

// The object points share one scale, which the result's lengths get back; its exponent.
int bringToWorkingUnits(std::vector<Vector3>& objectPoints);

// The lengths of an estimate times 2^exponent: translation, centre, distances, their
// standard deviations and the translation's part of the covariance of (ω, τ).
void scaleLengths(PoseEstimate& estimate, int exponent);

// x at unit size by a power of two, so that tests of its direction neither underflow nor
// overflow.
Vector3 unitSized(const Vector3& x);

}  // namespace pose_detail
}  // namespace veltrane
