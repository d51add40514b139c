/*
 * Turns a caller's raw arrays into a Problem, or into a result that carries only a status and a
 * message. The pixel form first makes rays through the pinhole and then takes the same path as the
 * ray form, so the count, object points and rays are checked in one place. The first bad entry in
 * index order ends the loop that finds it. Object points are rescaled together only once every
 * entry has passed.
 */
#include "pose/admission.h"

#include <cstddef>
#include <limits>

#include "camera/lens.h"
#include "pose/working_units.h"

namespace veltrane {
namespace pose_detail {

std::string badObjectPoint(std::size_t i) { return "bad input: object point " + std::to_string(i) + " is not finite"; }
std::string badRay(std::size_t i) { return "bad input: ray " + std::to_string(i) + " is zero or not finite"; }
std::string badPixel(std::size_t i) { return "bad input: pixel " + std::to_string(i) + " is not finite"; }

std::string intrinsicsProblem(const CameraIntrinsics& k)
{
    const std::string problem = camera_detail::pinholeProblem(k.fx, k.fy, k.cx, k.cy);
    return problem.empty() ? problem : "bad input: intrinsics: " + problem;
}

namespace {

// The largest count whose n × 3 doubles an array can hold at all: a caller's array of
// more points cannot exist, so such a count is a wrong argument rather than a demand for
// memory (and 3·n would wrap around).
const std::size_t largestCount = std::size_t(std::numeric_limits<std::ptrdiff_t>::max()) / (3 * sizeof(double));

}  // namespace

std::optional<PoseResult> refusedCount(std::size_t n)
{
    if (n < 3)
        return failure(PoseStatus::tooFewPoints,
                       "too few points: " + std::to_string(n) + " given, at least 3 needed");
    if (n > largestCount)
        return failure(PoseStatus::badInput,
                       "bad input: " + std::to_string(n) + " points are more than memory can hold");
    return std::nullopt;
}

// Doesn't check k: fx and fy must be non-zero, which intrinsicsProblem() can establish beforehand.
// The vector rays must already hold 3n entries, since they are written by index.
std::optional<PoseResult> pinholeRays(std::size_t n, const double* pixels, const CameraIntrinsics& k,
                                      std::vector<double>& rays)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(pixels[2 * i]) || !std::isfinite(pixels[2 * i + 1]))
            return failure(PoseStatus::badInput, badPixel(i));
        // With fx = 800 and cx = 320, u = 720 gives (720 − 320) / 800 = 0.5.
        rays[3 * i] = (pixels[2 * i] - k.cx) / k.fx;
        rays[3 * i + 1] = (pixels[2 * i + 1] - k.cy) / k.fy;
        rays[3 * i + 2] = 1.0;
    }
    return std::nullopt;
}

PoseResult admitPixels(std::size_t n, const double* objectPoints, const double* pixels,
                       const CameraIntrinsics& intrinsics, Problem& problem)
{
    if (!pixels)
        return failure(PoseStatus::badInput, "bad input: a null array");
    // The rays are copied into the problem: one working array per thread serves every call.
    thread_local std::vector<double> rays;
    rays.resize(3 * n);
    if (std::optional<PoseResult> refused = pinholeRays(n, pixels, intrinsics, rays))
        return *refused;
    PoseResult admitted = admit(n, objectPoints, rays.data(), problem);
    // Only the pointer is kept, so the caller's array must outlive every use of problem.pixels.
    problem.pixels = pixels;
    return admitted;
}

PoseResult admit(std::size_t n, const double* objectPoints, const double* rays, Problem& problem)
{
    // The count comes before the null test: n = 0 with null arrays is tooFewPoints, not badInput.
    if (std::optional<PoseResult> refused = refusedCount(n))
        return *refused;
    if (!objectPoints || !rays)
        return failure(PoseStatus::badInput, "bad input: a null array");
    // From here on problem is overwritten, so a later refusal leaves it partly filled.
    problem.n = n;
    problem.objectPoints.resize(n);
    problem.rays.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        problem.objectPoints[i] = {objectPoints[3 * i], objectPoints[3 * i + 1], objectPoints[3 * i + 2]};
        problem.rays[i] = {rays[3 * i], rays[3 * i + 1], rays[3 * i + 2]};
        if (!finite3(problem.objectPoints[i]))
            return failure(PoseStatus::badInput, badObjectPoint(i));
        bringToWorkingSize(problem.rays[i]);
        const double length = norm(problem.rays[i]);
        // Written as !(length > 0.0) so that a NaN length is refused along with zero.
        if (!finite3(problem.rays[i]) || !(length > 0.0) || !std::isfinite(length))
            return failure(PoseStatus::badInput, badRay(i));
    }
    problem.unitExponent = bringToWorkingUnits(problem.objectPoints);
    PoseResult passed;
    // Here solved means only that the input was admitted; no pose has been computed yet.
    passed.status = PoseStatus::solved;
    return passed;
}

}  // namespace pose_detail
}  // namespace veltrane
