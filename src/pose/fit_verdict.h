// The verdict on the geometry and on a fit, shared by the least-squares and the robust
// entries: whether the object points determine a rotation at all (not all equal, not on a
// line), whether a fit is a pose in double precision in the caller's units, and the status
// and message of a fit from its residuals.
#pragma once

#include <veltrane/pose.h>

#include <cstddef>
#include <vector>

#include "pose/admission.h"
#include "pose/principal_frame.h"

namespace veltrane {
namespace pose_detail {

// How the object points spread: the largest standard deviation along a principal axis and
// the ratio of the smallest to it; `degenerate` is the message when they fix no rotation
// (all equal, or collinear), otherwise null.
struct ObjectSpread {
    double largest = 0.0;
    double flatness = 0.0;
    const char* degenerate = nullptr;
};

ObjectSpread objectSpread(const PrincipalFrame& frame);

extern const char* const poseBeyondDoublePrecision;

// Finite, a proper rotation, and every distance positive and finite: a pose in double
// precision.
bool soundPose(const PoseEstimate& estimate);

// The result in the caller's units. A fit that is not sound there (soundPose, with every
// residual finite and every point in front of the camera as seen in the caller's units) is
// not given: a second pose is dropped, an inconsistent fit keeps only its status and
// message, and a solved one is refused.
PoseResult inCallerUnits(PoseResult result, const Problem& problem);

// The points whose residual exceeds both √(2 ln(1000 n)) robust standard deviations (σ
// from the median residual) and `floor`; none among fewer than six points.
std::vector<std::size_t> pointsFarBeyondTheOthers(const std::vector<double>& residuals, double floor);

// The trace of the rotation block of (JᵀJ)⁻¹ (row-major 6 × 6 normal equations of (ω, τ)):
// the rotation's variance in rad² per unit variance of the residuals; +inf where JᵀJ is
// singular.
double rotationVarianceFactor(const double JtJ[36]);

// A message when a fit (its normal equations) leaves its rotation undetermined: a standard
// deviation above 0.3 rad under the finest noise a measurement has (0.2 px, or 2.5e-4 rad
// for rays), as points on a line, or nearly on one for that noise, give. Null otherwise.
const char* undeterminedRotation(const double JtJ[36], bool pixelUnits);

// A message when the image of the points, on the plane tangent to the mean ray (times the
// focal length with pixels, `pixelsPerRadian`; 0 for rays), is a point or a line for the
// finest noise of a measurement: an RMS distance from its centre within 4 times that
// noise, or a spread across its principal axis within it. A file with its pixel and
// object columns swapped and a plane seen edge on give such images; they fix no pose.
// Null otherwise.
const char* imageTooSmall(const std::vector<Vector3>& rays, double pixelsPerRadian);

// Status, message and suspected outliers of a described fit against the RMS that noise
// allows (`limit`, in pixels or radians).
void judgeFit(PoseResult& result, double limit);

}  // namespace pose_detail
}  // namespace veltrane
