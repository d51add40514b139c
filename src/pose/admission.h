// Admission of the pose entries (least-squares and robust): which arguments are refused
// with which status and message, and the measurements of a call that passes, in working
// units (working_units.h). No exception leaves an entry: withoutExceptions() turns
// exhausted memory and any other failure inside into a status.
#pragma once

#include <veltrane/pose.h>

#include <cmath>
#include <cstddef>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pose/rigid_pose.h"

namespace veltrane {
namespace pose_detail {

// The measurements of a call: the rays always, the pixels and intrinsics when given.
struct Problem {
    std::size_t n = 0;
    std::vector<Vector3> objectPoints;  // in units of 2^unitExponent of the caller's
    int unitExponent = 0;
    std::vector<Vector3> rays;
    const double* pixels = nullptr;
    CameraIntrinsics intrinsics;
    std::vector<Pose> extraStarts;  // the caller's own starting poses, in working units
    bool ownStarts = true;          // false: the caller's starts only
    double pixelsPerRadian = 0.0;   // with pixels: the focal length, for the image's extent
};

// A result (PoseResult or RobustPoseResult) that is only a status and a message.
template <class Result = PoseResult>
Result failure(PoseStatus status, const std::string& message)
{
    Result result;
    result.status = status;
    result.message = message;
    return result;
}

inline bool finite3(const Vector3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// "bad input: object point i is not finite" and its kin: the messages of one bad entry.
std::string badObjectPoint(std::size_t i);
std::string badRay(std::size_t i);
std::string badPixel(std::size_t i);

// admit() of pixels through a pinhole, after a null array and every pixel's finiteness are
// checked; problem.pixels is set when the status is solved.
PoseResult admitPixels(std::size_t n, const double* objectPoints, const double* pixels,
                       const CameraIntrinsics& intrinsics, Problem& problem);

// Why intrinsics make no rays of pixels ("bad input: intrinsics: ..."), the camera's own
// check of a pinhole; empty when they are usable.
std::string intrinsicsProblem(const CameraIntrinsics& intrinsics);

// The refusals of a count, common to the ray and pixel forms: too few, or more than
// memory holds.
std::optional<PoseResult> refusedCount(std::size_t n);

// The rays ((u − cx)/fx, (v − cy)/fy, 1) of n pixels into rays (3n entries); the refusal
// of the first pixel that is not finite otherwise.
std::optional<PoseResult> pinholeRays(std::size_t n, const double* pixels, const CameraIntrinsics& intrinsics,
                                      std::vector<double>& rays);

// The least-squares fit's admission: the problem is filled, in working units, when the
// result's status is solved.
PoseResult admit(std::size_t n, const double* objectPoints, const double* rays, Problem& problem);

// solve() with what escapes it as a status.
template <class Result, class Solve>
Result withoutExceptions(std::size_t n, Solve solve)
{
    try {
        return solve();
    } catch (const std::bad_alloc&) {
        return failure<Result>(PoseStatus::outOfMemory, "out of memory for " + std::to_string(n) + " points");
    } catch (const std::length_error&) {
        // A count whose arrays exceed what a vector can address.
        return failure<Result>(PoseStatus::outOfMemory, "out of memory for " + std::to_string(n) + " points");
    } catch (...) {
        return failure<Result>(PoseStatus::notConverged, "not converged: internal error");
    }
}

}  // namespace pose_detail
}  // namespace veltrane
