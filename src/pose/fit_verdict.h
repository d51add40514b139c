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

// The points whose residual exceeds the median by more than 6 robust standard deviations
// (no less than `floor`); none among fewer than six points.
std::vector<std::size_t> pointsFarBeyondTheOthers(const std::vector<double>& residuals, double floor);

// Status, message and suspected outliers of a described fit against the RMS that noise
// allows (`limit`, in pixels or radians).
void judgeFit(PoseResult& result, double limit);

}  // namespace pose_detail
}  // namespace veltrane
